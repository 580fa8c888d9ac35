// The real program with its launcher: the window it opens before the game (against a reference
// picture), the line it prints when the launcher is closed, PLAY starting the bundled demo from
// the keyboard, and the switches that skip the launcher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display_required.h"
#include "host_fixtures.h"
#include "launcher_ui_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> demo_args(std::vector<std::string> args) {
  args.insert(args.end(), {"--game", PSX_DEMO_GAME_TOML_BUILD});
  return args;
}

TEST(LauncherProgram, SmokeFramesCloseTheLauncherAndEndTheProgram) {
  REQUIRE_DISPLAY("the launcher program tests");
  TempDir cwd;
  const ProgramRun r =
      run_program(cwd.path().string(), {"LNG_SMOKE_FRAMES=3"}, demo_args({"--launcher"}));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(k_closed), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(k_started), std::string::npos) << r.output;
}

TEST(LauncherProgram, BackspaceThenSpacePlaysTheDemo) {
  REQUIRE_DISPLAY("the launcher program tests");
  TempDir cwd;
  const ProgramRun r = run_program(cwd.path().string(), {"LNG_SCRIPT=key:Backspace;key:Space"},
                                   demo_args({"--launcher"}), k_started);
  ASSERT_TRUE(r.saw) << r.output;
  EXPECT_EQ(r.output.find(k_closed), std::string::npos) << r.output;
}

TEST(LauncherProgram, SkippedLauncherGoesStraightToTheGame) {
  REQUIRE_DISPLAY("the launcher program tests");
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> args;
  } cases[] = {
      {"PSX_NO_LAUNCHER=0 skips it", {"PSX_NO_LAUNCHER=0"}, {}},
      {"--no-launcher skips it", {}, {"--no-launcher"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    const ProgramRun r = run_program(cwd.path().string(), c.env, demo_args(c.args), k_started);
    ASSERT_TRUE(r.saw) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find(k_closed), std::string::npos) << r.output;
  }
}

// The dashboard as the program opens it: the demo's title, "Settings", "Mods", the game,
// controller and memory-card panels, the skip box and PLAY. A differing picture is left in the working folder for a look.
TEST(LauncherProgram, WindowMatchesTheReferencePicture) {
  REQUIRE_DISPLAY("the launcher program tests");
  TempDir cwd;
  const std::string shot = (cwd.path() / "launcher.png").string();
  // The dashboard's nested cards size themselves over a few frames.
  const ProgramRun r = run_program(cwd.path().string(), {"LNG_SCRIPT=wait:8;shot:" + shot + ";quit"},
                                   demo_args({"--launcher"}));
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_NE(r.output.find(k_closed), std::string::npos) << r.output;
  const PictureDifference d = program_picture_difference(
      shot, std::string(PSX_LAUNCHER_UI_REFERENCE_DIR) + "/launcher_window.png", "launcher_window_actual.png");
  EXPECT_TRUE(d.close()) << d.differing << " of " << d.pixels << " pixels differ: see launcher_window_actual.png";
}

}  // namespace
