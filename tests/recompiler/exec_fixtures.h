// The guest programs of the execution tests. The fixture generator writes them as a game
// executable and a small BIOS image; the build recompiles both; the execution test runs the
// generated functions and checks against the addresses and values here.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Writes text to path for the fixture generators; a file that already holds it is left alone,
// so its time stamp does not make the build recompile the fixture.
inline bool write_fixture_file(const std::string& path, const std::string& text) {
  {
    std::ifstream old(path, std::ios::binary);
    if (old) {
      std::ostringstream have;
      have << old.rdbuf();
      if (have.str() == text) return true;
    }
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), (std::streamsize)text.size());
  return (bool)f;
}

struct FixtureSeed {
  uint32_t addr;
  std::string name;
};

// Game form, at 0x80010000.
struct GameFixture {
  std::vector<uint8_t> image;  // the executable's payload
  uint32_t load = 0x80010000u;
  uint32_t text_size = 0;  // code only; the jump table lies after it
  std::vector<FixtureSeed> seeds;
  uint32_t alu = 0, alu_insns = 0;
  uint32_t load_timing = 0;
  uint32_t loads = 0;
  uint32_t loop = 0, loop_label = 0;
  uint32_t caller = 0, callee = 0;
  uint32_t muldiv = 0, mult_stall = 0;
  uint32_t sw = 0, sw_table = 0;
  uint32_t alias_a = 0, alias_b = 0, alias_loop = 0;
  uint32_t fall1 = 0, fall2 = 0;
  uint32_t sys = 0;
  uint32_t gte = 0;
  uint32_t jump = 0, jump_skip = 0;
  uint32_t link = 0;
};

// BIOS form: ROM at 0xBFC00000, the kernel copy ROM 0xBFC01000.. -> RAM 0x500, the shell
// copy ROM 0xBFC02000.. -> RAM 0x30000, a call-vector table at ROM 0xBFC03000.
struct BiosFixture {
  std::vector<uint8_t> image;
  std::vector<FixtureSeed> seeds;
  uint32_t rom_delay = 0, rom_delay_skip = 0;
  uint32_t k_caller = 0, k_callee = 0, k_resume = 0;
  uint32_t k_fall1 = 0, k_fall2 = 0;
  uint32_t v1 = 0, v2 = 0;
  uint32_t t_unaligned = 0, t_unaligned_lw = 0;
  uint32_t t_overflow = 0, t_overflow_addi = 0;
  uint32_t t_break = 0;
  uint32_t t_sys = 0, t_sys_call = 0;
  uint32_t t_rfe = 0;
  uint32_t t_cause = 0;
  uint32_t shell = 0, shell_resume = 0;
};

inline constexpr uint32_t kFixtureDataBase = 0x80100000u;  // data the programs read and write

GameFixture make_game_fixture();
BiosFixture make_bios_fixture();

// The PS-X EXE of the game fixture.
std::vector<uint8_t> make_exe(const GameFixture& g);
