/*
 * Paces frames by the wall clock and decides when driver vsync may be used as well. A probe of the
 * window's display goes through host_cadence_apply, which stores the panel's refresh, re-derives
 * g_frame_period_ms and hands the resulting swap interval to the presenters. frame_pacer_wait
 * holds a caller's deadline to a period, sleeping first and spinning at the end. The interpolation
 * schedule works only on the struct and clock values passed in: begin opens a source interval,
 * then next is called until it returns 0.
 */
#include "host/frame_pacing.h"

#include <SDL3/SDL.h>
#include <errno.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/latency_ring.h"
#include "host/bringup.h"
#include "host/config_merge.h"
#include "host/game_window.h"
#include "host/psx_netplay.h"
#include "render/gl_backend.h"
#include "render/gl_present.h"

uint64_t s_frame_pacer = 0;
double g_host_refresh_hz = 0.0;
int32_t g_host_refresh_display_idx = -2;
uint64_t g_host_refresh_last_probe_ms = 0;
int32_t g_present_vsync_disabled = 0;

namespace {

int s_vsync_unreliable = -1;  // -1 until computed

// The panel is close enough to the guest's rate for the host to pace to the panel.
bool panel_matches_guest(void) {
  if (g_host_refresh_hz <= 0.0 || g_guest_frame_period_ms <= 0.0) return false;
  const double guest_hz = 1000.0 / g_guest_frame_period_ms;
  // A 2% band: for a 60 Hz guest, panels from 58.8 to 61.2 Hz match and 75 Hz does not.
  return std::fabs(g_host_refresh_hz - guest_hz) <= 0.02 * guest_hz;
}

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}

void sleep_timespec(struct timespec ts) {
  struct timespec rem;
  // A signal ends nanosleep early and leaves the unslept time in rem, so the loop resumes with
  // that instead of cutting the wait short or starting it over.
  while (nanosleep(&ts, &rem) != 0) {
    if (errno != EINTR) return;
    ts = rem;
  }
}

}  // namespace

uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t ticks_per_second,
                               uint64_t max_ticks) {
  if (now >= deadline || ticks_per_second == 0) return 0;
  uint64_t left = deadline - now;
  if (left > max_ticks) left = max_ticks;
  const uint64_t ms = left * 1000 / ticks_per_second;
  // With 10 ms left this gives 9; below 2 ms it gives 0, which tells frame_pacer_wait to stop
  // sleeping and spin.
  return ms >= 2 ? uint32_t(ms - 1) : 0;
}

void frame_pacer_wait(uint64_t* deadline, double period_ms) {
  const uint64_t freq = SDL_GetPerformanceFrequency();
  const uint64_t period = uint64_t(period_ms / 1000.0 * double(freq));
  uint64_t now = SDL_GetPerformanceCounter();
  const uint64_t d = *deadline;
  if (d == 0 || now >= d + 12 * period) {
    // First frame, or so late that catching up would only burst frames: start again here.
    *deadline = now + period;
    return;
  }
  // When less than 12 periods late there is no wait, yet the next deadline still counts from d.
  // With a 16 ms period, d at 100 and now at 105, it becomes 116, not 121, so the lost time is
  // made up.
  if (now < d) {
    while (now < d && freq != 0) {
      const uint32_t ms = frame_pacing_sleep_ms(now, d, freq, period);
      if (ms == 0) break;
      psx_host_sleep_ms(ms);
      now = SDL_GetPerformanceCounter();
    }
    while (SDL_GetPerformanceCounter() < d) {
    }
  }
  *deadline = d + period;
}

uint64_t psx_host_mono_ms(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0)
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  return uint64_t(time(nullptr)) * 1000;
}

void psx_host_sleep_ms(uint32_t ms) {
  if (ms == 0) return;
  const uint32_t m = ms > 1000000u ? 1000000u : ms;
  struct timespec ts;
  ts.tv_sec = m / 1000;
  // 1500 ms gives 1,500,000 % 1,000,000 = 500,000 us, so 500,000,000 ns beside a tv_sec of 1.
  ts.tv_nsec = long((uint64_t(m) * 1000 % 1000000) * 1000);
  sleep_timespec(ts);
}

void psx_host_sleep_micros(uint32_t us) {
  if (us == 0) return;
  struct timespec ts;
  ts.tv_sec = us / 1000000;
  ts.tv_nsec = long(uint64_t(us % 1000000) * 1000);
  sleep_timespec(ts);
}

// The verdict is cached until host_driver_vsync_forget. PSX_TRUST_DRIVER_VSYNC is tested first and
// so overrides the WSL checks; if /proc/version can't be opened, vsync counts as reliable.
int host_driver_vsync_unreliable(void) {
  if (s_vsync_unreliable >= 0) return s_vsync_unreliable;
  if (env_on("PSX_TRUST_DRIVER_VSYNC")) return s_vsync_unreliable = 0;
  if (std::getenv("WSL_INTEROP") || std::getenv("WSL_DISTRO_NAME")) return s_vsync_unreliable = 1;
  s_vsync_unreliable = 0;
  if (std::FILE* f = std::fopen("/proc/version", "rb")) {
    char buf[512];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    if (std::strstr(buf, "Microsoft") || std::strstr(buf, "microsoft") || std::strstr(buf, "WSL") ||
        std::strstr(buf, "wsl"))
      s_vsync_unreliable = 1;
  }
  return s_vsync_unreliable;
}

void host_driver_vsync_forget(void) {
  s_vsync_unreliable = -1;
}

int present_effective_swap_interval(void) {
  if (g_netplay_vsync_forced_off || psx_netplay_active() || g_frame_interpolation ||
      g_frame_period_ms <= 0.0 || g_video_vsync == 0 || g_present_vsync_disabled ||
      host_driver_vsync_unreliable() || !panel_matches_guest())
    return 0;
  return g_video_vsync;
}

// The conditions of present_effective_swap_interval as a yes or no; change both together.
int psx_present_vsync_owns_cadence(void) {
  return g_video_vsync != 0 && !g_present_vsync_disabled && !host_driver_vsync_unreliable() &&
                 g_frame_period_ms > 0.0 && !g_frame_interpolation && !g_netplay_vsync_forced_off &&
                 !psx_netplay_active() && panel_matches_guest()
             ? 1
             : 0;
}

int present_should_wall_pace(void) {
  if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
  return g_frame_period_ms > 0.0 ? 1 : 0;
}

int host_cadence_apply(int32_t display_id, double hz, int32_t force) {
  if (!force && display_id == g_host_refresh_display_idx &&
      std::fabs(hz - g_host_refresh_hz) <= 0.05)
    return 0;
  g_host_refresh_display_idx = display_id;
  g_host_refresh_hz = hz;
  // Back to the guest's period first, or the period of a matching 60 Hz panel would survive a move
  // to a 144 Hz one.
  g_frame_period_ms = g_guest_frame_period_ms;
  const double guest_hz = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
  if (hz > 0.0 && panel_matches_guest()) {
    g_frame_period_ms = 1000.0 / hz;
    std::printf("psxtrelvik: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", hz,
                1000.0 / hz);
  } else if (hz > 0.0) {
    std::printf(
        "psxtrelvik: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", hz,
        guest_hz);
  } else {
    std::printf("psxtrelvik: host refresh unknown; keeping %.2f Hz pacing\n", guest_hz);
  }
  // Reads the refresh and period stored above, so it has to come after them.
  const int s = present_effective_swap_interval();
  if (g_gl_active) gl_renderer_set_swap_interval(s);
  if (sdl_renderer) SDL_SetRenderVSync(sdl_renderer, s != 0 ? 1 : 0);
  latency_ring_set_present_mode(s);
  return 1;
}

void refresh_host_display_cadence(int32_t force, int32_t skip_throttle) {
  if (!sdl_window) return;
  const uint64_t now = SDL_GetTicks();
  SDL_DisplayID id = SDL_GetDisplayForWindow(sdl_window);
  // The throttle holds for an unchanged display id only; a window moved to another display is
  // probed at once.
  if (!skip_throttle && int32_t(id) == g_host_refresh_display_idx &&
      g_host_refresh_last_probe_ms != 0 && now >= g_host_refresh_last_probe_ms &&
      now - g_host_refresh_last_probe_ms < 1000)
    return;
  // 0 means no probe yet, so a probe at tick 0 is stored as 1.
  g_host_refresh_last_probe_ms = now == 0 ? 1 : now;
  double hz = 0.0;
  if (!(id & 0x80000000u)) {
    if (id == 0) id = SDL_GetPrimaryDisplay();
    const SDL_DisplayMode* mode = id ? SDL_GetCurrentDisplayMode(id) : nullptr;
    if (mode && mode->refresh_rate > 0.0f) hz = double(mode->refresh_rate);
  }
  host_cadence_apply(int32_t(id), hz, force);
}

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
  if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now,
                                       uint64_t ticks_per_second, double source_hz,
                                       double target_hz) {
  if (!s) return 0;
  if (ticks_per_second == 0 || !std::isfinite(source_hz) || !std::isfinite(target_hz) ||
      source_hz < 1.0 || target_hz > 1000.0 || source_hz > 1000.0 || source_hz > target_hz) {
    frame_interpolation_schedule_reset(s);
    return 0;
  }
  const double interval = double(ticks_per_second) / source_hz;
  const double step = double(ticks_per_second) / target_hz;
  if (interval < 1.0 || step < 1.0) {
    frame_interpolation_schedule_reset(s);
    return 0;
  }
  const double t = double(now);
  const double prev = s->source_interval_end;
  // Restarts at now on first use, when the old end lies over one interval ahead, or after a gap of
  // more than four intervals. Otherwise the new interval begins exactly where the last ended, so
  // late calls add no drift.
  if (prev <= 0.0 || prev > t + interval || t > prev + 4.0 * interval) {
    s->interval_start = t;
    s->next_deadline = t + step;
  } else {
    s->interval_start = prev;
  }
  s->source_interval_end = s->interval_end = s->interval_start + interval;
  s->output_step = step;
  if (t >= s->next_deadline + step) {
    // Missed output frames are dropped, not replayed.
    const double k = std::floor((t - s->next_deadline) / step);
    // With a step of 100, a deadline of 1000 and t = 1250, k is 2 and the deadline becomes 1200:
    // one due frame is kept.
    s->next_deadline += k * step;
  }
  return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now,
                                      uint64_t* out_deadline, float* out_fraction) {
  if (!s || s->output_step <= 0.0) return 0;
  const double d = s->next_deadline;
  // The half tick keeps a deadline that rounding pushed just past the end in this interval. For an
  // interval of 1000 to 2000 and a step of 500, the deadlines 1500 and 2000 give fractions 0.5 and
  // 1.0, and 2500 ends the run.
  if (d > s->interval_end + 0.5) return 0;
  s->next_deadline = d + s->output_step;
  // A late call blends for the present moment instead of the missed deadline, but not beyond the
  // interval's end.
  double t = double(now) > d ? double(now) : d;
  if (t > s->interval_end) t = s->interval_end;
  const double span = s->interval_end - s->interval_start;
  double fraction = span > 0.0 ? (t - s->interval_start) / span : 1.0;
  if (out_deadline) *out_deadline = uint64_t(t + 0.5);
  if (out_fraction) {
    if (fraction < 0.0) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    *out_fraction = float(fraction);
  }
  return 1;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
  if (!s || s->interval_end <= 0.0) return 0;
  return uint64_t(s->interval_end + 0.5);
}
