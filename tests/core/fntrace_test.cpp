/*
 * Feeds chosen program counters to fntrace_record and checks what it leaves behind: the
 * game-started flag, the tail of recent dispatches, the ring of stack region changes, and the
 * trace with its armed targets and its freeze. These are globals that outlive a single test, so
 * cases clear the trace first, index from the sequence counter or run in a new process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "dispatch_fixture.h"

namespace {

using namespace unit;

class Fntrace : public DispatchTest {
 protected:
  void TearDown() override {
    // Armed targets and the freeze would otherwise carry over into the next test; the null jump
    // case, for one, ends with the freeze set.
    fntrace_arm_clear();
    g_insn_log_frozen = 0;
    DispatchTest::TearDown();
  }
};

TEST_F(Fntrace, GameStartsAtItsEntryInAnySegment) {
  fntrace_set_game_range(0x80010000u);
  memset(ram(), 0xA5, 16);  // the boot's scratch words
  fntrace_record(&ctx, 0x80020000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  // Same physical address as the entry 0x80010000, with only the segment bits different.
  fntrace_record(&ctx, 0x00010000u);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ram()[i], 0) << i;  // cleared by the game start
  // Setting the range again also takes back the started state.
  fntrace_set_game_range(0x80010000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
}

TEST_F(Fntrace, WithoutAnEntryTheGameNeverStarts) {
  fntrace_set_game_range(0);
  // The list includes 0, which must not count as a match for the entry of 0, and GAME_FN, which
  // does start the game once an entry is set.
  for (uint32_t pc : {0u, 0x80010000u, GAME_FN}) fntrace_record(&ctx, pc);
  EXPECT_EQ(fntrace_is_game_started(), 0);
}

TEST_F(Fntrace, EnteringCompiledGameCodeStartsTheGame) {
  fntrace_set_game_range(0x80010000u);
  fntrace_record(&ctx, GAME_INTERP_ONLY);  // game text, but not compiled code that may run
  EXPECT_EQ(fntrace_is_game_started(), 0);
  fntrace_record(&ctx, GAME_FN);
  EXPECT_EQ(fntrace_is_game_started(), 1);
}

TEST_F(Fntrace, DispatchTailKeepsTheLastDispatches) {
  ctx.gpr[31] = 0x80011110u;
  fntrace_record(&ctx, 0x80012340u);
  // The counter already points past the newest record, hence the - 1; masking with the size less
  // one works only while the size is a power of two.
  const FntraceDispTail& t = g_disp_tail[(g_disp_tail_seq - 1) & (FNTRACE_DISP_TAIL_SIZE - 1)];
  EXPECT_EQ(t.pc, 0x80012340u);
  EXPECT_EQ(t.ra, 0x80011110u);
  EXPECT_EQ(t.sp, ctx.gpr[29]);
  EXPECT_EQ(t.cycle, psx_get_cycle_count());
}

// The previous stack pointer starts at 0 once per process: the case runs in a fresh copy.
TEST_F(Fntrace, StackRegionChangesAreRecordedAfterTheFirstDispatch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The upper 16 bits of the stack pointer decide: 0x801FFF00 and 0x801FFE00 share 0x801F, while
  // 0x1F800300 has 0x1F80. Status 3 reports that all checks held and 4 that one did not.
  EXPECT_EXIT(
      {
        ctx.gpr[29] = 0x801FFF00u;
        fntrace_record(&ctx, 0x80010000u);
        uint64_t after_first = g_spdom_seq;
        ctx.gpr[29] = 0x801FFE00u;  // same 64 KB region
        fntrace_record(&ctx, 0x80010004u);
        uint64_t after_same = g_spdom_seq;
        ctx.gpr[29] = 0x1F800300u;  // into the scratchpad
        fntrace_record(&ctx, 0x80010008u);
        const FntraceSpdomRecord& r = g_spdom_ring[0];
        bool ok = after_first == 0 && after_same == 0 && g_spdom_seq == 1 && r.prev_sp == 0x801FFF00u &&
                  r.new_sp == 0x1F800300u && r.pc == 0x80010008u;
        _exit(ok ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(Fntrace, JumpThroughNullFreezesTheTraceAfterIt) {
  // All ones records every dispatch instead of arming one address, so the null jump needs no
  // target of its own.
  fntrace_arm(0xFFFFFFFFu);
  fntrace_clear();
  fntrace_record(&ctx, 0x80010000u);
  fntrace_record(&ctx, 0x80000000u);  // recorded, and freezes what follows
  fntrace_record(&ctx, 0x80010000u);
  // The ring is reached through a pointer, so this has to stop the test before the indexing below.
  ASSERT_NE(g_fntrace_ring, nullptr);
  EXPECT_EQ(g_fntrace_seq, 2u);
  EXPECT_EQ(g_fntrace_ring[1].pc, 0x80000000u);
  EXPECT_EQ(g_insn_log_frozen, 1);
}

TEST_F(Fntrace, ArmedTargetsAreRecordedAndLimited) {
  fntrace_clear();
  fntrace_arm(0x80010000u);
  fntrace_arm(0x80010000u);  // already armed
  EXPECT_EQ(fntrace_arm_count(), 1u);
  // Asks for 39 more addresses, 0x80020004 to 0x8002009C, which makes 40 with the first; 32 are
  // kept. The 0x80030000 used below is outside them.
  for (uint32_t i = 1; i < 40; ++i) fntrace_arm(0x80020000u + 4 * i);
  EXPECT_EQ(fntrace_arm_count(), 32u);
  // One past the last valid index, which gives 0.
  EXPECT_EQ(fntrace_arm_get(32), 0u);
  ctx.gpr[4] = 0x44u;
  fntrace_record(&ctx, 0x80030000u);  // not armed
  fntrace_record(&ctx, 0x80010000u);
  ASSERT_EQ(g_fntrace_seq, 1u);
  EXPECT_EQ(g_fntrace_ring[0].pc, 0x80010000u);
  EXPECT_EQ(g_fntrace_ring[0].a0, 0x44u);
  fntrace_arm(0);
  EXPECT_EQ(fntrace_arm_count(), 0u);
}

struct ArmEnvCase {
  const char* name;
  const char* value;
  // Recording all is not counted as a target, so it can be on while this is 0.
  uint32_t targets;  // armed afterwards
  uint32_t first;
  bool record_all;
};

void PrintTo(const ArmEnvCase& c, std::ostream* os) { *os << c.name; }

class FntraceArmEnv : public Fntrace, public ::testing::WithParamInterface<ArmEnvCase> {};

TEST_P(FntraceArmEnv, ReadsAddressesAndTheWordAll) {
  const ArmEnvCase& c = GetParam();
  setenv("PSX_TEST_FNTRACE_ARM", c.value, 1);
  fntrace_arm_from_env("PSX_TEST_FNTRACE_ARM");
  unsetenv("PSX_TEST_FNTRACE_ARM");
  EXPECT_EQ(fntrace_arm_count(), c.targets);
  // With nothing armed, index 0 gives 0 as well.
  EXPECT_EQ(fntrace_arm_get(0), c.first);
  fntrace_clear();
  fntrace_record(&ctx, 0x80077700u);  // armed by nothing: recorded only when recording all
  EXPECT_EQ(g_fntrace_seq, c.record_all ? 1u : 0u);
}

// Entries take effect from left to right: in "zz 0x80020000 0" the first is skipped, the second is
// armed and the final 0 clears it again, leaving no targets. Commas, semicolons, spaces and tabs
// all appear around entries.
INSTANTIATE_TEST_SUITE_P(Cases, FntraceArmEnv,
                         ::testing::Values(ArmEnvCase{"address_and_all", "0x80010000, all", 1, 0x80010000u, true},
                                           ArmEnvCase{"allx_is_skipped", "ALLX;0x80020000", 1, 0x80020000u, false},
                                           ArmEnvCase{"all_any_case", "\tAll", 0, 0, true},
                                           ArmEnvCase{"zero_clears", "zz 0x80020000 0", 0, 0, false},
                                           ArmEnvCase{"all_ones", "0xFFFFFFFF", 0, 0, true}),
                         [](const ::testing::TestParamInfo<ArmEnvCase>& i) { return std::string(i.param.name); });

}  // namespace
