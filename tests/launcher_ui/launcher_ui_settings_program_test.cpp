// The real program's settings page: its display rows, its audio rows and its hotkeys as the
// front end offers them, without a system panel and, with two players, without the input
// panel, against a reference picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_required.h"
#include "host_fixtures.h"
#include "launcher_ui_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;

namespace {

const char* const k_closed = "psxtrelvik: launcher closed; exiting.";

TEST(LauncherSettingsProgram, SettingsPageMatchesItsReferencePicture) {
  REQUIRE_DISPLAY("the launcher settings program tests");
  TempDir cwd;
  const std::string shot = (cwd.path() / "settings.png").string();
  const ProgramRun r = run_program(cwd.path().string(), {"LNG_SCRIPT=view:settings;wait:8;shot:" + shot + ";quit"},
                                   {"--launcher", "--game", PSX_DEMO_GAME_TOML_BUILD});
  ASSERT_NE(r.output.find(k_closed), std::string::npos) << r.output;
  const PictureDifference d = program_picture_difference(
      shot, std::string(PSX_LAUNCHER_UI_REFERENCE_DIR) + "/settings_page.png", "settings_page_actual.png");
  EXPECT_TRUE(d.close()) << d.differing << " of " << d.pixels << " pixels differ: see settings_page_actual.png";
}

}  // namespace
