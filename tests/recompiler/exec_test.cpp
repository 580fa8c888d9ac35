// Generated code run directly: the fixture programs (exec_fixtures.cpp) were recompiled by the
// build into a game unit and a BIOS unit linked into this test. A small dispatcher below runs
// them the way the runtime does (table lookup, pc as the successor), on the flat RAM of
// exec_machine.cpp, and the tests check registers, memory, cycles and the runtime calls.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/crc32.h"
#include "exec_fixtures.h"
#include "exec_machine.h"
#include "tests/support/mips_asm.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/psx_dispatch.h"

extern const PsxBiosBackend TestBIOS_psx_bios_backend;
extern const PsxBiosImage TestBIOS_psx_bios_image;
extern const PsxKernelBody TestBIOS_psx_bios_kernel_bodies[];
// The address in the name is where the fixture places alias_a. If the game fixture's layout moves
// it, this declaration and its caller must follow; the alias test asserts the address first.
void psx_alias_body_80010800(CPUState* ctx, uint32_t entry);

namespace {

using namespace mips;

// The run loops compare against this exact value before they look anything up, so it needs no
// table entry.
constexpr uint32_t kSentinel = 0x80001000u;  // return address that ends a run

// Built once, on first use. The build recompiled the output of the same function, so the addresses
// read here match those in the generated tables.
const GameFixture& game() {
  static const GameFixture g = make_game_fixture();
  return g;
}
const BiosFixture& bios() {
  static const BiosFixture b = make_bios_fixture();
  return b;
}

// The game dispatcher's lookup: the entry's resume pc goes into pc, then its function runs.
const PsxGameDispatchEntry* game_entry(uint32_t pc) {
  const PsxGameUnit& u = k_psx_game_unit;
  // Binary search over the half-open range lo to hi, which relies on the table being sorted by
  // physical address; GameTablesCoverEveryStartAndResumePoint checks that order. Both sides are
  // masked, so 0x80010000 and 0xA0010000 find the same entry.
  uint32_t lo = 0, hi = u.dispatch_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t a = u.dispatch[mid].addr & 0x1FFFFFFFu;
    if (a == (pc & 0x1FFFFFFFu)) return &u.dispatch[mid];
    if (a < (pc & 0x1FFFFFFFu))
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// The BIOS key of an address: RAM mirrors, then the kernel and shell folds of the descriptor.
uint32_t bios_key(uint32_t pc) {
  const PsxBiosImage& d = TestBIOS_psx_bios_image;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  // Below 8 MB the 2 MB of RAM repeats, so 0x80200500 gives key 0x500; higher physical addresses
  // such as ROM stay whole.
  uint32_t key = phys >= 0x800000u ? phys : (pc & 0x1FFFFFu);
  // The subtraction is unsigned, so a key below the base wraps to a huge number and one compare
  // tests both ends. The folds go in opposite directions: kernel ROM becomes RAM (0xBFC01010 gives
  // 0x510), while shell RAM becomes ROM (0x80030010 gives 0x1FC02010).
  if (key - (0x1FC00000u + d.kbless_rom_off) < d.kbless_ram_hi - d.kbless_ram_lo)
    key = key - (0x1FC00000u + d.kbless_rom_off) + d.kbless_ram_lo;
  else if (key - d.shell_entry_phys < d.shell_size)
    key = key - d.shell_entry_phys + 0x1FC00000u + d.shell_rom_off;
  return key;
}

// Scans for an exact key and returns null when there is none; an address in the middle of a block
// has no entry unless the table lists it.
const PsxDispatchEntry* bios_entry(uint32_t pc) {
  const PsxBiosBackend& b = TestBIOS_psx_bios_backend;
  const uint32_t key = bios_key(pc);
  for (uint32_t k = 0; k < b.dispatch_table_count; ++k)
    if (b.dispatch_table[k].key == key) return &b.dispatch_table[k];
  return nullptr;
}

// Gives each test a reset machine with the game image in RAM, and run loops that play the
// dispatcher. Tests that need several runs call SetUp again in between, which also clears g_log,
// so settings and argument registers have to be set after it.
class Exec : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset(&ctx);
    load_into_ram(game().load, game().image);
    // The outermost return jumps to ra, which makes the sentinel the last successor and ends the
    // run loop.
    ctx.gpr[ra] = kSentinel;
    ctx.gpr[sp] = 0x801FFF00u;
  }

  // Runs from pc until the code returns to the sentinel; returns the rounds it took.
  int run_game(uint32_t pc, int max_rounds = 100) {
    // One round is one call of a generated function, so the count shows how often control left a
    // function. A pc of 0 also ends the run, and max_rounds bounds a program that never returns. A
    // missing entry fails the test but still returns to the caller.
    int rounds = 0;
    while (pc != kSentinel && pc != 0 && rounds < max_rounds) {
      const PsxGameDispatchEntry* e = game_entry(pc);
      if (!e) {
        ADD_FAILURE() << "no game entry for 0x" << std::hex << pc;
        return rounds;
      }
      // Zero enters a function at its start; a resume point's own address makes the same function
      // continue from there.
      ctx.pc = e->resume_pc;
      e->fn(&ctx);
      ++rounds;
      pc = ctx.pc;
    }
    return rounds;
  }

  int run_bios(uint32_t pc, int max_rounds = 100) {
    int rounds = 0;
    while (pc != kSentinel && pc != 0 && rounds < max_rounds) {
      const PsxDispatchEntry* e = bios_entry(pc);
      if (!e) {
        ADD_FAILURE() << "no BIOS entry for 0x" << std::hex << pc;
        return rounds;
      }
      // Unlike the game form, the pc is cleared for resume points too: their table entries name a
      // stub that stores the resume address itself.
      ctx.pc = 0;
      e->fn(&ctx);
      ++rounds;
      pc = ctx.pc;
    }
    return rounds;
  }

  // Charged cycles may still sit in the batch, so the total is the committed clock plus what is
  // pending.
  uint64_t cycles() const { return psx_cycle_count + g_psx_cyc_batch; }

  CPUState ctx;
};

// ---- Game form ----

TEST_F(Exec, AluInstructionsComputeAndChargeOneCycleEach) {
  EXPECT_EQ(run_game(game().alu), 1);
  // T1 is negative so that the signed and unsigned forms give different answers: T1 >> 3 is
  // 0x1FFFFFFF as a logical shift and -1 as an arithmetic one.
  const uint32_t T0 = 0x12345678u, T1 = (uint32_t)-5;
  const struct {
    unsigned reg;
    uint32_t want;
  } cases[] = {
      {t0, T0},          {t1, T1},          {t2, T0 + T1},
      {t3, T1 - T0},     {t4, T0 & T1},     {t5, T0 | T1},
      {t6, T0 ^ T1},     {t7, ~(T0 | T1)},  {s0, 1},
      {s1, 0},           {s2, 1},           {s3, 1},
      {s4, T0 << 4},     {s5, T1 >> 28},    {s6, (uint32_t)((int32_t)T1 >> 1)},
      {s7, T0 << 3},     {t8, T1 >> 3},     {t9, (uint32_t)((int32_t)T1 >> 3)},
      {v0, T0 & 0xFF00}, {v1, T0 ^ 0xFFFF}, {a1, T0 + T0},
      {a2, T1 - T0},     {zero, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ctx.gpr[c.reg], c.want) << "register " << c.reg;
  EXPECT_EQ(cycles(), game().alu_insns);
  EXPECT_EQ(g_psx_cyc_batch, 0u) << "the batch is committed when the outermost function leaves";
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_psx_last_fn_entry, game().alu);
  EXPECT_EQ(g_log.checks, std::vector<uint32_t>{kSentinel});
}

TEST_F(Exec, RamLoadChargesSevenAndLendsItsShadowToFiveInstructions) {
  set_ram_word(kFixtureDataBase, 0xCAFEBABEu);
  run_game(game().load_timing);
  EXPECT_EQ(ctx.gpr[t0], 0xCAFEBABEu);
  // lui 1, lw 1 + 7, delay slot 1, five nops free, the seventh nop 1, jr 1, its nop 1.
  EXPECT_EQ(cycles(), 13u);
}

TEST_F(Exec, LoadsAndStoresOfEveryWidth) {
  const uint32_t d = kFixtureDataBase;
  set_ram_word(d, 0xCAFEBABEu);
  // Bytes with the top bit set separate sign extension from zero extension: 0x80 loads as
  // 0xFFFFFF80 or 0x80, and the half word made of 0x01 and 0x80 as 0xFFFF8001 or 0x8001.
  set_ram_byte(d + 4, 0x80);
  set_ram_byte(d + 6, 0x01);
  set_ram_byte(d + 7, 0x80);
  // Each byte names its own offset, so the unaligned word at +9 must collect 0x11, 0x12, 0x13 and
  // 0x14, lowest first.
  for (uint32_t k = 0; k < 8; ++k) set_ram_byte(d + 8 + k, (uint8_t)(0x10 + k));
  run_game(game().loads);
  EXPECT_EQ(ctx.gpr[t1], 0xFFFFFF80u);
  EXPECT_EQ(ctx.gpr[t2], 0x80u);
  EXPECT_EQ(ctx.gpr[t3], 0xFFFF8001u);
  EXPECT_EQ(ctx.gpr[t4], 0x8001u);
  EXPECT_EQ(ctx.gpr[t5], 0x14131211u) << "lwl/lwr assemble the word at +9";
  EXPECT_EQ(ram_word(d + 16), 0xCAFEBABEu);
  EXPECT_EQ(ram_word(d + 20), 0x0080FF80u) << "sh stores the low half, sb the low byte";
  EXPECT_EQ(ram_word(d + 24), 0xFEBABE00u) << "swr at +25 keeps the byte at +24";
  EXPECT_EQ(ram_word(d + 28), 0x000000CAu) << "swl at +28 writes the top byte only";
  // The swl is the thirteenth instruction of the program; adding one before it in the fixture
  // shifts this offset.
  EXPECT_EQ(g_debug_last_store_pc, game().loads + 4 * 12) << "the last store (swl) noted its pc";
}

TEST_F(Exec, LoopBranchesBackWithAnInterruptCheckAndAFetchPerLine) {
  EXPECT_EQ(run_game(game().loop), 1) << "the loop stays inside the function";
  EXPECT_EQ(ctx.gpr[v0], 55u);
  const uint32_t l = game().loop_label, base = game().loop;
  // Ten passes take the branch back nine times. The last pass falls out of the loop without a
  // check, and the return adds the final one.
  std::vector<uint32_t> want_checks(9, l);
  want_checks.push_back(kSentinel);
  EXPECT_EQ(g_log.checks, want_checks);
  // Entry, then the second line; each taken branch enters mid-line at the loop label.
  std::vector<uint32_t> want_fetches{base, base + 0x10};
  for (int k = 0; k < 9; ++k) {
    want_fetches.push_back(l);
    want_fetches.push_back(base + 0x10);
  }
  EXPECT_EQ(g_log.fetches, want_fetches);
  // Two instructions ahead of the loop, ten passes of four, then the jr and its delay slot: 44
  // cycles.
  EXPECT_EQ(cycles(), 2u + 10u * 4u + 2u);
}

TEST_F(Exec, CallLeavesAndTheReturnResumesThroughItsTableEntry) {
  EXPECT_EQ(run_game(game().caller), 3) << "caller, callee, caller again at its resume point";
  EXPECT_EQ(ctx.gpr[v0], 28u);
  EXPECT_EQ(ctx.gpr[v1], 56u);
  EXPECT_EQ(ctx.gpr[sp], 0x801FFF00u);
  EXPECT_EQ(ctx.gpr[ra], kSentinel);
  // The return address has its own table entry. It names the caller's function again, and the
  // nonzero resume_pc is what makes that function continue after the call instead of starting
  // over.
  const PsxGameDispatchEntry* resume = game_entry(game().caller + 16);
  ASSERT_NE(resume, nullptr);
  EXPECT_EQ(resume->resume_pc, game().caller + 16);
  EXPECT_EQ(resume->fn, game_entry(game().caller)->fn);
  EXPECT_EQ(g_log.checks, (std::vector<uint32_t>{game().callee, game().caller + 16, kSentinel}));
}

TEST_F(Exec, JumpsRunTheirDelaySlotsInsideAndOutOfTheFunction) {
  EXPECT_EQ(run_game(game().jump), 2) << "the J inside stays, the J to callee leaves";
  EXPECT_EQ(ctx.gpr[v1], 7u) << "1 + 2 (delay slot) + 4; the skipped 100 never ran";
  EXPECT_EQ(ctx.gpr[v0], 28u) << "callee got a0 = 7 from the second J's delay slot";
  // Three checks for two rounds: the J inside the function is checked like the others but does not
  // return to the dispatcher.
  EXPECT_EQ(g_log.checks, (std::vector<uint32_t>{game().jump_skip, game().callee, kSentinel}));
}

TEST_F(Exec, BranchAndLinkLinksEvenWhenNotTaken) {
  EXPECT_EQ(run_game(game().link), 3) << "link, callee, link again at the return address";
  // A linking branch stores its own address plus 8, which places the BLTZAL at link + 0xC.
  EXPECT_EQ(ctx.gpr[s0], game().link + 0x14) << "the untaken BLTZAL wrote ra";
  EXPECT_EQ(ctx.gpr[v0], 12u);
  EXPECT_EQ(ctx.gpr[sp], 0x801FFF00u);
  EXPECT_EQ(ctx.gpr[ra], kSentinel);
}

TEST_F(Exec, MultiplyAndDivideGiveTheConsolesResults) {
  run_game(game().muldiv);
  // Results come in pairs, LO then HI. Signed -7 by 2 gives -3 with remainder -1. Division by zero
  // keeps the dividend in HI and puts 1 (signed, negative dividend) or all ones (unsigned) in LO.
  // The most negative number divided by -1 stays 0x80000000 with remainder 0.
  const struct {
    unsigned reg;
    uint32_t want;
  } cases[] = {
      {s0, (uint32_t)-6},
      {s1, 0xFFFFFFFFu},
      {s2, 0xFFFFFFFAu},
      {s3, 2},
      {s4, (uint32_t)-3},
      {s5, (uint32_t)-1},
      {s6, 1},
      {s7, (uint32_t)-7},
      {t8, 0xFFFFFFFFu},
      {t9, (uint32_t)-7},
      {a2, 0x80000000u},
      {a3, 0},
      {v0, 3},
      {v1, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(ctx.gpr[c.reg], c.want) << "register " << c.reg;
}

TEST_F(Exec, MfloRightAfterMultWaitsForTheMultiplier) {
  run_game(game().mult_stall);
  EXPECT_EQ(ctx.gpr[v0], 15u);
  // Two addiu and the mult are batched (3): the product is ready 7 cycles after the mult's
  // cycle (10). mflo's step (4) and its wait of the 6 cycles left are committed together (10),
  // then jr and its nop.
  EXPECT_EQ(cycles(), 12u);
}

TEST_F(Exec, JumpTableContinuesInsideTheFunction) {
  const struct { uint32_t index, v0; } cases[] = {{0, 100}, {1, 101}, {2, 102}, {7, (uint32_t)-1}};
  for (const auto& c : cases) {
    // The previous case left its registers and log behind. The index goes in after the reset,
    // which zeroes the context.
    SetUp();
    ctx.gpr[a0] = c.index;
    EXPECT_EQ(run_game(game().sw), 1) << "index " << c.index;
    EXPECT_EQ(ctx.gpr[v0], c.v0) << "index " << c.index;
    // One check for the transfer inside the function and one for the return; an index past the
    // table, like 7, yields the same number.
    ASSERT_EQ(g_log.checks.size(), 2u);
    EXPECT_EQ(g_log.checks.back(), kSentinel);
  }
}

TEST_F(Exec, AliasBodyRunsFromEitherEntryAndFromItsResumePoint) {
  ASSERT_EQ(game().alias_a, 0x80010800u) << "the test names psx_alias_body_80010800";
  run_game(game().alias_a);
  EXPECT_EQ(ctx.gpr[v0], 303u);
  EXPECT_EQ(g_psx_last_fn_entry, game().alias_a);

  SetUp();
  // The reset cleared the registers, so a run that enters at alias_b gets its t0 from the test.
  ctx.gpr[t0] = 2;
  run_game(game().alias_b);
  EXPECT_EQ(ctx.gpr[v0], 201u);
  EXPECT_EQ(g_psx_last_fn_entry, game().alias_b);

  SetUp();
  ctx.gpr[t0] = 1;
  run_game(game().alias_loop);  // as after an interrupt at the loop head
  EXPECT_EQ(ctx.gpr[v0], 101u);

  SetUp();
  ctx.gpr[v0] = 77;
  // An entry the body does not know must have no effect: v0 keeps its 77, no cycle is charged and
  // pc stays at the 0 that SetUp left.
  psx_alias_body_80010800(&ctx, 0x80010804u);  // not one of its entries
  EXPECT_EQ(ctx.gpr[v0], 77u);
  EXPECT_EQ(cycles(), 0u);
  EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(Exec, FallThroughCallsTheNextFunctionOnlyWhileItsTextIsIntact) {
  g_log.native_ok = 1;
  EXPECT_EQ(run_game(game().fall1), 1);
  EXPECT_EQ(ctx.gpr[v0], 6u);
  // The generated code asks about the next function's address before it falls into it, and a yes
  // keeps both functions within a single round.
  EXPECT_EQ(g_log.native_queries, std::vector<uint32_t>{game().fall2});
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(cycles(), 4u);

  SetUp();
  g_log.native_ok = 0;
  // Called directly, because run_game would carry on with fall2 from the pc left behind, and v0
  // would no longer show the 5 that proves fall1 stopped.
  const PsxGameDispatchEntry* e = game_entry(game().fall1);
  ctx.pc = 0;
  e->fn(&ctx);
  EXPECT_EQ(ctx.pc, game().fall2) << "modified text: leave with the next address";
  EXPECT_EQ(ctx.gpr[v0], 5u);
}

TEST_F(Exec, GameSyscallStoresItsAddressAndLeavesWhenTheCallSaysSo) {
  // A system call the runtime performs itself (a0 = 1) returns 0: the code goes on.
  ctx.pc = 0;
  game_entry(game().sys)->fn(&ctx);
  ASSERT_EQ(g_log.syscalls.size(), 1u);
  EXPECT_EQ(g_log.syscalls[0].pc, game().sys + 4) << "EPC is the SYSCALL's own address";
  EXPECT_EQ(g_log.syscalls[0].a0, 1u);
  EXPECT_EQ(ctx.gpr[v0], 42u) << "the code after the syscall ran";
  EXPECT_EQ(ctx.pc, kSentinel);

  // One that ran the exception handler or switched threads returns 1: leave with its pc.
  SetUp();
  g_log.syscall_result = 1;
  g_log.syscall_pc = 0x80012340u;
  ctx.pc = 0;
  // Called directly, since run_game would take 0x80012340 as the next address to look up.
  game_entry(game().sys)->fn(&ctx);
  EXPECT_EQ(ctx.pc, 0x80012340u);
  EXPECT_EQ(ctx.gpr[v0], 41u);
}

TEST_F(Exec, PreciseSliceThatTakesTheBlockLeavesAtOnce) {
  g_psx_precise_slice = 1;
  g_log.slice_takes = game().alu;
  ctx.pc = 0;
  game_entry(game().alu)->fn(&ctx);
  ASSERT_EQ(g_log.slices.size(), 1u);
  EXPECT_EQ(g_log.slices[0], std::make_tuple(game().alu, game().alu_insns, 0));
  EXPECT_EQ(ctx.gpr[t0], 0u) << "the block's own code did not run";
  EXPECT_EQ(cycles(), 0u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);

  SetUp();
  // The reset turned precise slicing off and set slice_takes back to 0, so the slicer is asked
  // again but takes no block.
  g_psx_precise_slice = 1;
  run_game(game().alu);  // the slicer declines: the block runs natively
  EXPECT_EQ(ctx.gpr[t0], 0x12345678u);
}

TEST_F(Exec, GteTransfersGoDirectOrThroughTheTransferFunctions) {
  run_game(game().gte);
  EXPECT_EQ(ctx.cop2_data[0], 0x123u) << "VXY0 is written as stored";
  EXPECT_EQ(ctx.gpr[t1], 0x123u) << "and read back directly";
  EXPECT_EQ(g_log.gte_data_writes, (std::vector<std::pair<uint32_t, uint32_t>>{{9, 0x123}}))
      << "IR1 has write rules: gte_write_data";
  EXPECT_EQ(ctx.gpr[t2], 0xABC0009u) << "IR1 is read through gte_read_data";
  EXPECT_EQ(ctx.cop2_ctrl[5], 0x123u);
  EXPECT_EQ(ctx.gpr[t3], 0x123u);
  EXPECT_EQ(g_log.gte_commands, std::vector<uint32_t>{0x0180001u});
  EXPECT_EQ(ram_word(kFixtureDataBase + 0x40), 0x123u);
  EXPECT_EQ(g_log.precision_stores,
            (std::vector<std::pair<uint32_t, uint32_t>>{{kFixtureDataBase + 0x40, 0}}));
  EXPECT_EQ(ctx.cop2_data[2], 0x123u) << "lwc2 into VXY1";
}

TEST_F(Exec, GameTablesCoverEveryStartAndResumePoint) {
  const PsxGameUnit& u = k_psx_game_unit;
  // game_entry's binary search needs strictly rising physical addresses; a duplicate would hide
  // one of the two entries.
  for (uint32_t k = 1; k < u.dispatch_count; ++k)
    EXPECT_LT(u.dispatch[k - 1].addr & 0x1FFFFFFFu, u.dispatch[k].addr & 0x1FFFFFFFu);
  for (const FixtureSeed& s : game().seeds) {
    const PsxGameDispatchEntry* e = game_entry(s.addr);
    ASSERT_NE(e, nullptr) << s.name;
    EXPECT_EQ(e->resume_pc, 0u) << s.name;
    // range_index ties an entry to the code range that contains it; the end of a range is
    // exclusive.
    const PsxGameCodeRange& r = u.code_ranges[e->range_index];
    EXPECT_TRUE(r.start <= s.addr && s.addr < r.start + r.len) << s.name;
  }
  EXPECT_EQ(game_entry(game().loop_label)->resume_pc, game().loop_label);
  // The unit stores physical addresses, so the load address 0x80010000 appears without its segment
  // bits.
  EXPECT_EQ(u.text_lo, 0x00010000u);
  // The variable starts at 0 and machine_reset leaves it alone, because initialisers run once per
  // process and could not set it again.
  EXPECT_EQ(g_psx_cps_mode, 1) << "the units' start-up initialisers ran";
}

// ---- BIOS form ----

TEST_F(Exec, BiosLoadsKeepTheirDelaySlot) {
  const uint32_t d = kFixtureDataBase;
  set_ram_word(d, 0x11111111u);
  set_ram_word(d + 4, 0x22222222u);
  set_ram_word(d + 8, 0x44332211u);
  set_ram_word(d + 12, 0x99u);
  // These are the old values that instructions in a delay slot may still see. t0 starts at 5 and
  // is then loaded with 0x11111111, so a copy made one instruction too late would be visible in
  // t1.
  ctx.gpr[t0] = 5;
  ctx.gpr[t3] = 7;
  ctx.gpr[t5] = 0xAABBCCDDu;
  run_bios(bios().rom_delay);
  EXPECT_EQ(ctx.gpr[t1], 5u) << "the delay slot sees the old value";
  EXPECT_EQ(ctx.gpr[t2], 0x11111111u) << "the next one the loaded value";
  EXPECT_EQ(ctx.gpr[t3], 9u) << "a write in the delay slot lands after the load and stands";
  EXPECT_EQ(ctx.gpr[t4], 9u);
  EXPECT_EQ(ctx.gpr[t5], 0x44332211u) << "lwr in the delay slot merges into the loaded value";
  EXPECT_EQ(ctx.gpr[t6], 0x99u);
  EXPECT_EQ(ctx.gpr[t7], 0u) << "the branch tested the old (zero) value and was taken";
  EXPECT_EQ(g_log.checks.front(), bios().rom_delay_skip);
}

TEST_F(Exec, BiosKernelCallResumesThroughItsContinuationStub) {
  EXPECT_EQ(run_bios(bios().k_caller), 3);
  EXPECT_EQ(ctx.gpr[v0], 7u);
  EXPECT_EQ(ctx.gpr[sp], 0x801FFF00u);
  const PsxDispatchEntry* start = bios_entry(bios().k_caller);
  const PsxDispatchEntry* resume = bios_entry(bios().k_resume);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(resume, nullptr);
  EXPECT_EQ(resume->key, bios().k_resume & 0x1FFFFFu) << "kernel code is keyed by its RAM address";
  // Here the function differs between start and resume point, whereas the game table repeats the
  // function and sets resume_pc.
  EXPECT_NE(resume->fn, start->fn) << "a resume point maps to its continuation stub";
  EXPECT_EQ(bios_entry(0xBFC01000u + (bios().k_resume - 0x80000500u)), resume)
      << "the ROM form folds";
  EXPECT_EQ(g_psx_last_fn_entry, bios().k_caller);

  // The stub stores the ROM form of the resume address and the function resumes there.
  ctx.gpr[v0] = 1;
  ctx.gpr[ra] = kSentinel;
  // The code after the call reloads its return address from the stack, so the test builds the
  // frame the skipped first half would have made: sp lowered by 8 with the return address at its
  // bottom.
  ctx.gpr[sp] = 0x801FFF00u - 8;
  set_ram_word(0x801FFF00u - 8, kSentinel);
  ctx.pc = 0;
  resume->fn(&ctx);
  // Going from 1 to 2 shows that just the part after the call ran.
  EXPECT_EQ(ctx.gpr[v0], 2u);
  EXPECT_EQ(ctx.pc, kSentinel);
}

TEST_F(Exec, BiosKernelFallOffChecksTheRamFormAndLeavesWithTheRomForm) {
  ctx.pc = 0;
  // Called directly so that the pc it leaves can be examined; run_bios would continue into
  // k_fall2.
  bios_entry(bios().k_fall1)->fn(&ctx);
  EXPECT_EQ(ctx.gpr[v0], 1u);
  EXPECT_EQ(g_log.checks, std::vector<uint32_t>{bios().k_fall2});
  EXPECT_EQ(ctx.pc, 0xBFC01000u + (bios().k_fall2 - 0x80000500u));
  // The ROM address left in pc finds its entry because bios_key folds it back to the RAM key.
  EXPECT_EQ(run_bios(ctx.pc), 1);
  EXPECT_EQ(ctx.gpr[v0], 3u);
}

TEST_F(Exec, BiosTrapsReportWithTheInstructionsAddress) {
  // The real traps stop the machine; these stand-ins return, so each function runs once.
  ctx.gpr[a0] = kFixtureDataBase;
  ctx.gpr[t0] = 0x55u;
  bios_entry(bios().t_unaligned)->fn(&ctx);
  // The trap gets the faulting data address, base + 2, which is not a multiple of 4, together with
  // the address of the load itself.
  EXPECT_EQ(
      g_log.unaligned,
      (std::vector<std::pair<uint32_t, uint32_t>>{{kFixtureDataBase + 2, bios().t_unaligned_lw}}));
  EXPECT_EQ(ctx.gpr[t0], 0x55u) << "the misaligned load did not happen";
  EXPECT_TRUE(g_log.checks.empty()) << "the function left at the trap";

  SetUp();
  bios_entry(bios().t_overflow)->fn(&ctx);
  // This trap takes no address argument, so the generated code has to store the instruction's
  // address in ctx.pc before the call.
  EXPECT_EQ(g_log.overflow_pcs, std::vector<uint32_t>{bios().t_overflow_addi});
  EXPECT_EQ(ctx.gpr[t1], 0u) << "an overflowing addi leaves its target alone";

  SetUp();
  bios_entry(bios().t_break)->fn(&ctx);
  EXPECT_EQ(g_log.breaks, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1234, bios().t_break}}));
  EXPECT_TRUE(g_log.checks.empty());
}

TEST_F(Exec, BiosSyscallStoresItsOwnAddressAndLeavesWhenAsked) {
  g_log.syscall_result = 0;
  EXPECT_EQ(run_bios(bios().t_sys), 1);
  ASSERT_EQ(g_log.syscalls.size(), 1u);
  EXPECT_EQ(g_log.syscalls[0].pc, bios().t_sys_call);
  EXPECT_EQ(g_log.syscalls[0].a0, 7u);
  EXPECT_EQ(ctx.gpr[v0], 42u);

  SetUp();
  g_log.syscall_result = 1;
  g_log.syscall_pc = 0x80012340u;
  ctx.pc = 0;
  // Called directly, as run_bios would try to look up the pc that the system call set.
  bios_entry(bios().t_sys)->fn(&ctx);
  EXPECT_EQ(ctx.pc, 0x80012340u) << "the function leaves with the pc the system call set";
  EXPECT_EQ(ctx.gpr[v0], 41u);
}

TEST_F(Exec, BiosReturnFromExceptionPopsTheModeStackAndEscapes) {
  ctx.cop0[14] = 0x80010000u;
  // RFE copies bits 5 to 2 of the status register into bits 3 to 0 and keeps bits 5 and 4. 0x3C is
  // 111100 in binary, so the result is 111111, or 0x3F.
  ctx.cop0[12] = 0x0000003Cu;
  ctx.pc = 0;
  bios_entry(bios().t_rfe)->fn(&ctx);
  EXPECT_EQ(ctx.cop0[12], 0x0000003Fu);
  EXPECT_EQ(g_log.rfe_marks, 1);
  // The escape must come after the return address is in pc; recording the pc at the time of the
  // call catches the opposite order.
  EXPECT_EQ(g_log.restore_escape_pcs, std::vector<uint32_t>{0x80010000u}) << "after pc was set";
  EXPECT_EQ(ctx.pc, 0x80010000u);
  EXPECT_EQ(ctx.gpr[k0], 0x80010000u);
}

TEST_F(Exec, BiosCauseWritesKeepOnlyTheSoftwareInterruptBits) {
  ctx.cop0[13] = 0x0000007Cu;
  ctx.cop0[12] = 0x40000401u;
  run_bios(bios().t_cause);
  // Bits 8 and 9 are the software interrupt bits and the part of Cause a program can write. They
  // add 0x300, while the 0x7C set above, the exception code field, survives the write.
  EXPECT_EQ(ctx.cop0[13], 0x0000037Cu);
  EXPECT_EQ(ctx.gpr[t1], 0x40000401u);
}

TEST_F(Exec, BiosShellIsKeyedByItsRomImage) {
  EXPECT_EQ(run_bios(bios().shell), 3);
  EXPECT_EQ(ctx.gpr[v0], 10u);
  // The shell runs at 0x80030000 but its key is the ROM address, the reverse of kernel code; the
  // resume point keeps its offset within the copy.
  EXPECT_EQ(bios_entry(bios().shell)->key, 0x1FC02000u);
  EXPECT_EQ(bios_entry(bios().shell_resume)->key,
            0x1FC02000u + (bios().shell_resume - 0x80030000u));
}

TEST_F(Exec, BiosVectorTableEntriesAreTranslated) {
  ASSERT_NE(bios_entry(bios().v1), nullptr);
  EXPECT_EQ(run_bios(bios().v2), 1);
  EXPECT_EQ(ctx.gpr[v0], 22u);
}

TEST_F(Exec, BiosRecordsDescribeTheImageAndTheTables) {
  const PsxBiosImage& d = TestBIOS_psx_bios_image;
  const std::vector<uint8_t>& im = bios().image;
  EXPECT_EQ(d.size, im.size());
  EXPECT_EQ(d.crc32, crc32_compute(im.data(), im.size()));
  EXPECT_EQ(d.kbless_ram_lo, 0x500u);
  // The kernel range is 0x1000 bytes, so its ROM copy, which starts at offset 0x1000, ends exactly
  // where the shell's begins at 0x2000.
  EXPECT_EQ(d.kbless_ram_hi, 0x1500u);
  EXPECT_EQ(d.kbless_rom_off, 0x1000u);
  EXPECT_EQ(d.shell_entry_phys, 0x30000u);
  EXPECT_EQ(d.shell_rom_off, 0x2000u);
  EXPECT_EQ(d.shell_size, 0x400u);
  EXPECT_STREQ(d.image_id, "TESTBIOS");
  EXPECT_EQ(d.bundled, 1u);
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  EXPECT_EQ(strlen(d.sha256), 64u);

  const PsxBiosBackend& b = TestBIOS_psx_bios_backend;
  EXPECT_EQ(b.image, &d);
  uint32_t kernel_keys = 0;
  for (uint32_t k = 0; k < b.dispatch_table_count; ++k) {
    if (k) {
      EXPECT_LT(b.dispatch_table[k - 1].key, b.dispatch_table[k].key);
    }
    // Unsigned wrap-around makes this one compare accept just the keys 0x500 to 0x14FF. Each of
    // them, resume points included, must have a kernel body record.
    if (b.dispatch_table[k].key - 0x500u < 0x1000u) ++kernel_keys;
  }
  EXPECT_EQ(b.kernel_body_count, kernel_keys);
  for (uint32_t k = 0; k < b.kernel_body_count; ++k) {
    const PsxKernelBody& kb = b.kernel_bodies[k];
    // An entry may lie anywhere inside its body, since resume points share the body they belong
    // to; the upper bound is exclusive.
    EXPECT_TRUE(kb.body_lo <= kb.entry && kb.entry < kb.body_hi);
  }
  b.dispatch(&ctx, 0xBFC00000u);
  EXPECT_EQ(g_log.dispatch_impl_calls, 1) << "the unit's entry points go to the dispatcher";
}

}  // namespace
