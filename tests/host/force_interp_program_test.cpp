// The real program on the demo with its compiled game unit and with PSX_FORCE_INTERP=1, which
// sends all game code to the interpreter: the interpreter's counters show that it ran the game
// (and that it hardly runs without the switch), and both ways leave the same machine at the
// same frame (RAM, registers and clock digests of the self-check) and draw the same picture.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display_required.h"
#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;

namespace {

// The text after `key` up to the next space, in the first line holding `line_has`.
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

struct Way {
  const char* name;
  const char* force;
};
constexpr Way k_ways[] = {{"compiled", "PSX_FORCE_INTERP=0"}, {"interpreted", "PSX_FORCE_INTERP=1"}};

// What one headless run says: the interpreter's work over frames 300..600 and the machine's
// digests at the end of the self-check's first window (frame 932).
struct Headless {
  ProgramRun run;
  unsigned long long interp_insns = 0;
  std::string ram, cpu, clk, cyc;
};

Headless run_headless(const Way& way) {
  TempDir cwd;  // a card of its own: the demo counts its boots on card 1
  Headless h;
  h.run = run_program(cwd.path(),
                      {way.force, "PSX_RB_SELFCHECK=1", "PSX_RUNTIME_PERF_DIAG=1",
                       "PSX_RUNTIME_PERF_DIAG_MS=600000", "PSX_BENCH_WINDOW=300:600"},
                      {"--headless", "--game", PSX_DEMO_GAME_TOML_BUILD, "--memcard-dir", cwd.path().string()},
                      "psxtrelvik: selfcheck win#1 PASS", SIGINT);
  const std::string insns = field(h.run.output, "[BENCH] window=300:600 ", "dirty_insns=+");
  h.interp_insns = insns.empty() ? 0 : std::strtoull(insns.c_str(), nullptr, 10);
  const std::string post = "selfcheck win#1 replay#1 begin ";
  h.ram = field(h.run.output, post, " ram=");
  h.cpu = field(h.run.output, post, " cpu=");
  h.clk = field(h.run.output, post, " clk=");
  h.cyc = field(h.run.output, post, " cyc=");
  return h;
}

}  // namespace

TEST(ForceInterpProgram, InterpreterRunsTheGameAndLeavesTheSameMachine) {
  Headless h[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(k_ways[i].name);
    h[i] = run_headless(k_ways[i]);
    ASSERT_TRUE(h[i].run.saw) << h[i].run.output;
    EXPECT_EQ(h[i].run.status, 0) << h[i].run.output;
    ASSERT_FALSE(h[i].ram.empty()) << "no digests at the end of the first window\n" << h[i].run.output;
    ASSERT_NE(h[i].run.output.find("[BENCH] window=300:600 "), std::string::npos) << h[i].run.output;
  }
  // The demo spends every frame in its game code: interpreted, that is millions of guest
  // instructions a second of the game, where the compiled unit leaves the interpreter little.
  EXPECT_GT(h[1].interp_insns, 5000000u) << h[1].run.output;
  EXPECT_GT(h[1].interp_insns, 20 * h[0].interp_insns) << "compiled: " << h[0].interp_insns;
  EXPECT_EQ(h[1].ram, h[0].ram) << "RAM digest";
  EXPECT_EQ(h[1].cpu, h[0].cpu) << "register digest";
  EXPECT_EQ(h[1].clk, h[0].clk) << "clock digest";
  EXPECT_EQ(h[1].cyc, h[0].cyc) << "guest cycles";
}

TEST(ForceInterpProgram, InterpreterDrawsTheSamePicture) {
  REQUIRE_DISPLAY("the window tests");
  std::string shots[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(k_ways[i].name);
    TempDir cwd;
    std::ifstream in(PSX_DEMO_GAME_TOML_BUILD);
    std::stringstream toml;
    toml << in.rdbuf() << "\n[video]\nwindow_width = 640\nrenderer = \"software\"\n";
    write_text(cwd.path() / "game.toml", toml.str());
    const ProgramRun r = run_program(
        cwd.path(),
        {k_ways[i].force, "PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_SCREENSHOT_FRAME=240",
         "PSX_SCREENSHOT_EXIT=1", "PSX_SCREENSHOT_PATH=shot.png"},
        {"--game", (cwd.path() / "game.toml").string(), "--memcard-dir", cwd.path().string(), "--window-title",
         std::string("psxtrelvik force-interp test ") + k_ways[i].name + " " + std::to_string(getpid())});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_NE(r.output.find("psxtrelvik: screenshot shot.png written\n"), std::string::npos) << r.output;
    shots[i] = read_text(cwd.path() / "shot.png");
    ASSERT_FALSE(shots[i].empty());
  }
  EXPECT_TRUE(shots[0] == shots[1]) << "the window picture of frame 240, compiled and interpreted";
}
