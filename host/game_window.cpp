/*
 * Opens the game window with one of two presenters, an OpenGL context or an SDL renderer with a
 * streaming texture, and falls back to the second when the context can't be made. Both paths get a
 * CPU staging buffer. Buffer and texture sizes are kept as columns at scale 1 plus a scale, and
 * sw_surfaces_fit replaces either one when a frame needs more columns or the scale has changed.
 * ensure_sw_sdl_present can add the SDL presenter to an open window later. game_window_teardown
 * releases everything and clears the state, so a later open starts afresh.
 */
#include "host/game_window.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/file_open.h"
#include "debug/latency_ring.h"
#include "gpu/gpu_render.h"
#include "host/bringup.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/frame_pacing.h"
#include "host/pad_input.h"
#include "host/psx_netplay.h"
#include "host/runtime_paths.h"
#include "host/vblank_host.h"
#include "host/window_icon.h"
#include "render/gl_backend.h"
#include "render/gl_present.h"

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
uint32_t* sdl_pixel_buf = nullptr;
int32_t g_logical_w = 640;
int32_t g_gl_active = 0;
int32_t g_vk_active = 0;
int32_t s_netplay_gl_present = 0;
int32_t s_netplay_sim_native_scale = 0;
int32_t s_netplay_sw_gpu_locked = 0;
int32_t g_frame_interpolation_blend = 0;
std::string g_bezel_path;

namespace {

int32_t s_buf_w = 0, s_buf_scale = 0;  // staging buffer columns (scale 1) and scale
int32_t s_tex_w = 0, s_tex_scale = 0;  // texture columns (scale 1) and scale

// Any one of these flags pins the staging surfaces and the logical height to scale 1, whatever
// g_video_scale says.
bool netplay_locked(void) {
  return s_netplay_sim_native_scale || s_netplay_gl_present || s_netplay_sw_gpu_locked;
}

int32_t logical_h(void) {
  return 480 * (netplay_locked() ? 1 : std::max(1, g_video_scale));
}

void set_logical_presentation(void) {
  const int32_t h = logical_h();
  const int32_t num = g_video_aspect_num > 0 ? g_video_aspect_num : 4;
  const int32_t den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
  // At scale 1, 16:9 gives 16 * 480 / 9 = 853 columns after truncation.
  g_logical_w = num * h / den;
  if (g_logical_w <= 0) g_logical_w = 640;
  SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, h,
                                   SDL_LOGICAL_PRESENTATION_LETTERBOX);
}

// Sizes are in scale 1 columns. The old texture is destroyed first, so a failure leaves none and
// zeroed sizes, which makes the next sw_surfaces_fit try again.
bool make_texture(int32_t w, int32_t t, const char* prefix) {
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888,
                                  SDL_TEXTUREACCESS_STREAMING, w * t, SW_SURFACE_H * t);
  if (!sdl_texture) {
    std::fprintf(stderr, "%sSDL_CreateTexture failed: %s\n", prefix, SDL_GetError());
    s_tex_w = s_tex_scale = 0;
    return false;
  }
  SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
  s_tex_w = w, s_tex_scale = t;
  return true;
}

// Allocates before freeing, so on failure the old buffer and its recorded size stay valid. On
// success the pixels start at zero, nothing is copied over, and pointers taken from sdl_pixel_buf
// earlier are dead.
bool make_buffer(int32_t w, int32_t t) {
  const size_t n = size_t(w) * SW_SURFACE_H * size_t(t) * size_t(t);
  uint32_t* p = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
  if (!p) return false;
  std::free(sdl_pixel_buf);
  sdl_pixel_buf = p;
  s_buf_w = w, s_buf_scale = t;
  return true;
}

// Artwork is optional: a missing, empty or short file leaves bytes empty, and unless the decoder
// returns an image the result is just a log line. The decoded pixels are freed before returning,
// so they are valid only during gl_renderer_set_bezel.
void bezel_load(void) {
  if (g_bezel_path.empty()) return;
  std::vector<unsigned char> bytes;
  if (std::FILE* f = file_fopen_regular(g_bezel_path.c_str(), nullptr, nullptr, 0)) {
    if (std::fseek(f, 0, SEEK_END) == 0) {
      const long size = std::ftell(f);
      if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(size_t(size));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
      }
    }
    std::fclose(f);
  }
  int w = 0, h = 0;
  unsigned char* px = host_image_decode_rgba(bytes.data(), bytes.size(), &w, &h);
  if (px && w > 0 && h > 0) {
    gl_renderer_set_bezel(px, w, h);
    std::printf("psxtrelvik: bezel artwork %dx%d from %s\n", w, h, g_bezel_path.c_str());
  } else {
    std::printf("psxtrelvik: bezel artwork not loaded: %s\n", g_bezel_path.c_str());
  }
  if (px) host_image_free(px);
}

// Logs the outcome of the pacing decision at startup. The first test repeats the conditions of
// psx_present_vsync_owns_cadence and has to follow any change there, or the log will contradict
// the presenters. The later branches run from the settings that rule vsync out to the properties
// of the host, so the first reason that applies is the one printed.
void cadence_line(void) {
  const bool matches = g_host_refresh_hz > 0.0 && g_guest_frame_period_ms > 0.0 &&
                       std::abs(g_host_refresh_hz - 1000.0 / g_guest_frame_period_ms) <=
                           0.02 * (1000.0 / g_guest_frame_period_ms);
  if (g_video_vsync != 0 && !g_present_vsync_disabled && !host_driver_vsync_unreliable() &&
      g_frame_period_ms > 0.0 && !g_frame_interpolation && !g_netplay_vsync_forced_off &&
      !psx_netplay_active() && matches) {
    std::printf(
        "psxtrelvik: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
        g_host_refresh_hz, g_frame_period_ms);
  } else if (g_frame_period_ms <= 0.0) {
    std::printf("psxtrelvik: present cadence: uncapped (no pacer, no vsync)\n");
  } else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off) {
    std::printf("psxtrelvik: present cadence: wall-clock pacer (%.4f ms/frame)\n",
                g_frame_period_ms);
  } else if (host_driver_vsync_unreliable()) {
    std::printf(
        "psxtrelvik: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off under "
        "WSL\n",
        g_frame_period_ms);
  } else if (g_host_refresh_hz > 0.0) {
    std::printf(
        "psxtrelvik: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f "
        "Hz panel\n",
        g_frame_period_ms, g_host_refresh_hz);
  } else {
    std::printf(
        "psxtrelvik: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host "
        "refresh unknown)\n",
        g_frame_period_ms);
  }
}

}  // namespace

int32_t sw_surface_w(void) {
  return s_buf_w;
}
int32_t sw_surface_scale(void) {
  return s_buf_scale;
}

int32_t game_window_staging_scale(void) {
  return netplay_locked() ? 1 : std::max(1, g_video_scale);
}

int32_t sw_surface_widest(void) {
  // A native-wide frame is the display width (at most 640) plus a margin on each side that
  // widens 4:3 to the display aspect; the adaptive view may widen the aspect up to its maximum.
  int64_t num = g_video_aspect_num > 0 ? g_video_aspect_num : 4;
  int64_t den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
  // Cross-multiplied to compare the two aspects without division: 21:9 beats 16:9 because 21 * 9 >
  // 16 * 9. The 64-bit type keeps the products from overflowing.
  if (g_ws_adaptive_view && g_ws_adaptive_max_num > 0 && g_ws_adaptive_max_den > 0 &&
      int64_t(g_ws_adaptive_max_num) * den > num * g_ws_adaptive_max_den) {
    num = g_ws_adaptive_max_num, den = g_ws_adaptive_max_den;
  }
  // Twice the margin, rounded to the nearest pixel on each side: at most the exact widening + 1.
  const int64_t over = (3 * num - 4 * den) * SW_SURFACE_MIN_W;
  // 4:3 and narrower need no margin. For 16:9, over is 12 times the minimum width and the divisor
  // is 36, so the surface grows by a third, rounded up, plus one column.
  if (over <= 0) return SW_SURFACE_MIN_W;
  const int64_t wide = SW_SURFACE_MIN_W + (over + 4 * den - 1) / (4 * den) + 1;
  return int32_t(std::min<int64_t>(wide, 4096));
}

// Call before writing a frame of w by h pixels. It may replace sdl_pixel_buf and sdl_texture, so
// read both again afterwards. Width grows on demand, but height is fixed at SW_SURFACE_H rows per
// scale step, and a taller frame is refused.
bool sw_surfaces_fit(int32_t w, int32_t h) {
  const int32_t t = game_window_staging_scale();
  if (w <= 0 || h <= 0) return true;
  if (h > SW_SURFACE_H * t) {
    std::fprintf(stderr, "psxtrelvik: a %dx%d frame is taller than the %d-row software surfaces\n",
                 w, h, SW_SURFACE_H * t);
    return false;
  }
  // Rounded up so that a partial column still fits: 1283 pixels at scale 2 need 642 columns.
  const int32_t cols = (w + t - 1) / t;  // columns at scale 1
  if (!sdl_pixel_buf || s_buf_scale != t || s_buf_w < cols) {
    // Taking the current width into account stops the buffer from shrinking at an unchanged scale,
    // so frames of alternating widths don't reallocate each time.
    if (!make_buffer(std::max({cols, sw_surface_widest(), s_buf_scale == t ? s_buf_w : 0}), t)) {
      std::fprintf(stderr, "failed to allocate %dx staging buffer\n", t);
      return false;
    }
  }
  // Comes after the buffer because the texture copies its width. Without an SDL renderer, as when
  // OpenGL presents, there is no texture to keep up.
  if (sdl_renderer && (!sdl_texture || s_tex_scale != t || s_tex_w < cols)) {
    if (!make_texture(s_buf_w, t, "psxtrelvik: ")) return false;
  }
  return true;
}

// Fits the width first, then the height, keeping the aspect. A 1920 wide 16:9 window on a usable
// area of 1920x1040 would be 1080 high, so the width drops to 1848 and the height to 1039. A
// usable size of 0 means unknown and skips the fitting.
GameWindowSize game_window_size(int32_t win_w, int32_t usable_w, int32_t usable_h, int32_t num,
                                int32_t den) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  // Zero or less asks for the default width; smaller requests are raised to 640.
  int32_t w = win_w <= 0 ? GAME_WINDOW_DEFAULT_WIDTH : win_w < 641 ? 640 : win_w;
  if (usable_w > 0 && usable_h > 0) {
    if (w > usable_w) w = usable_w;
    if (int64_t(den) * w / num > usable_h) w = int32_t(int64_t(num) * usable_h / den);
  }
  return {w, int32_t(int64_t(den) * w / num)};
}

// Creates just the pieces that don't exist yet, so repeated calls are cheap; returns 0 when all
// are there and -1 on failure. An existing buffer or texture isn't checked for scale here, which
// sw_surfaces_fit does.
int ensure_sw_sdl_present(void) {
  if (!sdl_window) return -1;
  if (!sdl_renderer) {
    sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
    if (!sdl_renderer) {
      std::fprintf(stderr, "psxtrelvik: netplay SW present: SDL_CreateRenderer failed: %s\n",
                   SDL_GetError());
      return -1;
    }
    if (present_effective_swap_interval() != 0) SDL_SetRenderVSync(sdl_renderer, 1);
    set_logical_presentation();
  }
  const int32_t t = game_window_staging_scale();
  // Texture and buffer each take the other's width into account, so whichever is created second is
  // at least as wide as the first.
  if (!sdl_texture &&
      !make_texture(std::max(s_buf_w, sw_surface_widest()), t, "psxtrelvik: netplay SW present: "))
    return -1;
  if (!sdl_pixel_buf && !make_buffer(std::max(s_tex_w, sw_surface_widest()), t)) {
    std::fprintf(stderr, "psxtrelvik: netplay SW present: staging alloc failed\n");
    return -1;
  }
  return 0;
}

// On false, whatever was already created stays in the globals for game_window_teardown to release.
bool game_window_open(const LaunchState& ls, bool netplay_requested) {
  SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
  // Override priority makes this hint win over an environment variable of the same name, unlike
  // the plain SDL_SetHint calls.
  SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_ENHANCED_REPORTS, "1", SDL_HINT_OVERRIDE);
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
  if (!(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD) & (SDL_INIT_VIDEO | SDL_INIT_GAMEPAD))) {
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
      std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
      return false;
    }
  }
  // input.ini and the key bindings beside the executable, the dead zones, the players' pads.
  pad_input_startup(exe_dir_from_argv(g_lnch_argv0).string(), ls.p1_deadzone, ls.p2_deadzone,
                    ls.shared_deadzone);

  const bool want_gl = g_video_renderer == 1;
  SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
  if (want_gl) {
    // SDL applies GL attributes when the window is created, so they must be set before
    // SDL_CreateWindow.
    gl_renderer_window_attributes();
    flags |= SDL_WINDOW_OPENGL;
  }
  if (g_fullscreen == 1 || g_fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN;
  SDL_Rect usable{};
  const SDL_DisplayID primary = SDL_GetPrimaryDisplay();
  // Failure leaves a zero rectangle, which game_window_size takes as no limit.
  if (!primary || !SDL_GetDisplayUsableBounds(primary, &usable)) usable = SDL_Rect{};
  const GameWindowSize size =
      game_window_size(g_video_win_w, usable.w, usable.h, g_video_aspect_num, g_video_aspect_den);
  sdl_window = SDL_CreateWindow(ls.window_title.c_str(), size.w, size.h, flags);
  if (!sdl_window) {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
    return false;
  }
  psx_apply_window_icon(sdl_window, g_lnch_argv0);
  // Forced and unthrottled, so the refresh, period and swap interval are settled before the code
  // below reads them. No presenter exists yet, so the swap interval is applied again as each one
  // is set up.
  refresh_host_display_cadence(1, 1);

  if (want_gl) {
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    g_gl_active = gl_renderer_init_context(sdl_window) ? 1 : 0;
    if (g_gl_active) bezel_load();
    if (g_gl_active) {
      // Netplay on OpenGL turns FBO presentation off and sets both lock flags, which brings the
      // staging buffer allocated below to scale 1.
      if (netplay_requested || s_netplay_gl_present) {
        gl_renderer_set_cpu_auth_dual(1);
        g_gl_fbo_present = 0;
        s_netplay_gl_present = 1;
        s_netplay_sim_native_scale = 1;
      } else if (!s_netplay_sw_gpu_locked && !s_netplay_sim_native_scale) {
        g_video_scale = gr_scale();
      }
    } else {
      // No context: the software rasteriser presents through SDL's renderer instead.
      gr_set_backend(0);
      // Puts back what the netplay branch above would have set, since no GL presenter exists now.
      gl_renderer_set_cpu_auth_dual(0);
      g_gl_fbo_present = 1;
      s_netplay_gl_present = 0;
      if (netplay_requested) {
        gr_set_scale(1);
        s_netplay_sim_native_scale = 1;
      }
      if (!s_netplay_sw_gpu_locked && !s_netplay_sim_native_scale) g_video_scale = gr_scale();
    }
    // An uncapped period of 0 has no rate, so 59.94 stands in and the division is avoided.
    gl_renderer_set_interpolation(g_frame_interpolation, g_frame_interpolation_blend,
                                  g_host_refresh_hz, g_frame_interpolation_fps,
                                  g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 59.94);
  }
  latency_ring_set_backend(g_gl_active ? "opengl" : "software");
  latency_ring_set_present_mode(present_effective_swap_interval());

  if (!g_gl_active) {
    const int v = present_effective_swap_interval();
    sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
    if (!sdl_renderer) {
      std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
      return false;
    }
    if (v != 0) SDL_SetRenderVSync(sdl_renderer, 1);
    set_logical_presentation();
  }
  // Read only now, because the branches above may still change the lock flags and g_video_scale.
  const int32_t t = game_window_staging_scale();
  if (!make_buffer(sw_surface_widest(), t)) {
    std::fprintf(stderr, "failed to allocate %dx staging buffer\n", t);
    return false;
  }
  if (!g_gl_active && !make_texture(s_buf_w, t, "")) return false;
  cadence_line();
  return true;
}

// The null checks let this run after a partly failed open. The GL renderer shuts down while its
// window still exists, and the texture goes before its renderer, because SDL_DestroyRenderer frees
// the renderer's textures itself.
void game_window_teardown(void) {
  if (g_gl_active) gl_renderer_shutdown();
  g_gl_active = 0;
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
  if (sdl_window) SDL_DestroyWindow(sdl_window);
  sdl_texture = nullptr, sdl_renderer = nullptr, sdl_window = nullptr;
  std::free(sdl_pixel_buf);
  sdl_pixel_buf = nullptr;
  // Zeroed along with the pointers, so no old width carries over into the next allocation.
  s_buf_w = s_buf_scale = s_tex_w = s_tex_scale = 0;
  SDL_Quit();
}
