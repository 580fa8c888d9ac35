// The drawing kit of the overlay panels (the save-state menu, the rewind strip): an 8 x 8
// font, text at scale 1 or 2, a one-pixel outline and the four controller-button glyphs,
// drawn into 640-pixel-wide ARGB panels.
#include "state/overlay_panel.h"

#include "state/font8x8.h"

namespace {

const uint8_t* glyph_of(char ch) {
  // Through unsigned char, so bytes from 0x80 up cannot turn into negative indexes.
  int c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  // Tested after the case folding, which leaves an index from 0 to 58: "a" becomes "A", index 33,
  // while "{" becomes "?".
  if (c > 'Z' || c < ' ') c = '?';
  return FONT8X8[c - ' '];
}

// Every pixel goes through this test. Without the one on x, a pixel past column 639 would land at
// the start of the next row.
void put(const OverlayPanel& p, int x, int y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= OVERLAY_PANEL_WIDTH || y >= p.height) return;
  p.pixels[size_t(y) * OVERLAY_PANEL_WIDTH + size_t(x)] = colour;
}

// Both ends are included, so x0 equal to x1 draws one pixel.
void fill_row(const OverlayPanel& p, int x0, int x1, int y, uint32_t colour) {
  for (int x = x0; x <= x1; ++x) put(p, x, y, colour);
}

// A disc of the given half-widths per row distance from the centre.
void disc(const OverlayPanel& p, int cx, int cy, const int* half, int rows, uint32_t colour) {
  // Row 0 is the centre line and is drawn once; the others are mirrored above and below, so 9 rows
  // make a disc 17 pixels high.
  for (int dy = 0; dy < rows; ++dy) {
    fill_row(p, cx - half[dy], cx + half[dy], cy - dy, colour);
    if (dy) fill_row(p, cx - half[dy], cx + half[dy], cy + dy, colour);
  }
}

}  // namespace

void overlay_panel_text(const OverlayPanel& p, int x, int y, const char* text, uint32_t colour,
                        int scale) {
  if (!p.pixels || !text) return;
  if (scale < 1) scale = 1;
  for (int i = 0; text[i]; ++i) {
    const uint8_t* g = glyph_of(text[i]);
    const int gx = x + i * 8 * scale;
    // A glyph that starts inside the panel but crosses its edge is cut pixel by pixel in put.
    if (gx >= OVERLAY_PANEL_WIDTH) break;
    for (int row = 0; row < 8; ++row)
      for (int bit = 0; bit < 8; ++bit)
        if (g[row] & (1u << bit))
          for (int sy = 0; sy < scale; ++sy)
            for (int sx = 0; sx < scale; ++sx)
              put(p, gx + bit * scale + sx, y + row * scale + sy, colour);
  }
}

void overlay_panel_stroke_rect(const OverlayPanel& p, int x, int y, int w, int h, uint32_t colour) {
  if (!p.pixels || w <= 0 || h <= 0) return;
  fill_row(p, x, x + w - 1, y, colour);
  fill_row(p, x, x + w - 1, y + h - 1, colour);
  // The corners belong to the top and bottom rows, so the sides leave those rows out.
  for (int yy = y + 1; yy < y + h - 1; ++yy) {
    put(p, x, yy, colour);
    put(p, x + w - 1, yy, colour);
  }
}

void overlay_panel_button_glyph(const OverlayPanel& p, int x, char code) {
  if (!p.pixels) return;
  const int cx = x + 9, cy = p.glyph_row;
  switch (code) {
    case 'o': {
      static const int outer[9] = {8, 7, 7, 7, 6, 6, 5, 3, 0};
      static const int hole[6] = {5, 4, 4, 4, 3, 0};
      // The hole is painted over the full disc, so the order matters. On the centre row,
      // half-widths 8 and 5 leave a ring 3 pixels thick.
      disc(p, cx, cy, outer, 9, OVERLAY_GLYPH_CIRCLE);
      disc(p, cx, cy, hole, 6, p.background);
      break;
    }
    case 'x':
      // Two strokes two pixels thick along the diagonals of the 13 x 13 square.
      for (int d = -6; d <= 6; ++d) {
        put(p, cx + d, cy + d, OVERLAY_GLYPH_CROSS);
        // The second pixel sits to the right, except on the last row, where it moves left to stay
        // within the 13 columns.
        put(p, cx + d + (d < 6 ? 1 : -1), cy + d, OVERLAY_GLYPH_CROSS);
        put(p, cx - d, cy + d, OVERLAY_GLYPH_CROSS);
        put(p, cx - d + (d < 6 ? -1 : 1), cy + d, OVERLAY_GLYPH_CROSS);
      }
      break;
    case 's':
      // Two nested outlines, 13 and 11 pixels wide, give a border two pixels thick.
      for (int t = 0; t < 2; ++t)
        overlay_panel_stroke_rect(p, cx - 6 + t, cy - 6 + t, 13 - 2 * t, 13 - 2 * t,
                                  OVERLAY_GLYPH_SQUARE);
      break;
    default:
      // Two crossing bars, each 15 pixels long and 5 thick, share the centre.
      for (int yy = cy - 7; yy <= cy + 7; ++yy) fill_row(p, cx - 2, cx + 2, yy, OVERLAY_GLYPH_DPAD);
      for (int yy = cy - 2; yy <= cy + 2; ++yy) fill_row(p, cx - 7, cx + 7, yy, OVERLAY_GLYPH_DPAD);
      break;
  }
}
