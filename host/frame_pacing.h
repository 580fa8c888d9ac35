// Frame pacing: the wall-clock pacer, the host time functions, the display refresh probe with
// the sync-to-host-refresh rule, the swap-interval (driver vsync) decision every present path
// uses, and the output schedule the OpenGL presenter follows when it interpolates frames.
#pragma once

#include <stdint.h>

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
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t ticks_per_second, uint64_t max_ticks);
uint64_t psx_host_mono_ms(void);
void psx_host_sleep_ms(uint32_t ms);  // capped at 1,000,000 ms
void psx_host_sleep_micros(uint32_t us);

// Probes the refresh of the window's display (at most once a second per display unless
// skip_throttle) and re-derives the pacing period and the swap interval.
void refresh_host_display_cadence(int32_t force, int32_t skip_throttle);
// The decision half of the probe for a display id and its refresh (0 unknown): -> 1 when
// the stored cadence changed. Used by the probe; tests call it with chosen panels.
int host_cadence_apply(int32_t display_id, double hz, int32_t force);
int present_effective_swap_interval(void);
int psx_present_vsync_owns_cadence(void);
int host_driver_vsync_unreliable(void);
// Forgets the cached trust verdict (tests that change the environment).
void host_driver_vsync_forget(void);
int present_should_wall_pace(void);

// The output schedule of one source frame, in performance-counter ticks; all zero: none.
struct FrameInterpolationSchedule {
  double source_interval_end;
  double next_deadline;
  double interval_start;
  double interval_end;
  double output_step;
};
void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_hz, double target_hz);
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_deadline,
                                      float* out_fraction);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);
