// Groups of steps charged at once (psx_cyc_run_group and psx_cyc_run_steps) against the same
// steps made one by one: every timing field of the context and the clock must come out equal.
#include <cstring>
#include <random>

#include "core_fixture.h"

namespace {

struct Timing {
  uint8_t scoreboard[33];
  uint8_t cur_slot, last_load_target, pending_load_target;
  uint32_t pending_load_credit, batch, limit;
  uint64_t clock;
};

// Keeps the batch and the committed clock apart, so two runs must also commit at the same points,
// not just reach the same total.
Timing timing(const CPUState& c) {
  Timing t;
  std::memcpy(t.scoreboard, c.scoreboard, sizeof t.scoreboard);
  t.cur_slot = c.cur_slot;
  t.last_load_target = c.last_load_target;
  t.pending_load_target = c.pending_load_target;
  t.pending_load_credit = c.pending_load_credit;
  t.batch = g_psx_cyc_batch;
  t.clock = psx_cycle_count;
  t.limit = g_psx_cyc_batch_limit;
  return t;
}

void expect_same(const Timing& a, const Timing& b, const char* what) {
  EXPECT_EQ(0, std::memcmp(a.scoreboard, b.scoreboard, sizeof a.scoreboard)) << what;
  EXPECT_EQ(a.cur_slot, b.cur_slot) << what;
  EXPECT_EQ(a.last_load_target, b.last_load_target) << what;
  EXPECT_EQ(a.pending_load_target, b.pending_load_target) << what;
  EXPECT_EQ(a.pending_load_credit, b.pending_load_credit) << what;
  EXPECT_EQ(a.batch, b.batch) << what;
  EXPECT_EQ(a.clock, b.clock) << what;
  EXPECT_EQ(a.limit, b.limit) << what;
}

class CycleGroups : public CoreTest {
 protected:
  // Runs the group three ways from the same start; -> whether the closed form applied.
  bool check(const CPUState& start, uint32_t batch, uint32_t n, const uint32_t masks[4]) {
    // start_at below moves the clock and, through its resync, clears the defer depth, so both are
    // kept here for each reset.
    const uint64_t clock = psx_cycle_count;
    const int32_t depth = g_psx_cyc_bb_defer;
    // Where single steps commit, the devices are serviced: each way starts from fresh ones.
    auto reset = [&](CPUState* c) {
      start_at(clock);
      g_psx_cyc_bb_defer = depth;
      *c = start;
      g_psx_cyc_batch = batch;
      // A running batch gets room for 64 more cycles; an empty one gets limit 0, as after a
      // commit. For a batch of 0xFFFFFFFE the sum wraps to 62.
      g_psx_cyc_batch_limit = batch ? batch + 64 : 0;
    };
    CPUState one;
    reset(&one);
    for (uint32_t k = 0; k < n; ++k) psx_cyc_step(&one, masks[k]);
    const Timing want = timing(one);

    CPUState group;
    reset(&group);
    // This call must match for every state, whether or not the closed form applies.
    psx_cyc_run_steps(&group, n, masks[0], masks[1], masks[2], masks[3]);
    expect_same(timing(group), want, "psx_cyc_run_steps");

    CPUState fast;
    reset(&fast);
    const Timing before = timing(fast);
    // A zero return means the steps are still to be made, so nothing may have been charged yet.
    const bool applied = psx_cyc_run_group(&fast, n, masks[0], masks[1], masks[2], masks[3]) != 0;
    if (applied) {
      expect_same(timing(fast), want, "psx_cyc_run_group");
    } else {
      expect_same(timing(fast), before, "a refused group changes nothing");
    }
    // Puts the clock and depth back, since the next check takes its start from these globals.
    reset(&one);
    return applied;
  }
};

// Each row gives one slot a credit and sets a pending load, 32 for none, then says whether
// psx_cyc_run_group should take it. The one refused row has a load pending while cur_slot is 9;
// with cur_slot 0 the same pending register is accepted.
TEST_F(CycleGroups, TypicalGroupsTakeTheClosedForm) {
  g_psx_cyc_bb_defer = 1;  // inside generated code
  const struct {
    const char* name;
    uint8_t cur_slot, credit, pending;
    uint32_t n, masks[4];
    bool applied;
  } cases[] = {
      {"no credit, nothing pending", 0, 0, 32, 4, {1u << 8, 1u << 9, 1u << 10, 1u << 8}, true},
      {"credit pays for the group", 8, 5, 32, 3, {1u << 9, 1u << 10, 1u << 11, 0}, true},
      {"credit pays for part of it", 8, 2, 32, 4, {1u << 9, 1u << 10, 1u << 11, 1u << 12}, true},
      {"the group touches the credited register", 8, 3, 32, 2, {1u << 9, 1u << 8, 0, 0}, true},
      {"the first step touches it", 8, 3, 32, 3, {1u << 8, 1u << 9, 1u << 10, 0}, true},
      {"the credit runs out before the touch", 8, 1, 32, 4, {1u << 9, 1u << 10, 1u << 8, 0}, true},
      {"load delay slot opens the group", 0, 0, 8, 3, {1u << 9, 1u << 10, 1u << 11, 0}, true},
      {"load delay slot alone", 0, 0, 8, 1, {1u << 9, 0, 0, 0}, true},
      {"the group reads the loaded register at once", 0, 0, 8, 2, {1u << 9, 1u << 8, 0, 0}, true},
      {"the loaded register read last", 0, 0, 8, 4, {1u << 9, 1u << 10, 1u << 11, 1u << 8}, true},
      {"the loaded register read twice", 0, 0, 8, 4, {1u << 9, 1u << 8, 1u << 8, 1u << 10}, true},
      {"the delay slot itself touches it", 0, 0, 8, 1, {1u << 8, 0, 0, 0}, true},
      {"the delay slot and the next step touch it", 0, 0, 8, 3, {1u << 8, 1u << 8, 0, 0}, true},
      {"a load pending outside slot 0", 9, 0, 8, 2, {1u << 10, 1u << 11, 0, 0}, false},
  };
  for (const auto& c : cases) {
    CPUState s = ctx;
    s.cur_slot = c.cur_slot;
    // Rows with cur_slot 0 write credit 0 here, as slot 0 keeps none.
    s.scoreboard[c.cur_slot] = c.credit;
    s.pending_load_target = c.pending;
    s.pending_load_credit = 5;
    EXPECT_EQ(check(s, 3, c.n, c.masks), c.applied) << c.name;
  }
  g_psx_cyc_bb_defer = 0;
}

// Three starts where the closed form must refuse, while psx_cyc_run_steps still has to match the
// single steps.
TEST_F(CycleGroups, OutsideGeneratedCodeTheBatchLimitDecides) {
  g_psx_cyc_bb_defer = 0;
  const uint32_t masks[4] = {1u << 8, 1u << 9, 0, 0};
  // Batch 0 gives limit 0, so outside generated code no room is known for the two cycles.
  EXPECT_FALSE(check(ctx, 0, 2, masks));
  g_psx_cyc_bb_defer = 1;
  g_event_step_conservative = 1;
  EXPECT_FALSE(check(ctx, 0, 2, masks)) << "conservative stepping commits every cycle";
  g_event_step_conservative = 0;
  // 0xFFFFFFFE + 2 is 2^32, one past what the 32-bit batch holds.
  EXPECT_FALSE(check(ctx, 0xFFFFFFFEu, 2, masks)) << "a batch that would wrap";
  g_psx_cyc_bb_defer = 0;
}

// Random states, including the odd ones (credit in slot 0, a current slot ORed from two
// registers, credits above 5 as the GTE leaves them): the three ways always agree.
TEST_F(CycleGroups, AnyStateGivesWhatSingleStepsGive) {
  g_psx_cyc_bb_defer = 1;
  // A fixed seed makes a failing case number repeatable.
  std::mt19937 rng(12345);
  const uint8_t regs[] = {0, 2, 3, 8, 9, 31};
  int applied = 0;
  for (int i = 0; i < 20000; ++i) {
    CPUState s = ctx;
    for (uint8_t r : regs) s.scoreboard[r] = (rng() % 3) ? 0 : (uint8_t)(rng() % 16);
    s.scoreboard[32] = (uint8_t)(rng() % 8);
    // One draw in eight ORs two registers, such as 2 | 9 = 11; the result stays at or below 31,
    // inside the scoreboard.
    s.cur_slot = regs[rng() % 6] | ((rng() % 8) ? 0 : regs[rng() % 6]);
    s.pending_load_target = (rng() % 2) ? 32 : regs[rng() % 6];
    s.pending_load_credit = (rng() % 4) ? 5u : rng() % 20;
    s.last_load_target = (uint8_t)(rng() % 33);
    const uint32_t n = 1 + rng() % 4;
    uint32_t masks[4] = {};
    // Up to two bits per step, which may coincide or name register 0; a mask can also stay empty.
    for (uint32_t k = 0; k < n; ++k)
      for (int j = 0; j < 2; ++j)
        if (rng() % 2) masks[k] |= 1u << regs[rng() % 6];
    applied += check(s, rng() % 100, n, masks);
    // Stops at the first bad case, so its number is not buried under later failures.
    if (HasFailure()) {
      ADD_FAILURE() << "case " << i;
      break;
    }
  }
  // check also passes when the group call refuses, so without this floor a closed form that never
  // applies would go unnoticed.
  EXPECT_GT(applied, 2000) << "the closed form applies to the common states";
  g_psx_cyc_bb_defer = 0;
}

}  // namespace
