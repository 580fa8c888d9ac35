// Time to recompile the BIOS unit: profile, image and seeds read, discovery, tables and the
// C++ text of every file (nothing written to disk), against reading the inputs alone; and the
// time to compile the generated unit with the build's compiler, one file after another, with
// the compiler's processor time over all files ("compiler_cpu_s") and for the largest one.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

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

#ifdef BIOS_UNIT_DIR
// The compiler's own processor time (user + system, from the children's resource usage), so
// that the figure means the same on a busy machine; wall time is what the benchmark itself
// reports.
double children_cpu_seconds() {
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
         (double)u.ru_stime.tv_usec / 1e6;
}

void BM_CompileBiosUnit(benchmark::State& state) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(BIOS_UNIT_DIR))
    if (e.path().extension() == ".cpp") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  // Several benchmark runs may share the temporary folder.
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("psx_bench_unit_" + std::to_string((long)getpid()) + ".o"))
                              .string();
  double total = 0, largest = 0;
  for (auto _ : state) {
    total = largest = 0;
    for (const std::string& f : files) {
      const std::string cmd = std::string(CXX_COMPILER) + " " + CXX_FLAGS + " -c " + f + " -o " + out;
      const double before = children_cpu_seconds();
      if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError(("cannot compile " + f).c_str());
        std::filesystem::remove(out);
        return;
      }
      const double spent = children_cpu_seconds() - before;
      total += spent;
      if (spent > largest) largest = spent;
    }
  }
  std::filesystem::remove(out);
  state.counters["files"] = (double)files.size();
  state.counters["compiler_cpu_s"] = total;
  state.counters["largest_file_cpu_s"] = largest;
}
BENCHMARK(BM_CompileBiosUnit)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace
