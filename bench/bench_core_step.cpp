// Steps per second of the per-instruction cycle step as generated code strings it together
// (inside a function, a batch flush at every 16-instruction block end), on a mix of 12 ALU
// steps and 4 RAM loads per block, with a loop of plain additions as the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t R(int r) { return 1u << r; }
constexpr int kBlock = 16;

void BM_CycleStepMix(benchmark::State& state) {
  CPUState ctx;
  cpu_state_init(&ctx);
  psx_cycles_reset_for_boot();
  psx_cycles_resync_after_restore(&ctx);
  g_psx_load_delay = 1;
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < 4096; ++i) ram[0x10000 + i] = (uint8_t)(i * 7);
  uint32_t acc = 0;
  uint32_t addr = 0x80010000u;
  g_psx_cyc_bb_defer = 1;  // inside a generated function
  for (auto _ : state) {
    acc += psx_cyc_load_word(&ctx, addr, 8, R(4));  // lw t0
    psx_cyc_step(&ctx, R(10) | R(11));              // delay slot
    psx_cyc_step(&ctx, R(12) | R(13));
    psx_cyc_step(&ctx, R(10) | R(12));
    acc += psx_cyc_load_word(&ctx, addr + 4, 9, R(4));  // lw t1
    psx_cyc_step(&ctx, R(8) | R(10));                   // uses t0
    psx_cyc_step(&ctx, R(11) | R(13));
    psx_cyc_step(&ctx, R(12));
    acc += psx_cyc_load_word(&ctx, addr + 8, 14, R(5));  // lw t6
    psx_cyc_step(&ctx, R(2) | R(3));
    psx_cyc_step(&ctx, R(9) | R(2));  // uses t1
    psx_cyc_step(&ctx, R(3));
    acc += psx_cyc_load_word(&ctx, addr + 12, 15, R(5));  // lw t7
    psx_cyc_step(&ctx, R(2));
    psx_cyc_step(&ctx, R(15) | R(3));  // uses t7
    psx_cyc_step(&ctx, R(2) | R(3));
    psx_cyc_batch_flush();  // block end
    addr = 0x80010000u + ((addr + 16) & 0xFF0u);
  }
  g_psx_cyc_bb_defer = 0;
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["guest_cycles_per_step"] =
      benchmark::Counter((double)psx_cycle_count / ((double)state.iterations() * kBlock));
}
BENCHMARK(BM_CycleStepMix);

void BM_PlainAdditions(benchmark::State& state) {
  uint32_t regs[32];
  for (uint32_t i = 0; i < 32; ++i) regs[i] = i * 0x9E3779B9u;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      regs[(i * 5 + 2) & 31] += regs[(i * 3 + 7) & 31];
      benchmark::DoNotOptimize(regs[(i * 5 + 2) & 31]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PlainAdditions);

}  // namespace
