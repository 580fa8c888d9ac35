// Displayed pixels: 15-bit through the colour model, 24-bit pixels and rows, the uploaded
// part of a 24-bit picture and the present hold.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_state.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

class PixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_SCREEN");
    gpu_init();
    gpu_set_screen_kind(0);
  }
  static GpuDisplayInfo info() {
    GpuDisplayInfo i{};
    gpu_get_display_info(&i);
    return i;
  }
  static Rgb px(const GpuDisplayInfo& i, uint32_t x, uint32_t y) {
    Rgb o{};
    gpu_display_pixel_rgb(&i, x, y, &o.r, &o.g, &o.b);
    return o;
  }
  // Writes bytes into a VRAM row as the little-endian bytes of its pixels.
  static void put_byte(uint32_t row, uint32_t offset, uint8_t v) {
    uint16_t& p = vram[row * 1024 + offset / 2];
    p = (offset & 1) ? (uint16_t)((p & 0x00FF) | v << 8) : (uint16_t)((p & 0xFF00) | v);
  }
  static void upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(x | y << 16);
    gpu_write_gp0(w | h << 16);
    for (uint32_t i = 0; i < (w * h + 1) / 2; i++) gpu_write_gp0(0x7FFF7FFFu);
  }
};

TEST_F(PixelsTest, RawFifteenBitPixelsShiftEachChannel) {
  GpuDisplayInfo i = info();
  vram[0] = 0x7FFF;
  vram[1] = 0x001F;
  vram[2] = 0x8421;  // mask bit set, 1 in every channel
  EXPECT_EQ(px(i, 0, 0), (Rgb{248, 248, 248}));
  EXPECT_EQ(px(i, 1, 0), (Rgb{248, 0, 0}));
  EXPECT_EQ(px(i, 2, 0), (Rgb{8, 8, 8}));
  EXPECT_EQ(gpu_display_pixel_argb(&i, 1, 0), 0xFFF80000u);
}

TEST_F(PixelsTest, FifteenBitCoordinatesWrapAroundVram) {
  gpu_write_gp1(0x05000000u | 1020u | 510u << 10);
  GpuDisplayInfo i = info();
  vram[1 * 1024 + 2] = 0x03E0;  // (1020 + 6) mod 1024, (510 + 3) mod 512
  EXPECT_EQ(px(i, 6, 3), (Rgb{0, 248, 0}));
}

TEST_F(PixelsTest, ScreenKindSelectsTheTableAndTheEnvironmentWins) {
  GpuDisplayInfo i = info();
  vram[0] = 0x7FFF;
  gpu_set_screen_kind(1);
  EXPECT_EQ(px(i, 0, 0), (Rgb{246, 246, 246}));
  gpu_set_screen_kind(7);  // out of range: raw
  EXPECT_EQ(px(i, 0, 0), (Rgb{248, 248, 248}));

  setenv("PSX_SCREEN", "composite", 1);
  gpu_set_screen_kind(1);
  EXPECT_EQ(px(i, 0, 0), (Rgb{244, 244, 244}));
  setenv("PSX_SCREEN", "Composite", 1);  // not a kind: the configured crt is used
  gpu_set_screen_kind(0);
  gpu_set_screen_kind(1);
  EXPECT_EQ(px(i, 0, 0), (Rgb{246, 246, 246}));
  setenv("PSX_SCREEN", "raw", 1);
  gpu_set_screen_kind(3);
  EXPECT_EQ(px(i, 0, 0), (Rgb{248, 248, 248}));
}

TEST_F(PixelsTest, TwentyFourBitPixelsReadByteTriples) {
  gpu_write_gp1(0x08000000u | 0x11);
  gpu_write_gp1(0x05000000u | 0u | 7u << 10);
  GpuDisplayInfo i = info();
  ASSERT_EQ(i.depth24, 1);
  for (uint32_t o = 0; o < 2048; o++) put_byte(7, o, (uint8_t)(o * 7));
  EXPECT_EQ(px(i, 0, 0), (Rgb{0, 7, 14}));
  EXPECT_EQ(px(i, 319, 0), (Rgb{(uint8_t)(957 * 7), (uint8_t)(958 * 7), (uint8_t)(959 * 7)}));
  // Pixel 681 ends at byte 2045; pixel 682 would start at 2046 and reads black.
  EXPECT_EQ(px(i, 681, 0), (Rgb{(uint8_t)(2043 * 7), (uint8_t)(2044 * 7), (uint8_t)(2045 * 7)}));
  EXPECT_EQ(px(i, 682, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(gpu_display_pixel_argb(&i, 5000, 0), 0xFF000000u);
}

TEST_F(PixelsTest, TwentyFourBitRowsStopAtTheRowEnd) {
  gpu_write_gp1(0x08000000u | 0x11);
  for (uint32_t o = 0; o < 2048; o++) put_byte(3, o, (uint8_t)(o + 1));
  gpu_write_gp1(0x05000000u | 0u | 1u << 10);
  GpuDisplayInfo i = info();
  std::vector<uint32_t> row(700, 0x12345678u);
  gpu_depth24_present_row(&i, 2, row.data(), (uint32_t)row.size());
  EXPECT_EQ(row[0], 0xFF010203u);
  EXPECT_EQ(row[681], 0xFF000000u | (uint32_t)(uint8_t)2044 << 16 | (uint32_t)(uint8_t)2045 << 8 |
                          (uint8_t)2046);
  for (size_t k = 682; k < row.size(); k++) ASSERT_EQ(row[k], 0xFF000000u) << k;

  gpu_write_gp1(0x05000000u | 1023u | 3u << 10);  // b = 2046: nothing fits
  i = info();
  std::vector<uint32_t> edge(4, 0x12345678u);
  gpu_depth24_present_row(&i, 0, edge.data(), 4);
  for (uint32_t v : edge) EXPECT_EQ(v, 0xFF000000u);
}

TEST_F(PixelsTest, RgbLimitFollowsTheUploadedSpan) {
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 640u);  // 15-bit: everything is shown
  gpu_write_gp1(0x08000000u | 0x11);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);  // nothing uploaded yet
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 0), 0u);
  upload(0, 0, 640, 1);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 426u);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 100u);
  EXPECT_EQ(gpu_depth24_rgb_limit(700, 640), 0u);
  EXPECT_EQ(gpu_depth24_rgb_limit(639, 640), 0u);  // 2 bytes left: not a pixel
  EXPECT_EQ(gpu_depth24_rgb_limit(1024 + 0, 640), 426u);

  upload(0, 0, 200, 1);  // narrower than 256: does not count
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 426u);
  upload(400, 0, 1000, 1);  // right edge limited to 1024
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 682u);

  gpu_write_gp1(0x08000000u | 0x01);  // depth change forgets the span
  gpu_write_gp1(0x08000000u | 0x11);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);
  upload(0, 0, 640, 1);
  gpu_depth24_upload_span_reset();
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);
}

TEST_F(PixelsTest, HeightChangeHoldsThreeFramesAndIgnoresUploadsMeanwhile) {
  gpu_write_gp1(0x08000000u | 0x11);
  gpu_write_gp1(0x07000000u | 16u | 256u << 10);  // 240 lines
  upload(0, 0, 640, 1);
  gpu_write_gp1(0x07000000u | 16u | 496u << 10);  // 480 lines
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);
  upload(0, 0, 640, 1);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  upload(0, 0, 640, 1);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 426u);

  // The same height again starts no hold; a state load ends a running one.
  gpu_write_gp1(0x07000000u | 16u | 496u << 10);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  gpu_write_gp1(0x07000000u | 16u | 256u << 10);
  gpu_depth24_on_savestate_loaded();
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

}  // namespace
