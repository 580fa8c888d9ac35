// The BIOS's no-disc screen waits for VBlank by polling the interrupt status register with a
// countdown. Run from reset to the same guest point with the busy-wait skip on and off, the
// machine must arrive there at the same cycle with the same registers, RAM and interrupt
// state, the skip having moved the clock over nearly all of the waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_poll_skip.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

struct Arrival {
  bool reached = false;
  uint64_t cycle = 0;
  uint32_t gpr[32] = {};
  uint32_t hi = 0, lo = 0, sr = 0, cause = 0, epc = 0;
  uint32_t istat = 0, imask = 0;
  uint32_t ram_crc = 0, scratch_crc = 0;
  uint64_t skips = 0, skipped_cycles = 0;
};

uint32_t s_target = 0;  // physical address watched
int s_left = 0;         // arrivals still to pass
Arrival* s_out = nullptr;
CPUState* s_ctx = nullptr;

int watch(CPUState* ctx, uint32_t phys) {
  if (phys != s_target || --s_left > 0) return 0;
  Arrival& a = *s_out;
  a.reached = true;
  a.cycle = psx_get_cycle_count();
  for (int r = 0; r < 32; ++r) a.gpr[r] = ctx->gpr[r];
  a.hi = ctx->hi;
  a.lo = ctx->lo;
  a.sr = ctx->cop0[12];
  a.cause = ctx->cop0[13];
  a.epc = ctx->cop0[14];
  a.istat = i_stat;
  a.imask = i_mask;
  a.ram_crc = crc32(memory_get_ram_ptr(), PSX_RAM_SIZE);
  a.scratch_crc = crc32(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE);
  a.skips = g_psx_poll_skip_count;
  a.skipped_cycles = g_psx_poll_skip_cycles;
  return 1;
}

uint32_t bios_fn(const char* name) {
  static const std::vector<ElfSymbol> syms = elf_functions(BIOS_ELF);
  return elf_function(syms, name) & 0x1FFFFFFFu;
}

Arrival run_to(uint32_t phys, int arrival, bool skip, bool idle_skip) {
  Arrival a;
  CPUState ctx;
  set_disc("");
  g_psx_poll_skip_enabled = skip ? 1 : 0;
  g_idle_skip_enabled = idle_skip ? 1 : 0;
  g_psx_poll_skip_count = 0;
  g_psx_poll_skip_cycles = 0;
  if (!boot(&ctx, BIOS_IMAGE, GameCode::Compiled)) return a;
  g_idle_skip_enabled = idle_skip ? 1 : 0;
  s_target = phys;
  s_left = arrival;
  s_out = &a;
  s_ctx = &ctx;
  Limits l;
  l.max_cycles = 40ull * 33868800ull;
  l.dispatch_watch = watch;
  (void)run(&ctx, CPU_STATE_RESET_PC, l);
  g_psx_poll_skip_enabled = 1;
  g_idle_skip_enabled = 0;
  return a;
}

struct Case {
  const char* name;
  const char* function;  // the guest point both runs stop at
  int arrival;           // at its n-th call
  bool idle_skip;        // PSX_IDLE_SKIP's switch on in both runs
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PollSkip : public ::testing::TestWithParam<Case> {};

TEST_P(PollSkip, SkippedWaitArrivesAsTheSteppedOne) {
  const Case& c = GetParam();
  const uint32_t phys = bios_fn(c.function);
  ASSERT_NE(phys, 0u) << c.function << " is not in " << BIOS_ELF;
  const Arrival stepped = run_to(phys, c.arrival, false, c.idle_skip);
  const Arrival skipped = run_to(phys, c.arrival, true, c.idle_skip);
  ASSERT_TRUE(stepped.reached) << "the stepped run never reached " << c.function;
  ASSERT_TRUE(skipped.reached) << "the skipping run never reached " << c.function;
  EXPECT_EQ(stepped.skips, 0u);
  EXPECT_GT(skipped.skips, 0u) << "nothing was skipped";
  // The screen waits for a second between checks of the drive (from the third on): most of
  // it is skipped.
  EXPECT_GT(skipped.skipped_cycles, (uint64_t)(c.arrival - 2) * 33868800ull / 2);
  EXPECT_EQ(skipped.cycle, stepped.cycle);
  for (int r = 1; r < 32; ++r) EXPECT_EQ(skipped.gpr[r], stepped.gpr[r]) << "register " << r;
  EXPECT_EQ(skipped.hi, stepped.hi);
  EXPECT_EQ(skipped.lo, stepped.lo);
  EXPECT_EQ(skipped.sr, stepped.sr);
  EXPECT_EQ(skipped.cause, stepped.cause);
  EXPECT_EQ(skipped.epc, stepped.epc);
  EXPECT_EQ(skipped.istat, stepped.istat);
  EXPECT_EQ(skipped.imask, stepped.imask);
  EXPECT_EQ(skipped.ram_crc, stepped.ram_crc);
  EXPECT_EQ(skipped.scratch_crc, stepped.scratch_crc);
}

INSTANTIATE_TEST_SUITE_P(NoDiscScreen, PollSkip,
                         ::testing::Values(Case{"after_one_second", "cd_disc_present", 3, false},
                                           Case{"after_four_seconds", "cd_disc_present", 6, false},
                                           Case{"with_idle_skip", "cd_disc_present", 4, true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
