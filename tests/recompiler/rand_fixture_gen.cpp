// Writes the random cycle fixture into the directory given: the executable, its seed list
// and its game.toml.
#include <cstdio>
#include <string>

#include "rand_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: recompiler_rand_fixture_gen OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const RandFixture f = make_rand_fixture();
  std::string seeds = "# random cycle fixture seeds\n";
  char b[64];
  for (const FixtureSeed& s : f.seeds) {
    std::snprintf(b, sizeof b, "0x%08X %s\n", s.addr, s.name.c_str());
    seeds += b;
  }
  std::snprintf(b, sizeof b, "0x%X", (unsigned)f.image.size());
  const std::string toml = std::string(
                               "[game]\n"
                               "name = \"RandGame\"\n"
                               "exe = \"exec_rand.exe\"\n"
                               "load_address = \"0x80010000\"\n"
                               "entry_pc = \"0x80010000\"\n"
                               "text_size = \"") +
                           b +
                           "\"\n"
                           "stack_base = \"0x801FFF00\"\n"
                           "[recompiler]\n"
                           "seeds = \"exec_rand.seeds\"\n"
                           "discovery = \"reachable\"\n"
                           "out_stem = \"RANDGAME\"\n";
  const std::vector<uint8_t> exe = make_rand_exe(f);
  const bool ok = write_fixture_file(dir + "/exec_rand.exe", std::string(exe.begin(), exe.end())) &&
                  write_fixture_file(dir + "/exec_rand.seeds", seeds) &&
                  write_fixture_file(dir + "/exec_rand.toml", toml);
  if (!ok) {
    std::fprintf(stderr, "recompiler_rand_fixture_gen: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
