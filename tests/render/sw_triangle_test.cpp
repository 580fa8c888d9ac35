// Triangles: coverage and the fill rule, shading, texel addressing, the texture window,
// transparency, the filter limits, and the one-triangle life of precise and perspective data.
#include "render/sw_internal.h"
#include "sw_fixture.h"

using Pixels = std::vector<std::pair<int, int>>;

TEST_F(SwTest, TwoHalvesOfASquareSplitItTenAndSix) {
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
  const Pixels upper = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1},
                        {2, 1}, {0, 2}, {1, 2}, {0, 3}};
  EXPECT_EQ(drawn(8, 8), upper);
  memset(test_vram(), 0, 512 * 1024 * 2);
  sw_draw_flat_triangle(0, 0, 0, 4, 4, 4, 0x03E0);
  const Pixels lower = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
  EXPECT_EQ(drawn(8, 8), lower);
}

TEST_F(SwTest, SharedEdgeLeavesNoGapAndNoOverlap) {
  // Two triangles of a 9 x 7 quad with a slanted shared edge, blended additively: any
  // overlap would show as a doubled value, any gap as zero.
  sw_set_semi_transparency(1, 1);
  sw_draw_flat_triangle(0, 0, 9, 0, 0, 7, rgb15(1, 0, 0));
  sw_draw_flat_triangle(9, 0, 0, 7, 9, 7, rgb15(1, 0, 0));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(px(x, y), rgb15(1, 0, 0)) << x << "," << y;
  EXPECT_EQ(count_nonzero(), 63);
}

TEST_F(SwTest, FlatAndOffscreenRowsDrawNothingOrClip) {
  sw_draw_flat_triangle(0, 5, 10, 5, 20, 5, 0x7FFF);
  EXPECT_EQ(count_nonzero(), 0);
  // Reaching above row 0: only rows 0 .. 3 of the lower part are drawn.
  sw_draw_flat_triangle(0, -4, 8, -4, 0, 4, 0x7FFF);
  const Pixels expect = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1},
                         {2, 1}, {0, 2}, {1, 2}, {0, 3}};
  EXPECT_EQ(drawn(16, 16), expect);
}

TEST_F(SwTest, GouraudInterpolatesAlongTheRow) {
  sw_draw_gouraud_triangle(0, 0, 0, 32, 0, rgb15(31, 0, 0), 0, 32, 0);
  EXPECT_EQ(px(0, 0), 0);
  EXPECT_EQ(px(16, 0), rgb15(15, 0, 0));  // trunc(16/32 * 31)
  EXPECT_EQ(px(31, 0), rgb15(30, 0, 0));
  EXPECT_EQ(px(32, 0), 0);  // the right edge is not drawn
  // Row 16: the lower edge has come down to red 31 + trunc(0.5 * -31) = 16 at x 16.
  EXPECT_EQ(px(15, 16), rgb15(15, 0, 0));
}

TEST_F(SwTest, CollinearTexturedTriangleDrawsNothingOnAnyPass) {
  sw_renderer_set_scale(2);
  px(0, 0) = 0x7FFF;
  sw_set_precise_triangle(1, 0, 0, 10 << 16, 3 << 16, 20 << 16, 40 << 16);
  sw_draw_textured_triangle(0, 0, 0, 0, 10, 10, 0, 0, 20, 20, 0, 0, 0, 0, 2 << 7);
  px(0, 0) = 0;
  EXPECT_EQ(count_nonzero(), 0);
  for (uint32_t p : hires(0, 0, 32, 32)) ASSERT_EQ(p, 0xFF000000u);
  EXPECT_EQ(g_precise_valid, 0);
}

TEST_F(SwTest, FourBitPageReadsTheRightNibble) {
  // tpage 10: page x 640; u 5 is word 641, bits 4-7.
  px(641, 0) = 0x00A0;
  px(16 * 3 + 0xA, 480) = rgb15(7, 8, 9);  // CLUT at x 48, row 480, entry 10
  sw_draw_textured_rect(200, 200, 1, 1, 5, 0, 48, 480, 10);
  EXPECT_EQ(px(200, 200), rgb15(7, 8, 9));
  // 8-bit: u 5 is word (X + 2), the high byte.
  px(642, 0) = 0x0300;
  px(48 + 3, 480) = rgb15(1, 2, 3);
  sw_draw_textured_rect(201, 200, 1, 1, 5, 0, 48, 480, 10 | (1 << 7));
  EXPECT_EQ(px(201, 200), rgb15(1, 2, 3));
}

TEST_F(SwTest, TextureWindowReplacesMaskedBits) {
  for (int u = 0; u < 256; ++u) px(u, 0) = (uint16_t)(u + 1);  // 15-bit page 0
  sw_set_texture_window(0x1F | (3 << 10));
  sw_draw_textured_rect(300, 300, 1, 1, 200, 0, 0, 0, 2 << 7);
  EXPECT_EQ(px(300, 300), 24 + 1);
}

TEST_F(SwTest, TexelZeroIsTransparentAndBlackWithFlagIsDrawn) {
  px(0, 0) = 0x0000;
  px(1, 0) = 0x8000;
  px(50, 50) = rgb15(9, 9, 9);
  px(51, 50) = rgb15(9, 9, 9);
  sw_draw_textured_rect(50, 50, 2, 1, 0, 0, 0, 0, 2 << 7);
  EXPECT_EQ(px(50, 50), rgb15(9, 9, 9));
  EXPECT_EQ(px(51, 50), 0);  // drawn, and the texel's flag is not stored
  // Semi-transparent mode 1: the black texel leaves the colour; the mask-set flag shows.
  px(51, 50) = rgb15(9, 9, 9);
  sw_set_semi_transparency(1, 1);
  sw_set_mask_bits(1, 0);
  sw_draw_textured_rect(50, 50, 2, 1, 0, 0, 0, 0, 2 << 7);
  EXPECT_EQ(px(50, 50), rgb15(9, 9, 9));
  EXPECT_EQ(px(51, 50), 0x8000 | rgb15(9, 9, 9));
}

TEST_F(SwTest, FilterNeverSamplesTheTexelPastTheGrowingEnd) {
  for (int u = 0; u < 16; ++u) px(u, 0) = rgb15(31, 0, 0);
  px(16, 0) = rgb15(0, 31, 0);
  for (int v = 1; v < 17; ++v)
    for (int u = 0; u < 17; ++u) px(u, v) = px(u, 0);
  sw_set_texture_filter(1);
  sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 0, 0, 0, 2 << 7);
  EXPECT_EQ(g_uv_lim[2], 15);
  int64_t drawn_px = 0;
  for (int y = 100; y < 116; ++y)
    for (int x = 100; x < 116; ++x) {
      if (!px(x, y)) continue;
      ++drawn_px;
      EXPECT_EQ((px(x, y) >> 5) & 31, 0) << x << "," << y;
    }
  EXPECT_GT(drawn_px, 100);
}

TEST_F(SwTest, PreciseAndPerspectiveApplyToOneTriangleOnly) {
  sw_renderer_set_scale(2);
  // Precise vertex (6, 0) where the integer one says (4, 0): the hi-res row 0 reaches x 11.
  sw_set_precise_triangle(1, 0, 0, 6 << 16, 0, 0, 4 << 16);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
  std::vector<uint32_t> hr = hires(0, 0, 8, 1);
  EXPECT_EQ(hr[10], 0xFFFFFFFFu);
  EXPECT_EQ(px(3, 0), 0x7FFF);
  EXPECT_EQ(px(4, 0), 0);
  sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.5f);
  EXPECT_EQ(g_precise_valid, 0);
  sw_draw_flat_triangle(0, 10, 4, 10, 0, 14, 0x7FFF);
  EXPECT_EQ(g_perspective_valid, 0);
  // The next triangle takes the integer vertices on the hi-res pass.
  sw_draw_flat_triangle(0, 20, 4, 20, 0, 24, 0x7FFF);
  hr = hires(0, 20, 8, 1);
  EXPECT_EQ(hr[7], 0xFFFFFFFFu);
  EXPECT_EQ(hr[8], 0xFF000000u);
}

TEST_F(SwTest, PerspectiveWeightsBendTheTextureCoordinate) {
  for (int u = 0; u < 256; ++u) px(u, 0) = (uint16_t)(u + 1);
  // u 0 at the left, 64 at the right; the right end is twice as far away, so the middle of
  // the row samples u = 64 * (0.5 * 0.5) / (0.5 + 0.5 * 0.5) = 21 instead of 32.
  sw_set_perspective_triangle(1, 1.0f, 0.5f, 1.0f);
  sw_draw_textured_triangle(0, 100, 0, 0, 64, 100, 64, 0, 0, 164, 0, 0, 0, 0, 2 << 7);
  EXPECT_EQ(px(32, 100), 21 + 1);
  sw_draw_textured_triangle(0, 200, 0, 0, 64, 200, 64, 0, 0, 264, 0, 0, 0, 0, 2 << 7);
  EXPECT_EQ(px(32, 200), 32 + 1);
}
