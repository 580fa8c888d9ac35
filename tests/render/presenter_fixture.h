// The presenter's tests: a real context (gl_fixture.h) whose window is resized per test, the
// stand-in providers of presenter_fakes.h, and the rule by which a source rectangle is scaled
// into the display rectangle (nearest sampling of texel centres spread over the viewport).
#pragma once

#include <math.h>

#include "gl_fixture.h"
#include "presenter_fakes.h"
#include "render/gl_present.h"

// A word per pixel that differs from its neighbours in every channel.
inline uint16_t pattern(int x, int y) {
  return rgb15((x * 7 + y) & 31, (x + y * 5) & 31, (x * 3 + y * 11 + 9) & 31);
}
// A 15-bit word as the colour target holds it, 0x00RRGGBB.
inline uint32_t rgb8_of(uint16_t w) {
  return (uint32_t)((w & 31) << 3) << 16 | (uint32_t)(((w >> 5) & 31) << 3) << 8 |
         (uint32_t)(((w >> 10) & 31) << 3);
}

class PresenterTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    fake::reset();
    fake::g.grab = true;
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_fmv_filter(0);
    gl_renderer_set_bezel(nullptr, 0, 0);
    gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 0.0);
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_invalidate_present();
    g_gl.forced_full_presents = 0;
    gl_renderer_present_probe_reset();
  }

  // The drawable takes a new size at the next swap, so one is made before the test draws.
  static void window(int w, int h) {
    SDL_SetWindowSize(g_gl.window, w, h);
    SDL_SyncWindow(g_gl.window);
    SDL_GL_SwapWindow(g_gl.window);
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(g_gl.window, &pw, &ph);
    ASSERT_EQ(pw, w);
    ASSERT_EQ(ph, h);
  }

  static void upload_pattern(int32_t x0, int32_t y0, int32_t w, int32_t h) {
    std::vector<uint16_t> words((size_t)w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) words[(size_t)y * w + x] = pattern(x0 + x, y0 + y);
    gr_vram_transfer_in(x0, y0, w, h, words.data());
    gl_renderer_flush_cpu_uploads();
  }

  // Source texel a viewport pixel samples: src + 0.5 spread to src + n - 0.5 over the viewport.
  // Both neighbours are accepted where the position lies within a hair of a texel edge.
  static bool texel_ok(int32_t pixel, int32_t vp_len, int32_t n, int32_t got_texel) {
    const double t = 0.5 + (pixel + 0.5) / vp_len * (n - 1);
    const int32_t want = (int32_t)floor(t);
    if (got_texel == want) return true;
    const double frac = t - floor(t);
    return (frac < 1e-3 && got_texel == want - 1) || (frac > 1 - 1e-3 && got_texel == want + 1);
  }

  // Pixels of the grabbed window inside rectangle d (GL coordinates) that do not show the
  // VRAM rectangle (sx, sy, sw, sh) of the pattern by the scaling rule.
  static int wrong_pixels(const GlRectI& d, int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
    const int32_t top = fake::g.grab_h - d.y - d.h;
    int wrong = 0;
    for (int32_t j = 0; j < d.h; ++j)
      for (int32_t i = 0; i < d.w; ++i) {
        const uint32_t got = fake::back_px(d.x + i, top + j);
        bool ok = false;
        const double tu = 0.5 + (i + 0.5) / d.w * (sw - 1), tv = 0.5 + (j + 0.5) / d.h * (sh - 1);
        for (int du = -1; du <= 1 && !ok; ++du)
          for (int dv = -1; dv <= 1 && !ok; ++dv) {
            const int32_t u = (int32_t)floor(tu) + du, v = (int32_t)floor(tv) + dv;
            if (u < 0 || v < 0 || u >= sw || v >= sh) continue;
            if (!texel_ok(i, d.w, sw, u) || !texel_ok(j, d.h, sh, v)) continue;
            ok = got == rgb8_of(pattern(sx + u, sy + v));
          }
        wrong += !ok;
      }
    return wrong;
  }

  // Pixels of the grabbed window outside rectangle d that are not `colour`.
  static int outside_not(const GlRectI& d, uint32_t colour) {
    int n = 0;
    for (int y = 0; y < fake::g.grab_h; ++y)
      for (int x = 0; x < fake::g.grab_w; ++x) {
        const int gy = fake::g.grab_h - 1 - y;
        const bool inside = x >= d.x && x < d.x + d.w && gy >= d.y && gy < d.y + d.h;
        if (!inside && fake::back_px(x, y) != colour) ++n;
      }
    return n;
  }

  static uint64_t take_swaps() {
    uint64_t s = 0;
    gl_renderer_present_probe_take(nullptr, &s, nullptr, nullptr);
    return s;
  }
  static uint64_t take_skips() {
    uint64_t s = 0;
    gl_renderer_present_probe_take(&s, nullptr, nullptr, nullptr);
    return s;
  }
};
