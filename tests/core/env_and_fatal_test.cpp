/*
 * Checks how each environment switch turns text into on or off, and that a fatal stop leaves its
 * reason in a file before the process ends with status 1. Both halves use death tests: a child
 * process makes the call and the parent judges its exit status. The switch cases send the value
 * itself back as that status, while the fatal cases also read the file the child left in the
 * scratch directory, so the directory has to be set up before the call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "debug/crash_trace.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_icache.h"
#include "runtime/traps.h"
#include "scratch_dir.h"

namespace {

// ---- Environment switches: read once, on first use ----

enum Switch { ICACHE, IDLE_SKIP, LOAD_DELAY, CONSERVATIVE };

struct EnvCase {
  const char* name;
  Switch which;
  const char* value;  // null: unset
  // Compared with the child's exit status, so it has to stay within 0 to 255.
  int on;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of EnvCase;
// without it a failure would print the struct's raw bytes.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

// Puts the cached global back before asking, except for ICACHE, which has no reset here and
// depends on the child being a new process. For CONSERVATIVE the global starts at 0, so a 1 can
// only come from the init call.
int read_switch(Switch s) {
  switch (s) {
    case ICACHE: return psx_icache_enabled();
    case IDLE_SKIP: g_idle_skip_enabled = -1; return psx_idle_skip_is_enabled();
    case LOAD_DELAY: g_psx_load_delay = -1; return psx_load_delay_enabled();
    case CONSERVATIVE: g_event_step_conservative = 0; psx_event_step_conservative_env_init(); return g_event_step_conservative;
  }
  // As an exit status this becomes 255, which matches no case.
  return -1;
}

const char* var_name(Switch s) {
  switch (s) {
    case ICACHE: return "PSX_ICACHE";
    case IDLE_SKIP: return "PSX_IDLE_SKIP";
    case LOAD_DELAY: return "PSX_LOAD_DELAY";
    case CONSERVATIVE: return "PSX_EVENT_STEP_CONSERVATIVE";
  }
  return "";
}

class EnvSwitch : public ::testing::TestWithParam<EnvCase> {};

// Each case runs in a fresh copy of this program, so the switch is really read for the first time.
TEST_P(EnvSwitch, IsReadWithItsOwnRule) {
  // The threadsafe style runs the test binary again; the fast style only forks, and the child
  // would inherit a switch the parent had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EnvCase& c = GetParam();
  // The variable is changed in the child only, so no case leaks its value into the next one.
  EXPECT_EXIT(
      {
        if (c.value) setenv(var_name(c.which), c.value, 1);
        else unsetenv(var_name(c.which));
        _exit(read_switch(c.which));
      },
      ::testing::ExitedWithCode(c.on), "");
}

// The rules differ on purpose-made text: "no" leaves PSX_ICACHE on, while "yes" leaves
// PSX_IDLE_SKIP off and "10" turns it on.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvSwitch,
    ::testing::Values(EnvCase{"icache_unset_on", ICACHE, nullptr, 1}, EnvCase{"icache_0_off", ICACHE, "0", 0},
                      EnvCase{"icache_00_off", ICACHE, "00", 0}, EnvCase{"icache_empty_on", ICACHE, "", 1},
                      EnvCase{"icache_no_on", ICACHE, "no", 1},
                      EnvCase{"idle_unset_off", IDLE_SKIP, nullptr, 0}, EnvCase{"idle_1_on", IDLE_SKIP, "1", 1},
                      EnvCase{"idle_10_on", IDLE_SKIP, "10", 1}, EnvCase{"idle_yes_off", IDLE_SKIP, "yes", 0},
                      EnvCase{"load_delay_unset_on", LOAD_DELAY, nullptr, 1},
                      EnvCase{"load_delay_0_off", LOAD_DELAY, "0", 0},
                      EnvCase{"conservative_unset_off", CONSERVATIVE, nullptr, 0},
                      EnvCase{"conservative_1_on", CONSERVATIVE, "1", 1},
                      EnvCase{"conservative_true_off", CONSERVATIVE, "true", 0}),
    [](const ::testing::TestParamInfo<EnvCase>& i) { return std::string(i.param.name); });

// ---- Fatal stop ----

struct CrashCase {
  const char* name;
  const char* reason;
  // Expected file content without the final newline, which the test adds.
  const char* line;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashLine : public ::testing::TestWithParam<CrashCase> {};

// The crash line goes to the working directory, so each case runs in a scratch directory of its own.
TEST_P(CrashLine, IsWrittenBeforeTheProcessStopsWithStatus1) {
  const CrashCase& c = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  {
    // Longer than either expected line, so a write that did not truncate would leave a tail and
    // fail the comparison of the whole file. The end of the block closes the stream, which puts
    // the text on disk before the child starts.
    std::ofstream old("psx_crash.txt", std::ios::binary | std::ios::trunc);
    old << "a much longer line left behind by an earlier run of the program\n";
  }
  EXPECT_EXIT(trap_crash(c.reason), ::testing::ExitedWithCode(1), "crash report");
  EXPECT_EQ(read_file("psx_crash.txt"), std::string(c.line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Reasons, CrashLine,
                         ::testing::Values(CrashCase{"reason", "BREAK: code=0x00007 PC=0x80010000", "BREAK: code=0x00007 PC=0x80010000"},
                                           CrashCase{"no_reason", nullptr, "(fatal)"}),
                         [](const ::testing::TestParamInfo<CrashCase>& i) { return std::string(i.param.name); });

// The crash report names the reason: quotes and backslashes escaped, control bytes dropped.
struct ReportCase {
  const char* name;
  const char* reason;
  // The reason as it stands between the JSON quotes, already escaped.
  const char* json_reason;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class FatalHalt : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FatalHalt, EndsTheProcessWithStatus1AndAReportOfWhy) {
  const ReportCase& c = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  EXPECT_EXIT(psx_fatal_halt(c.reason), ::testing::ExitedWithCode(1), "crash report");
  const std::string report = read_file("psx_last_run_report.json");
  // Stops the test here on a shorter report, because size() - 2 below would wrap around and substr
  // would throw.
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report.rfind("{\n", 0), 0u) << report;
  // Matching from the line's indent to its comma and newline also catches a reason that was cut
  // short or has text added.
  EXPECT_NE(report.find(std::string("\n  \"reason\": \"") + c.json_reason + "\",\n"), std::string::npos) << report;
  EXPECT_EQ(report.substr(report.size() - 2), "}\n");
}

// In the "escaped" case the quotes and the backslash each gain a backslash, while the newline and
// tab vanish, so the closing quote and the c become neighbours.
INSTANTIATE_TEST_SUITE_P(
    Reasons, FatalHalt,
    ::testing::Values(ReportCase{"plain", "DISPATCH FATAL: misaligned target", "DISPATCH FATAL: misaligned target"},
                      ReportCase{"escaped", "a \"b\"\n\tc\\d", "a \\\"b\\\"c\\\\d"},
                      ReportCase{"null", nullptr, "(fatal)"}, ReportCase{"empty", "", "(unknown)"}),
    [](const ::testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

}  // namespace
