/*
 * Calls the runtime's trap entry points with a hand-made CPU state and checks what they leave in
 * the registers, the status word and the crash files. psx_syscall gives back 0 with pc cleared
 * when it served the call in place, and 1 when control moved through an exception or a thread
 * reload. Stops that end the process run in a child, and the parent then reads the files the child
 * wrote. Unknown dispatch is tested for jumps it can follow and for addresses it must refuse. The
 * bail ledger and the tripwire are process-wide, so their tests measure differences or reset the
 * latch first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "runtime/traps.h"
#include "scratch_dir.h"

namespace {

using namespace unit;
using Trace = std::vector<uint32_t>;

class Traps : public DispatchTest {};

// ---- System calls ----

struct CriticalCase {
  const char* name;
  // Goes into a0, which selects the service: 1 enters the critical section, 2 leaves it.
  uint32_t number;
  uint32_t sr_before;
  uint32_t sr_after;
  uint32_t v0;
};

// googletest finds this overload by argument lookup and prints the case name in failures, instead
// of dumping the struct's raw bytes.
void PrintTo(const CriticalCase& c, std::ostream* os) { *os << c.name; }

class CriticalSection : public Traps, public ::testing::WithParamInterface<CriticalCase> {};

TEST_P(CriticalSection, ChangesOnlyTheInterruptBits) {
  const CriticalCase& c = GetParam();
  ctx.gpr[4] = c.number;
  // A marker that matches no expected result, so the check on v0 proves the call wrote it, even
  // where the answer is 0.
  ctx.gpr[2] = 0xDEADBEEFu;
  ctx.cop0[12] = c.sr_before;
  ctx.pc = 0xBFC01234u;  // the SYSCALL's own address
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  EXPECT_EQ(ctx.cop0[12], c.sr_after);
  EXPECT_EQ(ctx.gpr[2], c.v0);
  EXPECT_EQ(ctx.pc, 0u);
}

// Entering clears bit 0 and keeps bit 10: 0x401 becomes 0x400 and v0 is 1. Entering again from
// 0x400 changes nothing and gives 0. Leaving sets both bits, so 0x40000000 becomes 0x40000401. The
// names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CriticalSection,
                         ::testing::Values(CriticalCase{"enter_enabled", 1, 0x401u, 0x400u, 1},
                                           CriticalCase{"enter_again", 1, 0x400u, 0x400u, 0},
                                           CriticalCase{"exit", 2, 0x40000000u, 0x40000401u, 0}),
                         [](const ::testing::TestParamInfo<CriticalCase>& i) { return std::string(i.param.name); });

struct ExceptionCase {
  const char* name;
  uint32_t sr;
  // The physical form of the vector, with the segment bits masked off, because that is how the
  // dispatcher's trace records an address.
  uint32_t vector_key;
};

void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.name; }

class SyscallException : public Traps, public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(SyscallException, EntersTheHandlerWithTheStatusPushed) {
  const ExceptionCase& c = GetParam();
  // The word only has to be non-zero here. With nothing at the vector the same call is a fatal
  // stop, which the syscall_without_handler case covers.
  psx_write_word(0x80000080u, 0x3C1A0000u);  // a handler is installed at the vector
  ctx.gpr[4] = 5;
  ctx.cop0[12] = c.sr;
  // The exception code field (bits 2 to 6) starts full, so the test shows it is replaced and not
  // ORed: 0x47C loses 0x7C and gains 8 << 2, giving 0x420. Bit 31 and bit 10 must survive.
  ctx.cop0[13] = 0x8000047Cu;
  ctx.pc = 0x80012340u;
  EXPECT_EQ(psx_syscall(&ctx, 0), 1);
  EXPECT_EQ(trace(), Trace{c.vector_key});
  EXPECT_EQ(g_trace.epc, 0x80012340u);
  EXPECT_EQ(g_trace.cause, 0x80000420u);  // exception code 8, the rest kept
  // The low six bits are a stack of three two-bit pairs. Entry shifts them up by one pair and
  // clears the lowest: 0x40D has 0x0D there, which becomes 0x34, so the handler sees 0x434.
  EXPECT_EQ(g_trace.sr, (c.sr & ~0x3Fu) | ((c.sr & 0xFu) << 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, SyscallException,
                         ::testing::Values(ExceptionCase{"ram_vector", 0x0000040Du, VECTOR & 0x1FFFFFFFu},
                                           ExceptionCase{"boot_vector_with_bev", 0x0040040Du, BEV_VECTOR & 0x1FFFFFFFu}),
                         [](const ::testing::TestParamInfo<ExceptionCase>& i) { return std::string(i.param.name); });

// With no thread tables set up, the call acts as a plain return from exception. The pop copies
// bits 2 to 5 down to bits 0 to 3 and leaves bits 4 and 5 alone: 0x34 becomes 0x3D.
TEST_F(Traps, ChangeThreadWithoutThreadTablesResumesAtEpc) {
  ctx.gpr[4] = 3;
  ctx.gpr[5] = 0x80007100u;
  ctx.cop0[12] = 0x434u;
  ctx.cop0[14] = 0x80012000u;
  EXPECT_EQ(psx_syscall(&ctx, 0), 1);
  EXPECT_EQ(ctx.cop0[12], 0x43Du);  // the status stack popped
  EXPECT_EQ(ctx.pc, 0x80012000u);
}

// Two TCBs from 0x80007100; the PCB at 0x80007000 names the first.
class ChangeThread : public Traps {
 protected:
  // Builds the thread tables by hand in guest memory, after the base SetUp. The word at 0x108
  // points to the PCB, 0x110 holds the TCB base and 0x114 the size of the table in bytes.
  void SetUp() override {
    Traps::SetUp();
    psx_write_word(0x108, 0x80007000u);
    psx_write_word(0x110, kTcb0);
    psx_write_word(0x114, 2 * 192);
    psx_write_word(0x80007000u, kTcb0);
    psx_write_word(kTcb0, 0x4000u);
    // Each register gets its own value, so a load from a wrong slot shows up. Register r lives at
    // offset 8 + 4 * r, which puts r31 at 132, just below the resume address at 136.
    for (uint32_t r = 1; r < 32; ++r) psx_write_word(kTcb0 + 8 + 4 * r, 0x1000u + r);
    psx_write_word(kTcb0 + 136, 0x80015000u);  // resume address
    psx_write_word(kTcb0 + 140, 0xAAAAu);
    psx_write_word(kTcb0 + 144, 0xBBBBu);
    psx_write_word(kTcb0 + 148, 0x40000434u);
    ctx.gpr[4] = 3;
    ctx.cop0[12] = 0x401u;
    ctx.pc = 0xBFC02000u;
  }
  static constexpr uint32_t kTcb0 = 0x80007100u;
};

// A switch to the thread that already runs must not reload its TCB. The saved values there differ
// from the live registers, so a reload would fail the loop below.
TEST_F(ChangeThread, ToTheRunningThreadChangesNothing) {
  ctx.gpr[5] = kTcb0;
  const CPUState before = ctx;
  EXPECT_EQ(psx_syscall(&ctx, 0), 0);
  EXPECT_EQ(ctx.pc, 0u);
  for (uint32_t r = 0; r < 32; ++r) EXPECT_EQ(ctx.gpr[r], before.gpr[r]) << r;
  EXPECT_EQ(ctx.cop0[12], before.cop0[12]);
}

// A bad target falls back to the TCB named by the PCB. All its saved state is loaded, including
// hi, lo and the status word.
TEST_F(ChangeThread, ToAnInvalidTargetReloadsTheCurrentThread) {
  ctx.gpr[5] = kTcb0 + 4;  // not a multiple of 192 from the base
  EXPECT_EQ(psx_syscall(&ctx, 0), 1);
  for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(ctx.gpr[r], 0x1000u + r) << r;
  EXPECT_EQ(ctx.hi, 0xAAAAu);
  EXPECT_EQ(ctx.lo, 0xBBBBu);
  // Unlike the path without thread tables, bits 4 and 5 do not survive: 0x34 pops to 0x0D, not to
  // 0x3D.
  EXPECT_EQ(ctx.cop0[12], 0x4000040Du);  // popped, bits 4 and 5 cleared
  EXPECT_EQ(ctx.pc, 0x80015000u);
}

// ---- Fatal traps: crash line, crash report and exit status all name the fault ----

struct FatalCase {
  const char* name;
  void (*fault)(CPUState* ctx);
  const char* line;  // the crash line starts with this
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalTrap : public Traps, public ::testing::WithParamInterface<FatalCase> {};

// The fault runs in a child process, so its register changes and its exit do not touch the parent.
// What crosses over is the exit status, the text on stderr and the two files, which the parent
// reads afterwards.
TEST_P(FatalTrap, StopsWithStatus1AndSaysWhy) {
  const FatalCase& c = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ctx.gpr[31] = 0x80010010u;
  ctx.gpr[2] = 0x22u;
  ctx.gpr[4] = 0x44u;
  ctx.gpr[25] = 0x99u;
  EXPECT_EXIT(c.fault(&ctx), ::testing::ExitedWithCode(1), "crash report");
  const std::string line = read_file("psx_crash.txt");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
  EXPECT_EQ(line.back(), '\n');
  const std::string report = read_file("psx_last_run_report.json");
  // No closing quote is searched for, because the reason in the report may go on after the
  // expected prefix.
  EXPECT_NE(report.find(std::string("\"reason\": \"") + c.line), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalTrap,
    ::testing::Values(
        FatalCase{"break", [](CPUState* ctx) { psx_break(ctx, 0x12345u, 0xBFC01234u); },
                  "BREAK @ PC=0xBFC01234, code=0x12345"},
        FatalCase{"overflow",
                  [](CPUState* ctx) {
                    ctx->pc = 0xBFC00FF0u;
                    psx_arith_overflow(ctx);
                  },
                  "OVERFLOW @ PC=0xBFC00FF0"},
        FatalCase{"misaligned_data", [](CPUState* ctx) { psx_unaligned_access(ctx, 0x80001001u, 0xBFC02000u); },
                  "ADEL: addr=0x80001001 PC=0xBFC02000 ra=0x80010010 v0=0x00000022 a0=0x00000044 t9=0x00000099 "
                  "(hit #1)"},
        FatalCase{"syscall_without_handler",
                  [](CPUState* ctx) {
                    ctx->gpr[4] = 5;
                    ctx->pc = 0xBFC00400u;
                    psx_syscall(ctx, 0);  // nothing at 0x80000080
                  },
                  "SYSCALL 5 with no handler @ PC=0xBFC00400"},
        FatalCase{"unknown_dispatch_fail_fast",
                  [](CPUState* ctx) { psx_unknown_dispatch(ctx, 0x8000C000u, 0xC000u); },  // a nop there
                  "FAIL-FAST unknown dispatch: addr=0x8000C000 phys=0x0000C000 ra=0x80010010 a0=0x00000044"},
        FatalCase{"misaligned_target",
                  [](CPUState* ctx) { psx_unknown_dispatch(ctx, 0x80001002u, 0x1002u); },
                  "DISPATCH FATAL: misaligned target 0x80001002"}),
    [](const ::testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

// The target is odd by 2, so the report scans for both 0x80001002 and its aligned form 0x80001000,
// in that order.
TEST_F(Traps, MisalignedTargetReportScansRamForTheValueAndItsAlignedForm) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  psx_write_word(0x80002000u, 0x80001002u);  // where the bad pointer came from
  EXPECT_EXIT(psx_unknown_dispatch(&ctx, 0x80001002u, 0x1002u), ::testing::ExitedWithCode(1), "RAM scan");
  const std::string line = read_file("psx_crash.txt");
  EXPECT_NE(line.find("  aligned form: 0x80001000\n"), std::string::npos) << line;
  EXPECT_NE(line.find("\n  dispatch_tail (last 0 of 0):\n"), std::string::npos) << line;
  // The hit follows its heading directly in the expected text, so the planted word must be the
  // first one the scan lists.
  const size_t first = line.find("\n  RAM scan for 0x80001002:\n    RAM[0x80002000] = 0x80001002\n");
  const size_t second = line.find("\n  RAM scan for 0x80001000:\n");
  EXPECT_NE(first, std::string::npos) << line;
  EXPECT_NE(second, std::string::npos) << line;
  EXPECT_LT(first, second);
}

// ---- Unknown dispatch: jump patterns ----

struct PatternCase {
  const char* name;
  std::vector<uint32_t> words;  // at 0x80004000
  uint32_t a0;                  // the jump-table index, or jr a0's target
  uint32_t pc;                  // the resolved successor
  uint32_t v0;                  // v0 afterwards (starts as 0x55)
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class JumpPattern : public Traps, public ::testing::WithParamInterface<PatternCase> {};

// Writes a short instruction sequence at 0x80004000 and asks the runtime to work out where it
// jumps. The successor must land in pc, with no effect on v0 except what a delay slot writes.
TEST_P(JumpPattern, IsFollowed) {
  const PatternCase& c = GetParam();
  for (size_t i = 0; i < c.words.size(); ++i) psx_write_word(0x80004000u + 4 * (uint32_t)i, c.words[i]);
  // Entry i holds 0x80009000 + 0x100 * i, so the entry that was picked can be read from the
  // result: index 2 gives 0x80009200.
  for (uint32_t i = 0; i < 4; ++i) psx_write_word(0x80006000u + 4 * i, 0x80009000u + 0x100u * i);  // jump table
  ctx.gpr[2] = 0x55u;
  ctx.gpr[4] = c.a0;
  psx_unknown_dispatch(&ctx, 0x80004000u, 0x4000u);
  EXPECT_EQ(ctx.pc, c.pc);
  EXPECT_EQ(ctx.gpr[2], c.v0);
  // Register 0 must stay zero even when the delay slot names it as its destination.
  EXPECT_EQ(ctx.gpr[0], 0u);
}

const uint32_t JR_T1 = 0x01200008u;

// The immediate of addiu is sign-extended: 0x80020000 plus 0xFFF0 means minus 16, so the target is
// 0x8001FFF0. The immediate of ori is not, so 0xBFC00000 and 0x1500 simply join. In the table
// cases a0 = 2 is scaled to 8 and the word at 0x80006008 is loaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, JumpPattern,
    ::testing::Values(
        PatternCase{"j", {0x08000C00u}, 2, 0x80003000u, 0x55u},
        PatternCase{"jr_register", {0x00800008u}, 0x80005554u, 0x80005554u, 0x55u},
        PatternCase{"lui_ori_jr", {0x3C09BFC0u, 0x35291500u, JR_T1}, 2, 0xBFC01500u, 0x55u},
        PatternCase{"lui_addiu_negative_jr", {0x3C098002u, 0x2529FFF0u, JR_T1}, 2, 0x8001FFF0u, 0x55u},
        PatternCase{"addiu_jr_with_v0_in_delay_slot", {0x24091234u, JR_T1, 0x24020007u}, 2, 0x1234u, 7u},
        PatternCase{"addiu_jr_delay_slot_into_r0", {0x24091234u, JR_T1, 0x24000007u}, 2, 0x1234u, 0x55u},
        PatternCase{"jump_table", {0x3C098000u, 0x25296000u, 0x00045080u, 0x012A4821u, 0x8D290000u, JR_T1}, 2,
                    0x80009200u, 0x55u},
        PatternCase{"jump_table_nop_before_jr",
                    {0x3C098000u, 0x25296000u, 0x00045080u, 0x012A4821u, 0x8D290000u, 0, JR_T1}, 2, 0x80009200u,
                    0x55u}),
    [](const ::testing::TestParamInfo<PatternCase>& i) { return std::string(i.param.name); });

// Goes through psx_dispatch instead of calling the resolver directly, so the resolved address must
// also be run. Since ori does not sign-extend, the two halves of STUB_TARGET can be used
// unchanged.
TEST_F(Traps, UnknownDispatchThroughTheDispatcherFollowsLuiOriJr) {
  psx_write_word(0x80004000u, 0x3C090000u | (STUB_TARGET >> 16));
  psx_write_word(0x80004004u, 0x35290000u | (STUB_TARGET & 0xFFFFu));
  psx_write_word(0x80004008u, JR_T1);
  psx_dispatch(&ctx, 0x80004000u);
  EXPECT_EQ(trace(), Trace{STUB_TARGET & 0x1FFFFFFFu});
  EXPECT_EQ(ctx.pc, 0u);
}

// The marker in pc shows that the zero was stored by the call. Both addresses must end the run
// level quietly, without a crash stop.
TEST_F(Traps, UnknownDispatchOfNothingEndsTheRunLevel) {
  ctx.pc = 0x12345678u;
  psx_unknown_dispatch(&ctx, 0, 0);
  EXPECT_EQ(ctx.pc, 0u);
  ctx.pc = 0x12345678u;
  psx_unknown_dispatch(&ctx, 0x80000E10u, 0xE10u);
  EXPECT_EQ(ctx.pc, 0u);
}

// The stop's first line is the player's: the address that could not run and what lies
// there; the maintainer's detail follows as the crash report.
struct UnrunnableCase {
  const char* name;
  uint32_t addr;
  const char* line;
};

class UnrunnableAddress : public Traps, public ::testing::WithParamInterface<UnrunnableCase> {};

TEST_P(UnrunnableAddress, ThePlayerIsToldWhichAddressCouldNotRun) {
  const UnrunnableCase& c = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  // The matcher is one expression across both lines, so the player's line must come directly
  // before the crash report line on stderr.
  EXPECT_EXIT(psx_unknown_dispatch(&ctx, c.addr, c.addr & 0x1FFFFFFFu), ::testing::ExitedWithCode(1),
              std::string("psxtrelvik: the game stopped: it jumped to ") + c.line +
                  ", and there is no code this build can run there\n"
                  "psxtrelvik: crash report: FAIL-FAST unknown dispatch");
  EXPECT_EQ(read_file("psx_crash.txt").rfind("FAIL-FAST unknown dispatch: addr=", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnrunnableAddress,
    ::testing::Values(
        // Zeros past the BIOS's code: no jump to follow.
        UnrunnableCase{"bios_rom", 0xBFC7FF00u, "0xBFC7FF00, inside the BIOS ROM, but not where a BIOS function starts"},
        UnrunnableCase{"main_ram", 0x8000C000u, "0x8000C000, in main RAM"},  // a nop there
        UnrunnableCase{"scratchpad", 0x1F800100u, "0x1F800100, outside main RAM and the BIOS ROM"}),
    [](const ::testing::TestParamInfo<UnrunnableCase>& i) { return std::string(i.param.name); });

// The switch is read once per process: the case runs in a fresh copy of the program.
TEST_F(Traps, WithFailFastOffAnOrdinaryInstructionEndsTheRunLevel) {
  // This style starts the program again for the child, which then reads the switch for the first
  // time after setenv. googletest restores its flags when the test ends, so later tests keep their
  // own style.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Status 3 means the call returned with pc cleared, 4 that it returned with pc still set. A
  // fatal stop would give 1, so the outcomes cannot be mixed up.
  EXPECT_EXIT(
      {
        setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
        ctx.pc = 0x12345678u;
        psx_unknown_dispatch(&ctx, 0x8000C000u, 0xC000u);  // a nop there
        _exit(ctx.pc == 0 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

// ---- Bail ledger ----

TEST_F(Traps, PairWhoseProbesAreAllTakenCountsOnItsFirstSlot) {
  // Find 16 free slots in a row, fill them with pairs hashing onto each in turn, then
  // record a pair whose hash is the first of them.
  const PsxBailRecord* ledger = psx_bail_ledger();
  // The limit keeps base + 15 inside the table, so the run of slots does not wrap round. Records
  // from earlier tests may be present, which is why the run is searched for.
  uint32_t base = 0;
  for (; base < PSX_BAIL_LEDGER_SIZE - 16; ++base) {
    bool all_free = true;
    for (uint32_t i = 0; i < 16; ++i) all_free &= !ledger[base + i].used;
    if (all_free) break;
  }
  ASSERT_LT(base, PSX_BAIL_LEDGER_SIZE - 16);
  const uint32_t wild = 0x80ABC000u;
  // The search ends at 849, since 433 * 849 = 367617 = 359 * 1024 + 1.
  uint32_t inv433 = 1;  // 433 is odd, so it has an inverse modulo 1024
  while ((inv433 * 433u) % 1024u != 1u) ++inv433;
  // Inverts the ledger's hash to find a site for a wanted slot. The low ten bits of wild are zero,
  // so t equals slot: slot 5 gives 5 * 849 & 1023 = 149, and 149 * 433 & 1023 is 5 again. Adding
  // 1024 * k changes the site but not its slot.
  auto site_for = [&](uint32_t slot, uint32_t k) {
    uint32_t t = (slot ^ (wild * 567u)) & 1023u;  // (site * 433) ^ (wild * 567) == slot
    return ((t * inv433) & 1023u) + 1024u * k;
  };
  uint32_t unique_before = 0;
  psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, &unique_before);
  for (uint32_t i = 0; i < 16; ++i) psx_bail_record(site_for(base + i, 7000 + i), 0x801FFF00u, wild, 0x80010000u);
  const uint64_t first_count = ledger[base].count;
  // A new pair that hashes to base finds all 16 slots taken. It must add to the count of the first
  // one without replacing its site or raising the number of unique pairs.
  psx_bail_record(site_for(base, 9000), 0x801FFF00u, wild, 0x80010000u);
  uint32_t unique_after = 0;
  psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, &unique_after);
  EXPECT_EQ(unique_after - unique_before, 16u);
  EXPECT_EQ(ledger[base].count, first_count + 1);
  EXPECT_EQ(ledger[base].site_ra, site_for(base, 7000));
  // The same pair again counts on its own record.
  psx_bail_record(site_for(base + 3, 7003), 0, wild, 0);
  // The repeat passed 0 for the second and fourth arguments, so only the site and the wild address
  // decide which record is counted.
  EXPECT_EQ(ledger[base + 3].count, 2u);
}

TEST_F(Traps, RaTripwireLatchesTheFirstReturnAddressOfOne) {
  // The latch outlives a test, so it has to be cleared before the first call.
  g_ra_tw_latched = 0;
  ctx.gpr[31] = 1;
  ctx.gpr[29] = 0x801FFE00u;
  psx_ra_tripwire(&ctx, 1, 0x80010000u, 7);  // ra was 1 already: not the moment it became 1
  EXPECT_EQ(g_ra_tw_latched, 0);
  psx_ra_tripwire(&ctx, 0x80012000u, 0x80010004u, 8);
  // ra is still 1 here, but the latch is set, so the values from site 8 must stay.
  psx_ra_tripwire(&ctx, 0x80013000u, 0x80010008u, 9);
  EXPECT_EQ(g_ra_tw_latched, 1);
  EXPECT_EQ(g_ra_tw_site, 8u);
  EXPECT_EQ(g_ra_tw_pc, 0x80010004u);
  EXPECT_EQ(g_ra_tw_prev_ra, 0x80012000u);
  EXPECT_EQ(g_ra_tw_sp, 0x801FFE00u);
}

}  // namespace
