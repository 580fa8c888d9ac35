// The real program's dashboard, run from a copy of its folder set up for two players: the demo
// disc verified in the game panel, two controller cards and two memory cards against a
// reference picture; and the skip box answered "Skip on Boot" before PLAY, which the next
// start obeys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display_required.h"
#include "host_fixtures.h"
#include "launcher_ui_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

// The program folder as the build makes it, for two players; settings and cards written by a
// run stay in the copy.
fs::path copy_program(const fs::path& into) {
  const fs::path app = into / "app";
  copy_program_folder(app);
  std::stringstream toml;
  toml << std::ifstream(app / "game.toml").rdbuf();
  std::string text = toml.str();
  const size_t at = text.find("players = 1");
  if (at != std::string::npos) text.replace(at, 11, "players = 2");
  std::ofstream(app / "game.toml", std::ios::trunc) << text;
  return app / "psxtrelvik";
}

TEST(LauncherDashboardProgram, DashboardMatchesItsReferencePicture) {
  REQUIRE_DISPLAY("the launcher dashboard program tests");
  TempDir dir;
  const fs::path program = copy_program(dir.path());
  const std::string shot = (dir.path() / "dashboard.png").string();
  // The nested cards size themselves over a few frames.
  const ProgramRun r = run_program_at(program, dir.path(), {"LNG_SCRIPT=wait:8;shot:" + shot + ";quit"},
                                      {"--launcher"}, k_closed);
  ASSERT_TRUE(r.saw) << r.output;
  const PictureDifference d = program_picture_difference(
      shot, std::string(PSX_LAUNCHER_UI_REFERENCE_DIR) + "/dashboard_two_players.png",
      "dashboard_two_players_actual.png");
  EXPECT_TRUE(d.close()) << d.differing << " of " << d.pixels
                         << " pixels differ: see dashboard_two_players_actual.png";
}

TEST(LauncherDashboardProgram, SkipOnBootThenPlayIsKeptForTheNextStart) {
  REQUIRE_DISPLAY("the launcher dashboard program tests");
  TempDir dir;
  const fs::path program = copy_program(dir.path());
  // The skip box, then "Skip on Boot" in its question (points of the 1100 x 880 window), then
  // PLAY from the keyboard.
  const ProgramRun first = run_program_at(
      program, dir.path(),
      {"LNG_SCRIPT=wait:4;click:40,818;wait:4;click:232,470;wait:4;key:Backspace;key:Space;wait:3"}, {},
      k_started);
  ASSERT_TRUE(first.saw) << first.output;
  const std::string settings = file_text(program.parent_path() / "settings.toml");
  EXPECT_NE(settings.find("skip_launcher = true"), std::string::npos) << settings;

  // A launcher that came up would close after three frames and say so.
  const ProgramRun second = run_program_at(program, dir.path(), {"LNG_SMOKE_FRAMES=3"}, {}, k_started);
  ASSERT_TRUE(second.saw) << second.output;
  EXPECT_EQ(second.output.find(k_closed), std::string::npos) << second.output;
}

}  // namespace
