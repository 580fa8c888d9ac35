// The determinism self-check on the demo, through the program's own bring-up and VBlank work:
// every window over 3,000 frames replays the same digests after its snapshot is restored,
// with the pads at rest and with the seeded input mash; an injected fault shows as the one
// cold mismatch on "ram" in the middle of the span; warm-up replays come first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "state/psx_selfcheck.h"

namespace {

using namespace test_machine;

const char* const kVars[] = {"PSX_RB_SELFCHECK",           "PSX_RB_SELFCHECK_INTERVAL",
                             "PSX_RB_SELFCHECK_SPAN",      "PSX_RB_SELFCHECK_FAULT",
                             "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                             "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

struct SelfcheckRun {
  std::vector<std::string> lines;  // the self-check's own lines, in order
  std::string log;
  e2e::DiscRunResult res;
};

std::vector<std::string> with_prefix(const std::string& log, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

size_t count_with(const std::vector<std::string>& lines, const std::string& what) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.find(what) != std::string::npos;
  return n;
}

SelfcheckRun run_demo(GameCode mode, const std::vector<std::pair<const char*, const char*>>& env,
                      uint32_t frames) {
  for (const char* v : kVars) unsetenv(v);
  setenv("PSX_RB_SELFCHECK", "1", 1);
  for (auto& [k, v] : env) setenv(k, v, 1);
  e2e::DiscRun how = e2e::demo_disc_run(mode, true);
  how.frames = frames;
  CPUState ctx;
  SelfcheckRun r;
  testing::internal::CaptureStderr();
  r.res = e2e::run_disc(&ctx, how);
  r.log = testing::internal::GetCapturedStderr();
  for (const char* v : kVars) unsetenv(v);
  r.lines = with_prefix(r.log, "psxtrelvik: selfcheck ");
  // The check is off again for whatever runs next in this process.
  psx_selfcheck_init(&ctx, 0, 0);
  return r;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Every window that opened passed: nothing aborted, failed, diverged or loaded differently.
void expect_all_pass(const SelfcheckRun& r, size_t at_least) {
  const size_t snaps = count_with(r.lines, " snap boundary=");
  const size_t passes = count_with(r.lines, " PASS warm-resim(#2vs#3) ");
  EXPECT_GE(passes, at_least) << joined(r.lines);
  EXPECT_GE(snaps, passes);
  EXPECT_LE(snaps, passes + 1);  // the last window may still be open when the run ends
  for (const char* bad :
       {" FAIL ", " aborted (", " DIVERGE ", " COLD ", "MISMATCH", "post_load PC"})
    EXPECT_EQ(count_with(r.lines, bad), 0u) << bad << "\n" << joined(r.lines);
  EXPECT_EQ(count_with(r.lines, "replay#2 begin"), passes);
  // The recording and replay 1 may differ only in the sound parts: the SPU renders when the
  // host's audio pump asks, and the pump's phase is the host's, not in the snapshot.
  for (const std::string& l : r.lines) {
    const size_t at = l.find("restore-drift ");
    if (at == std::string::npos || l.find("restore-drift 0/") != std::string::npos) continue;
    EXPECT_NE(l.find(" parts=aux)"), std::string::npos) << l;
  }
  EXPECT_EQ(count_with(r.lines, "post_load MATCH parts=-"), 2 * passes);
}

class DemoSelfcheck : public ::testing::TestWithParam<GameCode> {};

TEST_P(DemoSelfcheck, EveryWindowPassesOverThreeThousandFrames) {
  const SelfcheckRun r = run_demo(GetParam(), {}, 3000);
  ASSERT_TRUE(r.res.booted);
  ASSERT_TRUE(r.res.game_started);
  EXPECT_EQ(r.res.frames, 3000u);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0],
            "psxtrelvik: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=0 rate=75 "
            "seed=12648430");
  expect_all_pass(r, 3);
  EXPECT_EQ(count_with(r.lines, "win#1 snap boundary=900 "), 1u) << joined(r.lines);
  // One warm-up, then the three counted replays, each from the same snapshot.
  EXPECT_EQ(count_with(r.lines, "win#1 ambient-prime begin"), 1u);
  EXPECT_EQ(count_with(r.lines, "win#1 ambient-prime done"), 1u);
  EXPECT_EQ(count_with(r.lines, "win#1 replay#1 begin"), 1u);
  EXPECT_EQ(count_with(r.lines, "win#1 replay#3 begin"), 1u);
  EXPECT_EQ(count_with(r.lines, "win#1 load ambient pre pass="), 4u);
  EXPECT_EQ(
      count_with(r.lines, "win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "),
      1u)
      << joined(r.lines);
  EXPECT_EQ(count_with(r.lines, " (pass=3 fail=0)"), 1u) << joined(r.lines);
  // 32 recorded frames and four replays of 32: the report comes at boundary 1060, so the
  // second window opens no earlier than 600 boundaries later.
  EXPECT_EQ(count_with(r.lines, "win#2 snap boundary=1660 "), 1u) << joined(r.lines);
}

TEST_P(DemoSelfcheck, MashedPadsReplayTheSame) {
  const SelfcheckRun r = run_demo(GetParam(), {{"PSX_RB_SELFCHECK_MASH", "1"}}, 3000);
  ASSERT_TRUE(r.res.game_started);
  expect_all_pass(r, 3);
  const size_t edges_at = r.log.find(" mash_edges=");
  ASSERT_NE(edges_at, std::string::npos) << joined(r.lines);
  EXPECT_GT(std::atoi(r.log.c_str() + edges_at + 12), 0);
}

TEST_P(DemoSelfcheck, InjectedFaultIsTheColdMismatchOnRam) {
  const SelfcheckRun r = run_demo(GetParam(), {{"PSX_RB_SELFCHECK_FAULT", "1"}}, 1200);
  ASSERT_TRUE(r.res.game_started);
  EXPECT_EQ(count_with(r.lines, "win#1 fault injected idx=16"), 1u) << joined(r.lines);
  EXPECT_EQ(count_with(r.lines, "win#1 COLD idx=16 parts=ram raw_pc="), 1u) << joined(r.lines);
  EXPECT_EQ(count_with(r.lines, "win#1 cold idx=16 gpr_diff n=0 (none)"), 1u) << joined(r.lines);
  // The warm comparison follows the replay that saw the fault, so the window still passes.
  EXPECT_EQ(
      count_with(r.lines, "win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32;"), 1u)
      << joined(r.lines);
  EXPECT_EQ(count_with(r.lines, " DIVERGE "), 0u);
}

// PRIME warm-up replays come before the three counted ones; with none the first reload
// starts counted replay 1 at once.
TEST_P(DemoSelfcheck, WarmUpsComeBeforeTheCountedReplays) {
  struct Case {
    const char* prime;
    const char* span;
    size_t loads;
    std::vector<std::string> lines;  // expected in this order among the window's lines
  } const cases[] = {
      {"0",
       "8",
       3,
       {"win#1 snap boundary=900 ", "win#1 load ambient pre pass=1 ", "win#1 replay#1 begin",
        "win#1 load ambient pre pass=2 ", "win#1 replay#2 begin", "win#1 load ambient pre pass=3 ",
        "win#1 replay#3 begin", "win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8;"}},
      {"2",
       "4",
       5,
       {"win#1 snap boundary=900 ", "win#1 load ambient pre pass=0 ", "win#1 ambient-prime begin",
        "win#1 ambient-prime pass done (1 left)", "win#1 load ambient pre pass=0 ",
        "win#1 ambient-prime begin", "win#1 ambient-prime done", "win#1 load ambient pre pass=1 ",
        "win#1 replay#1 begin", "win#1 PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=0/4;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("prime ") + c.prime);
    const SelfcheckRun r = run_demo(
        GetParam(), {{"PSX_RB_SELFCHECK_PRIME", c.prime}, {"PSX_RB_SELFCHECK_SPAN", c.span}}, 1000);
    ASSERT_TRUE(r.res.game_started);
    std::vector<std::string> win1;
    for (const std::string& l : r.lines)
      if (l.find(" win#1 ") != std::string::npos) win1.push_back(l);
    EXPECT_EQ(count_with(win1, " load ambient pre "), c.loads) << joined(win1);
    size_t at = 0;
    for (const std::string& want : c.lines) {
      while (at < win1.size() && win1[at].find(want) == std::string::npos) ++at;
      EXPECT_LT(at, win1.size()) << "missing in order: " << want << "\n" << joined(win1);
      ++at;
    }
    EXPECT_EQ(count_with(win1, "ambient-prime"), c.prime[0] == '0' ? 0u : 4u) << joined(win1);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoSelfcheck,
                         ::testing::Values(GameCode::Compiled, GameCode::Interpreted),
                         [](const auto& info) {
                           return std::string(info.param == GameCode::Compiled ? "Compiled"
                                                                               : "Interpreted");
                         });

}  // namespace
