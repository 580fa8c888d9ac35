// Settings and the pixel store rule: scale, drawing area, perspective weights, modulation,
// the four blending formulas, the mask bits and the dirty rows.
#include <math.h>

#include "gpu/gpu_dirty.h"
#include "render/sw_internal.h"
#include "sw_fixture.h"

TEST_F(SwTest, SetScaleClampsAndSizesTheSurface) {
  // Scales are held to 1 to 4. At 1 there is no hi-res surface and its pointer is null, though the
  // size fields still give the VRAM size.
  sw_renderer_set_scale(0);
  EXPECT_EQ(sw_renderer_scale(), 1);
  EXPECT_EQ(g_hr, nullptr);
  EXPECT_EQ(g_hr_w, 1024);
  EXPECT_EQ(g_hr_h, 512);
  sw_renderer_set_scale(7);
  EXPECT_EQ(sw_renderer_scale(), 4);
  ASSERT_NE(g_hr, nullptr);
  EXPECT_EQ(g_hr_w, 4096);
  EXPECT_EQ(g_hr_h, 2048);
  uint32_t out[16];
  // One native pixel at scale 4 is 4 x 4 pixels, which just fills the buffer; the pitch of 16 is
  // in bytes, four pixels of 4 bytes.
  EXPECT_EQ(sw_render_display_hires(out, 16, 0, 0, 1, 1), 16);
  sw_renderer_set_scale(1);
  EXPECT_EQ(g_hr, nullptr);
}

TEST_F(SwTest, DrawAreaIsClampedToVram) {
  // The order is left, top, right, bottom. Each value is clamped by itself, so a top below the
  // bottom is kept and not swapped.
  sw_set_draw_area(-5, 600, 2000, -1);
  int32_t a, b, c, d;
  sw_get_draw_area(&a, &b, &c, &d);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 511);
  EXPECT_EQ(c, 1023);
  EXPECT_EQ(d, 0);
  // An area whose right edge lies left of its left edge draws nothing.
  sw_set_draw_area(20, 0, 10, 511);
  sw_draw_flat_rect(0, 0, 64, 4, 0x7FFF);
  EXPECT_EQ(count_nonzero(), 0);
}

TEST_F(SwTest, PerspectiveWeightsMustAllBePositive) {
  // The counter is compared with its value before the calls, so earlier tests do not matter.
  const uint32_t before = sw_perspective_triangle_count();
  sw_set_perspective_triangle(1, 0.5f, 0.0f, 1.0f);
  EXPECT_EQ(g_perspective_valid, 0);
  // Every comparison with NaN is false, so the check has to ask for "greater than 0"; rejecting "0
  // or less" would let NaN through.
  sw_set_perspective_triangle(1, 0.5f, NAN, 1.0f);
  EXPECT_EQ(g_perspective_valid, 0);
  EXPECT_EQ(sw_perspective_triangle_count(), before);
  sw_set_perspective_triangle(1, 0.5f, 0.25f, 1.0f);
  EXPECT_EQ(g_perspective_valid, 1);
  EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
}

TEST_F(SwTest, ColorModulationScalesTexels) {
  struct Case {
    int32_t mod;
    uint16_t texel, expect;
  };
  // The factor is the modulation's top five bits and 16 is neutral: 0xFF gives 31, so 10 becomes
  // 10 * 31 / 16 = 19 and 20 would become 38, clamped to 31.
  const Case cases[] = {
      {0x80, rgb15(20, 10, 31), rgb15(20, 10, 31)},  // neutral
      {0xFF, rgb15(10, 20, 1), rgb15(19, 31, 1)},    // 31: nearly doubles, clamped
      {0x40, rgb15(20, 10, 31), rgb15(10, 5, 15)},
  };
  for (const Case& c : cases) {
    px(0, 0) = c.texel;  // 15-bit page 0
    px(100, 100) = 0;
    sw_set_color_modulation(c.mod, c.mod, c.mod, 0);
    sw_draw_textured_rect(100, 100, 1, 1, 0, 0, 0, 0, 2 << 7);
    EXPECT_EQ(px(100, 100), c.expect) << "modulation " << c.mod;
  }
  sw_set_color_modulation(0xFF, 0x80, 0x00, 0);
  EXPECT_EQ(g_mod_r, 31);
  EXPECT_EQ(g_mod_g, 16);
  EXPECT_EQ(g_mod_b, 0);
  sw_set_color_modulation(0x40, 0x40, 0x40, 1);  // raw: unmodulated
  // The texel is still that of the last case, which 0x40 would halve to (10, 5, 15).
  sw_draw_textured_rect(100, 100, 1, 1, 0, 0, 0, 0, 2 << 7);
  EXPECT_EQ(px(100, 100), rgb15(20, 10, 31));
}

TEST_F(SwTest, BlendModesOnEdgeValues) {
  struct Case {
    int32_t mode, b, f, expect;
  };
  // B is the pixel already there and F the drawn colour. The modes give (B + F) / 2, B + F, B - F
  // and B + F / 4, held to 0 to 31. Mode 0 halves the sum, not each part: 31 and 31 give 31, not
  // 30. In mode 3, F 31 adds 7.
  const Case cases[] = {
      {0, 31, 31, 31}, {0, 0, 31, 15}, {0, 31, 0, 15},
      {1, 20, 20, 31}, {1, 0, 31, 31}, {1, 3, 4, 7},
      {2, 10, 31, 0},  {2, 31, 10, 21}, {2, 0, 0, 0},
      {3, 30, 31, 31}, {3, 0, 31, 7},  {3, 31, 0, 31},
  };
  for (const Case& c : cases) {
    // The background is stored anew for each case because the blend before it changed the pixel.
    px(5, 5) = rgb15(c.b, c.b, c.b);
    sw_set_semi_transparency(1, c.mode);
    sw_draw_flat_rect(5, 5, 1, 1, rgb15(c.f, c.f, c.f));
    EXPECT_EQ(px(5, 5), rgb15(c.expect, c.expect, c.expect))
        << "mode " << c.mode << " B " << c.b << " F " << c.f;
  }
  // Without semi-transparency the colour replaces the pixel.
  sw_set_semi_transparency(0, 1);
  sw_draw_flat_rect(5, 5, 1, 1, rgb15(1, 2, 3));
  EXPECT_EQ(px(5, 5), rgb15(1, 2, 3));
}

TEST_F(SwTest, MaskCheckKeepsMarkedPixelsAndMaskSetMarksEveryStore) {
  px(1, 0) = 0x8000 | rgb15(3, 3, 3);
  // The first argument sets bit 15 on stores, the second protects pixels that already have it.
  sw_set_mask_bits(0, 1);
  sw_draw_flat_rect(0, 0, 4, 1, rgb15(31, 0, 0));
  sw_draw_line(0, 0, 3, 0, rgb15(0, 31, 0));
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, rgb15(0, 0, 31));
  EXPECT_EQ(px(1, 0), 0x8000 | rgb15(3, 3, 3));
  // All three shapes cover this unmarked pixel, so it shows the last one, the blue triangle.
  EXPECT_EQ(px(0, 0), rgb15(0, 0, 31));
  sw_set_mask_bits(1, 0);
  sw_draw_flat_rect(0, 1, 3, 1, rgb15(31, 0, 0));
  sw_set_semi_transparency(1, 0);
  sw_draw_flat_triangle(0, 2, 8, 2, 0, 10, rgb15(0, 0, 31));
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(px(x, 1), 0x8000 | rgb15(31, 0, 0));
    // The first triangle left these pixels blue and unmarked, so bit 15 can only come from the
    // blended one.
    EXPECT_TRUE(px(x, 2) & 0x8000);
  }
}

TEST_F(SwTest, DrawingMarksTheRowsItWrites) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_draw_flat_triangle(0, 10, 8, 10, 0, 14, 0x7FFF);  // rows 10-13
  sw_draw_line(0, 100, 0, 100, 0x7FFF);                // row 100
  sw_fill_rect(0, 510, 16, 4, 0x1234);                 // rows 510, 511, 0, 1
  const uint64_t* mask = gpu_vram_dirty_mask();
  // The mask has one bit per row, 64 rows to a word. Word 0 holds rows 10 to 13 and the fill's
  // wrapped rows 0 and 1; row 100 is bit 36 of word 1, and rows 510 and 511 are the top bits of
  // word 7.
  EXPECT_EQ(mask[0], (0xFull << 10) | 0x3ull);
  EXPECT_EQ(mask[1], 1ull << (100 - 64));
  EXPECT_EQ(mask[7], 3ull << 62);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 9u);
  // Tracking is global and is switched off again for the tests that follow.
  gpu_vram_dirty_set_tracking(0);
}
