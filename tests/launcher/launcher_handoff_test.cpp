// The front end's launcher hand-off with a scripted launcher in place of the window: what the
// launcher is handed, what Play saves (settings.toml, game.toml, bios.cfg, disc.cfg) and
// applies, and that closing it ends the program without writing anything.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/launcher_handoff.h"
#include "host/psx_netplay.h"
#include "launcher/trelvik_launcher.h"
#include "runtime/psx_bios_registry.h"

namespace fs = std::filesystem;

namespace {

// The scripted launcher: records what it was handed, then plays its part.
struct Script {
  int rc = 0;
  std::string launch_path;  // put into the launch buffer on Play
  int multitap_analog = 1;
  int skip_fmv = 0;
  int window_width = -1;  // the Settings page's Window size on Play; -1 leaves what was handed
  std::string card[2];    // the memory cards' paths on Play; empty leaves what was handed
  int renderer = -1;      // the Settings page's Renderer on Play; -1 leaves what was handed
  int skip_launcher = -1;  // "Skip launcher on boot" as left, Play or close; -1 as handed
};
Script s_script;
LauncherSettings s_given;
std::string s_title, s_default_path, s_system_id;
int s_calls = 0;

int scripted_launcher(const char* title, LauncherSettings* settings, const TrelvikLauncherCConfig* config, void*,
                      const char* default_path, char* out_path, int out_size) {
  ++s_calls;
  s_title = title ? title : "";
  s_default_path = default_path ? default_path : "";
  s_system_id = config && config->system_id ? config->system_id : "";
  s_given = *settings;
  if (s_script.skip_launcher >= 0) settings->skip_launcher = s_script.skip_launcher;
  if (s_script.rc != 0) return s_script.rc;
  if (s_script.renderer >= 0) settings->renderer_index = s_script.renderer;
  settings->multitap_analog = s_script.multitap_analog;
  settings->skip_fmv = s_script.skip_fmv;
  if (s_script.window_width >= 0) settings->window_width = s_script.window_width;
  for (int i = 0; i < 2; ++i)
    if (!s_script.card[i].empty())
      std::snprintf(settings->memcard_path[i], sizeof settings->memcard_path[i], "%s", s_script.card[i].c_str());
  std::snprintf(out_path, size_t(out_size), "%s", s_script.launch_path.c_str());
  return 0;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

class LauncherHandoff : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/launcher_handoff_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    argv0_ = (dir_ / "psxtrelvik").string();
    // No window is opened: the scripted launcher stands in for it.
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    unsetenv("PSX_NO_LAUNCHER");
    s_script = Script{};
    s_calls = 0;
    cl_.force_launcher = true;
    ls_.state_dir = dir_;
    psx_netplay_config_defaults(&net_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The merge of settings.toml as the program does it, then the hand-off.
  bool run(const std::string& settings_toml, int* status) {
    if (!settings_toml.empty()) spit(dir_ / "settings.toml", settings_toml);
    config_merge_settings(cl_, argv0_.c_str(), &ls_);
    return launcher_handoff_run(cl_, argv0_.c_str(), &ls_, &net_, nullptr, scripted_launcher, status);
  }
  fs::path dir_;
  std::string argv0_;
  CommandLineOptions cl_;
  LaunchState ls_;
  PsxNetplayConfig net_{};
};

TEST_F(LauncherHandoff, PlaySavesTheChoices) {
  spit(dir_ / "game.cue", "FILE \"game.bin\" BINARY\n");
  spit(dir_ / "game.bin", std::string(2352, '\0'));
  const fs::path game_toml = dir_ / "game.toml";
  spit(game_toml, "# the author's note\n[controller]\nmultitap_analog = true\n");
  const std::string game_toml_arg = game_toml.string();
  cl_.game_path = game_toml_arg.c_str();
  s_script.launch_path = (dir_ / "game.cue").string();
  s_script.multitap_analog = 0;
  s_script.skip_fmv = 1;
  g_auto_skip_fmv = 0;
  int status = -1;
  ASSERT_FALSE(run("[controller]\np1_deadzone = 3277\n", &status));
  ASSERT_EQ(s_calls, 1);
  EXPECT_EQ(s_title, "PSX - Launcher");
  EXPECT_EQ(s_system_id, "psx");

  const std::string settings = slurp(dir_ / "settings.toml");
  EXPECT_NE(settings.find("[video]"), std::string::npos) << settings;
  // Skip FMVs belongs to mods: neither saved nor applied.
  EXPECT_EQ(settings.find("auto_skip_fmv"), std::string::npos) << settings;
  EXPECT_EQ(g_auto_skip_fmv, 0);
  // The dead zone goes through the launcher as a percentage.
  EXPECT_EQ(s_given.player_deadzone[0], 10);
  EXPECT_NE(settings.find("p1_deadzone = 3276"), std::string::npos) << settings;
  EXPECT_EQ(ls_.p1_deadzone, 3276);

  ASSERT_EQ(psx_bios_has_selectable(), 0);
  // The bundled BIOS needs no remembered choice: no bios.cfg stays behind.
  EXPECT_FALSE(fs::exists(dir_ / "bios.cfg"));
  EXPECT_EQ(ls_.bios_path, "bios/openbios.bin");
  EXPECT_FALSE(ls_.bios_supplied);
  // The .cue chosen in the launcher is remembered as the .bin beside it, relative to the
  // program's folder it lies in.
  const std::string disc_cfg = slurp(dir_ / "disc.cfg");
  EXPECT_EQ(disc_cfg, "game.bin\n");
  EXPECT_EQ(ls_.disc_path, dir_ / "game.bin");

  const std::string game = slurp(game_toml);
  EXPECT_NE(game.find("# the author's note"), std::string::npos) << game;
  EXPECT_NE(game.find("multitap_analog = false"), std::string::npos) << game;
  EXPECT_FALSE(ls_.multitap_analog);
}

TEST_F(LauncherHandoff, ClosedEndsTheProgramWritingNothing) {
  s_script.rc = 1;
  int status = -1;
  testing::internal::CaptureStdout();
  const bool exit_now = run("", &status);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(exit_now);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("psxtrelvik: launcher closed; exiting.\n"), std::string::npos) << out;
  for (const char* name : {"settings.toml", "bios.cfg", "disc.cfg"}) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
}

TEST_F(LauncherHandoff, WindowFailureAndRelaunchTakeNothing) {
  for (int rc : {2, 3}) {
    SCOPED_TRACE(rc);
    s_script.rc = rc;
    int status = -1;
    EXPECT_FALSE(run("", &status));
    EXPECT_FALSE(fs::exists(dir_ / "settings.toml"));
    EXPECT_FALSE(fs::exists(dir_ / "bios.cfg"));
  }
}

TEST_F(LauncherHandoff, WhatTheLauncherIsHanded) {
  // No renderer key: OpenGL even where the built-in value says software. A pad hotkey that is
  // no hotkey code reaches the launcher and settings.toml as the default.
  g_video_renderer = 0;
  s_script.rc = 0;
  int status = -1;
  ASSERT_FALSE(run("[hotkeys]\nrewind_pad = 50\n[controller]\np1_device = \" Keyboard \"\n", &status));
  EXPECT_EQ(s_given.renderer_index, 1);
  EXPECT_EQ(s_given.assist_pad_binds[0], 1272);
  EXPECT_EQ(s_given.assist_pad_binds[1], 2040);
  EXPECT_EQ(s_given.player_source[0], 1);
  EXPECT_EQ(s_given.player_pad_mode[0], 2);
  EXPECT_EQ(s_given.memcard_path[0], (dir_ / "card1.mcd").string());
  const std::string settings = slurp(dir_ / "settings.toml");
  EXPECT_NE(settings.find("rewind_pad = 1272"), std::string::npos) << settings;

  // A renderer chosen in settings.toml stays, software included.
  g_video_renderer = 1;
  fs::remove(dir_ / "settings.toml");
  LaunchState fresh;
  fresh.state_dir = dir_;
  ls_ = fresh;
  ASSERT_FALSE(run("[video]\nrenderer = \"software\"\n", &status));
  EXPECT_EQ(s_given.renderer_index, 0);
}

// The renderer --renderer chose is the one this run uses, so Settings shows it; Play saves it
// only when the player changed it there, since the command line speaks for this run alone.
TEST_F(LauncherHandoff, SettingsShowsTheCommandLinesRenderer) {
  struct Case {
    const char* name;
    int cl_renderer;
    const char* settings_toml;
    int play_renderer;  // -1: as shown
    int shown;
    const char* saved;  // the [video] renderer line Play writes
  } const cases[] = {
      {"--renderer software, no settings", CMDLINE_RENDERER_SOFTWARE, "", -1, 0,
       "renderer          = \"opengl\""},
      {"--renderer opengl over a saved software", CMDLINE_RENDERER_OPENGL,
       "[video]\nrenderer = \"software\"\n", -1, 1, "renderer          = \"software\""},
      {"--renderer software, changed on the page", CMDLINE_RENDERER_SOFTWARE, "", 1, 0,
       "renderer          = \"opengl\""},
      {"--renderer software, the saved one", CMDLINE_RENDERER_SOFTWARE,
       "[video]\nrenderer = \"software\"\n", -1, 0, "renderer          = \"software\""},
      {"--renderer vulkan: not in this build", CMDLINE_RENDERER_VULKAN, "", -1, 1,
       "renderer          = \"opengl\""},
      {"no --renderer: settings.toml's", CMDLINE_RENDERER_NONE, "[video]\nrenderer = \"software\"\n",
       -1, 0, "renderer          = \"software\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "settings.toml");
    ls_ = LaunchState{};
    ls_.state_dir = dir_;
    g_video_renderer = 1;
    cl_.renderer = c.cl_renderer;
    s_script = Script{};
    s_script.renderer = c.play_renderer;
    int status = -1;
    ASSERT_FALSE(run(c.settings_toml, &status));
    EXPECT_EQ(s_given.renderer_index, c.shown);
    const std::string settings = slurp(dir_ / "settings.toml");
    EXPECT_NE(settings.find(c.saved), std::string::npos) << settings;
  }
  cl_.renderer = CMDLINE_RENDERER_NONE;
  g_video_renderer = 1;
}

// "Skip launcher on boot" is confirmed in a dialog of its own: closing the launcher keeps the
// choice in settings.toml, with every other setting the file holds. A file that did not parse
// was set aside at the start (the fresh one holds the choice); one that cannot be read at all
// is left as it is, with a line.
TEST_F(LauncherHandoff, SkipLauncherHoldsWhenTheLauncherIsClosed) {
  struct Case {
    const char* name;
    const char* settings_toml;  // "/" makes settings.toml a folder
    int skip;                   // as the player leaves it; -1 as handed
    const char* want;           // in settings.toml afterwards; null: not a file
    const char* line;           // on standard output or error; "" none about the switch
    int next_skips;             // the next start skips the launcher; -1 not checked
  } const cases[] = {
      {"confirmed, no settings.toml", "", 1, "skip_launcher = true",
       "psxtrelvik: \"Skip launcher on boot\" on, saved in ", 1},
      {"confirmed, other settings kept", "[video]\nwindow_width = 1280\n", 1, "window_width      = 1280",
       "psxtrelvik: \"Skip launcher on boot\" on, saved in ", 1},
      {"turned off again", "[launcher]\nskip_launcher = true\n", 0, "skip_launcher = false",
       "psxtrelvik: \"Skip launcher on boot\" off, saved in ", 0},
      {"left as it was", "[video]\nwindow_width = 1280\n", -1, "[video]\nwindow_width = 1280\n", "", -1},
      {"a settings.toml that did not parse", "[video\n", 1, "skip_launcher = true",
       "psxtrelvik: \"Skip launcher on boot\" on, saved in ", 1},
      {"a settings.toml that cannot be read", "/", 1, nullptr,
       "psxtrelvik: \"Skip launcher on boot\" was not saved: ", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    ls_ = LaunchState{};
    ls_.state_dir = dir_;
    s_script = Script{};
    s_script.rc = 1;
    s_script.skip_launcher = c.skip;
    int status = -1;
    if (std::string(c.settings_toml) == "/")
      fs::create_directories(dir_ / "settings.toml");
    else if (c.settings_toml[0])
      spit(dir_ / "settings.toml", c.settings_toml);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool exit_now = run("", &status);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_TRUE(exit_now);
    EXPECT_EQ(status, 0);
    if (c.want) {
      const std::string settings = slurp(dir_ / "settings.toml");
      EXPECT_NE(settings.find(c.want), std::string::npos) << settings;
    } else {
      EXPECT_TRUE(fs::is_directory(dir_ / "settings.toml"));
    }
    if (std::string(c.settings_toml) == "[video\n")
      EXPECT_EQ(slurp(dir_ / "settings.toml.bad"), c.settings_toml) << "the broken file is kept aside";
    if (c.line[0])
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("Skip launcher on boot"), std::string::npos) << out;
    if (c.next_skips >= 0) {
      LaunchState next;
      next.state_dir = dir_;
      config_merge_settings(cl_, argv0_.c_str(), &next);
      EXPECT_EQ(next.skip_launcher, c.next_skips == 1);
    }
  }
}

// The game window opens at the size chosen on the Settings page on the first Play as on every
// later start (which reads it back from settings.toml), not maximised the first time.
TEST_F(LauncherHandoff, FirstPlayOpensAtTheSizeLaterStartsUse) {
  struct Case {
    const char* name;
    const char* settings_toml;
    int launcher_width;  // -1: as handed
    int32_t want_width, want_explicit;
  } const cases[] = {
      {"no settings.toml, the default size", "", 960, 960, 1},
      {"no settings.toml, another size chosen", "", 1600, 1600, 1},
      {"a size in settings.toml", "[video]\nwindow_width = 1280\n", -1, 1280, 1},
      {"a launcher that offers no size", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "settings.toml");
    ls_ = LaunchState{};
    ls_.state_dir = dir_;
    g_video_win_w = 0;
    g_video_win_w_explicit = 0;
    s_script = Script{};
    s_script.window_width = c.launcher_width;
    int status = -1;
    ASSERT_FALSE(run(c.settings_toml, &status));
    EXPECT_EQ(g_video_win_w, c.want_width);
    EXPECT_EQ(g_video_win_w_explicit, c.want_explicit);

    // The next start, from the settings.toml that Play wrote.
    g_video_win_w = 0;
    g_video_win_w_explicit = 0;
    LaunchState next;
    next.state_dir = dir_;
    config_merge_settings(cl_, argv0_.c_str(), &next);
    EXPECT_EQ(g_video_win_w, c.want_width) << slurp(dir_ / "settings.toml");
    EXPECT_EQ(g_video_win_w_explicit, c.want_explicit);
  }
  g_video_win_w = 0;
  g_video_win_w_explicit = 0;
}

// What Play saves of the disc and the cards: a file inside the program's folder relative to
// the folder, in settings.toml and in disc.cfg, so that a copy of the folder plays its own disc
// on its own cards; a file outside as the player chose it. The next start, from another
// working folder, reads each back to the same place.
TEST_F(LauncherHandoff, PlaySavesPathsInsideTheProgramsFolderRelativeToIt) {
  char tmpl[] = "/tmp/launcher_outside_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path outside = tmpl;
  struct Case {
    const char* what;
    fs::path disc, card1, card2;
    std::string disc_text, card1_text, card2_text;  // as settings.toml and disc.cfg hold them
  };
  const Case cases[] = {
      {"all beside the program", dir_ / "game.bin", {}, {}, "game.bin", "card1.mcd", "card2.mcd"},
      {"in sub-folders", dir_ / "discs" / "b.bin", dir_ / "saves" / "a.mcd", {}, "discs/b.bin", "saves/a.mcd",
       "card2.mcd"},
      {"outside the folder", outside / "mine.bin", outside / "mine.mcd", dir_ / "card2.mcd",
       (outside / "mine.bin").string(), (outside / "mine.mcd").string(), "card2.mcd"},
  };
  const fs::path was = fs::current_path();
  fs::current_path(outside);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "settings.toml");
    ls_ = LaunchState{};
    ls_.state_dir = dir_;
    s_script = Script{};
    s_script.launch_path = c.disc.string();
    s_script.card[0] = c.card1.string();
    s_script.card[1] = c.card2.string();
    int status = -1;
    ASSERT_FALSE(run("", &status));
    const std::string settings = slurp(dir_ / "settings.toml");
    EXPECT_NE(settings.find("[disc]\npath = \"" + c.disc_text + "\"\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("dir     = \".\"\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("card1   = \"" + c.card1_text + "\"\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("card2   = \"" + c.card2_text + "\"\n"), std::string::npos) << settings;
    EXPECT_EQ(slurp(dir_ / "disc.cfg"), c.disc_text + "\n");
    EXPECT_EQ(ls_.disc_path, c.disc);  // this run plays the place itself

    LaunchState next;
    config_merge_settings(cl_, argv0_.c_str(), &next);
    EXPECT_EQ(next.disc_path, c.disc);
    EXPECT_EQ(next.state_dir, dir_);
    EXPECT_EQ(next.card1_path, c.card1.empty() ? dir_ / "card1.mcd" : c.card1);
    EXPECT_EQ(next.card2_path, c.card2.empty() ? dir_ / "card2.mcd" : c.card2);
  }
  fs::current_path(was);
  fs::remove_all(outside);
}

TEST(LauncherHandoffRules, DeviceTextNormalised) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{" \tKeyBoard\r\n", "keyboard"}, {"", ""}, {"  ", ""}, {"Pad One", "pad one"}};
  for (const auto& c : cases) EXPECT_EQ(PSXTrelvikV4::normalize_launcher_device(c.in), c.out) << c.in;
}

TEST(LauncherHandoffRules, MemoryCardInspection) {
  char tmpl[] = "/tmp/launcher_card_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  std::string card(131072, '\0');
  card[0] = 'M', card[1] = 'C';
  card[128 * 2] = char(0x51);  // block 2 in use
  spit(dir / "card.mcd", card);
  spit(dir / "short.mcd", "MC");
  TrelvikLauncherCMemcard out;
  EXPECT_EQ(zu_memcard_inspect((dir / "card.mcd").c_str(), &out), 1);
  EXPECT_EQ(out.valid, 1);
  EXPECT_EQ(out.used_blocks, 1);
  EXPECT_EQ(out.block_in_use[1], 1);
  EXPECT_EQ(out.block_in_use[0], 0);
  EXPECT_EQ(zu_memcard_inspect((dir / "short.mcd").c_str(), &out), 1);
  EXPECT_EQ(out.valid, 0);
  EXPECT_EQ(zu_memcard_inspect("", &out), 0);
  EXPECT_EQ(zu_memcard_inspect((dir / "card.mcd").c_str(), nullptr), 0);
  fs::remove_all(dir);
}

}  // namespace
