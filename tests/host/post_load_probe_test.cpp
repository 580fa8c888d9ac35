// The post-load probe: the switch (only a value beginning with "1" turns it on), which of the
// 300 VBlanks after a load get a line, a stall's end with its tallies, a stall still open at
// the end, and the step running at the end of every VBlank's host work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "host/cmdline.h"
#include "host/post_load_probe.h"
#include "host/savestate_notify.h"
#include "host/vblank_host.h"
#include "host_fixtures.h"
#include "runtime/cpu_state.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

using namespace host_fixtures;

namespace {

// Differs from kFuncAddr so the two tallies can be told apart: the live_pcs lines count this
// address, the stall_pcs line counts the function address.
constexpr uint32_t kLivePc = 0x80012344u;
constexpr uint32_t kFuncAddr = 0x800A0010u;

// Answers every bus read with 0, so the context has a working read callback without any memory
// behind it.
uint32_t no_bus_word(uint32_t) {
  return 0;
}

// The probe reads the CPU context registered with the debug server.
class PostLoadProbe : public testing::Test {
 protected:
  // The reset comes first so that nothing of an earlier test's run remains. The two debug globals
  // are saved before they are replaced, because TearDown must put them back.
  void SetUp() override {
    post_load_probe_reset_for_tests();
    saved_cpu_ = debug_cpu_ptr;
    ctx_.pc = kLivePc;
    ctx_.gpr[31] = 0x80012000u;
    ctx_.read_word = no_bus_word;
    debug_cpu_ptr = &ctx_;
    saved_func_ = g_debug_current_func_addr;
    g_debug_current_func_addr = kFuncAddr;
  }
  // ctx_ dies with the fixture, so the global pointer to it has to be restored here.
  void TearDown() override {
    debug_cpu_ptr = saved_cpu_;
    g_debug_current_func_addr = saved_func_;
    post_load_probe_reset_for_tests();
  }
  // Arms the probe as a load does, with PSX_POST_LOAD_PROBE as given.
  std::string load_with(std::optional<std::string> value) {
    // Set before the reset and the load, so that both run with the wanted value; nullopt stands
    // for an unset variable.
    ScopedEnv env("PSX_POST_LOAD_PROBE", value);
    post_load_probe_reset_for_tests();
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    return testing::internal::GetCapturedStderr();
  }
  // One VBlank: a GP0 write unless it stalls, then the probe's step.
  static void vblank(bool stalled) {
    // A VBlank counts as stalled when no GP0 write came since the previous step, so the write has
    // to precede the step.
    if (!stalled) gpu_write_gp0(0);  // a NOP packet is a GP0 write like any other
    post_load_probe_step(0, 1);
  }
  CPUState ctx_{};
  CPUState* saved_cpu_ = nullptr;
  uint32_t saved_func_ = 0;
};

// getline drops the newlines and adds no empty entry after a final one, so back() is the last line
// printed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

const char kArmed[] =
    "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag "
    "on)\n";

TEST_F(PostLoadProbe, OnlyAValueBeginningWithOneSwitchesItOn) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  } const cases[] = {{"1", true},  {"1x", true}, {"yes", false},
                     {"0", false}, {"", false},  {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    g_plp_cycle_diag = 1;  // left on by nothing: a load that does not arm switches it off
    const std::string err = load_with(c.value);
    EXPECT_EQ(err == kArmed, c.on) << err;
    // Checked before any step runs, so an armed probe still has all 300 VBlanks left.
    EXPECT_EQ(post_load_probe_left(), c.on ? POST_LOAD_PROBE_VBLANKS : 0);
    EXPECT_EQ(g_plp_cycle_diag, c.on ? 1 : 0);
    testing::internal::CaptureStderr();
    vblank(false);
    const std::string step = testing::internal::GetCapturedStderr();
    EXPECT_EQ(step.empty(), !c.on) << step;
  }
}

TEST_F(PostLoadProbe, LinesForTheFirst32EveryFifteenthEveryStallAndTheLast) {
  ASSERT_EQ(load_with("1"), kArmed);
  // Three stalls: one of two VBlanks, one of a single VBlank, and one that runs into the end of
  // the probe.
  const std::set<int> stalled = {40, 41, 100, 299, 300};
  testing::internal::CaptureStderr();
  for (int i = 1; i <= POST_LOAD_PROBE_VBLANKS; ++i) vblank(stalled.count(i) != 0);
  const std::string err = testing::internal::GetCapturedStderr();

  std::set<int> want;
  // The set merges overlaps: 32 first lines, 18 multiples of 15 from 45 to 300, and 40, 41, 100
  // and 299 from the stalls. 300 is already a multiple, which makes 54 lines. 42 and 101 are not
  // among them: there a stall's end is reported without a full line.
  for (int i = 1; i <= 32; ++i) want.insert(i);
  for (int i = 45; i <= 300; i += 15) want.insert(i);
  want.insert(stalled.begin(), stalled.end());
  std::vector<int> got;
  const std::regex line(
      R"(^post_load_probe #(\d+): live=0x80012344 ra=0x80012000 .* gp0=(\d+) .*)");
  const std::vector<std::string> lines = lines_of(err);
  for (const std::string& l : lines) {
    std::smatch m;
    // Skips the STALL_END, tally and DONE lines, which lack the "#n:" form.
    if (!std::regex_match(l, m, line)) continue;
    const int n = std::stoi(m[1]);
    got.push_back(n);
    // gp0 is the count for this VBlank alone, not a running total: 1 after the NOP write, 0 in a
    // stall.
    EXPECT_EQ(m[2], stalled.count(n) ? "0" : "1") << l;
  }
  // Comparing vectors also proves the order and that no VBlank got two lines.
  EXPECT_EQ(got, std::vector<int>(want.begin(), want.end()));
  // 40-41 ended at 42, 100 at 101; 299-300 is still open at the end.
  EXPECT_NE(err.find("post_load_probe STALL_END at #42 after 2 vblanks (irq_pc="),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("post_load_probe STALL_END at #101 after 1 vblanks ("), std::string::npos)
      << err;
  ASSERT_GE(lines.size(), 3u);
  // The count is 2, for 299 and 300 only: the tally starts afresh with each stall. The bytes C3 97
  // are the UTF-8 multiplication sign, and the literal is split after them because a following
  // digit would be read as part of the hex escape.
  EXPECT_EQ(lines[lines.size() - 2],
            "post_load_probe live_pcs (done-still-stalled): 0x80012344\xC3\x97"
            "2");
  EXPECT_EQ(lines.back().rfind("post_load_probe DONE: n=300 swap_tot=", 0), 0u) << lines.back();
  // 300 VBlanks less the 5 stalled ones, with one write each.
  EXPECT_NE(lines.back().find(" gp0_tot=295"), std::string::npos) << lines.back();
  EXPECT_EQ(g_plp_cycle_diag, 0) << "the core stops counting after the last step";
  EXPECT_EQ(post_load_probe_left(), 0);

  testing::internal::CaptureStderr();
  vblank(true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "idle after DONE";
  // A new load starts over at #1.
  ASSERT_EQ(load_with("1"), kArmed);
  testing::internal::CaptureStderr();
  vblank(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("post_load_probe #1: ", 0), 0u);
}

TEST_F(PostLoadProbe, AFiveVBlankStallEndsWithOneLineAndBothTallies) {
  ASSERT_EQ(load_with("1"), kArmed);
  testing::internal::CaptureStderr();
  // Takes #1 as a normal VBlank, so the stall covers #2 to #6 and ends at #7.
  vblank(false);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) vblank(true);
  vblank(false);
  vblank(false);
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  std::vector<size_t> ends;
  // Keeps the positions, because the tallies are expected directly after the STALL_END line.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("post_load_probe STALL_END", 0) == 0) ends.push_back(i);
  ASSERT_EQ(ends.size(), 1u);
  const size_t e = ends[0];
  EXPECT_EQ(lines[e].rfind("post_load_probe STALL_END at #7 after 5 vblanks (irq_pc=0x", 0), 0u)
      << lines[e];
  EXPECT_NE(lines[e].find(" func=0x800A0010 live=0x80012344 ra=0x80012000 unit="),
            std::string::npos)
      << lines[e];
  ASSERT_GT(lines.size(), e + 2);
  EXPECT_EQ(lines[e + 1].rfind("post_load_probe stall_pcs (end):", 0), 0u) << lines[e + 1];
  // Searched for rather than compared whole, so the line may hold other entries too.
  EXPECT_NE(lines[e + 1].find(" 0x800A0010\xC3\x97"
                              "5"),
            std::string::npos)
      << lines[e + 1];
  EXPECT_EQ(lines[e + 2],
            "post_load_probe live_pcs (end): 0x80012344\xC3\x97"
            "5");
  EXPECT_EQ(lines[e + 3].rfind("post_load_probe #7: ", 0), 0u) << "the full line follows";
}

TEST_F(PostLoadProbe, TalliesHoldEightAddressesAndCountEach) {
  ASSERT_EQ(load_with("1"), kArmed);
  testing::internal::CaptureStderr();
  // No VBlank here writes to GP0, so all of them belong to one stall and the tally is not cleared
  // between addresses.
  for (uint32_t i = 0; i < 10; ++i) {
    ctx_.pc = 0x80001000u + 4 * i;
    vblank(true);
  }
  // The second address again: already held, so its count rises to 2 although the table is full.
  ctx_.pc = 0x80001004u;
  vblank(true);
  ctx_.pc = 0;
  vblank(true);  // a zero address is not tallied
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  // Called while the stall is still open; the argument becomes the label in parentheses.
  post_load_probe_live_pc_dump("now");
  const std::string err = testing::internal::GetCapturedStderr();
  std::string want = "post_load_probe live_pcs (now):";
  for (uint32_t i = 0; i < 8; ++i) {
    char item[32];
    std::snprintf(item, sizeof item, " 0x%08X\xC3\x97%u", 0x80001000u + 4 * i, i == 1 ? 2u : 1u);
    want += item;
  }
  EXPECT_EQ(err, want + "\n")
      << "the first eight in the order seen; the ninth and tenth are not kept";
}

TEST_F(PostLoadProbe, EveryVBlankOfHostWorkEndsWithTheStep) {
  ASSERT_EQ(load_with("1"), kArmed);
  const int32_t headless = g_headless;
  g_headless = 1;
  testing::internal::CaptureStderr();
  // The test never calls the step itself, so a "#1" line can only come from the host's own VBlank
  // work.
  sdl_vblank_present_body();
  const std::string err = testing::internal::GetCapturedStderr();
  g_headless = headless;
  EXPECT_NE(err.find("post_load_probe #1: "), std::string::npos) << err;
  EXPECT_NE(err.find(" turbo=0 reached=0 "), std::string::npos)
      << "a headless frame ends before the present";
  // One less than 300: the step ran exactly once.
  EXPECT_EQ(post_load_probe_left(), POST_LOAD_PROBE_VBLANKS - 1);
}

}  // namespace
