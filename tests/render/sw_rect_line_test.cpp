// Rectangles and lines: clipping, texel wrap and scaling, the hi-res blocks, the wide pass,
// and Bresenham points with their shading.
#include "gpu/ws_aspect_cone_math.h"
#include "render/sw_internal.h"
#include "sw_fixture.h"

using Pixels = std::vector<std::pair<int, int>>;

TEST_F(SwTest, FlatRectStopsAtTheDrawingAreaEdge) {
  // The right edge is inclusive: the rect covers columns 10 to 14, and 10, 11 and 12 remain.
  sw_set_draw_area(0, 0, 12, 511);
  sw_draw_flat_rect(10, 0, 5, 1, 0x7FFF);
  EXPECT_EQ(drawn(32, 2), (Pixels{{10, 0}, {11, 0}, {12, 0}}));
  // Width 0 draws nothing, so row 1 holds only the two columns that the next rect leaves, 0 and 1.
  sw_draw_flat_rect(10, 1, 0, 1, 0x7FFF);
  sw_draw_flat_rect(-3, 1, 5, 1, 0x7FFF);  // columns below 0 are skipped
  EXPECT_EQ(drawn(32, 2), (Pixels{{10, 0}, {11, 0}, {12, 0}, {0, 1}, {1, 1}}));
}

TEST_F(SwTest, TexturedRectAtScaleTwoMakesBlocks) {
  sw_renderer_set_scale(2);
  px(0, 0) = rgb15(31, 0, 0);
  px(1, 0) = rgb15(0, 31, 0);
  // Page 0 in 15-bit mode reads texels straight from VRAM at (0, 0), so the two pixels stored
  // above are the texture.
  sw_draw_textured_rect(100, 100, 2, 1, 0, 0, 0, 0, 2 << 7);
  EXPECT_EQ(px(100, 100), rgb15(31, 0, 0));
  EXPECT_EQ(px(101, 100), rgb15(0, 31, 0));
  const std::vector<uint32_t> hr = hires(100, 100, 2, 1);  // 4 x 2
  // Row by row, 8-bit ARGB with full alpha: each native pixel becomes a 2 x 2 block.
  const std::vector<uint32_t> expect = {0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00,
                                        0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00};
  EXPECT_EQ(hr, expect);
}

TEST_F(SwTest, TexturedRectWrapsItsTexelColumns) {
  // Storing u + 1 names the column in each texel and keeps column 0 from being the transparent
  // value 0.
  for (int u = 0; u < 256; ++u) px(u, 0) = (uint16_t)(u + 1);
  sw_draw_textured_rect(0, 100, 16, 1, 250, 0, 0, 0, 2 << 7);
  // Pixel 5 reads column 255 and pixel 6 wraps to column 0, giving 256 and then 1.
  for (int j = 0; j < 16; ++j) EXPECT_EQ(px(j, 100), ((250 + j) & 0xFF) + 1) << j;
  sw_set_texture_filter(1);
  sw_draw_textured_rect(0, 101, 16, 1, 250, 0, 0, 0, 2 << 7);
  // Columns 250 to 265 cross the wrap, so the filter's u limits open to the whole page. The rect
  // from 10 does not wrap and keeps its own span, 10 to 10 + 16 - 1.
  EXPECT_EQ(g_uv_lim[0], 0);
  EXPECT_EQ(g_uv_lim[2], 255);
  sw_draw_textured_rect(0, 102, 16, 1, 10, 0, 0, 0, 2 << 7);
  EXPECT_EQ(g_uv_lim[0], 10);
  EXPECT_EQ(g_uv_lim[2], 25);
}

TEST_F(SwTest, ScaledRectRepeatsEachTexelColumn) {
  for (int u = 0; u < 256; ++u) px(u, 0) = (uint16_t)(u + 1);
  sw_draw_textured_rect_scaled(0, 100, 32, 1, 0, 0, 16, 1, 0, 0, 2 << 7);
  // Sixteen columns over 32 pixels step u by one half: pixels 6 and 7 both read column 3.
  for (int j = 0; j < 32; ++j) EXPECT_EQ(px(j, 100), j / 2 + 1) << j;
  // u0 > u1 mirrors.
  sw_draw_textured_rect_scaled(0, 101, 4, 1, 8, 0, 4, 1, 0, 0, 2 << 7);
  // u falls from 8 by 1 per pixel, and the end value 4 is not reached: the last pixel reads column
  // 5.
  EXPECT_EQ(px(0, 101), 8 + 1);
  EXPECT_EQ(px(3, 101), 5 + 1);
}

TEST_F(SwTest, LinePlotsBresenhamPointsWithBothEnds) {
  sw_draw_line(0, 0, 3, 1, 0x7FFF);
  // The exact heights are 0, 1/3, 2/3 and 1, so the step to row 1 comes at x 2.
  EXPECT_EQ(drawn(8, 8), (Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
  memset(test_vram(), 0, 512 * 1024 * 2);
  sw_draw_line(3, 1, 0, 0, 0x7FFF);
  // Only the count is checked for the reversed line, so this does not fix which row its middle
  // points take.
  EXPECT_EQ(drawn(8, 8).size(), 4u);
  memset(test_vram(), 0, 512 * 1024 * 2);
  sw_draw_line(5, 5, 5, 5, 0x7FFF);
  EXPECT_EQ(drawn(8, 8), (Pixels{{5, 5}}));
}

TEST_F(SwTest, ShadedLineEndsOnItsSecondColour) {
  sw_draw_shaded_line(0, 0, rgb15(0, 31, 0), 3, 0, rgb15(31, 0, 0));
  EXPECT_EQ(px(0, 0), rgb15(0, 31, 0));
  // The change in each channel is cut toward zero before it is added to the first colour: green is
  // 31 + trunc(-10.33) = 21 here and 31 + trunc(-20.67) = 11 at the next point.
  EXPECT_EQ(px(1, 0), rgb15(10, 21, 0));
  EXPECT_EQ(px(2, 0), rgb15(20, 11, 0));
  EXPECT_EQ(px(3, 0), rgb15(31, 0, 0));
}

TEST_F(SwTest, WideFlatRectAcrossTheNativeWidthFillsWholeRows) {
  // Wide width 400 with margins of 40: the native picture is 320 wide at VRAM x 0.
  sw_wide_configure(400, 40);
  ASSERT_NE(sw_wide_set_target(0), nullptr);
  // A rect that spans the native width is widened into both margins; the 10-pixel one below keeps
  // its width and is only shifted by the margin.
  sw_draw_flat_rect(0, 10, 320, 2, rgb15(0, 0, 31));
  sw_draw_flat_rect(100, 20, 10, 1, rgb15(31, 0, 0));
  std::vector<uint32_t> out(400 * 1);
  ASSERT_EQ(sw_render_wide_display(out.data(), 400 * 4, 0, 10, 1), 400);
  for (int x = 0; x < 400; ++x) ASSERT_EQ(out[x], 0xFF0000FFu) << x;
  sw_render_wide_display(out.data(), 400 * 4, 0, 20, 1);
  EXPECT_EQ(out[139], 0xFF000000u);
  EXPECT_EQ(out[140], 0xFFFF0000u);  // margin 40 + x 100
  EXPECT_EQ(out[149], 0xFFFF0000u);
  EXPECT_EQ(out[150], 0xFF000000u);
  EXPECT_EQ(px(99, 20), 0);
  EXPECT_EQ(px(100, 20), rgb15(31, 0, 0));
}

TEST_F(SwTest, LinePointOutsideTheAreaStillReachesTheWideSurface) {
  sw_renderer_set_scale(2);
  sw_wide_configure(400, 40);
  ASSERT_NE(sw_wide_set_target(0), nullptr);
  sw_set_draw_area(10, 0, 300, 511);
  sw_draw_line(5, 3, 5, 3, rgb15(31, 31, 31));
  EXPECT_EQ(px(5, 3), 0);
  for (uint32_t p : hires(5, 3, 1, 1)) EXPECT_EQ(p, 0xFF000000u);
  std::vector<uint32_t> out(800 * 2);
  // The return value counts pixels: one native row at scale 2 is two output rows of 800.
  ASSERT_EQ(sw_render_wide_display(out.data(), 800 * 4, 0, 3, 1), 1600);
  // Block at columns 2 (5 + 40) .. + 1, rows 6 and 7.
  EXPECT_EQ(out[89], 0xFF000000u);
  EXPECT_EQ(out[90], 0xFFFFFFFFu);
  EXPECT_EQ(out[91], 0xFFFFFFFFu);
  EXPECT_EQ(out[800 + 91], 0xFFFFFFFFu);
  EXPECT_EQ(out[92], 0xFF000000u);
}

TEST_F(SwTest, BackdropStretchScalesAboutTheNativeCentre) {
  sw_wide_configure(400, 40);  // native width 320
  sw_wide_set_target(64);      // framebuffer at VRAM x 64: centre 64 + 160
  struct Case {
    int32_t pct, x, expect;
  };
  // The result is 224 + (x - 224) * factor, rounded. A percentage of 0 takes the factor from the
  // widths, 1.25 here: x 63 gives 224 - 161 * 1.25 = 22.75, so 23.
  const Case cases[] = {
      {0, 64, 24},  {0, 384, 424}, {0, 224, 224},  // factor 400 / 320: native edges to wide edges
      {150, 64, -16}, {100, 70, 70},
      {150, 65, -15},  // -14.5: halves go away from zero
      {0, 63, 23},     // 22.75
  };
  // The percentage is a global that other tests share, so it is put back after the loop.
  const int32_t saved = g_ws_bd_stretch_pct;
  for (const Case& c : cases) {
    g_ws_bd_stretch_pct = c.pct;
    EXPECT_EQ(sw_backdrop_stretch_x(c.x), c.expect) << c.pct << " " << c.x;
  }
  g_ws_bd_stretch_pct = saved;
}
