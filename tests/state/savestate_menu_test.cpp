// The save-state menu's panel: the three visible slots and the range text, the clamped
// selection, redraws only after a change, the placeholder and the file date of each card,
// and the hotkey label in the header.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/overlay_panel.h"
#include "state/savestate.h"
#include "state/savestate_menu.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEntry = 0x80010000u;

// The panel is copied out, so two drawings can be held and compared. Empty means there is no panel
// or it is not 640 by 480.
std::vector<uint32_t> panel() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!psx_savestate_menu_overlay_image(&px, &w, &h) || !px || w != 640 || h != 480) return {};
  return std::vector<uint32_t>(px, px + 640 * 480);
}

// Whether the text drawn alone on the given background matches the panel at (x, y).
// header: the header band (rows 0 to 45) lies under the text's top rows.
bool shows(const std::vector<uint32_t>& got, int x, int y, const char* text, uint32_t colour,
           uint32_t bg, bool header = false) {
  // The expected text is drawn by the same routine onto a plain canvas, then each 8 by 8 character
  // cell is compared, background pixels included. A wrong card colour therefore fails as surely as
  // a wrong letter.
  std::vector<uint32_t> want(640 * 480, bg);
  // Rows 0 to 45 are 46 rows of 640 pixels. Text at y 42 covers rows 42 to 49, so its top four
  // rows lie on the band and the rest on bg.
  if (header) std::fill(want.begin(), want.begin() + 640 * 46, 0xFF171B25u);
  overlay_panel_text(OverlayPanel{want.data(), 480, OVERLAY_MENU_GLYPH_ROW, bg}, x, y, text, colour, 1);
  const int w = int(std::strlen(text)) * 8;
  for (int yy = y; yy < y + 8; ++yy)
    for (int xx = x; xx < x + w && xx < 640; ++xx)
      if (got[size_t(yy) * 640 + size_t(xx)] != want[size_t(yy) * 640 + size_t(xx)]) return false;
  return true;
}

const char* no_label(int, char* buf, size_t) {
  buf[0] = '\0';
  return buf;
}
// Only action 6 gets a real name, so seeing F9 in the header also proves which action the menu
// asked about.
const char* f9_label(int action, char* buf, size_t size) {
  std::snprintf(buf, size, "%s", action == 6 ? "F9" : "?");
  return buf;
}

class SavestateMenu : public ::testing::Test {
 protected:
  // Each test gets its own empty folder, so no slot has a file until the test writes one.
  void SetUp() override {
    char tmpl[] = "/tmp/savestate_menu_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    savestate_set_disc_scope(0);
    savestate_configure(root_.c_str(), 1, kEntry, "openbios", 0);
    psx_savestate_menu_set_key_label_source(no_label);
  }
  void TearDown() override {
    psx_savestate_menu_set_state(0, 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root_;
};

TEST_F(SavestateMenu, ClosedMenuGivesNoPanel) {
  psx_savestate_menu_set_state(0, 3);
  // The outputs start as non-null and non-zero values, so the checks below prove that the call
  // clears them.
  const uint32_t* px = reinterpret_cast<const uint32_t*>(this);
  int w = 5, h = 5;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
  psx_savestate_menu_set_state(1, 3);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
}

TEST_F(SavestateMenu, PagesKeepTheSelectionInTheMiddle) {
  // The window starts one slot above the selection, held within the twelve slots. Slot 5 (0-based)
  // gives cards 5 to 7 with number 6 in the middle, while slot 11 would run past the end and gives
  // 10 to 12.
  struct Case {
    int slot;
    const char* range;
    int first;  // 1-based number of the top card
  } cases[] = {{0, "01-03 / 12", 1}, {11, "10-12 / 12", 10}, {5, "05-07 / 12", 5}, {1, "01-03 / 12", 1}};
  for (const Case& c : cases) {
    psx_savestate_menu_set_state(1, c.slot);
    const std::vector<uint32_t> got = panel();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(shows(got, 24, 42, c.range, 0xFF7F8796u, 0xFF0F1118u, true)) << c.slot;
    for (int k = 0; k < 3; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "SLOT %02d", c.first + k);
      // The card's 0-based slot: for slot 11, first is 10, so the card with k = 2 is the selected
      // one.
      const bool sel = c.first - 1 + k == c.slot;
      EXPECT_TRUE(shows(got, 46, 76 + 114 * k, name, sel ? 0xFFFFD24Du : 0xFFE2E5EBu,
                        sel ? 0xFF2B2830u : 0xFF191D27u))
          << c.slot << " card " << k;
    }
  }
}

TEST_F(SavestateMenu, SelectionIsClamped) {
  struct Case {
    int in, out;
  } cases[] = {{15, 11}, {-3, 0}, {12, 11}, {7, 7}};
  for (const Case& c : cases) {
    psx_savestate_menu_set_state(1, c.in);
    EXPECT_EQ(psx_savestate_menu_selected_slot(), c.out) << c.in;
  }
}

TEST_F(SavestateMenu, RedrawsOnlyAfterAChange) {
  psx_savestate_menu_set_state(1, 4);
  // This call draws whatever is still outstanding, so the count read next is a settled starting
  // point.
  panel();
  const uint64_t n = psx_savestate_menu_redraw_count();
  panel();
  psx_savestate_menu_set_state(1, 4);  // unchanged
  panel();
  EXPECT_EQ(psx_savestate_menu_redraw_count(), n);
  // Neither the selection nor the open state changes here; the note alone has to cause the redraw.
  psx_savestate_menu_note_slots_changed();
  panel();
  EXPECT_EQ(psx_savestate_menu_redraw_count(), n + 1);
  psx_savestate_menu_set_state(1, 5);
  panel();
  EXPECT_EQ(psx_savestate_menu_redraw_count(), n + 2);
}

TEST_F(SavestateMenu, CardsShowThumbnailOrPlaceholderAndTheDate) {
  // Slot 1 (0-based 0): a file and a red thumbnail; slot 2: a file only; slot 3: nothing.
  char path[600];
  ASSERT_TRUE(savestate_slot_path(0, path, sizeof path));
  std::ofstream(path, std::ios::binary) << "state";
  ASSERT_TRUE(savestate_slot_path(1, path, sizeof path));
  std::ofstream(path, std::ios::binary) << "state";
  std::string thumb = std::string(savestate_dir()) + "/state_80010000_slot00.thumb";
  {
    std::ofstream f(thumb, std::ios::binary);
    const uint32_t h[3] = {SAVESTATE_THUMB_MAGIC, 128, 96};
    f.write(reinterpret_cast<const char*>(h), sizeof h);
    const std::vector<uint32_t> red(128 * 96, 0x00FF0000u);  // alpha is forced
    f.write(reinterpret_cast<const char*>(red.data()), std::streamsize(red.size() * 4));
  }
  psx_savestate_menu_set_state(1, 0);
  const std::vector<uint32_t> got = panel();
  ASSERT_FALSE(got.empty());
  auto at = [&](int x, int y) { return got[size_t(y) * 640 + size_t(x)]; };
  // The two points are 135 and 101 pixels apart, farther than a 128 by 96 image reaches, so the
  // thumbnail must be enlarged to fill its box.
  EXPECT_EQ(at(146, 61), 0xFFFF0000u);
  EXPECT_EQ(at(146 + 135, 61 + 101), 0xFFFF0000u);
  // Card 2 sits 114 rows below card 1. This point is inside the placeholder; the next one, on its
  // corner, has the border colour.
  EXPECT_EQ(at(150, 61 + 114 + 5), 0xFF242A35u) << "no thumbnail: the placeholder";
  EXPECT_EQ(at(146, 61 + 114), 0xFF3A4352u);
  EXPECT_TRUE(shows(got, 197, 104 + 114, "NEW", 0xFF707887u, 0xFF242A35u));
  // The expected date comes from the file's own time in the local zone, so the test does not
  // depend on when or where it runs.
  time_t when = 0;
  ASSERT_TRUE(savestate_slot_mtime(1, &when));
  struct tm local;
  localtime_r(&when, &local);
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  EXPECT_TRUE(shows(got, 306, 100 + 114, date, 0xFFB2B8C2u, 0xFF191D27u)) << date;
  EXPECT_TRUE(shows(got, 306, 100 + 228, "NEW SLOT", 0xFFB2B8C2u, 0xFF191D27u));
  EXPECT_TRUE(shows(got, 524, 140, "SELECT", 0xFFFFD24Du, 0xFF2B2830u));
}

TEST_F(SavestateMenu, HeaderNamesTheMenuHotkey) {
  psx_savestate_menu_set_state(1, 2);
  EXPECT_TRUE(shows(panel(), 432, 18, "F7 MENU", 0xFFB8BDC8u, 0xFF171B25u));
  // The menu state is not set again, so changing the label source must by itself lead to a new
  // drawing.
  psx_savestate_menu_set_key_label_source(f9_label);
  EXPECT_TRUE(shows(panel(), 432, 18, "F9 MENU", 0xFFB8BDC8u, 0xFF171B25u));
}

}  // namespace
