// The drawing kit shared by the overlay panels (the save-state menu and the rewind strip):
// row-major 0xAARRGGBB pixels, 640 to a row. Pixels outside the panel are not written; text
// that would cross column 640 is cut at the edge, not wrapped.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr int OVERLAY_PANEL_WIDTH = 640;
inline constexpr int OVERLAY_MENU_HEIGHT = 480, OVERLAY_MENU_GLYPH_ROW = 433;
inline constexpr int OVERLAY_STRIP_HEIGHT = 176, OVERLAY_STRIP_GLYPH_ROW = 163;
inline constexpr uint32_t OVERLAY_MENU_FOOTER_BG = 0xFF171B25u;
inline constexpr uint32_t OVERLAY_STRIP_BG = 0xE0101218u;
inline constexpr uint32_t OVERLAY_GLYPH_CIRCLE = 0xFFFF6B6Bu;
inline constexpr uint32_t OVERLAY_GLYPH_CROSS = 0xFF5FA8FFu;
inline constexpr uint32_t OVERLAY_GLYPH_SQUARE = 0xFFFF7EB6u;
inline constexpr uint32_t OVERLAY_GLYPH_DPAD = 0xFFD7DCE6u;

struct OverlayPanel {
  uint32_t* pixels;
  int height;          // 480 for the menu, 176 for the strip
  int glyph_row;       // the centre row of button glyphs
  uint32_t background; // what the circle glyph's hole is painted with
};

// Lower-case letters draw as capitals, codes above "Z" as "?"; characters advance 8 x scale.
void overlay_panel_text(const OverlayPanel& p, int x, int y, const char* text, uint32_t colour,
                        int scale);
void overlay_panel_stroke_rect(const OverlayPanel& p, int x, int y, int w, int h, uint32_t colour);
// A glyph centred on column x + 9 of the panel's glyph row: "o" circle, "x" cross, "s" square,
// anything else the directional pad.
void overlay_panel_button_glyph(const OverlayPanel& p, int x, char code);
