// Time to recompile the BIOS unit: profile, image and seeds read, discovery, tables and the
// C++ text of every file (nothing written to disk), against reading the inputs alone.
#include <benchmark/benchmark.h>

#include "config/config_loader.h"
#include "tools/recompiler/config_input.h"
#include "tools/recompiler/recompiler.h"

using namespace PSXTrelvik::Recompiler;

namespace {

Input bios_input() {
  InputOverrides o;
  o.image = BIOS_IMAGE;
  o.seeds = BIOS_SEEDS;
  return input_from_bios_profile(PSXTrelvikV4::load_bios_config(BIOS_PROFILE), o, nullptr);
}

void BM_ReadBiosInputs(benchmark::State& state) {
  for (auto _ : state) {
    Input in = bios_input();
    benchmark::DoNotOptimize(in.image.data());
  }
}
BENCHMARK(BM_ReadBiosInputs)->Unit(benchmark::kMillisecond);

void BM_RecompileBiosUnit(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    Input in = bios_input();
    in.options.parts = 8;
    const std::vector<OutputFile> files = recompile(in);
    bytes = 0;
    for (const OutputFile& f : files) bytes += f.text.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["generated_bytes"] = (double)bytes;
}
BENCHMARK(BM_RecompileBiosUnit)->Unit(benchmark::kMillisecond);

}  // namespace
