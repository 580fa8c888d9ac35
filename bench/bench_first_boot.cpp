// First boot of the bundled demo: the machine brought up, our BIOS booted from reset, the
// demo loaded from its disc and run headless with no frame pacing on the software renderer.
// Counters per run: "fps", the demo's frames after game start per host second, "fps_cpu", the
// same frames per CPU-second of the process (what the run costs whatever the machine's load),
// "first_vblank_ms", host time from the start of the bring-up to the first VBlank (and
// "first_vblank_cpu_ms", the CPU time to it), and "interp_insns", the guest instructions the
// interpreter ran. Compiled runs the demo's game
// unit; Interpreted runs the same unit with the program's own switch PSX_FORCE_INTERP=1, which
// sends every RAM address above 64 KB to the interpreter. The switch is read once per process,
// so every run is made in a child process of its own. The BIOS is compiled in both.
// BM_CompiledOverInterpreted measures both back to back and reports the ratios, the only
// figures that mean something on a shared machine. The bring-up is the harness's (the
// program's order); the process's own start-up is not in these figures.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "e2e_harness.h"

namespace {

using namespace test_machine;
using Clock = std::chrono::steady_clock;

// Ten seconds of the demo. BENCH_FRAMES=N runs N frames instead: two runs of different lengths
// under a profiler give the steady state's cost per frame as their difference.
uint32_t run_frames() {
  static const uint32_t n = [] {
    const char* v = getenv("BENCH_FRAMES");
    const long f = v ? strtol(v, nullptr, 10) : 0;
    return f > 0 && f < 1000000 ? (uint32_t)f : 600u;
  }();
  return n;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

std::vector<Clock::time_point> s_vblank_at;  // host time of each VBlank of the run
std::vector<double> s_vblank_cpu;            // and the process's CPU time then
void stamp_vblank(uint64_t) {
  s_vblank_at.push_back(Clock::now());
  s_vblank_cpu.push_back(process_cpu_seconds());
}

struct Figures {
  double fps = 0;
  double fps_cpu = 0;
  double first_vblank_ms = 0;
  double first_vblank_cpu_ms = 0;
  double seconds = 0;  // the whole run
  double interp_insns = 0;
};

enum class Way { Compiled, Interpreted };

bool run_here(Figures* out) {
  e2e::DiscRun how = e2e::demo_disc_run(GameCode::Compiled, true);
  const uint32_t frames = run_frames();
  how.frames = frames;
  s_vblank_at.clear();
  s_vblank_at.reserve(frames + 256);
  s_vblank_cpu.clear();
  s_vblank_cpu.reserve(frames + 256);
  e2e::set_frame_hook(stamp_vblank);
  CPUState ctx;
  const double cpu0 = process_cpu_seconds();
  const Clock::time_point t0 = Clock::now();
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  const Clock::time_point t1 = Clock::now();
  const double cpu1 = process_cpu_seconds();
  e2e::set_frame_hook(nullptr);
  if (!r.game_started || r.frames < frames || s_vblank_at.size() <= r.game_start_vblank) return false;
  // Frames after game start, from the VBlank the start was seen after to the end of the run.
  const Clock::time_point start = r.game_start_vblank ? s_vblank_at[r.game_start_vblank - 1] : t0;
  const double game_s = std::chrono::duration<double>(t1 - start).count();
  out->fps = game_s > 0 ? (double)r.frames / game_s : 0.0;
  const double game_cpu = cpu1 - (r.game_start_vblank ? s_vblank_cpu[r.game_start_vblank - 1] : cpu0);
  out->fps_cpu = game_cpu > 0 ? (double)r.frames / game_cpu : 0.0;
  out->first_vblank_ms = std::chrono::duration<double, std::milli>(s_vblank_at.front() - t0).count();
  out->first_vblank_cpu_ms = (s_vblank_cpu.front() - cpu0) * 1000.0;
  out->seconds = std::chrono::duration<double>(t1 - t0).count();
  out->interp_insns = (double)r.run.interp_insns;
  return true;
}

// One run in a child process with the switch set for it; the figures come back through a pipe.
bool run_once(Way way, Figures* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    setenv("PSX_FORCE_INTERP", way == Way::Interpreted ? "1" : "0", 1);
    Figures f;
    const char ok = run_here(&f) ? 1 : 0;
    const bool sent = write(fds[1], &ok, 1) == 1 && write(fds[1], &f, sizeof f) == (ssize_t)sizeof f;
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  char ok = 0;
  Figures f;
  const bool got = read(fds[0], &ok, 1) == 1 && read(fds[0], &f, sizeof f) == (ssize_t)sizeof f;
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!got || !ok || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return false;
  *out = f;
  return true;
}

void run_mode(benchmark::State& state, Way mode) {
  double fps = 0, fps_cpu = 0, first = 0, first_cpu = 0, interp = 0;
  int64_t n = 0;
  for (auto _ : state) {
    Figures f;
    if (!run_once(mode, &f)) {
      state.SkipWithError("the demo did not run its frames");
      break;
    }
    fps += f.fps;
    fps_cpu += f.fps_cpu;
    first += f.first_vblank_ms;
    first_cpu += f.first_vblank_cpu_ms;
    interp += f.interp_insns;
    ++n;
    state.SetIterationTime(f.seconds);
  }
  if (n) {
    state.counters["fps"] = fps / (double)n;
    state.counters["fps_cpu"] = fps_cpu / (double)n;
    state.counters["first_vblank_ms"] = first / (double)n;
    state.counters["first_vblank_cpu_ms"] = first_cpu / (double)n;
    state.counters["interp_insns"] = interp / (double)n;
  }
}

void BM_Compiled(benchmark::State& state) { run_mode(state, Way::Compiled); }
void BM_Interpreted(benchmark::State& state) { run_mode(state, Way::Interpreted); }

void BM_CompiledOverInterpreted(benchmark::State& state) {
  Figures sum_c, sum_i;
  int64_t n = 0;
  for (auto _ : state) {
    Figures c, i;
    if (!run_once(Way::Interpreted, &i) || !run_once(Way::Compiled, &c)) {
      state.SkipWithError("the demo did not run its frames");
      break;
    }
    sum_c.fps += c.fps;
    sum_i.fps += i.fps;
    sum_c.fps_cpu += c.fps_cpu;
    sum_i.fps_cpu += i.fps_cpu;
    sum_c.first_vblank_ms += c.first_vblank_ms;
    sum_i.first_vblank_ms += i.first_vblank_ms;
    sum_c.interp_insns += c.interp_insns;
    sum_i.interp_insns += i.interp_insns;
    ++n;
    state.SetIterationTime(c.seconds + i.seconds);
  }
  if (n && sum_i.fps > 0 && sum_c.first_vblank_ms > 0) {
    state.counters["fps_compiled"] = sum_c.fps / (double)n;
    state.counters["fps_interpreted"] = sum_i.fps / (double)n;
    state.counters["fps_ratio"] = sum_c.fps / sum_i.fps;
    state.counters["fps_cpu_compiled"] = sum_c.fps_cpu / (double)n;
    state.counters["fps_cpu_interpreted"] = sum_i.fps_cpu / (double)n;
    if (sum_i.fps_cpu > 0) state.counters["fps_cpu_ratio"] = sum_c.fps_cpu / sum_i.fps_cpu;
    state.counters["interp_insns_compiled"] = sum_c.interp_insns / (double)n;
    state.counters["interp_insns_interpreted"] = sum_i.interp_insns / (double)n;
    // A VBlank every 564,480 of the console's 33,868,800 cycles: 60 frames are real time.
    state.counters["realtime_x_compiled"] = sum_c.fps / (double)n / 60.0;
    state.counters["realtime_x_interpreted"] = sum_i.fps / (double)n / 60.0;
    // Above 1: the compiled program reaches its first VBlank sooner.
    state.counters["first_vblank_speedup"] = sum_i.first_vblank_ms / sum_c.first_vblank_ms;
  }
}

BENCHMARK(BM_Compiled)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Interpreted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompiledOverInterpreted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
