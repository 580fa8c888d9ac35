// A pipeline that cannot be built leaves no context behind and turns the OpenGL table into the
// software rasteriser on the CPU copy: the failure is logged and the picture still appears.
// A program of its own, since the failed context is gone for the rest of the process.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl_backend.h"
#include "render/gl_present.h"
#include "render/gl_state.h"
#include "render/sw_backend.h"

namespace {

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

uint32_t xy(int x, int y) {
  return ((uint32_t)(y & 0xFFFF) << 16) | (uint32_t)(x & 0xFFFF);
}

// A fill, a flat rectangle and a triangle, then the displayed 64 x 64 corner.
std::vector<uint32_t> draw_and_scan_out() {
  gpu_init();
  gp0({0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u});
  gp0({0x02102030u, xy(0, 0), xy(64, 64)});
  gp0({0x6000FF00u, xy(8, 8), xy(20, 10)});
  gp0({0x200000FFu, xy(30, 30), xy(60, 34), xy(40, 60)});
  std::vector<uint32_t> px(64 * 64);
  EXPECT_GT(gr_render_display(px.data(), 64 * 4, 0, 0, 64, 64), 0);
  return px;
}

TEST(GlFallback, ForcedPipelineFailureFallsBackToSoftwareAndStillDraws) {
  // Video only: the test builds (and breaks) the context itself.
  GL_TEST_REQUIRE(gl_test_video());
  gl_renderer_window_attributes();
  SDL_Window* w = SDL_CreateWindow("gl fallback", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();

  sw_backend_register();
  gr_set_backend(0);
  const std::vector<uint32_t> software = draw_and_scan_out();

  g_gl_force_pipeline_failure = 1;
  testing::internal::CaptureStderr();
  const int made = gl_renderer_init_context(w);
  const std::string err = testing::internal::GetCapturedStderr();
  g_gl_force_pipeline_failure = 0;
  EXPECT_EQ(made, 0);
  EXPECT_NE(err.find("psxtrelvik: GL pipeline init failed \xE2\x80\x94 falling back to software "
                     "renderer\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(gl_renderer_has_context(), 0);
  EXPECT_EQ(gl_renderer_raster_ok(), 0);

  testing::internal::CaptureStdout();
  gr_set_backend(1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("psxtrelvik: renderer = opengl (opengl)"), std::string::npos) << out;
  ASSERT_EQ(g_b, &GL_BACKEND);
  const std::vector<uint32_t> fallback = draw_and_scan_out();
  EXPECT_EQ(fallback, software);
  int lit = 0;
  for (uint32_t p : fallback) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, 1000);
  uint16_t peek = 0;
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, &peek), 0) << "no GPU copy to read";
  SDL_DestroyWindow(w);
}

// Shutdown makes the CPU copy current first; a new context takes the scale asked for since.
TEST(GlLifecycle, ShutdownKeepsTheDrawingAndTheNextContextTakesTheNewScale) {
  GL_TEST_REQUIRE(gl_test_video());
  gl_renderer_window_attributes();
  SDL_Window* w = SDL_CreateWindow("gl lifecycle", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  sw_backend_register();
  gr_set_backend(1);
  gr_set_scale(1);
  ASSERT_EQ(gl_renderer_init_context(w), 1);
  EXPECT_EQ(gr_scale(), 1);
  gpu_init();
  gl_renderer_restage_vram_after_savestate();
  gr_set_scale(2);
  EXPECT_EQ(gr_scale(), 1) << "the scale of a context is fixed";
  gr_fill_rect(10, 10, 4, 4, 0x1234 & 0x7FFF);
  EXPECT_EQ(gpu_get_vram_ptr()[10 * 1024 + 10], 0);
  gl_renderer_shutdown();
  EXPECT_EQ(gl_renderer_has_context(), 0);
  EXPECT_EQ(gpu_get_vram_ptr()[12 * 1024 + 12], 0x1234 & 0x7FFF) << "synced at shutdown";

  ASSERT_EQ(gl_renderer_init_context(w), 1);
  EXPECT_EQ(gr_scale(), 2);
  // At scale 2 the pack reads the top-left sub-pixel of each block: still the same words.
  gl_renderer_restage_vram_after_savestate();
  const uint16_t tex[2] = {0x0421, 0x7C1F};
  gr_vram_transfer_in(512, 0, 2, 1, tex);
  gr_set_color_modulation(128, 128, 128, 1);
  gr_draw_textured_rect(100, 100, 2, 1, 0, 0, 0, 0, 8 | (2 << 7));
  gr_draw_flat_rect(200, 100, 3, 3, 0x03E0);
  uint16_t got[3] = {0, 0, 0};
  ASSERT_EQ(gl_renderer_fbo_peek(100, 100, 2, 1, got), 1);
  EXPECT_EQ(got[0], 0x0421);
  EXPECT_EQ(got[1], 0x7C1F);
  ASSERT_EQ(gl_renderer_fbo_peek(12, 12, 1, 1, got), 1);
  EXPECT_EQ(got[0], 0x1234 & 0x7FFF) << "the new context started from the CPU copy";
  ASSERT_EQ(gl_renderer_fbo_peek(200, 100, 3, 1, got), 1);
  EXPECT_EQ(got[2], 0x03E0);
  gl_renderer_shutdown();
  gr_set_scale(1);
  SDL_DestroyWindow(w);
}

TEST(GlFallback, WithoutAContextEveryPresentIsANoOp) {
  ASSERT_EQ(gl_renderer_has_context(), 0);
  gl_renderer_present_probe_reset();
  const uint64_t records = gl_renderer_pres_total();
  const uint32_t px[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
  gl_renderer_present(px, 2, 2, 1, 0, 0);
  gl_renderer_present_blank();
  EXPECT_EQ(gl_renderer_present_hold_last(), 0);
  const uint8_t rgba[16] = {};
  EXPECT_EQ(gl_renderer_set_bezel(rgba, 2, 2), 0);
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 2, 2), 1) << "dropping the bezel always succeeds";
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 0, 120.0, 0.0, 60.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0) << "no context, no cadence";
  gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 0.0);
  uint64_t swaps = 9, skips = 9;
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
  EXPECT_EQ(swaps, 0u);
  EXPECT_EQ(skips, 0u);
  EXPECT_EQ(gl_renderer_pres_total(), records);
}

}  // namespace
