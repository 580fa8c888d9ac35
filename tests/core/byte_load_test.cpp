// The inline byte load against the bus path it stands for: from the same start both give the
// same byte, the same scoreboard and load state, and the same clock. Inside generated code
// the inline path takes the load step's short form, outside it the full one, so both forms
// of the step are held against the bus path's own timing here.
#include <cstring>
#include <random>

#include "core_fixture.h"
#include "runtime/dma.h"

namespace {

struct After {
  uint8_t value;
  uint8_t scoreboard[33];
  uint8_t cur_slot, last_load_target, pending_load_target;
  uint32_t pending_load_credit;
  uint64_t clock;  // committed and batched together: the two paths commit at different points
};

class ByteLoads : public CoreTest {
 protected:
  After run(const CPUState& start, uint32_t batch, uint32_t addr, uint32_t dest, uint32_t mask,
            bool inline_path) {
    start_at(1000);
    g_psx_cyc_batch = batch;
    CPUState c = start;
    After a;
    a.value = inline_path ? psx_cyc_load_byte_ram(&c, addr, dest, mask)
                          : psx_cyc_load_byte(&c, addr, dest, mask);
    std::memcpy(a.scoreboard, c.scoreboard, sizeof a.scoreboard);
    a.cur_slot = c.cur_slot;
    a.last_load_target = c.last_load_target;
    a.pending_load_target = c.pending_load_target;
    a.pending_load_credit = c.pending_load_credit;
    a.clock = psx_get_cycle_count();
    return a;
  }

  void expect_same(const CPUState& start, uint32_t batch, uint32_t addr, uint32_t dest,
                   uint32_t mask, const char* what) {
    const After want = run(start, batch, addr, dest, mask, false);
    const After got = run(start, batch, addr, dest, mask, true);
    EXPECT_EQ(got.value, want.value) << what;
    EXPECT_EQ(0, std::memcmp(got.scoreboard, want.scoreboard, sizeof got.scoreboard)) << what;
    EXPECT_EQ(got.cur_slot, want.cur_slot) << what;
    EXPECT_EQ(got.last_load_target, want.last_load_target) << what;
    EXPECT_EQ(got.pending_load_target, want.pending_load_target) << what;
    EXPECT_EQ(got.pending_load_credit, want.pending_load_credit) << what;
    EXPECT_EQ(got.clock, want.clock) << what;
  }

  void SetUp() override {
    CoreTest::SetUp();
    g_psx_poll_proof_cycles = 0;
    for (uint32_t i = 0; i < 64; ++i) g_psx_ram[0x1000 + i] = (uint8_t)(0xA5 ^ (i * 37));
    g_psx_ram[0x1FFFFF] = 0x5A;
  }
  void TearDown() override {
    g_psx_poll_proof_cycles = 0;
    g_dma_exec_depth = 0;
    g_psx_cyc_bb_defer = 0;
    CoreTest::TearDown();
  }
};

// Random timing states (pending loads, credits, odd current slots) at RAM addresses in every
// mirror, inside generated code and outside it.
TEST_F(ByteLoads, InlineLoadTimesLikeTheBusPath) {
  std::mt19937 rng(777);
  const uint8_t regs[] = {0, 2, 3, 8, 9, 31};
  const uint32_t bases[] = {0x00000000u, 0x80000000u, 0xA0000000u, 0x00200000u};
  for (int i = 0; i < 5000 && !HasFailure(); ++i) {
    CPUState s = ctx;
    for (uint8_t r : regs) s.scoreboard[r] = (rng() % 3) ? 0 : (uint8_t)(rng() % 16);
    s.cur_slot = regs[rng() % 6];
    s.pending_load_target = (rng() % 2) ? 32 : regs[rng() % 6];
    s.pending_load_credit = (rng() % 4) ? 5u : rng() % 20;
    s.last_load_target = (uint8_t)(rng() % 33);
    g_psx_cyc_bb_defer = (int32_t)(rng() % 2);
    const uint32_t addr = bases[rng() % 4] + ((rng() % 8) ? 0x1000u + rng() % 64 : 0x1FFFFFu);
    const uint32_t dest = regs[rng() % 6];
    const uint32_t mask = 1u << regs[rng() % 6];
    expect_same(s, rng() % 40, addr, dest, mask, "random state");
    if (HasFailure()) ADD_FAILURE() << "case " << i << " at 0x" << std::hex << addr;
  }
}

// Where the inline path must give way to the bus path, the results still agree: the bus path
// is what runs, with its wait states and per-load extras.
TEST_F(ByteLoads, ObservedOrOtherLoadsTakeTheBusPath) {
  g_psx_cyc_bb_defer = 1;
  const struct {
    const char* name;
    uint32_t addr;
    int64_t poll_proof;
    int32_t dma_depth;
  } cases[] = {
      {"scratchpad", 0x1F800010u, 0, 0},
      {"per-load extra set", 0x80001004u, 3, 0},
      {"per-load extra not yet read", 0x80001004u, -1, 0},
      {"during a DMA", 0x80001004u, 0, 1},
  };
  for (const auto& c : cases) {
    const auto prepare = [&] {
      g_psx_poll_proof_cycles = c.poll_proof;
      g_dma_exec_depth = c.dma_depth;
    };
    prepare();
    const After want = run(ctx, 2, c.addr, 8, 1u << 9, false);
    prepare();
    const After got = run(ctx, 2, c.addr, 8, 1u << 9, true);
    EXPECT_EQ(got.value, want.value) << c.name;
    EXPECT_EQ(got.clock, want.clock) << c.name;
    EXPECT_EQ(got.pending_load_credit, want.pending_load_credit) << c.name;
  }
  g_psx_poll_proof_cycles = 3;
  const After extra = run(ctx, 0, 0x80001004u, 8, 0, true);
  g_psx_poll_proof_cycles = 0;
  const After plain = run(ctx, 0, 0x80001004u, 8, 0, true);
  EXPECT_EQ(extra.clock, plain.clock + 3) << "the per-load extra is charged";
}

}  // namespace
