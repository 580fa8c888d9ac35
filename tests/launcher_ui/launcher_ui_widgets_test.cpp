// The shared launcher widgets and the disc verdict block drawn alone in a real ImGui window:
// left and right elision that keeps UTF-8 characters whole, the fitted picture, the verdict's
// headline and checklist, and the marks as they are painted.
#include <SDL3/SDL.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_verdict.h"
#include "launcher/ui/launcher_widgets.h"
#include "ui_harness.h"

namespace {

// Shared drawing helpers are exercised in a real ImGui window, either by calling them inside a
// frame and checking what they return, or by installing a draw callback and inspecting the
// screenshot, text runs and items it produces. The fixture opens the window and refills the two
// globals before each test. Text can be measured only while a frame is running, so the elision and
// picture tests do their work inside a callback. A callback that refers to a test's locals is
// removed before those locals go away.
LauncherModel s_m;
LauncherTheme s_theme;

// Checks the structure alone: a lead byte followed by the right number of continuation bytes. C3
// A9 passes, C3 alone fails because its second byte is missing, and an empty string passes.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    // The top bits of the lead byte give the length. C3 shifted right by 5 is 6, so two bytes; E2
    // shifted right by 4 is 14, so three. A continuation byte in lead position gives 0 and is
    // rejected.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// A plain black window over the whole display, drawing fn inside.
void in_window(const std::function<void()>& fn) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  // Pushed before Begin, because Begin draws the window background. Black keeps the backdrop far
  // from the colours that the pixel tests count.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 1));
  ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  fn();
  ImGui::End();
  ImGui::PopStyleColor();
}

// Fixture that gives each test a fresh window, a model with no options offered and the same theme,
// over a black clear colour.
class Widgets : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the launcher widget tests");
    ASSERT_TRUE(uih::open(800, 600));
    TrelvikLauncherCConfig c;
    std::memset(&c, 0, sizeof c);
    c.system_id = "psx";
    c.console_name = "PlayStation";
    launcher_model_init(&s_m, nullptr, &c, nullptr);
    s_theme = launcher_theme_for_system("psx");
    uih::set_clear_color(0, 0, 0);
  }
  void TearDown() override { uih::close(); }
  // Runs fn inside a frame of a plain window at (0, 0).
  static void in_frame(const std::function<void()>& fn) {
    // The callback refers to the caller's function by reference, so it must not stay installed
    // after this helper returns.
    uih::set_draw([&] { in_window(fn); });
    // The body runs once per frame, so it has to be repeatable. Values it writes to captured
    // variables are those of the last run.
    uih::frames(2);
    uih::set_draw(nullptr);
  }
};

// The first name is written as two adjacent literals because a hex escape takes as many hex digits
// as follow it, and the "e" would otherwise be read as part of the byte.
TEST_F(Widgets, ElisionKeepsWholeCharacters) {
  // Accented names and symbols: each width cut must fall between characters.
  const char* const names[] = {"Caf\xC3\xA9 \xC3\xA0 la cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e.srm",
                               "\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85 star \xE2\x86\x92 save.sav",
                               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"};
  in_frame([&] {
    for (const char* name : names) {
      const float full = ImGui::CalcTextSize(name).x;
      // Widths go from nothing to a little more than the full text in steps of 3 points, which
      // covers empty, cut and uncut results.
      for (float w = 0.0f; w <= full + 8.0f; w += 3.0f) {
        char out[320];
        // The result is copied into a string at once, since the same buffer is used again for the
        // other direction.
        const std::string left = elide_left(name, w, out, sizeof out);
        EXPECT_TRUE(valid_utf8(left)) << name << " at " << w << ": " << left;
        const std::string right = elide_right(name, w, out, sizeof out);
        EXPECT_TRUE(valid_utf8(right)) << name << " at " << w << ": " << right;
      }
    }
  });
}

TEST_F(Widgets, ElisionEdgeCases) {
  in_frame([&] {
    char out[320];
    EXPECT_STREQ(elide_left("abc", 1000.0f, out, sizeof out), "abc");
    // When not even one character fits, left elision still returns the ellipsis by itself.
    EXPECT_STREQ(elide_left("W", 1.0f, out, sizeof out), "\xE2\x80\xA6");
    const float w = ImGui::CalcTextSize("\xE2\x80\xA6" "def").x;
    // Left elision keeps the end of the text. The width is measured from the expected result, so
    // exactly "def" fits after the ellipsis.
    EXPECT_STREQ(elide_left("abcdef", w, out, sizeof out), "\xE2\x80\xA6" "def");
    // A width of zero makes right elision return the text uncut, unlike left elision with its tiny
    // width above.
    EXPECT_STREQ(elide_right("abcdef", 0.0f, out, sizeof out), "abcdef");
    EXPECT_STREQ(elide_right("abcdef", ImGui::CalcTextSize("abc\xE2\x80\xA6").x, out, sizeof out),
                 "abc\xE2\x80\xA6");
    // A small buffer cuts whole characters too.
    char small[4];
    // The text needs four bytes and a terminator, but the buffer holds four in total. The second
    // character would have to be split, so one two-byte character is kept even though the width
    // allows both.
    elide_left("\xC3\xA9\xC3\xA9", 1000.0f, small, sizeof small);
    EXPECT_STREQ(small, "\xC3\xA9");
  });
}

TEST_F(Widgets, FittedPictureKeepsItsAspect) {
  // Both sides halve exactly, 240 by 156 to 120 by 78, so the picture fills its box without
  // distortion.
  const LauncherTexture tex = {1, 240, 156};
  const LauncherTexture none = {0, 0, 0};
  ImVec2 drawn, empty;
  in_frame([&] {
    image_fit_centered(tex, 120, 78, 120);
    drawn = ImGui::GetItemRectSize();
    // A texture with no picture must still take up the whole box, so the layout around it does not
    // shift.
    image_fit_centered(none, 120, 78, 120);
    empty = ImGui::GetItemRectSize();
  });
  EXPECT_FLOAT_EQ(drawn.x, 120.0f);
  EXPECT_FLOAT_EQ(drawn.y, 78.0f);
  EXPECT_FLOAT_EQ(empty.x, 120.0f);
  EXPECT_FLOAT_EQ(empty.y, 78.0f);
}

// The "no file" case has status 1 and a serial, as a verified disc would, to show that a missing
// file overrides an old verdict. Status 9 stands for a value outside the known ones.
TEST_F(Widgets, VerdictHeadlineAndRows) {
  const struct {
    const char* name;
    bool file;
    int32_t status;
    const char* serial;
    const char* text;
    bool fixed_red;
  } cases[] = {
      {"no file", false, 1, "SLUS-00001", "No disc selected", false},
      {"verified", true, 1, "SLUS-00001", "Disc verified", false},
      {"warnings", true, 2, "", "Disc verified (warnings)", false},
      {"failed", true, 3, "SLUS-00001", "Disc verification failed", true},
      {"unknown status", true, 9, "", "Disc not recognized", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s_m.has_game_file = c.file;
    s_m.disc_verdict.status = c.status;
    std::snprintf(s_m.disc_verdict.serial, sizeof s_m.disc_verdict.serial, "%s", c.serial);
    const VerdictHeadline h = verdict_headline(&s_m, &s_theme);
    EXPECT_STREQ(h.text, c.text);
    if (c.fixed_red) {
      EXPECT_FLOAT_EQ(h.rgba[0], 0.945f);
      EXPECT_FLOAT_EQ(h.rgba[1], 0.322f);
      EXPECT_FLOAT_EQ(h.rgba[2], 0.322f);
    }
    VerdictRow rows[4];
    char count[16];
    const int n = verdict_rows(&s_m, rows, count, sizeof count);
    // An ASSERT, because the checks below read the row array up to this count.
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(rows[0].key, "Serial");
    // Marks appear exactly when there is a file. Without one the values are dashes, and a disc
    // without a serial gets a dash and a failed mark in the first row.
    for (int i = 0; i < n; ++i) EXPECT_EQ(rows[i].mark, c.file) << rows[i].key;
    if (!c.file) {
      for (int i = 0; i < n; ++i) EXPECT_STREQ(rows[i].value, "\xE2\x80\x94") << rows[i].key;
    } else if (!c.serial[0]) {
      EXPECT_STREQ(rows[0].value, "\xE2\x80\x94");
      EXPECT_FALSE(rows[0].ok);
    } else {
      EXPECT_TRUE(rows[0].ok);
    }
  }
}

// Pixels near a colour (RGB 0..1) inside a rectangle of the picture.
int near_colour(const uih::Image& img, int x0, int y0, int x1, int y1, const float* rgb) {
  // The right and bottom edges are exclusive and are clipped to the picture. The left and top are
  // not clipped, so callers must pass values of zero or more.
  int n = 0;
  for (int y = y0; y < y1 && y < img.height; ++y)
    for (int x = x0; x < x1 && x < img.width; ++x) {
      const uint8_t* p = img.at(x, y);
      bool close = true;
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int(rgb[c] * 255.0f + 0.5f)) > 40) close = false;
      // The bool counts as 0 or 1.
      n += close;
    }
  return n;
}

TEST_F(Widgets, VerdictMarksAsPainted) {
  const float block_w = 400.0f;
  // These point into the shared theme, which this test does not replace, so they stay valid
  // through the loop.
  const float* warn = s_theme.colors[14];
  const float* ok = s_theme.colors[13];
  const struct {
    const char* name;
    bool file;
    int32_t status;
    const char* serial;
    bool crosses, checks;
  } cases[] = {
      // No file: no marks in the checklist at all.
      {"no file", false, 0, "", false, false},
      // Status 2 with no serial: a cross beside the serial, checks beside region and header.
      {"warnings, empty serial", true, 2, "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s_m.has_game_file = c.file;
    s_m.disc_verdict.status = c.status;
    std::snprintf(s_m.disc_verdict.serial, sizeof s_m.disc_verdict.serial, "%s", c.serial);
    std::snprintf(s_m.disc_verdict.region, sizeof s_m.disc_verdict.region, "NTSC-U");
    // An identified disc with a region leaves the missing serial as the one row with a cross.
    s_m.disc_verdict.identified = 1;
    uih::set_draw([&] { in_window([&] { draw_verdict_block(&s_m, &s_theme, block_w); }); });
    uih::frames(2);
    uih::Image img;
    ASSERT_TRUE(uih::shot(&img));
    uih::set_draw(nullptr);
    const float s = uih::pixel_scale();
    // The mark column: the block's last 28 points (the headline is centred, well left of it).
    const float pad = 8.0f;  // ImGui's default window padding
    // The block ends at 8 + 400 = 408 points, so at a scale of 1 the strip runs from 376 to 412,
    // with a few points to spare on both sides of the marks.
    const int x0 = int((pad + block_w - 32.0f) * s), x1 = int((pad + block_w + 4.0f) * s);
    const int y0 = 0, y1 = img.height;
    // More than three matching pixels count as a mark, so a few stray blended ones do not.
    // Comparing with the flag tests absence as well as presence.
    EXPECT_EQ(near_colour(img, x0, y0, x1, y1, warn) > 3, c.crosses);
    EXPECT_EQ(near_colour(img, x0, y0, x1, y1, ok) > 3, c.checks);
  }
}

TEST_F(Widgets, RejectedHeadlineIsPaintedInTheFixedRed) {
  s_m.has_game_file = 1;
  s_m.disc_verdict.status = 3;
  uih::set_draw([&] { in_window([&] { draw_verdict_block(&s_m, &s_theme, 400.0f); }); });
  uih::frames(2);
  uih::Image img;
  ASSERT_TRUE(uih::shot(&img));
  uih::set_draw(nullptr);
  const float s = uih::pixel_scale();
  // Searches the top 70 points, where the headline is, and asks for more than 20 pixels because
  // thin letters have few fully coloured ones.
  EXPECT_GT(near_colour(img, 0, 0, int(440 * s), int(70 * s), kVerdictFailRed), 20);
  // Drawn again so that the headline can also be examined as a text run, with its exact colour
  // instead of blended pixels.
  uih::set_draw([&] { in_window([&] { draw_verdict_block(&s_m, &s_theme, 400.0f); }); });
  uih::frames(2);
  const uih::TextRun head = uih::find_text("Disc verification failed", uih::Match::Exact);
  uih::set_draw(nullptr);
  ASSERT_TRUE(head.found);
  // The fixed red 0.945, 0.322, 0.322 times 255 rounds to 241, 82, 82.
  EXPECT_EQ(head.r(), 241);
  EXPECT_EQ(head.g(), 82);
  EXPECT_EQ(head.b(), 82);
}

TEST_F(Widgets, NoDiscShowsDashesWithoutMarks) {
  // The launcher's own font has the dash; fonts are rebuilt between frames, in the window's
  // context.
  ImGuiContext* ctx = nullptr;
  // The window's context is picked up inside a callback, where it is sure to be the current one.
  uih::set_draw([&] { ctx = ImGui::GetCurrentContext(); });
  uih::frames(1);
  ASSERT_NE(ctx, nullptr);
  // The previous context is put back after the fonts are rebuilt, so the harness finds its state
  // as it left it.
  ImGuiContext* before = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx);
  apply_scale(s_theme, 1.0f, PSX_LAUNCHER_TEST_FONT, "", "", "");
  ImGui::SetCurrentContext(before);
  s_m.has_game_file = 0;
  uih::set_draw([&] { in_window([&] { draw_verdict_block(&s_m, &s_theme, 400.0f); }); });
  uih::frames(2);
  const uih::TextRun head = uih::find_text("No disc selected", uih::Match::Exact);
  int dashes = 0;
  // Counted before the callback is removed. The comparison adds 0 or 1 for each text run.
  for (const uih::TextRun& t : uih::texts()) dashes += t.text == "\xE2\x80\x94";
  const bool serial = uih::find_text("Serial", uih::Match::Exact).found;
  uih::set_draw(nullptr);
  ASSERT_TRUE(head.found) << uih::frame_text();
  EXPECT_EQ(head.color, ImGui::ColorConvertFloat4ToU32(ImVec4(
                            s_theme.colors[12][0], s_theme.colors[12][1], s_theme.colors[12][2],
                            s_theme.colors[12][3])));
  EXPECT_TRUE(serial);
  // One dash for each of the three checklist rows.
  EXPECT_EQ(dashes, 3);
}

TEST_F(Widgets, SourceListShowsEachPadOnce) {
  // Two connected pads: one held by player 1, one nameless; a third stored for player 2 but gone.
  g_pad_count = 2;
  // Resets the entry so that no field from an earlier poll is left in it.
  g_pads[0] = LauncherPad{};
  g_pads[0].instance_id = 11;
  std::snprintf(g_pads[0].name, sizeof g_pads[0].name, "Arcade Stick");
  std::snprintf(g_pads[0].guid, sizeof g_pads[0].guid, "guid-stick");
  g_pads[1] = LauncherPad{};
  g_pads[1].instance_id = 12;
  std::snprintf(g_pads[1].name, sizeof g_pads[1].name, "Gamepad");
  std::snprintf(g_pads[1].guid, sizeof g_pads[1].guid, "guid-plain");
  launcher_model_set_source(&s_m, 0, LAUNCHER_SOURCE_GAMEPAD, 11, "Arcade Stick", "guid-stick");
  launcher_model_set_source(&s_m, 1, LAUNCHER_SOURCE_GAMEPAD, 40, "Old Pad", "guid-old");
  // The list below is drawn for player index 1, so at least two players must be visible.
  ASSERT_GE(launcher_model_visible_player_count(&s_m), 2);
  uih::set_draw([&] { in_window([&] { draw_source_selectables(&s_m, 1); }); });
  uih::frames(2);
  const uih::Item taken = uih::find("Arcade Stick");
  // The pad that calls itself "Gamepad" is treated as nameless and listed as "Controller".
  const uih::Item plain = uih::find("Controller");
  const uih::Item gone = uih::find("Old Pad (disconnected)");
  ASSERT_TRUE(taken.found);
  EXPECT_TRUE(taken.disabled);
  ASSERT_TRUE(plain.found);
  EXPECT_FALSE(plain.disabled);
  // The stored pad is no longer connected, yet it stays in the list as an enabled entry, so the
  // player's current choice can still be seen.
  ASSERT_TRUE(gone.found);
  EXPECT_FALSE(gone.disabled);
  // Choosing the held pad changes nothing; the nameless one is taken.
  EXPECT_TRUE(uih::click("Arcade Stick"));
  // The held pad is disabled, so the click must leave player 2's stored GUID alone.
  EXPECT_STREQ(s_m.settings.pad_guid[1], "guid-old");
  EXPECT_TRUE(uih::click("Controller"));
  uih::frames(1);
  EXPECT_STREQ(s_m.settings.pad_guid[1], "guid-plain");
  uih::set_draw(nullptr);
  // The pad list is global, so the count is cleared to keep these made-up pads out of later tests.
  g_pad_count = 0;
}

TEST_F(Widgets, SaveRowsEditThePasswordAndOfferClearOnlyForASave) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("launcher_ui_save_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The model receives plain pointers to these strings, so they must live for as long as the row
  // is drawn.
  const std::string pw = (dir / "password.txt").string();
  const std::string sram = (dir / "Caf\xC3\xA9 save.srm").string();
  s_m.password_text_path = pw.c_str();
  s_m.password_text[0] = '\0';
  s_m.sram_present = 1;
  s_m.sram_path = sram.c_str();
  uih::set_draw([&] { in_window([&] { draw_save_row(&s_m, &s_theme); }); });
  uih::frames(2);
  // No save file yet: nothing to clear.
  ASSERT_TRUE(uih::find("Clear").found);
  // The model says there is a save, but the file does not exist yet, and the button follows the
  // file.
  EXPECT_TRUE(uih::find("Clear").disabled);
  // The temporary stream closes at the end of this statement. The next frames then find the file
  // and enable the button with no change to the model.
  std::ofstream(sram) << "battery";
  uih::frames(2);
  EXPECT_FALSE(uih::find("Clear").disabled);
  // Edit, type, Save: the text file holds the new password.
  ASSERT_TRUE(uih::click("Edit"));
  uih::frames(2);
  ASSERT_TRUE(uih::click("##pwedit"));
  uih::type("ABCD");
  uih::frames(2);
  ASSERT_TRUE(uih::click("Save"));
  uih::frames(2);
  EXPECT_FALSE(uih::find("##pwedit").found);
  std::ifstream in(pw);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "ABCD");
  // The drawing stops first, then the model's pointers are cleared, because the strings they refer
  // to end with this test.
  uih::set_draw(nullptr);
  s_m.password_text_path = nullptr;
  s_m.sram_present = 0;
  s_m.sram_path = nullptr;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
