// Each tests/guest program on a disc of its own, booted from reset: the BIOS reads the disc's
// SYSTEM.CNF, loads the program named there and enters it at its header's pc0, where the
// game start is detected; the program's report block must say it passed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "debug/debug_server.h"
#include "disc_fixtures.h"
#include "e2e_harness.h"
#include "runtime/memory.h"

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

// A run that ends before its frames says why: here the cycle limit comes while the BIOS still
// boots, so the program's entry is never reached; and a jump to an address with no code that
// the run survived is named (recorded at the third VBlank as the dispatcher records one when
// fail-fast is off). A run that reached its frames has nothing to say.
void survived_jump(uint64_t vblank) {
  if (vblank == 3) psx_unknown_dispatch_record(0xBFC01234u, 0x1FC01234u, 0x80010010u, 0, 0);
}

TEST(ShortRun, SaysWhyItEndedBeforeItsFrames) {
  e2e::DiscRun how;
  how.disc = k_discs[0].disc;
  how.game_entry = 0x80010000u;
  how.frames = 30;
  how.max_cycles = 3000000;  // five VBlanks
  e2e::set_frame_hook(survived_jump);
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  e2e::set_frame_hook(nullptr);
  ASSERT_TRUE(r.booted);
  ASSERT_EQ(r.run.end, End::OutOfCycles);
  EXPECT_EQ(e2e::short_run_reason(how, r),
            "the cycle limit came after " + std::to_string(r.vblanks) +
                " VBlanks, at frame 0 of 30; the game's entry 0x80010000 was never reached; it went on past 1 "
                "jump to an address with no code, the last to 0xBFC01234");

  e2e::DiscRunResult full = r;
  full.frames = 30;
  EXPECT_EQ(e2e::short_run_reason(how, full), "");
}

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
    {"SystemCnfNamesAMissingFile", DISC_ABSENT_BOOT, "BOOT FILE NOT FOUND"},
    {"NothingBootable", DISC_NO_BOOT, "NO BOOTABLE FILE"},
};

uint32_t s_message_fn = 0;
std::string s_message, s_second_line;

std::string guest_string(CPUState* ctx, uint32_t addr) {
  std::string text;
  for (uint32_t i = 0; i < 64; ++i) {
    const uint8_t c = ctx->read_byte(addr + i);
    if (!c) break;
    text.push_back((char)c);
  }
  return text;
}

int watch_message(CPUState* ctx, uint32_t phys) {
  if (phys != s_message_fn) return 0;
  s_message = guest_string(ctx, ctx->gpr[4]);
  s_second_line = guest_string(ctx, ctx->gpr[5]);
  return 1;
}

// Arms watch_message on the BIOS's message screen with nothing shown yet; false when the BIOS
// has no screen_message.
bool arm_message_watch() {
  s_message_fn = elf_function(elf_functions(BIOS_ELF), "screen_message") & 0x1FFFFFFFu;
  s_message.clear();
  s_second_line.clear();
  return s_message_fn != 0;
}

void PrintTo(const BootFileCase& c, std::ostream* os) { *os << c.name; }

class BootFile : public ::testing::TestWithParam<BootFileCase> {};

TEST_P(BootFile, BiosBootsWhatTheDiscNamesOrSaysWhyNot) {
  const BootFileCase& c = GetParam();
  ASSERT_TRUE(arm_message_watch()) << "screen_message is not in " << BIOS_ELF;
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

// A disc whose boot chain is broken ends at the message screen with the reason and, where
// one is concerned, the file's name; nothing is entered, and the POST register holds the
// code the front end reads.
struct BrokenChainCase {
  const char* name;
  disc_fixtures::BrokenBoot how;
  const char* message;
  const char* second_line;
  uint8_t post;
};

using disc_fixtures::BrokenBoot;
const char* const k_insert = "insert a disc to start";
const BrokenChainCase k_broken_chains[] = {
    {"BootFileClaims4GiB", BrokenBoot::FileClaims4GiB, "BOOT FILE TOO LARGE", "MAIN.EXE", 0x0E},
    {"BootFilePastDiscEnd", BrokenBoot::FilePastDiscEnd, "BOOT FILE PAST DISC END", "MAIN.EXE", 0x0F},
    {"SystemCnfNamesItself", BrokenBoot::CnfNamesItself, "BOOT NAMES SYSTEM.CNF", "SYSTEM.CNF", 0x08},
    {"NoBootLine", BrokenBoot::CnfWithoutBootLine, "NO BOOT LINE IN SYSTEM.CNF", k_insert, 0x05},
    {"BootFileMissing", BrokenBoot::FileMissing, "BOOT FILE NOT FOUND", "ABSENT.EXE", 0x09},
    {"ParentStepInPath", BrokenBoot::ParentStep, "BAD BOOT PATH", "MAIN.EXE", 0x07},
    {"LineOf1900Characters", BrokenBoot::LongLine, "SYSTEM.CNF LINE TOO LONG", k_insert, 0x06},
    {"BinarySystemCnf", BrokenBoot::BinaryCnf, "SYSTEM.CNF IS NOT TEXT", k_insert, 0x04},
    {"BootNamesATextFile", BrokenBoot::BootsATextFile, "BOOT FILE IS NOT AN EXE", "README.TXT", 0x11},
    {"BadExeMagic", BrokenBoot::BadMagic, "BOOT FILE IS NOT AN EXE", "MAIN.EXE", 0x11},
    {"TextSizePastTheFile", BrokenBoot::TextSizeTooLarge, "PROGRAM LONGER THAN FILE", "MAIN.EXE", 0x12},
    {"TextOutsideRam", BrokenBoot::TextOutsideRam, "PROGRAM OUTSIDE RAM", "MAIN.EXE", 0x13},
    {"EntryAtZero", BrokenBoot::EntryAtZero, "BAD PROGRAM ENTRY", "MAIN.EXE", 0x14},
    {"DirectoryLoop", BrokenBoot::DirectoryLoop, "DIRECTORY LOOP ON DISC", "MAIN.EXE", 0x0D},
    {"RootPastDiscEnd", BrokenBoot::RootPastDiscEnd, "DIRECTORY PAST DISC END", k_insert, 0x0C},
};

void PrintTo(const BrokenChainCase& c, std::ostream* os) { *os << c.name; }

class BrokenBootChain : public ::testing::TestWithParam<BrokenChainCase> {};

TEST_P(BrokenBootChain, BiosShowsWhyTheDiscDoesNotBoot) {
  const BrokenChainCase& c = GetParam();
  ASSERT_TRUE(arm_message_watch()) << "screen_message is not in " << BIOS_ELF;
  disc_fixtures::TempDir dir;
  const std::string disc = (dir / "broken.iso").string();
  disc_fixtures::write_bytes(disc, disc_fixtures::broken_boot_disc(c.how));
  e2e::DiscRun how;
  how.disc = disc.c_str();
  how.game_entry = 0x80010000u;
  how.dispatch_watch = watch_message;
  how.max_cycles = 400000000ull;
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  ASSERT_TRUE(r.booted);
  ASSERT_EQ(r.run.end, End::Watch) << "no message; last function 0x" << std::hex << r.run.last_fn;
  EXPECT_EQ(s_message, c.message);
  EXPECT_EQ(s_second_line, c.second_line);
  EXPECT_FALSE(r.game_started) << "nothing was entered";
  EXPECT_EQ(memory_get_post_code(), c.post);
}

INSTANTIATE_TEST_SUITE_P(E2e, BrokenBootChain, ::testing::ValuesIn(k_broken_chains),
                         [](const ::testing::TestParamInfo<BrokenChainCase>& i) { return std::string(i.param.name); });

}  // namespace
