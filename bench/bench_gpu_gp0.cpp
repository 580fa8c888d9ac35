// GP0 words per second as a game's drawing lists deliver them: flat triangles (4 words) and
// textured triangles (7 words) alternating, with an environment word now and then, through
// packet intake, culling, the precise-vertex and texture steps and the renderer forwarders
// into a renderer that only counts its calls. The baseline folds the same words in a plain
// loop, the least any consumer of the stream must pay.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu.h"
#include "tests/gpu/fake_backend.h"

namespace {

uint32_t xy(int32_t x, int32_t y) { return ((uint32_t)x & 0x7FFu) | ((uint32_t)y & 0x7FFu) << 16; }

std::vector<uint32_t> make_stream(void) {
  std::vector<uint32_t> s;
  s.push_back(0xE3000000u);
  s.push_back(0xE4000000u | 319u | 239u << 10);
  for (int i = 0; i < 4096; ++i) {
    const int32_t x = (i * 37) % 300, y = (i * 53) % 220;
    if (i % 64 == 0) s.push_back(0xE1000000u | (uint32_t)(i & 0xF));
    s.insert(s.end(), {0x20000000u | (uint32_t)(i & 0xFFFFFF), xy(x, y), xy(x + 16, y),
                       xy(x, y + 16)});
    s.insert(s.end(), {0x24808080u, xy(x, y), 0x00100000u, xy(x + 16, y), 0x00051000u,
                       xy(x, y + 16), 0x00001010u});
  }
  return s;
}

void BM_Gp0Triangles(benchmark::State& state) {
  fake_backend_install();
  fake_backend_set_recording(false);
  const std::vector<uint32_t> stream = make_stream();
  // Fill the GP0 trace ring once first, so that its first-touch page faults stay out of the
  // figure: a long session writes into pages that are already there.
  for (uint64_t packets = 0; packets < 1100000u; packets += stream.size() / 5)
    for (uint32_t w : stream) gpu_write_gp0(w);
  fake_backend_reset();
  for (auto _ : state)
    for (uint32_t w : stream) gpu_write_gp0(w);
  state.counters["words/s"] = benchmark::Counter((double)stream.size() * (double)state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.counters["renderer calls/iter"] =
      (double)fake_call_count() / (double)(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_Gp0Triangles);

void BM_PlainWordPass(benchmark::State& state) {
  const std::vector<uint32_t> stream = make_stream();
  for (auto _ : state) {
    uint32_t acc = 0;
    for (uint32_t w : stream) {
      acc = (acc ^ w) * 0x9E3779B1u;
      benchmark::DoNotOptimize(acc);
    }
  }
  state.counters["words/s"] = benchmark::Counter((double)stream.size() * (double)state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainWordPass);

}  // namespace
