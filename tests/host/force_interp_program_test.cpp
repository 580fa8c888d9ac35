// The real program on the demo with its compiled game unit and with PSX_FORCE_INTERP=1, which
// sends all game code to the interpreter: the interpreter's counter shows that it ran the game
// (and that it runs nothing of it without the switch), and at the same frame after the game
// started both ways leave the same RAM and show the same picture. Without a display the test
// skips with the reason, and fails with it when CI=true.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "display_required.h"
#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;

namespace {

// The text after `key` up to the next space or line end, in the first line holding `line_has`.
std::string field(const std::string& out, const std::string& line_has, const std::string& key) {
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.find(line_has) == std::string::npos) continue;
    const size_t at = l.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return l.substr(from, l.find(' ', from) - from);
  }
  return "";
}

struct DemoRun {
  ProgramRun run;
  std::string interp_insns;  // over VBlanks 60..200 (the game runs from the first few on)
  std::string ram_crc;       // at the screenshot's frame
  std::string picture;       // the PNG file
};

DemoRun run_demo(const char* force, const std::string& name) {
  TempDir cwd;  // a card of its own: the demo counts its boots on card 1
  std::ifstream in(PSX_DEMO_GAME_TOML_BUILD);
  std::stringstream toml;
  toml << in.rdbuf() << "\n[video]\nwindow_width = 640\nrenderer = \"software\"\n";
  write_text(cwd.path() / "game.toml", toml.str());
  DemoRun r;
  r.run = run_program(
      cwd.path(),
      {force, "PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_SCREENSHOT_FRAME=240", "PSX_SCREENSHOT_EXIT=1",
       "PSX_SCREENSHOT_PATH=shot.png", "PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=600000",
       "PSX_BENCH_WINDOW=60:200"},
      {"--game", (cwd.path() / "game.toml").string(), "--memcard-dir", cwd.path().string(), "--window-title",
       "psxtrelvik force-interp test " + name + " " + std::to_string(getpid())});
  r.interp_insns = field(r.run.output, "[BENCH] window=60:200 ", "dirty_insns=+");
  r.ram_crc = field(r.run.output, "psxtrelvik: screenshot shot.png frame RAM CRC-32 ", "CRC-32 ");
  r.picture = read_text(cwd.path() / "shot.png");
  return r;
}

}  // namespace

TEST(ForceInterpProgram, InterpreterRunsTheGameAndLeavesTheSameFrame) {
  REQUIRE_DISPLAY("the window tests");
  const DemoRun compiled = run_demo("PSX_FORCE_INTERP=0", "compiled");
  const DemoRun interpreted = run_demo("PSX_FORCE_INTERP=1", "interpreted");
  for (const DemoRun* r : {&compiled, &interpreted}) {
    ASSERT_EQ(r->run.status, 0) << r->run.output;
    ASSERT_NE(r->run.output.find("psxtrelvik: screenshot shot.png written\n"), std::string::npos) << r->run.output;
    ASSERT_FALSE(r->interp_insns.empty()) << "no interpreter count\n" << r->run.output;
    ASSERT_EQ(r->ram_crc.size(), 8u) << r->run.output;
    ASSERT_FALSE(r->picture.empty());
  }
  // The demo's game code runs every frame: interpreted, that is thousands of instructions a
  // frame; compiled, the interpreter runs none of it (0 today).
  const unsigned long long c = std::strtoull(compiled.interp_insns.c_str(), nullptr, 10);
  const unsigned long long i = std::strtoull(interpreted.interp_insns.c_str(), nullptr, 10);
  EXPECT_GT(i, 140u * 1000u) << interpreted.run.output;
  EXPECT_LT(c * 100, i) << "compiled: " << c << " interpreted instructions";
  EXPECT_EQ(interpreted.ram_crc, compiled.ram_crc) << "RAM at frame 240 after the game started";
  EXPECT_TRUE(interpreted.picture == compiled.picture) << "the window picture of frame 240";
}
