// The in-game save-state menu: its open state and selected slot, and the 640 x 480 panel with
// three slot cards (thumbnail, slot number, file date), redrawn only when something changed.
#include "state/savestate_menu.h"

#include <time.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "state/overlay_panel.h"
#include "state/savestate.h"

namespace {

// Keeps one static menu state and paints it into an ARGB panel on demand. The setters only record
// what changed and clear the current flag; the overlay call repaints if that flag is clear, then
// hands out a pointer into the panel's own buffer. Slot dates and thumbnails are read from disk
// during a repaint and at no other time, so whoever changes a slot file has to report it for the
// open panel to follow.
constexpr int kW = OVERLAY_PANEL_WIDTH, kH = OVERLAY_MENU_HEIGHT;
constexpr int kMenuAction = 6;  // the save-state menu hotkey
constexpr int kThumbOutW = 136, kThumbOutH = 102;

struct Menu {
  int open = 0, slot = 0;
  bool current = false;
  std::vector<uint32_t> panel;
  std::vector<uint32_t> thumbs;
  bool has_thumb[SAVESTATE_SLOT_COUNT] = {};
  uint64_t redraws = 0;
};
Menu s_menu;
const char* (*s_key_label)(int action, char* buffer, size_t size) = nullptr;

// Clips to all four panel edges, so a rectangle may hang over a side. The panel must already have
// its full size.
void fill(int x, int y, int w, int h, uint32_t colour) {
  for (int yy = y; yy < y + h && yy < kH; ++yy)
    for (int xx = x; xx < x + w && xx < kW; ++xx)
      if (xx >= 0 && yy >= 0) s_menu.panel[size_t(yy) * kW + size_t(xx)] = colour;
}

void redraw() {
  Menu& m = s_menu;
  m.panel.assign(size_t(kW) * kH, 0xFF0F1118u);
  m.thumbs.resize(size_t(SAVESTATE_SLOT_COUNT) * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
  const OverlayPanel p{m.panel.data(), kH, OVERLAY_MENU_GLYPH_ROW, OVERLAY_MENU_FOOTER_BG};
  fill(0, 0, kW, 46, 0xFF171B25u);
  overlay_panel_text(p, 24, 14, "SAVE STATES", 0xFFFFD24Du, 2);
  char key[64];
  const char* label = s_key_label ? s_key_label(kMenuAction, key, sizeof key) : nullptr;
  char text[96];
  std::snprintf(text, sizeof text, "%s MENU", label && *label ? label : "F7");
  overlay_panel_text(p, 432, 18, text, 0xFFB8BDC8u, 1);
  // A missing or malformed thumbnail leaves its flag false. A short read may have written some
  // pixels already, and the flag keeps those off the card.
  for (int s = 0; s < SAVESTATE_SLOT_COUNT; ++s)
    m.has_thumb[s] = savestate_read_thumb(s, &m.thumbs[size_t(s) * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H],
                                          SAVESTATE_THUMB_W, SAVESTATE_THUMB_H) == 1;
  // Centre of the three visible cards, held to 1..10 so that mid - 1 to mid + 1 stay valid slots.
  // Slot 0 gives mid 1, cards 0 to 2 and the label 01-03; slot 11 gives mid 10, cards 9 to 11 and
  // 10-12.
  const int mid = m.slot < 1 ? 1 : m.slot > 10 ? 10 : m.slot;
  std::snprintf(text, sizeof text, "%02d-%02d / %02d", mid, mid + 2, SAVESTATE_SLOT_COUNT);
  overlay_panel_text(p, 24, 42, text, 0xFF7F8796u, 1);
  for (int k = 0; k < 3; ++k) {
    const int s = mid - 1 + k, y = 114 * k;
    const bool sel = s == m.slot;
    fill(28, 58 + y, 584, 108, sel ? 0xFF2B2830u : 0xFF191D27u);
    overlay_panel_stroke_rect(p, 28, 58 + y, 584, 108, sel ? 0xFFFFD24Du : 0xFF303746u);
    std::snprintf(text, sizeof text, "SLOT %02d", s + 1);
    overlay_panel_text(p, 46, 76 + y, text, sel ? 0xFFFFD24Du : 0xFFE2E5EBu, 1);
    if (m.has_thumb[s]) {
      const uint32_t* src = &m.thumbs[size_t(s) * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
      // Nearest sampling from 128 x 96 up to 136 x 102: the last column reads 135 * 128 / 136 =
      // 127 and the last row 101 * 96 / 102 = 95. These writes skip the clipping in fill, so the
      // card position must keep them inside the panel.
      for (int ty = 0; ty < kThumbOutH; ++ty)
        for (int tx = 0; tx < kThumbOutW; ++tx)
          m.panel[size_t(61 + y + ty) * kW + size_t(146 + tx)] =
              src[(ty * SAVESTATE_THUMB_H / kThumbOutH) * SAVESTATE_THUMB_W +
                  tx * SAVESTATE_THUMB_W / kThumbOutW] |
              0xFF000000u;
    } else {
      fill(146, 61 + y, kThumbOutW, kThumbOutH, 0xFF242A35u);
      overlay_panel_stroke_rect(p, 146, 61 + y, kThumbOutW, kThumbOutH, 0xFF3A4352u);
      overlay_panel_text(p, 197, 104 + y, "NEW", 0xFF707887u, 1);
    }
    // The date comes from the slot file, not the thumbnail, so a card can show NEW beside a real
    // date.
    time_t when = 0;
    if (savestate_slot_mtime(s, &when)) {
      struct tm local;
      localtime_r(&when, &local);
      strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    } else {
      std::snprintf(text, sizeof text, "NEW SLOT");
    }
    overlay_panel_text(p, 306, 100 + y, text, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u, 1);
    if (sel) overlay_panel_text(p, 524, 140 + y, "SELECT", 0xFFFFD24Du, 1);
  }
  fill(0, 410, kW, 70, 0xFF171B25u);
  const uint32_t ink = 0xFFE2E5EBu;
  overlay_panel_button_glyph(p, 32, 'd');
  overlay_panel_text(p, 56, 428, "SLOT", ink, 1);
  overlay_panel_button_glyph(p, 132, 'x');
  overlay_panel_text(p, 156, 428, "LOAD", ink, 1);
  overlay_panel_button_glyph(p, 230, 's');
  overlay_panel_text(p, 254, 428, "SAVE", ink, 1);
  overlay_panel_button_glyph(p, 328, 'o');
  overlay_panel_text(p, 352, 428, "BACK", ink, 1);
  overlay_panel_text(p, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK",
                     0xFFB8BDC8u, 1);
  m.current = true;
  ++m.redraws;
}

}  // namespace

void psx_savestate_menu_set_key_label_source(const char* (*label)(int, char*, size_t)) {
  s_key_label = label;
  s_menu.current = false;
}

void psx_savestate_menu_set_state(int open, int slot) {
  if (slot < 0) slot = 0;
  if (slot > SAVESTATE_SLOT_COUNT - 1) slot = SAVESTATE_SLOT_COUNT - 1;
  open = open ? 1 : 0;
  // Compared after clamping: with slot 11 selected, a request for 12 changes nothing and costs no
  // redraw.
  if (open == s_menu.open && slot == s_menu.slot) return;
  s_menu.open = open;
  s_menu.slot = slot;
  s_menu.current = false;
}

void psx_savestate_menu_note_slots_changed(void) { s_menu.current = false; }

int psx_savestate_menu_needs_present(void) { return s_menu.open; }

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  // Closing leaves the old panel in memory; reopening changes the open state, which forces a
  // repaint with fresh files.
  if (!s_menu.open) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  if (!s_menu.current) redraw();
  if (pixels) *pixels = s_menu.panel.data();
  if (width) *width = kW;
  if (height) *height = kH;
  return 1;
}

int psx_savestate_menu_selected_slot(void) { return s_menu.slot; }
uint64_t psx_savestate_menu_redraw_count(void) { return s_menu.redraws; }
