// Writes the execution-test fixtures into the directory given: a game executable with its
// game.toml and seed list, and a small BIOS image with its profile and seed list.
#include <cstdio>
#include <string>

#include "exec_fixtures.h"

namespace {


// Builds both fixtures in memory, renders their parts as strings and writes six files under the
// directory named on the command line. The helpers turn a byte vector and a seed list into file
// contents, while main assembles the two TOML texts itself. Exit status is 2 for a wrong argument
// count, 1 when a write fails and 0 otherwise.
std::string bytes(const std::vector<uint8_t>& v) {
  // The iterator pair fixes the length, so zero bytes inside an image are kept.
  return std::string(v.begin(), v.end());
}

std::string seeds(const std::vector<FixtureSeed>& list) {
  std::string s = "# execution-test seeds\n";
  // Sixty-four bytes hold the ten-character address, a space, the newline and the terminator,
  // which leaves 51 characters for a name.
  char b[64];
  for (const FixtureSeed& f : list) {
    std::snprintf(b, sizeof b, "0x%08X %s\n", f.addr, f.name.c_str());
    s += b;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: recompiler_fixture_gen OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const GameFixture g = make_game_fixture();
  const BiosFixture b = make_bios_fixture();
  char text_size[16];
  std::snprintf(text_size, sizeof text_size, "0x%X", g.text_size);
  // Only text_size comes from the fixture. The other values are literals, and the exe and seeds
  // names must match the files written below.
  const std::string game_toml = std::string(
                                    "[game]\n"
                                    "name = \"ExecGame\"\n"
                                    "exe = \"exec_game.exe\"\n"
                                    "load_address = \"0x80010000\"\n"
                                    "entry_pc = \"0x80010000\"\n"
                                    "text_size = \"") +
                                text_size +
                                "\"\n"
                                "stack_base = \"0x801FFF00\"\n"
                                "[recompiler]\n"
                                "seeds = \"exec_game.seeds\"\n"
                                "discovery = \"reachable\"\n"
                                "out_stem = \"EXECGAME\"\n";
  // Nothing here is read from the BIOS fixture, so a layout change there needs a matching edit.
  // The table and both copy ranges lie inside the 0x4000 bytes from 0xBFC00000.
  const std::string bios_toml =
      "[program]\n"
      "name = \"TestBIOS\"\n"
      "id = \"TESTBIOS\"\n"
      "rom = \"exec_bios.bin\"\n"
      "load_address = \"0xBFC00000\"\n"
      "text_size = \"0x4000\"\n"
      "[program.image]\n"
      "redistributable = true\n"
      "[recompiler]\n"
      "seeds = \"exec_bios.seeds\"\n"
      "out_stem = \"TestBIOS\"\n"
      "[[recompiler.bios_vectors]]\n"
      "ram_addr = \"0x000000B0\"\n"
      "index_reg = 9\n"
      "table_rom_addr = \"0xBFC03000\"\n"
      "table_count = 2\n"
      "[[recompiler.address_model.copy]]\n"
      "name = \"kernel\"\n"
      "rom_lo = \"0xBFC01000\"\n"
      "rom_hi = \"0xBFC02000\"\n"
      "ram_lo = \"0x00000500\"\n"
      "runtime_base = \"0x80000000\"\n"
      "dispatch_key = \"ram\"\n"
      "kernel_bless = true\n"
      "[[recompiler.address_model.copy]]\n"
      "name = \"shell\"\n"
      "rom_lo = \"0xBFC02000\"\n"
      "rom_hi = \"0xBFC02400\"\n"
      "ram_lo = \"0x00030000\"\n"
      "runtime_base = \"0x80000000\"\n"
      "dispatch_key = \"rom\"\n"
      "[recompiler.runtime_exports]\n"
      "shell_entry_phys = \"0x00030000\"\n";
  // The chain stops at the first failed write; files written before it stay on disk.
  const bool ok =
      write_fixture_file(dir + "/exec_game.exe", bytes(make_exe(g))) &&
      write_fixture_file(dir + "/exec_game.seeds", seeds(g.seeds)) &&
      write_fixture_file(dir + "/exec_game.toml", game_toml) &&
      write_fixture_file(dir + "/exec_bios.bin", bytes(b.image)) &&
      write_fixture_file(dir + "/exec_bios.seeds", seeds(b.seeds)) &&
      write_fixture_file(dir + "/exec_bios.toml", bios_toml);
  if (!ok) {
    std::fprintf(stderr, "recompiler_fixture_gen: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
