// The real program run headless on the bundled demo disc: its start-up lines, the boot of our
// BIOS, and Ctrl+C (SIGINT) as the normal way to stop a headless run (status 0). The run is
// stopped once a given line has appeared; the long wait is only a guard against a hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;

namespace {

// The last start-up line: printed (and flushed) right before the guest runs.
const char* const k_started = " (PSX_HLE_SCHEDULER)\n";

void expect_has(const ProgramRun& r, const std::vector<std::string>& lines) {
  for (const std::string& s : lines) EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n--- got:\n" << r.output;
}

}  // namespace

TEST(BootProgram, DemoDiscHeadless) {
  TempDir cwd;
  struct Case {
    const char* name;
    std::vector<std::string> env, args;
    const char* boot;  // the demo's configuration skips the BIOS shell unless told not to
  } const cases[] = {
      {"--headless with the demo's game.toml", {}, {"--headless", "--game", PSX_DEMO_GAME_TOML_BUILD},
       "  bios_boot=HLE (shell skipped)  image=OPENBIOS\n"},
      {"PSX_HEADLESS and the default configuration beside the program", {"PSX_HEADLESS=1"}, {},
       "  bios_boot=HLE (shell skipped)  image=OPENBIOS\n"},
      {"the real BIOS intro", {"PSX_HEADLESS=1", "PSX_BIOS_HLE=0"}, {}, "  bios_boot=LLE (real intro)  image=OPENBIOS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run_program(cwd.path().string(), c.env, c.args, k_started);
    ASSERT_TRUE(r.saw) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;  // SIGINT is a normal end
    expect_has(r, {"psxtrelvik: main() entered\n", "psxtrelvik: loaded game config",
                   "psxtrelvik runtime: loading BIOS from ", "psxtrelvik: renderer backend requested: ",
                   "psxtrelvik: text image guard armed (0x80010000..", "psxtrelvik: headless frontend enabled\n",
                   "psxtrelvik: bios_backend=", c.boot,
                   "psxtrelvik runtime: executing from PC=0xBFC00000\npsxtrelvik: thread scheduler = "});
    // Our own BIOS and our own disc: nothing to warn about.
    EXPECT_EQ(r.output.find("BIOS Mismatch"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Disc Image"), std::string::npos) << r.output;
  }
}

TEST(BootProgram, SigtermIsANormalEndToo) {
  TempDir cwd;
  const ProgramRun r = run_program(cwd.path().string(), {}, {"--headless", "--game", PSX_DEMO_GAME_TOML_BUILD}, k_started, SIGTERM);
  ASSERT_TRUE(r.saw) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A game of the player's own (a fixture disc and game.toml beside a fixture program
// directory) boots the same way; a truncated image only warns and still boots.
TEST(BootProgram, FixtureGameBoots) {
  TempDir dir;
  write_bytes(dir / "bios" / "openbios.bin", openbios_image());
  const std::vector<uint8_t> image = iso_with_boot("SLUS_123.45");
  write_bytes(dir / "discs" / "game.iso", image);
  write_text(dir / "game.toml", game_toml("SLUS-12345", {"discs/game.iso"}));
  write_bytes(dir / "short.iso", std::vector<uint8_t>(image.begin(), image.begin() + 20000));
  const std::string app = "APPIMAGE=" + (dir / "psxtrelvik").string();
  const std::string game = (dir / "game.toml").string();

  const ProgramRun good = run_program(dir.path().string(), {app}, {"--headless", "--game", game}, k_started);
  ASSERT_TRUE(good.saw) << good.output;
  EXPECT_EQ(good.status, 0) << good.output;
  expect_has(good, {"psxtrelvik: loaded game config", "psxtrelvik: disc region NTSC-U (serial SLUS-12345)\n"});
  EXPECT_EQ(good.output.find("BIOS Mismatch"), std::string::npos) << good.output;
  EXPECT_EQ(good.output.find("Disc Image"), std::string::npos) << good.output;

  const ProgramRun shorter = run_program(dir.path().string(), {app},
                                {"--headless", "--game", game, "--disc", (dir / "short.iso").string()}, k_started);
  ASSERT_TRUE(shorter.saw) << shorter.output;
  EXPECT_EQ(shorter.status, 0) << shorter.output;
  expect_has(shorter, {"Disc Image Warning: No ISO9660 CD001 header"});
}
