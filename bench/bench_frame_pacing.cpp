// The wall-clock frame pacer: ten seconds of frames paced to the NTSC guest period
// (1000/59.94 ms) and the same frame loop uncapped. Each frame does the host's software
// present staging of a 320x240 picture (every pixel through the display colour model), so
// the uncapped rate is what the pacer holds back. Counters: "paced_fps", "paced_error_pct"
// (against 59.94; within 1 % is the aim), "uncapped_fps" and "uncapped_over_paced".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "host/frame_pacing.h"
#include "render/sw_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double k_ntsc_period_ms = 1000.0 / 59.94;

std::vector<uint32_t> s_staging(size_t(640) * 576);

void frame_work(void) {
  GpuDisplayInfo info{};
  info.width = 320;
  info.height = info.frame_height = 240;
  for (int32_t y = 0; y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x)
      s_staging[size_t(y) * 320 + x] = gpu_display_pixel_argb(&info, uint32_t(x), uint32_t(y));
  benchmark::DoNotOptimize(s_staging.data());
}

double run(double seconds, bool paced) {
  uint64_t deadline = 0;
  uint64_t frames = 0;
  const Clock::time_point t0 = Clock::now();
  Clock::time_point t = t0;
  while (std::chrono::duration<double>(t - t0).count() < seconds) {
    frame_work();
    if (paced) frame_pacer_wait(&deadline, k_ntsc_period_ms);
    ++frames;
    t = Clock::now();
  }
  return double(frames) / std::chrono::duration<double>(t - t0).count();
}

void BM_PacedAgainstUncapped(benchmark::State& state) {
  sw_backend_register();
  gr_set_backend(0);
  gpu_init();
  double paced = 0, uncapped = 0;
  for (auto _ : state) {
    paced = run(10.0, true);
    uncapped = run(2.0, false);
  }
  state.counters["paced_fps"] = paced;
  state.counters["paced_error_pct"] = std::fabs(paced - 59.94) / 59.94 * 100.0;
  state.counters["uncapped_fps"] = uncapped;
  state.counters["uncapped_over_paced"] = paced > 0 ? uncapped / paced : 0.0;
}
BENCHMARK(BM_PacedAgainstUncapped)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
