// Each tests/guest program on a disc of its own, booted from reset: the BIOS reads the disc's
// SYSTEM.CNF, loads the program named there and enters it at its header's pc0, where the
// game start is detected; the program's report block must say it passed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e_harness.h"

namespace {

using namespace test_machine;

struct GuestDisc {
  const char* name;
  const char* disc;
  const char* exe;
};

const GuestDisc k_discs[] = {
#include "e2e_guest_cases.inc"
};

void PrintTo(const GuestDisc& g, std::ostream* os) { *os << g.name; }

class GuestDiscBoot : public ::testing::TestWithParam<GuestDisc> {};

TEST_P(GuestDiscBoot, BiosBootsTheProgramFromItsDiscAndItPasses) {
  const GuestDisc& g = GetParam();
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(g.exe), &exe)) << g.exe;
  e2e::DiscRun how;
  how.disc = g.disc;
  how.mode = GameCode::Interpreted;
  how.game_entry = exe.pc0;
  how.ram_watch = guest_done;
  how.max_cycles = 1500000000ull;
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  ASSERT_TRUE(r.booted);
  ASSERT_TRUE(r.game_started) << "the BIOS never entered the program; " << r.vblanks
                              << " VBlanks, last function 0x" << std::hex << r.run.last_fn;
  EXPECT_EQ(r.game_start_phys, exe.pc0 & 0x1FFFFFFFu) << std::hex << "entered elsewhere";
  EXPECT_EQ(r.shell_calls, 1u);
  ASSERT_EQ(r.run.end, End::Watch) << "no done word after " << r.run.cycles << " cycles";
  EXPECT_GT(r.run.interp_insns, 0u) << "the program ran in the interpreter";
  const uint32_t result = *reinterpret_cast<const uint32_t*>(ram() + (RESULT_ADDR & 0x1FFFFFu));
  EXPECT_EQ(result, RESULT_PASS) << "first failing check " << (result & 0xFFFFu);
  // The program's text arrived from the disc as the executable holds it.
  EXPECT_EQ(crc32(ram() + (exe.t_addr & 0x1FFFFFu), 64), crc32(exe.file.data() + 0x800, 64));
}

INSTANTIATE_TEST_SUITE_P(E2e, GuestDiscBoot, ::testing::ValuesIn(k_discs),
                         [](const ::testing::TestParamInfo<GuestDisc>& i) { return std::string(i.param.name); });

// The boot file chosen from what the disc holds. A message case ends at the BIOS's message
// screen, with nothing entered.
struct BootFileCase {
  const char* name;
  const char* disc;
  const char* message;  // null: the disc boots guest_hello
};

const BootFileCase k_boot_files[] = {
    {"PsxExeWithoutSystemCnf", DISC_PSX_EXE, nullptr},
    {"SystemCnfWithoutBlanksSeparatorOrVersion", DISC_CNF_COMPACT, nullptr},
    {"SystemCnfInLowerCaseWithCrLf", DISC_CNF_LOWER, nullptr},
    {"SystemCnfNamesAMissingFile", DISC_ABSENT_BOOT, "CANNOT LOAD THE PROGRAM"},
    {"NothingBootable", DISC_NO_BOOT, "NO BOOTABLE FILE"},
};

uint32_t s_message_fn = 0;
std::string s_message;

int watch_message(CPUState* ctx, uint32_t phys) {
  if (phys != s_message_fn) return 0;
  s_message.clear();
  for (uint32_t i = 0; i < 64; ++i) {
    const uint8_t c = ctx->read_byte(ctx->gpr[4] + i);
    if (!c) break;
    s_message.push_back((char)c);
  }
  return 1;
}

void PrintTo(const BootFileCase& c, std::ostream* os) { *os << c.name; }

class BootFile : public ::testing::TestWithParam<BootFileCase> {};

TEST_P(BootFile, BiosBootsWhatTheDiscNamesOrSaysWhyNot) {
  const BootFileCase& c = GetParam();
  s_message_fn = elf_function(elf_functions(BIOS_ELF), "screen_message") & 0x1FFFFFFFu;
  ASSERT_NE(s_message_fn, 0u) << "screen_message is not in " << BIOS_ELF;
  s_message.clear();
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(HELLO_EXE), &exe));
  e2e::DiscRun how;
  how.disc = c.disc;
  how.game_entry = exe.pc0;
  how.ram_watch = guest_done;
  how.dispatch_watch = watch_message;
  how.max_cycles = 400000000ull;
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  ASSERT_TRUE(r.booted);
  ASSERT_EQ(r.run.end, End::Watch) << "neither a program report nor a message; last function 0x" << std::hex
                                   << r.run.last_fn;
  if (!c.message) {
    EXPECT_EQ(s_message, "");
    EXPECT_TRUE(r.game_started);
    EXPECT_EQ(r.game_start_phys, exe.pc0 & 0x1FFFFFFFu);
    EXPECT_TRUE(guest_done(ram()));
    const uint32_t result = *reinterpret_cast<const uint32_t*>(ram() + (RESULT_ADDR & 0x1FFFFFu));
    EXPECT_EQ(result, RESULT_PASS);
  } else {
    EXPECT_EQ(s_message, c.message);
    EXPECT_FALSE(r.game_started) << "nothing was entered";
    EXPECT_FALSE(guest_done(ram()));
  }
}

INSTANTIATE_TEST_SUITE_P(E2e, BootFile, ::testing::ValuesIn(k_boot_files),
                         [](const ::testing::TestParamInfo<BootFileCase>& i) { return std::string(i.param.name); });

}  // namespace
