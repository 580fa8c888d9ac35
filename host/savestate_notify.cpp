// The front end's side of save states: a toast after every slot save or load attempt, the
// input guard after a load, and after a load the host state that no longer matches the guest
// forgotten (present flags, smoothing history, pacer deadline, FPS window, 24-bit cut-over,
// renderer VRAM copies, the audio pump's count). An in-memory snapshot of the self-check or
// the rollback is only a few frames old, so less is forgotten after one of those.
#include "host/savestate_notify.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "host/frame_diag.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/pad_input.h"
#include "host/post_load_probe.h"
#include "host/present.h"
#include "host/psx_netplay.h"
#include "host/psx_sdl_audio.h"
#include "mods/mod_runtime.h"
#include "render/gl_backend.h"
#include "render/gl_present.h"
#include "render/vk_backend.h"
#include "state/savestate_menu.h"

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
  const char* format;
  if (is_load) {
    format = ok ? "Loaded slot %d" : "Load failed slot %d";
    if (ok) {
      const uint32_t now = uint32_t(SDL_GetTicks());
      g_savestate_input_guard_min_until = now + 90;
      g_savestate_input_guard_max_until = now + 700;
    }
  } else {
    format = ok ? "Saved slot %d" : "Save failed slot %d";
    if (ok) psx_savestate_menu_note_slots_changed();
  }
  char text[64];
  std::snprintf(text, sizeof text, format, slot + 1);
  host_osd_push(text, 2000);
}

namespace {

bool display_is_24bit(void) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info.depth24 != 0;
}

void restage_renderers(void) {
  gl_renderer_restage_vram_after_savestate();
  vk_renderer_restage_vram_after_savestate();
  gl_renderer_invalidate_present();
}

}  // namespace

void psx_frontend_on_savestate_loaded(void) {
  mod_runtime_on_savestate_loaded();
  s_disabled_frame_presented = 0;
  s_force_present_after_load = 1;
  g_smooth_60_state.prev.clear();
  g_smooth_60_state.hash = 0;
  g_smooth_60_state.width = g_smooth_60_state.height = 0;
  g_smooth_60_state.valid = g_smooth_60_state.repeat_seen = 0;
  s_frame_pacer = 0;
  fps_readout_restart();
  // The loaded clock is not the one the audio pump counted from: it restarts counting there.
  g_audio_cycle_resync = true;
  gpu_depth24_on_savestate_loaded();
  s_d24_cutover_blank = 0;
  s_d24_saw_gap = 0;
  s_d24_prev_mdec = display_is_24bit() ? 1 : 0;
  restage_renderers();
  post_load_probe_after_load();
}

void psx_frontend_on_rb_snap_loaded(void) {
  const bool d24 = display_is_24bit();
  const bool movie = d24 || mdec_recently_active(8) != 0;
  const bool media = movie || cdrom_fmv_stream_pending() != 0;
  const bool xa = !media && cdrom_xa_stream_active() != 0;
  g_audio_cycle_resync = true;
  gpu_depth24_on_savestate_loaded();
  s_d24_cutover_blank = 0;
  // Without a movie or XA stream the present state still matches the picture: it stays.
  if (media || xa) {
    s_d24_saw_gap = 0;
    s_d24_prev_mdec = movie ? 1 : 0;
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
  }
  restage_renderers();
  psx_netplay_on_rb_snap_loaded();
}
