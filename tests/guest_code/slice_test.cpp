// Precise slicing: which generated blocks the interpreter runs, and where it stops.
#include <cstdlib>
#include <ostream>
#include <string>

#include "interp_fixture.h"
#include "tests/support/mips_asm.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/timers.h"

using namespace mips;

namespace {

// Checks when psx_slice_block_impl interprets a generated block (returns 1) and when it declines
// (returns 0). SliceTest writes a small guest block, switches slicing on and starts with no timer
// event pending; a test then changes one condition, such as the distance to the next event, a
// raised interrupt or an environment setting, and calls the function directly. Register 2, which
// the block counts up, shows how many instructions ran. The slicer's state lives in globals, so
// counters are compared by difference and the settings read once are tested in child processes.
constexpr uint32_t BLOCK = 0x80020000u;
constexpr uint32_t AFTER = 0x80024000u;

// The next event is root counter 0 reaching its target: no event at all while the counter
// raises nothing (its mode written without an interrupt).
void next_event_in(uint32_t cycles) {
  // The target goes in before the mode because a mode write restarts the counter from zero on this
  // hardware, so the full distance lies ahead once the interrupt is enabled.
  timers_write(0x1F801108u, cycles);
  timers_write(0x1F801104u, cycles ? 0x10u : 0u);  // interrupt at the target
}

class SliceTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    timers_init();
    i_mask = 0x10;  // root counter 0 only
    next_event_in(0);
    g_psx_precise_slice = 1;
    // A 23-instruction block that ends in a jump out.
    for (uint32_t i = 0; i < 21; ++i) put(BLOCK + 4 * i, {addiu(2, 2, 1)});
    // Offset 84 is 21 * 4, right after the additions; the jump and its delay slot bring the block
    // to the 23 instructions passed as its length.
    put(BLOCK + 84, {jr(31), nop});
    ctx.gpr[31] = AFTER;
  }
};

struct DecisionCase {
  const char* name;
  uint32_t horizon;  // cycles to the next event, 0 for none
  int force;
  int sliced;
};
// GoogleTest finds this by argument type and prints the case name in failures instead of raw
// bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) {
  *os << c.name;
}

// The first two cases pin the boundary for a 23-cycle block: an event at 23 still slices, one at
// 24 does not.
const DecisionCase k_decisions[] = {
    {"event_after_the_block_runs_natively", 24, 0, 0},
    {"event_within_the_block_is_sliced", 23, 0, 1},
    {"far_event_runs_natively", 60000, 0, 0},
    {"force_block_is_sliced_anyway", 0, 1, 1},
};

class SliceDecisionTest : public SliceTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(SliceDecisionTest, SlicesOnlyBlocksThatMayHoldAnInterruptPoint) {
  const DecisionCase& c = GetParam();
  next_event_in(c.horizon);
  uint64_t fired = g_slice_fired;
  EXPECT_EQ(psx_slice_block_impl(&ctx, BLOCK, 23, c.force), c.sliced);
  EXPECT_EQ(g_slice_fired - fired, (uint64_t)c.sliced);
  if (c.sliced) {
    EXPECT_EQ(ctx.gpr[2], 21u);
    EXPECT_EQ(ctx.pc, AFTER) << "the slice stops where dispatch can resume";
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(g_slice_exit_pc, AFTER);
    EXPECT_EQ(g_slice_last_block, BLOCK);
    EXPECT_EQ(g_slice_last_first_insn, addiu(2, 2, 1));
    EXPECT_EQ(g_precise_mode, 0) << "restored after the slice";
  } else {
    // A declined block must be left untouched: no addition has run, so the caller can still run it
    // natively from its start.
    EXPECT_EQ(ctx.gpr[2], 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SliceDecisionTest, ::testing::ValuesIn(k_decisions),
                         [](const ::testing::TestParamInfo<DecisionCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(SliceTest, NothingIsSlicedWithTheSwitchOff) {
  g_psx_precise_slice = 0;
  next_event_in(1);
  // The event one cycle away and the force flag would each cause a slice, so only the switch
  // explains the 0.
  EXPECT_EQ(psx_slice_block_impl(&ctx, BLOCK, 23, 1), 0);
  EXPECT_EQ(ctx.gpr[2], 0u);
}

TEST_F(SliceTest, SlicesDoNotNest) {
  g_precise_mode = 1;
  EXPECT_EQ(psx_slice_block_impl(&ctx, BLOCK, 23, 1), 0);
  g_precise_mode = 0;
}

TEST_F(SliceTest, DeliverableInterruptAtEntrySlicesWhateverTheHorizon) {
  i_stat = 0x10;
  // Sets the current interrupt enable (bit 0) and the hardware interrupt mask (bit 10); together
  // with the matching i_stat and i_mask bits the interrupt can be taken at once, though no event
  // is scheduled.
  ctx.cop0[12] = 0x401u;
  uint64_t taken = g_slice_irq_taken;
  EXPECT_EQ(psx_slice_block_impl(&ctx, BLOCK, 23, 0), 1);
  EXPECT_EQ(g_slice_entry_deliverable, 1u);
  EXPECT_EQ(g_slice_irq_taken, taken + 1);
  EXPECT_EQ(g_slice_exit_want, 1u);
}

TEST_F(SliceTest, UnsupportedInstructionEndsTheSlice) {
  next_event_in(1);
  // Replaces the third instruction, so exactly two additions run before the slice ends; it still
  // returns 1 because part of the block was executed.
  put(BLOCK + 8, {0x44000000u});
  EXPECT_EQ(psx_slice_block_impl(&ctx, BLOCK, 23, 0), 1);
  EXPECT_EQ(g_slice_exit_reason, 2u);
  EXPECT_EQ(ctx.gpr[2], 2u);
  EXPECT_FALSE(g_unsupported_seen);
}

// ---- Settings read once; each case in a fresh process ----

struct MarginCase {
  const char* name;
  const char* margin;
  uint32_t horizon;
  int sliced;
};
void PrintTo(const MarginCase& c, std::ostream* os) {
  *os << c.name;
}

// The margin is added to the block length: 23 + 10 = 33 slices and 34 does not, while -5 leaves
// the limit at 23.
const MarginCase k_margins[] = {
    {"negative_margin_is_zero", "-5", 23, 1},
    {"margin_widens_the_window", "10", 33, 1},
    {"margin_still_bounds_it", "10", 34, 0},
};

class SliceMarginTest : public SliceTest, public ::testing::WithParamInterface<MarginCase> {};

TEST_P(SliceMarginTest, IsReadOnceAndClampedAtZero) {
  // The threadsafe style starts the test program afresh for the child, so the variables are set
  // before the slicer first reads them; the result comes back as the exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const MarginCase& c = GetParam();
  EXPECT_EXIT(
      {
        setenv("PSX_PRECISE_MARGIN", c.margin, 1);
        unsetenv("PSX_PRECISE_ALWAYS");
        next_event_in(c.horizon);
        _exit(psx_slice_block_impl(&ctx, BLOCK, 23, 0) == c.sliced ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SliceMarginTest, ::testing::ValuesIn(k_margins),
                         [](const ::testing::TestParamInfo<MarginCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(SliceTest, AlwaysSlicesWhenAskedTo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_PRECISE_ALWAYS", "1", 1);
        _exit(psx_slice_block_impl(&ctx, BLOCK, 23, 0) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct SwitchCase {
  const char* value;
  int on;
};

TEST(PreciseSliceSwitch, IsOnOnlyForValuesBeginningWithOne) {
  const SwitchCase cases[] = {{"1", 1}, {"1yes", 1}, {"0", 0}, {"yes", 0}, {"", 0}, {nullptr, 0}};
  for (const SwitchCase& c : cases) {
    if (c.value)
      setenv("PSX_PRECISE_SLICE", c.value, 1);
    else
      unsetenv("PSX_PRECISE_SLICE");
    // This setting is read again on each call, so the cases can share one process.
    psx_precise_slice_init_from_env();
    EXPECT_EQ(g_psx_precise_slice, c.on) << (c.value ? c.value : "(unset)");
  }
  unsetenv("PSX_PRECISE_SLICE");
  g_psx_precise_slice = 0;
}

}  // namespace
