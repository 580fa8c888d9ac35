// Frame pacing services the presenters use: whether the driver's vsync sets the cadence, a
// millisecond sleep, and the output schedule of temporal frame blending.
#pragma once

#include <stdint.h>

// The output schedule of one source (guest) frame, all in performance-counter ticks; all zero
// means no schedule.
struct FrameInterpolationSchedule {
  double source_interval_end;  // end of the current source interval; <= 0: no earlier interval
  double next_deadline;        // deadline of the next output frame
  double interval_start;       // start of the current source interval
  double interval_end;         // end of the current source interval
  double output_step;          // ticks between output frames; <= 0: no schedule
};

// 1 when the driver's vsync paces frames (vsync on and trusted, a positive frame period, no
// frame interpolation, netplay neither active nor overriding vsync, and the host refresh
// within 2 percent of the guest frame rate); else 0.
int psx_present_vsync_owns_cadence(void);
// Sleeps ms milliseconds (capped at 1,000,000), resuming after an interrupted sleep; 0 returns
// at once.
void psx_host_sleep_ms(uint32_t ms);

// Zeroes the schedule; nothing for null.
void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
// Starts or continues the schedule for the source frame that has just arrived; 1 when output
// frames are due (1 <= source_hz <= target_hz <= 1000, ticks_per_second non-zero), else resets
// it and returns 0.
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now,
                                       uint64_t ticks_per_second, double source_hz,
                                       double target_hz);
// 1 with the next output's deadline (ticks, rounded) and blend fraction (0..1) while the
// current interval has outputs left; 0 when it is used up.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now,
                                      uint64_t* out_deadline, float* out_fraction);
// The end of the current source interval in ticks (rounded), 0 when there is none.
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

// ---- The front end's pacer and cadence ----
// The pacer, the host time functions, the display refresh probe with the sync-to-host-refresh
// rule and the swap-interval (driver vsync) decision every present path uses.

// Pacer deadline in performance-counter ticks; 0 means no deadline yet (a state load resets it).
extern uint64_t s_frame_pacer;
extern double g_host_refresh_hz;            // refresh of the window's display, 0 unknown
extern int32_t g_host_refresh_display_idx;  // display id of the last probe, -2 none
extern uint64_t g_host_refresh_last_probe_ms;
extern int32_t g_present_vsync_disabled;  // set for good after repeated slow software presents

// Waits until *deadline and advances it by one period (resynchronising when 12 or more
// periods late, holding the cadence when less late, not waiting on the first call).
void frame_pacer_wait(uint64_t* deadline, double period_ms);
// Whole milliseconds that may be slept before the deadline, leaving the last one to a spin.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t ticks_per_second,
                               uint64_t max_ticks);
uint64_t psx_host_mono_ms(void);
void psx_host_sleep_micros(uint32_t us);

// Probes the refresh of the window's display (at most once a second per display unless
// skip_throttle) and re-derives the pacing period and the swap interval.
void refresh_host_display_cadence(int32_t force, int32_t skip_throttle);
// The decision half of the probe for a display id and its refresh (0 unknown): -> 1 when
// the stored cadence changed. Used by the probe; tests call it with chosen panels.
int host_cadence_apply(int32_t display_id, double hz, int32_t force);
int present_effective_swap_interval(void);
int host_driver_vsync_unreliable(void);
// Forgets the cached trust verdict (tests that change the environment).
void host_driver_vsync_forget(void);
int present_should_wall_pace(void);
