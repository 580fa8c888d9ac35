// The frame pacer, the sleep rule, the host refresh rule with the swap interval, the driver
// vsync trust verdict and the interpolation schedule.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

#include "host/bringup.h"
#include "host/config_merge.h"
#include "host/frame_pacing.h"

namespace {

struct CadenceGuard {
  ~CadenceGuard() {
    g_host_refresh_hz = 0.0;
    g_host_refresh_display_idx = -2;
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    g_video_vsync = 1;
    g_present_vsync_disabled = 0;
    unsetenv("PSX_TRUST_DRIVER_VSYNC");
    unsetenv("WSL_DISTRO_NAME");
    host_driver_vsync_forget();
  }
};

TEST(FramePacingSleep, WholeMillisecondsLeavingTheLastOne) {
  const uint64_t f = 1000000;  // ticks per second: 1,000 ticks a millisecond
  struct Case {
    uint64_t left, max;
    uint32_t ms;
  } cases[] = {
      {3000, 1u << 30, 2},                    // 3 ms -> sleep 2
      {1900, 1u << 30, 0},                    // 1.9 ms -> spin only
      {2000, 1u << 30, 1}, {10000, 5000, 4},  // never more than one period (max_ticks)
      {0, 1u << 30, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame_pacing_sleep_ms(1000, 1000 + c.left, f, c.max), c.ms)
        << c.left << " ticks left";
  EXPECT_EQ(frame_pacing_sleep_ms(5000, 1000, f, 1u << 30), 0u) << "deadline passed";
  EXPECT_EQ(frame_pacing_sleep_ms(0, 5000, 0, 1u << 30), 0u) << "no counter frequency";
}

TEST(FramePacer, FirstLateAndVeryLateCallsDoNotWait) {
  const double period_ms = 16.0;
  const uint64_t freq = SDL_GetPerformanceFrequency();
  const uint64_t period = uint64_t(period_ms / 1000.0 * double(freq));
  uint64_t d = 0;
  uint64_t before = SDL_GetPerformanceCounter();
  frame_pacer_wait(&d, period_ms);
  EXPECT_GE(d, before + period) << "first call: one period ahead of now";
  EXPECT_LE(d, SDL_GetPerformanceCounter() + period);

  // Three periods late: no wait, the deadline moves by one period only (the cadence holds).
  const uint64_t now = SDL_GetPerformanceCounter();
  d = now - 3 * period;
  const uint64_t late = d;
  before = SDL_GetPerformanceCounter();
  frame_pacer_wait(&d, period_ms);
  EXPECT_EQ(d, late + period);
  EXPECT_LT(SDL_GetPerformanceCounter() - before, period) << "a late call returns at once";

  // Twelve periods late: resynchronised one period after now.
  d = SDL_GetPerformanceCounter() - 12 * period - 1;
  before = SDL_GetPerformanceCounter();
  frame_pacer_wait(&d, period_ms);
  EXPECT_GE(d, before + period);
  EXPECT_LE(d, SDL_GetPerformanceCounter() + period);
}

TEST(FramePacer, EarlyCallWaitsForItsDeadline) {
  // Never before the deadline. Late by less than 5 ms: a loaded machine can wake many waits
  // late, a wrong pacer wakes every one late, so the best of up to fifty waits counts.
  const uint64_t freq = SDL_GetPerformanceFrequency();
  const uint64_t period = uint64_t(0.010 * double(freq));
  uint64_t best_late = UINT64_MAX;
  for (int attempt = 0; attempt < 50 && best_late >= freq / 200; ++attempt) {
    uint64_t d = SDL_GetPerformanceCounter() + period;
    const uint64_t deadline = d;
    frame_pacer_wait(&d, 10.0);
    const uint64_t after = SDL_GetPerformanceCounter();
    ASSERT_GE(after, deadline);
    EXPECT_EQ(d, deadline + period);
    best_late = std::min(best_late, after - deadline);
  }
  EXPECT_LT(best_late, freq / 200) << "woke within 5 ms of the deadline";
}

TEST(HostSleep, ZeroReturnsAtOnceAndMillisecondsAreSlept) {
  uint64_t t0 = psx_host_mono_ms();
  psx_host_sleep_ms(0);
  psx_host_sleep_micros(0);
  EXPECT_LE(psx_host_mono_ms() - t0, 2u);
  t0 = psx_host_mono_ms();
  psx_host_sleep_ms(20);
  EXPECT_GE(psx_host_mono_ms() - t0, 20u);
  t0 = psx_host_mono_ms();
  psx_host_sleep_micros(5000);
  EXPECT_GE(psx_host_mono_ms() - t0, 4u);
}

TEST(HostCadence, PanelWithinTwoPercentRetunesPacingAndKeepsVsync) {
  CadenceGuard guard;
  setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
  host_driver_vsync_forget();
  struct Case {
    double guest_ms, hz, paced_ms;
    int swap;
  } cases[] = {
      {1000.0 / 59.94, 60.0, 16.6667, 1},  // NTSC on 60 Hz: pace to the panel, driver vsync
      {1000.0 / 59.94, 61.3, 16.6834, 0},  // 2.3 % off: guest pacing, vsync off
      {20.0, 60.0, 20.0, 0},               // PAL on 60 Hz
      {1000.0 / 59.94, 0.0, 16.6834, 0},   // refresh unknown
  };
  for (const Case& c : cases) {
    g_guest_frame_period_ms = c.guest_ms;
    EXPECT_EQ(host_cadence_apply(1, c.hz, 1), 1);
    EXPECT_NEAR(g_frame_period_ms, c.paced_ms, 0.00005) << c.hz << " Hz";
    EXPECT_EQ(present_effective_swap_interval(), c.swap) << c.hz << " Hz";
    EXPECT_EQ(psx_present_vsync_owns_cadence(), c.swap) << c.hz << " Hz";
  }
  // The same display within 0.05 Hz changes nothing (unless forced).
  g_guest_frame_period_ms = 1000.0 / 59.94;
  host_cadence_apply(3, 60.0, 1);
  EXPECT_EQ(host_cadence_apply(3, 60.04, 0), 0);
  EXPECT_EQ(g_host_refresh_hz, 60.0);
  EXPECT_EQ(host_cadence_apply(4, 60.04, 0), 1) << "another display is noticed";
  // A disabled vsync or vsync off in the settings: swap interval 0.
  g_video_vsync = 0;
  EXPECT_EQ(present_effective_swap_interval(), 0);
  g_video_vsync = 1;
  g_present_vsync_disabled = 1;
  EXPECT_EQ(present_effective_swap_interval(), 0);
  EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);
}

TEST(HostCadence, DriverVsyncTrustUnderWsl) {
  CadenceGuard guard;
  setenv("WSL_DISTRO_NAME", "Debian", 1);
  setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
  host_driver_vsync_forget();
  EXPECT_EQ(host_driver_vsync_unreliable(), 0);
  setenv("PSX_TRUST_DRIVER_VSYNC", "0", 1);
  host_driver_vsync_forget();
  EXPECT_EQ(host_driver_vsync_unreliable(), 1);
  unsetenv("WSL_DISTRO_NAME");
  EXPECT_EQ(host_driver_vsync_unreliable(), 1) << "the verdict is computed once";
}

TEST(WallPacing, UncappedPeriodMeansNoPacing) {
  CadenceGuard guard;
  g_frame_period_ms = 0.0;
  EXPECT_EQ(present_should_wall_pace(), 0);
  g_frame_period_ms = 16.0;
  EXPECT_EQ(present_should_wall_pace(), 1);
}

TEST(InterpolationSchedule, RejectedParametersClearTheSchedule) {
  FrameInterpolationSchedule s{1, 2, 3, 4, 5};
  struct Case {
    uint64_t freq;
    double source, target;
  } cases[] = {
      {1000000, 60.0, 30.0},      // source above target
      {1000000, 1000.5, 2000.0},  // source above 1000 Hz
      {1000000, 0.5, 60.0},       // below 1 Hz
      {0, 60.0, 120.0},           // no counter
      {1000000, NAN, 120.0},     {1000000, 60.0, INFINITY},
      {100, 60.0, 120.0},  // a step below one tick
  };
  for (const Case& c : cases) {
    s = FrameInterpolationSchedule{1, 2, 3, 4, 5};
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 1000, c.freq, c.source, c.target), 0);
    EXPECT_EQ(s.output_step, 0.0);
    EXPECT_EQ(s.interval_end, 0.0);
  }
  EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0, 1000, 60, 120), 0);
  EXPECT_EQ(frame_interpolation_schedule_next(nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
}

TEST(InterpolationSchedule, OutputsWithinOneSourceInterval) {
  FrameInterpolationSchedule s{};
  // 1,000,000 ticks a second, 50 Hz source, 100 Hz target: interval 20,000, step 10,000.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 100000, 1000000, 50.0, 100.0), 1);
  EXPECT_EQ(s.interval_start, 100000.0);
  EXPECT_EQ(s.interval_end, 120000.0);
  EXPECT_EQ(frame_interpolation_schedule_end(&s), 120000u);
  uint64_t deadline = 0;
  float fraction = -1;
  // now before the deadline: the deadline itself.
  ASSERT_EQ(frame_interpolation_schedule_next(&s, 100500, &deadline, &fraction), 1);
  EXPECT_EQ(deadline, 110000u);
  EXPECT_FLOAT_EQ(fraction, 0.5f);
  // now after interval_end: interval_end and fraction 1.
  ASSERT_EQ(frame_interpolation_schedule_next(&s, 150000, &deadline, &fraction), 1);
  EXPECT_EQ(deadline, 120000u);
  EXPECT_FLOAT_EQ(fraction, 1.0f);
  const double kept = s.next_deadline;
  EXPECT_EQ(frame_interpolation_schedule_next(&s, 150000, &deadline, &fraction), 0)
      << "interval used up";
  EXPECT_EQ(s.next_deadline, kept);
  // The next source frame continues seamlessly from the end of this interval.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 121000, 1000000, 50.0, 100.0), 1);
  EXPECT_EQ(s.interval_start, 120000.0);
}

TEST(InterpolationSchedule, FarBehindRestartsAndMissedFramesAreDropped) {
  FrameInterpolationSchedule s{};
  s.source_interval_end = 10;
  s.next_deadline = 5;
  // freq 6,000 at 60 Hz: interval 100 ticks; t = 1000 is more than four intervals behind.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, 6000, 60.0, 120.0), 1);
  EXPECT_EQ(s.interval_start, 1000.0);
  EXPECT_EQ(s.next_deadline, 1050.0);
  // Continuing late inside the four-interval window drops the missed outputs.
  s = FrameInterpolationSchedule{};
  s.source_interval_end = 1000;
  s.next_deadline = 900;
  s.output_step = 50;
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1120, 6000, 60.0, 120.0), 1);
  EXPECT_EQ(s.interval_start, 1000.0);
  EXPECT_EQ(s.next_deadline, 1100.0) << "the last step not after now";
}

}  // namespace
