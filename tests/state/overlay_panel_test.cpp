// The overlay panels' drawing kit: the font's mapping, cutting at the panel edge, scale 2,
// the outline and the button glyphs' centres and colours.
#include <gtest/gtest.h>

#include <vector>

#include "state/overlay_panel.h"

namespace {

// Panels start filled with kBg, so a pixel counts as written only when it differs from it.
constexpr uint32_t kBg = 0xFF000000u, kInk = 0xFFFFFFFFu;

struct Panel {
  std::vector<uint32_t> px;
  // Points into px, which must be declared first so that its buffer exists when p is built. A
  // copied Panel would still draw into the original's buffer.
  OverlayPanel p;
  explicit Panel(int height = OVERLAY_MENU_HEIGHT, int glyph_row = OVERLAY_MENU_GLYPH_ROW,
                 uint32_t bg = OVERLAY_MENU_FOOTER_BG)
      : px(size_t(OVERLAY_PANEL_WIDTH) * size_t(height), kBg), p{px.data(), height, glyph_row, bg} {}
  // There is no range check: an x of OVERLAY_PANEL_WIDTH or more reads from a later row.
  uint32_t at(int x, int y) const { return px[size_t(y) * OVERLAY_PANEL_WIDTH + size_t(x)]; }
  size_t inked() const {
    size_t n = 0;
    for (uint32_t v : px) n += v != kBg;
    return n;
  }
};

// Returns the whole buffer, so comparing two results also catches stray pixels away from the text.
std::vector<uint32_t> drawn(const char* text, int scale = 1, int x = 10, int y = 10) {
  Panel p;
  overlay_panel_text(p.p, x, y, text, kInk, scale);
  return p.px;
}

TEST(OverlayPanel, FontMapping) {
  struct Case {
    const char *a, *b;
  } same[] = {{"rewind", "REWIND"}, {"{", "?"}, {"~|", "??"}, {"slot 12", "SLOT 12"}};
  for (const Case& c : same) EXPECT_EQ(drawn(c.a), drawn(c.b)) << c.a << " / " << c.b;
  // Without this, the pairs above would also match if every character were drawn as the question
  // mark.
  EXPECT_NE(drawn("A"), drawn("?"));
  // Capital A as the font has it.
  Panel p;
  overlay_panel_text(p.p, 0, 0, "A", kInk, 1);
  // One byte per row from the top; bit x is column x, so the lowest bit is the leftmost pixel.
  const uint8_t rows[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(p.at(x, y) == kInk, ((rows[y] >> x) & 1) != 0) << x << "," << y;
}

TEST(OverlayPanel, TextIsCutAtTheEdgeNotWrapped) {
  Panel p;
  overlay_panel_text(p.p, 632, 20, "HH", kInk, 1);  // the second H starts at column 640
  Panel one;
  overlay_panel_text(one.p, 632, 20, "H", kInk, 1);
  EXPECT_EQ(p.px, one.px);
  Panel cut;
  // Only columns 636 to 639 fit. An index that ran on would put the other four at columns 0 to 3
  // of the next row.
  overlay_panel_text(cut.p, 636, 20, "H", kInk, 1);
  // The glyph covers rows 20 to 27; row 28 is included because its last row would wrap there.
  for (int y = 19; y < 30; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(cut.at(x, y), kBg) << "wrapped to " << x << "," << y;
  // Dropping the whole glyph would pass the loop above, so the part that fits must be there.
  EXPECT_GT(cut.inked(), 0u);
  // Rows below the menu panel are not written.
  Panel low;
  // At scale 2 the glyph is 16 rows high, 476 to 491.
  overlay_panel_text(low.p, 0, 476, "H", kInk, 2);
  EXPECT_GT(low.inked(), 0u);
}

TEST(OverlayPanel, ScaleTwoIsEachPixelDoubled) {
  const char* text = "SAVE 03";
  Panel one, two;
  overlay_panel_text(one.p, 0, 0, text, kInk, 1);
  overlay_panel_text(two.p, 0, 0, text, kInk, 2);
  // Must equal the length of text, as it sets where the doubled text ends: 16 * 7 = 112 columns.
  const int n = 7;
  // Goes 4 rows and 8 columns past the text, where want is false, to catch overdraw.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 16 * n + 8; ++x) {
      const bool want = x < 16 * n && y < 16 && one.at(x / 2, y / 2) == kInk;
      ASSERT_EQ(two.at(x, y) == kInk, want) << x << "," << y;
    }
}

TEST(OverlayPanel, StrokeRectIsAOnePixelOutline) {
  Panel p;
  overlay_panel_stroke_rect(p.p, 100, 50, 30, 20, kInk);
  // The sides add 18 each, not 20, because the top and bottom rows already hold the corners: 96 in
  // all.
  EXPECT_EQ(p.inked(), size_t(2 * 30 + 2 * 18));
  // The last column is 100 + 30 - 1 = 129, the last row 50 + 20 - 1 = 69.
  for (int x : {100, 129}) EXPECT_EQ(p.at(x, 60), kInk);
  for (int y : {50, 69}) EXPECT_EQ(p.at(115, y), kInk);
  EXPECT_EQ(p.at(115, 60), kBg);
  EXPECT_EQ(p.at(130, 60), kBg);
  EXPECT_EQ(p.at(115, 70), kBg);
}

TEST(OverlayPanel, ButtonGlyphs) {
  const int x = 200, cx = x + 9;
  struct Case {
    char code;
    int height, row;
    uint32_t bg;
    uint32_t colour;
    int on_dx, on_dy;   // a pixel of the glyph
    int off_dx, off_dy; // a pixel inside its box that stays as it was
    // The circle fills its centre with the panel's bg, the square leaves it untouched, and the
    // cross and d-pad cover it with their own colour.
    uint32_t centre;    // what the centre becomes
  } cases[] = {
      {'o', OVERLAY_MENU_HEIGHT, OVERLAY_MENU_GLYPH_ROW, OVERLAY_MENU_FOOTER_BG,
       OVERLAY_GLYPH_CIRCLE, 7, 0, 8, 8, OVERLAY_MENU_FOOTER_BG},
      {'o', OVERLAY_STRIP_HEIGHT, OVERLAY_STRIP_GLYPH_ROW, OVERLAY_STRIP_BG, OVERLAY_GLYPH_CIRCLE,
       0, -8, 8, 8, OVERLAY_STRIP_BG},
      {'x', OVERLAY_MENU_HEIGHT, OVERLAY_MENU_GLYPH_ROW, OVERLAY_MENU_FOOTER_BG,
       OVERLAY_GLYPH_CROSS, -6, -6, 0, -5, OVERLAY_GLYPH_CROSS},
      {'s', OVERLAY_MENU_HEIGHT, OVERLAY_MENU_GLYPH_ROW, OVERLAY_MENU_FOOTER_BG,
       OVERLAY_GLYPH_SQUARE, -6, 6, 0, 3, kBg},
      {'d', OVERLAY_MENU_HEIGHT, OVERLAY_MENU_GLYPH_ROW, OVERLAY_MENU_FOOTER_BG,
       OVERLAY_GLYPH_DPAD, 7, 2, 7, 3, OVERLAY_GLYPH_DPAD},
  };
  for (const Case& c : cases) {
    // c.bg is only handed to the drawing code; the pixels still start as kBg.
    Panel p(c.height, c.row, c.bg);
    overlay_panel_button_glyph(p.p, x, c.code);
    EXPECT_EQ(p.at(cx + c.on_dx, c.row + c.on_dy), c.colour) << c.code;
    EXPECT_EQ(p.at(cx + c.off_dx, c.row + c.off_dy), kBg) << c.code;
    EXPECT_EQ(p.at(cx, c.row), c.centre) << c.code;
    // Nothing outside the glyph's 17 x 17 box.
    for (int y = 0; y < c.height; ++y) {
      for (int xx = 0; xx < OVERLAY_PANEL_WIDTH; ++xx) {
        if (xx < cx - 8 || xx > cx + 8 || y < c.row - 8 || y > c.row + 8) {
          ASSERT_EQ(p.at(xx, y), kBg) << c.code << " at " << xx << "," << y;
        }
      }
    }
  }
}

}  // namespace
