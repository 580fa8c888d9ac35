// Wide render targets: the second draw into the current target, skipped inside the centre that
// the wide-fast copy fills, full-width background rectangles, slot lifetime and margin clears.
#include "gl_fixture.h"

extern int32_t g_ws_bd_stretch_on;

namespace {

constexpr int32_t kW = 368, kO = 24;

class GlWide : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    saved_stretch_ = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    gr_wide_configure(kW, kO);
    ASSERT_NE(gr_wide_set_target(0), nullptr);
  }
  void TearDown() override {
    g_ws_bd_stretch_on = saved_stretch_;
    gl_renderer_set_wide_fast(1);
    GlTest::TearDown();
  }
  // The whole wide target, without the wide-fast copy of the centre.
  static std::vector<uint32_t> dump_without_centre_copy() {
    gl_renderer_set_wide_fast(0);
    std::vector<uint32_t> px((size_t)kW * 512);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(gr_wide_dump_full(px.data(), (int32_t)px.size(), &w, &h, 0), kW * 512);
    EXPECT_EQ(w, (uint32_t)kW);
    EXPECT_EQ(h, 512u);
    return px;
  }
  static bool lit(const std::vector<uint32_t>& px, int32_t x, int32_t y) {
    return (px[(size_t)y * kW + x] & 0xFFFFFF) != 0;
  }
  int32_t saved_stretch_ = 1;
};

TEST_F(GlWide, TriangleInsideTheCentreIsLeftToTheWideFastCopy) {
  gr_draw_flat_triangle(10, 10, 300, 10, 150, 60, rgb15(31, 0, 0));
  gr_vram_read(0, 0);  // draws the batch
  const std::vector<uint32_t> px = dump_without_centre_copy();
  for (int32_t x = 0; x < kW; ++x)
    for (int32_t y = 0; y < 64; ++y) ASSERT_FALSE(lit(px, x, y)) << x << "," << y;
}

TEST_F(GlWide, TriangleIntoTheMarginIsDrawnShiftedByTheOffset) {
  gr_draw_flat_triangle(-20, 10, 100, 10, 40, 60, rgb15(0, 31, 0));
  const std::vector<uint32_t> px = dump_without_centre_copy();
  int32_t min_x = kW, max_x = -1;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < kW; ++x)
      if (lit(px, x, y)) min_x = x < min_x ? x : min_x, max_x = x > max_x ? x : max_x;
  // Vertex x -20..100 lands at wide x 4..124; the pixels lie inside that span.
  EXPECT_GE(min_x, 4);
  EXPECT_LE(min_x, 5);
  EXPECT_EQ(max_x, 123);
  EXPECT_EQ(px[(size_t)12 * kW + 10], 0xFF00F800u) << std::hex << px[12 * kW + 10];
}

TEST_F(GlWide, FullScreenRectangleFillsTheWholeWideWidth) {
  gr_draw_flat_rect(0, 100, 320, 10, rgb15(0, 0, 31));
  const std::vector<uint32_t> px = dump_without_centre_copy();
  for (int32_t x : {0, 1, 23, 24, 200, 343, 344, 367}) {
    EXPECT_TRUE(lit(px, x, 105)) << x;
    EXPECT_FALSE(lit(px, x, 99)) << x;
    EXPECT_FALSE(lit(px, x, 110)) << x;
  }
}

TEST_F(GlWide, WideFastCopyBringsTheCentre) {
  gr_fill_rect(0, 0, 320, 240, rgb15(31, 31, 0));
  std::vector<uint32_t> px((size_t)kW * 512);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(gr_wide_dump_full(px.data(), (int32_t)px.size(), &w, &h, 0), kW * 512);
  EXPECT_TRUE(lit(px, kO, 0));
  EXPECT_TRUE(lit(px, kW - kO - 1, 239));
  EXPECT_FALSE(lit(px, kO - 1, 0));
  EXPECT_FALSE(lit(px, kW - kO, 0));
  std::vector<uint32_t> rows((size_t)kW * 10);
  EXPECT_EQ(gr_render_wide_display(rows.data(), kW * 4, 0, 230, 10), kW * 10);
  EXPECT_TRUE((rows[kO] & 0xFF000000u) == 0xFF000000u && (rows[kO] & 0xFFFFFF) != 0);
}

TEST_F(GlWide, SlotsLiveUntilTheWidthChanges) {
  const GLuint fbo = g_gl.wide[0].fbo;
  ASSERT_NE(fbo, 0u);
  gr_wide_configure(kW, kO);
  EXPECT_EQ(g_gl.wide[0].fbo, fbo);
  EXPECT_EQ(g_gl.wide[0].base, 0);
  gr_wide_configure(400, 40);
  EXPECT_EQ(g_gl.wide[0].fbo, 0u);
  EXPECT_EQ(g_gl.wide_cur, -1);
  // Four display bases get targets, a fifth none.
  for (int32_t b = 0; b < 4; ++b) EXPECT_NE(gr_wide_set_target(b * 320), nullptr) << b;
  EXPECT_EQ(gr_wide_set_target(1000), nullptr);
  gr_wide_configure(0, 0);
  EXPECT_EQ(g_gl.wide_w, 0);
}

TEST_F(GlWide, MarginClearWithFlagOneClearsOnlyTheLeftMargin) {
  gr_wide_clear_margins(0, 0, 20, rgb15(31, 0, 0), 1);
  const std::vector<uint32_t> px = dump_without_centre_copy();
  EXPECT_TRUE(lit(px, 0, 5));
  EXPECT_TRUE(lit(px, kO - 1, 19));
  EXPECT_FALSE(lit(px, kO, 5));
  EXPECT_FALSE(lit(px, kW - 1, 5));
  EXPECT_FALSE(lit(px, 0, 20));
  gr_wide_clear(0, 30, 2, rgb15(0, 31, 0));
  const std::vector<uint32_t> all = dump_without_centre_copy();
  EXPECT_TRUE(lit(all, kW / 2, 31));
  EXPECT_FALSE(lit(all, kW / 2, 32));
}

TEST_F(GlWide, AblationModesLeaveOutTheWideWorkStepByStep) {
  // Mode 0 draws into the wide target, 1 does no wide work (not even full-width rectangles),
  // 2 prepares the redraw but leaves the draw out, 3 draws the redraw into the colour target
  // (shifted by the offset, so it lands 24 columns to the right of the original).
  struct {
    int mode;
    bool in_wide, full_width, in_colour_target;
  } cases[] = {{0, true, true, false},
               {1, false, false, false},
               {2, false, true, false},
               {3, false, true, true}};
  for (const auto& c : cases) {
    gr_wide_configure(0, 0);
    gr_wide_configure(kW, kO);
    ASSERT_NE(gr_wide_set_target(0), nullptr);
    gr_fill_rect(0, 0, 1024, 512, 0);
    gl_renderer_set_ws_ablate(c.mode);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), c.mode);
    gr_draw_flat_triangle(-20, 10, 100, 10, 40, 60, rgb15(0, 31, 0));
    gr_draw_flat_rect(0, 100, 320, 10, rgb15(0, 0, 31));
    const std::vector<uint32_t> px = dump_without_centre_copy();
    EXPECT_EQ(lit(px, 10, 12), c.in_wide) << c.mode;
    EXPECT_EQ(lit(px, 1, 105), c.full_width) << c.mode;
    // Row 12 of the triangle ends near VRAM x 97 itself; the redraw adds up to x 121.
    uint8_t rgba[4], st = 0;
    target_pixel(115, 12, rgba, &st);
    EXPECT_EQ(rgba[1] != 0, c.in_colour_target) << c.mode;
    gl_renderer_set_wide_fast(1);
  }
  gl_renderer_set_ws_ablate(7);
  EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
}

}  // namespace
