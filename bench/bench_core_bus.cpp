// RAM word loads and stores per second through the bus operations that the CPU context
// points at (address decode, recording switches and, for stores, the tracking pipeline),
// with the same access pattern on the RAM array directly as the baseline of the same run.
// Accesses walk 16 KB of game RAM (outside the kernel area, no text image registered), the
// common case for a guest store.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "runtime/memory.h"

namespace {

constexpr uint32_t kBase = 0x80040000u;  // KSEG0 address of the walked block
constexpr uint32_t kSpan = 16 * 1024;
constexpr int kBatch = 64;

uint32_t next_offset(uint32_t off) { return (off + 4 * 37) & (kSpan - 4); }

void BM_BusWordLoad(benchmark::State& state) {
  uint32_t off = 0, acc = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      acc += psx_read_word(kBase + off);
      off = next_offset(off);
    }
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BusWordLoad);

void BM_DirectWordLoad(benchmark::State& state) {
  const uint8_t* ram = memory_get_ram_ptr();
  benchmark::DoNotOptimize(ram);
  uint32_t off = 0, acc = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      uint32_t v;
      memcpy(&v, ram + ((kBase + off) & 0x1FFFFFu), 4);
      acc += v;
      off = next_offset(off);
    }
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DirectWordLoad);

void BM_BusWordStore(benchmark::State& state) {
  uint32_t off = 0, value = 0x12345678u;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      psx_write_word(kBase + off, value);
      value += 0x9E3779B9u;
      off = next_offset(off);
    }
  }
  benchmark::ClobberMemory();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BusWordStore);

void BM_DirectWordStore(benchmark::State& state) {
  uint8_t* ram = memory_get_ram_ptr();
  benchmark::DoNotOptimize(ram);
  uint32_t off = 0, value = 0x12345678u;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      memcpy(ram + ((kBase + off) & 0x1FFFFFu), &value, 4);
      value += 0x9E3779B9u;
      off = next_offset(off);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DirectWordStore);

}  // namespace
