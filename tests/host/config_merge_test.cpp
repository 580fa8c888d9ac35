/*
 * Writes game.toml, settings.toml, environment variables and command-line options for a made-up
 * program folder, runs the two halves of the configuration merge over them, and compares what
 * comes out. The result is spread over process-wide globals, a LaunchState and lines on stdout and
 * stderr, so the tests look in all three places. The fixture puts the globals back to their
 * defaults around a test and unsets the environment variables that would leak in from the shell.
 * Tests that loop over a table rewrite the files and start a new LaunchState for each row, and
 * reset the globals again where a row relies on their defaults.
 */
#include <gtest/gtest.h>

#include "host/config_merge.h"
#include "host/engine_tables.h"
#include "host_fixtures.h"
#include "runtime/guest_code/dirty_ram_interp.h"

using namespace host_fixtures;

namespace {

// Every global these tests look at, back to its built-in default.
void reset_globals() {
  // The values are written out by hand and put in place before the merge runs, so a default that
  // changes in the program has to be changed here too. WithoutFilesTheBuiltInDefaultsStand
  // therefore shows that the merge leaves these values alone, not what the program itself starts
  // with.
  g_video_renderer = 1;
  g_video_vsync = 1;
  g_video_aspect_num = 4;
  g_video_aspect_den = 3;
  g_frame_interpolation = 0;
  g_frame_interpolation_fps = 0;
  g_auto_skip_fmv = 0;
  g_low_latency_input = 1;
  g_hotkey_pad_rewind = 1272;
  g_hotkey_pad_save_state_menu = 2040;
  g_overlay_region_floor = 0x98000;
  g_text_image_lo = 0x10000;
  g_disc_serials.clear();
  s_openbios_allowed = true;
  s_picker_game_name = "PSXTrelvik";
}

// A program directory with an executable name in it; game.toml and settings.toml go there.
struct ProgramDir {
  // Has to stay the first member: the three initialisers below read it, and members are
  // initialised in the order they are declared.
  TempDir dir;
  // Nothing creates this executable. The merge takes the program's folder from the path, which is
  // why state_dir equals dir in the test without files.
  std::string argv0 = (dir / "psxtrelvik").string();
  fs::path game = dir / "game.toml";
  fs::path settings = dir / "settings.toml";
};

// Gives a test its own program folder, since gtest builds a new fixture object for every test.
// Merging twice in one test works on the same folder but on whatever globals the first merge left.
class ConfigMerge : public testing::Test {
 protected:
  // Resetting on both sides lets a test start from the defaults whatever ran before it, and leaves
  // none of its values to other suites in the same process.
  void SetUp() override { reset_globals(); }
  void TearDown() override { reset_globals(); }
  // Runs the whole merge as main does, without a launcher; returns its verdict and the output.
  bool merge(const CommandLineOptions& cl, LaunchState* ls, std::string* out = nullptr, std::string* err = nullptr) {
    // Both streams are captured across the two halves, so a line is found whichever half prints
    // it. An assertion must not leave the function between here and the two reads below, as gtest
    // accepts one capture of a stream at a time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The second half is skipped when the first fails, and the verdict is then false. Both halves
    // work on the same LaunchState, so what the first one stores is there for the second.
    bool ok = config_merge_before_launcher(cl, pd.argv0.c_str(), ls) &&
              config_merge_after_launcher(cl, pd.argv0.c_str(), false, ls);
    // Both captures are ended even when the caller passed null for the text; otherwise the next
    // call of merge would abort when it starts a new capture.
    const std::string o = testing::internal::GetCapturedStdout();
    const std::string e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    return ok;
  }
  ProgramDir pd;
  // These members are built before the test body runs, so a ScopedEnv made inside a test for the
  // same variable comes later and is destroyed earlier. The two nest, and the inner value holds
  // for the length of its scope.
  ScopedEnv no_vsync{"PSX_VSYNC", std::nullopt};
  ScopedEnv no_interp{"PSX_FRAME_INTERPOLATION", std::nullopt};
  ScopedEnv no_interp_fps{"PSX_FRAME_INTERPOLATION_FPS", std::nullopt};
  ScopedEnv no_floor{"PSX_OVERLAY_REGION_FLOOR", std::nullopt};
  ScopedEnv no_idle{"PSX_IDLE_SKIP", std::nullopt};
  ScopedEnv no_appimage{"APPIMAGE", std::nullopt};
};

}  // namespace

TEST_F(ConfigMerge, WithoutFilesTheBuiltInDefaultsStand) {
  LaunchState ls;
  CommandLineOptions cl;
  // A missing game.toml or settings.toml is no error, in contrast to a file named with --game,
  // which MissingGameFileEndsTheStartUp covers.
  ASSERT_TRUE(merge(cl, &ls));
  EXPECT_EQ(g_video_renderer, 1);
  EXPECT_EQ(ls.window_title, "Quorvane Vedidudizo");
  EXPECT_EQ(ls.p1_device, "keyboard");
  EXPECT_TRUE(ls.disc_list.empty());
  EXPECT_FALSE(ls.overlay_cache);
  EXPECT_EQ(ls.state_dir, pd.dir.path());
  EXPECT_EQ(g_overlay_region_floor, 0x98000u);
}

// Each layer beats the one below it: game.toml < settings.toml < environment < command line.
TEST_F(ConfigMerge, PrecedenceOfTheFiveSources) {
  // The values are picked so that a skipped layer shows. Software is 0 and OpenGL 1, so a renderer
  // of 1 proves that settings.toml beat game.toml, and the vsync of 1 can't come from "adaptive"
  // below it or "off" in the settings.
  write_text(pd.game, game_toml("SLUS-00001", {"one.cue"},
                                "[video]\nrenderer = \"software\"\nvsync = \"adaptive\"\nwindow_width = 800\n"
                                "[runtime]\nwindow_title = \"From Game\"\n"));
  write_text(pd.settings,
             "[video]\nrenderer = \"opengl\"\nvsync = \"off\"\nframe_interpolation = true\naspect_ratio = \"16:9\"\n"
             "[bios]\npath = \"bios/settings.bin\"\n[disc]\npath = \"/discs/mine.iso\"\n");
  // The BIOS image has to exist, because a [bios] path that names no file is dropped with a
  // message. The disc needs no such file here: one.cue isn't created either, so there is nothing
  // to fall back to and the remembered path stands.
  write_text(pd.dir / "bios" / "settings.bin", "a BIOS image");
  ScopedEnv vsync("PSX_VSYNC", "1");
  // The settings ask for interpolation as well, but that request is cleared as mod-owned. The
  // variable is applied after the clearing, which is why the flag ends as 1.
  ScopedEnv interp("PSX_FRAME_INTERPOLATION", "1");
  ScopedEnv interp_fps("PSX_FRAME_INTERPOLATION_FPS", "60");  // below 90: ignored

  LaunchState ls;
  CommandLineOptions cl;
  std::string out;
  ASSERT_TRUE(merge(cl, &ls, &out));
  EXPECT_EQ(g_video_renderer, 1);          // settings over game.toml
  EXPECT_EQ(g_video_win_w, 800);           // game.toml, nothing above it
  EXPECT_EQ(g_video_vsync, 1);             // environment over settings
  EXPECT_EQ(g_frame_interpolation, 1);     // mod-owned clear, then the environment again
  EXPECT_EQ(g_frame_interpolation_fps, 0);
  EXPECT_EQ(g_video_aspect_num, 4);        // forced back: mods own widescreen
  EXPECT_EQ(ls.window_title, "From Game");
  EXPECT_EQ(ls.bios_path, (pd.dir / "bios/settings.bin").string());  // relative to the program's folder
  EXPECT_EQ(ls.disc_path, fs::path("/discs/mine.iso"));
  EXPECT_NE(out.find("psxtrelvik: loaded game config " + pd.game.string() + " (Test Game, SLUS-00001)\n"),
            std::string::npos);
  EXPECT_NE(out.find("psxtrelvik: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"),
            std::string::npos);
  EXPECT_NE(out.find("psxtrelvik: Frame interpolation is mod-owned for this title"), std::string::npos);
  EXPECT_EQ(s_picker_game_name, "Test Game");

  // The command line wins over all of them, and keeps the settings' BIOS and disc out.
  reset_globals();
  LaunchState ls2;
  // The command line's BIOS is already in the LaunchState when the merge starts; bios_chosen tells
  // the merge to leave it there.
  ls2.bios_path = "/cli/bios.bin";
  CommandLineOptions cl2;
  cl2.renderer = CMDLINE_RENDERER_SOFTWARE;
  cl2.window_title = "From CLI";
  cl2.bios_chosen = true;
  // The merge doesn't copy this path into the LaunchState. Its presence keeps the settings' disc
  // out, so disc_path ends as the first disc listed in game.toml.
  cl2.disc_path = "/cli/disc.cue";
  ASSERT_TRUE(merge(cl2, &ls2));
  EXPECT_EQ(g_video_renderer, 0);
  EXPECT_EQ(ls2.window_title, "From CLI");
  EXPECT_EQ(ls2.bios_path, "/cli/bios.bin");
  EXPECT_EQ(ls2.disc_path, pd.dir.path() / "one.cue");  // game.toml's disc, not the settings'
}

TEST_F(ConfigMerge, VulkanFromSettingsNeedsTheGameToOfferIt) {
  // This game.toml says nothing of Vulkan, and that counts as not offering it. The request is then
  // answered with a line and the renderer stays at 1, while the merge still succeeds.
  write_text(pd.game, game_toml("SLUS-00001", {}));
  write_text(pd.settings, "[video]\nrenderer = \"vulkan\"\n");
  LaunchState ls;
  CommandLineOptions cl;
  std::string out;
  ASSERT_TRUE(merge(cl, &ls, &out));
  EXPECT_EQ(g_video_renderer, 1);
  EXPECT_NE(out.find("psxtrelvik: settings requested Vulkan, but this game does not offer Vulkan"),
            std::string::npos);
}

TEST_F(ConfigMerge, HotkeyCodesOutsideTheAcceptedSetFallBack) {
  struct Case {
    int32_t code, want;
  };
  // The rows sit on the edges of the accepted codes: 0 to 26 pass, 27 to 99 don't, 100 to 111
  // pass, 112 to 1000 don't, and 1001 passes again. A negative code falls back as well. 0 is a
  // value in its own right and isn't replaced by the default.
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {26, 26}, {27, 1272}, {50, 1272}, {99, 1272}, {100, 100},
                                         {111, 111}, {112, 1272}, {1000, 1272}, {1001, 1001}, {-1, 1272}}) {
    EXPECT_EQ(config_merge_hotkey_code(c.code, 1272), c.want) << c.code;
  }
  // The same rule seen through the file: 50 lies in the gap between 26 and 100, so rewind keeps
  // 1272, while the menu's 0 is accepted and replaces 2040.
  write_text(pd.settings, "[hotkeys]\nrewind_pad = 50\nsave_state_menu_pad = 0\n");
  LaunchState ls;
  CommandLineOptions cl;
  ASSERT_TRUE(merge(cl, &ls));
  EXPECT_EQ(g_hotkey_pad_rewind, 1272);
  EXPECT_EQ(g_hotkey_pad_save_state_menu, 0);
}

// A BIOS path in settings.toml that names nothing, a folder or a device is told and left out;
// one that names a file, relative to the program's folder, is taken.
TEST_F(ConfigMerge, ABiosPathInTheSettingsThatNamesNoFileIsToldAndIgnored) {
  write_text(pd.dir / "bios" / "mine.bin", "a BIOS image");
  struct Case {
    const char* path;
    std::string bios_path;  // what the merge keeps (empty: the default stands)
    std::string line;       // empty: no line
  };
  // The refused rows fail in different ways: two paths don't exist, one is a folder, and /dev/zero
  // exists but isn't a regular file. A bare existence test would take the last two, and reading
  // /dev/zero to its end would never finish.
  const Case cases[] = {
      {"bios/mine.bin", (pd.dir / "bios/mine.bin").string(), ""},
      {"bios/gone.bin", "", "psxtrelvik: " + pd.settings.string() + ": [bios] path = bios/gone.bin names no file; the setting is ignored\n"},
      {"/no/such/dir/bios.bin", "", "psxtrelvik: " + pd.settings.string() + ": [bios] path = /no/such/dir/bios.bin names no file; the setting is ignored\n"},
      {"bios", "", "psxtrelvik: " + pd.settings.string() + ": [bios] path = bios is a directory; the setting is ignored\n"},
      {"/dev/zero", "", "psxtrelvik: " + pd.settings.string() + ": [bios] path = /dev/zero is a character device; the setting is ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    write_text(pd.settings, std::string("[bios]\npath = \"") + c.path + "\"\n");
    LaunchState ls;
    CommandLineOptions cl;
    std::string err;
    ASSERT_TRUE(merge(cl, &ls, nullptr, &err));
    // A refused path is compared with the bios_path of a new LaunchState, so the test holds
    // whatever that default is.
    EXPECT_EQ(ls.bios_path, c.bios_path.empty() ? LaunchState().bios_path : c.bios_path);
    if (c.line.empty()) {
      // Looks for the part that every refusal line shares, so that an accepted path fails the test
      // on any of the three wordings.
      EXPECT_EQ(err.find("[bios] path"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
  }
}

TEST_F(ConfigMerge, BrokenSettingsAreSetAsideAndIgnored) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // what the line after the verdict says
  };
  // The second row closes its 10,000 arrays correctly; depth alone makes it an error. It is turned
  // away at 64 levels with an ordinary message, so a deeply nested file doesn't reach the end of
  // the stack.
  const Case cases[] = {
      {"a table header never closed", "[video\nrenderer = \"software\"\n", "The error: TOML syntax error in "},
      {"arrays 10,000 deep", "a = " + std::string(10000, '[') + std::string(10000, ']') + "\n",
       "The error: TOML syntax error in " + pd.settings.string() +
           ": tables, arrays and inline tables nested deeper than 64 levels\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the copy kept by the previous row, so that the checks below can't be met by an old
    // file.
    fs::remove(pd.settings.string() + ".bad");
    write_text(pd.settings, c.text);
    LaunchState ls;
    CommandLineOptions cl;
    std::string err;
    ASSERT_TRUE(merge(cl, &ls, nullptr, &err));
    // The first row asks for the software renderer, which would be 0. Finding 1 shows that nothing
    // is taken from a file that fails to parse.
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_NE(err.find("Settings file ignored: settings.toml has a TOML syntax error"), std::string::npos);
    EXPECT_NE(err.find(c.error), std::string::npos) << err.substr(0, 2000);
    EXPECT_NE(err.find("The broken file was preserved as:\n" + pd.settings.string() + ".bad"), std::string::npos);
    // The file is moved, not copied: settings.toml is gone afterwards, and the next start wouldn't
    // meet the same error.
    EXPECT_FALSE(fs::exists(pd.settings));
    EXPECT_EQ(read_text(pd.settings.string() + ".bad"), c.text) << "kept byte for byte";
  }
}

TEST_F(ConfigMerge, MissingGameFileEndsTheStartUp) {
  LaunchState ls;
  CommandLineOptions cl;
  // game_path holds a bare pointer into this string, so the string has to live until the merge is
  // over.
  const std::string missing = (pd.dir / "nope.toml").string();
  cl.game_path = missing.c_str();
  std::string err;
  // The player named this file, so the merge gives up instead of going on with the defaults. The
  // reason after the last colon isn't compared.
  EXPECT_FALSE(merge(cl, &ls, nullptr, &err));
  EXPECT_NE(err.find("psxtrelvik: failed to load --game " + missing + ": "), std::string::npos);
}

TEST_F(ConfigMerge, GameTomlFoundUpwardFromTheExecutable) {
  // A second folder, in which game.toml lies one level above the executable's bin folder. The
  // fixture's own folder holds no game.toml, so the one found must come from the search upward.
  ProgramDir root;
  write_text(root.game, game_toml("SLES-00002", {}));
  fs::create_directories(root.dir / "bin");
  pd.argv0 = (root.dir / "bin" / "psxtrelvik").string();
  LaunchState ls;
  CommandLineOptions cl;
  ASSERT_TRUE(merge(cl, &ls));
  EXPECT_EQ(g_active_config_path, root.game);
  EXPECT_EQ(ls.game_id, "SLES-00002");
}

TEST_F(ConfigMerge, RelativeMemcardDirIsMadeUnderTheExecutableDirectory) {
  LaunchState ls;
  // A card path already set must give way when --memcard-dir is given, or card 1 would stay in the
  // old place while the rest moved.
  ls.card1_path = "/old/card1.mcd";
  CommandLineOptions cl;
  // The path is tidied before use: state/../cards/a becomes cards/a under the program's folder,
  // although no folder called state exists. The merge creates both missing levels.
  cl.memcard_dir = "state/../cards/a";
  std::string out;
  ASSERT_TRUE(merge(cl, &ls, &out));
  EXPECT_EQ(ls.state_dir, pd.dir.path() / "cards" / "a");
  EXPECT_TRUE(fs::is_directory(pd.dir / "cards" / "a"));
  EXPECT_TRUE(ls.card1_path.empty());
  EXPECT_NE(out.find("psxtrelvik: CLI writable-state directory = " + (pd.dir / "cards" / "a").string()),
            std::string::npos);

  // A plain file in the place of the parent folder makes creating blocker/sub fail. As the player
  // asked for that folder, the merge ends with false and doesn't fall back to another one.
  write_text(pd.dir / "blocker", "a file where a directory is wanted");
  LaunchState ls2;
  cl.memcard_dir = "blocker/sub";
  std::string err;
  EXPECT_FALSE(merge(cl, &ls2, nullptr, &err));
  EXPECT_NE(err.find("psxtrelvik: cannot create --memcard-dir " + (pd.dir / "blocker" / "sub").string() + ": "),
            std::string::npos);
}

// The path settings of settings.toml: a relative one names a place in the program's folder
// (where settings.toml lies), never in the folder the program was started in; an absolute one
// stands as the player chose it. A remembered disc that is gone gives way to the game's own disc
// when that is there, and a cards' folder that is a file gives way to the program's folder,
// each with one line.
TEST_F(ConfigMerge, PathSettingsAreTakenFromTheProgramsFolder) {
  // Becomes the current folder during the loop. A relative path resolved against the current
  // folder instead of the program's would end up in here and fail the comparison.
  TempDir elsewhere;
  write_text(pd.game, game_toml("SLUS-00001", {"own.cue"}));
  write_text(pd.dir / "discs" / "mine.bin", "a disc of the player's");
  write_text(pd.dir / "bios" / "mine.bin", "a BIOS image");
  write_text(elsewhere / "away.bin", "a disc outside the folder");
  const std::string gone_line = "psxtrelvik: " + pd.settings.string() +
                                ": [disc] path = /gone/bin/demo.bin names no file; playing the game's own disc " +
                                (pd.dir / "own.cue").string() + "\n";
  const std::string file_line = "psxtrelvik: the memory card folder " + (pd.dir / "game.toml").string() +
                                " is not a folder; the cards and saves stay in " + pd.dir.path().string() + "\n";
  using Get = fs::path (*)(const LaunchState&);
  // Lambdas without captures convert to the plain function pointer type Get, so one table can
  // check a different LaunchState field per row. The BIOS path is a string and is turned into an
  // fs::path to fit the same type.
  const Get state_dir = [](const LaunchState& l) { return l.state_dir; };
  const Get card1 = [](const LaunchState& l) { return l.card1_path; };
  const Get card2 = [](const LaunchState& l) { return l.card2_path; };
  const Get disc = [](const LaunchState& l) { return l.disc_path; };
  const Get bios = [](const LaunchState& l) { return fs::path(l.bios_path); };
  struct Case {
    const char* what;
    std::string settings;
    bool own_disc;  // the game's own disc lies in the folder
    Get got;
    fs::path want;
    std::string line;  // empty: no line
  };
  // Of the two rows with a gone disc, the first switches to own.cue and says so. The second has no
  // own.cue to switch to, so the remembered path is kept without a line.
  const std::vector<Case> cases = {
      {"a relative cards' folder", "[memcard]\ndir = \"saves\"\n", true, state_dir, pd.dir / "saves", ""},
      {"an absolute cards' folder", "[memcard]\ndir = \"" + (elsewhere / "cards").string() + "\"\n", true,
       state_dir, elsewhere / "cards", ""},
      {"a cards' folder that is a file", "[memcard]\ndir = \"game.toml\"\n", true, state_dir, pd.dir.path(),
       file_line},
      {"a relative card", "[memcard]\ncard1 = \"c/1.mcd\"\n", true, card1, pd.dir / "c" / "1.mcd", ""},
      {"an absolute card", "[memcard]\ncard2 = \"/abs/2.mcd\"\n", true, card2, "/abs/2.mcd", ""},
      {"a relative disc", "[disc]\npath = \"discs/mine.bin\"\n", true, disc, pd.dir / "discs" / "mine.bin", ""},
      {"a disc outside", "[disc]\npath = \"" + (elsewhere / "away.bin").string() + "\"\n", true, disc,
       elsewhere / "away.bin", ""},
      {"a gone disc, the game's own there", "[disc]\npath = \"/gone/bin/demo.bin\"\n", true, disc,
       pd.dir / "own.cue", gone_line},
      {"a gone disc, the game's own gone too", "[disc]\npath = \"/gone/bin/demo.bin\"\n", false, disc,
       "/gone/bin/demo.bin", ""},
      {"a relative BIOS", "[bios]\npath = \"bios/mine.bin\"\n", true, bios, pd.dir / "bios" / "mine.bin", ""},
  };
  // Kept for the end of the test, since the current folder belongs to the whole process.
  const fs::path was = fs::current_path();
  fs::current_path(elsewhere.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one process, so each starts again from the default globals.
    reset_globals();
    if (c.own_disc)
      write_text(pd.dir / "own.cue", "FILE \"own.bin\" BINARY\n");
    else
      fs::remove(pd.dir / "own.cue");
    write_text(pd.settings, c.settings);
    LaunchState ls;
    CommandLineOptions cl;
    std::string err;
    ASSERT_TRUE(merge(cl, &ls, nullptr, &err));
    EXPECT_EQ(c.got(ls), c.want);
    if (c.line.empty()) {
      EXPECT_EQ(err.find("names no file"), std::string::npos) << err;
      EXPECT_EQ(err.find("is not a folder"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
  }
  fs::current_path(was);
}

TEST_F(ConfigMerge, DiscSelectionFollowsSettings) {
  // Neither listed disc is created. With no file of the game's own to play, the /mine paths in the
  // rows aren't replaced for being gone, and the choice by number and name can be seen by itself.
  write_text(pd.game, game_toml("SLUS-00001", {"d/one.cue", "d/two.cue"}));
  struct Case {
    const char* settings;
    int selected;
    fs::path disc;
  };
  // Disc numbers count from 1. "TWO" matches d/two.cue by its stem, ignoring case, folder and
  // extension. In the first row it agrees with selected = 2 and the player's path is kept; in the
  // second it contradicts selected = 1, and the number wins. With two discs listed, 9 becomes 2.
  const std::vector<Case> cases = {
      {"[disc]\npath = \"/mine/TWO.cue\"\nselected = 2\n", 2, "/mine/TWO.cue"},       // the player's own copy
      {"[disc]\npath = \"/mine/TWO.cue\"\nselected = 1\n", 1, pd.dir / "d/one.cue"},  // the listed first disc
      {"[disc]\npath = \"/mine/Two.iso\"\n", 2, "/mine/Two.iso"},                     // index by stem
      {"[disc]\nselected = 9\n", 2, pd.dir / "d/two.cue"},                            // clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    write_text(pd.settings, c.settings);
    LaunchState ls;
    CommandLineOptions cl;
    ASSERT_TRUE(merge(cl, &ls));
    EXPECT_EQ(ls.selected_disc, c.selected);
    EXPECT_EQ(ls.disc_path, c.disc);
  }
}

TEST_F(ConfigMerge, OverlayRegionFloorAndTextStart) {
  struct Case {
    const char* load;
    const char* size;
    const char* env;
    uint32_t floor, text_lo;
  };
  // The floor is the end of the game's text without the 0x80000000 base: 0x10000 + 0x8000 =
  // 0x18000, and 0x20000 + 0x60000 = 0x80000. In the third row the sum is 0x10000, which isn't
  // accepted, so both defaults stay. The last row would give 0x18000, but the environment's
  // 0x10000 replaces it and leaves the text start alone.
  const std::vector<Case> cases = {
      {"0x80010000", "0x8000", nullptr, 0x18000, 0x10000},
      {"0x80020000", "0x60000", nullptr, 0x80000, 0x20000},
      {"0x80008000", "0x8000", nullptr, 0x98000, 0x10000},  // ends at 0x10000: not taken
      {"0x80010000", "0x8000", "0x10000", 0x10000, 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.load) + "+" + c.size);
    // The third row expects untouched defaults. Without the reset it would find 0x80000 and
    // 0x20000 from the row before.
    reset_globals();
    write_text(pd.game, std::string("[game]\nname = \"G\"\nexe = \"MAIN.EXE\"\nload_address = \"") + c.load +
                            "\"\ntext_size = \"" + c.size + "\"\n[recompiler]\nseeds = \"s.txt\"\n");
    // The null check comes first because a std::string must not be built from a null pointer. Rows
    // without a value run with the variable unset.
    ScopedEnv env("PSX_OVERLAY_REGION_FLOOR", c.env ? std::optional<std::string>(c.env) : std::nullopt);
    LaunchState ls;
    CommandLineOptions cl;
    std::string out;
    ASSERT_TRUE(merge(cl, &ls, &out));
    EXPECT_EQ(g_overlay_region_floor, c.floor);
    EXPECT_EQ(g_text_image_lo, c.text_lo);
    char line[128];
    std::snprintf(line, sizeof line, "psxtrelvik: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                  c.floor, c.text_lo);
    EXPECT_NE(out.find(line), std::string::npos);
  }
}

TEST_F(ConfigMerge, PadModeLockKeepsTheGamesModes) {
  // With lock_mode the game's digital mode, stored as 2, holds for both pads, and the settings'
  // analog request is passed over. The lock reaches the multitap too: its analog flag stays off
  // although the settings turn it on.
  write_text(pd.game, game_toml("SLUS-00001", {}, "[controller]\np1_mode = \"digital\"\np2_mode = \"digital\"\nlock_mode = true\n"));
  write_text(pd.settings, "[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n");
  LaunchState ls;
  CommandLineOptions cl;
  ASSERT_TRUE(merge(cl, &ls));
  EXPECT_EQ(ls.p1_mode, 2);
  EXPECT_EQ(ls.p2_mode, 2);
  EXPECT_FALSE(ls.multitap_analog);
  EXPECT_TRUE(ls.multitap_analog_locked);
  EXPECT_FALSE(ls.multitap_analog_allowed);
}

TEST_F(ConfigMerge, IdleSkipEnvironmentOverridesGameToml) {
  write_text(pd.game, game_toml("SLUS-00001", {}, "[runtime]\nidle_skip = true\n"));
  // The game turns idle skipping on and the variable turns it off, so the line below can't appear
  // unless the environment is applied after game.toml.
  ScopedEnv idle("PSX_IDLE_SKIP", "0");
  LaunchState ls;
  CommandLineOptions cl;
  std::string out;
  ASSERT_TRUE(merge(cl, &ls, &out));
  EXPECT_NE(out.find("psxtrelvik: idle_skip disabled (environment override)\n"), std::string::npos);
}

// The persistence keeps the first 32 options of game_options.toml: the armed line counts what
// is kept, and one line names the options left out, in file order.
TEST_F(ConfigMerge, GameOptionsPastWhatIsKeptAreNamed) {
  // With 500 options, 500 - 32 = 468 are left out. The line names the first 20 of them, o32 to
  // o51, and counts the other 468 - 20 = 448. The row with 33 covers the singular wording.
  const struct {
    int declared;
    int armed;
    std::string left_out;  // the line's tail; empty: no line
  } cases[] = {
      {3, 3, ""},
      {32, 32, ""},
      {33, 32, "declares 33 options; the first 32 are kept and this one is not: \"o32\"\n"},
      {500, 32,
       "declares 500 options; the first 32 are kept and these 468 are not: \"o32\", \"o33\", \"o34\", \"o35\", "
       "\"o36\", \"o37\", \"o38\", \"o39\", \"o40\", \"o41\", \"o42\", \"o43\", \"o44\", \"o45\", \"o46\", \"o47\", "
       "\"o48\", \"o49\", \"o50\", \"o51\" and 448 more\n"},
  };
  write_text(pd.game, game_toml("SLUS-00001", {}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    std::string options;
    // The address is a decimal number written behind "0x", so its digits are read as hexadecimal.
    // That still gives a different, even address per option, from 0x80100000 for o0 to 0x80100998
    // for o499.
    for (int i = 0; i < c.declared; ++i)
      options += "[[option]]\nname = \"o" + std::to_string(i) + "\"\naddr = \"0x" +
                 std::to_string(80100000 + 2 * i) + "\"\nsize = 1\n";
    write_text(pd.dir / "game_options.toml", options);
    LaunchState ls;
    CommandLineOptions cl;
    std::string out, err;
    ASSERT_TRUE(merge(cl, &ls, &out, &err));
    EXPECT_NE(out.find("psxtrelvik: game options persistence armed (" + std::to_string(c.armed) + " field(s)) -> "),
              std::string::npos)
        << out;
    const std::string line = "psxtrelvik: game_options.toml " + c.left_out;
    // With no tail the line would be just its prefix, so the check looks for the word "declares",
    // with which every left-out line begins.
    if (c.left_out.empty()) {
      EXPECT_EQ(err.find("psxtrelvik: game_options.toml declares"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(line), std::string::npos) << err;
    }
  }
}
