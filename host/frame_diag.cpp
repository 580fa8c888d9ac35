// Per-frame diagnostics: runtime performance report, FPS readout, stack-profile and
// load-transition rings.
#include "host/frame_diag.h"

#include <SDL3/SDL.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "devices/audio_trace.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/host_osd.h"
#include "host/netplay_glue.h"
#include "host/psx_netplay_rb.h"
#include "host/psx_sdl_audio.h"
#include "host/vblank_host.h"
#include "render/gl_backend.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_loader.h"

// Counter value at the start of the current measuring window; 0 means there is no baseline yet and
// the next fps_readout_tick takes one.
uint64_t s_fps_last_time = 0;
uint64_t s_fps_last_frame = 0;

StackProfRecord g_stack_prof[STACK_PROF_RING];
uint32_t g_stack_prof_seq = 0;
uint32_t g_stack_frame_now = 0;

namespace {

bool env_on(const char* name) {
  const char* v = getenv(name);
  // Unset, empty, or anything starting with '0' is off; "1" and "yes" are both on.
  return v && v[0] && v[0] != '0';
}

// ---- Runtime performance ----

struct PerfSnapshot {
  // False until take_snapshot has filled the record; cadence_line uses it to tell its first call
  // from later ones.
  bool valid;
  uint64_t now, frame;
  // Counter ticks, indexed by RuntimePerfTotal. The reports read them as guest work, pacer,
  // autocapture and provider poll, in that order.
  uint64_t totals[4];
  uint64_t dirty_insns, dirty_dispatches;
  uint64_t ovl_loads, ovl_invalidations, ovl_unregistered, ovl_native, ovl_interp, ovl_stale, ovl_revalidations;
  uint32_t hot_addr;
  uint64_t hot_count;
  uint64_t shadow_calls, shadow_divergences;
  uint32_t shadow_first;
  uint32_t cap_enabled;
  int32_t cap_triggers;
  uint64_t cap_last_delta;
  uint32_t cap_count;
};

struct RuntimePerf {
  bool initialised, enabled;
  uint32_t interval_ms = 5000;
  // Starts at 1 so that ticks_ms has a valid divisor before perf_setup has asked SDL for the real
  // frequency.
  uint64_t ticks_per_second = 1;
  uint64_t last_frame_end;
  uint64_t totals[4];
  bool bench_active, bench_started, bench_done;
  uint64_t bench_start, bench_end;
  PerfSnapshot bench;
  // The cadence line's previous values.
  PerfSnapshot prev;
  uint64_t prev_spu_frames, prev_underruns, prev_overflows;
  // As cadence_line prints them: upload calls, rectangles, pixels, then CPU, texture and draw time
  // in ticks.
  uint64_t prev_gl[6];
  uint64_t prev_load_total;
};

RuntimePerf g_runtime_perf;

// Gathers running totals from the runtime at one moment. Most fields mean little alone; the
// reports subtract two snapshots to get what happened in between.
void take_snapshot(PerfSnapshot* s, uint64_t now) {
  memset(s, 0, sizeof *s);
  s->valid = true;
  s->now = now;
  s->frame = s_frame_count;
  memcpy(s->totals, g_runtime_perf.totals, sizeof s->totals);
  s->dirty_insns = g_dirty_ram_insns_run;
  s->dirty_dispatches = g_dirty_window_dispatches;
  // overlay_loader_get_counters fills more outputs than the reports use; these locals only receive
  // the surplus.
  uint32_t sm_pc = 0, sm_addr = 0, sm_size = 0;
  uint64_t libs_again = 0;
  overlay_loader_get_counters(&s->ovl_loads, &s->ovl_invalidations, &s->ovl_unregistered, &s->ovl_native,
                              &s->ovl_interp, &s->ovl_stale, &sm_pc, &sm_addr, &sm_size, &libs_again,
                              &s->ovl_revalidations);
  s->ovl_unregistered = 0;
  overlay_loader_take_hot_native(&s->hot_addr, &s->hot_count);
  overlay_loader_get_shadow_summary(&s->shadow_calls, &s->shadow_divergences, &s->shadow_first);
  overlay_autocapture_get_status(&s->cap_enabled, &s->cap_triggers, &s->cap_last_delta);
  s->cap_count = overlay_capture_count();
}

double ticks_ms(uint64_t ticks) {
  return (double)ticks * 1000.0 / (double)g_runtime_perf.ticks_per_second;
}

void perf_setup(void) {
  RuntimePerf& p = g_runtime_perf;
  // Set before the early return, so a run with the diagnostics off reads the environment once and
  // not again on each tick.
  p.initialised = true;
  p.enabled = env_on("PSX_RUNTIME_PERF_DIAG");
  if (!p.enabled) return;
  const uint64_t f = SDL_GetPerformanceFrequency();
  p.ticks_per_second = f ? f : 1;
  if (const char* v = getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
    // Out-of-range numbers are clamped by the parser, not rejected; the message is for text that
    // is no number at all.
    if (!runtime_perf_parse_interval(v, &p.interval_ms)) {
      fprintf(stderr, "psxtrelvik: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
      p.interval_ms = 5000;
    }
  }
  if (const char* v = getenv("PSX_BENCH_WINDOW")) {
    // A malformed window only disables the benchmark; the periodic report carries on.
    p.bench_active = runtime_perf_parse_bench(v, &p.bench_start, &p.bench_end);
    if (!p.bench_active)
      fprintf(stderr, "psxtrelvik: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n", v);
  }
  printf("psxtrelvik: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
  if (p.bench_active) printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
  printf("\n");
  fflush(stdout);
}

// Prints b minus a for the counters, while the last dispatch delta is taken from b as it is. The
// capture count is subtracted unsigned and then cast to int, so a drop from 5 to 3 shows as -2.
void bench_line(const PerfSnapshot& a, const PerfSnapshot& b) {
  printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f "
         "provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu overlay_native=+%llu overlay_interp=+%llu "
         "overlay_loads=+%u overlay_invalidations=+%u overlay_unregistered=+%u overlay_stale=+%llu "
         "overlay_revalidations=+%u capture_triggers=+%u capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
         (unsigned long long)a.frame, (unsigned long long)b.frame, (unsigned long long)(b.frame - a.frame),
         ticks_ms(b.now - a.now), ticks_ms(b.totals[0] - a.totals[0]), ticks_ms(b.totals[1] - a.totals[1]),
         ticks_ms(b.totals[2] - a.totals[2]), ticks_ms(b.totals[3] - a.totals[3]),
         (unsigned long long)(b.dirty_insns - a.dirty_insns), (unsigned long long)(b.dirty_dispatches - a.dirty_dispatches),
         (unsigned long long)(b.ovl_native - a.ovl_native), (unsigned long long)(b.ovl_interp - a.ovl_interp),
         (unsigned)(b.ovl_loads - a.ovl_loads), (unsigned)(b.ovl_invalidations - a.ovl_invalidations),
         (unsigned)(b.ovl_unregistered - a.ovl_unregistered), (unsigned long long)(b.ovl_stale - a.ovl_stale),
         (unsigned)(b.ovl_revalidations - a.ovl_revalidations), (unsigned)(b.cap_triggers - a.cap_triggers),
         (int)(b.cap_count - a.cap_count), (unsigned long long)b.cap_last_delta);
  fflush(stdout);
}

void cadence_line(uint64_t now) {
  RuntimePerf& p = g_runtime_perf;
  PerfSnapshot s;
  take_snapshot(&s, now);
  AudioTraceStats at;
  audio_trace_get_stats(&at);
  // These start at zero so that a figure the audio queue leaves unset prints as 0.
  double fill = 0.0, target = 0.0, corr = 0.0;
  uint64_t underruns = 0, overflows = 0;
  int32_t legacy = 0, rate = 0;
  psx_audio_out_stats(&fill, &target, &underruns, &overflows, &corr, &legacy, &rate);
  uint64_t gl[6] = {0, 0, 0, 0, 0, 0};
  gl_renderer_runtime_diag(gl);
  uint64_t load_total = 0, load_max = 0, load_last = 0;
  // Timings in microseconds: the report divides them by 1000 and labels them ms. Only the total is
  // shown as a difference; the maximum and the last value go out as they are.
  overlay_loader_get_load_timing(&load_total, &load_max, &load_last);
  // The first call has nothing to compare with, so it prints nothing and only stores the baseline
  // below.
  if (p.prev.valid) {
    const PerfSnapshot& o = p.prev;
    double sec = (double)(now - o.now) / (double)p.ticks_per_second;
    // Keeps the divisions below finite when two calls fall on the same counter value.
    if (sec <= 0.0) sec = 1e-9;
    // Turns ticks spent into milliseconds per second of wall time: 250 ms of work over a 5 s
    // interval gives 50 ms/s.
    const auto per_s_ms = [&](uint64_t d) { return ticks_ms(d) / sec; };
    printf("psxtrelvik: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
           "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
           "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
           "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native=0x%08X/+%llu shadow=+%llu "
           "div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; "
           "capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
           (double)(s.frame - o.frame) / sec, (double)(at.frames[AUDIO_TAP_SPU_OUT] - p.prev_spu_frames) / sec, fill,
           (unsigned long long)(underruns - p.prev_underruns), (unsigned long long)(overflows - p.prev_overflows), corr,
           (double)(gl[0] - p.prev_gl[0]) / sec, (double)(gl[1] - p.prev_gl[1]) / sec,
           (double)(gl[2] - p.prev_gl[2]) / sec / 1000000.0, per_s_ms(gl[3] - p.prev_gl[3]),
           per_s_ms(gl[4] - p.prev_gl[4]), per_s_ms(gl[5] - p.prev_gl[5]), per_s_ms(s.totals[0] - o.totals[0]),
           per_s_ms(s.totals[1] - o.totals[1]), per_s_ms(s.totals[2] - o.totals[2]), per_s_ms(s.totals[3] - o.totals[3]),
           (double)(s.dirty_insns - o.dirty_insns) / sec, (double)(s.dirty_dispatches - o.dirty_dispatches) / sec,
           (unsigned long long)(s.ovl_native - o.ovl_native), (unsigned long long)(s.ovl_interp - o.ovl_interp),
           s.hot_addr, (unsigned long long)s.hot_count, (unsigned long long)(s.shadow_calls - o.shadow_calls),
           (unsigned long long)(s.shadow_divergences - o.shadow_divergences), s.shadow_first,
           (unsigned)(s.ovl_loads - o.ovl_loads), (unsigned)(s.ovl_revalidations - o.ovl_revalidations),
           (double)(load_total - p.prev_load_total) / 1000.0, (double)load_max / 1000.0, (double)load_last / 1000.0,
           (unsigned)(s.cap_triggers - o.cap_triggers), (int)(s.cap_count - o.cap_count),
           (unsigned long long)s.cap_last_delta);
    fflush(stdout);
  }
  // The snapshot and the separate previous values must move together; leaving one behind would
  // make its delta span a longer interval than the rest of the line.
  p.prev = s;
  p.prev_spu_frames = at.frames[AUDIO_TAP_SPU_OUT];
  p.prev_underruns = underruns;
  p.prev_overflows = overflows;
  memcpy(p.prev_gl, gl, sizeof gl);
  p.prev_load_total = load_total;
}

// ---- FPS readout ----

int32_t s_fps_telemetry_enabled = -1;
std::string s_fps_base_title;

bool fps_enabled(void) {
  // -1 means the environment has not been consulted. After the first call the value is 0 or 1, and
  // fps_readout_toggle may overwrite it.
  if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
  return s_fps_telemetry_enabled == 1;
}

// Appends formatted text at *used, cut to the room left, so the cursor never passes the
// buffer's end; *used stays the count of bytes written.
__attribute__((format(printf, 4, 5))) void append_clamped(char* buf, int size, int* used, const char* fmt, ...) {
  if (*used >= size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf + *used, (size_t)(size - *used), fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, not what it wrote. With size 100, used 90 and n 30,
  // nine characters fit before the terminator and used becomes 99. A negative result is an
  // encoding error and leaves the cursor alone.
  if (n < 0) return;
  *used += n < size - *used ? n : size - *used - 1;
}

// ---- Load transitions ----

LoadTransition s_load_transitions[LOAD_TRANSITION_RING];
// Counts the transitions noted so far, beyond the ring's size; a record's sequence number modulo
// LOAD_TRANSITION_RING is its slot.
uint64_t s_load_transition_total = 0;
// -1 equals neither 0 nor 1, so the first note is recorded whatever its flags are.
int32_t s_prev_read = -1, s_prev_load = -1, s_prev_turbo = -1;

}  // namespace

// ---- Runtime performance ----

bool runtime_perf_parse_interval(const char* text, uint32_t* interval_ms) {
  if (!text) return false;
  char* end = nullptr;
  const long long v = strtoll(text, &end, 10);
  // Rejects text without digits ("abc") and trailing characters ("500x"). A number too large for
  // long long saturates in strtoll and is then clamped like any other.
  if (end == text || *end != '\0') return false;
  // 100 becomes 250 and 9999999 becomes 600000, so the result also fits uint32_t.
  const long long c = v < 250 ? 250 : (v > 600000 ? 600000 : v);
  if (interval_ms) *interval_ms = (uint32_t)c;
  return true;
}

bool runtime_perf_parse_bench(const char* text, uint64_t* start, uint64_t* end) {
  if (!text) return false;
  uint64_t v[2] = {0, 0};
  const char* p = text;
  for (int i = 0; i < 2; ++i) {
    // Demands a digit at once, which shuts out the signs and blanks that strtoull would accept:
    // "+5:9" and " 5:9" fail.
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') {
      const uint64_t d = (uint64_t)(*p - '0');
      // Checks before multiplying, because v * 10 + d would wrap silently past UINT64_MAX.
      if (v[i] > (UINT64_MAX - d) / 10) return false;
      v[i] = v[i] * 10 + d;
      ++p;
    }
    if (i == 0) {
      if (*p != ':') return false;
      ++p;
    }
  }
  // "100:200" passes; "0:5", "7:7" and "1:2x" do not. The outputs are written only after this
  // point, so a failed parse leaves the caller's values alone.
  if (*p != '\0' || v[0] < 1 || v[1] <= v[0]) return false;
  if (start) *start = v[0];
  if (end) *end = v[1];
  return true;
}

void runtime_perf_diag_tick(void) {
  RuntimePerf& p = g_runtime_perf;
  if (!p.initialised) perf_setup();
  if (!p.enabled) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  // The stretch from the last runtime_perf_frame_end to this tick is charged to guest work, so the
  // two calls must bracket the host's part of the frame. A last_frame_end of 0 means no frame has
  // ended yet.
  if (p.last_frame_end != 0 && now >= p.last_frame_end) p.totals[PERF_GUEST_WORK] += now - p.last_frame_end;
  if (p.bench_active && !p.bench_done) {
    if (!p.bench_started) {
      // The window opens only on a tick whose frame count equals the start exactly; the end is
      // looked for on later ticks, which suffices because the parser demands end > start.
      if (s_frame_count == p.bench_start) {
        take_snapshot(&p.bench, now);
        p.bench_started = true;
      }
    } else if (s_frame_count == p.bench_end) {
      PerfSnapshot b;
      take_snapshot(&b, now);
      bench_line(p.bench, b);
      p.bench_done = true;
    }
  }
  // Converts the interval to ticks: 5000 ms at 10,000,000 ticks per second is 50,000,000. The
  // first tick passes through the valid test and sets the baseline.
  if (!p.prev.valid || now - p.prev.now >= (uint64_t)p.interval_ms * p.ticks_per_second / 1000) cadence_line(now);
}

void runtime_perf_frame_end(void) {
  if (g_runtime_perf.enabled) g_runtime_perf.last_frame_end = SDL_GetPerformanceCounter();
}

uint64_t runtime_perf_section_begin(void) {
  // 0 stands for "not timed": runtime_perf_section_end drops it, so callers need not test whether
  // the diagnostics are on.
  return g_runtime_perf.enabled ? SDL_GetPerformanceCounter() : 0;
}

void runtime_perf_section_end(RuntimePerfTotal total, uint64_t begin) {
  if (!g_runtime_perf.enabled || begin == 0) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  // The comparison guards the unsigned subtraction, which would otherwise add an enormous value if
  // the counter read lower.
  if (now >= begin) g_runtime_perf.totals[total] += now - begin;
}

void runtime_perf_pacer_wait(double period_ms) {
  const uint64_t t = runtime_perf_section_begin();
  // The wait happens with or without the diagnostics; only its timing is conditional.
  frame_pacer_wait(&s_frame_pacer, period_ms);
  runtime_perf_section_end(PERF_PACER, t);
}

bool runtime_perf_enabled(void) {
  return g_runtime_perf.enabled;
}

uint32_t runtime_perf_interval_ms(void) {
  return g_runtime_perf.interval_ms;
}

// ---- FPS readout ----

void fps_readout_tick(void) {
  if (!fps_enabled()) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  const uint64_t f = SDL_GetPerformanceFrequency();
  if (s_fps_last_time == 0) {
    s_fps_last_time = now;
    s_fps_last_frame = s_frame_count;
    // The plain title is taken before the readout first changes it. The empty test matters after
    // fps_readout_restart, when the window already shows readout text that would otherwise be
    // nested in the next title.
    if (sdl_window && s_fps_base_title.empty()) {
      const char* t = SDL_GetWindowTitle(sdl_window);
      s_fps_base_title = t ? t : "";
    }
    return;
  }
  // Updates about once a second, as f ticks make one second; ticks in between cost only the
  // counter reads.
  if (f == 0 || now - s_fps_last_time < f) return;
  // Divides by the time that really passed: 60 frames in 1.001 s give 59.94 fps, which the next
  // line turns into a speed of 1.00x.
  const double fps = (double)(s_frame_count - s_fps_last_frame) / ((double)(now - s_fps_last_time) / (double)f);
  const double speed = fps / 59.94;
  double display = 0.0;
  // Stays 0, which leaves the display part out, unless interpolation runs on the GL renderer; a
  // fixed target rate takes precedence over the monitor's refresh rate.
  if (g_frame_interpolation && g_gl_active)
    display = g_frame_interpolation_fps > 0 ? (double)g_frame_interpolation_fps : g_host_refresh_hz;
  if (!g_headless) {
    if (sdl_window) {
      char title[256];
      if (display > 0.0)
        snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps_base_title.c_str(), fps,
                 speed, display);
      else
        snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), fps, speed);
      SDL_SetWindowTitle(sdl_window, title);
    }
    char status[96];
    if (display > 0.0) snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display);
    else snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, speed);
    host_osd_set_status(status);
  }
  // Netplay timing frames are counted by the frame barrier, which only admits frames of a
  // netplay game (never in this system).
  uint64_t admit = 0, guest = 0, frames = 0;
  if (netplay_timing_on()) netplay_timing_take(&admit, &guest, &frames);
  // Also protects the per-frame divisions below from a zero count.
  if (frames > 0) {
    uint32_t p95 = 0, max = 0;
    netplay_present_gap_stats(&p95, &max);
    // Replay ticks as a percentage of frames: 30 over 60 frames print as 50%.
    const double replay = (double)psx_netplay_rb_take_replay_ticks() * 100.0 / (double)frames;
    fprintf(stderr,
            "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
            "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
            fps, speed, (unsigned long long)s_frame_count, (double)guest * 1000.0 / (double)f / (double)frames,
            (double)admit * 1000.0 / (double)f / (double)frames, replay, p95, max, (unsigned long long)frames);
  } else {
    fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed, (unsigned long long)s_frame_count);
  }
  fflush(stderr);
  s_fps_last_time = now;
  s_fps_last_frame = s_frame_count;
}

void fps_readout_toggle(void) {
  const bool on = !fps_enabled();
  s_fps_telemetry_enabled = on ? 1 : 0;
  // Dropping the baseline keeps the time spent switched off out of the first figure.
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
  if (!on) {
    if (sdl_window && !s_fps_base_title.empty()) SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
    host_osd_set_status(nullptr);
    host_osd_push("FPS readout off", 1500);
  } else {
    host_osd_push("FPS readout on", 1500);
  }
  // Cleared after the title has been restored, since that needs it; the next first tick then reads
  // the window's title anew.
  s_fps_base_title.clear();
}

void fps_readout_restart(void) {
  // Starts a new measuring window on the next tick but keeps the remembered title, unlike the
  // toggle.
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
}

// ---- Stack profile ----

void stack_profile_tick(uint64_t frame) {
  g_stack_frame_now = (uint32_t)frame;
  if (g_stack_frame_now % STACK_PROF_STRIDE == 0) {
    g_stack_prof[g_stack_prof_seq % STACK_PROF_RING] = {g_stack_frame_now, 0};
    // Counts samples without wrapping at the ring's size; stack_profile_json uses it to find both
    // the number held and the oldest one.
    ++g_stack_prof_seq;
  }
}

int stack_profile_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  int used = 0;
  buf[0] = '\0';
  const uint32_t count = g_stack_prof_seq < STACK_PROF_RING ? g_stack_prof_seq : STACK_PROF_RING;
  append_clamped(buf, size, &used, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[", g_stack_frame_now, 0u,
         0u, STACK_PROF_STRIDE, count);
  // Oldest sample still held. Once the ring is full and three more samples have come in, count
  // equals the ring size and first is 3, so the output runs from oldest to newest.
  const uint32_t first = g_stack_prof_seq - count;
  for (uint32_t i = 0; i < count; ++i) {
    // Stops while the closing brackets still fit: the longest entry takes 33 characters, "]}" two
    // more and the terminator one, which is under 48.
    if (size - used <= 48) break;
    const StackProfRecord& r = g_stack_prof[(first + i) % STACK_PROF_RING];
    append_clamped(buf, size, &used, "%s{\"f\":%u,\"kb\":%u}", i == 0 ? "" : ",", r.frame, r.kb);
  }
  append_clamped(buf, size, &used, "]}");
  return used;
}

// ---- Load transitions ----

void load_transition_note(int read, int load, int turbo, int load_run) {
  const int32_t r = read ? 1 : 0, l = load ? 1 : 0, t = turbo ? 1 : 0;
  // Only a change of one of the three flags makes a record; a new load_run alone does not.
  if (r == s_prev_read && l == s_prev_load && t == s_prev_turbo) return;
  LoadTransition& rec = s_load_transitions[s_load_transition_total % LOAD_TRANSITION_RING];
  rec.frame = (uint32_t)s_frame_count;
  rec.host_ms = (uint32_t)SDL_GetTicks();
  // Clamped to the 16-bit field: -1 is stored as 0 and 70000 as 65535.
  rec.load_run = (uint16_t)(load_run < 0 ? 0 : (load_run > 0xFFFF ? 0xFFFF : load_run));
  rec.read = (uint8_t)r;
  rec.load = (uint8_t)l;
  rec.turbo = (uint8_t)t;
  ++s_load_transition_total;
  s_prev_read = r, s_prev_load = l, s_prev_turbo = t;
}

uint64_t load_transition_total(void) {
  return s_load_transition_total;
}

int load_transition_get(uint64_t seq, LoadTransition* out) {
  // With 600 transitions noted, sequence numbers 88 to 599 are still held; 87 has been overwritten
  // and 600 does not exist yet. Testing seq against the total first keeps the subtraction from
  // wrapping.
  if (!out || seq >= s_load_transition_total || s_load_transition_total - seq > LOAD_TRANSITION_RING) return 0;
  *out = s_load_transitions[seq % LOAD_TRANSITION_RING];
  return 1;
}

void frame_diag_reset_for_tests(void) {
  // Value-initialisation zeroes the plain fields and puts interval_ms back to 5000; with
  // initialised false again, the next tick rereads the environment.
  g_runtime_perf = RuntimePerf();
  s_fps_telemetry_enabled = -1;
  s_fps_last_time = s_fps_last_frame = 0;
  s_fps_base_title.clear();
  memset(g_stack_prof, 0, sizeof g_stack_prof);
  g_stack_prof_seq = g_stack_frame_now = 0;
  memset(s_load_transitions, 0, sizeof s_load_transitions);
  s_load_transition_total = 0;
  s_prev_read = s_prev_load = s_prev_turbo = -1;
}
