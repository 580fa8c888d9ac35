// Scan-out to 0xFFRRGGBB and the four keyed wide surfaces: creation, reconfiguration,
// clears, margin clears, scan-out and the full dump.
#include "render/sw_internal.h"
#include "sw_fixture.h"

// Known 15-bit words are planted straight in VRAM through px, or in a keyed wide surface through
// its clears, then read back through a scan-out call that fills 0xFFRRGGBB pixels and returns how
// many it wrote. The wide tests share the renderer's global width, margin and slots, so each
// begins with sw_wide_configure, and the fixture's configure(0, 0) before and after keeps surfaces
// out of the next test.
TEST_F(SwTest, ScanOutConvertsEachChannel) {
  struct Case {
    uint16_t word;
    uint32_t rgb;
  };
  // Five bits widen as (v << 3) | (v >> 2): 16 gives 128 | 4 = 0x84, 1 gives 8 and 31 gives 255.
  // Bit 15 does not reach the output, so 0x8000 is opaque black.
  const Case cases[] = {{0x7FFF, 0xFFFFFFFF}, {0x001F, 0xFFFF0000}, {0x8000, 0xFF000000},
                        {0x03E0, 0xFF00FF00}, {0x7C00, 0xFF0000FF}, {0x0001, 0xFF080000},
                        {0x0010, 0xFF840000}};
  for (const Case& c : cases) {
    px(7, 7) = c.word;
    uint32_t out = 0;
    EXPECT_EQ(sw_render_display(&out, 4, 7, 7, 1, 1), 1);
    EXPECT_EQ(out, c.rgb) << std::hex << c.word;
  }
}

TEST_F(SwTest, ScanOutWrapsAndHonoursThePitch) {
  for (int x = 0; x < 1024; ++x) px(x, 0) = (uint16_t)(x & 31);
  px(5, 511) = 0x7FFF;
  std::vector<uint32_t> out(64 * 2, 0xDEADBEEF);
  // The pitch is in bytes and wider than the 48 pixels written, so the second row starts at
  // out[64]. Column 5 of row 511 lands at 24 + 5, after the 24 columns 1000 .. 1023.
  EXPECT_EQ(sw_render_display(out.data(), 64 * 4, 1000, 511, 48, 2), 96);
  // Row 511, then row 0 (y wraps); columns 1000 .. 1023 then 0 .. 23.
  EXPECT_EQ(out[5 + 24], 0xFFFFFFFFu);
  EXPECT_EQ(out[64 + 0], sw_to_rgb32(1000 & 31));
  EXPECT_EQ(out[64 + 24], sw_to_rgb32(0));
  EXPECT_EQ(out[64 + 47], sw_to_rgb32(23));
  EXPECT_EQ(out[48], 0xDEADBEEFu);  // past the width, inside the pitch: untouched
  EXPECT_EQ(sw_render_display(out.data(), 64 * 4, 0, 0, 0, 2), 0);
  // At scale 1 the hi-res scan-out is the plain one.
  EXPECT_EQ(sw_render_display_hires(out.data(), 64 * 4, 1000, 0, 48, 1), 48);
  EXPECT_EQ(out[47], sw_to_rgb32(23));
}

TEST_F(SwTest, WideReconfigurationKeepsOrDropsSurfaces) {
  sw_wide_configure(400, 40);
  // Clearing a key that has no surface yet also creates it, which is why no set_target call comes
  // first.
  sw_wide_clear(0, 0, 512, 0x7FFF);
  sw_wide_configure(400, 30);  // same width: kept, the margin changes
  uint32_t row[400];
  ASSERT_EQ(sw_render_wide_display(row, sizeof row, 0, 0, 1), 400);
  EXPECT_EQ(row[0], 0xFFFFFFFFu);
  EXPECT_EQ(g_wide_off, 30);
  sw_wide_configure(420, 40);  // another width: every slot emptied
  EXPECT_EQ(sw_render_wide_display(row, sizeof row, 0, 0, 1), 0);
  sw_wide_configure(0, 0);
  EXPECT_EQ(sw_wide_width(), 0);
  EXPECT_EQ(sw_wide_set_target(0), nullptr);
}

TEST_F(SwTest, FifthKeyGetsNoSurfaceAndDrawsOnlyToVram) {
  sw_wide_configure(400, 40);
  for (int k = 0; k < 4; ++k) ASSERT_NE(sw_wide_set_target(k * 64), nullptr);
  EXPECT_EQ(sw_wide_set_target(0), g_wide_surf[0]);  // an existing key is found again
  // All four slots are taken, so this leaves no wide target and the rectangle below must miss
  // every surface.
  EXPECT_EQ(sw_wide_set_target(512), nullptr);
  sw_draw_flat_rect(512, 0, 4, 4, 0x7FFF);
  EXPECT_EQ(px(512, 0), 0x7FFF);
  uint32_t row[400];
  EXPECT_EQ(sw_render_wide_display(row, sizeof row, 512, 0, 1), 0);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(sw_render_wide_display(row, sizeof row, k * 64, 0, 1), 400);
    for (uint32_t p : row) ASSERT_EQ(p, 0xFF000000u);
  }
}

TEST_F(SwTest, MarginClearsTouchOnlyTheMargins) {
  sw_wide_configure(400, 40);
  // The last argument picks sides: bit 0 is the left margin (0 .. 39), bit 1 the right (360 ..
  // 399).
  sw_wide_clear_margins(0, 0, 512, 0x001F, 3);
  uint32_t row[400];
  sw_render_wide_display(row, sizeof row, 0, 100, 1);
  EXPECT_EQ(row[0], 0xFFFF0000u);
  EXPECT_EQ(row[39], 0xFFFF0000u);
  EXPECT_EQ(row[40], 0xFF000000u);
  EXPECT_EQ(row[359], 0xFF000000u);
  EXPECT_EQ(row[360], 0xFFFF0000u);
  sw_wide_clear_margins(0, 0, 512, 0x03E0, 1);  // left only
  sw_render_wide_display(row, sizeof row, 0, 100, 1);
  EXPECT_EQ(row[0], 0xFF00FF00u);
  EXPECT_EQ(row[399], 0xFFFF0000u);
  // Margins of half the width or more: nothing changes.
  sw_wide_configure(402, 201);
  // The surface is still created, black, so the scan-out returns 402.
  sw_wide_clear_margins(0, 0, 512, 0x7FFF, 3);
  std::vector<uint32_t> wide_row(402);
  ASSERT_EQ(sw_render_wide_display(wide_row.data(), 402 * 4, 0, 100, 1), 402);
  for (uint32_t p : wide_row) ASSERT_EQ(p, 0xFF000000u);
}

TEST_F(SwTest, WideScanOutRepeatsTheLastRowAndDumpChecksCapacity) {
  sw_wide_configure(100, 10);
  sw_wide_clear(0, 0, 512, 0x001F);
  sw_wide_clear(0, 511, 1, 0x7FFF);
  std::vector<uint32_t> out(100 * 20);
  // Output row 11 is surface row 511; rows past it repeat it instead of wrapping as VRAM scan-out
  // does.
  ASSERT_EQ(sw_render_wide_display(out.data(), 400, 0, 500, 20), 2000);
  EXPECT_EQ(out[100 * 10], 0xFFFF0000u);  // row 510
  for (int i = 11; i < 20; ++i) EXPECT_EQ(out[100 * i + 50], 0xFFFFFFFFu) << i;
  // One word short: the dump must refuse and leave w and h alone.
  std::vector<uint32_t> dump(100 * 512 - 1);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(sw_wide_dump_full(dump.data(), (int32_t)dump.size(), &w, &h, 0), 0);
  EXPECT_EQ(w, 0u);
  dump.resize(100 * 512);
  EXPECT_EQ(sw_wide_dump_full(dump.data(), (int32_t)dump.size(), &w, &h, 0), 100 * 512);
  EXPECT_EQ(w, 100u);
  EXPECT_EQ(h, 512u);
  EXPECT_EQ(dump[0], 0xFFFF0000u);
  EXPECT_EQ(dump[100 * 511], 0xFFFFFFFFu);
  EXPECT_EQ(sw_wide_dump_full(dump.data(), (int32_t)dump.size(), &w, &h, 64), 0);
}
