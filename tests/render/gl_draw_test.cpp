// Drawing rules of the OpenGL backend that the software rasteriser does not share, or that
// only the GPU side has: copies, batching, render-to-texture packs, texels and mask bits.
#include "gl_fixture.h"

namespace {

// Each test loads VRAM through the gr_ calls, draws, and compares exact 16-bit words from the
// GPU's copy with peek; the batching tests also read the counters in g_gl. Every textured draw
// sets its colour modulation first, and a test that turns on semi-transparency or mask checking
// turns it off again at its end.
class GlDraw : public GlTest {};

TEST_F(GlDraw, CopyAcrossTheRightEdgeCopiesOnlyUpToIt) {
  std::vector<uint16_t> src(64 * 16);
  // The words run from 1 to 1024, so a zero read back can only come from the fill.
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint16_t)(i + 1);
  gr_vram_transfer_in(1000, 0, 64, 16, src.data());  // wraps to columns 0..39 on the CPU side
  // Clears the target, including the wrapped columns 0..39, so that old words cannot pass for
  // copied ones.
  gr_fill_rect(0, 0, 64, 16, 0);
  gr_copy_rect(1000, 0, 0, 0, 64, 16);
  const std::vector<uint16_t> got = peek(0, 0, 64, 16);
  for (int y = 0; y < 16; ++y) {
    // 1024 - 1000 leaves 24 columns before the edge; the other 40 must keep the fill.
    for (int x = 0; x < 24; ++x) ASSERT_EQ(got[y * 64 + x], src[y * 64 + x]) << x << "," << y;
    for (int x = 24; x < 64; ++x) ASSERT_EQ(got[y * 64 + x], 0) << x << "," << y;
  }
}

TEST_F(GlDraw, OverlappingCopyReadsTheUnchangedSource) {
  std::vector<uint16_t> src(32 * 32);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint16_t)(i * 3 + 1);
  gr_vram_transfer_in(100, 100, 32, 32, src.data());
  // The target lies 4 right and 3 down inside the source, so a plain top-down copy in place would
  // read rows it had already overwritten.
  gr_copy_rect(100, 100, 104, 103, 32, 32);
  const std::vector<uint16_t> got = peek(104, 103, 32, 32);
  EXPECT_EQ(got, src);
}

TEST_F(GlDraw, FullFlatBatchAndKeyChangesDrawThePendingBatch) {
  // 2729 triangles leave 8187 vertices pending; the next one finds the batch full.
  for (int i = 0; i < 2729; ++i) gr_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
  EXPECT_EQ(g_gl.flat_n, 8187);
  gr_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
  EXPECT_EQ(g_gl.flat_n, 8190);
  // Three more vertices would make 8193, so the pending 8190 are drawn and this triangle opens a
  // new batch.
  gr_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
  EXPECT_EQ(g_gl.flat_n, 3);
  gr_set_semi_transparency(1, 1);
  // The count was already 3: without a flush on the key change it would now be 6.
  gr_draw_flat_triangle(10, 0, 14, 0, 10, 4, 1);
  EXPECT_EQ(g_gl.flat_n, 3) << "a semi-transparent triangle starts a batch of its own";
  EXPECT_EQ(g_gl.flat_semi, 1);
  gr_set_semi_transparency(0, 0);
}

TEST_F(GlDraw, SpriteFromAPageJustDrawnIntoIsPackedFirst) {
  gr_draw_flat_rect(512, 0, 16, 16, rgb15(5, 10, 15));  // into texture page 8
  gr_set_color_modulation(128, 128, 128, 1);
  // Taken after the rectangle, so that only records written from the sprite onwards count.
  const uint64_t from = gl_renderer_coh_total();
  gr_draw_textured_rect(0, 100, 16, 16, 0, 0, 0, 0, 8 | (2 << 7));
  EXPECT_FALSE(records_since(from, GL_COH_PACK).empty());
  EXPECT_EQ(peek(5, 105, 1, 1)[0], rgb15(5, 10, 15));
}

TEST_F(GlDraw, TexelZeroIsNeverDrawnAndBit15TexelsKeepTheirFlag) {
  const uint16_t tex[4] = {0, 0x8000, rgb15(31, 0, 0), (uint16_t)(rgb15(0, 31, 0) | 0x8000)};
  gr_vram_transfer_in(512, 0, 4, 1, tex);
  // The background is not black, so a skipped texel can be told from a drawn black one.
  gr_fill_rect(0, 200, 8, 1, rgb15(3, 3, 3));
  gr_set_color_modulation(128, 128, 128, 1);
  gr_draw_textured_rect(0, 200, 4, 1, 0, 0, 0, 0, 8 | (2 << 7));
  const std::vector<uint16_t> got = peek(0, 200, 4, 1);
  EXPECT_EQ(got[0], rgb15(3, 3, 3)) << "a zero texel is transparent";
  EXPECT_EQ(got[1], 0x8000) << "black with bit 15";
  EXPECT_EQ(got[2], rgb15(31, 0, 0));
  EXPECT_EQ(got[3], rgb15(0, 31, 0) | 0x8000);
}

TEST_F(GlDraw, MaskCheckProtectsPixelsWithBit15FromSpriteTexels) {
  const uint16_t tex[2] = {(uint16_t)(rgb15(31, 31, 0) | 0x8000), rgb15(0, 0, 31)};
  gr_vram_transfer_in(512, 0, 2, 1, tex);
  gr_set_color_modulation(128, 128, 128, 1);
  gr_set_mask_bits(0, 1);
  // The sprite is drawn with checking already on; it lands because the cleared pixels under it
  // have no bit 15.
  gr_draw_textured_rect(0, 300, 2, 1, 0, 0, 0, 0, 8 | (2 << 7));
  // A flat rectangle with mask checking leaves the protected texel pixel alone.
  gr_draw_flat_rect(0, 300, 2, 1, rgb15(1, 1, 1));
  const std::vector<uint16_t> got = peek(0, 300, 2, 1);
  EXPECT_EQ(got[0], rgb15(31, 31, 0) | 0x8000);
  EXPECT_EQ(got[1], rgb15(1, 1, 1)) << "a pixel without bit 15 is not protected";
  gr_set_mask_bits(0, 0);
}

TEST_F(GlDraw, SubtractiveSpriteDrawsInTwoPassesEvenWithoutMaskCheck) {
  const uint16_t tex[2] = {(uint16_t)(rgb15(4, 4, 4) | 0x8000), rgb15(4, 4, 4)};
  gr_vram_transfer_in(512, 0, 2, 1, tex);
  gr_fill_rect(0, 400, 2, 1, rgb15(20, 20, 20));
  gr_set_color_modulation(128, 128, 128, 1);
  gr_set_semi_transparency(1, 2);
  const uint64_t before = g_gl.tex_batches;
  // The flagged texel blends to 20 - 4 = 16 per channel, while the unflagged one replaces the
  // background with 4.
  gr_draw_textured_rect(0, 400, 2, 1, 0, 0, 0, 0, 8 | (2 << 7));
  EXPECT_EQ(g_gl.tex_key, 2);
  EXPECT_EQ(g_gl.tex_batches, before + 2) << "each triangle drawn at once";
  const std::vector<uint16_t> got = peek(0, 400, 2, 1);
  EXPECT_EQ(got[0], rgb15(16, 16, 16) | 0x8000) << "B - F for the flagged texel";
  EXPECT_EQ(got[1], rgb15(4, 4, 4)) << "opaque for the other";
  gr_set_semi_transparency(0, 0);
}

TEST_F(GlDraw, RectangleUvRunningBackwardsSamplesFromTheFarEnd) {
  // One texel more than the width, because the backward run starts at u = 64.
  std::vector<uint16_t> tex(65);
  for (int u = 0; u < 65; ++u) tex[u] = (uint16_t)(u + 1);
  gr_vram_transfer_in(512, 0, 65, 1, tex.data());
  gr_set_color_modulation(128, 128, 128, 1);
  // Pixel x samples texel 64 - x: the last pixel, 63, reads texel 1, and texel 0 is not reached.
  gr_draw_textured_rect_scaled(0, 450, 64, 1, 64, 0, 0, 1, 0, 0, 8 | (2 << 7));
  gr_draw_textured_rect_scaled(0, 451, 64, 1, 0, 0, 64, 1, 0, 0, 8 | (2 << 7));
  const std::vector<uint16_t> down = peek(0, 450, 64, 1), up = peek(0, 451, 64, 1);
  EXPECT_EQ(down[0], tex[64]);
  EXPECT_EQ(down[63], tex[1]);
  EXPECT_EQ(up[0], tex[0]);
  EXPECT_EQ(up[63], tex[63]);
}

}  // namespace
