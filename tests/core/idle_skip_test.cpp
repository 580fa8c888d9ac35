#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "runtime/interrupts.h"

namespace {

enum LoopKind {
  POLL,          // reads a RAM flag, changes no register
  COUNTDOWN,     // one register counts down by one per iteration
  STORES,        // writes RAM every iteration
  TWO_REGISTERS  // two registers change
};

struct IdleCase {
  const char* name;
  LoopKind kind;
  uint64_t vblank_after_sixth;  // VBlank distance from the clock at the sixth check
  int checks;
  bool enabled;
  bool suppressed;
  uint64_t skip_at_sixth;  // cycles skipped by the sixth check; no other check skips
  uint32_t counter_after;  // COUNTDOWN only
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

constexpr uint64_t kStart = 50000;
constexpr uint32_t kQuantum = 20;
constexpr uint32_t kLoopPc = 0x80012340u;
constexpr int kCounter = 16;  // s0

class IdleSkip : public CoreTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleSkip, SkipsOnlyARepeatingIdleLoopUpToTheNextEvent) {
  const IdleCase& c = GetParam();
  start_at(kStart);
  g_idle_skip_enabled = c.enabled ? 1 : 0;
  g_idle_note_suppress = c.suppressed ? 1 : 0;
  i_mask = 1;  // VBlank enabled
  const uint64_t vblank = kStart + 6 * kQuantum + c.vblank_after_sixth;
  g_fake.src[FAKE_VBLANK].events.push_back(vblank);
  ctx.gpr[kCounter] = 11;  // 5 at the sixth check
  uint64_t skips_before = g_idle_skip_count;

  for (int i = 1; i <= c.checks; ++i) {
    psx_advance_cycles(kQuantum);  // one iteration of the loop
    switch (c.kind) {
      case POLL: break;
      case COUNTDOWN: ctx.gpr[kCounter] -= 1; break;
      case STORES: psx_write_word(0x80040000u, (uint32_t)i); break;
      case TWO_REGISTERS: ctx.gpr[8] += 1; ctx.gpr[9] += 2; break;
    }
    uint64_t before = psx_cycle_count;
    psx_idle_note_check(&ctx, kLoopPc);
    uint64_t skipped = psx_cycle_count - before;
    EXPECT_EQ(skipped, i == 6 ? c.skip_at_sixth : 0) << "check " << i;
  }
  EXPECT_EQ(g_idle_skip_count - skips_before, c.skip_at_sixth ? 1u : 0u);
  if (c.kind == COUNTDOWN) {
    EXPECT_EQ(ctx.gpr[kCounter], c.counter_after);
  }
  if (c.kind == POLL && c.skip_at_sixth) {
    EXPECT_EQ(psx_cycle_count, vblank) << "the skip lands on the VBlank";
    EXPECT_EQ(g_fake.src[FAKE_VBLANK].pos, vblank);
    EXPECT_TRUE(g_fake.src[FAKE_VBLANK].events.empty()) << "the VBlank was reached";
  }
}

// The devices are serviced only at events or every 16,384 cycles, so at the sixth check they
// stand 100 cycles behind the clock; the skip still lands on the VBlank's cycle.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdleSkip,
    ::testing::Values(IdleCase{"poll_loop_skips_50000_at_the_sixth_check", POLL, 50000, 6, true, false, 50000, 0},
                      IdleCase{"countdown_at_5_skips_4_iterations", COUNTDOWN, 50000, 6, true, false, 4 * kQuantum, 1},
                      IdleCase{"storing_loop_is_never_skipped", STORES, 50000, 10, true, false, 0, 0},
                      IdleCase{"two_changing_registers_are_no_pattern", TWO_REGISTERS, 50000, 10, true, false, 0, 0},
                      IdleCase{"event_within_one_iteration", POLL, 15, 6, true, false, 0, 0},
                      IdleCase{"skip_over_1200000_cycles_refused", POLL, 1300000, 6, true, false, 0, 0},
                      IdleCase{"switch_off_observes_nothing", POLL, 50000, 10, false, false, 0, 0},
                      IdleCase{"suppressed_observes_nothing", POLL, 50000, 10, true, true, 0, 0}),
    [](const ::testing::TestParamInfo<IdleCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, IdleHorizonHonoursTheInterruptMask) {
  start_at(kStart);
  psx_advance_cycles(1);  // devices in step with the clock
  g_fake.src[FAKE_TIMERS].events.push_back(psx_cycle_count + 700);  // line 4
  g_fake.src[FAKE_SPU].events.push_back(psx_cycle_count + 300);     // only with line 9 enabled
  i_mask = 0;
  EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 0xFFFFFFFFu);
  i_mask = 1u << 4;
  EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 700u);
  i_mask = (1u << 4) | (1u << 9);
  EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 300u);
}

}  // namespace

namespace {

// Where the loops it watches give it nothing to skip, the idle skip rests (checks with nothing
// pending pass it by, as with the switch off, and take the inline exit) and then watches again:
// an idle loop that comes after a rest is still skipped.
TEST_F(CoreTest, IdleSkipRestsAfterALongFruitlessWatchAndThenSkipsAgain) {
  start_at(kStart);
  g_idle_skip_enabled = 1;
  i_mask = 1;  // VBlank enabled
  ctx.cop0[12] = 0;
  ctx.cop0[13] = 0;
  int checks = 0;
  while (g_idle_skip_rest == 0) {  // a loop that stores: never a pattern
    ASSERT_LT(++checks, 100000) << "the idle skip never rested";
    psx_advance_cycles(kQuantum);
    psx_write_word(0x80040000u, (uint32_t)checks);
    psx_idle_note_check(&ctx, kLoopPc);
  }
  EXPECT_GT(checks, 16) << "a rest only after a long watch";
  const uint32_t rest = g_idle_skip_rest;
  // Resting: a quiet check is not watched, the inline exit takes it, and it counts the rest down.
  uint32_t win = 0;
  const uint8_t gate = g_psx_irq_gate;
  g_psx_irq_gate = 0;  // no handler, switch or netplay in this machine
  i_stat = 0;
  EXPECT_EQ(psx_check_interrupts_fast_tail_w(&ctx, &win), 1);
  g_psx_irq_gate = gate;
  EXPECT_EQ(g_idle_skip_rest, rest - 1);
  EXPECT_FALSE(psx_idle_skip_watching());
  EXPECT_EQ(g_idle_skip_rest, rest - 2);

  // An idle loop during the rest is stepped; once the rest is over it is skipped to the VBlank.
  const uint64_t skips_before = g_idle_skip_count;
  g_fake.src[FAKE_VBLANK].events.push_back(psx_cycle_count + 400000);
  int idle_checks = 0;
  while (g_idle_skip_count == skips_before) {
    ASSERT_LT(++idle_checks, (int)rest + 100) << "the idle loop was never skipped";
    psx_advance_cycles(kQuantum);
    psx_idle_note_check(&ctx, kLoopPc);
  }
  EXPECT_GE(idle_checks, (int)rest - 2) << "nothing is skipped while resting";
  EXPECT_EQ(g_idle_skip_rest, 0u);
}

}  // namespace
