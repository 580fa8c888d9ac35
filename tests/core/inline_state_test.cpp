// The forms generated code uses within a stretch (the *_st steps, loads and line fetches,
// which test the switches read where the stretch began) against the forms that read every
// switch themselves: from the same start, with any switches and any timing state, both give
// the same value, scoreboard, load state, batch, clock and cache tags.
#include <cstring>
#include <random>

#include "core_fixture.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/psx_generated_abi.h"

namespace {

struct After {
  uint32_t value;
  uint8_t scoreboard[33];
  uint8_t cur_slot, last_load_target, pending_load_target;
  uint32_t pending_load_credit, batch, limit;
  uint64_t clock;
  uint32_t tags[4];
};

struct Switches {
  int32_t conservative, replay, in_service, defer, ds_recording, load_delay, dma_depth, icache;
};

enum class Op { Word, Half, Byte, WordConst, HalfConst, Group, Fetch };

struct Case {
  Op op;
  uint32_t addr, dest, masks[4], n;
};

class InlineForms : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    s_poll_proof = g_psx_poll_proof_cycles;
    g_psx_poll_proof_cycles = 0;  // read, and no extra per load
  }
  void TearDown() override {
    g_psx_poll_proof_cycles = s_poll_proof;
    g_ls_replay_active = 0;
    g_event_step_conservative = 0;
    psx_in_device_service = 0;
    g_psx_cyc_bb_defer = 0;
    g_ds_recording = 0;
    g_psx_load_delay = 1;
    g_dma_exec_depth = 0;
    psx_icache_reset();
    CoreTest::TearDown();
  }

  int64_t s_poll_proof = 0;

  After run(const CPUState& start, const Switches& sw, uint32_t batch, const uint32_t tags[4],
            const Case& c, bool stretch) {
    start_at(5000);
    for (int k = 0; k < 4; ++k) g_psx_icache_tv[((c.addr >> 2) & 0x3FCu) + k] = tags[k];
    g_event_step_conservative = sw.conservative;
    g_ls_replay_active = sw.replay;
    psx_in_device_service = sw.in_service;
    g_psx_cyc_bb_defer = sw.defer;
    g_ds_recording = sw.ds_recording;
    g_psx_load_delay = sw.load_delay;
    g_dma_exec_depth = sw.dma_depth;
    g_psx_icache_active = sw.icache;
    g_psx_cyc_batch = batch;
    g_psx_cyc_batch_limit = batch ? batch + 64 : 0;
    CPUState x = start;
    const uint32_t st = psx_cyc_inline_state();
    After a{};
    switch (c.op) {
      case Op::Word:
        a.value = stretch ? psx_cyc_load_word_st(&x, st, c.addr, c.dest, c.masks[0])
                          : psx_cyc_load_word(&x, c.addr, c.dest, c.masks[0]);
        break;
      case Op::Half:
        a.value = stretch ? psx_cyc_load_half_st(&x, st, c.addr, c.dest, c.masks[0])
                          : psx_cyc_load_half(&x, c.addr, c.dest, c.masks[0]);
        break;
      case Op::Byte:
        a.value = stretch ? psx_cyc_load_byte_ram_st(&x, st, c.addr, c.dest, c.masks[0])
                          : psx_cyc_load_byte_ram(&x, c.addr, c.dest, c.masks[0]);
        break;
      case Op::WordConst:
        a.value = stretch ? psx_gen_load_word_const_st(&x, st, c.addr & ~3u, c.dest, c.masks[0])
                          : psx_gen_load_word_const(&x, c.addr & ~3u, c.dest, c.masks[0]);
        break;
      case Op::HalfConst:
        a.value = stretch ? psx_gen_load_half_const_st(&x, st, c.addr & ~1u, c.dest, c.masks[0])
                          : psx_gen_load_half_const(&x, c.addr & ~1u, c.dest, c.masks[0]);
        break;
      case Op::Group:
        if (stretch ? !psx_cyc_run_group_st(&x, st, c.n, c.masks[0], c.masks[1], c.masks[2], c.masks[3])
                    : !psx_cyc_run_group(&x, c.n, c.masks[0], c.masks[1], c.masks[2], c.masks[3]))
          psx_cyc_run_steps(&x, c.n, c.masks[0], c.masks[1], c.masks[2], c.masks[3]);
        break;
      case Op::Fetch:
        if (stretch)
          psx_icache_fetch_line_st(&x, st, c.addr & ~3u);
        else
          psx_icache_fetch_line(&x, c.addr & ~3u);
        break;
    }
    std::memcpy(a.scoreboard, x.scoreboard, sizeof a.scoreboard);
    a.cur_slot = x.cur_slot;
    a.last_load_target = x.last_load_target;
    a.pending_load_target = x.pending_load_target;
    a.pending_load_credit = x.pending_load_credit;
    a.batch = g_psx_cyc_batch;
    a.limit = g_psx_cyc_batch_limit;
    a.clock = psx_cycle_count;
    for (int k = 0; k < 4; ++k) a.tags[k] = g_psx_icache_tv[((c.addr >> 2) & 0x3FCu) + k];
    return a;
  }
};

TEST_F(InlineForms, StretchFormsDecideAsTheFullFormsForAnySwitchesAndState) {
  std::mt19937 rng(2027);
  for (uint32_t i = 0; i < 0x200; ++i) g_psx_ram[0x2000 + i] = (uint8_t)(i * 29 + 7);
  const uint8_t regs[] = {0, 2, 3, 8, 9, 31};
  const uint32_t segments[] = {0x00000000u, 0x80000000u, 0xA0000000u, 0x00200000u};
  for (int i = 0; i < 20000 && !HasFailure(); ++i) {
    CPUState s = ctx;
    for (uint8_t r : regs) s.scoreboard[r] = (rng() % 3) ? 0 : (uint8_t)(rng() % 16);
    s.scoreboard[32] = (uint8_t)(rng() % 8);
    s.cur_slot = regs[rng() % 6];
    s.pending_load_target = (rng() % 2) ? 32 : regs[rng() % 6];
    s.pending_load_credit = (rng() % 4) ? 5u : rng() % 20;
    s.last_load_target = (uint8_t)(rng() % 33);
    Switches sw{};
    sw.conservative = rng() % 8 == 0;
    sw.replay = rng() % 8 == 0;
    sw.in_service = rng() % 8 == 0;
    sw.defer = (int32_t)(rng() % 3);
    sw.ds_recording = rng() % 8 == 0;
    sw.load_delay = rng() % 6 ? 1 : 0;
    sw.dma_depth = rng() % 8 == 0;
    sw.icache = rng() % 6 ? 1 : 0;
    // A batch about to wrap, but not where conservative stepping would step all of it.
    const uint32_t batch = rng() % 4 == 0 && !sw.conservative ? 0xFFFFFFF0u + rng() % 16 : rng() % 200;
    Case c{};
    c.op = (Op)(rng() % 7);
    c.addr = segments[rng() % 4] | (0x2000u + rng() % 0x100u);
    if (c.op == Op::Fetch && rng() % 4 == 0) c.addr = 0xBFC00000u | (rng() % 0x100u);
    c.dest = regs[1 + rng() % 5];
    c.n = 1 + rng() % 4;
    for (uint32_t k = 0; k < 4; ++k) c.masks[k] = k < c.n ? (1u << regs[rng() % 6]) | (1u << regs[rng() % 6]) : 0;
    uint32_t tags[4];
    for (uint32_t k = 0; k < 4; ++k)
      tags[k] = rng() % 2 ? ((c.addr & ~0xFu) | (k << 2) | (rng() % 3 == 0 ? 2u : 0u)) : 1u;
    const After want = run(s, sw, batch, tags, c, false);
    const After got = run(s, sw, batch, tags, c, true);
    const std::string what = "case " + std::to_string(i) + " op " + std::to_string((int)c.op);
    EXPECT_EQ(got.value, want.value) << what;
    EXPECT_EQ(0, std::memcmp(got.scoreboard, want.scoreboard, sizeof got.scoreboard)) << what;
    EXPECT_EQ(got.cur_slot, want.cur_slot) << what;
    EXPECT_EQ(got.last_load_target, want.last_load_target) << what;
    EXPECT_EQ(got.pending_load_target, want.pending_load_target) << what;
    EXPECT_EQ(got.pending_load_credit, want.pending_load_credit) << what;
    EXPECT_EQ(got.batch, want.batch) << what;
    EXPECT_EQ(got.limit, want.limit) << what;
    EXPECT_EQ(got.clock, want.clock) << what;
    EXPECT_EQ(0, std::memcmp(got.tags, want.tags, sizeof got.tags)) << what;
  }
}

// Which bits the switches give: each switch clears exactly the forms it must send down the
// full path.
TEST_F(InlineForms, EachSwitchClearsTheBitsItGoverns) {
  const struct {
    const char* name;
    Switches sw;
    uint32_t bits;
  } cases[] = {
      {"inside generated code, all plain", {0, 0, 0, 1, 0, 1, 0, 1}, 15u},
      {"outside generated code", {0, 0, 0, 0, 0, 1, 0, 1}, 14u},
      {"conservative stepping", {1, 0, 0, 1, 0, 1, 0, 1}, 14u},
      {"lockstep replay", {0, 1, 0, 1, 0, 1, 0, 1}, 2u},
      {"device service", {0, 0, 1, 1, 0, 1, 0, 1}, 14u},
      {"data-shard recording", {0, 0, 0, 1, 1, 1, 0, 1}, 9u},
      {"load delay off", {0, 0, 0, 1, 0, 0, 0, 1}, 9u},
      {"a DMA running", {0, 0, 0, 1, 0, 1, 1, 1}, 11u},
      {"cache off", {0, 0, 0, 1, 0, 1, 0, 0}, 7u},
  };
  for (const auto& c : cases) {
    g_event_step_conservative = c.sw.conservative;
    g_ls_replay_active = c.sw.replay;
    psx_in_device_service = c.sw.in_service;
    g_psx_cyc_bb_defer = c.sw.defer;
    g_ds_recording = c.sw.ds_recording;
    g_psx_load_delay = c.sw.load_delay;
    g_dma_exec_depth = c.sw.dma_depth;
    g_psx_icache_active = c.sw.icache;
    EXPECT_EQ(psx_cyc_inline_state(), c.bits) << c.name;
  }
}

// A load's address split as base + rest: where the split says the access lies in the first
// 2 MB of KSEG0 it reads the bytes the whole address reads; a split whose 64-bit sum leaves
// that range (a 32-bit sum that wraps into it included) says no, and the caller takes the
// path that masks the whole address.
TEST_F(InlineForms, SplitAddressReadsWhatTheWholeAddressReads) {
  for (uint32_t k = 0; k < 16; ++k) g_psx_ram[k] = (uint8_t)(0xA0 + k);
  for (uint32_t k = 0; k < 8; ++k) g_psx_ram[0x1FFFF8u + k] = (uint8_t)(0x50 + k);
  const struct {
    uint32_t base, off, last;
    bool in;
  } cases[] = {
      {0x80000000u, 0u, 0x1FFFFCu, true},             // the first word
      {0x80000000u, 4u, 0x1FFFFCu, true},             // the table's base, an index
      {0x801FFFF0u, 0xCu, 0x1FFFFCu, true},           // the last whole word
      {0x801FFFF0u, 0xDu, 0x1FFFFCu, false},          // reaches past the 2 MB
      {0x801FFFF0u, 0xFu, 0x1FFFFFu, true},           // the last byte
      {0x801FFFF0u, 0xEu, 0x1FFFFEu, true},           // the last half
      {0x7FFFFFFCu, 0u, 0x1FFFFCu, false},            // below KSEG0
      {0xFFFFFFF0u, 0x80000014u, 0x1FFFFCu, false},   // wraps to 0x80000004
      {0x80000004u, 0u - 4u, 0x1FFFFCu, false},       // wraps to 0x80000000
      {0x00000008u, 0x80000000u, 0x1FFFFCu, true},    // the rest carries the segment
  };
  for (const auto& c : cases) {
    const uint32_t ea = c.base + c.off;
    const int in = psx_cyc_k0_split_in(c.base, c.off, c.last);
    EXPECT_EQ(in != 0, c.in) << std::hex << c.base << " + " << c.off;
    if (!in) continue;
    EXPECT_LE(ea - 0x80000000u, c.last) << std::hex << c.base << " + " << c.off;
    // The same through a pointer formed beforehand: the base's place in RAM, or RAM's with the
    // base added.
    const uint8_t* at_base = psx_cyc_ram_k0(c.base);
    const uint8_t* at_ram = psx_cyc_ram_k0(0u) + c.base;
    if (c.last == 0x1FFFFCu) {
      EXPECT_EQ(psx_cyc_ram_word_k0s(c.base, c.off), psx_cyc_ram_word_k0(ea)) << std::hex << ea;
      EXPECT_EQ(psx_cyc_ram_word_at(at_base, c.off), psx_cyc_ram_word_k0(ea)) << std::hex << ea;
      EXPECT_EQ(psx_cyc_ram_word_at(at_ram, c.off), psx_cyc_ram_word_k0(ea)) << std::hex << ea;
    }
    if (c.last <= 0x1FFFFEu) {
      EXPECT_EQ(psx_cyc_ram_half_k0s(c.base, c.off), psx_cyc_ram_half_k0(ea)) << std::hex << ea;
      EXPECT_EQ(psx_cyc_ram_half_at(at_base, c.off), psx_cyc_ram_half_k0(ea)) << std::hex << ea;
      EXPECT_EQ(psx_cyc_ram_half_at(at_ram, c.off), psx_cyc_ram_half_k0(ea)) << std::hex << ea;
    }
    EXPECT_EQ(psx_cyc_ram_byte_k0s(c.base, c.off), psx_cyc_ram_byte_k0(ea)) << std::hex << ea;
    EXPECT_EQ(psx_cyc_ram_byte_at(at_base, c.off), psx_cyc_ram_byte_k0(ea)) << std::hex << ea;
    EXPECT_EQ(psx_cyc_ram_byte_at(at_ram, c.off), psx_cyc_ram_byte_k0(ea)) << std::hex << ea;
  }
}

// Where a block starts in the plain timing state its generated code charges every step itself;
// anything else, or a switch that sends charges down the full path, or a batch its adds could
// wrap, and it takes the ordinary forms.
TEST_F(InlineForms, PlainTimingStateIsTheOneWhereEveryStepCostsACycle) {
  const struct {
    const char* name;
    uint8_t pending, last, cur, cur_credit, slot0_credit;
    uint32_t st, batch;
    uint32_t dyn;
  } cases[] = {
      {"plain", 32, 32, 7, 0, 0, PSX_CYC_ST_ALL, 100, 0},
      {"plain, current slot 0", 32, 32, 0, 0, 0, PSX_CYC_ST_BATCH, 0, 0},
      {"a load pending", 5, 32, 0, 0, 0, PSX_CYC_ST_ALL, 100, 1},
      {"a load handed on", 32, 5, 7, 0, 0, PSX_CYC_ST_ALL, 100, 1},
      {"credit on the current slot", 32, 32, 7, 3, 0, PSX_CYC_ST_ALL, 100, 1},
      {"credit on slot 0", 32, 32, 7, 0, 2, PSX_CYC_ST_ALL, 100, 1},
      {"charges go the full way", 32, 32, 7, 0, 0, PSX_CYC_ST_ALL & ~PSX_CYC_ST_BATCH, 100, 1},
      {"batch just below 2^31", 32, 32, 7, 0, 0, PSX_CYC_ST_ALL, 0x7FFFFFFFu, 0},
      {"batch at 2^31", 32, 32, 7, 0, 0, PSX_CYC_ST_ALL, 0x80000000u, 1},
  };
  for (const auto& c : cases) {
    CPUState x = ctx;
    for (uint8_t& credit : x.scoreboard) credit = 4;  // other slots do not matter
    x.pending_load_target = c.pending;
    x.last_load_target = c.last;
    x.cur_slot = c.cur;
    x.scoreboard[0] = c.slot0_credit;
    x.scoreboard[c.cur] = c.cur_credit;
    g_psx_cyc_batch = c.batch;
    EXPECT_EQ(psx_cyc_plain_dyn(&x, c.st), c.dyn) << c.name;
  }
  g_psx_cyc_batch = 0;
}

// A loop's warm copy leaves out the checks of the passes that psx_check_loop_quiet_passes says
// end the way the last one did, and moves their counters, clock and window on together
// afterwards: exactly where the checks of those passes, made one by one, leave them. After them
// the next check could not end that way on its counters alone (the window or the time to the
// next device service is used up), unless a pass charges nothing.
TEST_F(InlineForms, LeftOutLoopChecksMoveCountersAndClockAsTheChecksWould) {
  const struct {
    uint64_t to_service;  // from the clock; all ones: none scheduled this side of the end
    uint32_t add, win;
  } cases[] = {
      {1000, 12, 5000}, {1000, 12, 10}, {12, 12, 100}, {13, 12, 100}, {11, 12, 100}, {24, 12, 100},
      {0, 12, 100},     {1000, 12, 0},  {1000, 12, 1}, {1, 0, 7},     {~0ull, 7, 16383},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.to_service) + " to service, add " + std::to_string(c.add) + ", window " +
                             std::to_string(c.win);
    auto set = [&] {
      psx_cycle_count = 5000;
      psx_next_service_cycle = c.to_service == ~0ull ? ~0ull : 5000 + c.to_service;
      g_psx_cyc_batch = 0;
      g_psx_cyc_batch_limit = 0;
      g_psx_cyc_bb_defer = 1;
      g_psx_irq_fast_none_inline = 40;
      g_psx_irq_fast_maint = 100;
    };
    set();
    const uint32_t quiet = psx_check_loop_quiet_passes(c.add, c.win);
    // The checks one by one.
    uint32_t win = c.win;
    for (uint32_t k = 0; k < quiet; ++k)
      ASSERT_EQ(psx_check_interrupts_fast_loop_st(&ctx, PSX_CYC_ST_ALL, c.add, &win, 0, 1, 1), 2) << what << ", pass " << k;
    const uint64_t clock = psx_cycle_count, none = g_psx_irq_fast_none_inline;
    const uint32_t maint = g_psx_irq_fast_maint;
    EXPECT_EQ(g_psx_cyc_batch, 0u) << what;
    if (c.add) {
      EXPECT_TRUE(win == 0 || psx_cycle_count + c.add >= psx_next_service_cycle) << what << ": " << quiet << " passes";
    }
    // Left out and moved on together.
    set();
    uint32_t run = quiet, lim = quiet, qwin = c.win;
    while (run) --run;
    psx_check_loop_quiet_commit(&run, &lim, c.add, &qwin);
    EXPECT_EQ(psx_cycle_count, clock) << what;
    EXPECT_EQ(g_psx_irq_fast_none_inline, none) << what;
    EXPECT_EQ(g_psx_irq_fast_maint, maint) << what;
    EXPECT_EQ(qwin, win) << what;
    EXPECT_EQ(run | lim, 0u) << what;
  }
  psx_next_service_cycle = 0;
  g_psx_cyc_bb_defer = 0;
}

}  // namespace
