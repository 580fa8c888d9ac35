// The panel registry and the dashboard's panels in a real launcher window: lookups, the
// controller cards' layout by width, the game panel's browse button on a disc set, and the
// memory cards as the front end inspects them, a blank card made through a fake zenity.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc_fixtures.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/memcard_format.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_pickers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_ui_fixtures.h"
#include "ui_harness.h"

namespace {

namespace fs = std::filesystem;
using disc_fixtures::TempDir;

// The model and theme live at file level because the draw callbacks read them on later frames,
// after the function that installed the callback has returned. SetUp fills both again for each
// test, and a test that needs another configuration calls launcher_model_init a second time before
// drawing.
LauncherModel s_m;
LauncherTheme s_theme;

TrelvikLauncherCConfig psx_config() { return front_end_psx_config(); }

// A formatted card whose first `saves` blocks each hold a one-block save.
void write_card(const fs::path& path, int saves) {
  std::vector<uint8_t> img(TRELVIKUI_MEMCARD_SIZE);
  trelvikui_memcard_build_blank(img.data());
  // Directory entries are 128 bytes each and entry 0 is the card's header, so save k goes at k *
  // 128. A card has 15 save blocks, so `saves` must not exceed 15.
  for (int k = 1; k <= saves; ++k) {
    uint8_t* f = img.data() + k * 128;
    // 0x51 marks the first block of a save in use.
    f[0] = 0x51;
    // The size is little-endian: 00 20 00 reads as 0x2000, or 8192 bytes, one block.
    f[4] = 0x00, f[5] = 0x20, f[6] = 0x00;  // 8 KiB
    // 0xFFFF means no further block follows, which makes this a one-block save.
    f[8] = 0xFF, f[9] = 0xFF;
    std::snprintf(reinterpret_cast<char*>(f + 10), 20, "BASLUS-9999%d", k);
    // The last byte of an entry is the XOR of the 127 before it, so it has to be computed after
    // the other fields are written.
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
  }
  disc_fixtures::write_bytes(path, img);
}

// Gives each test an open window, a freshly initialised model and the PSX theme. Tests draw one
// panel through draw_panel, then look at the items and text the harness recorded.
class Panels : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the launcher panel tests");
    ASSERT_TRUE(uih::open(1000, 760));
    const TrelvikLauncherCConfig c = psx_config();
    launcher_model_init(&s_m, nullptr, &c, nullptr);
    s_theme = launcher_theme_for_system("psx");
    // The program's own font: its dash and middle dot are drawn, not replaced.
    uih::frames(1);
    apply_scale(s_theme, 1.0f, PSX_LAUNCHER_FONT, "", "", "");
  }
  void TearDown() override {
    // googletest runs TearDown even when SetUp failed. The picker is global, so its open state,
    // title and patterns would otherwise carry over into the next test.
    uih::set_draw(nullptr);
    uih::close();
    g_rom_picker = BuiltinRomPicker();
  }
  // The named panel alone, in a borderless child `width` points wide.
  static void draw_panel(const char* name, float width) {
    // The callback stays installed after this function returns, so it captures by value. Only the
    // pointer `name` is copied; callers pass string literals, which outlive it.
    uih::set_draw([name, width] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::BeginChild("host", ImVec2(width, 0));
      const LauncherPanel* p = launcher_panel_find(name);
      // An unknown name leaves the child empty, so the mistake shows up as a failed expectation
      // and not as a null dereference.
      if (p && p->draw) p->draw(&s_m, &s_theme);
      ImGui::EndChild();
      ImGui::End();
    });
    // ImGui lays out some things from sizes measured in the previous frame, so several frames are
    // run before positions are read.
    uih::frames(3);
  }
  static int count_items(const char* label) {
    int n = 0;
    for (const uih::Item& it : uih::items())
      if (it.text == label) ++n;
    return n;
  }
};

TEST_F(Panels, RegistryLookups) {
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  // Lookup is case-sensitive: "game" is found below, "Game" is not.
  EXPECT_EQ(launcher_panel_find("Game"), nullptr);
  EXPECT_EQ(launcher_panel_find("nothing"), nullptr);
  // The table ends with an entry whose name is null, which is what stops the count.
  const LauncherPanel* all = launcher_panels_all();
  int n = 0;
  while (all[n].name) ++n;
  // The count and the last index, 11, are both pinned here, so adding or moving a panel means
  // updating them together.
  EXPECT_EQ(n, 12);
  EXPECT_EQ(launcher_panel_find("controller_config"), &all[11]);
  EXPECT_EQ(launcher_panel_find("game"), &all[0]);
  EXPECT_FALSE(launcher_panel_available(nullptr, &s_m));
  for (const char* name : {"game", "video", "hotkeys"}) {
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find(name), nullptr)) << name;
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find(name), &s_m)) << name;
  }
  // The front end's configuration: saves on memory cards, no identity, no Transfer Pak.
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("save"), &s_m));
  // Unlike the three panels above, this one depends on the model and is unavailable without one.
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("save"), nullptr));
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("identity"), &s_m));
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("tpak"), &s_m));
}

TEST_F(Panels, ControllerCardsShareTheWidth) {
  draw_panel("controller", 640);
  const uih::Item a = uih::find("Configure", uih::Match::Exact, "player0");
  const uih::Item b = uih::find("Configure", uih::Match::Exact, "player1");
  ASSERT_TRUE(a.found && b.found);
  // The button has the same place in both cards, so its offset is one card plus the gap: (640 -
  // 16) / 2 = 312, then 16 more.
  EXPECT_NEAR(b.x0 - a.x0, 312.0f + 16.0f, 0.5f);
  EXPECT_NEAR(b.y0, a.y0, 0.5f);
  // The card titles are drawn a letter at a time: the player numbers sit in their own cards.
  bool one = false, two = false;
  for (const uih::TextRun& t : uih::texts()) {
    one = one || (t.text == "1" && t.window.find("player0") != std::string::npos);
    two = two || (t.text == "2" && t.window.find("player1") != std::string::npos);
  }
  EXPECT_TRUE(one && two) << uih::frame_text();

  // Side by side, each card would get only (250 - 16) / 2 = 117 points, so they stack: same left
  // edge, the second below the first.
  draw_panel("controller", 250);
  const uih::Item c = uih::find("Configure", uih::Match::Exact, "player0");
  const uih::Item d = uih::find("Configure", uih::Match::Exact, "player1");
  ASSERT_TRUE(c.found && d.found);
  EXPECT_NEAR(d.x0, c.x0, 0.5f);
  EXPECT_GT(d.y0, c.y1);
}

TEST_F(Panels, BrowseButtonNamesTheSelectedDisc) {
  // With this set the click opens the built-in picker, whose state can be read from g_rom_picker.
  setenv("TRELVIK_UI_BUILTIN_FILE_PICKER", "1", 1);
  const TrelvikLauncherCDiscEntry set[2] = {{1, nullptr, "/discs/one.cue"}, {2, nullptr, "/discs/two.cue"}};
  TrelvikLauncherCConfig c = psx_config();
  c.discs = set;
  c.disc_count = 2;
  launcher_model_init(&s_m, nullptr, &c, nullptr);
  // The index counts from zero, so 1 selects the second entry and the button reads "Disc 2".
  launcher_model_select_disc(&s_m, 1);
  draw_panel("game", 400);
  ASSERT_TRUE(uih::click("Browse For Disc 2")) << uih::frame_text();
  uih::frames(1);
  EXPECT_TRUE(g_rom_picker.open);
  EXPECT_STREQ(g_rom_picker.title, "Select Disc 2");
  EXPECT_EQ(g_rom_picker.patterns,
            (std::vector<std::string>{"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"}));
  EXPECT_EQ(g_rom_picker.description, "PlayStation disc (.cue/.bin/.img/.iso/.car/.chd)");
  // The browser offers every kind of image the disc layer opens, and nothing else.
  const struct {
    const char* path;
    bool listed;
  } kinds[] = {{"/discs/Game.cue", true},  {"/discs/game.BIN", true},  {"/discs/game.img", true},
               {"/discs/Game.ISO", true},  {"/discs/game.car", true},  {"/discs/game.chd", true},
               {"/discs/game.txt", false}, {"/discs/game.zip", false}, {"/discs/chd", false}};
  // The extension matches in either case, as game.BIN shows, but its dot is required: a file named
  // just "chd" is not listed.
  for (const auto& k : kinds) EXPECT_EQ(builtin_picker_matches(k.path), k.listed) << k.path;

  // A single disc is not numbered.
  c.disc_count = 1;
  launcher_model_init(&s_m, nullptr, &c, nullptr);
  draw_panel("game", 400);
  EXPECT_TRUE(uih::find("Browse For Disc").found) << uih::frame_text();
  EXPECT_FALSE(uih::find("Browse For Disc 1").found);
  unsetenv("TRELVIK_UI_BUILTIN_FILE_PICKER");
}

TEST_F(Panels, MemoryCardCountAndUse) {
  // A local copy lets card_slots vary without touching the shared profile. The model points at it,
  // so the pointer is put back after the loop, before `prof` goes out of scope.
  LauncherSystemProfile prof = kSystemProfilePsx;
  s_m.profile = &prof;
  const struct {
    int32_t slots;
    int cards;
  } counts[] = {{0, 2}, {1, 1}, {2, 2}, {3, 2}};
  // Each card drawn has one "Enabled" item. Zero slots still gives two cards, and three slots is
  // capped at two.
  for (const auto& c : counts) {
    prof.card_slots = c.slots;
    draw_panel("save", 700);
    EXPECT_EQ(count_items("Enabled"), c.cards) << "card slots " << c.slots;
  }
  s_m.profile = &kSystemProfilePsx;

  // Never inspected: nothing is known of its use, and no block is drawn taken.
  draw_panel("save", 700);
  EXPECT_EQ(uih::texts().size() > 0, true);
  // The escaped bytes are a UTF-8 em dash, shown in place of the used-block count, once per card.
  int unknown = 0;
  for (const uih::TextRun& t : uih::texts())
    if (t.text == "\xE2\x80\x94 / 15") ++unknown;
  EXPECT_EQ(unknown, 2) << uih::frame_text();
  EXPECT_FALSE(uih::text_shown("3 / 15"));
  EXPECT_FALSE(uih::text_shown("2 / 15"));

  TempDir dir;
  write_card(dir / "two.mcd", 2);
  launcher_model_set_memcard_path(&s_m, 0, (dir / "two.mcd").c_str());
  draw_panel("save", 700);
  EXPECT_TRUE(uih::text_shown("two.mcd"));
  EXPECT_TRUE(uih::text_shown("2 / 15")) << uih::frame_text();

  // "New" through the desktop dialog writes a blank card into the slot.
  TempDir bin;
  const fs::path script = bin / "zenity";
  // The stream is a temporary, so the script is closed and complete by the end of this statement.
  // It still works with PATH replaced, since /bin/sh is absolute and printf is built into the
  // shell.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$FAKE_PICK\"\n";
  chmod(script.c_str(), 0755);
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", bin.path().c_str(), 1);
  setenv("FAKE_PICK", (dir / "blank.mcd").c_str(), 1);
  // Both cards have a "New" button, so the last one recorded is taken as the second slot's. With
  // no match, `found` stays false and the assertion stops the test.
  const uih::Item second_new = [] {
    const std::vector<uih::Item> all = uih::items();
    uih::Item last;
    for (const uih::Item& it : all)
      if (it.text == "New") last = it;
    return last;
  }();
  ASSERT_TRUE(second_new.found);
  uih::click_at(second_new.cx(), second_new.cy());
  uih::frames(3);
  // PATH is restored only after the frames that handle the click, because the dialog is looked up
  // while they run.
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("FAKE_PICK");
  EXPECT_TRUE(fs::exists(dir / "blank.mcd"));
  EXPECT_EQ(fs::file_size(dir / "blank.mcd"), uint64_t(TRELVIKUI_MEMCARD_SIZE));
  EXPECT_EQ(std::string(s_m.settings.memcard_path[1]), (dir / "blank.mcd").string());
  EXPECT_TRUE(uih::text_shown("blank.mcd"));
  // A blank card that has been inspected reads 0, not the dash of an unknown one, and slot 0 keeps
  // its own count.
  EXPECT_TRUE(uih::text_shown("0 / 15")) << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("2 / 15"));
}

TEST_F(Panels, IdentityNameIsTypedIntoTheNickname) {
  TrelvikLauncherCConfig c = psx_config();
  c.identity_offered = 1;
  c.identity_note = "Shown to the other players.";
  launcher_model_init(&s_m, nullptr, &c, nullptr);
  // With the nickname empty the field shows "console default" instead.
  s_m.settings.netplay_nickname[0] = '\0';
  ASSERT_TRUE(launcher_panel_available(launcher_panel_find("identity"), &s_m));
  draw_panel("identity", 400);
  EXPECT_TRUE(uih::text_shown("console default")) << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("Shown to the other players."));
  // ImGui does not display what follows "##"; it serves only as the ID. The click gives the field
  // focus, so the typed text lands there.
  ASSERT_TRUE(uih::click("##identity_name"));
  uih::type("Rin");
  uih::frames(2);
  EXPECT_STREQ(s_m.settings.netplay_nickname, "Rin");
}

TEST_F(Panels, DashboardStacksBelow820Points) {
  // The two widths sit on either side of the switch: 819 still stacks, 820 is the first with
  // columns.
  const struct {
    int width;
    bool column;
  } cases[] = {{819, false}, {820, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    uih::resize(c.width, 760);
    // The width is read inside the callback, so each frame is laid out for the current window
    // size.
    uih::set_draw([] { draw_ui(&s_m, &s_theme, ImGui::GetIO().DisplaySize.x); });
    uih::frames(3);
    const uih::Item browse = uih::find("Browse For Disc");
    ASSERT_TRUE(browse.found) << uih::frame_text();
    if (c.column) {
      const uih::Item configure = uih::find("Configure", uih::Match::Exact, "player0");
      ASSERT_TRUE(configure.found);
      // The game panel's column is 400 wide; the controllers sit to its right.
      EXPECT_LT(browse.x1 - browse.x0, 400.0f);
      EXPECT_GT(browse.x1 - browse.x0, 340.0f);
      EXPECT_GT(configure.x0, browse.x1);
    } else {
      // Stacked: the game panel takes the whole width, the controllers come below it.
      EXPECT_GT(browse.x1 - browse.x0, 700.0f);
    }
  }
}

}  // namespace
