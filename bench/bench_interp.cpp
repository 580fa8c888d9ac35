// The interpreter on a CPU-bound guest program (CRC-32 rounds over 4 KB, a sort and a
// sieve), loaded into RAM through the machine's memory bus and run from its entry to its
// report. Counters: guest cycles and instructions per host second, and the guest cycle rate
// as a multiple of the console's 33,868,800 Hz ("x_console"; above 1 is faster than the
// console). The program's closing spin (a branch to itself, run until the block's
// instruction guard yields) is part of the measured run.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <string>

#include "guest_exe_runner.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

void BM_InterpretCpuLoop(benchmark::State& state) {
  const std::string bios = "/tmp/psx_bench_interp_bios_" + std::to_string((long)getpid()) + ".bin";
  const std::vector<uint8_t> exe = guest_exe::read_file(BENCH_INTERP_EXE);
  CPUState ctx;
  uint64_t cycles = 0, insns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!guest_exe::boot_machine(&ctx, bios) || !guest_exe::load(&ctx, exe)) {
      state.SkipWithError("cannot load " BENCH_INTERP_EXE);
      break;
    }
    state.ResumeTiming();
    guest_exe::RunResult r = guest_exe::run(&ctx, 2000000000ull);
    if (!r.done || r.result != guest_exe::RESULT_PASS) {
      state.SkipWithError("the guest program did not report a pass");
      break;
    }
    cycles += r.cycles;
    insns += r.insns;
  }
  guest_exe::shut_machine();
  state.counters["guest_cycles_per_s"] =
      benchmark::Counter((double)cycles, benchmark::Counter::kIsRate);
  state.counters["guest_insns_per_s"] =
      benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
  state.counters["x_console"] =
      benchmark::Counter((double)cycles / kConsoleHz, benchmark::Counter::kIsRate);
  state.counters["cycles_per_insn"] = insns ? (double)cycles / (double)insns : 0.0;
}

BENCHMARK(BM_InterpretCpuLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
