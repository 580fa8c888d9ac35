// Our BIOS booted from reset with no disc in the drive, run until it shows its no-disc screen
// and then for a further stretch there, compiled as always. The figures over that stretch:
// "realtime_x", guest cycles per host second as a multiple of the console's 33,868,800,
// "guest_cycles_per_s" itself, and "cpu_ms_per_guest_s", the CPU time the emulation thread
// spent per second of the console (CPU time, not wall time: on a shared machine it is what
// the run costs whatever the load). The boot up to the screen is not timed.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>

#include "runtime/psx_cycles.h"
#include "test_machine.h"

namespace {

using namespace test_machine;
using Clock = std::chrono::steady_clock;

constexpr uint64_t k_console_hz = 33868800;
constexpr uint64_t k_boot_cycles = 2 * k_console_hz;  // the BIOS is on its screen well before this
constexpr uint64_t k_timed_cycles = 4 * k_console_hz;

Clock::time_point s_timed_from;
double s_cpu_from = 0;
uint64_t s_cycles_from = 0;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Polled at every device service: notes where the timed stretch begins, never ends the run.
int mark_start(const uint8_t*) {
  if (s_cycles_from == 0 && psx_cycle_count >= k_boot_cycles) {
    s_cycles_from = psx_cycle_count;
    s_timed_from = Clock::now();
    s_cpu_from = thread_cpu_seconds();
  }
  return 0;
}

void BM_NoDiscScreen(benchmark::State& state) {
  double cycles = 0, seconds = 0, cpu = 0;
  for (auto _ : state) {
    CPUState ctx;
    set_disc("");
    if (!boot(&ctx, BIOS_IMAGE, GameCode::Compiled)) {
      state.SkipWithError("the machine did not boot");
      break;
    }
    s_cycles_from = 0;
    Limits l;
    l.max_cycles = k_boot_cycles + k_timed_cycles;
    l.ram_watch = mark_start;
    const RunEnd r = run(&ctx, CPU_STATE_RESET_PC, l);
    const Clock::time_point t1 = Clock::now();
    const double cpu1 = thread_cpu_seconds();
    if (r.end != End::OutOfCycles || s_cycles_from == 0) {
      state.SkipWithError("the BIOS stopped before its screen");
      break;
    }
    const double s = std::chrono::duration<double>(t1 - s_timed_from).count();
    cycles += (double)(psx_cycle_count - s_cycles_from);
    seconds += s;
    cpu += cpu1 - s_cpu_from;
    state.SetIterationTime(s);
  }
  if (seconds > 0) {
    state.counters["guest_cycles_per_s"] = cycles / seconds;
    state.counters["realtime_x"] = cycles / seconds / (double)k_console_hz;
  }
  if (cycles > 0) state.counters["cpu_ms_per_guest_s"] = cpu * 1000.0 / (cycles / (double)k_console_hz);
}

BENCHMARK(BM_NoDiscScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
