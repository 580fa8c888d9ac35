// The guest program of tests/guest/cdrom, interpreted on the machine's own bus with the
// controller mounted on its mkdisc image: it reads the volume descriptor, the root directory
// and DATA.TXT through the registers and checks every byte.
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>

#include "devices/cdrom.h"
#include "guest_exe_runner.h"

namespace {

std::string bios_path() {
  return ::testing::TempDir() + "cdrom_guest_bios_" + std::to_string((long)getpid()) + ".bin";
}

TEST(CdromGuest, ReadsItsDiscThroughTheRegistersInterpreted) {
  CPUState ctx;
  ASSERT_TRUE(guest_exe::boot_machine(&ctx, bios_path()));
  cdrom_init(GUEST_CDROM_DISC);
  ASSERT_EQ(cdrom_has_disc(), 1) << GUEST_CDROM_DISC;
  const std::vector<uint8_t> exe = guest_exe::read_file(GUEST_CDROM_EXE);
  ASSERT_TRUE(guest_exe::load(&ctx, exe)) << GUEST_CDROM_EXE;
  const guest_exe::RunResult r = guest_exe::run(&ctx, 400000000);
  guest_exe::shut_machine();
  std::string text;
  for (uint32_t a = 0x8000F010u; a < 0x8000F100u; ++a) {
    const char c = char(ctx.read_byte(a));
    if (!c) break;
    text += c;
  }
  ASSERT_TRUE(r.done) << "stopped at " << std::hex << r.stop_pc << " after " << std::dec << r.insns
                      << " instructions: " << text;
  EXPECT_EQ(r.result, guest_exe::RESULT_PASS) << "check " << (r.result & 0xFFFF) << ": " << text;
  EXPECT_GT(r.cycles, 5u * 225792u) << "five sectors at double speed take their time";
  EXPECT_GT(ctx.read_word(guest_exe::DATA_ADDR + 4), 17u) << "DATA.TXT lies past the root directory";
  EXPECT_EQ(ctx.read_word(guest_exe::DATA_ADDR + 8), 5096u) << "DATA.TXT's size as the directory gives it";
}

}  // namespace
