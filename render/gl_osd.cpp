// OpenGL presenter: the end of every shown frame. The front end's on-screen images (toast or
// status line, volume bar, rewind strip, save-state menu) are drawn over the picture, a pending
// screenshot request is served from the finished back buffer, and the buffers are swapped. The
// held frame is taken before this, so it never contains the on-screen images; screenshots do.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/host_osd_image.h"
#include "host/present_shot_serve.h"
#include "render/gl_png.h"
#include "render/gl_present.h"
#include "render/gl_state.h"
#include "state/psx_rewind.h"
#include "state/savestate_menu.h"

static std::string s_shot_dir = ".";

void gl_renderer_set_screenshot_dir(const char* dir) {
  s_shot_dir = (dir && dir[0]) ? dir : ".";
}

// ---- Placement ----

int32_t gl_osd_scale(int32_t wh) {
  const int32_t k = wh / 480;
  return k < 1 ? 1 : (k > 8 ? 8 : k);
}

GlOsdPlace gl_osd_place_toast(int32_t iw, int32_t ih, int32_t, int32_t wh) {
  const int32_t k = gl_osd_scale(wh), m = 8 * k;
  return GlOsdPlace{m, m, k * iw, k * ih};
}

GlOsdPlace gl_osd_place_volume(int32_t iw, int32_t ih, int32_t ww, int32_t wh) {
  const int32_t k = gl_osd_scale(wh), m = 8 * k, w = k * iw, h = k * ih;
  const int32_t x = ww - m - w > 0 ? ww - m - w : m;
  const int32_t y = h < wh ? (wh - h) / 2 : m;
  return GlOsdPlace{x, y, w, h};
}

GlOsdPlace gl_osd_place_rewind(int32_t, int32_t ih, int32_t ww, int32_t wh, float slide) {
  const int32_t H = (int64_t)ih * wh < 3840 ? ih : (int32_t)((int64_t)ih * wh / 480);
  // Written so that NaN ends at 0 as well.
  const float s = slide > 0.0f ? (slide < 1.0f ? slide : 1.0f) : 0.0f;
  return GlOsdPlace{0, wh - (int32_t)((float)H * s + 0.5f), ww, H};
}

// ---- Drawing ----

void gl_draw_osd_image(const uint32_t* pixels, int32_t iw, int32_t ih, int32_t dw, int32_t dh,
                       int32_t x, int32_t y, int32_t ww, int32_t wh) {
  if (ww <= 0 || wh <= 0 || iw <= 0 || ih <= 0 || dw <= 0 || dh <= 0 || !pixels) return;
  if (!g_gl.prog_present || !g_gl.ctx) return;
  // What falls outside the window is cut off, so an image keeps its scale while it slides in.
  const int32_t cw = dw < ww - x ? dw : ww - x, ch = dh < wh - y ? dh : wh - y;
  if (cw <= 0 || ch <= 0) return;
  g_glp.ActiveTexture(GL_TEXTURE0);
  if (!g_gl.osd_tex) {
    glGenTextures(1, &g_gl.osd_tex);
    glBindTexture(GL_TEXTURE_2D, g_gl.osd_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.osd_w = g_gl.osd_h = 0;
  }
  glBindTexture(GL_TEXTURE_2D, g_gl.osd_tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (iw == g_gl.osd_w && ih == g_gl.osd_h) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, iw, ih, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, iw, ih, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    g_gl.osd_w = iw, g_gl.osd_h = ih;
  }
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glViewport(x, wh - y - ch, cw, ch);
  const GlPresentUniforms& u = g_gl.pres_u;
  g_glp.UseProgram(g_gl.prog_present);
  g_glp.Uniform1i(u.tex, 0);
  g_glp.Uniform4f(u.uv_rect, 0.0f, 0.0f, (float)cw / (float)dw, (float)ch / (float)dh);
  g_glp.BindVertexArray(g_gl.vao_empty);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_restore_state();
}

static void draw_images(int32_t ww, int32_t wh) {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (host_osd_image(&px, &w, &h) && px) {
    const GlOsdPlace p = gl_osd_place_toast(w, h, ww, wh);
    gl_draw_osd_image(px, w, h, p.w, p.h, p.x, p.y_top, ww, wh);
  }
  px = nullptr, w = h = 0;
  if (host_osd_volume_image(&px, &w, &h) && px) {
    const GlOsdPlace p = gl_osd_place_volume(w, h, ww, wh);
    gl_draw_osd_image(px, w, h, p.w, p.h, p.x, p.y_top, ww, wh);
  }
  px = nullptr, w = h = 0;
  if (psx_rewind_overlay_image(&px, &w, &h) && px) {
    const GlOsdPlace p = gl_osd_place_rewind(w, h, ww, wh, psx_rewind_slide());
    gl_draw_osd_image(px, w, h, p.w, p.h, p.x, p.y_top, ww, wh);
  }
  px = nullptr, w = h = 0;
  if (psx_savestate_menu_overlay_image(&px, &w, &h) && px)
    gl_draw_osd_image(px, w, h, ww, wh, 0, 0, ww, wh);
}

// ---- Screenshot ----

// The back buffer as RGB rows, top first, written inside the screenshot folder or, for the
// player's own request, to the file named.
static bool write_screenshot(int target, const char* name, int32_t ww, int32_t wh) {
  if (ww <= 0 || wh <= 0) {
    fprintf(stderr, "psxtrelvik: screenshot %s not written: the window is empty\n", name);
    return false;
  }
  const size_t row = (size_t)ww * 3;
  uint8_t* up = (uint8_t*)malloc(row * (size_t)wh);
  uint8_t* rgb = (uint8_t*)malloc(row * (size_t)wh);
  bool ok = false;
  if (!up || !rgb) {
    fprintf(stderr, "psxtrelvik: screenshot %s not written: out of memory\n", name);
  } else {
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, ww, wh, GL_RGB, GL_UNSIGNED_BYTE, up);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int32_t r = 0; r < wh; ++r)
      memcpy(rgb + (size_t)r * row, up + (size_t)(wh - 1 - r) * row, row);
    ok = target == PRESENT_SHOT_OWN_FILE ? gl_png_write_path(name, rgb, ww, wh)
                                         : gl_png_write_file(s_shot_dir.c_str(), name, rgb, ww, wh);
  }
  free(up);
  free(rgb);
  return ok;
}

void gl_swap_with_osd(void) {
  int32_t ww = 0, wh = 0;
  gl_window_size(&ww, &wh);
  if (g_gl.prog_present && g_gl.ctx && ww > 0 && wh > 0) draw_images(ww, wh);
  host_osd_present_done();
  char path[512];
  if (const int target = present_shot_take(path, (int)sizeof path)) {
    path[sizeof path - 1] = 0;
    present_shot_done(g_gl.ctx && write_screenshot(target, path, ww, wh) ? 1 : 0);
  }
  if (g_gl.window) SDL_GL_SwapWindow(g_gl.window);
}
