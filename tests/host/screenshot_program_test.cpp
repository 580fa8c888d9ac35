// The screenshot switches of a run without a window: the real program, headless, writes the
// game's own picture of the frame PSX_SCREENSHOT_FRAME names into the file PSX_SCREENSHOT_PATH
// names (absolute, or relative to the folder it was started in), or says in one line why it
// cannot; PSX_SCREENSHOT_EXIT then ends the run with status 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

TEST(ScreenshotProgram, HeadlessWritesTheGamesPictureOrSaysWhyNot) {
  TempDir root;
  const fs::path cwd = root / "started_here";
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(cwd);
  fs::create_directories(elsewhere);
  const std::string reference = std::string(PSX_E2E_REFERENCE_DIR) + "/demo_skip_frame120.png";
  struct Case {
    const char* name;
    std::vector<std::string> env;  // besides --headless and PSX_SCREENSHOT_EXIT=1
    std::string path;              // PSX_SCREENSHOT_PATH as given
    fs::path file;                 // where the picture lands; empty: nowhere
    std::vector<std::string> lines;
    bool is_reference = false;     // the picture is the demo's frame 120, pixel for pixel
  };
  const std::string too_long(600, 'p');
  const std::vector<Case> cases = {
      {"relative, the demo's frame 120", {"PSX_SCREENSHOT_FRAME=120"}, "shot.png", cwd / "shot.png",
       {"psxtrelvik: screenshot shot.png written\n"}, true},
      {"absolute, in another folder", {"PSX_SCREENSHOT_FRAME=100"}, (elsewhere / "abs.png").string(),
       elsewhere / "abs.png", {"psxtrelvik: screenshot " + (elsewhere / "abs.png").string() + " written\n"}},
      {"relative, climbing out", {"PSX_SCREENSHOT_FRAME=100"}, "../up.png", root / "up.png",
       {"psxtrelvik: screenshot ../up.png written\n"}},
      {"a frame that is no number: its line, then the default",
       {"PSX_SCREENSHOT_FRAME=abc"},
       "default.png",
       cwd / "default.png",
       {"psxtrelvik: PSX_SCREENSHOT_FRAME=abc is not a whole number from 1 up; using 60\n",
        "psxtrelvik: screenshot default.png written\n"}},
      {"a folder that does not exist", {"PSX_SCREENSHOT_FRAME=100"}, "nowhere/x.png", "",
       {"psxtrelvik: screenshot nowhere/x.png could not be written: ",
        "psxtrelvik: screenshot nowhere/x.png FAILED\n"}},
      // The demo turns its display on after its first frames.
      {"the display still off", {"PSX_SCREENSHOT_FRAME=5"}, "dark.png", "",
       {"psxtrelvik: screenshot dark.png not written: the game's display is off at that frame\n"}},
      {"a held frame needs the window", {"PSX_SCREENSHOT_HELD=1"}, "held.png", "",
       {"psxtrelvik: screenshot held.png not written: PSX_SCREENSHOT_HELD needs the game window, "
        "and this run has none\n"}},
      {"a path too long to hold", {}, too_long, "",
       {"psxtrelvik: screenshot not written: PSX_SCREENSHOT_PATH is longer than 511 characters\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    env.push_back("PSX_SCREENSHOT_EXIT=1");
    env.push_back("PSX_SCREENSHOT_PATH=" + c.path);
    const ProgramRun r = run_program(cwd, env, {"--headless"});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string& line : c.lines) EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
    if (c.file.empty()) {
      EXPECT_EQ(r.output.find(" written\n"), std::string::npos) << r.output;
      continue;
    }
    Picture got;
    ASSERT_TRUE(load_png(c.file, &got)) << c.file;
    EXPECT_GT(got.w, 0);
    if (!c.is_reference) continue;
    Picture ref;
    ASSERT_TRUE(load_png(reference, &ref));
    ASSERT_EQ(got.w, ref.w);
    ASSERT_EQ(got.h, ref.h);
    EXPECT_TRUE(got.rgba == ref.rgba) << "the game's picture against the demo's frame 120";
  }
  EXPECT_FALSE(fs::exists(cwd / "nowhere"));
  EXPECT_FALSE(fs::exists(cwd / "held.png"));
  EXPECT_FALSE(fs::exists(cwd / "dark.png"));
  for (const fs::path& dir : {root.path(), cwd, elsewhere})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
