// Front-end services for mods: the display aspect a mod (or a netplay split screen) selects,
// the pacing, presentation, loading, CD-speed and pad choices of mods' activation plugins, the
// debug server's presentation switches, and the widescreen projection refresh.
#include "host/mod_services.h"
#include "host/debug_host_services.h"

#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "host/bringup.h"
#include "host/config_merge.h"
#include "host/engine_tables.h"
#include "host/game_window.h"
#include "host/netplay_hooks.h"
#include "host/pad_input.h"
#include "host/vblank_host.h"
#include "render/gl_present.h"

namespace {

// Stored in g_video_renderer by the two setters whose feature is drawn by OpenGL, frame
// interpolation and bezel artwork. No setter here puts the earlier renderer back.
constexpr int32_t RENDERER_OPENGL = 1;

// The projection last handed to the GTE and the GPU; mode -1 hands the next one over again.
int32_t s_ws_projection_mode = -1;
// These hold the display aspect as it stood in g_video_aspect_num and g_video_aspect_den, not the
// pair sent to the GTE. A change from 4:3 to 8:6 therefore counts as a change and is handed over
// again, though both give mode 0.
int32_t s_ws_projection_num = 4;
int32_t s_ws_projection_den = 3;

// 0 (none) or 60..1000 frames or presents per second.
bool rate_ok(uint32_t rate) {
  // 59 and 1001 fail. 0 passes, and each caller gives it its own meaning: no pacing for the VBlank
  // rate, the display's refresh for interpolation.
  return rate == 0 || (rate >= 60 && rate <= 1000);
}

// Each term 1..99 and the ratio from 4:3 to 32:9.
bool aspect_ok(uint32_t num, uint32_t den) {
  // Bounding the terms first keeps the products below small (at most 32 * 99 = 3168), so they
  // cannot wrap, and it rules out a zero denominator.
  if (num < 1 || num > 99 || den < 1 || den > 99) return false;
  // Cross-multiplied, so no rounding blurs the limits, and both ends are included. 16:9 passes
  // with 48 >= 36 and 288 >= 144; 5:4 fails because 15 < 16.
  return 3 * num >= 4 * den && 32 * den >= 9 * num;
}

}  // namespace

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
  if (!aspect_ok(num, den)) {
    std::fprintf(stderr, "psxtrelvik: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  // Only the globals change here. The GTE and the GPU get the new aspect from the next
  // refresh_widescreen_projection call, which sees that it differs from the pair it remembers.
  g_video_aspect_num = int32_t(num);
  g_video_aspect_den = int32_t(den);
  g_ws_adaptive_view = 0;
  std::printf("psxtrelvik: mod selected fixed display aspect %u:%u\n", num, den);
  return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t num, uint32_t den) {
  if (!aspect_ok(num, den)) {
    std::fprintf(stderr, "psxtrelvik: mod rejected invalid adaptive display aspect %u:%u\n", num,
                 den);
    return 0;
  }
  // The current aspect stays as the starting point and only the upper limit is recorded. A fixed
  // aspect chosen afterwards clears this flag again, so a caller that wants both must set the
  // fixed one first.
  g_ws_adaptive_view = 1;
  g_ws_adaptive_max_num = int32_t(num);
  g_ws_adaptive_max_den = int32_t(den);
  std::printf(
      "psxtrelvik: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
      g_video_aspect_num, g_video_aspect_den, num, den);
  return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t rate) {
  if (!rate_ok(rate)) {
    std::fprintf(stderr, "psxtrelvik: mod rejected invalid native VBlank rate %u FPS\n", rate);
    return 0;
  }
  // 60 gives 16.6667 ms and 144 gives 6.9444 ms. Rate 0 is kept away from the division and stored
  // as a period of 0.0, which stands for uncapped.
  const double period = rate == 0 ? 0.0 : 1000.0 / double(rate);
  g_guest_frame_period_ms = g_frame_period_ms = period;
  // A display's vertical sync could hold presents below the chosen rate. At exactly 60 the present
  // vsync setting is left as it was.
  if (rate == 0 || rate > 60) g_video_vsync = 0;
  if (rate == 0)
    std::printf("psxtrelvik: mod selected uncapped native guest VBlank pacing\n");
  else
    std::printf("psxtrelvik: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n",
                rate, period);
  return 1;
}

int psx_mod_set_frame_interpolation(uint32_t rate) {
  if (!rate_ok(rate)) {
    std::fprintf(stderr, "psxtrelvik: mod rejected invalid interpolated frame rate %u FPS\n", rate);
    return 0;
  }
  g_video_renderer = RENDERER_OPENGL;
  g_video_vsync = 0;
  g_frame_interpolation = 1;
  // The period globals are not touched, so the guest keeps its own pace whatever rate is stored
  // here. 0 is stored as it is and stands for the display's refresh.
  g_frame_interpolation_fps = int32_t(rate);
  if (rate == 0)
    std::printf(
        "psxtrelvik: mod selected display-refresh presentation-only temporal blending; guest timing "
        "remains stock (no motion vectors)\n");
  else
    std::printf(
        "psxtrelvik: mod selected presentation-only temporal blending at %u presents/s; guest "
        "timing remains stock (no motion vectors)\n",
        rate);
  return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t blend) {
  // The argument is unsigned, so this one test leaves just 0 and 1. The setter picks the kind of
  // blend and does not switch interpolation on.
  if (blend > 1) {
    std::fprintf(stderr, "psxtrelvik: mod rejected invalid frame-interpolation blend %u\n", blend);
    return 0;
  }
  g_frame_interpolation_blend = int32_t(blend);
  std::printf("psxtrelvik: frame-interpolation blend = %s\n",
              blend ? "motion-adaptive clarity" : "linear crossfade");
  return 1;
}

int psx_mod_set_auto_skip_fmv(int32_t on) {
  // Strict on purpose of the argument check: 2 or -1 is refused here, whereas psx_smooth_60fps_set
  // takes any non-zero value as on.
  if (on != 0 && on != 1) {
    std::fprintf(stderr, "psxtrelvik: mod rejected invalid auto-skip-FMV value %d\n", on);
    return 0;
  }
  g_auto_skip_fmv = on;
  std::printf("psxtrelvik: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
  return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
  if (!path || !path[0]) {
    std::fprintf(stderr, "psxtrelvik: mod rejected empty bezel artwork path\n");
    return 0;
  }
  g_bezel_path = path;
  g_video_renderer = RENDERER_OPENGL;
  std::printf("psxtrelvik: mod selected bezel artwork %s\n", path);
  return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
  if (multiplier > 1024 || release_frames > 60) {
    std::fprintf(stderr,
                 "psxtrelvik: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                 multiplier, release_frames);
    return 0;
  }
  g_mod_load_multiplier = int32_t(multiplier);
  g_mod_load_release_frames = int32_t(release_frames);
  return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
  // The two forms exclude each other, since one needs a divisor of at least 1 and the other a
  // divisor of 0. (4, 0) is a speed, (0, 16) is instant, and (0, 0) and (0, 257) are refused. With
  // a non-zero divisor the budget is not checked at all.
  const bool speed = divisor >= 1 && divisor <= 1024;
  const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= 256;
  if (!speed && !instant) {
    std::fprintf(stderr, "psxtrelvik: mod rejected disc speed (divisor %u, instant budget %u)\n",
                 divisor, instant_budget);
    return 0;
  }
  g_mod_disc_speed_divisor = int32_t(divisor);
  // -1 marks that no instant budget applies, so choosing a divisor after an instant setting also
  // drops the old budget.
  g_mod_instant_rate = instant ? int32_t(instant_budget) : -1;
  return 1;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
  // The player number indexes the override table below, so it must be checked first. Modes other
  // than 1 and 2 are refused, which means this call can replace an override but not take it back.
  if (player > 1 || (mode != 1 && mode != 2)) {
    std::fprintf(stderr, "psxtrelvik: mod rejected controller-mode override (player %u, mode %u)\n",
                 player, mode);
    return 0;
  }
  g_mod_pad_mode_override[player] = int32_t(mode);
  return 1;
}

int psx_mod_set_controller_presentation_policy(uint32_t player,
                                               int32_t (*callback)(const ControllerPolicyInput*),
                                               uint32_t initial_mode, uint32_t config_capable) {
  if (player > 1 || !callback || (initial_mode != 1 && initial_mode != 2)) {
    std::fprintf(stderr,
                 "psxtrelvik: mod rejected controller-presentation policy (player %u, initial mode "
                 "%u)\n",
                 player, initial_mode);
    return 0;
  }
  ModControllerPolicy& policy = g_mod_controller_policy[player];
  // A non-null callback is what marks the slot as having a policy; capture_pad_slot_exclusive
  // tests exactly that. This is why a null callback is rejected above instead of being stored.
  policy.callback = callback;
  policy.initial_mode = initial_mode;
  policy.config_capable = config_capable ? 1 : 0;
  return 1;
}

int psx_smooth_60fps_set(int32_t on) {
  g_smooth_60fps = on != 0;
  return g_smooth_60fps;
}

void psx_video_set_scanlines(int32_t on, float strength) {
  g_video_scanlines = on != 0;
  // A strength outside 0 to 1, or a NaN, which fails both comparisons, keeps the earlier strength
  // while the on/off choice still takes effect.
  if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
  gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

int psx_video_get_scanlines(float* strength) {
  if (strength) *strength = g_video_scanline_strength;
  return g_video_scanlines;
}

void psx_ws_set_native_wide(int32_t on) {
  g_ws_native_wide = on != 0;
  // Mode -1 matches none of the modes 0 to 2, so the refresh below cannot take its early return
  // for an unchanged projection. If the start-up projection is held, the -1 stays and the first
  // refresh after the hold does the hand-over.
  s_ws_projection_mode = -1;
  refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) {
  return g_ws_native_wide;
}

void refresh_widescreen_projection(void) {
  // The remembered projection is left alone here, so an aspect changed during the hold is still
  // noticed by a later call.
  if (g_ws_engaged) return;
  const int32_t num = g_video_aspect_num, den = g_video_aspect_den;
  // In a netplay split screen the last frame's layout stands for the native-wide flag.
  const bool native_wide = g_netplay_local_viewport && psx_netplay_active()
                               ? gpu_last_frame_vertical_split_screen() != 0
                               : g_ws_native_wide != 0;
  // Mode 0 is plain 4:3. Mode 1 gives the GTE the display aspect itself. Mode 2 leaves the GTE at
  // 4:3 while the GPU still receives the real aspect. For 16:9 that means GTE 16:9 in mode 1 and
  // GTE 4:3 in mode 2.
  int32_t mode = 1, gte_num = num, gte_den = den;
  // Tested before the native-wide flag, so a 4:3 display is mode 0 even with that flag set.
  // Cross-multiplying also catches unreduced pairs such as 8:6 (24 == 24).
  if (3 * num == 4 * den) {
    mode = 0;
    gte_num = 4, gte_den = 3;
  } else if (native_wide) {
    mode = 2;
    gte_num = 4, gte_den = 3;
  }
  // Keeps repeated calls cheap: the GTE and the GPU are touched only when the mode or the aspect
  // differs from the last hand-over.
  if (mode == s_ws_projection_mode && num == s_ws_projection_num && den == s_ws_projection_den)
    return;
  s_ws_projection_mode = mode;
  s_ws_projection_num = num;
  s_ws_projection_den = den;
  gte_set_display_aspect(gte_num, gte_den);
  gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}
