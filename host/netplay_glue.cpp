// Front-end netplay glue: the engine record, present-gap timing, catch-up presents, the held
// present, the local viewport, and the renderer a netplay game forces.
#include "host/netplay_glue.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "debug/latency_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/bringup.h"
#include "host/config_merge.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/mod_services.h"
#include "host/netplay_glue_engine.h"
#include "host/present.h"
#include "host/psx_netplay.h"
#include "host/psx_netplay_rb.h"
#include "render/gl_backend.h"
#include "render/gl_present.h"
#include "render/vk_backend.h"

namespace {

// The record that the glue and the barrier call through. It starts as the built-in one, so no
// set-up call is needed before the first use.
NetplayGlueEngine s_engine = netplay_glue_builtin_engine();

int s_timing = -1;  // -1 not read yet
uint32_t s_gaps[128];
uint32_t s_gap_count = 0;
uint64_t s_last_present_ms = 0;
// Kept apart from the time because 0 can be a real clock reading, for example from a test's clock.
// The same holds for the live and hold pairs below.
bool s_presented_once = false;
uint64_t s_last_live_ms = 0;
bool s_live_once = false;
uint32_t s_last_printed_sim = 0xFFFFFFFFu;
uint64_t s_last_hold_ms = 0;
bool s_held_once = false;

uint32_t builtin_episode_target(void) {
  return psx_netplay_rb_episode_target();
}

}  // namespace

// ---- The engine ----

NetplayGlueEngine netplay_glue_builtin_engine(void) {
  // The record starts uninitialised, so each member must be assigned here. A member added to the
  // struct needs a line here and a PSX_KEEP line in netplay_glue_set_engine.
  NetplayGlueEngine e;
  e.active = psx_netplay_active;
  e.is_running = psx_netplay_is_running;
  e.in_load_barrier = psx_netplay_in_load_barrier;
  e.poll_admit = psx_netplay_poll_admit;
  e.peer_disconnected = psx_netplay_peer_disconnected;
  e.consume_load_apply_failed = psx_netplay_consume_load_apply_failed;
  e.input_desync = psx_netplay_input_desync;
  e.needs_local_sample = psx_netplay_needs_local_sample;
  e.input_player = psx_netplay_input_player;
  e.local_slot = psx_netplay_local_slot;
  e.sim_tick = psx_netplay_sim_tick;
  e.episode_target = builtin_episode_target;
  e.stage_local = psx_netplay_stage_local;
  e.pump = psx_netplay_pump;
  e.wait_recv = psx_netplay_wait_recv;
  e.admit_wait_info = psx_netplay_admit_wait_info;
  e.shutdown = psx_netplay_shutdown;
  e.now_ms = psx_host_mono_ms;
  e.sleep_ms = psx_host_sleep_ms;
  return e;
}

void netplay_glue_set_engine(const NetplayGlueEngine* engine) {
  // Gaps are filled from a fresh built-in record, not from the one installed before, so nothing of
  // an earlier test record carries over.
  const NetplayGlueEngine b = netplay_glue_builtin_engine();
  if (!engine) {
    s_engine = b;
    return;
  }
  NetplayGlueEngine e = *engine;
#define PSX_KEEP(m) \
  if (!e.m) e.m = b.m
  PSX_KEEP(active);
  PSX_KEEP(is_running);
  PSX_KEEP(in_load_barrier);
  PSX_KEEP(poll_admit);
  PSX_KEEP(peer_disconnected);
  PSX_KEEP(consume_load_apply_failed);
  PSX_KEEP(input_desync);
  PSX_KEEP(needs_local_sample);
  PSX_KEEP(input_player);
  PSX_KEEP(local_slot);
  PSX_KEEP(sim_tick);
  PSX_KEEP(episode_target);
  PSX_KEEP(stage_local);
  PSX_KEEP(pump);
  PSX_KEEP(wait_recv);
  PSX_KEEP(admit_wait_info);
  PSX_KEEP(shutdown);
  PSX_KEEP(now_ms);
  PSX_KEEP(sleep_ms);
#undef PSX_KEEP
  // Installed only after the gaps are filled, so callers can call through its members without
  // testing them for null.
  s_engine = e;
}

const NetplayGlueEngine& netplay_glue_engine(void) {
  // A reference to the live record, not a copy: installing another engine changes what a holder of
  // this reference sees.
  return s_engine;
}

// ---- Present-gap timing ----

int netplay_timing_on(void) {
  if (s_timing < 0) {
    const char* v = std::getenv("PSX_NETPLAY_TIMING");
    // Unset, empty, "0" and "0x1" turn timing off; "1" or "yes" turns it on. The answer is kept,
    // so a later change of the variable goes unnoticed.
    s_timing = v && v[0] && v[0] != '0' ? 1 : 0;
  }
  return s_timing;
}

void netplay_note_present(void) {
  if (!s_engine.active() || !netplay_timing_on()) return;
  const uint64_t now = s_engine.now_ms();
  // The first present has no predecessor and so records no gap. With a full table the gap is
  // dropped, but the time below still moves on, so the next recorded gap is not stretched by
  // dropped ones.
  if (s_presented_once && s_gap_count < 128)
    s_gaps[s_gap_count++] = uint32_t(now - s_last_present_ms);
  s_presented_once = true;
  s_last_present_ms = now;
}

void netplay_present_gap_stats(uint32_t* p95, uint32_t* max) {
  uint32_t a = 0, b = 0;
  if (s_gap_count > 0) {
    std::sort(s_gaps, s_gaps + s_gap_count);
    // Rounds down to an index that stays inside the table: 1 gap gives 0, 20 gaps give 1805 / 100
    // = 18, and 128 gaps give 12065 / 100 = 120. Sorting in place does no harm because the table
    // is emptied right after.
    a = s_gaps[(s_gap_count * 95 - 95) / 100];
    b = s_gaps[s_gap_count - 1];
  }
  s_gap_count = 0;
  if (p95) *p95 = a;
  if (max) *max = b;
}

// ---- Held and catch-up presents ----

int netplay_hold_last_present_tick(void) {
  const uint64_t now = s_engine.now_ms();
  // The period is rounded to whole milliseconds and then clamped: 16.667 becomes 17, 50 becomes
  // 33, and an uncapped period of 0 becomes 8.
  const double period = g_frame_period_ms > 0.0 ? std::round(g_frame_period_ms) : 0.0;
  const uint64_t every = uint64_t(std::clamp(period, 8.0, 33.0));
  // The first call presents at once. Later ones are spaced from the last hold that did present,
  // since a refused call does not move the clock.
  if (s_held_once && now - s_last_hold_ms < every) return 0;
  s_held_once = true;
  s_last_hold_ms = now;
  present_hold_last_frame();
  // A held frame counts as a present, so it shortens the gaps that the statistics report.
  netplay_note_present();
  return 1;
}

int netplay_replay_catchup_should_live_present(uint32_t frames_remaining) {
  // Near the end of a catch-up no live present is asked for. This return leaves the 150 ms clock
  // untouched.
  if (frames_remaining <= 24) return 0;
  const uint64_t now = s_engine.now_ms();
  if (s_live_once && now - s_last_live_ms < 150) return 0;
  s_live_once = true;
  s_last_live_ms = now;
  const uint32_t sim = s_engine.sim_tick();
  // At most one line per simulation tick in a row, even when several live presents fall on the
  // same tick.
  if (sim != s_last_printed_sim) {
    std::fprintf(stderr, "psxtrelvik: rb catchup frontier_rem=%u sim=%u target=%u present=live\n",
                 frames_remaining, sim, s_engine.episode_target());
    s_last_printed_sim = sim;
  }
  return 1;
}

// ---- Local viewport ----

void apply_netplay_local_viewport_aspect(int netplay_requested) {
  const int32_t choice = g_netplay_local_viewport_aspect;
  // If any condition fails, only the viewport is switched off; a display aspect chosen earlier
  // stays.
  if (!netplay_requested || g_netplay_local_viewport != 1 || choice == 0) {
    gpu_ws_set_netplay_local_viewport(0, 0);
    return;
  }
  gpu_ws_set_netplay_local_viewport(1, s_engine.local_slot());
  switch (choice) {
    case 1:
      psx_mod_set_fixed_display_aspect(16, 9);
      break;
    case 2:
      psx_mod_set_fixed_display_aspect(21, 9);
      break;
    case 3:
      psx_mod_set_fixed_display_aspect(16, 9);
      // The order matters: the fixed setter turns the adaptive view off, so it must come first.
      // The result starts at 16:9 and may widen up to 21:9.
      psx_mod_set_adaptive_display_aspect(21, 9);
      break;
    // An unlisted choice keeps the viewport on and leaves the aspect alone.
    default:
      break;
  }
}

int netplay_local_viewport_slot(void) {
  if (g_netplay_local_viewport != 1 || !s_engine.active() ||
      !gpu_last_frame_vertical_split_screen())
    return -1;
  return s_engine.local_slot() == 1 ? 1 : 0;
}

// ---- Renderer ----

namespace {

bool gl_dual_mode(void) {
  return g_gl_active && gr_backend() == 1 && gl_renderer_cpu_auth_dual();
}

bool sw_present_ready(void) {
  return !g_gl_active && gr_backend() == 0 && sdl_renderer && sdl_texture && sdl_pixel_buf;
}

}  // namespace

void psx_frontend_netplay_force_sw_gpu(void) {
  const int32_t scale = std::clamp<int32_t>(g_video_scale, 1, 4);
  // A repeated call needs only the scale while the chosen present path is still in place. If that
  // path has gone, the whole set-up below runs again despite the lock.
  if (s_netplay_sw_gpu_locked && (gl_dual_mode() || sw_present_ready())) {
    gr_set_scale(gl_dual_mode() ? scale : 1);
    return;
  }
  // Whatever drew on the GPU side until now is brought back into the CPU copy first.
  if (g_gl_active && gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
  if (g_vk_active) {
    // The CPU copy must be fetched before the shut-down, after which the Vulkan renderer can no
    // longer supply it.
    vk_renderer_sync_cpu();
    vk_renderer_shutdown();
    g_vk_active = 0;
  }
  if (g_gl_active) {
    // OpenGL stays in use for presenting, with the scale clamped to 1 to 4, while the CPU copy is
    // the authority. Backend 1 together with this dual mode is what gl_dual_mode tests on the next
    // call.
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_backend(1);
    gr_set_scale(scale);
    g_gl_fbo_present = 0;
    s_netplay_gl_present = 1;
    gl_renderer_invalidate_present();
    gl_renderer_restage_vram_after_savestate();
    s_netplay_sw_gpu_locked = 1;
    latency_ring_set_backend("opengl");
    std::printf(
        "psxtrelvik: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
        scale);
    return;
  }
  gr_set_backend(0);
  gr_set_scale(1);
  // 0 means success. The lock is set only then, so after a failure the next call goes through the
  // full set-up again.
  if (ensure_sw_sdl_present() == 0) {
    s_netplay_sw_gpu_locked = 1;
    latency_ring_set_backend("software");
    std::fprintf(stderr,
                 "psxtrelvik: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
  } else {
    std::fprintf(stderr,
                 "psxtrelvik: netplay SW GPU forced but present path failed (expect black/empty "
                 "window \xE2\x80\x94 will "
                 "retry)\n");
  }
}

int netplay_gl_dual_quality(void) {
  return s_netplay_gl_present && g_gl_active && !g_gl_fbo_present && gl_renderer_cpu_auth_dual()
             ? 1
             : 0;
}

// ---- Tests ----

void netplay_glue_reset_for_tests(void) {
  // -1 makes the next netplay_timing_on read the environment again. The installed engine is not
  // reset here; a test restores it with netplay_glue_set_engine(nullptr).
  s_timing = -1;
  s_gap_count = 0;
  s_last_present_ms = s_last_live_ms = s_last_hold_ms = 0;
  s_presented_once = s_live_once = s_held_once = false;
  s_last_printed_sim = 0xFFFFFFFFu;
  netplay_barrier_reset();
}
