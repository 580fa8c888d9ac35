// The program itself: its answers to --help and the ways its start-up ends before a machine
// runs, as a child process of a fresh copy of the program with its executable directory set
// through APPIMAGE to a fixture directory. Runs that boot are in boot_program_test.cpp.
#include <gtest/gtest.h>

#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;

TEST(Program, StartUpEndings) {
  TempDir with_bios;
  write_bytes(with_bios / "bios" / "openbios.bin", openbios_image());
  const std::vector<uint8_t> image = iso_with_boot("SLUS_123.45");
  write_bytes(with_bios / "discs" / "game.iso", image);
  write_text(with_bios / "game.toml", game_toml("SLUS-12345", {"discs/game.iso"}));
  TempDir empty;
  TempDir wrong_bios;
  std::vector<uint8_t> altered = openbios_image();
  altered[100] ^= 1;
  write_bytes(wrong_bios / "bios" / "openbios.bin", altered);
  write_bytes(wrong_bios / "small.bin", std::vector<uint8_t>(1000, 0));
  write_text(wrong_bios / "closed.toml", game_toml("SLUS-12345", {}, "[runtime]\nopenbios = false\n"));
  const std::string app_wrong = "APPIMAGE=" + (wrong_bios / "psxtrelvik").string();
  const std::string app_bios = "APPIMAGE=" + (with_bios / "psxtrelvik").string();
  const std::string app_empty = "APPIMAGE=" + (empty / "psxtrelvik").string();
  const std::string game = (with_bios / "game.toml").string();

  struct Case {
    const char* name;
    std::string env;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> has;
    std::vector<std::string> lacks = {};
  };
  // --help answers with its text alone, and offers no renderer this build lacks.
  const std::vector<Case> cases = {
      {"help", app_empty, {"--help"}, 0, {"usage: ", "--disc PATH", "--headless", "software or opengl"},
       {"main() entered", "vulkan"}},
      {"missing BIOS",
       app_empty,
       {"--headless"},
       1,
       {"psxtrelvik: main() entered\n",
        "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is "
        "missing or does not "
        "match.\n\nExpected next to the executable:\nbios/openbios.bin\n\nReinstall or rebuild.\n",
        "psxtrelvik: no BIOS selected; exiting.\n"}},
      {"bundled image of other content",
       app_wrong,
       {"--headless"},
       1,
       {"Bundled BIOS Missing: ", "psxtrelvik: no BIOS selected; exiting.\n"}},
      {"a chosen BIOS that is not compiled in",
       app_wrong,
       {"--headless", "--game", (wrong_bios / "closed.toml").string(), "--bios",
        (wrong_bios / "small.bin").string()},
       1,
       {"BIOS Mismatch: That BIOS (1000 bytes, a size no accepted image has) is not an image this "
        "build was compiled from.",
        "psxtrelvik: no BIOS selected; exiting.\n"}},
      {"missing game.toml",
       app_bios,
       {"--headless", "--game", "/no/such/game.toml"},
       1,
       {"psxtrelvik: failed to load --game /no/such/game.toml: "}},
      {"missing disc with --game",
       app_bios,
       {"--headless", "--game", game, "--disc", "/no/such/disc.cue"},
       1,
       {"Disc Image Not Found: ", "\n\nSelected path:\n/no/such/disc.cue\n",
        "psxtrelvik: no disc image selected; exiting.\n"}},
  };
  // One fresh copy of the program for every case; each runs in the empty folder.
  TempDir copy;
  const std::filesystem::path program = copy_program_folder(copy / "bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run_program_copy(program, empty.path(), {c.env}, c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    for (const std::string& s : c.has) EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n--- got:\n" << r.output;
    for (const std::string& s : c.lacks) EXPECT_EQ(r.output.find(s), std::string::npos) << s << "\n--- got:\n" << r.output;
    if (c.name == std::string("help")) EXPECT_EQ(r.output.rfind("usage: ", 0), 0u) << r.output;
  }
}
