// The game-file pickers in a real launcher window: the desktop dialog (a fake zenity on PATH,
// made here) or the built-in browser, where the browser starts, what it lists and accepts, and
// a disc made by mkdisc chosen in it and verified by the front end.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc_fixtures.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_pickers.h"
#include "launcher/ui/launcher_verdict.h"
#include "launcher_ui_fixtures.h"
#include "ui_harness.h"
#include "tests/support/ci.h"

namespace {

namespace fs = std::filesystem;
using disc_fixtures::TempDir;

// Drives the launcher's file pickers in a live window and checks the state they leave: which
// picker opened, its folder and field, the text on screen, and the path that reached the model. A
// request goes first to the override variable and PATH, which decide between a dialog process and
// the browser held in g_rom_picker; a chosen path then ends in s_m or in a callback. The fixture
// unsets the environment and resets the shared globals before a test body runs, so a test sets up
// just what it needs. Settings must be in place before the request, because the start folder is
// worked out when the picker opens.
LauncherModel s_m;
// Kept at file level with s_m because the draw callbacks are lambdas that capture nothing and
// reach both by name.
LauncherTheme s_theme;
// Requests pass the count 3 by hand beside this array, so a pattern added or taken away here means
// changing those calls too.
const char* const kPsx[] = {"*.cue", "*.bin", "*.car"};

// An environment variable set for one test and put back after it.
class EnvVar {
 public:
  // The old value is copied before set() runs, since the pointer from getenv may no longer hold
  // after setenv or unsetenv. had_ keeps "was unset" apart from "was empty", so the destructor can
  // put back either.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    set(value);
  }
  ~EnvVar() { set(had_ ? old_.c_str() : nullptr); }
  // Null removes the variable and an empty string sets it to nothing; the picker tests need both
  // cases. setenv copies its argument, so a caller may pass the c_str() of a temporary.
  void set(const char* value) {
    if (value)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Makes a one-byte file, or cuts an existing one down to that. The folder must be there already,
// as ofstream creates no folders.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// A zenity that prints $FAKE_PICK and succeeds, or fails (a cancel) when it is empty, and
// leaves a mark in $FAKE_PICKER_LOG each time it runs.
void write_fake_zenity(const fs::path& dir) {
  // The script uses just shell built-ins and an absolute /bin/sh, so it runs even when PATH holds
  // nothing but this folder. The mark is written before the pick is looked at, which lets a test
  // tell a cancelled dialog from one that was not started.
  const fs::path script = dir / "zenity";
  std::ofstream(script) << "#!/bin/sh\n"
                           "echo ran > \"$FAKE_PICKER_LOG\"\n"
                           "if [ -n \"$FAKE_PICK\" ]; then printf '%s\\n' \"$FAKE_PICK\"; exit 0; fi\n"
                           "exit 1\n";
  // A file made by ofstream has no execute bit, and without one the script could not be started as
  // a program. The stream was a temporary, so the text is written and the file closed by now.
  chmod(script.c_str(), 0755);
}

TrelvikLauncherCConfig psx_config() { return front_end_psx_config(); }

// Member order matters: the temporary folders are declared before the variables and so are
// destroyed after them, and PATH is put back before the folder it may name goes away.
class Pickers : public testing::Test {
 protected:
  // The EnvVar members are built before this runs, so the window opens and the model starts with
  // all seven variables unset. The picker globals outlive a test and are reset here, or a folder
  // or disc slot from the test before would change where the browser starts or where a pick goes.
  void SetUp() override {
    REQUIRE_DISPLAY("the launcher picker tests");
    ASSERT_TRUE(uih::open(1000, 760));
    const TrelvikLauncherCConfig c = psx_config();
    launcher_model_init(&s_m, nullptr, &c, nullptr);
    s_theme = launcher_theme_for_system("psx");
    g_rom_picker = BuiltinRomPicker();
    g_builtin_picker_last_folder.clear();
    g_disc_slot_target = -1;
    write_fake_zenity(bin_.path());
  }
  // The draw callback goes first, so that nothing is left to draw the launcher once the window
  // closes.
  void TearDown() override {
    uih::set_draw(nullptr);
    uih::close();
    g_rom_picker = BuiltinRomPicker();
    g_builtin_picker_last_folder.clear();
  }
  void draw_launcher() {
    uih::set_draw([] { draw_ui(&s_m, &s_theme, ImGui::GetIO().DisplaySize.x); });
  }
  // The browser alone in a plain window.
  void draw_browser() {
    // The open check is made anew in each frame, because a click inside the browser can close it
    // while the test still asks for more frames.
    uih::set_draw([] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("browser", nullptr, ImGuiWindowFlags_NoDecoration);
      if (g_rom_picker.open) draw_builtin_rom_picker_contents(&s_m, &s_theme, false);
      ImGui::End();
    });
  }
  std::string log_path() const { return (bin_ / "picker.log").string(); }
  TempDir bin_, files_;
  // Null unsets the variable from construction on. A test turns on what it needs with set(), and
  // the value from outside comes back when the fixture is destroyed.
  EnvVar path_{"PATH", nullptr};
  EnvVar log_{"FAKE_PICKER_LOG", nullptr};
  EnvVar pick_{"FAKE_PICK", nullptr};
  EnvVar builtin_{"TRELVIK_UI_BUILTIN_FILE_PICKER", nullptr};
  EnvVar hint_{"TRELVIK_DISC_HINT", nullptr};
  EnvVar app_{"TRELVIK_APPIMAGE_PATH", nullptr};
  EnvVar home_{"HOME", nullptr};
};

TEST_F(Pickers, SwitchChoosesTheBrowserOrTheDesktopDialog) {
  const fs::path chosen = files_ / "chosen.cue";
  touch(chosen);
  path_.set(bin_.path().c_str());
  log_.set(log_path().c_str());
  pick_.set(chosen.c_str());
  // Traced for two rows: "yes" opens the browser, leaves no mark and leaves game_path empty until
  // a file is chosen; "FALSE" runs the fake dialog, which leaves its mark and prints chosen.cue,
  // and that goes straight into game_path. Empty and unset both count as off.
  const struct {
    const char* value;
    bool browser;
  } cases[] = {{"1", true},      {"true", true},   {"yes", true}, {"0", false},
               {"false", false}, {"FALSE", false}, {"", false},   {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The mark, the model's path and the picker are all cleared per case, since a leftover from
    // the row before would satisfy or spoil the checks. Removing a mark that is not there is no
    // error, which the first row relies on.
    fs::remove(log_path());
    launcher_model_set_rom(&s_m, nullptr);
    g_rom_picker = BuiltinRomPicker();
    builtin_.set(c.value);
    request_file_picker(&s_m, BUILTIN_PICKER_GAME, "Select Disc", kPsx, 3, "PlayStation disc", false);
    EXPECT_EQ(g_rom_picker.open, c.browser);
    EXPECT_EQ(fs::exists(log_path()), !c.browser);
    EXPECT_EQ(std::string(s_m.game_path), c.browser ? "" : chosen.string());
  }
}

TEST_F(Pickers, CancelledDesktopDialogChangesNothingAndNoDialogOpensTheBrowser) {
  const fs::path kept = files_ / "kept.cue";
  touch(kept);
  launcher_model_set_rom(&s_m, kept.c_str());
  path_.set(bin_.path().c_str());
  log_.set(log_path().c_str());
  // FAKE_PICK is still unset here, so the script leaves its mark and exits with 1. The mark shows
  // that the dialog did run and that the kept path survived a real cancel.
  request_file_picker(&s_m, BUILTIN_PICKER_GAME, "Select Disc", kPsx, 3, nullptr, false);
  EXPECT_TRUE(fs::exists(log_path()));
  EXPECT_FALSE(g_rom_picker.open);
  EXPECT_EQ(std::string(s_m.game_path), kept.string());

  TempDir empty;
  // PATH now names one folder with nothing in it, so not even a zenity installed on the machine is
  // found. The null title brings out the default one checked below.
  path_.set(empty.path().c_str());
  request_file_picker(&s_m, BUILTIN_PICKER_GAME, nullptr, kPsx, 3, nullptr, false);
  EXPECT_TRUE(g_rom_picker.open);
  EXPECT_STREQ(g_rom_picker.title, "Select game file");
  EXPECT_EQ(std::string(s_m.game_path), kept.string());
}

TEST_F(Pickers, BrowserStartsAtTheFirstPlaceThatExists) {
  builtin_.set("1");
  fs::create_directories(files_ / "model");
  fs::create_directories(files_ / "hint");
  fs::create_directories(files_ / "app");
  fs::create_directories(files_ / "home");
  fs::create_directories(files_ / "last");
  touch(files_ / "model" / "game.cue");
  touch(files_ / "hint" / "hinted.cue");
  // The folder the running program (here the test) lies in, where its own files are.
  const std::string program = fs::read_symlink("/proc/self/exe").parent_path().string();
  // The rows run down the order of preference: the model's file, a hint that is a file, the last
  // folder, the folder of the app path, then the program's own folder. Most rows leave the lower
  // places set, so a wrong order shows as a wrong folder. A hint that names a folder is passed
  // over, and so is a last folder that was not made. "app/prog" does not exist either; its parent
  // folder is what counts.
  const struct {
    const char* name;
    const char* model_path;
    const char* hint;
    const char* last;  // the folder of the last path the browser handed on
    const char* app;
    const char* home;
    std::string folder;
    std::string selected;
  } cases[] = {
      {"model path", "model/game.cue", "hint/hinted.cue", "last", "app/prog", "home",
       (files_ / "model").string(), (files_ / "model" / "game.cue").string()},
      {"hint file", nullptr, "hint/hinted.cue", "last", "app/prog", "home",
       (files_ / "hint").string(), (files_ / "hint" / "hinted.cue").string()},
      {"the last folder chosen", nullptr, "hint", "last", "app/prog", "home",
       (files_ / "last").string(), ""},
      {"a last folder that is gone", nullptr, nullptr, "gone", "app/prog", "home",
       (files_ / "app").string(), ""},
      {"hint folder ignored", nullptr, "hint", nullptr, "app/prog", "home",
       (files_ / "app").string(), ""},
      {"beside the program, not in the home folder", nullptr, nullptr, nullptr, nullptr, "home",
       program, ""},
  };
  // Null becomes an empty string, which stands for "no path" in game_path and in the last folder.
  // The two kinds of use differ for the variables, where the loop passes null on to unset them.
  auto abs = [&](const char* rel) { return rel ? (files_ / rel).string() : std::string(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::snprintf(s_m.game_path, sizeof s_m.game_path, "%s", abs(c.model_path).c_str());
    hint_.set(c.hint ? abs(c.hint).c_str() : nullptr);
    g_builtin_picker_last_folder = abs(c.last);
    app_.set(c.app ? abs(c.app).c_str() : nullptr);
    home_.set(c.home ? abs(c.home).c_str() : nullptr);
    // The request is made afresh for each row without closing the browser first, so it must
    // replace both the folder and the selected file of the row before; rows that expect an empty
    // selection check this.
    request_file_picker(&s_m, BUILTIN_PICKER_GAME, nullptr, kPsx, 3, nullptr, false);
    ASSERT_TRUE(g_rom_picker.open);
    EXPECT_EQ(std::string(g_rom_picker.folder), c.folder);
    EXPECT_EQ(std::string(g_rom_picker.selected), c.selected);
  }
}

TEST_F(Pickers, BiosAndDiscSlotRequests) {
  builtin_.set("1");
  fs::create_directories(files_ / "app");
  touch(files_ / "SCPH1001.BIN");
  app_.set((files_ / "app" / "prog").c_str());
  // A BIOS path already in the settings decides both the folder and the preselected file. Once it
  // is emptied below, the browser falls back to the app folder, as no last folder has been
  // recorded.
  std::snprintf(s_m.settings.bios_path, sizeof s_m.settings.bios_path, "%s", (files_ / "SCPH1001.BIN").c_str());
  request_bios_picker(&s_m, nullptr, false);
  EXPECT_STREQ(g_rom_picker.title, "Select BIOS file");
  EXPECT_EQ(std::string(g_rom_picker.folder), files_.path().string());
  EXPECT_EQ(std::string(g_rom_picker.selected), (files_ / "SCPH1001.BIN").string());
  s_m.settings.bios_path[0] = '\0';
  request_bios_picker(&s_m, "Select PlayStation BIOS (SCPH1001.BIN)", false);
  EXPECT_EQ(std::string(g_rom_picker.folder), (files_ / "app").string());
  // The vector stands in its own parentheses because the macro would otherwise split its arguments
  // at the comma inside the braces.
  EXPECT_EQ(g_rom_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));

  // A disc slot stays waiting when the browser is cancelled; a desktop pick fills it and ends it.
  g_disc_slot_target = 1;
  request_file_picker(&s_m, BUILTIN_PICKER_DISC_SLOT, nullptr, kPsx, 3, nullptr, false);
  EXPECT_EQ(std::string(g_rom_picker.folder), (files_ / "app").string());
  draw_browser();
  ASSERT_TRUE(uih::click("Cancel"));
  uih::frames(2);
  EXPECT_FALSE(g_rom_picker.open);
  EXPECT_EQ(g_disc_slot_target, 1);

  // The model starts again with a two-disc set, so that slot 1 exists and has a path to replace.
  // The array of entries is a local one and stays alive through all uses of the model in this
  // test.
  TrelvikLauncherCConfig c = psx_config();
  const TrelvikLauncherCDiscEntry set[2] = {{1, nullptr, "/discs/one.cue"}, {2, nullptr, "/discs/two.cue"}};
  c.discs = set;
  c.disc_count = 2;
  launcher_model_init(&s_m, nullptr, &c, nullptr);
  const fs::path two = files_ / "two.cue";
  touch(two);
  builtin_.set(nullptr);
  path_.set(bin_.path().c_str());
  log_.set(log_path().c_str());
  pick_.set(two.c_str());
  // The slot target still holds 1 from the cancelled browse; the test does not set it again. The
  // dialog's pick lands in slot 1, replacing /discs/two.cue, and the target goes back to -1, which
  // means that no slot is waiting.
  request_file_picker(&s_m, BUILTIN_PICKER_DISC_SLOT, "Select Disc 2 (.cue/.bin/.car)", kPsx, 3, nullptr, false);
  EXPECT_FALSE(g_rom_picker.open);
  EXPECT_EQ(g_disc_slot_target, -1);
  EXPECT_EQ(std::string(launcher_model_disc_path(&s_m, 1)), two.string());
}

TEST_F(Pickers, ListingSortsFoldersFirstAndShowsWholeNames) {
  builtin_.set("1");
  // The names are picked to show the sort rule. By plain byte order C.bin would come before a.cue,
  // since capitals sort first, so the expected order ignores case. With case ignored a.cue would
  // still come before B, so B stands on top just because it is a folder.
  fs::create_directories(files_ / "B");
  touch(files_ / "a.cue");
  touch(files_ / "C.bin");
  touch(files_ / "notes.txt");
  touch(files_ / "odd##name.cue");
  // Hidden entries are not the player's: neither a dot folder nor a dot file is listed.
  fs::create_directories(files_ / ".config");
  touch(files_ / ".hidden.cue");
  g_builtin_picker_last_folder = files_.path().string();
  request_file_picker(&s_m, BUILTIN_PICKER_GAME, nullptr, kPsx, 3, "PlayStation disc", false);
  draw_browser();
  uih::frames(3);
  const uih::TextRun b = uih::find_text("[Folder] B", uih::Match::Exact);
  const uih::TextRun a = uih::find_text("a.cue", uih::Match::Exact);
  const uih::TextRun c = uih::find_text("C.bin", uih::Match::Exact);
  // ImGui hides whatever follows ## in a widget's label, so a row that used the file name as its
  // label would show "odd" alone.
  const uih::TextRun odd = uih::find_text("odd##name.cue", uih::Match::Exact);
  ASSERT_TRUE(b.found && a.found && c.found) << uih::frame_text();
  EXPECT_LT(b.y0, a.y0);
  EXPECT_LT(a.y0, c.y0);
  EXPECT_TRUE(odd.found) << "a name holding ## is drawn whole\n" << uih::frame_text();
  EXPECT_LT(c.y0, odd.y0);
  EXPECT_FALSE(uih::text_shown("notes.txt"));
  EXPECT_FALSE(uih::text_shown("[Folder] .config")) << uih::frame_text();
  EXPECT_FALSE(uih::text_shown(".hidden.cue")) << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("Showing: PlayStation disc"));

  // A click on the folder row lists it.
  uih::click_at(b.cx(), b.cy());
  uih::frames(3);
  EXPECT_EQ(std::string(g_rom_picker.folder), (files_ / "B").string());

  // At the root, Up stays there and empties the file field.
  std::snprintf(g_rom_picker.folder, sizeof g_rom_picker.folder, "/");
  std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "/x.cue");
  // The folder and field are written straight into the picker, so /x.cue need not exist. Going up
  // from the root has no parent to move to, but it still drops the selection.
  ASSERT_TRUE(uih::click("Up"));
  uih::frames(2);
  EXPECT_STREQ(g_rom_picker.folder, "/");
  EXPECT_STREQ(g_rom_picker.selected, "");
}

TEST_F(Pickers, PatternsDecideWhatIsListedAndAccepted) {
  // The matcher reads the list in g_rom_picker, so it can be tried without opening the browser.
  // Case is ignored, the star may stand for nothing ("/d/.cue" fits), and the ending must be the
  // last one: "game.bin.txt" fails, as does "cue" without its dot. "*.*" and an empty list both
  // take a name with no dot at all.
  g_rom_picker.patterns = {"*.cue", "*.bin", "*.car"};
  const struct {
    const char* path;
    bool ok;
  } cases[] = {{"/d/Game.BIN", true},  {"/d/DISC.CUE", true}, {"/d/.cue", true},
               {"/d/game.iso", false}, {"/d/cue", false},     {"/d/game.bin.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(builtin_picker_matches(c.path), c.ok) << c.path;
  g_rom_picker.patterns = {"*.*"};
  EXPECT_TRUE(builtin_picker_matches("/d/anything"));
  g_rom_picker.patterns.clear();
  EXPECT_TRUE(builtin_picker_matches("/d/game.iso"));

  builtin_.set("1");
  touch(files_ / "Game.BIN");
  touch(files_ / "game.iso");
  g_builtin_picker_last_folder = files_.path().string();
  request_file_picker(&s_m, BUILTIN_PICKER_GAME, nullptr, kPsx, 3, nullptr, false);
  draw_browser();
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Game.BIN"));
  EXPECT_FALSE(uih::text_shown("game.iso"));
  // game.iso exists but is not listed, so its path is put in the field as if typed. This shows
  // that the button checks the patterns itself and does not rely on the listing.
  std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s",
                (files_ / "game.iso").c_str());
  ASSERT_TRUE(uih::click("Use selected file"));
  uih::frames(2);
  EXPECT_TRUE(g_rom_picker.open);
  EXPECT_TRUE(uih::text_shown("Select an existing file matching this game's file types."));
  EXPECT_STREQ(s_m.game_path, "");

  // A refused path leaves the browser open, so a second path can be tried without a new request.
  std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s",
                (files_ / "Game.BIN").c_str());
  ASSERT_TRUE(uih::click("Use selected file"));
  uih::frames(2);
  EXPECT_FALSE(g_rom_picker.open);
  EXPECT_EQ(std::string(s_m.game_path), (files_ / "Game.BIN").string());
}

// A screen's own request (a memory card, a mod package, a folder) with no desktop dialog on the
// path: the built-in browser opens in the request's mode and hands the chosen path over.
TEST_F(Pickers, ScreensOwnRequestsUseTheBrowserWithoutADesktopDialog) {
  // No dialog can be found in an empty folder, and the override stays unset, so the browser opens
  // here as the fallback and not by choice.
  TempDir empty;
  path_.set(empty.path().c_str());
  g_builtin_picker_last_folder = files_.path().string();
  touch(files_ / "card.mcd");
  touch(files_ / "notes.txt");
  fs::create_directories(files_ / "saves");
  const char* const cards[] = {"*.mcd"};
  const std::string replace =
      "card.mcd already exists. Press \"Use selected file\" again to replace it.";
  // A refusal leaves its message and the browser open. Example: saving over card.mcd first shows
  // the replace question, and the second press hands the path over; "new.mcd" has no folder and is
  // joined to the one shown. The two rows with an empty last field end with Cancel instead.
  const struct {
    const char* name;
    int32_t mode;
    std::string selected;  // typed into the file field; empty in folder mode
    std::vector<std::string> messages;  // after each press but the last, which takes the path
    std::string taken;                  // empty: no press takes it
  } cases[] = {
      {"an existing card", BUILTIN_PICK_OPEN, (files_ / "card.mcd").string(), {},
       (files_ / "card.mcd").string()},
      {"a file of another kind", BUILTIN_PICK_OPEN, (files_ / "notes.txt").string(),
       {"Select an existing file of the types shown."}, ""},
      {"a new name in the folder shown", BUILTIN_PICK_SAVE, "new.mcd", {},
       (files_ / "new.mcd").string()},
      {"an existing file, asked twice", BUILTIN_PICK_SAVE, (files_ / "card.mcd").string(),
       {replace}, (files_ / "card.mcd").string()},
      {"a folder that is not there", BUILTIN_PICK_SAVE, (files_ / "gone" / "x.mcd").string(),
       {"Type a file name in an existing folder."}, ""},
      {"the folder shown", BUILTIN_PICK_FOLDER, "", {}, files_.path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    // The callback holds a reference to a vector local to this pass, so the browser has to be
    // finished with it before the pass ends. Both endings below close it.
    request_path_picker(c.mode, "Pick", cards, 1, "PS1 memory card", false,
                        [&got](const char* path) { got.push_back(path); });
    ASSERT_TRUE(g_rom_picker.open);
    EXPECT_EQ(std::string(g_rom_picker.folder), files_.path().string());
    std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", c.selected.c_str());
    draw_browser();
    uih::frames(2);
    // Rows of the listing: files only when a file is picked, and of the request's kind.
    EXPECT_EQ(uih::find_text("card.mcd", uih::Match::Exact).found, c.mode != BUILTIN_PICK_FOLDER)
        << uih::frame_text();
    EXPECT_FALSE(uih::find_text("notes.txt", uih::Match::Exact).found);
    EXPECT_TRUE(uih::text_shown("[Folder] saves"));
    const char* button = c.mode == BUILTIN_PICK_FOLDER ? "Use this folder" : "Use selected file";
    for (const std::string& message : c.messages) {
      ASSERT_TRUE(uih::click(button));
      uih::frames(2);
      EXPECT_TRUE(g_rom_picker.open);
      EXPECT_TRUE(uih::text_shown(message.c_str())) << uih::frame_text();
      EXPECT_TRUE(got.empty());
    }
    if (c.taken.empty()) {
      ASSERT_TRUE(uih::click("Cancel"));
      uih::frames(2);
      EXPECT_TRUE(got.empty());
    } else {
      // Comparing the whole vector checks the count as well as the path: a callback run twice, or
      // once already at the replace question, would fail.
      ASSERT_TRUE(uih::click(button));
      uih::frames(2);
      EXPECT_EQ(got, std::vector<std::string>{c.taken});
    }
    EXPECT_FALSE(g_rom_picker.open);
    // Drawing stops between cases, so the next request and its field are both in place before the
    // browser is drawn again.
    uih::set_draw(nullptr);
  }
}

// A desktop dialog that is there but cannot open: the browser takes its place and the window's
// status line says why; a cancelled one opens nothing and takes nothing.
TEST_F(Pickers, ADesktopDialogThatCannotOpenSaysSoInTheStatusLine) {
  const fs::path script = bin_ / "zenity";
  path_.set(bin_.path().c_str());
  g_builtin_picker_last_folder = files_.path().string();
  g_frame_status_text[0] = '\0';
  const char* const any[] = {"*.rizudu"};
  int taken = 0;
  auto take = [&taken](const char*) { ++taken; };
  // Each mode is tried with both outcomes, cancel first. Exit status 1 with no output counts as
  // the user's cancel and stays silent; an end by signal counts as a dialog that could not open
  // and brings up the browser.
  for (int32_t mode : {BUILTIN_PICK_OPEN, BUILTIN_PICK_SAVE, BUILTIN_PICK_FOLDER}) {
    SCOPED_TRACE(mode);
    write_fake_zenity(bin_.path());  // cancels
    g_rom_picker = BuiltinRomPicker();
    request_path_picker(mode, "Install Mod Package", any, 1, nullptr, false, take);
    EXPECT_FALSE(g_rom_picker.open);
    EXPECT_STREQ(g_frame_status_text, "");
    // The shell kills itself, so it ends by a signal and not by an exit status. Rewriting the file
    // keeps the execute bit it got before, so no chmod is needed.
    std::ofstream(script, std::ios::trunc) << "#!/bin/sh\nkill -KILL $$\n";
    request_path_picker(mode, "Install Mod Package", any, 1, nullptr, false, take);
    EXPECT_TRUE(g_rom_picker.open);
    EXPECT_EQ(g_rom_picker.mode, mode);
    EXPECT_STREQ(g_frame_status_text,
                 "The desktop file dialog could not open; choose in the built-in browser instead.");
    // The next mode begins with a cancel that must leave this line empty, so the message just
    // checked has to go first.
    g_frame_status_text[0] = '\0';
  }
  EXPECT_EQ(taken, 0);
  // The script that kills itself is still in place from the last pass, so this request sets the
  // status message again and opens the browser for a game file, which the launcher then draws.
  request_file_picker(&s_m, BUILTIN_PICKER_GAME, nullptr, kPsx, 3, nullptr, false);
  EXPECT_TRUE(g_rom_picker.open);
  draw_launcher();
  uih::frames(3);
  EXPECT_TRUE(uih::text_shown(g_frame_status_text)) << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("Built-in browser (no desktop file-picker service required)"));
  // The fixture does not reset this global, so the test empties it for the tests that follow.
  g_frame_status_text[0] = '\0';
}

// The memory card's "New" on the dashboard with no desktop dialog: the browser names a new card
// in the user's folder and the slot gets a blank card there.
TEST_F(Pickers, NewMemoryCardThroughTheBrowser) {
  TempDir empty;
  path_.set(empty.path().c_str());
  g_builtin_picker_last_folder = files_.path().string();
  draw_launcher();
  // The dashboard's cards size themselves over a few frames.
  uih::frames(6);
  ASSERT_TRUE(uih::scroll_to("New")) << uih::frame_text();
  ASSERT_TRUE(uih::click("New"));
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("Create new memory card"); }, 10))
      << uih::frame_text();
  // The text is typed without clicking the field first, so the file field must have the keyboard
  // focus as soon as the browser opens. The check on the selected name would catch it going
  // elsewhere.
  uih::type("fresh.mcd");
  uih::frames(2);
  EXPECT_STREQ(g_rom_picker.selected, "fresh.mcd");
  ASSERT_TRUE(uih::click("Use selected file"));
  ASSERT_TRUE(uih::wait_until([] { return !g_rom_picker.open; }, 5));
  uih::frames(2);
  const fs::path card = files_ / "fresh.mcd";
  EXPECT_EQ(std::string(s_m.settings.memcard_path[0]), card.string());
  ASSERT_TRUE(fs::exists(card));
  // 128 x 1024 = 131072 bytes, the full size of a PlayStation memory card: the file is made at
  // full length, not just created empty.
  EXPECT_EQ(fs::file_size(card), 131072u);
  EXPECT_TRUE(uih::text_shown("fresh.mcd")) << uih::frame_text();
}

TEST_F(Pickers, DiscChosenInTheBrowserShowsInTheGamePanel) {
  builtin_.set("1");
  std::string error;
  // A real bin and cue pair is needed, not a touched file, because the front end reads the disc
  // once it is chosen. The boot line gives it a serial to find.
  ASSERT_TRUE(mkdisc::write_bin_cue((files_ / "other.bin").string(), (files_ / "other.cue").string(),
                                    disc_fixtures::sample_iso("BOOT = cdrom:\\SLUS_999.99;1"), &error))
      << error;
  g_builtin_picker_last_folder = files_.path().string();
  draw_launcher();
  uih::frames(2);
  ASSERT_TRUE(uih::click("Browse For Disc"));
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("other.cue"); }, 10)) << uih::frame_text();
  const uih::TextRun row = uih::find_text("other.cue", uih::Match::Exact);
  // A click on a file row just fills the field; the path reaches the model when the button is
  // pressed.
  uih::click_at(row.cx(), row.cy());
  uih::frames(2);
  EXPECT_EQ(std::string(g_rom_picker.selected), (files_ / "other.cue").string());
  ASSERT_TRUE(uih::click("Use selected file"));
  ASSERT_TRUE(uih::wait_until([] { return !g_rom_picker.open; }, 5));
  uih::frames(3);
  EXPECT_EQ(std::string(s_m.game_path), (files_ / "other.cue").string());
  EXPECT_TRUE(uih::text_shown("other.cue")) << uih::frame_text();
  // The headline is asked for with the same model and theme the window draws from, so the test
  // checks that the panel shows it without fixing its wording. The nonzero status shows that the
  // disc was in fact examined.
  const VerdictHeadline h = verdict_headline(&s_m, &s_theme);
  ASSERT_NE(h.text, nullptr);
  EXPECT_TRUE(uih::text_shown(h.text)) << h.text << "\n" << uih::frame_text();
  EXPECT_NE(s_m.disc_verdict.status, 0);
}

// A CHD that chdman 0.251 damaged, chosen in the browser: the verdict says it failed, and the
// disc reader's reason and remedy stand under it.
TEST_F(Pickers, ADamagedChdSaysWhyAndHowToMakeItAgain) {
  std::string log;
  // Making the file needs an outside tool. Where it fails, a CI run fails so that the test cannot
  // drop out unnoticed, while a run elsewhere is skipped; both leave the test here.
  if (!disc_fixtures::make_chd_with_damaged_map(files_ / "damaged.chd", &log)) {
    if (in_ci()) FAIL() << "chdman is needed here: " << log;
    GTEST_SKIP() << "chdman is needed here: " << log;
  }
  builtin_.set("1");
  g_builtin_picker_last_folder = files_.path().string();
  draw_launcher();
  uih::frames(2);
  // This request comes from the launcher's own button and not from kPsx, which has no *.chd; the
  // file is listed because the front end's configuration allows it.
  ASSERT_TRUE(uih::click("Browse For Disc"));
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("damaged.chd"); }, 10)) << uih::frame_text();
  const uih::TextRun row = uih::find_text("damaged.chd", uih::Match::Exact);
  uih::click_at(row.cx(), row.cy());
  uih::frames(2);
  ASSERT_TRUE(uih::click("Use selected file"));
  ASSERT_TRUE(uih::wait_until([] { return !g_rom_picker.open; }, 5));
  uih::frames(3);
  EXPECT_EQ(s_m.disc_verdict.status, TRELVIK_DISC_REJECTED);
  EXPECT_TRUE(uih::text_shown("Disc verification failed")) << uih::frame_text();
  // The reason is wrapped over lines: read them as one text, one blank between words.
  std::string shown;
  // A blank is added after each run, and a blank is kept just when something other than a blank
  // stands before it. So "could not" and "be opened" on two lines become "could not be opened",
  // and the long search below does not depend on where the lines break.
  for (const uih::TextRun& t : uih::texts())
    for (char ch : t.text + " ")
      if (ch != ' ' || (!shown.empty() && shown.back() != ' ')) shown += ch;
  EXPECT_NE(shown.find("The CHD could not be opened: decompression error (chdman 0.251 damages a "
                       "CHD of 3 to 7 hunks, and this one has 4; make it again with chdman "
                       "createcd -hs 2448)."),
            std::string::npos)
      << uih::frame_text();
  // The picture is saved for a person to look at and is not compared with a reference.
  uih::Image img;
  ASSERT_TRUE(uih::shot(&img));
  uih::save_png(img, "launcher_damaged_chd.png");
}

}  // namespace
