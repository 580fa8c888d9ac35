// A CPU-bound guest program (CRC-32 rounds over 4 KB, a sort and a sieve) run from its entry
// to its report on the real runtime, once in the interpreter and once as its compiled game
// unit; the boot and the loading are not timed. Counters: guest cycles up to the done word per
// host second of each (also as "realtime_x", a multiple of the console's clock), in
// BM_CompiledOverInterpreted the guest cycles of each way (equal) and the ratio of the two host
// times for the same program, measured back to back in one iteration ("speedup"; the machines
// are shared, so only ratios taken together mean anything), and the same ratio of the CPU
// time the two runs took ("speedup_cpu", which the machine's load disturbs least).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>

#include "runtime/guest_code/dirty_ram_interp.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

const Exe& program() {
  static Exe exe;
  static bool loaded = parse_exe(read_file(BENCH_CVI_EXE), &exe);
  (void)loaded;
  return exe;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Boots the machine and places the program (not timed), then times the run alone.
bool run_once(GameCode mode, uint64_t* cycles, double* seconds, double* cpu_seconds = nullptr) {
  CPUState ctx;
  const Exe& exe = program();
  if (!boot(&ctx, BIOS_IMAGE, mode)) return false;
  place_exe(&ctx, exe, mode);
  ctx.gpr[28] = exe.gp0;
  if (exe.s_addr) ctx.gpr[29] = ctx.gpr[30] = exe.s_addr + exe.s_size;
  Limits l;
  l.max_cycles = 4000000000ull;
  l.ram_watch = guest_done;
  const double c0 = thread_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  const RunEnd r = run(&ctx, exe.pc0, l);
  const auto t1 = std::chrono::steady_clock::now();
  if (cpu_seconds) *cpu_seconds = thread_cpu_seconds() - c0;
  // Up to the done word's store, a point both ways reach at the same cycle; the run itself ends
  // at the next device service after it, which each way reaches at another instruction.
  *cycles = r.done_cycles;
  *seconds = std::chrono::duration<double>(t1 - t0).count();
  const uint8_t* m = ram();
  const uint32_t result = (uint32_t)m[0xF000] | ((uint32_t)m[0xF001] << 8) | ((uint32_t)m[0xF002] << 16) |
                          ((uint32_t)m[0xF003] << 24);
  return r.end == End::Watch && r.done_cycles && result == RESULT_PASS;
}

void run_mode(benchmark::State& state, GameCode mode) {
  uint64_t cycles = 0;
  double seconds = 0;
  const uint64_t insns0 = g_dirty_ram_insns_run, groups0 = g_dirty_ram_group_insns;
  for (auto _ : state) {
    uint64_t c = 0;
    double s = 0;
    if (!run_once(mode, &c, &s)) {
      state.SkipWithError("the guest program did not report a pass");
      break;
    }
    cycles += c;
    seconds += s;
    state.SetIterationTime(s);
  }
  state.counters["guest_cycles_per_s"] = seconds > 0 ? (double)cycles / seconds : 0.0;
  // As a multiple of the console's own 33,868,800 cycles per second.
  state.counters["realtime_x"] = seconds > 0 ? (double)cycles / seconds / 33868800.0 : 0.0;
  // Interpreted runs: the share of the instructions run as straight-line groups.
  const uint64_t insns = g_dirty_ram_insns_run - insns0;
  if (mode == GameCode::Interpreted && insns)
    state.counters["group_share"] = (double)(g_dirty_ram_group_insns - groups0) / (double)insns;
}

void BM_Interpreted(benchmark::State& state) { run_mode(state, GameCode::Interpreted); }
void BM_Compiled(benchmark::State& state) { run_mode(state, GameCode::Compiled); }

void BM_CompiledOverInterpreted(benchmark::State& state) {
  double interp = 0, compiled = 0, interp_cpu = 0, compiled_cpu = 0;
  uint64_t ci = 0, cc = 0;
  for (auto _ : state) {
    uint64_t c = 0;
    double s = 0, cpu = 0;
    if (!run_once(GameCode::Interpreted, &c, &s, &cpu)) {
      state.SkipWithError("the interpreted run did not report a pass");
      break;
    }
    interp += s;
    interp_cpu += cpu;
    ci += c;
    if (!run_once(GameCode::Compiled, &c, &s, &cpu)) {
      state.SkipWithError("the compiled run did not report a pass");
      break;
    }
    compiled += s;
    compiled_cpu += cpu;
    cc += c;
  }
  state.counters["speedup"] = compiled > 0 ? interp / compiled : 0.0;
  state.counters["speedup_cpu"] = compiled_cpu > 0 ? interp_cpu / compiled_cpu : 0.0;
  state.counters["interp_realtime_x"] = interp > 0 ? (double)ci / interp / 33868800.0 : 0.0;
  state.counters["compiled_realtime_x"] = compiled > 0 ? (double)cc / compiled / 33868800.0 : 0.0;
  state.counters["interp_cycles"] = state.iterations() ? (double)ci / (double)state.iterations() : 0.0;
  state.counters["compiled_cycles"] = state.iterations() ? (double)cc / (double)state.iterations() : 0.0;
}

BENCHMARK(BM_Interpreted)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseManualTime();
BENCHMARK(BM_Compiled)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseManualTime();
BENCHMARK(BM_CompiledOverInterpreted)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
