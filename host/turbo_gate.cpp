// Turbo loads, movie skipping, the audio gate and fast forward.
#include "host/turbo_gate.h"

#include <SDL3/SDL.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "debug/latency_ring.h"
#include "devices/audio_trace.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "host/bringup.h"
#include "host/config_merge.h"
#include "host/debug_host_services.h"
#include "host/frame_diag.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/psx_netplay.h"
#include "host/psx_sdl_audio.h"
#include "host/vblank_host.h"
#include "runtime/bios_hle.h"
#include "runtime/fntrace.h"
#include "runtime/memory.h"

uint64_t g_turbo_loads_frames = 0;
int32_t g_turbo_audio_sink_active = 0;

namespace {

constexpr int32_t k_load_run_cap = 1048576;
constexpr int32_t k_hotkey_turbo = 1;

int32_t load_run = 0, release_run = 0;
int32_t s_turbo_present_skip = 0;

int32_t turbo_skip = 0;
bool turbo_was_down = false;
int32_t s_ff_multiplier = -2;  // -2 not read yet

int32_t s_fmv_skip_last_mdec = 0;
int32_t s_fmv_skip_hold = 0;
int32_t s_fmv_skip_present_skip = 0;

bool muted = false;
int32_t hangover = 0;
bool sink_was_active = false;

// Fade-out of a skipped movie's sound: 1,764 frames from the current gain down to silence.
void movie_fade_out(void) {
  static int16_t buf[SDL_AUDIO_FADE_FRAMES * 2];
  spu_render(buf, SDL_AUDIO_FADE_FRAMES);
  const float g0 = (float)host_volume_get() / 100.0f *
                   (1.0f - (float)sdl_audio_fadein_left / (float)SDL_AUDIO_FADE_FRAMES);
  sdl_audio_fadein_left = 0;
  const float fall = g0 / (float)SDL_AUDIO_FADE_FRAMES;
  float g = g0;
  for (int32_t i = 0; i < SDL_AUDIO_FADE_FRAMES; ++i, g -= fall) {
    const float gi = g > 0.0f ? g : 0.0f;
    buf[2 * i] = (int16_t)((float)buf[2 * i] * gi);
    buf[2 * i + 1] = (int16_t)((float)buf[2 * i + 1] * gi);
  }
  audio_trace_event(AUDIO_EV_MUTE, SDL_AUDIO_FADE_FRAMES, 0);
  if (audio_legacy_mode()) {
    audio_trace_pcm(AUDIO_TAP_HOST, buf, SDL_AUDIO_FADE_FRAMES);
    psx_sdl_audio_queue(sdl_audio_device, buf, SDL_AUDIO_FADE_FRAMES * 4);
  } else if (s_drc_ready) {
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, buf, SDL_AUDIO_FADE_FRAMES);
    psx_sdl_audio_unlock(sdl_audio_device);
  }
}

void timed_pace(double period_ms) {
  runtime_perf_pacer_wait(period_ms);
  latency_ring_mark(1);
}

}  // namespace

int turbo_loads_step(void) {
  const bool loading = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
  return turbo_loads_advance(loading ? 1 : 0, cdrom_data_read_active());
}

int turbo_loads_advance(int loading, int reading) {
  int turbo = 0;
  int32_t run = 0;
  if (!g_turbo_loads_enabled || psx_netplay_active()) {
    load_run = release_run = 0;
  } else if (loading) {
    if (load_run >= k_load_run_cap) {
      turbo = 1;
      release_run = g_turbo_load_release_frames;
    } else {
      const int32_t old = load_run++;
      if (old > 2 || release_run > 0) {
        turbo = 1;
        release_run = g_turbo_load_release_frames;
      }
    }
    run = load_run;
  } else {
    load_run = 0;
    if (release_run > 0) {
      --release_run;
      turbo = 1;
    }
  }
  if (psx_bios_hle_boot_turbo_active()) turbo = 1;
  load_transition_note(reading, loading ? 1 : 0, turbo, run < 0xFFFF ? run : 0xFFFF);
  return turbo;
}

int movie_skip_step(void) {
  if (!g_auto_skip_fmv || psx_netplay_active()) return 0;
  const int32_t count = (int32_t)mdec_get_decode_count();
  const bool fresh = count != s_fmv_skip_last_mdec;
  s_fmv_skip_last_mdec = count;
  const bool xa = cdrom_xa_stream_active() != 0;
  bool skip = false;
  if (fresh && (xa || g_fmv_skip_no_xa)) {
    s_fmv_skip_hold = (g_fmv_skip_no_xa && !xa) ? g_fmv_skip_no_xa_hold : 4;
    skip = s_fmv_skip_hold > 0;
  } else if (s_fmv_skip_hold > 0) {
    --s_fmv_skip_hold;
    skip = s_fmv_skip_hold > 0 && (xa || g_fmv_skip_no_xa);
  }
  if (!skip) return 0;
  if (g_fmv_skip_total_table != 0) {
    const uint32_t id = psx_read_byte((uint32_t)g_fmv_skip_movie_id);
    psx_write_half((uint32_t)g_fmv_skip_total_table + 2u * id, (uint16_t)g_fmv_skip_end_total);
  } else {
    sio_set_pad_state_slot(0, 0xFFF7);
  }
  return 1;
}

void sdl_audio_update(int turbo, int skip) {
  audio_trace_note_frame((int32_t)(uint32_t)s_frame_count);
  if (skip) {
    if (!muted) {
      movie_fade_out();
      muted = true;
    }
    s_audio_gate = 1;
    hangover = 8;
    return;
  }
  if (muted) {
    if (hangover > 0) {
      --hangover;
      return;
    }
    muted = false;
    sdl_audio_fadein_left = SDL_AUDIO_FADE_FRAMES;
    audio_trace_event(AUDIO_EV_UNMUTE, SDL_AUDIO_FADE_FRAMES, 0);
    g_audio_unmute_resync = true;
  }
  if (turbo && g_turbo_audio_sink_enabled) {
    if (!sink_was_active) audio_trace_event(AUDIO_EV_MUTE, 0, 2);
    sink_was_active = true;
    g_turbo_audio_sink_active = 1;
    s_audio_gate = 2;
    sdl_audio_pump(1);
    return;
  }
  g_turbo_audio_sink_active = 0;
  s_audio_gate = 0;
  if (sink_was_active) {
    sink_was_active = false;
    sdl_audio_fadein_left = SDL_AUDIO_FADE_FRAMES;
    audio_trace_event(AUDIO_EV_UNMUTE, SDL_AUDIO_FADE_FRAMES, 2);
    g_audio_unmute_resync = true;
  }
  sdl_audio_pump(0);
}

int manual_fast_forward_multiplier(void) {
  if (s_ff_multiplier == -2) {
    const char* v = getenv("PSX_FAST_FORWARD_SPEED");
    int32_t m = 4;
    if (v && v[0]) {
      if (!strcmp(v, "max") || !strcmp(v, "MAX") || !strcmp(v, "0")) {
        m = -1;
      } else {
        char* end = nullptr;
        const long n = strtol(v, &end, 10);
        if (end != v && *end == '\0' && n >= 2 && n <= 16) m = (int32_t)n;
      }
    }
    s_ff_multiplier = m;
  }
  return s_ff_multiplier;
}

int fast_forward_thin(int m) {
  const int32_t mask = (m >= 2 && m <= 4) ? 1 : 3;
  turbo_skip = (turbo_skip + 1) & mask;
  return turbo_skip != 0 ? 1 : 0;
}

int fast_forward_step(bool* paced) {
  const bool focus = !sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS);
  const bool held = focus && host_keymap_down(k_hotkey_turbo, SDL_GetKeyboardState(nullptr), (uint16_t)SDL_GetModState());
  if (!held) {
    turbo_skip = 0;
    turbo_was_down = false;
    return 0;
  }
  const int m = manual_fast_forward_multiplier();
  if (!turbo_was_down) {
    char text[32];
    if (m < 0) SDL_snprintf(text, sizeof text, "Fast forward: max");
    else SDL_snprintf(text, sizeof text, "Fast forward: %dx", m);
    host_osd_push(text, 900);
  }
  turbo_was_down = true;
  if (m >= 2 && g_frame_period_ms > 0.0) {
    timed_pace(g_frame_period_ms / m);
    if (paced) *paced = true;
  }
  return fast_forward_thin(m);
}

int present_thinning_step(int turbo, int skip, bool* paced) {
  if (turbo) {
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier >= 2 && g_frame_period_ms > 0.0) {
      timed_pace(g_frame_period_ms / g_turbo_load_wall_multiplier);
      if (paced) *paced = true;
    }
    s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
    if (s_turbo_present_skip != 0) return 1;
  }
  if (skip) {
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
    if (s_fmv_skip_present_skip != 0) return 1;
  }
  return 0;
}

void turbo_gate_reset_for_tests(void) {
  load_run = release_run = 0;
  s_turbo_present_skip = 0;
  turbo_skip = 0;
  turbo_was_down = false;
  s_ff_multiplier = -2;
  s_fmv_skip_last_mdec = 0;
  s_fmv_skip_hold = 0;
  s_fmv_skip_present_skip = 0;
  muted = false;
  hangover = 0;
  sink_was_active = false;
  g_turbo_loads_frames = 0;
  g_turbo_audio_sink_active = 0;
}

// ---- Debug server ----

void debug_get_fmv_config(uint32_t* auto_skip_fmv, uint32_t* total_table, uint32_t* movie_id,
                          uint32_t* no_xa_hold, const char** config_path) {
  // Kept between calls: the caller formats the text after this returns.
  static std::string s_path;
  if (auto_skip_fmv) *auto_skip_fmv = (uint32_t)g_auto_skip_fmv;
  if (total_table) *total_table = (uint32_t)g_fmv_skip_total_table;
  if (movie_id) *movie_id = (uint32_t)g_fmv_skip_movie_id;
  if (no_xa_hold) *no_xa_hold = (uint32_t)g_fmv_skip_no_xa_hold;
  if (config_path) {
    s_path = g_active_config_path.empty() ? std::string("(null)") : g_active_config_path.string();
    *config_path = s_path.c_str();
  }
}

int32_t debug_host_turbo_loads(int set, uint64_t* frames) {
  if (set == 0 || set == 1) g_turbo_loads_enabled = set;
  if (frames) *frames = g_turbo_loads_frames;
  return g_turbo_loads_enabled;
}

int32_t debug_host_turbo_audio_sink(int set, int32_t* active, uint64_t* discarded) {
  if (set == 0 || set == 1) g_turbo_audio_sink_enabled = set;
  if (active) *active = g_turbo_audio_sink_active;
  if (discarded) *discarded = g_turbo_audio_sink_frames;
  return g_turbo_audio_sink_enabled;
}
