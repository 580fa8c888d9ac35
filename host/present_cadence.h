// What the presenters call of the front end's frame pacing: whether the driver's vsync sets
// the cadence, a millisecond sleep, and the output schedule of temporal frame blending.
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
