// The demo's configuration, executable and disc agree: demo/game.toml loads with the
// configuration loader without the executable beside it, its [game] values describe the
// EXE the build made, the build copy names the build's own files, and the disc holds that
// EXE with a SYSTEM.CNF that boots it with the stack game.toml gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "devices/iso_reader.h"
#include "runtime/ps1_exe_parser.h"

namespace {

namespace fs = std::filesystem;
using PSXTrelvikV4::GameConfig;
using PSXTrelvikV4::load_game_config;

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DemoConfig, GameTomlLoadsOnItsOwn) {
  const GameConfig cfg = load_game_config(DEMO_GAME_TOML);
  EXPECT_EQ(cfg.name, "psxtrelvik demo");
  EXPECT_EQ(cfg.exe_path.filename(), "DEMO.EXE");
  EXPECT_EQ(cfg.load_address, 0x80010000u);
  EXPECT_EQ(cfg.entry_pc, 0x80010000u);
  EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
  ASSERT_EQ(cfg.discs.size(), 1u);
  EXPECT_EQ(cfg.discs[0].filename(), "demo_disc.cue");
  EXPECT_TRUE(cfg.strict);
  EXPECT_EQ(cfg.discovery, "reachable");
  EXPECT_EQ(cfg.out_stem, "DEMO");
  EXPECT_TRUE(cfg.runtime.has_window_title);
  EXPECT_TRUE(cfg.runtime.openbios);
}

TEST(DemoConfig, ExecutableMatchesGameToml) {
  const GameConfig cfg = load_game_config(DEMO_GAME_TOML);
  std::string error;
  const PSXTrelvik::PS1Executable exe = PSXTrelvik::PS1ExeParser::parse_file(DEMO_EXE, error);
  ASSERT_TRUE(exe.valid) << error;
  EXPECT_EQ(std::string(exe.header.magic, 8), "PS-X EXE");
  EXPECT_EQ(exe.header.text_addr, cfg.load_address);
  EXPECT_EQ(exe.header.pc0, cfg.entry_pc);
  EXPECT_EQ(exe.header.saved_sp, cfg.stack_base);
  // The whole text lies inside the window game.toml declares.
  EXPECT_LE(exe.header.text_size, cfg.text_size);
  // Everything the program owns (text, data, BSS) stays above the kernel's area and the
  // report block below 0x80010000, and below its stack.
  const uint32_t end = exe.header.bss_size ? exe.header.bss_addr + exe.header.bss_size
                                           : exe.header.text_addr + exe.header.text_size;
  EXPECT_GE(exe.header.text_addr, 0x80010000u);
  EXPECT_LT(end, cfg.stack_base - 0x10000u);
}

TEST(DemoConfig, BuildCopyNamesTheBuiltFiles) {
  const GameConfig cfg = load_game_config(DEMO_GAME_TOML_BUILD);
  EXPECT_EQ(fs::canonical(cfg.exe_path), fs::canonical(DEMO_EXE));
  EXPECT_EQ(fs::canonical(cfg.seeds_path), fs::canonical(DEMO_SEEDS));
  ASSERT_EQ(cfg.discs.size(), 1u);
  EXPECT_EQ(cfg.discs[0].filename(), "demo_disc.cue");
  EXPECT_TRUE(cfg.discs[0].is_absolute());
  // Everything else is the default configuration's.
  const GameConfig source = load_game_config(DEMO_GAME_TOML);
  EXPECT_EQ(cfg.name, source.name);
  EXPECT_EQ(cfg.entry_pc, source.entry_pc);
  EXPECT_EQ(cfg.text_size, source.text_size);
  EXPECT_EQ(cfg.out_stem, source.out_stem);
}

TEST(DemoConfig, SeedsStartAtTheEntry) {
  const std::string seeds = read_text(DEMO_SEEDS);
  EXPECT_NE(seeds.find("0x80010000 _start\n"), std::string::npos) << seeds;
  EXPECT_NE(seeds.find(" main\n"), std::string::npos) << seeds;
}

TEST(DemoConfig, DiscBootsTheExe) {
  const GameConfig cfg = load_game_config(DEMO_GAME_TOML_BUILD);
  ASSERT_EQ(cfg.discs.size(), 1u);
  PS1::ISOReader disc;
  ASSERT_TRUE(disc.Open(cfg.discs[0].string())) << cfg.discs[0];

  std::vector<uint8_t> cnf(2048);
  const size_t cnf_size = disc.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
  ASSERT_GT(cnf_size, 0u);
  const std::string text(reinterpret_cast<const char*>(cnf.data()), cnf_size);
  EXPECT_NE(text.find("BOOT = cdrom:\\PSXT_000.01;1"), std::string::npos) << text;
  EXPECT_NE(text.find("STACK = 801FFF00"), std::string::npos) << text;

  const std::string built = read_text(DEMO_EXE);
  std::vector<uint8_t> exe(built.size() + 2048);
  const size_t exe_size = disc.ReadFile("PSXT_000.01", exe.data(), exe.size());
  ASSERT_EQ(exe_size, built.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exe.data()), exe_size), built);
}

}  // namespace
