/*
 * Drives the cycle clock through the fixture and checks what charges cost, when batched cycles
 * reach the clock and when devices are serviced. Charges gather in g_psx_cyc_batch and move to
 * psx_cycle_count at a limit, when the outermost generated function leaves or through
 * psx_advance_cycles. psx_get_cycle_count gives both parts together, so costs are measured with
 * it. A test that picks its own service cycle or defer depth sets it after start_at, because the
 * resync there clears both. Later groups cover unaligned access, the replay window, restoring and
 * one-cycle stepping.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "runtime/guest_code/lockstep.h"

namespace {

constexpr uint32_t R(int r) { return 1u << r; }

// ---- Load-overlap scoreboard ----

enum OpKind { ALU, LOAD };

struct Op {
  OpKind kind;
  uint32_t mask;  // registers read or written (for a load: its base)
  uint32_t dest;  // loads only
};

struct OverlapCase {
  const char* name;
  std::vector<Op> ops;
  std::vector<uint64_t> costs;  // cycles each op adds to the clock (batch included)
  int load_delay;
  bool slow_path;  // lockstep recording sends RAM loads through the bus path
};

void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class LoadOverlap : public CoreTest, public ::testing::WithParamInterface<OverlapCase> {};

const Op kLoadT0 = {LOAD, R(4), 8};     // lw t0, 0(a0)
const Op kLoadT1 = {LOAD, R(4), 9};     // lw t1, 0(a0)
// Registers 10 and 11 are neither 8 nor 9, so this step never ends a load's credit.
const Op kIndep = {ALU, R(10) | R(11), 0};  // addu t2, t2, t3
// Touches the loaded register, which ends its credit: two steps after the load this one is still
// free, but the ones behind it pay.
const Op kUseT0 = {ALU, R(8) | R(10), 0};   // addu t2, t0, t2

TEST_P(LoadOverlap, ChargesEachInstruction) {
  const OverlapCase& c = GetParam();
  g_psx_load_delay = c.load_delay;
  g_ls_mode = c.slow_path ? 1 : 0;
  ASSERT_EQ(c.ops.size(), c.costs.size());
  for (size_t i = 0; i < c.ops.size(); ++i) {
    uint64_t before = psx_get_cycle_count();
    if (c.ops[i].kind == LOAD) psx_cyc_load_word(&ctx, 0x80001000u, c.ops[i].dest, c.ops[i].mask);
    else psx_cyc_step(&ctx, c.ops[i].mask);
    EXPECT_EQ(psx_get_cycle_count() - before, c.costs[i]) << "instruction " << i;
  }
  EXPECT_EQ(ctx.scoreboard[0], 0) << "slot 0 never keeps credit";
}

// One load costs 8, the next step 1, then five independent steps are free and the sixth pays
// again: 10 cycles for eight instructions. A second load right behind the first costs 6, and its
// own five free steps follow after one paid step. With the model off loads add nothing and each
// step costs 1.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LoadOverlap,
    ::testing::Values(
        OverlapCase{"load_then_seven_independent",
                    {kLoadT0, kIndep, kIndep, kIndep, kIndep, kIndep, kIndep, kIndep},
                    {8, 1, 0, 0, 0, 0, 0, 1}, 1, false},
        OverlapCase{"same_through_the_bus_path",
                    {kLoadT0, kIndep, kIndep, kIndep, kIndep, kIndep, kIndep, kIndep},
                    {8, 1, 0, 0, 0, 0, 0, 1}, 1, true},
        OverlapCase{"two_loads_back_to_back",
                    {kLoadT0, kLoadT1, kIndep, kIndep, kIndep, kIndep, kIndep, kIndep, kIndep},
                    {8, 6, 1, 0, 0, 0, 0, 0, 1}, 1, false},
        OverlapCase{"reader_two_after_the_load_is_free_then_all_charged",
                    {kLoadT0, kIndep, kUseT0, kIndep, kIndep, kIndep},
                    {8, 1, 0, 1, 1, 1}, 1, false},
        OverlapCase{"load_into_the_pending_register",
                    {kLoadT0, kLoadT0, kIndep, kIndep, kIndep, kIndep, kIndep, kIndep, kIndep},
                    {8, 6, 1, 0, 0, 0, 0, 0, 1}, 1, false},
        OverlapCase{"model_off_loads_are_free",
                    {kLoadT0, kIndep, kIndep}, {0, 1, 1}, 0, false}),
    [](const ::testing::TestParamInfo<OverlapCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, RamLoadsReadEveryMirrorAndTheLastWordOfRam) {
  uint8_t* ram = memory_get_ram_ptr();
  const uint8_t word[4] = {0x11, 0x22, 0x33, 0x44};
  memcpy(ram + 0x1234, word, 4);
  memcpy(ram + 0x1FFFFC, word, 4);
  // Bytes 0 and 1 are what a word read at 0x1FFFFE wraps onto: 33 44 from the end, then 99 00,
  // gives 0x00994433.
  ram[0] = 0x99;
  ram[1] = 0x00;
  // Offset 0x601234 is 0x1234 modulo 2 MB, so the first four rows read the same bytes.
  struct { uint32_t addr; uint32_t word; uint16_t half; } cases[] = {
      {0x00001234u, 0x44332211u, 0x2211}, {0x80001234u, 0x44332211u, 0x2211},
      {0xA0001234u, 0x44332211u, 0x2211}, {0x80601234u, 0x44332211u, 0x2211},  // 2 MB mirror
      {0x801FFFFCu, 0x44332211u, 0x2211},
      {0x801FFFFEu, 0x00994433u, 0x4433},  // misaligned at the very end wraps, never past RAM
  };
  for (const auto& c : cases) {
    EXPECT_EQ(psx_cyc_load_word(&ctx, c.addr, 8, 0), c.word) << std::hex << c.addr;
    EXPECT_EQ(psx_cyc_load_half(&ctx, c.addr, 8, 0), c.half) << std::hex << c.addr;
  }
}

// ---- Batch and its limit ----

struct BatchCase {
  const char* name;
  int64_t next_service;  // relative to the start; kDue means 0 (service at the next commit)
  int32_t defer;
  std::vector<uint32_t> charges;
  uint32_t batch;
  uint64_t committed;  // clock advance
  uint32_t limit;
  uint64_t services;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

// Far outside any offset used in the cases, so it cannot be taken for one.
constexpr int64_t kDue = INT64_MIN;

class BatchLimit : public CoreTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchLimit, BatchesAndCommits) {
  const BatchCase& c = GetParam();
  const uint64_t start = 1000;
  start_at(start);
  // The sum is signed, so -100 gives cycle 900, already passed when the first charge comes.
  psx_next_service_cycle = c.next_service == kDue ? 0 : (uint64_t)((int64_t)start + c.next_service);
  g_psx_cyc_bb_defer = c.defer;
  for (uint32_t n : c.charges) psx_cyc_charge(n);
  EXPECT_EQ(g_psx_cyc_batch, c.batch);
  EXPECT_EQ(psx_cycle_count - start, c.committed);
  EXPECT_EQ(g_psx_cyc_batch_limit, c.limit);
  EXPECT_EQ(g_plp_svc_calls, c.services);
}

// An opening batch gets limit 64 when service is far off, or the distance when it is nearer; a
// commit puts the limit back to 0. With service 10 away, nine charges stay batched and the tenth
// commits and services. In the last row 0xFFFFFFF0 + 0x20 does not fit in 32 bits, so the first
// part goes to the clock before the second and no cycle is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchLimit,
    ::testing::Values(
        BatchCase{"far_service_63_charges_stay_batched", 10000, 0, std::vector<uint32_t>(63, 1), 63, 0, 64, 0},
        BatchCase{"far_service_64th_charge_commits", 10000, 0, std::vector<uint32_t>(64, 1), 0, 64, 0, 0},
        BatchCase{"near_service_bounds_the_batch", 10, 0, std::vector<uint32_t>(9, 1), 9, 0, 10, 0},
        BatchCase{"reaching_the_near_service_commits_and_services", 10, 0, std::vector<uint32_t>(10, 1), 0,
                  10, 0, 1},
        BatchCase{"service_due_every_charge_commits", kDue, 0, {3}, 0, 3, 0, 1},
        BatchCase{"service_passed_limit_is_one", -100, 0, {2}, 0, 2, 0, 1},
        BatchCase{"first_charge_at_the_limit_commits_at_once", 10000, 0, {64}, 0, 64, 0, 0},
        BatchCase{"zero_into_an_empty_batch_changes_no_cycle", 10000, 0, {0}, 0, 0, 64, 0},
        BatchCase{"generated_code_has_no_limit", 10, 1, {5000, 7}, 5007, 0, 0, 0},
        BatchCase{"a_wrapping_batch_commits_in_two_parts", 1ll << 40, 1, {0xFFFFFFF0u, 0x20u}, 0,
                  0xFFFFFFF0ull + 0x20u, 0, 0}),
    [](const ::testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, NestedGeneratedFunctionsCommitWhenTheOutermostLeaves) {
  start_at(500);
  // Beyond the 5000 cycles charged here, so no service falls due at the final commit.
  psx_next_service_cycle = 500 + 100000;
  g_psx_cyc_bb_defer = 1;  // outer function
  psx_cyc_charge(3000);
  ++g_psx_cyc_bb_defer;  // a fall-through call nests
  psx_cyc_charge(2000);
  // Takes the depth from 2 to 1, so the 3000 + 2000 cycles stay batched; the second call reaches 0
  // and commits them.
  psx_cyc_bb_defer_cleanup();
  EXPECT_EQ(g_psx_cyc_batch, 5000u);
  EXPECT_EQ(psx_cycle_count, 500u);
  EXPECT_EQ(psx_get_cycle_count(), 5500u);
  psx_cyc_bb_defer_cleanup();
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 5500u);
}

// 30 batched plus 80 advanced makes 110, past the service at 100, so one service steps the timers
// over all 110 cycles, not just the last 80.
TEST_F(CoreTest, AdvanceMergesTheBatchAndServicesWhenDue) {
  start_at(0);
  psx_next_service_cycle = 100;
  psx_cyc_charge(30);  // batched (limit 64)
  ASSERT_EQ(g_psx_cyc_batch, 30u);
  psx_advance_cycles(80);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 110u);
  EXPECT_EQ(g_plp_svc_calls, 1u);
  EXPECT_EQ(fake_devices_stepped(FAKE_TIMERS), 110u);
}

// ---- Unaligned loads and stores ----

struct MergeCase {
  uint32_t k;
  // Expected results: the register value for the two loads, the memory word for the two stores.
  uint32_t lwl, lwr, swl, swr;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << "offset " << c.k; }

class UnalignedMerge : public CoreTest, public ::testing::WithParamInterface<MergeCase> {};

// At offset 1 lwl puts memory bytes 0-1 in the top half and keeps CCDD: 0x2211CCDD. lwr puts bytes
// 1-3 at the low end and keeps AA: 0xAA443322. swl and swr do the same towards memory, giving
// 0x4433AABB and 0xBBCCDD11.
TEST_P(UnalignedMerge, MergesLikeLittleEndianMips) {
  const MergeCase& c = GetParam();
  const uint32_t base = 0x80002000u, mem = 0x44332211u, reg = 0xAABBCCDDu;
  psx_write_word(base, mem);
  EXPECT_EQ(psx_lwl(&ctx, base + c.k, reg, 8, R(4)), c.lwl);
  EXPECT_EQ(psx_lwr(&ctx, base + c.k, reg, 8, R(4)), c.lwr);

  uint64_t before = psx_get_cycle_count();
  psx_swl(&ctx, base + c.k, reg);
  EXPECT_EQ(psx_read_word(base), c.swl);
  // swl has just changed the word, so swr needs the starting value back.
  psx_write_word(base, mem);
  psx_swr(&ctx, base + c.k, reg);
  EXPECT_EQ(psx_read_word(base), c.swr);
  EXPECT_EQ(psx_get_cycle_count(), before) << "the stores charge nothing themselves";
}

INSTANTIATE_TEST_SUITE_P(ByteOffset, UnalignedMerge,
                         ::testing::Values(MergeCase{0, 0x11BBCCDDu, 0x44332211u, 0x443322AAu, 0xAABBCCDDu},
                                           MergeCase{1, 0x2211CCDDu, 0xAA443322u, 0x4433AABBu, 0xBBCCDD11u},
                                           MergeCase{2, 0x332211DDu, 0xAABB4433u, 0x44AABBCCu, 0xCCDD2211u},
                                           MergeCase{3, 0x44332211u, 0xAABBCC44u, 0xAABBCCDDu, 0xDD332211u}));

// ---- Replay window ----

struct ReplayCase {
  const char* name;
  bool lockstep_replay;
  bool already_open;
  int opened;
};

void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class ReplayWindow : public CoreTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayWindow, OpensOnlyInsideALockstepReplay) {
  const ReplayCase& c = GetParam();
  start_at(70000);
  g_ls_replay_active = c.lockstep_replay ? 1 : 0;
  if (c.already_open) {
    // This window makes the clock read 100, so a second begin that took effect would show as 5000.
    ASSERT_EQ(psx_cycle_replay_begin(100), 1);
  }
  uint64_t count_before = psx_cycle_count;
  EXPECT_EQ(psx_cycle_replay_begin(5000), c.opened);
  if (!c.opened) {
    EXPECT_EQ(psx_cycle_count, count_before);
  }
  // Called in each case, even where no window opened; the clock must read 70000 either way.
  psx_cycle_replay_end();
  EXPECT_EQ(psx_cycle_count, 70000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayWindow,
                         ::testing::Values(ReplayCase{"outside_a_replay", false, false, 0},
                                           ReplayCase{"inside_a_replay", true, false, 1},
                                           ReplayCase{"second_begin_in_an_open_window", true, true, 0}),
                         [](const ::testing::TestParamInfo<ReplayCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, ReplayCountsInsideTheWindowAndNeverMovesTheDevices) {
  start_at(70000);
  g_ls_replay_active = 1;
  psx_cyc_charge(10);  // no window: the cycles go nowhere
  EXPECT_EQ(psx_cycle_count, 70000u);
  ASSERT_EQ(psx_cycle_replay_begin(5000), 1);
  EXPECT_EQ(psx_cycle_count, 5000u);
  psx_cyc_charge(7);
  psx_cyc_step(&ctx, 0);
  psx_cyc_load_word(&ctx, 0x80000100u, 8, 0);
  // 7 charged, 1 for a step without credit and 8 for a load; the end call returns the window's
  // count with the batch included, then the live clock is back.
  EXPECT_EQ(psx_cycle_replay_end(), 5000u + 7 + 1 + 8);
  EXPECT_EQ(psx_cycle_count, 70000u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_plp_svc_calls, 0u);
  EXPECT_EQ(fake_devices_stepped(FAKE_TIMERS), 0u);
}

// ---- Reset and resynchronisation ----

TEST_F(CoreTest, ResetForBootZeroesTheClock) {
  start_at(123456);
  // Depth 2 and a batch of 40 are left open on purpose: a leftover depth would hold back later
  // commits, and leftover cycles would land on the new clock.
  g_psx_cyc_bb_defer = 2;
  psx_cyc_charge(40);
  psx_cycles_reset_for_boot();
  EXPECT_EQ(psx_cycle_count, 0u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  EXPECT_EQ(psx_in_device_service, 0);
}

TEST_F(CoreTest, ResyncAfterRestoreRebuildsTimingAndStepsOnlyNewCycles) {
  ctx.scoreboard[9] = 4;
  ctx.scoreboard[32] = 2;
  ctx.cur_slot = 9;
  ctx.pending_load_target = 9;
  ctx.pending_load_credit = 5;
  g_psx_cyc_bb_defer = 1;
  // With depth 1 these 999 cycles stay batched; the resync must drop them, or they would be added
  // to the restored clock.
  psx_cyc_charge(999);
  psx_cycle_count = 900000;  // the state load put the clock back
  fake_devices_install(900000);
  psx_cycles_resync_after_restore(&ctx);

  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  // Ready times are absolute cycles, so they move to the restored clock; a later value kept from
  // before would make the unit look busy.
  EXPECT_EQ(ctx.muldiv_ready_cycle, 900000u);
  EXPECT_EQ(ctx.gte_ready_cycle, 900000u);
  for (uint8_t credit : ctx.scoreboard) EXPECT_EQ(credit, 0);
  EXPECT_EQ(ctx.cur_slot, 0);
  EXPECT_EQ(ctx.last_load_target, 32);
  EXPECT_EQ(ctx.pending_load_target, 32);
  EXPECT_EQ(ctx.pending_load_credit, 0u);

  psx_cyc_charge(5);  // the first commit services at once, over the 5 new cycles only
  EXPECT_EQ(g_plp_svc_calls, 1u);
  EXPECT_EQ(g_fake.src[FAKE_TIMERS].advances, std::vector<uint32_t>{5});
}

// ---- Conservative stepping ----

TEST_F(CoreTest, ConservativeSteppingStepsEveryDeviceOneCycleAtATime) {
  start_at(0);
  g_event_step_conservative = 1;
  g_fake.keep_log = true;
  psx_cyc_charge(3);
  EXPECT_EQ(psx_cycle_count, 3u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  // One sched comes before the first cycle; each cycle then steps the sources in this fixed order
  // and ends with another sched. The spu entry carries no cycle count.
  std::vector<std::string> expected = {"sched"};
  for (int i = 0; i < 3; ++i)
    for (const char* s : {"sio 1", "cdrom 1", "dma 1", "timers 1", "vblank 1", "spu", "sched"}) expected.push_back(s);
  EXPECT_EQ(g_fake.log, expected);
}

TEST_F(CoreTest, ConservativeSteppingTakesCyclesChargedByADeviceIntoTheSameLoop) {
  start_at(0);
  g_event_step_conservative = 1;
  g_fake.src[FAKE_DMA].charge_on_advance = 2;  // a transfer charges its bus time while stepped
  psx_cyc_charge(3);
  // 3 cycles charged here plus 2 added once by the DMA step.
  EXPECT_EQ(psx_cycle_count, 5u);
  for (int s = 0; s < FAKE_SOURCE_COUNT; ++s) {
    if (s == FAKE_SPU) continue;
    EXPECT_EQ(g_fake.src[s].advances, std::vector<uint32_t>(5, 1)) << "source " << s;
    // A depth of 2 would mean the nested charge started a loop of its own; the extra cycles must
    // join the outer one instead.
    EXPECT_EQ(g_fake.src[s].max_depth, 1) << "source " << s << " was stepped from inside its own step";
  }
}

}  // namespace
