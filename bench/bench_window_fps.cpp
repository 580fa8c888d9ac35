// The real program in a 1280 x 960 window with the bundled demo, as a player starts it: the
// OpenGL renderer against the software renderer, each run once per iteration one after the
// other so that both meet the same machine. A run measures the program's own frame window
// (PSX_BENCH_WINDOW, VBlanks 300 to 900: ten seconds of the demo after its start) and ends
// itself a little later. The frames are paced to the display rate as always, so 59.94 is the
// most either can show. Counters: "software_fps", "opengl_fps" and "software_over_opengl"
// (below 1.5 is the aim on software OpenGL). Needs an X display (DISPLAY); on a shared
// machine only the ratio means something.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "program_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr int k_first = 300, k_last = 900;

// -> frames per second of the program's frame window, 0 when the run did not report it.
double window_fps(const char* renderer, std::string* why) {
  char dir_template[] = "/tmp/psx_window_fps_XXXXXX";
  if (!mkdtemp(dir_template)) {
    *why = "no temporary folder";
    return 0;
  }
  const fs::path dir = dir_template;
  {
    std::ifstream in(PSX_DEMO_GAME_TOML_BUILD);
    std::ofstream out(dir / "game.toml");
    out << in.rdbuf() << "\n[video]\nwindow_width = 1280\nrenderer = \"" << renderer << "\"\n";
  }
  const host_fixtures::ProgramRun r = host_fixtures::run_program(
      dir,
      {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + (dir / "sound.raw").string(),
       "PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=3600000",
       "PSX_BENCH_WINDOW=" + std::to_string(k_first) + ":" + std::to_string(k_last),
       // Frames after the game's start: a little past the window's end.
       "PSX_SCREENSHOT_FRAME=" + std::to_string(k_last + 30), "PSX_SCREENSHOT_EXIT=1",
       "PSX_SCREENSHOT_PATH=last.png"},
      {"--game", (dir / "game.toml").string(), "--memcard-dir", dir.string(), "--window-title",
       std::string("psxtrelvik window bench ") + std::to_string(getpid())});
  std::error_code ec;
  fs::remove_all(dir, ec);
  unsigned long long frames = 0;
  double wall_ms = 0;
  const size_t at = r.output.find("[BENCH] window=");
  if (r.status != 0 || at == std::string::npos ||
      std::sscanf(r.output.c_str() + at, "[BENCH] window=%*u:%*u frames=%llu wall_ms=%lf", &frames, &wall_ms) != 2 ||
      wall_ms <= 0) {
    *why = std::string("the ") + renderer + " run reported no frame window (status " +
           std::to_string(r.status) + ")";
    std::fprintf(stderr, "%s\n%s\n", why->c_str(), r.output.c_str());
    return 0;
  }
  return double(frames) * 1000.0 / wall_ms;
}

void BM_SoftwareOverOpenGl(benchmark::State& state) {
  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) {
    state.SkipWithError("no X display (DISPLAY is not set)");
    return;
  }
  double sw = 0, gl = 0;
  int64_t n = 0;
  for (auto _ : state) {
    std::string why;
    const auto t0 = std::chrono::steady_clock::now();
    const double s = window_fps("software", &why);
    const double g = s > 0 ? window_fps("opengl", &why) : 0;
    if (s <= 0 || g <= 0) {
      state.SkipWithError(why.c_str());
      break;
    }
    sw += s, gl += g, ++n;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (n && gl > 0) {
    state.counters["software_fps"] = sw / double(n);
    state.counters["opengl_fps"] = gl / double(n);
    state.counters["software_over_opengl"] = sw / gl;
  }
}

BENCHMARK(BM_SoftwareOverOpenGl)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
