/*
 * Checks the cycle accounting of multiply, divide and GTE commands. A command stores the cycle at
 * which its result is ready, and a later read moves the clock forward only by what is left until
 * then. Time is held in two parts, the committed psx_cycle_count and the open batch
 * g_psx_cyc_batch, so ready cycles and waits have to count both. A wait can also use up or create
 * overlap credit, which lets later instructions run free. Each timing test first sets the clock
 * and puts the next service cycle far ahead.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core_fixture.h"

namespace {

// ---- Multiply latency classes ----

struct MultCase {
  bool is_signed;
  uint32_t rs;
  uint32_t cycles;
};

void PrintTo(const MultCase& c, std::ostream* os) { *os << (c.is_signed ? "MULT 0x" : "MULTU 0x") << std::hex << c.rs; }

class MultLatency : public ::testing::TestWithParam<MultCase> {};

TEST_P(MultLatency, DependsOnTheOperandsSignificantBits) {
  const MultCase& c = GetParam();
  uint32_t got = c.is_signed ? psx_mult_latency_s((int32_t)c.rs) : psx_mult_latency_u(c.rs);
  EXPECT_EQ(got, c.cycles) << (c.is_signed ? "MULT " : "MULTU ") << std::hex << c.rs;
}

// The values sit on both sides of each step: up to 0x7FF costs 7, 0x800 to 0xFFFFF costs 10 and
// 0x100000 upwards 14. Signed operands count by magnitude of the value, so -0x800 still costs 7,
// while the bits 0xFFFFFFFF read as unsigned cost 14.
INSTANTIATE_TEST_SUITE_P(Operands, MultLatency,
                         ::testing::Values(MultCase{true, 0x7FFu, 7}, MultCase{true, (uint32_t)-0x800, 7},
                                           MultCase{true, 0x800u, 10}, MultCase{true, 0xFFFFFu, 10},
                                           MultCase{true, 0x100000u, 14}, MultCase{true, 0u, 7},
                                           MultCase{true, (uint32_t)INT32_MIN, 14},
                                           MultCase{false, 0xFFFFFFFFu, 14}, MultCase{false, 0x7FFu, 7},
                                           MultCase{false, 0x800u, 10}, MultCase{false, 0x100000u, 14}));

// ---- MFHI/MFLO interlock ----

struct StallCase {
  const char* name;
  int64_t ready_in;  // ready cycle relative to the clock
  uint8_t credit;    // overlap credit of the current slot
  uint32_t batch;    // uncommitted cycles at the read
  uint64_t committed;
  int64_t ready_after;  // relative to the clock before the read
  uint8_t credit_after;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class MuldivStall : public CoreTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(MuldivStall, WaitsOnlyForWhatIsLeft) {
  const StallCase& c = GetParam();
  start_at(20000);
  // The longest wait here is 33 cycles, so with the next service 100000 away no wait can reach it
  // and change the clock.
  psx_next_service_cycle = 20000 + 100000;
  if (c.batch) psx_cyc_charge(c.batch);
  ASSERT_EQ(g_psx_cyc_batch, c.batch);
  const uint64_t clock = psx_cycle_count;
  // The sum is signed because ready_in may be negative, for a result that was ready before the
  // clock.
  ctx.muldiv_ready_cycle = (uint64_t)((int64_t)clock + c.ready_in);
  ctx.cur_slot = 8;
  ctx.scoreboard[8] = c.credit;
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_cycle_count - clock, c.committed);
  // A committed wait takes the open batch with it and leaves it empty; when nothing is committed
  // the batch must stay as it was.
  EXPECT_EQ(g_psx_cyc_batch, c.committed ? 0u : c.batch);
  EXPECT_EQ(ctx.muldiv_ready_cycle, (uint64_t)((int64_t)clock + c.ready_after));
  EXPECT_EQ(ctx.scoreboard[8], c.credit_after);
}

// Generated code that follows the scoreboard itself waits with the short form, only where the
// current slot holds no credit: there it does what the full form does, and says whether it
// committed the wait.
TEST_P(MuldivStall, WithoutCreditTheShortFormWaitsAsTheFullOne) {
  const StallCase& c = GetParam();
  uint64_t clock[2], ready[2];
  uint32_t batch[2];
  int committed = 0;
  for (int form = 0; form < 2; ++form) {
    start_at(20000);
    psx_next_service_cycle = 20000 + 100000;
    if (c.batch) psx_cyc_charge(c.batch);
    ctx.muldiv_ready_cycle = (uint64_t)((int64_t)psx_cycle_count + c.ready_in);
    ctx.cur_slot = 8;
    // The case's own credit is replaced by 0, the one condition under which the short form may
    // stand in for the full one.
    ctx.scoreboard[8] = 0;
    if (form)
      committed = psx_muldiv_stall_nc(&ctx);
    else
      psx_muldiv_stall(&ctx);
    EXPECT_EQ(ctx.scoreboard[8], 0u);
    clock[form] = psx_cycle_count;
    ready[form] = ctx.muldiv_ready_cycle;
    batch[form] = g_psx_cyc_batch;
  }
  EXPECT_EQ(clock[1], clock[0]);
  EXPECT_EQ(ready[1], ready[0]);
  EXPECT_EQ(batch[1], batch[0]);
  EXPECT_EQ(committed != 0, c.committed != 0);
}

// Ready in 33 with 3 cycles batched leaves 30 to wait: 3 + 30 = 33 are committed and the 30 use up
// the credit of 4. Ready in 2 with credit 5 commits 2 and leaves 3. Ready in 4 with 3 batched is
// one cycle short, which costs nothing; the ready cycle moves back to 3 instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, MuldivStall,
    ::testing::Values(StallCase{"already_ready", -5, 2, 0, 0, -5, 2}, StallCase{"ready_now", 0, 2, 0, 0, 0, 2},
                      // The uncommitted batch counts as time gone by: both paths batch differently.
                      StallCase{"one_cycle_early_is_free_and_moves_ready_back", 4, 2, 3, 0, 3, 2},
                      StallCase{"thirty_early_with_credit_4", 33, 4, 3, 33, 33, 0},
                      StallCase{"ready_within_the_batch", 2, 2, 3, 0, 2, 2},
                      StallCase{"two_early_with_credit_5", 2, 5, 0, 2, 2, 3}),
    [](const ::testing::TestParamInfo<StallCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, MultThenEarlyMfloWaitsForTheLatencyLeft) {
  start_at(1000);
  psx_next_service_cycle = 1000 + 100000;
  EXPECT_EQ(psx_muldiv_set(&ctx, psx_mult_latency_s(0x100000)), 1014u);
  // The clock is now 1004, so the stall adds the remaining 10 cycles and not the full 14.
  psx_advance_cycles(4);  // four instructions in between
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_cycle_count, 1014u);
  EXPECT_EQ(psx_muldiv_set(&ctx, 37), 1014u + 37);  // DIV
}

TEST_F(CoreTest, ReadyCyclesCountTheOpenBatch) {
  start_at(5000);
  psx_next_service_cycle = 5000 + 100000;
  psx_cyc_charge(6);
  ASSERT_EQ(g_psx_cyc_batch, 6u);
  EXPECT_EQ(psx_muldiv_set(&ctx, 37), 5000u + 6 + 37) << "issued after the batched cycles";
  psx_gte_set(&ctx, psx_gte_cmd_latency(0x01));
  EXPECT_EQ(ctx.gte_ready_cycle, 5000u + 6 + 14);
  psx_gte_stall(&ctx);  // waits 14 from where the clock really is, batch and wait committed together
  EXPECT_EQ(psx_cycle_count, 5000u + 6 + 14);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
}

// ---- GTE ----

TEST(GteLatency, TableByLowSixBits) {
  const struct {
    uint32_t code, cycles;
  } listed[] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},  {0x13, 18},
                {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16}, {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},
                {0x29, 7},  {0x2A, 16}, {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38}};
  // Codes that are not listed stay 0 here, so the loop also checks that they have no latency.
  uint32_t expected[64] = {};
  for (const auto& l : listed) expected[l.code] = l.cycles;
  for (uint32_t code = 0; code < 64; ++code) {
    EXPECT_EQ(psx_gte_cmd_latency(code), expected[code]) << std::hex << code;
    EXPECT_EQ(psx_gte_cmd_latency(0x4A00000u | code), expected[code]) << "only the low six bits count";
  }
}

TEST_F(CoreTest, BackToBackGteCommandsWaitForThePreviousOne) {
  start_at(3000);
  psx_next_service_cycle = 3000 + 100000;
  psx_gte_set(&ctx, psx_gte_cmd_latency(0x01));  // RTPS
  EXPECT_EQ(ctx.gte_ready_cycle, 3014u);
  // Setting a command waits for the one before it: the clock goes to 3014 first, and the 22 cycles
  // count from there, giving 3036.
  psx_gte_set(&ctx, psx_gte_cmd_latency(0x30));  // RTPT right after
  EXPECT_EQ(psx_cycle_count, 3014u);
  EXPECT_EQ(ctx.gte_ready_cycle, 3014u + 22);
  psx_gte_stall(&ctx);  // MTC2 before it is done
  EXPECT_EQ(psx_cycle_count, 3036u);
  psx_gte_set(&ctx, psx_gte_cmd_latency(0x02));  // unlisted: ready at once
  EXPECT_EQ(ctx.gte_ready_cycle, psx_cycle_count);
}

TEST_F(CoreTest, Mfc2AfterRtpsWaitsThenLendsItsWaitAsOverlap) {
  start_at(3000);
  psx_next_service_cycle = 3000 + 100000;
  psx_gte_set(&ctx, psx_gte_cmd_latency(0x01));
  psx_gte_read(&ctx, 8);  // MFC2 t0
  EXPECT_EQ(psx_cycle_count, 3014u);
  EXPECT_EQ(ctx.pending_load_target, 8);
  EXPECT_EQ(ctx.pending_load_credit, 14u);
  uint64_t before = psx_get_cycle_count();
  // The mask has bit 10 set and not bit 8, the register being loaded, so the step does not depend
  // on the load.
  psx_cyc_step(&ctx, 1u << 10);  // delay slot: charged
  EXPECT_EQ(psx_get_cycle_count() - before, 1u);
  before = psx_get_cycle_count();
  // The 14 cycles waited became credit, and each independent step uses one of them; the fifteenth
  // step is charged again.
  for (int i = 0; i < 14; ++i) psx_cyc_step(&ctx, 1u << 10);
  EXPECT_EQ(psx_get_cycle_count() - before, 0u) << "14 independent instructions run free";
  psx_cyc_step(&ctx, 1u << 10);
  EXPECT_EQ(psx_get_cycle_count() - before, 1u);

  psx_gte_read(&ctx, 9);  // the GTE is idle now: nothing to wait for, no credit
  EXPECT_EQ(ctx.pending_load_credit, 0u);
}

}  // namespace
