// A real OpenGL context for the backend's tests: one hidden SDL window and context per test
// program, the GPU core on the OpenGL table, and VRAM cleared on both sides before each test.
// Without a display the tests skip with the reason, or fail with it in CI.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl_backend.h"
#include "render/gl_state.h"
#include "render/sw_backend.h"
#include "tests/support/ci.h"

inline bool gl_test_has_display() {
  return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
}

// -> empty when SDL's video is up on a display, else why not.
inline std::string gl_test_video() {
  if (!gl_test_has_display()) return "no display: DISPLAY is not set (scripts/test.sh starts Xvfb)";
  if (!SDL_Init(SDL_INIT_VIDEO)) return std::string("SDL video: ") + SDL_GetError();
  return "";
}

// -> empty when the context is ready, else why not.
inline std::string gl_test_context() {
  static std::string s_reason = "not tried";
  static bool s_tried = false;
  if (s_tried) return s_reason;
  s_tried = true;
  // A busy virtual server may refuse a first attempt; each failure is printed.
  for (int attempt = 0; attempt < 3; ++attempt) {
    s_reason = gl_test_video();
    if (!gl_test_has_display()) return s_reason;
    if (s_reason.empty()) {
      gl_renderer_window_attributes();
      SDL_Window* w = SDL_CreateWindow("gl tests", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      if (!w) {
        s_reason = std::string("window: ") + SDL_GetError();
      } else if (!gl_renderer_init_context(w)) {
        s_reason = "the OpenGL pipeline could not be built";
        SDL_DestroyWindow(w);
      } else {
        return s_reason = "";
      }
    }
    fprintf(stderr, "gl tests: attempt %d: %s\n", attempt + 1, s_reason.c_str());
  }
  return s_reason;
}

// `check` is gl_test_context() or, for a test that builds its own context, gl_test_video().
#define GL_TEST_REQUIRE(check)                                                \
  do {                                                                        \
    const std::string why = (check);                                          \
    if (!why.empty()) SKIP_OR_FAIL_IN_CI("OpenGL tests cannot run: " << why); \
  } while (0)
#define GL_TEST_REQUIRE_CONTEXT() GL_TEST_REQUIRE(gl_test_context())

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GL_TEST_REQUIRE_CONTEXT();
    sw_backend_register();
    gr_set_backend(1);
    ASSERT_EQ(g_b, &GL_BACKEND);
    gl_renderer_set_cpu_auth_dual(0);
    gr_wide_configure(0, 0);
    gr_wide_disable_target();
    gl_renderer_set_wide_fast(1);
    gpu_init();  // clears the CPU copy and starts both rasterisers on it
    gl_renderer_restage_vram_after_savestate();
    gr_vram_read(0, 0);  // nothing left for a later read-back
    gr_set_draw_area(0, 0, 1023, 511);
  }
  void TearDown() override {
    if (!gl_test_context().empty()) return;
    gl_renderer_set_cpu_auth_dual(0);
    gr_wide_configure(0, 0);
  }

  static uint16_t* cpu() { return gpu_get_vram_ptr(); }

  // The GPU's copy of a rectangle, read through the debug peek.
  static std::vector<uint16_t> peek(int32_t x, int32_t y, int32_t w, int32_t h) {
    std::vector<uint16_t> out((size_t)w * h);
    EXPECT_EQ(gl_renderer_fbo_peek(x, y, w, h, out.data()), 1);
    return out;
  }
  static std::vector<uint16_t> peek_all() { return peek(0, 0, 1024, 512); }

  // RGBA8 bytes and stencil of one colour-target pixel (scale 1 addressing).
  static void target_pixel(int32_t x, int32_t y, uint8_t rgba[4], uint8_t* stencil) {
    gl_renderer_flush_cpu_uploads();
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x * g_gl.scale, y * g_gl.scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glReadPixels(x * g_gl.scale, y * g_gl.scale, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Upload records (kind 1) written since `from`, in order.
  static std::vector<GlCoherenceRecord> records_since(uint64_t from, int kind) {
    std::vector<GlCoherenceRecord> out;
    GlCoherenceRecord r;
    for (uint64_t i = from; i < gl_renderer_coh_total(); ++i)
      if (gl_renderer_coh_get(i, &r) && r.kind == kind) out.push_back(r);
    return out;
  }
};

inline uint16_t rgb15(int r, int g, int b) {
  return (uint16_t)(r | (g << 5) | (b << 10));
}
