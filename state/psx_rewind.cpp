// Rewind's settings, its ring and thumbnail list, and the safe-point half: a snapshot is taken
// when the frame count says one is due and the guest stands at a resume address it can be
// restarted from; an accepted snapshot is loaded, every newer one dropped, and the guest
// resumed there through the scheduler's resume point.
//
// States: unresolved -> resolved (first use) -> configured -> capturing while the strip is
// closed -> held while it is open -> loaded (the list ends at the loaded tick) -> capturing
// again from there. The list and the ring hold the same ticks, oldest first in the list.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "gpu/gpu_pixels.h"
#include "host/netplay_hooks.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_scheduler.h"
#include "runtime/traps.h"
#include "state/boot_state.h"
#include "state/psx_rewind.h"
#include "state/psx_rewind_state.h"
#include "state/rbe_snap_ring.h"
#include "state/savestate.h"

namespace psx_rewind_detail {

namespace {

Settings s_settings;
Run s_run;
Strip s_strip;
void (*s_toast)(const char*, int32_t) = nullptr;
const char* (*s_key_label)(int, char*, size_t) = nullptr;

// The movie test of the capture interval: MDEC output within this many frames.
constexpr uint32_t kMovieFrames = 8;

uint32_t snap_to(long long v, const uint32_t* candidates, int n) {
  uint32_t best = candidates[0];
  long long best_d = v > best ? v - best : best - v;
  for (int i = 1; i < n; ++i) {
    const long long d = v > candidates[i] ? v - candidates[i] : candidates[i] - v;
    if (d < best_d) best = candidates[i], best_d = d;
  }
  return best;
}
constexpr uint32_t kDepths[] = {50, 100, 150, 200};
constexpr uint32_t kIntervals[] = {1, 4, 8, 12, 15};
uint32_t snap_depth(long long v) {
  return snap_to(v, kDepths, 4);
}
uint32_t snap_interval(long long v) {
  return snap_to(v, kIntervals, 5);
}

const char* env_value(const char* name) {
  const char* v = getenv(name);
  return v && v[0] ? v : nullptr;
}

// A decimal environment value; numbers from `high` up and negative ones become `high`
// (they are read as unsigned), numbers below `low` become `low_to`.
long long env_clamped(const char* text, long long low, long long low_to, long long high) {
  long long n = strtoll(text, nullptr, 10);
  if (n < 0 || n >= high) return high;
  if (n < low) return low_to;
  return n;
}

void free_lists(Run& r) {
  rbe_snap_ring_destroy(r.ring);
  r.ring = nullptr;
  free(r.thumbs);
  r.thumbs = nullptr;
  free(r.ticks);
  r.ticks = nullptr;
  r.room = 0;
}

bool movie_playing() {
  return gpu_display_is_depth24() || mdec_recently_active(kMovieFrames) || cdrom_xa_stream_active();
}

// ---- Capture ----

void capture(CPUState* ctx, uint32_t hint) {
  Run& r = s_run;
  const uint32_t tick = r.frame;
  // Any usable candidate the interrupt controller can also restart from; unlike a slot save the
  // hint need not agree with the context's pc. Without one the capture waits for the next poll.
  const uint32_t pc = savestate_choose_resume_pc(ctx, hint);
  if (pc == 0 || !psx_irq_resume_context_snapshot_safe_at(pc)) return;
  CPUState copy = *ctx;
  copy.pc = pc;
  uint8_t* buf = nullptr;
  size_t len = 0;
  if (!boot_state_save_buffer_raw(&copy, r.bios_checksum, r.entry_pc, &buf, &len)) return;
  if (!rbe_snap_ring_store(r.ring, tick, buf, len)) {
    // Not taken: with a ring and a buffer the ring has already freed it.
    return;
  }
  uint32_t index = r.count;
  for (uint32_t i = 0; i < r.count; ++i)
    if (r.ticks[i] == tick) index = i;
  if (index == r.count) {
    if (r.count == r.room) {
      memmove(r.thumbs, r.thumbs + kThumbWords, size_t(r.room - 1) * kThumbWords * 4);
      memmove(r.ticks, r.ticks + 1, size_t(r.room - 1) * 4);
      --r.count;
    }
    index = r.count++;
    r.ticks[index] = tick;
    r.selected = index;
  }
  uint32_t* entry = r.thumbs + size_t(index) * kThumbWords;
  entry[0] = tick;
  savestate_sample_thumb(entry + 1, 0x00000000u);
  mark_stale();
  r.last_capture = r.frame;
  r.capture_due = 0;
}

// ---- Load ----

void load(CPUState* ctx) {
  Run& r = s_run;
  Strip& st = s_strip;
  st.load_pending = 0;
  close_strip();
  if (!ctx) return;
  if (!psx_hle_scheduler_enabled()) {
    fprintf(stderr, "psxtrelvik: rewind load needs HLE scheduler\n");
    return;
  }
  const uint32_t tick = st.load_tick;
  uint64_t len = 0;
  const uint8_t* buf = rbe_snap_ring_peek(r.ring, tick, &len);
  if (!buf) return;
  // A snapshot of this process had its resume address checked when taken; the test here
  // only guards the resume itself.
  if (!boot_state_load_buffer(buf, size_t(len), r.bios_checksum, r.entry_pc, ctx)) return;
  if (!savestate_resume_pc_ok(ctx->pc)) return;
  rbe_snap_ring_drop_after(r.ring, tick);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < r.count; ++i) {
    if (r.ticks[i] > tick) continue;
    if (kept != i) {
      r.ticks[kept] = r.ticks[i];
      memcpy(r.thumbs + size_t(kept) * kThumbWords, r.thumbs + size_t(i) * kThumbWords,
             kThumbWords * 4);
    }
    ++kept;
  }
  r.count = kept;
  if (r.selected >= r.count) r.selected = r.count ? r.count - 1 : 0;
  mark_stale();
  r.frame = tick;
  r.last_capture = tick;
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  savestate_tell_frontend_loaded();
  toast("Rewind loaded", 1200);
  psx_scheduler_resume_at(ctx->pc);
}

}  // namespace

Settings& settings() {
  return s_settings;
}
Run& run() {
  return s_run;
}
Strip& strip() {
  return s_strip;
}

void resolve(void) {
  Settings& s = s_settings;
  if (s.enabled >= 0) return;
  if (const char* v = env_value("PSX_REWIND"))
    s.enabled = v[0] != '0' ? 1 : 0;
  else
    s.enabled = s.enabled_pref == 1 ? 1 : 0;
  long long interval = s.interval_pref >= 0 ? s.interval_pref : REWIND_DEFAULT_INTERVAL;
  if (const char* v = env_value("PSX_REWIND_INTERVAL")) interval = env_clamped(v, 2, 1, 60);
  s.interval = snap_interval(interval);
  s.fmv_interval = REWIND_DEFAULT_FMV_INTERVAL;
  if (const char* v = env_value("PSX_REWIND_FMV_INTERVAL"))
    s.fmv_interval = uint32_t(env_clamped(v, 2, 1, 16));
  long long depth = s.depth_pref >= 0 ? s.depth_pref : REWIND_DEFAULT_DEPTH;
  if (const char* v = env_value("PSX_REWIND_DEPTH")) depth = env_clamped(v, 5, 4, 200);
  s.depth = snap_depth(depth);
}

int active(void) {
  resolve();
  return s_settings.enabled == 1 && s_run.configured && s_run.ring ? 1 : 0;
}

// Here rather than with the strip, so that what the safe point needs does not bring in the
// strip's picture (test programs give the presenter their own).
void close_strip(void) {
  s_strip.open = 0;
  s_strip.anim_dir = -1;
  s_strip.anim_start = 0;
}

void mark_stale(void) {
  s_strip.current = 0;
}

void toast(const char* text, int32_t duration_ms) {
  if (s_toast) s_toast(text, duration_ms);
}

void set_hooks(void (*toast_hook)(const char*, int32_t),
               const char* (*label_hook)(int, char*, size_t)) {
  s_toast = toast_hook;
  s_key_label = label_hook;
  mark_stale();
}

void reset_for_tests(void) {
  free_lists(s_run);
  free(s_strip.image);
  s_settings = Settings{};
  s_run = Run{};
  s_strip = Strip{};
}

const char* key_label(int action, char* buffer, size_t size) {
  return s_key_label ? s_key_label(action, buffer, size) : nullptr;
}

}  // namespace psx_rewind_detail

using namespace psx_rewind_detail;

void psx_rewind_set_enabled(int on) {
  Settings& s = settings();
  s.enabled_pref = on ? 1 : 0;
  if (s.enabled >= 0 && !env_value("PSX_REWIND")) s.enabled = s.enabled_pref;
}

void psx_rewind_set_depth(int depth) {
  Settings& s = settings();
  s.depth_pref = int(snap_depth(depth));
  if (s.enabled >= 0) s.depth = uint32_t(s.depth_pref);
}

void psx_rewind_set_interval(int frames) {
  Settings& s = settings();
  s.interval_pref = int(snap_interval(frames));
  if (s.enabled >= 0) s.interval = uint32_t(s.interval_pref);
}

int psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
  resolve();
  Settings& s = settings();
  if (s.enabled != 1) return 0;
  Run& r = run();
  free_lists(r);
  uint32_t* image = strip().image;
  r = Run{};
  strip() = Strip{};
  strip().image = image;
  r.bios_checksum = bios_checksum;
  r.entry_pc = entry_pc;
  r.ring = rbe_snap_ring_create(s.depth);
  r.thumbs = static_cast<uint32_t*>(calloc(size_t(s.depth) * kThumbWords, 4));
  r.ticks = static_cast<uint32_t*>(calloc(s.depth, 4));
  if (!r.ring || !r.thumbs || !r.ticks) {
    free_lists(r);
    fprintf(stderr, "psxtrelvik: rewind alloc failed \xE2\x80\x94 disabled\n");
    s.enabled = 0;
    return 0;
  }
  r.room = s.depth;
  r.configured = 1;
  fprintf(
      stderr,
      "psxtrelvik: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) \xE2\x80\x94 F8 / View / L3\n",
      s.interval, s.fmv_interval, s.depth, double(s.depth) * double(s.interval) / 60.0);
  return 1;
}

void psx_rewind_shutdown(void) {
  Run& r = run();
  free_lists(r);
  r.count = 0;
  r.configured = 0;
  Strip& st = strip();
  st.open = 0;
  st.slide = 0.0f;
  st.anim_dir = 0;
  st.load_pending = 0;
  r.capture_due = 0;
}

void psx_rewind_set_frontend_hooks(void (*toast_hook)(const char*, int32_t),
                                   const char* (*label_hook)(int, char*, size_t)) {
  set_hooks(toast_hook, label_hook);
}

int psx_rewind_enabled(void) {
  return active();
}

void psx_rewind_note_frame(void) {
  if (!active() || strip().open || psx_netplay_active()) return;
  Run& r = run();
  const Settings& s = settings();
  ++r.frame;
  uint32_t every = s.interval;
  if (s.fmv_interval < every && movie_playing()) every = s.fmv_interval;
  if (r.last_capture < 0 || int64_t(r.frame) - r.last_capture >= int64_t(every)) r.capture_due = 1;
}

void psx_rewind_poll(CPUState* ctx, uint32_t pc) {
  if (!active()) return;
  if (strip().load_pending) {
    load(ctx);
    return;
  }
  if (run().capture_due && !strip().open && !psx_netplay_active() && ctx) capture(ctx, pc);
}
