// Writes what the recompiler needs to make a guest program's game unit: a game.toml naming
// the executable and its text window, and a seed list of every function symbol of its ELF
// (programs we build ourselves are seeded from their symbols).
//
//   guest_unit_inputs ELF EXE OUT_TOML OUT_SEEDS STEM
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "test_machine.h"

namespace {

// Unchanged text keeps its time stamp, so nothing downstream is rebuilt.
bool write_if_changed(const std::string& path, const std::string& text) {
  {
    std::ifstream old(path, std::ios::binary);
    if (old) {
      std::ostringstream have;
      have << old.rdbuf();
      if (have.str() == text) return true;
    }
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(text.data(), (std::streamsize)text.size());
    if (!f) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: guest_unit_inputs ELF EXE OUT_TOML OUT_SEEDS STEM\n");
    return 2;
  }
  const std::string elf = argv[1], exe_path = argv[2], toml = argv[3], seeds = argv[4],
                    stem = argv[5];
  test_machine::Exe exe;
  if (!test_machine::parse_exe(test_machine::read_file(exe_path), &exe)) {
    std::fprintf(stderr, "guest_unit_inputs: %s is not a PS-X EXE\n", exe_path.c_str());
    return 1;
  }
  const std::vector<test_machine::ElfSymbol> syms = test_machine::elf_functions(elf);
  if (syms.empty()) {
    std::fprintf(stderr, "guest_unit_inputs: %s has no function symbols\n", elf.c_str());
    return 1;
  }
  std::set<std::pair<uint32_t, std::string>> seen;
  const uint32_t lo = exe.t_addr, hi = exe.t_addr + exe.t_size;
  for (const test_machine::ElfSymbol& s : syms)
    if (s.addr >= lo && s.addr < hi && (s.addr & 3) == 0) seen.insert({s.addr, s.name});
  std::string list = "# function symbols of " + elf.substr(elf.find_last_of('/') + 1) + "\n";
  uint32_t last = 0;
  for (const auto& [addr, name] : seen) {
    if (addr == last) continue;  // one line per address
    last = addr;
    list += hex(addr) + " " + name + "\n";
  }
  const std::string exe_name = exe_path.substr(exe_path.find_last_of('/') + 1);
  const std::string text =
      "[game]\n"
      "name = \"" + stem + "\"\n"
      "exe = \"" + exe_name + "\"\n"
      "load_address = \"" + hex(exe.t_addr) + "\"\n"
      "entry_pc = \"" + hex(exe.pc0) + "\"\n"
      "text_size = \"" + hex(exe.t_size) + "\"\n"
      "stack_base = \"0x801FFF00\"\n"
      "[recompiler]\n"
      "seeds = \"" + seeds.substr(seeds.find_last_of('/') + 1) + "\"\n"
      "discovery = \"reachable\"\n"
      "out_stem = \"" + stem + "\"\n";
  if (!write_if_changed(toml, text) || !write_if_changed(seeds, list)) {
    std::fprintf(stderr, "guest_unit_inputs: cannot write %s or %s\n", toml.c_str(), seeds.c_str());
    return 1;
  }
  return 0;
}
