// The guest CPU programs of tests/guest/cpu, each loaded into RAM through the memory bus and
// interpreted until it reports.
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>

#include "guest_exe_runner.h"

namespace {

std::string exe_path(const char* name) {
  return std::string(GUEST_CPU_EXE_DIR) + "/guest_cpu_" + name + ".exe";
}

// The process id keeps test processes running side by side from writing or removing each other's
// image.
std::string bios_path() {
  return ::testing::TempDir() + "interp_guest_bios_" + std::to_string((long)getpid()) + ".bin";
}

class GuestCpuTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(guest_exe::boot_machine(&ctx, bios_path())); }
  // The bus and the interrupt lines hold pointers into ctx, which dies with the fixture, so they
  // must be cleared here.
  void TearDown() override { guest_exe::shut_machine(); }

  guest_exe::RunResult load_and_run(const char* name) {
    // A file that cannot be opened comes back empty, and load() refuses it as shorter than the
    // 0x800-byte header.
    std::vector<uint8_t> exe = guest_exe::read_file(exe_path(name));
    EXPECT_TRUE(guest_exe::load(&ctx, exe)) << exe_path(name);
    return guest_exe::run(&ctx, 50000000);
  }

  CPUState ctx;
};

TEST_P(GuestCpuTest, ReportsThatEveryCheckPassed) {
  guest_exe::RunResult r = load_and_run(GetParam());
  // The result word means something only once the program has reported. A stop address of 0 means
  // that routing did not refuse; the budget may have run out.
  ASSERT_TRUE(r.done) << "stopped at 0x" << std::hex << r.stop_pc << " pc 0x" << ctx.pc;
  // A failing check n is added in the low 16 bits, so 0x600D0003 names check 3 and differs from
  // the plain pass value.
  EXPECT_EQ(r.result, guest_exe::RESULT_PASS)
      << "first failing check " << (r.result & 0xFFFF) << " of " << r.detail;
  EXPECT_GT(r.insns, 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, GuestCpuTest,
                         ::testing::Values("alu", "muldiv", "loadstore", "branches", "cop0",
                                           "syscall"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

// The CRC the loop program must arrive at, worked out here the same way.
uint32_t cpu_loop_crc(uint32_t rounds) {
  static uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // One table entry is eight steps of the bit-reversed CRC-32, low bit first.
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  std::vector<uint8_t> buf(4096);
  uint32_t x = 12345;
  for (auto& b : buf) {
    x = x * 1103515245u + 12345u;
    b = (uint8_t)(x >> 16);
  }
  auto crc = [&]() {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : buf) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
  };
  for (uint32_t r = 0; r < rounds; ++r) {
    uint32_t c = crc();
    // Each round depends on the buffer left by the one before. Where the low byte of r is 0, as in
    // rounds 0 and 256, the XOR changes nothing.
    buf[(c ^ r) & 4095] ^= (uint8_t)r;
  }
  return crc();
}

// Uses the fixture without a parameter, so GetParam() must not be called here.
TEST_F(GuestCpuTest, LoopProgramComputesWhatTheHostComputes) {
  guest_exe::RunResult r = load_and_run("loop");
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.result, guest_exe::RESULT_PASS) << (r.result & 0xFFFF);
  // The guest reports its own round count, so the host repeats exactly that many.
  uint32_t rounds = ctx.read_word(guest_exe::DATA_ADDR + 8);
  EXPECT_EQ(ctx.read_word(guest_exe::DATA_ADDR), cpu_loop_crc(rounds));
  EXPECT_EQ(ctx.read_word(guest_exe::DATA_ADDR + 4), 1028u);
  EXPECT_GT(r.cycles, r.insns / 2) << "instructions are charged";
}

TEST_F(GuestCpuTest, BreakStopsTheRunWithItsCodeAndAddress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = ::testing::TempDir();
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) _exit(3);
        load_and_run("break");
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "BREAK @ PC=0x8001[0-9A-F]{4}, code=0x01C00");
}

}  // namespace
