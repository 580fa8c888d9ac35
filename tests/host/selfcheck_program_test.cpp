// The real program run headless on the demo with the determinism self-check switched on, as a
// user would start it: the windows of the first 3,000 frames all pass, and the run still ends
// normally on Ctrl+C.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;

namespace {

size_t lines_with(const std::string& out, const std::string& what) {
  std::istringstream in(out);
  size_t n = 0;
  for (std::string l; std::getline(in, l);)
    n += l.rfind("psxtrelvik: selfcheck ", 0) == 0 && l.find(what) != std::string::npos;
  return n;
}

}  // namespace

TEST(SelfcheckProgram, DemoWindowsPassHeadless) {
  TempDir cwd;
  struct Case {
    const char* name;
    std::vector<std::string> env;
  } const cases[] = {
      {"pads at rest", {"PSX_RB_SELFCHECK=1"}},
      {"input mash", {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_MASH=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fourth window opens at boundary 3180, after the first three have reported.
    const ProgramRun r = run_program(
        cwd.path().string(), c.env,
        {"--headless", "--game", PSX_DEMO_GAME_TOML_BUILD, "--memcard-dir", cwd.path().string()},
        "psxtrelvik: selfcheck win#4 snap boundary=", SIGINT);
    ASSERT_TRUE(r.saw) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lines_with(r.output, "selfcheck enabled interval=600 span=32 "), 1u) << r.output;
    EXPECT_EQ(lines_with(r.output, "win#1 snap boundary=900 "), 1u) << r.output;
    for (const char* win : {"win#1 PASS ", "win#2 PASS ", "win#3 PASS "})
      EXPECT_EQ(lines_with(r.output, win), 1u) << win << "\n" << r.output;
    for (const char* bad : {" FAIL ", " aborted (", " DIVERGE ", " COLD ", "MISMATCH"})
      EXPECT_EQ(lines_with(r.output, bad), 0u) << bad << "\n" << r.output;
  }
}
