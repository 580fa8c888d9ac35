// OpenGL presenter: settings, where the picture goes in the window, and the present paths.
//
// Paths: 0 the display area of the colour target, 1 a wide target, 2 a CPU picture, 3 black.
// A VRAM or wide present whose rectangle did not change and whose tiles were not drawn since
// is skipped (no GPU work, no swap) unless the on-screen display, the vsync cadence or temporal
// blending wants a frame, or an invalidation forced full presents. Every drawn present keeps a
// copy of the window (hold kind 1) so the frame can be shown again while the guest is held;
// when blending takes the frame the source itself is kept (kind 2).
#include "render/gl_present.h"

#include <stdio.h>

#include "debug/latency_ring.h"
#include "host/host_osd_image.h"
#include "host/present_cadence.h"
#include "render/gl_backend.h"
#include "render/gl_state.h"

// VRAM and wide presents first flush pending work, then skip, hand the frame to blending or draw
// it; CPU pictures and black are drawn on each call. A directly drawn frame ends in finish_drawn,
// which copies the window before the on-screen images go on and swaps. The shared state in g_gl
// ties the calls together: last path, last rectangle and dirty tiles decide a skip, and the hold
// texture feeds gl_renderer_present_hold_last. The settings below are read when a frame is drawn,
// so changing one does not by itself cause a new frame.
static int s_aspect_num = 4, s_aspect_den = 3;
static int s_scanlines_on = 0;
static float s_scanline_strength = 0.5f;
// Read by gl_renderer_present when its caller asks for linear: 0 nearest, 1 plain linear, 2 sharp
// bilinear, 3 bicubic.
static int s_fmv_filter = 0;

// ---- Settings ----

void gl_renderer_set_display_aspect(int num, int den) {
  // One bad value replaces both, so neither divisor in gl_present_display_rect can be zero.
  if (num <= 0 || den <= 0) num = 4, den = 3;
  s_aspect_num = num, s_aspect_den = den;
}

void gl_renderer_set_scanlines(int on, float strength) {
  s_scanlines_on = on != 0;
  // Written so that NaN ends at 0 as well.
  s_scanline_strength = strength > 0.0f ? (strength < 1.0f ? strength : 1.0f) : 0.0f;
}

int gl_renderer_get_scanlines(float* strength) {
  if (strength) *strength = s_scanline_strength;
  return s_scanlines_on;
}

void gl_renderer_set_fmv_filter(uint32_t mode) {
  // A mode above 3 leaves the earlier choice in place.
  if (mode <= 3) s_fmv_filter = (int)mode;
}

// The old bezel is dropped before anything is checked, so null or empty input is the way to remove
// it and returns 1. 0 means an image was given but there is no context or rasteriser to take it;
// the old one is gone then too.
int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height) {
  if (g_gl.bezel_tex && g_gl.ctx) glDeleteTextures(1, &g_gl.bezel_tex);
  g_gl.bezel_tex = 0;
  if (!rgba || width <= 0 || height <= 0) return 1;
  if (!g_gl.ctx || !g_gl.raster_ok) return 0;
  glGenTextures(1, &g_gl.bezel_tex);
  glBindTexture(GL_TEXTURE_2D, g_gl.bezel_tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return 1;
}

int gl_renderer_has_bezel(void) {
  return g_gl.bezel_tex ? 1 : 0;
}

// ---- Geometry ----

GlRectI gl_present_display_rect(int32_t ww, int32_t wh, int forced_43) {
  // The largest centred rectangle of the wanted shape. The height is worked out from the full
  // window width first, and only if that is too tall does the window height decide. 1920 x 1080 at
  // 4:3 gives h = 1440, too tall, so w = 1440, h = 1080 and x = 240.
  const int64_t num = forced_43 ? 4 : s_aspect_num, den = forced_43 ? 3 : s_aspect_den;
  int64_t w = ww, h = (int64_t)ww * den / num;
  if (wh < h) w = (int64_t)wh * num / den, h = wh;
  return GlRectI{(int32_t)((ww - w) / 2), (int32_t)((wh - h) / 2), (int32_t)w, (int32_t)h};
}

GlRectI gl_present_picture_rect(const GlRectI& d, int32_t picture_height) {
  // Pictures of 1 to 191 lines are placed as part of a 240-line screen, centred with bars above
  // and below; other heights fill d. 160 lines in a rectangle 1080 high get h = 720, starting 180
  // further in.
  if (picture_height <= 0 || picture_height >= 192) return d;
  int32_t h = (int32_t)((int64_t)picture_height * d.h / 240);
  if (h < 1) h = 1;
  return GlRectI{d.x, d.y + (d.h - h) / 2, d.w, h};
}

GlRectI gl_present_hold_rect(int32_t tw, int32_t th, int32_t ww, int32_t wh) {
  // Compares the two shapes by cross-multiplying, so no rounding enters the test. When a is
  // smaller the copy is narrower than the window and gets bars at the sides: 800 x 600 into 1280 x
  // 720 gives a = 576000, b = 768000, w = 960 and x = 160.
  const int64_t a = (int64_t)tw * wh, b = (int64_t)th * ww;
  if (tw <= 0 || th <= 0 || a == b) return GlRectI{0, 0, ww, wh};
  if (a < b) {
    int32_t w = (int32_t)(a / th);
    if (w < 1) w = 1;
    return GlRectI{(ww - w) / 2, 0, w, wh};
  }
  int32_t h = (int32_t)(b / tw);
  if (h < 1) h = 1;
  return GlRectI{0, (wh - h) / 2, ww, h};
}

// ---- Drawing helpers ----

void gl_present_lookup_uniforms(void) {
  const GLuint b = g_gl.prog_blend;
  // A uniform a variant does not use has no location (-1); setting it is a no-op.
  for (int sharp = 0; sharp < 3; ++sharp)
    for (int scan = 0; scan < 2; ++scan) {
      const GLuint p = g_gl.prog_present_v[sharp][scan];
      GlPresentUniforms& u = g_gl.pres_uv[sharp][scan];
      u.tex = g_glp.GetUniformLocation(p, "u_tex");
      u.uv_rect = g_glp.GetUniformLocation(p, "u_uv_rect");
      u.tex_size = g_glp.GetUniformLocation(p, "u_tex_size");
      u.sharp_scale = g_glp.GetUniformLocation(p, "u_sharp_scale");
      u.scanline = g_glp.GetUniformLocation(p, "u_scanline");
      u.scan_strength = g_glp.GetUniformLocation(p, "u_scanline_strength");
      u.scan_lines = g_glp.GetUniformLocation(p, "u_scanline_lines");
      u.scan_scale = g_glp.GetUniformLocation(p, "u_scanline_scale");
    }
  // gl_draw_osd_image uses these locations together with prog_present, so that program has to be
  // the plain variant without scanlines.
  g_gl.pres_u = g_gl.pres_uv[0][0];
  GlBlendUniforms& v = g_gl.blend_u;
  v.prev = g_glp.GetUniformLocation(b, "u_prev");
  v.curr = g_glp.GetUniformLocation(b, "u_curr");
  v.alpha = g_glp.GetUniformLocation(b, "u_alpha");
  v.mode = g_glp.GetUniformLocation(b, "u_blend_mode");
  v.uv_rect = g_glp.GetUniformLocation(b, "u_uv_rect");
  v.scanline = g_glp.GetUniformLocation(b, "u_scanline");
  v.scan_strength = g_glp.GetUniformLocation(b, "u_scanline_strength");
  v.scan_lines = g_glp.GetUniformLocation(b, "u_scanline_lines");
  v.scan_scale = g_glp.GetUniformLocation(b, "u_scanline_scale");
}

// Drops names and sizes without deleting any GL object, so calling it while the objects still live
// would leak them. Zero names make the next use create new textures, zero sizes force a full
// upload, and hold kind 0 means there is no frame to repeat.
void gl_present_forget(void) {
  g_gl.present_w = g_gl.present_h = 0;
  g_gl.osd_tex = 0;
  g_gl.osd_w = g_gl.osd_h = 0;
  g_gl.hold_kind = 0;
  g_gl.hold_tex = g_gl.hold_fbo = 0;
  g_gl.hold_w = g_gl.hold_h = 0;
  g_gl.bezel_tex = 0;
  gl_blend_forget();
}

// Both outputs are always written; without a window, or when SDL cannot tell the size, they are 0
// x 0.
void gl_window_size(int32_t* ww, int32_t* wh) {
  int w = 0, h = 0;
  if (!g_gl.window || !SDL_GetWindowSizeInPixels(g_gl.window, &w, &h)) w = h = 0;
  *ww = w > 0 ? w : 0;
  *wh = h > 0 ? h : 0;
}

void gl_present_clear_window(int32_t ww, int32_t wh) {
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // The scissor test limits glClear as well, so a rectangle left from earlier drawing would keep
  // parts of the window from being cleared.
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, ww, wh);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Scanlines of the present and blend programs: on when enabled and both heights are positive.
void gl_present_set_scanlines(GLint on, GLint strength, GLint lines, GLint scale, float tex_lines,
                              float viewport_h, float source_h) {
  // source_h is the divisor for the scale below, so it must be positive here. A viewport 960 high
  // showing 240 lines gives a scale of 4.
  const bool use = s_scanlines_on && tex_lines > 0.0f && source_h > 0.0f && viewport_h > 0.0f;
  g_glp.Uniform1i(on, use ? 1 : 0);
  g_glp.Uniform1f(strength, s_scanline_strength);
  g_glp.Uniform1f(lines, use ? tex_lines : 0.0f);
  g_glp.Uniform1f(scale, use ? viewport_h / source_h : 0.0f);
}

// Binds the present program of a sampling mode (0 plain, 1 sharp bilinear, 2 bicubic), with
// the scanline step while scanlines are on; -> its uniforms.
static const GlPresentUniforms& use_present_program(int sharp) {
  const int s = sharp < 0 ? 0 : sharp > 2 ? 2 : sharp;
  const int l = s_scanlines_on ? 1 : 0;
  g_glp.UseProgram(g_gl.prog_present_v[s][l]);
  return g_gl.pres_uv[s][l];
}

// Leaves tex bound on the active unit; draw_region and the CPU present rely on that for the draw
// that follows.
static void set_filter(GLuint tex, bool linear) {
  glBindTexture(GL_TEXTURE_2D, tex);
  const GLint f = linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Tells draw_region which way up the rows are. Only kFramebuffer can take scanlines, and kImage
// ignores the source rectangle for its texture coordinates.
enum class Orient { kFramebuffer, kWindow, kImage };

// Texels [sx, sx+sw) x [sy, sy+sh) of a tw x th texture into the viewport. Framebuffer textures
// hold VRAM rows bottom up in GL terms, so row sy lands at the top of the viewport; window
// copies are the other way round; plain images show (0, 0, 1, 1) with row 0 on top.
static void draw_region(GLuint tex, float tw, float th, float sx, float sy, float sw, float sh,
                        bool linear, const GlRectI& vp, Orient o) {
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(vp.x, vp.y, vp.w, vp.h);
  g_glp.ActiveTexture(GL_TEXTURE0);
  set_filter(tex, linear);
  const GlPresentUniforms& u = use_present_program(0);
  g_glp.Uniform1i(u.tex, 0);
  if (o == Orient::kImage) {
    g_glp.Uniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
  } else {
    // Half a texel is taken off each edge so that linear filtering does not mix in texels from
    // outside the region: sy = 0, sh = 240 in a texture 512 high runs from 0.5/512 to 239.5/512.
    float y0 = (sy + 0.5f) / th, y1 = (sy + sh - 0.5f) / th;
    if (o == Orient::kWindow) {
      const float t = y0;
      y0 = y1, y1 = t;
    }
    g_glp.Uniform4f(u.uv_rect, (sx + 0.5f) / tw, y0, (sx + sw - 0.5f) / tw, y1);
  }
  // Zero texture lines switch scanlines off. A window copy already holds the ones it was drawn
  // with, and a second pass would darken it again.
  gl_present_set_scanlines(u.scanline, u.scan_strength, u.scan_lines, u.scan_scale,
                           o == Orient::kFramebuffer ? th : 0.0f, (float)vp.h, sh);
  g_glp.BindVertexArray(g_gl.vao_empty);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_restore_state();
}

void gl_present_draw_bezel(int32_t ww, int32_t wh, int32_t dx, int32_t dy, int32_t dw, int32_t dh) {
  if (!g_gl.bezel_tex || ww <= 0 || wh <= 0) return;
  // The picture will cover the whole window, so nothing of the bezel would be seen. In other cases
  // the bezel fills the window and has to be drawn before the picture, which then goes on top of
  // it.
  if (dx < 1 && dy < 1 && dw >= ww && dh >= wh) return;
  // Images take no scanlines.
  draw_region(g_gl.bezel_tex, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, true, GlRectI{0, 0, ww, wh},
              Orient::kImage);
}

// ---- Hold ----

static bool hold_resize(int32_t w, int32_t h) {
  // An empty window reports 0 x 0, and a texture without texels cannot complete a framebuffer,
  // hence at least 1 x 1.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (!g_gl.hold_tex) glGenTextures(1, &g_gl.hold_tex);
  if (!g_gl.hold_fbo) g_glp.GenFramebuffers(1, &g_gl.hold_fbo);
  // Storage is made anew only when the size changes. Its contents are undefined after that, so the
  // caller has to fill all of it.
  if (w != g_gl.hold_w || h != g_gl.hold_h) {
    glBindTexture(GL_TEXTURE_2D, g_gl.hold_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.hold_fbo);
    g_glp.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_gl.hold_tex,
                               0);
    const bool ok = g_glp.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
      // No valid request is 0 x 0, so the next call tries again instead of taking this size as
      // already set up.
      g_gl.hold_w = g_gl.hold_h = 0;
      return false;
    }
    g_gl.hold_w = w, g_gl.hold_h = h;
  }
  return true;
}

static void blit_into_hold(GLuint src_fbo, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  g_glp.BindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
  g_glp.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.hold_fbo);
  g_glp.BlitFramebuffer(x0, y0, x1, y1, 0, 0, g_gl.hold_w, g_gl.hold_h, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
  // Binds the window for reading and drawing alike, undoing both separate bindings above.
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Kind 1: the window's back buffer as drawn so far (before the on-screen images).
static void hold_window(int32_t ww, int32_t wh) {
  if (!hold_resize(ww, wh)) {
    // Better no held frame than a wrong one: with kind 0, gl_renderer_present_hold_last returns 0
    // and shows nothing.
    g_gl.hold_kind = 0;
    return;
  }
  if (ww > 0 && wh > 0) blit_into_hold(0, 0, 0, ww, wh);
  g_gl.hold_kind = 1;
  // Shape and filtering are already part of the copied pixels, so these flags matter only for kind
  // 2.
  g_gl.hold_forced43 = g_gl.hold_linear = false;
}

// Kind 2: the presented source at internal resolution.
void gl_hold_from_source(GLuint src_fbo, int32_t x, int32_t y, int32_t w, int32_t h, bool forced43,
                         bool linear) {
  // The rectangle is in VRAM units while source and hold are S times larger: 320 x 240 at scale 4
  // is kept as 1280 x 960. Bars and scanlines are not in this copy; they are added when it is
  // shown.
  const int32_t S = g_gl.scale < 1 ? 1 : g_gl.scale;
  if (!hold_resize(w * S, h * S)) {
    g_gl.hold_kind = 0;
    return;
  }
  blit_into_hold(src_fbo, x * S, y * S, (x + w) * S, (y + h) * S);
  g_gl.hold_kind = 2;
  g_gl.hold_forced43 = forced43, g_gl.hold_linear = linear;
}

// The common tail of a directly drawn present: keep the window, put the on-screen images on
// it, swap.
static void finish_drawn(int32_t ww, int32_t wh) {
  // Has to come before the swap, after which the contents of the back buffer are undefined, and
  // before gl_swap_with_osd draws its images into that buffer.
  hold_window(ww, wh);
  latency_ring_mark(2);
  gl_swap_with_osd();
  latency_ring_mark(3);
  ++g_gl.swaps;
  // Counted down by frames that were really presented; a repeat of the held frame does not use one
  // up.
  if (g_gl.forced_full_presents > 0) --g_gl.forced_full_presents;
}

static bool want_frame_anyway(void) {
  return host_osd_needs_present() || psx_present_vsync_owns_cadence() || gl_blend_active();
}

static void remember(int32_t path, int32_t x, int32_t y, int32_t w, int32_t h) {
  g_gl.last_present_path = path;
  g_gl.last_rect[0] = x, g_gl.last_rect[1] = y, g_gl.last_rect[2] = w, g_gl.last_rect[3] = h;
}

static bool same_as_last(int32_t path, int32_t x, int32_t y, int32_t w, int32_t h) {
  // While forced presents remain nothing counts as the same, so the VRAM and wide paths draw even
  // with clean tiles.
  return g_gl.forced_full_presents <= 0 && g_gl.last_present_path == path &&
         g_gl.last_rect[0] == x && g_gl.last_rect[1] == y && g_gl.last_rect[2] == w &&
         g_gl.last_rect[3] == h;
}

static bool same_rect(const GlRectI& r, int32_t ww, int32_t wh) {
  return r.x == 0 && r.y == 0 && r.w == ww && r.h == wh;
}

// ---- VRAM ----

void gl_renderer_present_vram(uint32_t ux, uint32_t uy, uint32_t uw, uint32_t uh, int linear,
                              int forced_43) {
  if (!g_gl.ctx || !g_gl.raster_ok) return;
  // Rectangles beyond any VRAM are kept as given for the comparison; clipping handles them.
  const int32_t x = (int32_t)(ux > 0x7FFF ? 0x7FFF : ux), y = (int32_t)(uy > 0x7FFF ? 0x7FFF : uy);
  const int32_t w = (int32_t)(uw > 0x7FFF ? 0x7FFF : uw), h = (int32_t)(uh > 0x7FFF ? 0x7FFF : uh);
  // Pending work goes out before the skip test, so that the test and the drawing below both see
  // it.
  gl_draw_batches();
  gl_flush_cpu_upload();
  if (same_as_last(GL_PATH_VRAM, x, y, w, h) && !gl_renderer_present_rect_dirty(x, y, w, h) &&
      !want_frame_anyway()) {
    ++g_gl.present_skips;
    gl_publish_backdrop_stats();
    return;
  }
  gl_publish_backdrop_stats();
  int32_t ww, wh;
  gl_window_size(&ww, &wh);
  const GlRectI d = gl_present_display_rect(ww, wh, forced_43);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, ww, wh);
  // Needed only when bars remain around the picture; one that fills the window overwrites all of
  // it.
  if (!same_rect(d, ww, wh)) gl_present_clear_window(ww, wh);

  // On true the blend code has the frame and gl_blend_present_interval takes the place of the draw
  // and finish_drawn. The window holds no finished picture here, so the hold is taken from the
  // source, and the bookkeeping that finish_drawn would do for forced presents is done in this
  // branch.
  if (gl_blend_capture(g_gl.hr_fbo, x, y, w, h, linear != 0, forced_43 != 0, GL_PATH_VRAM)) {
    gl_hold_from_source(g_gl.hr_fbo, x, y, w, h, forced_43 != 0, linear != 0);
    gl_blend_present_interval();
    gl_clear_present_dirty(x, y, x + w - 1, y + h - 1);
    if (g_gl.forced_full_presents > 0) --g_gl.forced_full_presents;
    remember(GL_PATH_VRAM, x, y, w, h);
    return;
  }
  gl_present_draw_bezel(ww, wh, d.x, d.y, d.w, d.h);
  draw_region(g_gl.hr_tex, (float)kGlVramW, (float)kGlVramH, (float)x, (float)y, (float)w, (float)h,
              linear != 0, d, Orient::kFramebuffer);
  gl_pres_record(GL_PATH_VRAM, x, y, w, h, d.x, d.y, d.w, d.h);
  finish_drawn(ww, wh);
  // Cleared only after the frame is out. The bounds are inclusive, hence the - 1: x = 0 and w =
  // 320 cover columns 0 to 319.
  gl_clear_present_dirty(x, y, x + w - 1, y + h - 1);
  remember(GL_PATH_VRAM, x, y, w, h);
  gl_coh_record(GL_COH_PRESENT, x, y, x + w - 1, y + h - 1);
}

// ---- Wide ----

static void clear_wide_rows(int32_t y, int32_t h) {
  // Clipped to the bottom of VRAM; an empty range, or a y below it, clears nothing. Tile rows are
  // 16 lines high, so y = 8 and h = 240 end at 248 and clear rows 0 to 15.
  int32_t end = y + h < kGlVramH ? y + h : kGlVramH;
  if (end - 1 < y) return;
  gl_clear_present_dirty_rows(y >> 4, (end - 1) >> 4);
}

// Returns 0, before anything is flushed or drawn, when there is no context, no wide width or no
// slot for this base, so the caller can tell that no frame was handled. A skipped frame returns 1
// like a drawn one.
int gl_renderer_present_wide_fbo(uint32_t ubase, uint32_t uy, uint32_t uh, int linear) {
  if (!g_gl.ctx || !g_gl.raster_ok || g_gl.wide_w <= 0) return 0;
  const int32_t base = (int32_t)(ubase > 0x7FFF ? 0x7FFF : ubase);
  const int32_t slot = gl_wide_slot_for(base);
  if (slot < 0) return 0;
  const int32_t y = (int32_t)(uy > 0x7FFF ? 0x7FFF : uy), h = (int32_t)(uh > 0x7FFF ? 0x7FFF : uh);
  const int32_t W = g_gl.wide_w;
  gl_draw_batches();
  gl_flush_cpu_upload();
  // base stands in for x, so a switch to another wide target with the same rows is not mistaken
  // for the same frame.
  if (same_as_last(GL_PATH_WIDE, base, y, W, h)) {
    const int32_t end = y + h < kGlVramH ? y + h : kGlVramH;
    // The checks on h and y come first to keep the row range valid. Whole tile rows are tested,
    // whatever column was touched.
    const bool dirty = h > 0 && y < kGlVramH && gl_present_rows_dirty(y >> 4, (end - 1) >> 4);
    if (!dirty && !want_frame_anyway()) {
      ++g_gl.present_skips;
      gl_publish_backdrop_stats();
      return 1;
    }
  }
  gl_publish_backdrop_stats();
  int32_t ww, wh;
  gl_window_size(&ww, &wh);
  const GlRectI d = gl_present_display_rect(ww, wh, 0);
  gl_wide_fast_copy(slot);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, ww, wh);
  if (!same_rect(d, ww, wh)) gl_present_clear_window(ww, wh);
  const GLuint fbo = g_gl.wide[slot].fbo;
  if (gl_blend_capture(fbo, 0, y, W, h, linear != 0, false, GL_PATH_WIDE)) {
    gl_hold_from_source(fbo, 0, y, W, h, false, linear != 0);
    gl_blend_present_interval();
    clear_wide_rows(y, h);
    if (g_gl.forced_full_presents > 0) --g_gl.forced_full_presents;
    remember(GL_PATH_WIDE, base, y, W, h);
    return 1;
  }
  // The source starts at column 0 of the slot's own texture, which is W wide, while y remains a
  // VRAM row because the texture has the full VRAM height.
  draw_region(g_gl.wide[slot].tex, (float)W, (float)kGlVramH, 0.0f, (float)y, (float)W, (float)h,
              linear != 0, d, Orient::kFramebuffer);
  gl_pres_record(GL_PATH_WIDE, 0, y, W, h, d.x, d.y, d.w, d.h);
  finish_drawn(ww, wh);
  clear_wide_rows(y, h);
  remember(GL_PATH_WIDE, base, y, W, h);
  gl_coh_record(GL_COH_PRESENT, 0, y, W - 1, y + h - 1);
  return 1;
}

// ---- CPU picture ----

void gl_renderer_present(const uint32_t* pixels, int32_t width, int32_t height, int linear,
                         int forced_43, int32_t active_width) {
  if (!g_gl.ctx) return;
  gl_blend_drop();
  // Empty input uploads nothing and draws present_tex as it stands over the full display
  // rectangle, without scanlines.
  const bool empty = !pixels || width <= 0 || height <= 0;
  int32_t ww, wh;
  gl_window_size(&ww, &wh);
  gl_present_clear_window(ww, wh);
  const GlRectI d = gl_present_display_rect(ww, wh, forced_43);
  GlRectI vp = gl_present_picture_rect(d, empty ? 0 : height);
  const bool active = !empty && active_width > 0 && active_width < width;
  if (active) {
    // Only the left active_width columns are shown, and the viewport shrinks in step so that
    // pixels keep their width: 320 of 384 columns in a viewport of 1440 give 1200. The left edge
    // stays put and the rest remains black.
    int32_t aw = (int32_t)((int64_t)active_width * vp.w / width);
    vp.w = aw < 1 ? 1 : aw;
  }
  int sharp = 0;
  bool filt = false;
  if (linear) {
    filt = s_fmv_filter != 0;
    // Filter 1 is plain linear and so uses program 0; 2 and 3 map to the sharp bilinear and
    // bicubic programs, 1 and 2.
    sharp = s_fmv_filter > 0 ? s_fmv_filter - 1 : 0;
  }
  g_glp.ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.present_tex);
  if (!empty) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The same size reuses the texture's storage; a new size, or sizes zeroed by
    // gl_present_forget, allocates it again.
    if (width == g_gl.present_w && height == g_gl.present_h) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
      g_gl.present_w = width, g_gl.present_h = height;
    }
  }
  set_filter(g_gl.present_tex, filt);
  glViewport(vp.x, vp.y, vp.w, vp.h);
  const GlPresentUniforms& u = use_present_program(sharp);
  g_glp.Uniform1i(u.tex, 0);
  if (sharp > 0 && !empty) {
    g_glp.Uniform2f(u.tex_size, (float)width, (float)height);
    // Window pixels per source pixel: 320 columns over a viewport of 1440 give 4.5.
    g_glp.Uniform2f(u.sharp_scale, (float)vp.w / (float)width, (float)vp.h / (float)height);
  }
  gl_present_set_scanlines(u.scanline, u.scan_strength, u.scan_lines, u.scan_scale,
                           empty ? 0.0f : (float)height, (float)vp.h, empty ? 0.0f : (float)height);
  if (empty) {
    g_glp.Uniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
  } else {
    const float fw = (float)width, fh = (float)height;
    // Stops half a texel inside the last shown column, so filtering cannot pull in the hidden
    // ones: 320 of 384 ends at 319.5/384.
    const float right = active ? (float)active_width / fw - 0.5f / fw : 1.0f - 0.5f / fw;
    g_glp.Uniform4f(u.uv_rect, 0.5f / fw, 0.5f / fh, right, 1.0f - 0.5f / fh);
  }
  g_glp.BindVertexArray(g_gl.vao_empty);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_restore_state();
  gl_pres_record(GL_PATH_CPU, 0, 0, width, height, vp.x, vp.y, vp.w, vp.h);
  finish_drawn(ww, wh);
  // The path alone is enough. It matches neither GL_PATH_VRAM nor GL_PATH_WIDE, so the next such
  // present is drawn even if its rectangle equals the old one still in last_rect.
  g_gl.last_present_path = GL_PATH_CPU;
}

// ---- Black ----

void gl_renderer_present_blank(void) {
  if (!g_gl.ctx) return;
  gl_blend_drop();
  int32_t ww, wh;
  gl_window_size(&ww, &wh);
  gl_present_clear_window(ww, wh);
  gl_restore_state();
  gl_pres_record(GL_PATH_BLANK, 0, 0, 0, 0, 0, 0, ww, wh);
  // The black window becomes the held frame too, and the on-screen images still appear over it.
  finish_drawn(ww, wh);
  g_gl.last_present_path = GL_PATH_BLANK;
}

// ---- The held frame ----

int gl_renderer_present_hold_last(void) {
  if (!g_gl.ctx || !g_gl.window || g_gl.hold_kind == 0) return 0;
  int32_t ww, wh;
  gl_window_size(&ww, &wh);
  if (ww <= 0 || wh <= 0) return 0;
  gl_present_clear_window(ww, wh);
  const float tw = (float)g_gl.hold_w, th = (float)g_gl.hold_h;
  if (g_gl.hold_kind == 1) {
    // The copy already contains its bars, so it is fitted as a whole to a window that may have
    // been resized since, without filtering.
    const GlRectI r = gl_present_hold_rect(g_gl.hold_w, g_gl.hold_h, ww, wh);
    draw_region(g_gl.hold_tex, tw, th, 0.0f, 0.0f, tw, th, false, r, Orient::kWindow);
  } else {
    // A source copy is laid out afresh for the current window, with the shape and filter stored
    // beside it.
    const GlRectI d = gl_present_display_rect(ww, wh, g_gl.hold_forced43);
    draw_region(g_gl.hold_tex, tw, th, 0.0f, 0.0f, tw, th, g_gl.hold_linear, d,
                Orient::kFramebuffer);
    // Turns the hold into kind 1, so further repeats show this finished window. It must follow the
    // draw, because it may reallocate the very texture just drawn from.
    hold_window(ww, wh);
  }
  latency_ring_mark(2);
  // finish_drawn is not used here: copying a refitted kind 1 frame back would scale it again on
  // each change of window size.
  gl_swap_with_osd();
  latency_ring_mark(3);
  ++g_gl.swaps;
  return 1;
}

void gl_renderer_invalidate_present(void) {
  gl_present_invalidate();
}
