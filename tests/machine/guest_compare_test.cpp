// One guest program run twice on the machine, interpreted and as its compiled game unit, from
// the same boot: both runs must report the same result, detail, text and data words, and
// (where nothing timing-dependent is in them) end with the same registers and RAM.
//
// Built once per program: GUEST_SUITE names the test suite, GUEST_EXE the program,
// GUEST_VIA_EXEC 1 enters it through the BIOS's Exec after a boot from reset (0 enters
// pc0 at once), GUEST_SAME_STATE 1 also compares registers and RAM, GUEST_DISC (when
// defined) is the disc image in the drive. GUEST_COMPILED_RESULT,
// when defined, is the result the compiled run must report instead of the interpreted one: a
// difference the two paths have on purpose (the compiled game form checks no misaligned
// address), stated by the test that defines it.
//
// The paths also differ where a load's delay slot writes the loaded register (compiled code
// lets that write win, as the CPU does; the interpreter follows the documented rule). Compiled
// code keeps the delay only for code in the first 64 KB and the ROM, the BIOS's, which runs
// compiled in both runs, so the programs here never meet the difference.
//
// Both paths charge exactly the same cycles: the guest clock at the store of the done word
// must be equal (each run itself ends later, at the first device service after it).
#include <gtest/gtest.h>

#include "test_machine.h"

namespace {

using namespace test_machine;

Report run_once(CPUState* ctx, const Exe& exe, GameCode mode) {
  return GUEST_VIA_EXEC ? run_exec(ctx, BIOS_IMAGE, exe, mode) : run_bare(ctx, BIOS_IMAGE, exe, mode);
}

TEST(GUEST_SUITE, InterpretedAndCompiledRunsAgree) {
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(GUEST_EXE), &exe)) << GUEST_EXE;
  ASSERT_TRUE(has_game_unit());
#ifdef GUEST_DISC
  set_disc(GUEST_DISC);
#endif
  CPUState ctx;

  const Report in = run_once(&ctx, exe, GameCode::Interpreted);
  ASSERT_TRUE(in.done) << "interpreted run did not finish; last compiled function 0x" << std::hex
                       << in.run.last_fn << ", pc 0x" << ctx.pc;
  EXPECT_EQ(in.result, RESULT_PASS) << "first failing check " << (in.result & 0xFFFF);
  EXPECT_GT(in.run.interp_insns, 0u) << "the program ran in the interpreter";

  const Report co = run_once(&ctx, exe, GameCode::Compiled);
  ASSERT_TRUE(co.done) << "compiled run did not finish; last compiled function 0x" << std::hex
                       << co.run.last_fn << ", pc 0x" << ctx.pc;
#ifdef GUEST_COMPILED_RESULT
  EXPECT_EQ(co.result, (uint32_t)GUEST_COMPILED_RESULT) << "first failing check " << (co.result & 0xFFFF);
  constexpr bool same_outcome = false;
#else
  EXPECT_EQ(co.result, in.result) << "first failing check " << (co.result & 0xFFFF);
  EXPECT_EQ(co.detail, in.detail);
  constexpr bool same_outcome = true;
#endif
  EXPECT_EQ(co.text, in.text);
  if (same_outcome) {
    EXPECT_EQ(co.data, in.data);
    EXPECT_LT(co.run.interp_insns, in.run.interp_insns / 100 + 1)
        << "the compiled run interpreted " << co.run.interp_insns << " instructions";
  }

  if (GUEST_SAME_STATE && same_outcome) {
    for (int r = 1; r < 32; ++r) {
      if (r == 26 || r == 27) continue;  // k0/k1 belong to whoever took the last exception
      EXPECT_EQ(co.gpr[r], in.gpr[r]) << "register " << r;
    }
    EXPECT_EQ(co.hi, in.hi);
    EXPECT_EQ(co.lo, in.lo);
    EXPECT_EQ(co.ram_crc, in.ram_crc) << "RAM from 0x10000";
  }
  if (same_outcome) {
    EXPECT_GT(in.run.done_cycles, 0u) << "the interpreted run stored its done word";
    EXPECT_EQ(co.run.done_cycles, in.run.done_cycles) << "guest cycles up to the done word";
  }
  if (getenv("GUEST_COMPARE_VERBOSE"))
    printf("interp: end %d cycles %llu insns %llu; compiled: end %d cycles %llu insns %llu\n", (int)in.run.end,
           (unsigned long long)in.run.cycles, (unsigned long long)in.run.interp_insns, (int)co.run.end,
           (unsigned long long)co.run.cycles, (unsigned long long)co.run.interp_insns);
  RecordProperty("interpreted_cycles", std::to_string(in.run.cycles));
  RecordProperty("compiled_cycles", std::to_string(co.run.cycles));
  RecordProperty("interpreted_done_cycles", std::to_string(in.run.done_cycles));
  RecordProperty("compiled_done_cycles", std::to_string(co.run.done_cycles));
}

}  // namespace
