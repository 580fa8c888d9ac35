// The in-game menu's software view, checked pixel by pixel: the scale that follows the buffer's
// height, the darkening and panel blend, the frame, header wrapping, the scrolled list, the
// 5x7 font and the status countdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/trelvik_runtime_ui.h"
#include "menu_host.h"

namespace {

constexpr uint32_t kGame = 0xFF8040C0u;  // the "game image" under the menu

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
  return 0xFF000000u | r << 16 | g << 8 | b;
}
// The PlayStation palette: panel, highlight, rule, bright, muted, accent.
const uint32_t kPanel = rgb(18, 23, 37), kHighlight = rgb(32, 44, 69), kRule = rgb(40, 49, 71),
               kBright = rgb(232, 235, 245), kMuted = rgb(125, 137, 162), kAccent = rgb(45, 124, 255);

struct Frame {
  int32_t w, h, pitch;
  std::vector<uint32_t> px;
  Frame(int32_t w_, int32_t h_, int32_t pad = 0) : w(w_), h(h_), pitch((w_ + pad) * 4), px(size_t(w_ + pad) * h_, kGame) {}
  uint32_t at(int32_t x, int32_t y) const { return px[size_t(y) * (pitch / 4) + x]; }
  void draw(TrelvikRuntimeUi* ui) { trelvik_runtime_ui_render_argb8888(ui, px.data(), w, h, pitch); }
  // The 5x7 cells at (x, y) and scale s that hold `colour` over their whole square.
  std::vector<std::string> glyph(int32_t x, int32_t y, int32_t s, uint32_t colour) const {
    std::vector<std::string> rows;
    for (int r = 0; r < 7; ++r) {
      std::string row;
      for (int c = 0; c < 5; ++c) {
        bool lit = true;
        for (int dy = 0; dy < s; ++dy)
          for (int dx = 0; dx < s; ++dx) lit = lit && at(x + c * s + dx, y + r * s + dy) == colour;
        row += lit ? '1' : '0';
      }
      rows.push_back(row);
    }
    return rows;
  }
};

const std::vector<std::string> kA = {"01110", "10001", "10001", "11111", "10001", "10001", "10001"};
const std::vector<std::string> kZero = {"01110", "10001", "10011", "10101", "11001", "10001", "01110"};
const std::vector<std::string> kQuestion = {"01110", "10001", "00001", "00010", "00100", "00000", "00100"};
const std::vector<std::string> kSubstitute = {"01110", "10001", "00010", "00100", "00100", "00000", "00100"};

uint32_t darkened(uint32_t p) {
  return 0xFF000000u | ((p >> 16 & 0xFF) * 125 / 255) << 16 | ((p >> 8 & 0xFF) * 125 / 255) << 8 |
         (p & 0xFF) * 125 / 255;
}
uint32_t blended(uint32_t p, uint32_t panel) {
  uint32_t out = 0xFF000000u;
  for (int sh = 0; sh <= 16; sh += 8) out |= ((p >> sh & 0xFF) * 17 + (panel >> sh & 0xFF) * 238) / 255 << sh;
  return out;
}

struct View {
  MenuHost host;
  std::vector<TrelvikRuntimeUiItem> items;
  TrelvikRuntimeUi* ui = nullptr;
  View(std::vector<TrelvikRuntimeUiItem> its, const char* title = nullptr, const char* subtitle = nullptr,
       const char* system = "psx")
      : items(std::move(its)) {
    TrelvikRuntimeUiConfig c = host.config(items.data(), items.size());
    c.title = title;
    c.subtitle = subtitle;
    c.system_id = system;
    ui = trelvik_runtime_ui_create(&c);
    trelvik_runtime_ui_open(ui);
  }
  ~View() { trelvik_runtime_ui_destroy(ui); }
};

std::vector<TrelvikRuntimeUiItem> one_toggle() {
  return {menu_item("t", "Video", TRELVIK_RUNTIME_UI_TOGGLE)};
}

TEST(RuntimeUiSoftware, ScaleFollowsTheHeightAndThePanelIsFramed) {
  const struct {
    int32_t w, h, s, pw;
  } cases[] = {
      {320, 240, 1, 244}, {640, 480, 2, 488}, {1280, 720, 3, 732}, {200, 240, 1, 188}, {250, 200, 1, 238},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.w) + "x" + std::to_string(tc.h));
    View v(one_toggle());
    Frame f(tc.w, tc.h);
    f.draw(v.ui);
    const int32_t s = tc.s, px = (tc.w - tc.pw) / 2;
    // The frame: s thick on all four sides, the panel's blend inside, the darkened game outside.
    EXPECT_EQ(f.at(px, 6 * s), kAccent);
    EXPECT_EQ(f.at(px + tc.pw - 1, 7 * s - 1), kAccent);
    EXPECT_EQ(f.at(px + s - 1, tc.h / 2), kAccent);
    EXPECT_EQ(f.at(px + s, tc.h / 2), blended(darkened(kGame), kPanel));
    EXPECT_EQ(f.at(px + tc.pw - s, tc.h / 2), kAccent);
    EXPECT_EQ(f.at(px + tc.pw - s - 1, tc.h / 2), blended(darkened(kGame), kPanel));
    EXPECT_EQ(f.at(px + 2 * s, tc.h - 6 * s - 1), kAccent);
    EXPECT_EQ(f.at(px + 2 * s, tc.h - 7 * s), kAccent);
    EXPECT_EQ(f.at(px + 2 * s, tc.h - 7 * s - 1), blended(darkened(kGame), kPanel));
    EXPECT_EQ(f.at(px - 1, tc.h / 2), darkened(kGame));
    EXPECT_EQ(f.at(px + tc.pw, tc.h / 2), darkened(kGame));
    EXPECT_EQ(f.at(px + 2 * s, 6 * s - 1), darkened(kGame));
    EXPECT_EQ(f.at(px + 2 * s, tc.h - 6 * s), darkened(kGame));
    // The title's first glyph at (px + 8s, 14s) and the rule under the header at 30s.
    EXPECT_EQ(f.at(px + 8 * s, 30 * s), kRule);
    EXPECT_EQ(f.at(px + tc.pw - 8 * s - 1, 30 * s + s - 1), kRule);
    EXPECT_NE(f.at(px + 8 * s, 31 * s), kRule);
    // The selected section's bar from y0 - 3s, 15s tall.
    EXPECT_EQ(f.at(px + 4 * s, 35 * s), kHighlight);
    EXPECT_EQ(f.at(px + tc.pw - 4 * s - 1, 50 * s - 1), kHighlight);
    EXPECT_NE(f.at(px + 4 * s, 50 * s), kHighlight);
    EXPECT_EQ(f.at(px + 4 * s - 1, 35 * s), blended(darkened(kGame), kPanel));
    // The help line's rule.
    EXPECT_EQ(f.at(px + 8 * s, tc.h - 38 * s), kRule);
  }
}

TEST(RuntimeUiSoftware, GlyphsAsDrawn) {
  const struct {
    const char* title;
    std::vector<std::vector<std::string>> glyphs;  // from the title's left, 6 cells apart
  } cases[] = {
      {"A0?", {kA, kZero, kQuestion}},
      {"a", {kA}},  // small letters print as capitals
      {"*@", {kSubstitute, kSubstitute}},
      {"\"$&;\\^", {kSubstitute, kSubstitute, kSubstitute, kSubstitute, kSubstitute, kSubstitute}},
      {"`{|}~", {kSubstitute, kSubstitute, kSubstitute, kSubstitute, kSubstitute}},
      {"\xC3\xA9" "A\xE2\x82\xAC" "0", {kA, kZero}},  // UTF-8 bytes take no place
  };
  for (const int32_t height : {240, 480}) {
    for (const auto& tc : cases) {
      SCOPED_TRACE(std::string(tc.title) + " at height " + std::to_string(height));
      View v(one_toggle(), tc.title);
      Frame f(320 * height / 240, height);
      f.draw(v.ui);
      const int32_t s = height / 224, px = (f.w - 244 * s) / 2;
      for (size_t i = 0; i < tc.glyphs.size(); ++i)
        EXPECT_EQ(f.glyph(px + 8 * s + int32_t(i) * 6 * s, 14 * s, s, kAccent), tc.glyphs[i]) << "glyph " << i;
      // Nothing after the last glyph.
      EXPECT_EQ(f.glyph(px + 8 * s + int32_t(tc.glyphs.size()) * 6 * s, 14 * s, s, kAccent),
                std::vector<std::string>(7, "00000"));
    }
  }
}

TEST(RuntimeUiSoftware, LongHeaderWrapsTheSubtitleAndMovesTheListDown) {
  const std::string title40(40, 'A'), subtitle20 = "0" + std::string(19, 'A');
  const struct {
    const char* what;
    std::string title, subtitle;
    bool wrapped;
  } cases[] = {
      {"40 + 20 characters wrap", title40, subtitle20, true},
      {"a short header stays on one line", "A", subtitle20, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    View v(one_toggle(), tc.title.c_str(), tc.subtitle.c_str());
    Frame f(320, 240);
    f.draw(v.ui);
    const int32_t px = 38, xr = px + 244 - 8, w = tc.wrapped ? 10 : 0;
    // The subtitle right-aligned against xr, but never left of px + 8; the title is cut at xr.
    int32_t sx = xr - 20 * 6;
    EXPECT_EQ(f.glyph(sx, tc.wrapped ? 24 : 14, 1, kMuted), kZero);
    EXPECT_EQ(f.at(px + 8, 30 + w), kRule);
    EXPECT_EQ(f.at(px + 4, 35 + w), kHighlight);
    EXPECT_NE(f.at(px + 4, 35 + w - 1), kHighlight);
  }
  // A subtitle longer than the panel starts at px + 8 rather than left of it.
  const std::string long_subtitle = "0" + std::string(59, 'A');
  View v(one_toggle(), "A", long_subtitle.c_str());
  Frame f(320, 240);
  f.draw(v.ui);
  EXPECT_EQ(f.glyph(46, 24, 1, kMuted), kZero);
}

TEST(RuntimeUiSoftware, ListScrollsToKeepTheSelectedItemOnTheLastRow) {
  // 180 rows at scale 1: (180 - 34 - 38) / 15 = 7 rows.
  std::vector<TrelvikRuntimeUiItem> items;
  const char* const labels[] = {"0", "0", "0", "0", "A", "0", "0", "0", "0", "0", "0", "0"};
  for (const char* l : labels) {
    TrelvikRuntimeUiItem i = menu_item("k", "List", TRELVIK_RUNTIME_UI_ACTION);
    i.label = l;
    items.push_back(i);
  }
  View v(items);
  trelvik_runtime_ui_enter_section(v.ui, 0);
  v.ui->current_item = 10;
  Frame f(320, 180);
  f.draw(v.ui);
  const int32_t px = 38, y0 = 38;
  EXPECT_EQ(f.glyph(px + 8, y0, 1, kMuted), kA) << "item 4 on the first row";
  for (int row = 1; row < 6; ++row) EXPECT_EQ(f.glyph(px + 8, y0 + row * 15, 1, kMuted), kZero) << row;
  EXPECT_EQ(f.glyph(px + 8, y0 + 6 * 15, 1, kBright), kZero) << "item 10, selected, on the last row";
  EXPECT_EQ(f.at(px + 4, y0 + 6 * 15 - 3), kHighlight);
  EXPECT_NE(f.at(px + 4, y0 + 5 * 15 - 3), kHighlight);
  // Actions show ">" in the value column: accent on the selected row.
  const int32_t vx = px + 244 - 8 - 6;
  EXPECT_EQ(f.glyph(vx, y0 + 6 * 15, 1, kAccent)[3], "00001");

  // The first rows while the selection fits.
  v.ui->current_item = 6;
  Frame g(320, 180);
  g.draw(v.ui);
  EXPECT_EQ(g.glyph(px + 8, y0 + 4 * 15, 1, kMuted), kA);
}

TEST(RuntimeUiSoftware, ValueTextsAndStatus) {
  const char* const labels[] = {"Off0", "A"};
  std::vector<TrelvikRuntimeUiItem> items = {
      menu_item("t", "S", TRELVIK_RUNTIME_UI_TOGGLE), menu_item("c", "S", TRELVIK_RUNTIME_UI_CHOICE, 0, 1),
      menu_item("n", "S", TRELVIK_RUNTIME_UI_INTEGER, 0, 99), menu_item("u", "S", TRELVIK_RUNTIME_UI_INTEGER),
  };
  items[1].choice_labels = labels;
  View v(items);
  v.host.values = {{"t", 1}, {"c", 1}, {"n", 40}};
  trelvik_runtime_ui_enter_section(v.ui, 0);
  v.ui->current_item = 1;
  trelvik_runtime_ui_adjust_current(v.ui, -1, 0, 0);  // c: 1 -> 0, "Saved"
  ASSERT_EQ(v.ui->status_frames, 90);
  Frame f(320, 240);
  f.draw(v.ui);
  EXPECT_EQ(v.ui->status_frames, 89);
  const int32_t xr = 38 + 244 - 8, y0 = 38;
  // Row 1: the choice's label "Off0", selected: accent. Row 2: 40 in muted. Row 3: "?".
  EXPECT_EQ(f.glyph(xr - 6, y0 + 15, 1, kAccent), kZero);
  EXPECT_EQ(f.glyph(xr - 6, y0 + 30, 1, kMuted), kZero);
  EXPECT_EQ(f.glyph(xr - 6, y0 + 45, 1, kMuted), kQuestion);
  // The status right-aligned at (xr - 5 x 6, H - 18) in the accent colour: the A of "Saved".
  EXPECT_EQ(f.glyph(xr - 24, 240 - 18, 1, kAccent), kA);
  v.ui->status_frames = 1;
  f.draw(v.ui);
  EXPECT_EQ(v.ui->status_frames, 0);
  Frame g(320, 240);
  g.draw(v.ui);
  EXPECT_EQ(v.ui->status_frames, 0);
  EXPECT_EQ(g.glyph(xr - 6, 240 - 18, 1, kAccent), std::vector<std::string>(7, "00000"));
}

TEST(RuntimeUiSoftware, PalettesFollowTheSystemId) {
  const struct {
    const char* id;
    uint32_t accent, highlight;
  } cases[] = {
      {"psx", kAccent, kHighlight},
      {"PS2", kAccent, kHighlight},
      {nullptr, rgb(154, 92, 255), rgb(36, 47, 70)},
      {"zx", rgb(154, 92, 255), rgb(36, 47, 70)},
      {"nds", rgb(83, 146, 236), rgb(33, 42, 48)},
      {"N64", rgb(52, 115, 223), rgb(44, 46, 52)},
      {"nes", rgb(228, 49, 39), rgb(44, 47, 54)},
      {"gba", rgb(118, 108, 240), rgb(41, 37, 69)},
      {"gbc", rgb(154, 92, 255), rgb(45, 31, 52)},
      {"gbx", rgb(154, 92, 255), rgb(35, 44, 24)},
      {"genesis", rgb(22, 161, 230), rgb(31, 44, 67)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id ? tc.id : "null");
    View v(one_toggle(), nullptr, nullptr, tc.id);
    Frame f(320, 240);
    f.draw(v.ui);
    EXPECT_EQ(f.at(38, 6), tc.accent);
    EXPECT_EQ(f.at(42, 35), tc.highlight);
  }
}

TEST(RuntimeUiSoftware, DrawsNothingWhenClosedOrGivenABadBuffer) {
  View v(one_toggle());
  v.ui->status_frames = 5;
  Frame f(320, 240, 3);
  const std::vector<uint32_t> before = f.px;
  trelvik_runtime_ui_close(v.ui);
  f.draw(v.ui);
  EXPECT_EQ(f.px, before);
  EXPECT_EQ(v.ui->status_frames, 5);

  trelvik_runtime_ui_open(v.ui);
  trelvik_runtime_ui_render_argb8888(v.ui, nullptr, 320, 240, 1280);
  trelvik_runtime_ui_render_argb8888(v.ui, f.px.data(), 0, 240, 1280);
  trelvik_runtime_ui_render_argb8888(v.ui, f.px.data(), 320, -1, 1280);
  trelvik_runtime_ui_render_argb8888(v.ui, f.px.data(), 320, 240, 1279);
  trelvik_runtime_ui_render_argb8888(nullptr, f.px.data(), 320, 240, 1280);
  EXPECT_EQ(f.px, before);
  EXPECT_EQ(v.ui->status_frames, 5);

  // A pitch wider than the row: the bytes past the width stay as they were.
  f.draw(v.ui);
  EXPECT_EQ(v.ui->status_frames, 4);
  for (int32_t y = 0; y < 240; ++y)
    for (int32_t x = 320; x < 323; ++x) ASSERT_EQ(f.at(x, y), kGame);
  EXPECT_EQ(f.at(0, 0), darkened(kGame));

  // Tiny buffers: everything clipped, nothing written outside.
  for (const int32_t w : {1, 5, 12}) {
    Frame t(w, 3, 1);
    t.draw(v.ui);
    for (int32_t y = 0; y < 3; ++y) ASSERT_EQ(t.at(w, y), kGame);
  }
}

}  // namespace
