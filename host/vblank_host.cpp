#include "host/vblank_host.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "debug/crash_trace.h"
#include "debug/latency_ring.h"
#include "devices/cdrom.h"
#include "devices/crc32.h"
#include "devices/sio.h"
#include "gpu/gpu_pixels.h"
#include "host/boot_watch.h"
#include "host/bringup.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/crash_handlers.h"
#include "host/frame_diag.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/pad_input.h"
#include "host/post_load_probe.h"
#include "host/mod_services.h"
#include "host/present.h"
#include "host/present_shot.h"
#include "host/rewind_loop.h"
#include "host/savestate_menu_loop.h"
#include "host/shutdown.h"
#include "host/turbo_gate.h"
#include "render/gl_backend.h"
#include "render/gl_png.h"
#include "render/gl_present.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/memory.h"
#include "runtime/psx_scheduler.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"

uint64_t s_frame_count = 0;
int32_t s_audio_gate = 0;
uint8_t g_ws_adaptive_view = 0;
int32_t g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;

namespace {

std::vector<void (*)(void)> s_mod_frame_hooks;

bool env_switch(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}

// The screenshot switches: PSX_SCREENSHOT_PATH names the player's file (absolute, or relative
// to the folder the program was started in), written from the present of the
// PSX_SCREENSHOT_FRAME-th frame counted from the VBlank after which the game started (default
// 60), or, with PSX_SCREENSHOT_HELD, by the second held frame that the save-state menu or the
// rewind strip presents (the first has drawn their overlay); PSX_SCREENSHOT_EXIT then ends the
// run as a window close does. Without a window the game's own picture is written at that frame.
// A request no present path serves within 30 frames is reported as such.
struct ShotHook {
  bool read = false;
  const char* path = nullptr;
  uint64_t frame = 60;
  bool held = false;
  bool exit_after = false;
  bool asked = false;
  uint64_t asked_at = 0;
  uint64_t game_start = 0;  // VBlank after which the game started, 0 not yet
  uint64_t held_frames = 0;
  uint32_t seq_before = 0;
};
ShotHook s_shot;

[[noreturn]] void end_run(const char* origin);

// The request is done with (written, failed or refused): PSX_SCREENSHOT_EXIT ends the run.
void shot_hook_finish(void) {
  std::fflush(stdout);
  s_shot.path = nullptr;
  if (!s_shot.exit_after) return;
  if (g_headless) end_run("screenshot_exit");
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&quit);
}

void shot_hook_end(const char* what) {
  std::printf("psxtrelvik: screenshot %s %s\n", s_shot.path, what);
  shot_hook_finish();
}

void shot_hook_read(void) {
  if (s_shot.read) return;
  s_shot.read = true;
  const char* p = std::getenv("PSX_SCREENSHOT_PATH");
  s_shot.path = p && p[0] ? p : nullptr;
  cmdline_env_count("PSX_SCREENSHOT_FRAME", &s_shot.frame);
  s_shot.held = env_switch("PSX_SCREENSHOT_HELD");
  s_shot.exit_after = env_switch("PSX_SCREENSHOT_EXIT");
  if (!s_shot.path) return;
  // A request holds a path of a bounded length; a cut one would name another file.
  if (std::strlen(s_shot.path) > size_t(PRESENT_SHOT_PATH_MAX)) {
    std::printf("psxtrelvik: screenshot not written: PSX_SCREENSHOT_PATH is longer than %d characters\n",
                PRESENT_SHOT_PATH_MAX);
    shot_hook_finish();
  } else if (g_headless && s_shot.held) {
    shot_hook_end("not written: PSX_SCREENSHOT_HELD needs the game window, and this run has none");
  }
}

// Asks when due, then waits for the present path to serve the request; `now` counts the
// frames of whichever kind the hook follows.
void shot_hook_serve(uint64_t now, bool due) {
  if (!s_shot.asked) {
    if (!due) return;
    // The guest RAM as the frame leaves it, so that runs can also be compared by their text.
    if (!s_shot.held)
      std::printf("psxtrelvik: screenshot %s frame RAM CRC-32 %08X\n", s_shot.path,
                  (unsigned)crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE));
    s_shot.seq_before = present_shot_seq();
    s_shot.asked = present_shot_request_file(s_shot.path) != 0;
    s_shot.asked_at = now;
    if (!s_shot.asked) shot_hook_end("refused");
    return;
  }
  if (present_shot_seq() != s_shot.seq_before) {
    shot_hook_end(present_shot_ok() ? "written" : "FAILED");
  } else if (now - s_shot.asked_at > 30) {
    shot_hook_end("not served by the present path");
  }
}

// Without a window nothing presents: the game's own picture of the due frame is written here.
void shot_hook_write_headless(void) {
  std::printf("psxtrelvik: screenshot %s frame RAM CRC-32 %08X\n", s_shot.path,
              (unsigned)crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE));
  std::vector<uint8_t> rgb;
  int32_t w = 0, h = 0;
  const char* why = "";
  if (!present_guest_picture_rgb(&rgb, &w, &h, &why)) {
    shot_hook_end((std::string("not written: ") + why).c_str());
    return;
  }
  shot_hook_end(gl_png_write_path(s_shot.path, rgb.data(), w, h) ? "written" : "FAILED");
}

void shot_hook_tick(void) {
  shot_hook_read();
  if (!s_shot.path || s_shot.held) return;
  // Frames count from the VBlank after which the game started, which is the one before this.
  if (s_shot.game_start == 0 && fntrace_is_game_started()) s_shot.game_start = s_frame_count - 1;
  const bool due = s_shot.game_start != 0 && s_frame_count - s_shot.game_start >= s_shot.frame;
  if (g_headless) {
    if (due) shot_hook_write_headless();
    return;
  }
  shot_hook_serve(s_frame_count, due);
}

// The ordered teardown, then the normal process exit (status 0), so the exit hooks save the
// options and flush the cards.
[[noreturn]] void end_run(const char* origin) {
  psx_crash_trace_set_exit_origin(origin);
  shutdown_print_game_native_calls();
  shutdown_runtime();
  std::fflush(stdout);
  std::exit(0);
}

// The player closed the window.
[[noreturn]] void window_closed(void) { end_run("sdl_window_close"); }

}  // namespace

void vblank_host_event_loop(void) {
  SDL_Event e;
  // Once a key opens the save-state menu or the rewind strip, the keys typed after it are
  // theirs: they stay queued for the menu's or the strip's own loop.
  while (!savestate_menu_open && !psx_rewind_is_open() && SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_EVENT_QUIT:
        window_closed();
      case SDL_EVENT_KEY_DOWN:
        vblank_host_key_down(e.key.key, e.key.scancode, e.key.mod, e.key.repeat);
        break;
      case SDL_EVENT_GAMEPAD_ADDED:
        refresh_player_devices();
        break;
      case SDL_EVENT_GAMEPAD_REMOVED:
        if (int32_t(e.gdevice.which) == g_players[0].joystick_id ||
            int32_t(e.gdevice.which) == g_players[1].joystick_id) {
          close_controller();
          refresh_player_devices();
        }
        break;
      default:
        break;
    }
  }
}

namespace {

void wall_pace(bool already_paced) {
  if (!already_paced && present_should_wall_pace()) runtime_perf_pacer_wait(g_frame_period_ms);
  latency_ring_mark(1);
  if (g_low_latency_input && !psx_selfcheck_input_locked()) {
    // Input taken after the wait is what the guest reads this frame.
    SDL_UpdateGamepads();
    SDL_PumpEvents();
    sample_pad_into_sio();
    pad_input_apply_debug_override(false);
    latency_ring_restamp_input();
  }
}

void adaptive_view(void) {
  if (!sdl_window || !g_ws_adaptive_view) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_window, &w, &h);
  if (w <= 0 || h <= 0) return;
  int32_t num, den;
  vblank_host_adaptive_aspect(w, h, &num, &den);
  if (num == g_video_aspect_num && den == g_video_aspect_den) return;
  g_video_aspect_num = num, g_video_aspect_den = den;
  gl_renderer_set_display_aspect(num, den);
  if (sdl_renderer) {
    const int32_t lh = 480 * g_video_scale;
    g_logical_w = num * lh / den;
    SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, lh,
                                     SDL_LOGICAL_PRESENTATION_LETTERBOX);
  }
  refresh_widescreen_projection();
}

}  // namespace

void vblank_host_shot_hook_held_frame(void) {
  shot_hook_read();
  if (!s_shot.path || !s_shot.held) return;
  ++s_shot.held_frames;
  shot_hook_serve(s_shot.held_frames, true);
}

void mod_register_frame_hook(void (*hook)(void)) {
  if (hook) s_mod_frame_hooks.push_back(hook);
}

void vblank_host_reset_for_boot(void) {
  s_frame_count = 0;
  s_frame_pacer = 0;
  boot_watch_reset_for_boot();
  present_reset_for_boot();
}

void vblank_host_adaptive_aspect(int32_t w, int32_t h, int32_t* num, int32_t* den) {
  if (int64_t(3) * (w - 1) > int64_t(4) * h) {
    if (int64_t(w) * g_ws_adaptive_max_den < int64_t(h) * g_ws_adaptive_max_num) {
      const int32_t g = std::gcd(w, h);
      *num = w / g, *den = h / g;
    } else {
      *num = g_ws_adaptive_max_num, *den = g_ws_adaptive_max_den;
    }
  } else {
    *num = 4, *den = 3;
  }
}

void vblank_host_key_down(uint32_t key, uint32_t scancode, uint16_t mod, bool repeat) {
  // Rewind and the save-state menu come first; the menu does not open over the strip.
  if (!repeat && host_keymap_match_event(HOTKEY_REWIND, key, scancode, mod)) {
    psx_rewind_toggle();
    return;
  }
  if (!repeat && !psx_rewind_is_open() &&
      host_keymap_match_event(HOTKEY_SAVE_STATE_MENU, key, scancode, mod)) {
    savestate_menu_open_with(key);
    return;
  }
  // The CD reinsert is a debugging aid: only with PSX_DEBUG_CD_REINSERT on, once per press.
  if (!repeat && key == SDLK_C && (mod & SDL_KMOD_CTRL) && env_switch("PSX_DEBUG_CD_REINSERT")) {
    std::printf("[DEBUG] Forcing a CD reinsert...\n");
    debug_force_cd_reinsert();
    host_osd_push("CD reinsert", 1500);
    return;
  }
  if (!repeat && host_keymap_match_event(HOTKEY_DISPLAY_PERF, key, scancode, mod)) {
    fps_readout_toggle();
    return;
  }
  if (!repeat && host_keymap_match_event(HOTKEY_SCANLINES, key, scancode, mod)) {
    // Only the OpenGL presenter draws scanlines; the software path says so instead of
    // claiming a change it cannot show.
    if (!g_gl_active) {
      host_osd_push("Scanlines need the OpenGL renderer", 1200);
      return;
    }
    g_video_scanlines = !g_video_scanlines;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    char text[32];
    std::snprintf(text, sizeof text, "Scanlines %s", g_video_scanlines ? "on" : "off");
    host_osd_push(text, 1200);
    return;
  }
  if (host_keymap_match_event(HOTKEY_VOLUME_UP, key, scancode, mod)) {
    host_volume_adjust(5);
    return;
  }
  if (host_keymap_match_event(HOTKEY_VOLUME_DOWN, key, scancode, mod)) {
    host_volume_adjust(-5);
    return;
  }
  if (!repeat && host_keymap_match_event(HOTKEY_FULLSCREEN, key, scancode, mod)) {
    const bool full = sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN);
    if (sdl_window) SDL_SetWindowFullscreen(sdl_window, !full);
    host_osd_push(full ? "Windowed" : "Fullscreen", 1500);
  }
}

uint64_t sdl_vblank_present_body(void) {
  psx_scheduler_top_level_resume_clear();
  // Every way out of the frame's work ends with the frame-end stamp, then the post-load probe
  // (destroyed in the reverse order).
  PostLoadProbeScope probe;
  RuntimePerfFrameScope frame_end_stamp;
  ++s_frame_count;
  boot_watch_tick();
  runtime_perf_diag_tick();
  fps_readout_tick();
  stack_profile_tick(s_frame_count);
  const uint64_t capture_t = runtime_perf_section_begin();
  overlay_autocapture_tick();
  runtime_perf_section_end(PERF_AUTOCAPTURE, capture_t);
  if (!g_headless) {
    vblank_host_event_loop();
    savestate_menu_poll_toggle_buttons();
    rewind_poll_toggle_buttons();
    psx_rewind_note_frame();
    psx_rewind_present_tick(SDL_GetTicks());
    // The guest stands still while the menu or the rewind strip is open.
    if (savestate_menu_open) savestate_menu_run_loop();
    if (psx_rewind_is_open()) rewind_run_loop();
  }

  // Input. Netplay never runs in this system. Headless, no one presses buttons: the pads come
  // from the self-check's mash or are released.
  if (!psx_selfcheck_replay_input()) {
    if (g_headless) {
      uint16_t mash = 0xFFFF;
      if (psx_selfcheck_mash_override(&mash)) {
        apply_input_override_to_sio(mash);
      } else {
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
      }
    } else {
      sample_pad_into_sio();
    }
    pad_input_apply_debug_override(true);
  }
  psx_selfcheck_finish_frame(g_offline_pad_count >= 3 ? 1 : 0);
  if (!g_headless) update_controller_rumble();
  latency_ring_frame_begin();
  cdrom_savestate_boost_vblank();
  const int turbo = turbo_loads_step();
  probe.turbo = turbo;
  const int skip = movie_skip_step();
  sdl_audio_update(turbo, skip);
  // Headless ends here: nothing is presented, so nothing is paced either.
  if (g_headless) {
    shot_hook_tick();
    return VBLANK_HOST_UNPRESENTED;
  }

  refresh_host_display_cadence(0, 0);
  bool paced = false;
  if (fast_forward_step(&paced)) return VBLANK_HOST_UNPRESENTED;
  if (present_thinning_step(turbo, skip, &paced)) return VBLANK_HOST_UNPRESENTED;
  wall_pace(paced);
  for (void (*hook)(void) : s_mod_frame_hooks) hook();
  shot_hook_tick();
  adaptive_view();
  // The 24-bit hold keeps the previous picture while a movie's frame is half uploaded.
  if (gpu_depth24_present_hold_tick() == 1) return 0;
  if (!g_ws_engaged) {
    refresh_widescreen_projection();
  } else if (fntrace_is_game_started()) {
    g_ws_engaged = 0;
    refresh_widescreen_projection();
  }
  probe.presented = 1;
  present_display_frame();
  return 0;
}

void sdl_vblank_present(void) {
  // Reached every guest frame, also while the guest idles: the safe point where a stop asked
  // for by a signal leaves the guest for the ordered shut-down.
  psx_stop_if_requested();
  const uint64_t r = sdl_vblank_present_body();
  psx_selfcheck_flush_load();
  if ((r & 0xFFFFFFFFu) == 0) return;
}
