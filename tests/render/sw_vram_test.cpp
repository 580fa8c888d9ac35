// Fills, copies, single words and transfers: wrapping, the mask rules of copies, the clamp
// of oversized copies, and keeping the hi-res surface in step.
#include "gpu/gpu_dirty.h"
#include "render/sw_internal.h"
#include "sw_fixture.h"

namespace {

void pattern() {
  for (size_t k = 0; k < 512 * 1024; ++k) test_vram()[k] = (uint16_t)((k * 2654435761u) >> 17);
}

}  // namespace

TEST_F(SwTest, FillWrapsAtTheRightEdge) {
  sw_fill_rect(1008, 0, 32, 2, 0x1234);
  for (int y = 0; y < 2; ++y) {
    for (int x = 1008; x < 1024; ++x) EXPECT_EQ(px(x, y), 0x1234);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px(x, y), 0x1234);
  }
  EXPECT_EQ(count_nonzero(), 64);
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_fill_rect(0, 100, 16, 0, 0x7FFF);
  EXPECT_EQ(count_nonzero(), 64);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
  gpu_vram_dirty_set_tracking(0);
}

// Spans of every length up to past the widest store, at every offset in a 16-byte line:
// exactly the span's words take the colour, whichever stores cover them.
TEST_F(SwTest, FillSpanStoresExactlyItsWords) {
  uint16_t row[160];
  for (int64_t n = 0; n <= 120; ++n)
    for (int off = 0; off < 8; ++off) {
      for (int k = 0; k < 160; ++k) row[k] = (uint16_t)(0x5000 + k);
      sw_fill_span(row + 16 + off, n, 0x2A55);
      for (int k = 0; k < 160; ++k) {
        const bool inside = k >= 16 + off && k < 16 + off + n;
        ASSERT_EQ(row[k], inside ? 0x2A55 : 0x5000 + k) << "n " << n << " offset " << off;
      }
    }
}

TEST_F(SwTest, FillIgnoresTheMaskCheck) {
  px(3, 3) = 0x8000 | 0x1F;
  sw_set_mask_bits(1, 1);
  sw_fill_rect(0, 0, 16, 16, 0x0421);
  EXPECT_EQ(px(3, 3), 0x0421);
}

TEST_F(SwTest, CopyOneRowDownOntoItselfRepeatsTheFirstRow) {
  pattern();
  std::vector<uint16_t> first(test_vram() + 10 * 1024, test_vram() + 11 * 1024);
  sw_copy_rect(0, 10, 0, 11, 1024, 8);
  for (int y = 11; y < 19; ++y)
    for (int x = 0; x < 1024; ++x) ASSERT_EQ(px(x, y), first[x]) << x << "," << y;
  // Inside one row the source is read whole first.
  for (int x = 0; x < 8; ++x) px(x, 40) = (uint16_t)(x + 1);
  sw_copy_rect(0, 40, 1, 40, 8, 1);
  for (int x = 1; x < 9; ++x) EXPECT_EQ(px(x, 40), x);
}

TEST_F(SwTest, CopyMaskRulesApplyToVramAndHires) {
  sw_renderer_set_scale(2);
  sw_fill_rect(0, 0, 16, 1, 0x001F);
  sw_fill_rect(16, 0, 16, 1, 0x03E0);
  sw_vram_write(17, 0, 0x8000 | 0x03E0);
  sw_set_mask_bits(1, 1);
  sw_copy_rect(0, 0, 16, 0, 4, 1);
  EXPECT_EQ(px(16, 0), 0x8000 | 0x001F);
  EXPECT_EQ(px(17, 0), 0x8000 | 0x03E0);  // kept
  EXPECT_EQ(px(18, 0), 0x8000 | 0x001F);
  const std::vector<uint32_t> hr = hires(16, 0, 3, 1);
  EXPECT_EQ(hr[0], 0xFFFF0000u);
  EXPECT_EQ(hr[2], 0xFF00FF00u);
  EXPECT_EQ(hr[6 + 3], 0xFF00FF00u);
  EXPECT_EQ(hr[4], 0xFFFF0000u);
}

// The row buffer holds one VRAM row: wider or taller requests act as the full-size copy
// instead of running past it.
TEST_F(SwTest, OversizedCopyIsClampedToVram) {
  struct Case {
    int32_t sx, sy, dx, dy, w, h, w_clamped, h_clamped;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 5000, 3, 1024, 3},
      {512, 0, 100, 7, 1025, 2, 1024, 2},
      {0, 0, 0, 256, 4, 100000, 4, 512},
  };
  for (const Case& c : cases) {
    sw_renderer_set_scale(2);
    pattern();
    sw_vram_transfer_in(0, 0, 1024, 512, test_vram());
    std::vector<uint16_t> expect(test_vram(), test_vram() + 512 * 1024);
    sw_copy_rect(c.sx, c.sy, c.dx, c.dy, c.w_clamped, c.h_clamped);
    std::vector<uint16_t> tmp(test_vram(), test_vram() + 512 * 1024);
    std::vector<uint32_t> hr_expect = hires(0, 0, 1024, 512);
    expect.swap(tmp);
    memcpy(test_vram(), tmp.data(), tmp.size() * 2);
    sw_vram_transfer_in(0, 0, 1024, 512, test_vram());
    sw_copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    EXPECT_TRUE(memcmp(test_vram(), expect.data(), expect.size() * 2) == 0) << c.w << "x" << c.h;
    EXPECT_TRUE(hires(0, 0, 1024, 512) == hr_expect) << c.w << "x" << c.h;
  }
}

TEST_F(SwTest, TransferInWrapsAndTransferOutReadsVramOnly) {
  std::vector<uint16_t> src(48 * 16);
  for (size_t k = 0; k < src.size(); ++k) src[k] = (uint16_t)(k + 1);
  sw_vram_transfer_in(1000, 500, 48, 16, src.data());
  EXPECT_EQ(px(1000, 500), 1);
  EXPECT_EQ(px(0, 500), 25);         // column 1024 wrapped
  EXPECT_EQ(px(23, 511), 12 * 48);   // row 11 of the source, last column
  EXPECT_EQ(px(23, 3), 16 * 48);     // last word, row 3 after wrapping
  EXPECT_EQ(count_nonzero(), 48 * 16);
  std::vector<uint16_t> back(48 * 16);
  sw_vram_transfer_out(1000, 500, 48, 16, back.data());
  EXPECT_EQ(back, src);
  // What only the hi-res and wide surfaces hold never comes back.
  sw_renderer_set_scale(2);
  sw_wide_configure(400, 40);
  sw_wide_set_target(0);
  sw_wide_clear(0, 0, 512, 0x7FFF);
  sw_set_precise_triangle(1, 0, 0, 900 << 16, 0, 0, 400 << 16);
  sw_draw_flat_triangle(0, 0, 1, 0, 0, 1, 0x7FFF);
  std::vector<uint16_t> region(64 * 64);
  sw_vram_transfer_out(100, 100, 64, 64, region.data());
  for (uint16_t w : region) ASSERT_EQ(w, 0);
}

TEST_F(SwTest, WholeVramTransferRebuildsTheHiresSurface) {
  pattern();
  sw_renderer_set_scale(2);
  sw_vram_transfer_in(0, 0, 1024, 512, test_vram());
  const std::vector<uint32_t> hr = hires(0, 0, 1024, 512);
  for (int r = 0; r < 1024; r += 7)
    for (int c = 0; c < 2048; c += 3)
      ASSERT_EQ(hr[(size_t)r * 2048 + c], sw_to_rgb32(px(c / 2, r / 2))) << c << "," << r;
  // Single words and fills keep the blocks in step.
  sw_vram_write(1023 + 1024, 511, 0x7C00);  // wraps to (1023, 511)
  EXPECT_EQ(sw_vram_read(-1, -1), 0x7C00);
  const std::vector<uint32_t> corner = hires(1023, 511, 1, 1);
  for (uint32_t p : corner) EXPECT_EQ(p, 0xFF0000FFu);
  sw_fill_rect(1008, 0, 32, 1, 0x03E0);
  const std::vector<uint32_t> fill = hires(1020, 0, 8, 1);
  for (uint32_t p : fill) EXPECT_EQ(p, 0xFF00FF00u);
}
