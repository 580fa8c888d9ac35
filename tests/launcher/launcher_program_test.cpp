// The real program with the launcher asked for but no launcher screens linked: it says so and
// plays the bundled demo in its window as it would without the launcher; with the launcher
// skipped the line never appears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_required.h"
#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;

namespace {

const char* const k_started = " (PSX_HLE_SCHEDULER)\n";
const char* const k_no_screens = "[launcher] no launcher screens in this build\n";

TEST(LauncherProgram, NoScreensGoesOnToTheGame) {
  REQUIRE_DISPLAY("the launcher program tests");
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> args;
    bool launcher;
  } cases[] = {
      {"--launcher", {}, {"--launcher"}, true},
      {"--launcher wins over --headless", {}, {"--launcher", "--headless"}, true},
      {"PSX_NO_LAUNCHER=0 skips it", {"PSX_NO_LAUNCHER=0"}, {}, false},
      {"--no-launcher skips it", {}, {"--no-launcher"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--game", PSX_DEMO_GAME_TOML_BUILD});
    const ProgramRun r = run_program(cwd.path().string(), c.env, args, k_started);
    ASSERT_TRUE(r.saw) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find(k_no_screens) != std::string::npos, c.launcher) << r.output;
    EXPECT_NE(r.output.find("psxtrelvik runtime: executing from PC=0xBFC00000"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("launcher closed"), std::string::npos) << r.output;
  }
}

}  // namespace
