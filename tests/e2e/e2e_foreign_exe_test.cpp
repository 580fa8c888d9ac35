// A player's first try at another disc: a game.toml that names another program's executable
// and disc, run through the program's own start-up with the demo's compiled unit linked in, as
// the program is built. The unit was made from the demo's executable alone, so over any other
// text it must not run: the start-up says so in one line and every game address goes to the
// interpreter, where the program runs to its end and passes. The demo under its own game.toml
// keeps its compiled code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "runtime/psx_dispatch.h"

namespace {

using namespace test_machine;
namespace fs = std::filesystem;

struct GuestDisc {
  const char* name;
  const char* disc;
  const char* exe;
};

const GuestDisc k_discs[] = {
#include "e2e_guest_cases.inc"
};

const char* const k_refused = " is not the executable this build was compiled from; running it interpreted\n";

// The smallest game.toml a player would write for their own disc: the addresses come from the
// executable's header.
std::string write_game_toml(const GuestDisc& g) {
  const fs::path dir = fs::temp_directory_path() / ("psx_foreign_" + std::string(g.name) + "_" +
                                                    std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path p = dir / "game.toml";
  std::ofstream(p) << "[game]\nname = \"" << g.name << "\"\nid = \"TEST-00001\"\nexe = \"" << g.exe
                   << "\"\ndiscs = [\"" << g.disc << "\"]\n\n[recompiler]\nseeds = \"" << g.name << ".seeds\"\n";
  return p.string();
}

size_t count_of(const std::string& text, const char* what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Defined first: a process that runs the whole file sees the compiled demo before any set-aside.
TEST(OwnExe, TheDemosExecutableKeepsItsCompiledCode) {
  ASSERT_TRUE(has_game_unit());
  e2e::DiscRun how;
  how.game_toml = DEMO_GAME_TOML_BUILD;
  how.mode = GameCode::Compiled;
  how.frames = 30;
  CPUState ctx;
  testing::internal::CaptureStdout();
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.booted) << out;
  EXPECT_TRUE(r.game_started) << out;
  EXPECT_EQ(count_of(out, k_refused), 0u) << out;
  EXPECT_NE(g_psx_game_unit, nullptr);
}

class ForeignExe : public ::testing::TestWithParam<GuestDisc> {};

TEST_P(ForeignExe, RunsInterpretedToItsEndWithOneLine) {
  const GuestDisc& g = GetParam();
  ASSERT_TRUE(has_game_unit());
  e2e::DiscRun how;
  how.game_toml = write_game_toml(g);
  how.mode = GameCode::Compiled;  // the unit is linked and offered, as in the program
  how.ram_watch = guest_done;
  how.max_cycles = 1500000000ull;
  CPUState ctx;
  testing::internal::CaptureStdout();
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  const std::string out = testing::internal::GetCapturedStdout();
  fs::remove_all(fs::path(how.game_toml).parent_path());
  ASSERT_TRUE(r.booted) << out;
  ASSERT_TRUE(r.game_started) << out;
  EXPECT_EQ(count_of(out, k_refused), 1u) << out;
  EXPECT_NE(out.find(std::string("psxtrelvik: ") + g.exe + k_refused), std::string::npos) << out;
  EXPECT_EQ(g_psx_game_unit, nullptr) << "the compiled unit is set aside";
  ASSERT_EQ(r.run.end, End::Watch) << "no done word after " << r.run.cycles << " cycles\n" << out;
  EXPECT_GT(r.run.interp_insns, 0u) << "the program ran in the interpreter";
  const uint32_t result = *reinterpret_cast<const uint32_t*>(ram() + (RESULT_ADDR & 0x1FFFFFu));
  EXPECT_EQ(result, RESULT_PASS) << "first failing check " << (result & 0xFFFFu);
}

// Programs of several kinds: plain code with calls into its runtime, a long loop, BIOS events.
bool chosen(const GuestDisc& g) {
  for (const char* n : {"guest_hello", "guest_cpu_loop", "guest_bios_events"})
    if (std::strcmp(g.name, n) == 0) return true;
  return false;
}

std::vector<GuestDisc> chosen_discs() {
  std::vector<GuestDisc> out;
  for (const GuestDisc& g : k_discs)
    if (chosen(g)) out.push_back(g);
  return out;
}

void PrintTo(const GuestDisc& g, std::ostream* os) { *os << g.name; }

INSTANTIATE_TEST_SUITE_P(E2e, ForeignExe, ::testing::ValuesIn(chosen_discs()),
                         [](const ::testing::TestParamInfo<GuestDisc>& i) { return std::string(i.param.name); });

}  // namespace
