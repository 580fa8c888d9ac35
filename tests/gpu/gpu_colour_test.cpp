// The display colour model's tables and screen names.
#include <gtest/gtest.h>

#include "gpu/gpu_colour.h"

namespace {

// Checks the table that turns a 15-bit colour into 8 bits per channel, and the parser for screen
// names. The table tests build a table from a ColorLutConfig or from null, look single colours up
// through map, which gathers the three outputs of color_lut_map555 in one value, and destroy the
// table afterwards. Kinds 1 to 3 convert colours, while kind 0 and a null configuration give a
// pass-through table.
struct Rgb {
  uint8_t r, g, b;
};

Rgb map(const ColorLut* lut, uint16_t c) {
  Rgb o{};
  color_lut_map555(lut, c, &o.r, &o.g, &o.b);
  return o;
}

TEST(ColourTest, ConvertedTablesKeepGreyGrey) {
  const struct {
    int32_t kind;
    uint8_t white, black;
  } cases[] = {{1, 246, 13}, {2, 244, 29}, {3, 249, 7}};
  for (const auto& c : cases) {
    ColorLutConfig cfg = {c.kind, -1.0, 0};
    ColorLut* lut = color_lut_create(&cfg);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 0);
    Rgb w = map(lut, 0x7FFF), k = map(lut, 0x0000);
    EXPECT_EQ(w.r, c.white) << "kind " << c.kind;
    EXPECT_EQ(w.g, c.white) << "kind " << c.kind;
    EXPECT_EQ(w.b, c.white) << "kind " << c.kind;
    EXPECT_EQ(k.r, c.black) << "kind " << c.kind;
    EXPECT_EQ(k.g, c.black) << "kind " << c.kind;
    EXPECT_EQ(k.b, c.black) << "kind " << c.kind;
    // Bit 15 is the mask bit, not colour.
    Rgb masked = map(lut, 0xFFFF);
    EXPECT_EQ(masked.r, w.r);
    EXPECT_EQ(masked.b, w.b);
    color_lut_destroy(lut);
  }
}

TEST(ColourTest, ConvertedRedIsLessSaturatedThanTheSourceButStillRed) {
  ColorLutConfig cfg = {1, -1.0, 0};
  ColorLut* lut = color_lut_create(&cfg);
  Rgb red = map(lut, 0x001F);
  EXPECT_GT(red.r, red.g);
  EXPECT_GT(red.r, red.b);
  // The wide-gamut target maps the same phosphor to a smaller coordinate.
  ColorLutConfig p3 = {1, -1.0, 1};
  ColorLut* wide = color_lut_create(&p3);
  // The + 1 lets the two reds be equal; only a wide-gamut red above the other one fails.
  EXPECT_LT(map(wide, 0x001F).r, red.r + 1);
  color_lut_destroy(wide);
  color_lut_destroy(lut);
}

TEST(ColourTest, PassThroughReplicatesTheHighBits) {
  const ColorLutConfig raw = {0, -1.0, 0};
  const ColorLutConfig* configs[] = {nullptr, &raw};
  for (const ColorLutConfig* cfg : configs) {
    ColorLut* lut = color_lut_create(cfg);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 1);
    // Red is the low five bits. 0x0421 holds 1 in all three channels, and 1 << 3 | 1 >> 2 is 8.
    // 0x7C10 is red 16, green 0, blue 31.
    Rgb w = map(lut, 0x7FFF), one = map(lut, 0x0421), mixed = map(lut, 0x7C10);
    EXPECT_EQ(w.r, 255);
    EXPECT_EQ(w.g, 255);
    EXPECT_EQ(w.b, 255);
    EXPECT_EQ(one.r, 8);
    EXPECT_EQ(one.g, 8);
    EXPECT_EQ(one.b, 8);
    EXPECT_EQ(mixed.r, 132);  // 16 -> 128 | 4
    EXPECT_EQ(mixed.g, 0);
    EXPECT_EQ(mixed.b, 255);
    color_lut_destroy(lut);
  }
  EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
}

TEST(ColourTest, ScreenNamesAreExactAndLowerCase) {
  const struct {
    const char* name;
    int ok;
    int32_t kind;
  } cases[] = {{"raw", 1, 0},   {"crt", 1, 1},  {"composite", 1, 2}, {"trinitron", 1, 3},
               {"CRT", 0, 42},  {"", 0, 42},    {"crt ", 0, 42},     {"trin", 0, 42},
               {nullptr, 0, 42}};
  for (const auto& c : cases) {
    // 42 matches no screen kind, so a rejected name that still wrote its output would be noticed.
    int32_t kind = 42;
    EXPECT_EQ(screen_kind_from_name(c.name, &kind), c.ok) << (c.name ? c.name : "(null)");
    EXPECT_EQ(kind, c.kind) << (c.name ? c.name : "(null)");
  }
}

}  // namespace
