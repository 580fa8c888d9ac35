/*
 * Puts the guest's display area into the window, through the GL backend or through an SDL texture.
 * present_display_frame reads the display state and either shows a blank, lets GL present from its
 * own image, or stages pixels in sdl_pixel_buf for gl_renderer_present or sw_present. sw_present
 * keeps its rectangles so that present_hold_last_frame can draw the same texture again without new
 * guest output. The flags below carry state from one frame to the next, and present_reset_for_boot
 * clears them. present_guest_picture_rgb stands apart: it converts the display area into a
 * caller's buffer and presents nothing.
 */
#include "host/present.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/latency_ring.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/engine_tables.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/host_osd.h"
#include "host/netplay_glue.h"
#include "host/present_shot.h"
#include "host/psx_netplay.h"
#include "host/vblank_host.h"
#include "render/gl_backend.h"
#include "render/gl_png.h"
#include "render/gl_present.h"
#include "state/psx_rewind.h"

// Set once the blank for a switched-off display was shown, so further frames without a picture
// present nothing; the next real picture clears it.
uint8_t s_disabled_frame_presented = 0;
// While set, the next present_display_frame flushes GL's pending uploads first and shows the blank
// even if it was already shown. That call clears it.
uint8_t s_force_present_after_load = 0;
// The two hold rectangles match the picture in sdl_texture only while this is 1.
uint8_t s_sw_hold_valid = 0;
// Slow presents need not follow one another: a fast one in between does not reset the count, nor
// does present_reset_for_boot.
int32_t g_present_slow_count = 0;

namespace {

// The source is in texture pixels, the destination in the renderer's logical coordinates.
SDL_Rect s_sw_hold_src{}, s_sw_hold_dst{};
int s_scale_mode = -1;  // the texture's scale mode as last set; -1 before the first present
uint32_t s_black_row[2560];
bool s_black_row_ready = false;

// Any one of the three flags keeps the staged picture and the software destination at scale 1.
bool netplay_locked(void) {
  return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale;
}

bool frame_blend_on(void) {
  static int s_on = -1;
  if (s_on < 0) {
    const char* v = std::getenv("PSX_FRAME_BLEND");
    s_on = v && v[0] == '1' ? 1 : 0;
  }
  return s_on == 1;
}

// Reads the finished frame back (the on-screen display included) and writes it as a PNG;
// -> 1 when the file was written.
int write_screenshot(int target, const char* path) {
  // The frame as drawn in the renderer's logical presentation (SDL reads the logical target):
  // the picture with the on-screen display over it.
  SDL_Surface* shot = SDL_RenderReadPixels(sdl_renderer, nullptr);
  // RGB24 gives three bytes a pixel in the order the PNG writer is handed. A failed read-back and
  // a failed conversion both leave rgb null and share the message below; the first surface is
  // released in either case.
  SDL_Surface* rgb = shot ? SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGB24) : nullptr;
  if (shot) SDL_DestroySurface(shot);
  if (!rgb) {
    std::fprintf(stderr, "psxtrelvik: screenshot %s not written: the window could not be read back (%s)\n",
                 path, SDL_GetError());
    return 0;
  }
  int ok = 0;
  const int w = rgb->w, h = rgb->h;
  if (w <= 0 || h <= 0) {
    std::fprintf(stderr, "psxtrelvik: screenshot %s not written: the window is empty\n", path);
  } else {
    std::vector<uint8_t> packed;
    // The PNG buffer has no gaps between rows, but a surface's pitch may include padding: a row 3
    // pixels wide has 9 bytes of colour and can take 12. Hence the copy row by row.
    packed.resize(size_t(w) * 3 * size_t(h));
    for (int y = 0; y < h; ++y)
      std::memcpy(packed.data() + size_t(y) * w * 3,
                  static_cast<const uint8_t*>(rgb->pixels) + size_t(y) * rgb->pitch, size_t(w) * 3);
    // A client's name stays inside the screenshot folder (the working directory); the player's
    // own file is written where it says. Both go through a temporary file and a rename, so a
    // failed write leaves nothing.
    ok = (target == PRESENT_SHOT_OWN_FILE ? gl_png_write_path(path, packed.data(), w, h)
                                          : gl_png_write_file(".", path, packed.data(), w, h))
             ? 1
             : 0;
  }
  SDL_DestroySurface(rgb);
  return ok;
}

// Black with the on-screen display over it. The GL backend does its own present; only the software
// path needs the SDL renderer set up first.
void present_blank(void) {
  if (g_gl_active) {
    gl_renderer_present_blank();
    return;
  }
  if (ensure_sw_sdl_present() != 0) return;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  host_osd_draw_sdl(sdl_renderer);
  SDL_RenderPresent(sdl_renderer);
}

// W and H are the staged size in pixels of sdl_pixel_buf; src_h is the unscaled number of guest
// lines and serves only to place the picture. Without a renderer, or with a size the surfaces
// cannot hold, nothing is drawn.
void sw_present(const GpuDisplayInfo& info, int32_t W, int32_t H, int32_t src_h, int pillarbox,
                int fill_height) {
  if (ensure_sw_sdl_present() != 0) return;
  if (!sw_surfaces_fit(W, H)) return;
  const int32_t t = netplay_locked() ? 1 : std::max(1, g_video_scale);
  if (W > 0 && H > 0) {
    const SDL_Rect up{0, 0, W, H};
    SDL_UpdateTexture(sdl_texture, &up, sdl_pixel_buf, W * 4);
    // Linear scaling can mix in the texture row just below the picture. After a change from 240 to
    // 224 lines, row 224 would still hold the old picture and could show as a coloured edge, so
    // one black row is put there.
    if (H < SW_SURFACE_H * t) {
      if (!s_black_row_ready) {
        for (uint32_t& p : s_black_row) p = 0xFF000000u;
        s_black_row_ready = true;
      }
      // The width is capped at the length of s_black_row, since SDL reads that many pixels from
      // it.
      const SDL_Rect row{0, H, std::min<int32_t>(W, 2560), 1};
      SDL_UpdateTexture(sdl_texture, &row, s_black_row, row.w * 4);
    }
  }
  const PresentRect d = present_sw_destination(src_h, pillarbox, fill_height, t, g_logical_w);
  // 24-bit pictures are drawn with nearest sampling whatever g_video_aa says. The texture is only
  // told when the mode differs from the last one set.
  const int mode = info.depth24 || !g_video_aa ? 0 : 1;
  if (mode != s_scale_mode) {
    SDL_SetTextureScaleMode(sdl_texture, mode ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    s_scale_mode = mode;
  }
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  // The clear blackens whatever the destination rectangle leaves free, such as side bars.
  SDL_RenderClear(sdl_renderer);
  const SDL_Rect src{0, 0, W, H}, dst{d.x, d.y, d.w, d.h};
  psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
  host_osd_draw_sdl(sdl_renderer);

  char path[512];
  // Must come after the on-screen display is drawn and before SDL_RenderPresent, because the back
  // buffer's contents cannot be relied on after a present. A result of 0 means no shot was asked
  // for.
  if (const int target = present_shot_take(path, sizeof path))
    present_shot_done(write_screenshot(target, path));
  s_sw_hold_src = src, s_sw_hold_dst = dst;
  s_sw_hold_valid = 1;

  latency_ring_mark(2);
  const uint64_t t0 = SDL_GetPerformanceCounter();
  SDL_RenderPresent(sdl_renderer);
  const uint64_t t1 = SDL_GetPerformanceCounter();
  latency_ring_mark(3);
  netplay_note_present();
  host_osd_present_done();
  const uint64_t freq = SDL_GetPerformanceFrequency();
  // Whole milliseconds, rounded down: at 10,000,000 ticks per second, 2,510,000 ticks count as
  // slow and 2,509,999 do not. If SDL refuses to turn vsync off, the flag stays clear and the next
  // slow present tries again.
  if (freq && (t1 - t0) * 1000 / freq >= 251 && !g_present_vsync_disabled) {
    // A present that blocks this long means the driver's vsync stalls the guest: after the
    // third one, vsync goes off for the rest of the run.
    if (++g_present_slow_count >= 3 && SDL_SetRenderVSync(sdl_renderer, 0))
      g_present_vsync_disabled = 1;
  }
}

}  // namespace

// With t = 1 and a logical width of 854, a pillarboxed picture is 640 wide at x = 107. If it has
// 224 lines and does not fill the height, it becomes 224 * 480 / 240 = 448 high at y = 16.
PresentRect present_sw_destination(int32_t src_h, int pillarbox, int fill_height, int32_t t,
                                   int32_t logical_w) {
  const int32_t logical_h = 480 * t;
  const int32_t dst_w = pillarbox ? 640 * t : logical_w;
  PresentRect d{(logical_w - dst_w) / 2, 0, dst_w, logical_h};
  if (src_h >= 1 && src_h <= 239 && !fill_height) {
    // A short picture keeps its proportion to a 240-line frame.
    d.h = std::max(1, src_h * logical_h / 240);
    d.y = (logical_h - d.h) / 2;
  }
  return d;
}

// A null rectangle is passed on as null, which SDL takes as the whole texture or the whole target;
// the matching local is then left unset and unused.
void psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src,
                         const SDL_Rect* dst) {
  SDL_FRect fs, fd;
  if (src) fs = SDL_FRect{float(src->x), float(src->y), float(src->w), float(src->h)};
  if (dst) fd = SDL_FRect{float(dst->x), float(dst->y), float(dst->w), float(dst->h)};
  SDL_RenderTexture(renderer, texture, src ? &fs : nullptr, dst ? &fd : nullptr);
}

// Makes the next boot's first switched-off frame show a blank again and stops a hold from
// redrawing the previous game's picture. The slow-present count is left as it is.
void present_reset_for_boot(void) {
  s_disabled_frame_presented = 0;
  s_force_present_after_load = 0;
  s_sw_hold_valid = 0;
  s_d24_prev_mdec = s_d24_cutover_blank = 0;
  s_d24_saw_gap = 0;
  g_smooth_60_state = Smooth60State{};
}

// On failure only *why is set, to a string literal the caller must not free, and the outputs stay
// untouched. On success the buffer holds width * height * 3 bytes, top row first, without padding.
bool present_guest_picture_rgb(std::vector<uint8_t>* rgb, int32_t* width, int32_t* height,
                               const char** why) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.disabled) {
    *why = "the game's display is off at that frame";
    return false;
  }
  if (info.width <= 0 || info.height <= 0) {
    *why = "the game shows no picture at that frame";
    return false;
  }
  const int32_t w = info.width, h = info.height;
  std::vector<uint32_t> row(size_t(w), 0);
  rgb->assign(size_t(w) * size_t(h) * 3, 0);
  for (int32_t y = 0; y < h; ++y) {
    if (info.depth24) {
      // The 24-bit reader is given a row number with vram_skip already added, whereas the 15-bit
      // one gets the plain row of the picture.
      gpu_depth24_present_row(&info, uint32_t(info.vram_skip + y), row.data(), uint32_t(w));
    } else {
      for (int32_t x = 0; x < w; ++x) row[size_t(x)] = gpu_display_pixel_argb(&info, uint32_t(x), uint32_t(y));
    }
    uint8_t* out = rgb->data() + size_t(y) * size_t(w) * 3;
    for (int32_t x = 0; x < w; ++x) {
      // The row holds ARGB words, so 0xFF112233 is stored as the bytes 0x11, 0x22, 0x33 and the
      // alpha is dropped.
      out[3 * x] = uint8_t(row[size_t(x)] >> 16);
      out[3 * x + 1] = uint8_t(row[size_t(x)] >> 8);
      out[3 * x + 2] = uint8_t(row[size_t(x)]);
    }
  }
  *width = w, *height = h;
  return true;
}

// Decides how the current display area is shown. The route depends on the backend, the colour
// depth and the widescreen state; the GL shortcut is tried before the slower staging in
// sdl_pixel_buf.
void present_display_frame(void) {
  if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  // Runs before the early return below, so frames without a picture are seen by it too.
  depth24_cutover_tick(info.depth24);

  if (info.disabled || info.width == 0 || info.height == 0) {
    // Drops the remembered frame, so that the first picture after the gap is not matched against
    // one from before it.
    if (g_smooth_60_state.valid) {
      g_smooth_60_state.prev.clear();
      g_smooth_60_state.hash = 0;
      g_smooth_60_state.width = g_smooth_60_state.height = 0;
      g_smooth_60_state.valid = g_smooth_60_state.repeat_seen = 0;
    }
    present_ring_commit(0, uint16_t(info.width), uint16_t(info.height), 0);
    if (!s_disabled_frame_presented || s_force_present_after_load) {
      s_disabled_frame_presented = 1;
      s_force_present_after_load = 0;
      present_blank();
    }
    return;
  }
  s_disabled_frame_presented = 0;
  s_force_present_after_load = 0;
  // The presented height: the picture's visible rows, in 24-bit mode as in 15-bit mode (see
  // depth24_stage_scanout), so one display range is shown in one place.
  const int32_t src_h = info.height;
  // 1 forces the 4:3 treatment: no wide picture, and side bars in the staged path.
  const int native43 = info.depth24 || g_ws_engaged ? 1 : gpu_ws_present_native_43();
  if (g_gl_active)
    gl_renderer_set_interpolation_suspended(native43 ? 1 : mdec_recently_active(2) ? 1 : 0);

  // The local half of a split screen during a netplay game (never here: -1).
  const int32_t slot = netplay_local_viewport_slot();
  bool wide = false;
  int32_t out_w = info.width;
  // A wide picture needs all of these at once; out_w then grows by the extra columns, while
  // info.width keeps the guest's own width.
  if (!info.depth24 && !native43 && !g_ws_engaged && ws_native_wide_active() &&
      gr_wide_supported()) {
    wide = true;
    out_w = info.width + ws_nw_extra();
  }
  // Records the intended path: 1 for 4:3, 2 for wide, 3 for the rest. The pointer is kept because
  // a wide attempt that fails below rewrites the entry to path 3 with the fallback mark and the
  // normal width.
  PresentRecord* rec = present_ring_commit(native43 ? 1
                                           : wide   ? 2
                                                    : 3,
                                           uint16_t(info.width), uint16_t(src_h), uint16_t(out_w));
  const int pillarbox_hint = native43 || (g_ws_native_wide && !g_ws_engaged) ? 1 : 0;

  // GL shows 15-bit frames from its own image here, and the function returns without filling
  // sdl_pixel_buf. 24-bit frames and the g_gl_fbo_present case go on to the staging.
  if (slot < 0 && g_gl_active && !g_gl_fbo_present && !info.depth24) {
    bool shown = false;
    if (wide)
      shown = gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height,
                                           g_video_aa) != 0;
    if (!shown) {
      if (wide) {
        rec->path = 3, rec->fallback = 1, rec->out_w = uint16_t(info.width);
        out_w = info.width;
      }
      gl_renderer_present_vram(info.display_x, info.display_y, out_w, info.height, g_video_aa,
                               pillarbox_hint);
    }
    netplay_note_present();
    return;
  }
  // The staging below reads pixels on the CPU side, so GL's drawing has to be brought there first.
  if (g_gl_active && !info.depth24) gl_renderer_sync_cpu();

  int32_t scale = netplay_locked() ? 1 : info.depth24 || g_video_scale < 2 ? 1 : g_video_scale;
  bool rendered = false;
  if (wide) {
    const int32_t s = gr_scale();
    // The size is checked before the call because it writes into the shared buffer. On success the
    // renderer's scale replaces the chosen one, so that W0 and H0 describe what was written; on
    // failure the normal width is restored for the plain path.
    if (sw_surfaces_fit(out_w * s, info.height * s) &&
        gr_render_wide_display(sdl_pixel_buf, out_w * s * 4, info.display_x, info.display_y,
                               info.height) > 0) {
      rendered = true;
      scale = s;
    } else {
      rec->path = 3, rec->fallback = 1, rec->out_w = uint16_t(info.width);
      out_w = info.width;
    }
  }
  // A picture that was rendered wide gets no side bars, but one that fell back to the normal width
  // does while g_ws_native_wide is on.
  int pillarbox = info.depth24 || native43                           ? 1
                  : (!rendered && g_ws_native_wide && !g_ws_engaged) ? 1
                                                                     : 0;
  // Whether a short picture fills the height is decided as for a 15-bit picture, so a 24-bit
  // picture is placed as a 15-bit one of the same display range would be.
  const int native43_15 = g_ws_engaged ? 1 : gpu_ws_present_native_43();
  int fill_height =
      info.depth24 ? (native43_15 || (g_ws_native_wide && !g_ws_engaged) ? 1 : 0) : pillarbox;
  const int32_t W0 = out_w * scale, H0 = src_h * scale;
  // The last check before the writers below fill the buffer; a picture that does not fit is
  // skipped for this frame.
  if (!sw_surfaces_fit(W0, H0)) return;
  uint32_t* px = sdl_pixel_buf;
  if (!rendered) {
    if (scale >= 2 && !netplay_locked()) {
      gr_render_display_hires(px, out_w * scale * 4, info.display_x, info.display_y, out_w,
                              info.height);
    } else if (info.depth24) {
      depth24_stage_scanout(&info, px, uint32_t(out_w));
    } else if (out_w > 0) {
      // The scale is 1 here, as larger ones were handled by the first branch, so out_w is also the
      // row length of the buffer.
      for (int32_t row = 0; row < info.height; ++row)
        for (int32_t col = 0; col < out_w; ++col)
          px[size_t(row) * out_w + col] =
              gpu_display_pixel_argb(&info, uint32_t(col), uint32_t(row));
    }
  }
  int32_t W = W0, H = H0;
  // Cropping works in place and may reduce W, so everything after it uses W and H instead of W0
  // and H0. A cropped half is then placed without bars and at full height.
  const bool cropped = crop_present_to_netplay_local_viewport(px, &W, H) != 0;
  if (cropped) pillarbox = fill_height = 0;
  smooth_60_present(px, uint32_t(W), uint32_t(H),
                    !info.depth24 && !native43 && !g_gl_active && !g_vk_active);
  // Limited to unscaled 15-bit pictures on the software path. The last argument is a pixel count,
  // for instance 320 * 240 = 76,800.
  if (frame_blend_on() && !g_gl_active && !g_vk_active && !rendered && !info.depth24 &&
      scale == 1 && !g_smooth_60fps)
    present_frame_blend(px, cropped ? uint32_t(W * H) : uint32_t(out_w * info.height));

  if (g_gl_active) {
    gl_renderer_set_fmv_filter(g_video_fmv_filter);
    gl_renderer_present(px, W, H, g_video_aa, pillarbox, 0);
    netplay_note_present();
    return;
  }
  sw_present(info, W, H, src_h, pillarbox, fill_height);
}

// Shows the last picture again without reading the guest's display, so the on-screen display can
// change while the game stands still.
void present_hold_last_frame(void) {
  if (g_gl_active) {
    gl_renderer_set_interpolation_suspended(1);
    // Nothing held yet (the game was held before its first frame was shown): a black window
    // still carries the on-screen display, the menu or the strip, as the software path's does.
    if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
    return;
  }
  if (!sdl_renderer) return;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  // sdl_texture still holds the last upload, so the saved rectangles are enough to redraw it;
  // without a valid hold the window stays black under the on-screen display.
  if (s_sw_hold_valid && sdl_texture)
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
  host_osd_draw_sdl(sdl_renderer);
  SDL_RenderPresent(sdl_renderer);
}

// The rewind tick comes first, so the present that follows can show its result; the shot hook for
// held frames runs once that present is done.
void rewind_pause_present(void) {
  psx_rewind_present_tick(SDL_GetTicks());
  present_hold_last_frame();
  vblank_host_shot_hook_held_frame();
}
