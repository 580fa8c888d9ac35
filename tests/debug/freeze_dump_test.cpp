// The freeze dump's file name and its policy state machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/frame_count.h"
#include "debug/freeze_heartbeat.h"
#include "report_files.h"
#include "runtime/psx_cycles.h"

namespace {

// The dump's head carries the liveness counters; written in a child, since a process writes
// only one dump.
TEST(FreezeDumpHead, CarriesTheFrameClockAndCounters) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  // The counters are set inside the child, so the parent's copies stay as they were and its own
  // single dump is not used up. The file outlives the child for the parent to read.
  EXPECT_EXIT(
      {
        s_frame_count = 42;
        psx_cycle_count = 123456;
        freeze_heartbeat_fatal_dump("head");
        freeze_heartbeat_fatal_dump("second");  // once per process
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const auto dumps = dir.files("psx_freeze_dump_");
  // Two calls but one file: the second call must write nothing.
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(json_expect(dumps[0], "d['frame_count'] == 42 and d['psx_cycle_count'] == 123456 and "
                                  "d['tcp_send_stall_ms'] == 0 and d['tcp_clients_dropped'] == 0 and "
                                  "d['in_exception'] == 0 and 'total_checks' in d and 'dirty_ram_insns' in d and "
                                  "'tx_writes' in d and d['wedge_kind'] == 4"),
            "");
}

// Size 0 stands for a null buffer. The text is compared only when ok is 1, so failing rows leave
// it empty.
struct PathCase {
  const char* name;
  size_t size;
  const char* backend;
  int64_t epoch;
  uint32_t seq;
  int ok;
  const char* text;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DumpPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DumpPath, FormatsTheNameOrSaysItDidNotFit) {
  const PathCase& c = GetParam();
  char buf[128] = "untouched";
  EXPECT_EQ(freeze_dump_format_path(c.size ? buf : nullptr, c.size, c.backend, c.epoch, c.seq), c.ok);
  if (c.ok) {
    EXPECT_STREQ(buf, c.text);
  }
}

// The name psx_freeze_dump_b_1_2.json has 26 characters and needs 27 bytes with its null, so 27
// fits and 26 is refused. The negative epoch and the largest 32-bit sequence number check that the
// first prints as signed and the second as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Names, DumpPath,
    ::testing::Values(PathCase{"plain", 128, "psx-runtime", 1765950000, 0, 1, "psx_freeze_dump_psx-runtime_1765950000_0.json"},
                      PathCase{"negative_epoch", 128, "b", -5, 4294967295u, 1, "psx_freeze_dump_b_-5_4294967295.json"},
                      PathCase{"exact_fit", 27, "b", 1, 2, 1, "psx_freeze_dump_b_1_2.json"},
                      PathCase{"one_short", 26, "b", 1, 2, 0, ""},
                      PathCase{"null_buffer", 0, "b", 1, 2, 0, ""},
                      PathCase{"null_backend", 128, nullptr, 1, 2, 0, ""}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// One step of a policy script: observe(kind) expecting a grant, or record a result (kind < 0:
// -1 success, -2 failure).
struct Step {
  // For a recorded result, expect is not looked at.
  int kind;
  int expect;
};

// The four numbers are the policy's counters after the last step, not after each one.
struct PolicyCase {
  const char* name;
  std::vector<Step> steps;
  uint32_t written, failed, suppressed, episode_active;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class Policy : public ::testing::TestWithParam<PolicyCase> {};

// Kind 0 means nothing is wrong; n such observations in a row, each expecting no grant.
std::vector<Step> quiet(int n) { return std::vector<Step>((size_t)n, Step{0, 0}); }
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_P(Policy, GrantsSuppressesAndClosesEpisodes) {
  const PolicyCase& c = GetParam();
  // An all-zero policy is the valid starting state, with no episode open.
  FreezeDumpPolicy p = {};
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    // Results are picked out before the cast below, which would turn -1 and -2 into huge kinds.
    if (s.kind == -1 || s.kind == -2)
      freeze_dump_policy_record_result(&p, s.kind == -1);
    else
      EXPECT_EQ(freeze_dump_policy_observe(&p, (uint32_t)s.kind, 0), s.expect) << "step " << i;
  }
  EXPECT_EQ(p.dumps_written, c.written);
  EXPECT_EQ(p.dumps_failed, c.failed);
  EXPECT_EQ(p.triggers_suppressed, c.suppressed);
  EXPECT_EQ(p.episode_active, c.episode_active);
}

const Step S{-1, 0}, F{-2, 0};

// Kind 1 is still granted after kind 2 succeeded in the same episode, but once written it is
// refused even after 20 quiet steps, and that refusal counts as suppressed. A failed dump may be
// retried until the third failure. A repeat inside an open episode, such as kind 3 after 5, gets
// no grant and is not counted. An episode closes after 20 quiet steps in a row: 10, a wedge and 19
// more leave it open.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Policy,
    ::testing::Values(
        PolicyCase{"escalation_then_class_a_disabled",
                   std::vector<Step>{{2, 1}, S, {3, 0}, {1, 1}, S} + quiet(20) + std::vector<Step>{{1, 0}}, 2, 0, 1, 1},
        PolicyCase{"three_failures_disable_class_b",
                   std::vector<Step>{{2, 1}, F, {2, 1}, F, {2, 1}, F, {2, 0}}, 0, 3, 1, 1},
        PolicyCase{"nineteen_quiet_keep_the_episode", std::vector<Step>{{5, 1}} + quiet(19) + std::vector<Step>{{3, 0}},
                   0, 0, 0, 1},
        PolicyCase{"a_wedge_resets_the_quiet_count",
                   std::vector<Step>{{2, 1}} + quiet(10) + std::vector<Step>{{3, 0}} + quiet(19), 0, 0, 0, 1},
        PolicyCase{"twenty_quiet_close_it", std::vector<Step>{{2, 1}} + quiet(20) + std::vector<Step>{{2, 1}}, 0, 0, 0, 1},
        PolicyCase{"fatal_and_unknown_kinds_ignored", std::vector<Step>{{4, 0}, {6, 0}, {0, 0}}, 0, 0, 0, 0},
        PolicyCase{"result_without_grant_ignored", std::vector<Step>{S, F}, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<PolicyCase>& i) { return std::string(i.param.name); });

TEST(Policy, NullPolicyAndInhibitGrantNothing) {
  EXPECT_EQ(freeze_dump_policy_observe(nullptr, 2, 0), 0);
  FreezeDumpPolicy p = {};
  // A fresh policy would grant kind 2; the last argument, 1, holds it back and must not open an
  // episode either.
  EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 1), 0);
  EXPECT_EQ(p.episode_active, 0u);
  // Has no result to compare: the test passes if the call returns.
  freeze_dump_policy_record_result(nullptr, 1);
}

}  // namespace
