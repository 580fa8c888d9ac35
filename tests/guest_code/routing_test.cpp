// Routing of dispatched addresses into interpreted blocks, and the hand-off helpers.
#include <unistd.h>
#include <cstdlib>
#include <ostream>
#include <string>

#include "interp_fixture.h"
#include "tests/support/mips_asm.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/psx_dispatch.h"

using namespace mips;

namespace {

constexpr uint32_t GAME = 0x80020000u;  // one dirty page per test, at physical 0x20000
constexpr uint32_t OTHER = 0x80023000u;
// No test marks this page dirty, so a jump here leaves interpreted code.
constexpr uint32_t CLEAN = 0x80040000u;
// Physical 0x1000, inside the first 64K, where blocks follow stricter rules even when the page is
// dirty.
constexpr uint32_t LOW = 0x80001000u;
constexpr uint32_t VECTOR = 0x80000080u;

class RoutingTest : public InterpTest {
 protected:
  void SetUp() override {
    // The base set-up goes first so that the dirty mark is added to the state it leaves.
    InterpTest::SetUp();
    mark_dirty(GAME, 0x1000);
  }
};

TEST_F(RoutingTest, SentinelWithNothingToResumeEndsTheCall) {
  uint64_t reached = g_sentinel_reach_dirty;
  // A nonzero start value shows that the dispatch itself clears pc, which is how a finished call
  // is reported.
  ctx.pc = 0x1234u;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80000048u, 0), 1);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_sentinel_reach_dirty, reached + 1);
}

TEST_F(RoutingTest, CleanAddressOutsideTheGameIsRefusedUntouched) {
  put(CLEAN, {addiu(2, 0, 5)});
  // Recognizable values go in first, so a refusal that touched either flag would show up below.
  g_exec_phase = 3;
  g_dirty_interp_active = 0;
  uint64_t insns = g_dirty_ram_insns_run;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CLEAN, 0), 0);
  EXPECT_EQ(ctx.gpr[2], 0u);
  EXPECT_EQ(g_dirty_ram_insns_run, insns);
  EXPECT_EQ(g_exec_phase, 3);
  EXPECT_EQ(g_dirty_interp_active, 0);
}

TEST_F(RoutingTest, StopsExactlyAtTheReturnAddress) {
  put(GAME, {addiu(2, 0, 5), addiu(3, 0, 6), addiu(4, 0, 7)});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME, GAME + 8), 1);
  // Two instructions run, at GAME and GAME + 4; the stop is made before fetching GAME + 8.
  EXPECT_EQ(ctx.pc, GAME + 8);
  EXPECT_EQ(ctx.gpr[3], 6u);
  EXPECT_EQ(ctx.gpr[4], 0u) << "the return address itself does not run";
  EXPECT_EQ(g_dirty_interp_chain_target, GAME + 8);
}

TEST_F(RoutingTest, ReturnThroughJrEndsAtTheReturnAddressEvenWhenItIsDirty) {
  put(GAME, {addiu(2, 0, 5), jr(31), nop});
  // This address lies in the same dirty page, so only the comparison with the return address keeps
  // the block from running on and setting register 4.
  put(GAME + 0x100, {addiu(4, 0, 7)});
  ctx.gpr[31] = GAME + 0x100;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME, GAME + 0x100), 1);
  EXPECT_EQ(ctx.pc, GAME + 0x100);
  EXPECT_EQ(ctx.gpr[4], 0u);
}

TEST_F(RoutingTest, FlagsAreSetWhileRunningAndRestoredAfter) {
  put(GAME, {jr(31), nop});
  // The jump into clean memory ends the block after the delay slot, which gives the dispatch a
  // normal exit.
  ctx.gpr[31] = CLEAN;
  g_exec_phase = 3;
  g_dirty_interp_active = 0;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME, 0), 1);
  EXPECT_EQ(g_exec_phase, 3);
  EXPECT_EQ(g_dirty_interp_active, 0);
}

// A jump out of a block entered at GAME: where it lands decides whether the block goes on.
struct JumpCase {
  const char* name;
  uint32_t target;
  bool continues;
};
void PrintTo(const JumpCase& c, std::ostream* os) {
  *os << c.name;
}

// The return-address row also lies in the dirty OTHER page, so it shows that the return check wins
// over dirtiness. Likewise LOW is marked dirty by the test and still ends the block.
const JumpCase k_jumps[] = {
    {"into_another_dirty_page", OTHER, true},
    {"into_the_first_64k", LOW, false},
    {"to_address_zero", 0, false},
    {"to_the_return_address", OTHER + 0x800, false},
    {"into_clean_memory", CLEAN, false},
};

class JumpTest : public RoutingTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(JumpTest, ContinuesOnlyIntoDirtyCodeAboveTheLowWindow) {
  const JumpCase& c = GetParam();
  mark_dirty(OTHER, 0x1000);
  mark_dirty(LOW, 0x1000);
  const uint32_t ret = OTHER + 0x800;
  put(GAME, {jr(9), nop});
  // Each landing place except address zero sets register 5 before returning, so that register
  // tells whether the target ran.
  for (uint32_t t : {OTHER, LOW, CLEAN, ret}) put(t, {addiu(5, 0, 1), jr(31), nop});
  ctx.gpr[9] = c.target;
  ctx.gpr[31] = ret;
  uint64_t blocks = g_dirty_ram_blocks_run;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME, ret), 1);
  // Going on into OTHER is still the same block: the counter rises by one in either outcome.
  EXPECT_EQ(g_dirty_ram_blocks_run, blocks + 1);
  if (c.continues) {
    EXPECT_EQ(ctx.gpr[5], 1u);
    EXPECT_EQ(ctx.pc, ret);
  } else {
    EXPECT_EQ(ctx.gpr[5], 0u);
    EXPECT_EQ(ctx.pc, c.target);
    EXPECT_EQ(g_dirty_interp_chain_target, c.target);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JumpTest, ::testing::ValuesIn(k_jumps),
                         [](const ::testing::TestParamInfo<JumpCase>& i) {
                           // The name becomes part of the test name, where googletest accepts only
                           // letters, digits and underscores.
                           return std::string(i.param.name);
                         });

TEST_F(RoutingTest, BlockEnteredBelow64kEndsAtItsFirstTransfer) {
  mark_dirty(LOW, 0x1000);
  // The branch is at LOW + 4 and counts from its delay slot at LOW + 8, so b(1) lands on LOW + 12.
  // That word is dirty and decodable, yet the block ends there without running it.
  put(LOW, {addiu(2, 0, 1), b(1), nop, addiu(3, 0, 1), addiu(4, 0, 1)});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, LOW, 0), 1);
  EXPECT_EQ(ctx.pc, LOW + 12);
  EXPECT_EQ(ctx.gpr[2], 1u);
  EXPECT_EQ(ctx.gpr[3], 0u);
}

TEST_F(RoutingTest, RunningIntoACleanPageEndsTheBlockAtItsFirstWord) {
  // These are the last two words of the dirty page; the word after them, at GAME + 0x1000, belongs
  // to a page that stays clean.
  put(GAME + 0xFF8, {addiu(2, 0, 1), addiu(3, 0, 1)});
  put(GAME + 0x1000, {addiu(4, 0, 1)});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME + 0xFF8, 0), 1);
  EXPECT_EQ(ctx.pc, GAME + 0x1000);
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_EQ(ctx.gpr[4], 0u);
  EXPECT_EQ(g_dirty_interp_chain_target, GAME + 0x1000);
}

TEST_F(RoutingTest, SequentialRunGoesOnIntoTheNextDirtyPage) {
  mark_dirty(GAME + 0x1000, 0x1000);
  // Only the first instruction fits in the old page; the other three are in the next one, which
  // has to be dirty for the run to go on.
  put(GAME + 0xFFC, {addiu(2, 0, 1), addiu(3, 0, 1), jr(31), nop});
  ctx.gpr[31] = CLEAN;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME + 0xFFC, 0), 1);
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_EQ(ctx.pc, CLEAN);
}

TEST_F(RoutingTest, InstructionGuardYieldsAtTheCurrentAddress) {
  // The branch at GAME + 4 has its slot at GAME + 8, and two words back from there is GAME.
  put(GAME, {addiu(2, 2, 1), b(-2), nop});  // counts forever
  uint64_t yields = g_dirty_ram_guard_yields;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME, 0), 1);
  EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
  // The guard stops after 1,000,000 counted instructions. A branch and its delay slot count as
  // one, so each pass counts two and 500,000 passes are made.
  EXPECT_EQ(ctx.gpr[2], 500000u);
  EXPECT_EQ(ctx.pc, GAME) << "the next instruction, not yet run";
  EXPECT_EQ(g_dirty_ram_last_unsupported_pc, GAME);
  const DirtyRamPcEntry* e = dirty_ram_pc_table_find(GAME);
  ASSERT_NE(e, nullptr);
  uint64_t insns = e->insns;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, ctx.pc, 0), 1);
  EXPECT_EQ(ctx.gpr[2], 1000000u) << "the next dispatch resumes where the guard stopped";
  // The entry pointer is read again after the second dispatch, so the table must keep the entry in
  // place. Its counter grows by the guard's full 1,000,000.
  EXPECT_EQ(e->insns, insns + 1000000u);
}

// The console takes a fetch from a misaligned address as an address error there; reading the
// word as given could run past the end of RAM.
TEST_F(RoutingTest, MisalignedEntryRaisesTheFetchAddressError) {
  put(GAME, {addiu(2, 0, 1)});
  // Status has BEV, bit 22, clear, which selects the exception vector in RAM at 0x80000080.
  ctx.cop0[12] = 0x401u;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME + 2, 0), 1);
  EXPECT_EQ(ctx.pc, VECTOR);
  // Register 14 is EPC and register 8 is BadVaddr; for a bad fetch both hold the misaligned
  // address itself, not a rounded one.
  EXPECT_EQ(ctx.cop0[14], GAME + 2);
  EXPECT_EQ(ctx.cop0[8], GAME + 2);
  // Bits 2 to 6 of Cause hold the exception code; 4 is an address error on a load or fetch.
  EXPECT_EQ((ctx.cop0[13] >> 2) & 31, 4u);
  EXPECT_EQ(ctx.gpr[2], 0u);
}

TEST_F(RoutingTest, MisalignedEntryAtTheTopOfRamNeverReadsPastIt) {
  mark_dirty(0x801FF000u, 0x1000);
  // RAM ends at 0x80200000, so a four-byte read from 0x801FFFFE would cross the end by two bytes.
  // The alignment check therefore has to come before the fetch.
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x801FFFFEu, 0), 1);
  EXPECT_EQ(ctx.pc, VECTOR);
  EXPECT_EQ(ctx.cop0[8], 0x801FFFFEu);
}

TEST_F(RoutingTest, UnsupportedFirstInstructionRefusesTheEntry) {
  // The top six bits are 0x11, coprocessor 1, which this console's CPU does not have.
  put(GAME, {0x44000000u});
  // Nothing has run yet, so the entry can still be refused with 0. Once an instruction has taken
  // effect the dispatch returns 1 instead, as the mid-block test shows.
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME, 0), 0);
  EXPECT_EQ(g_unsupported_pc, GAME);
  EXPECT_STREQ(g_unsupported_reason, "primary opcode");
  EXPECT_FALSE(g_unsupported_seen) << "the caller's flag is left as it was";
}

// A nested call whose block stops on a refused instruction must not end the caller's block.
TEST_F(RoutingTest, RefusalInsideANestedCallStaysThere) {
  activate_routing_backend();
  mark_dirty(LOW, 0x1000);
  put(LOW, {addiu(2, 0, 1), 0x44000000u});
  // The callee runs one instruction and then stops on the refused word, while the caller still has
  // work after its jal.
  put(GAME, {jal(LOW), nop, addiu(3, 0, 1), jr(31), nop});
  ctx.gpr[31] = CLEAN;
  uint32_t next = 0;
  EXPECT_EQ(step(GAME, &next), 0) << "the nested call came back with nothing to continue";
  EXPECT_EQ(ctx.gpr[2], 1u) << "the callee ran up to the refused instruction";
  EXPECT_EQ(g_unsupported_pc, LOW + 4);
  EXPECT_FALSE(g_unsupported_seen);
  // Past the jal and its delay slot, so the caller's block goes on where a normal return would
  // have brought it.
  EXPECT_EQ(next, GAME + 8);
}

TEST_F(RoutingTest, UnsupportedInstructionMidBlockEndsTheCall) {
  put(GAME, {addiu(2, 0, 1), 0x44000000u, addiu(3, 0, 1)});
  // Recognizable RA and SP values, so the diagnostics below can be seen to hold the state at block
  // entry.
  ctx.gpr[31] = 0x80055550u;
  ctx.gpr[29] = 0x801FFF00u;
  uint64_t mid = g_dirty_ram_unsupported_midblock;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, GAME, 0), 1);
  // With part of the block already done the address cannot be handed back for another attempt, so
  // the call ends with pc zero and register 3 unset.
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(g_dirty_ram_unsupported_midblock, mid + 1);
  EXPECT_EQ(g_dirty_ram_last_unsupported_entry, GAME);
  EXPECT_EQ(g_dirty_ram_last_unsupported_entry_ra, 0x80055550u);
  EXPECT_EQ(g_dirty_ram_last_unsupported_entry_sp, 0x801FFF00u);
  // Counts what ran before the refused word, here the single addiu.
  EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 1u);
  EXPECT_EQ(g_dirty_ram_last_unsupported_pc, GAME + 4);
  EXPECT_EQ(g_dirty_ram_last_unsupported_insn, 0x44000000u);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "primary opcode");
}

TEST_F(RoutingTest, PcTableCountsEntriesAndContinuations) {
  put(GAME + 0x40, {addiu(2, 2, 1), jr(31), nop});
  ctx.gpr[31] = CLEAN;
  dirty_ram_dispatch(&ctx, GAME + 0x40, 0);
  // A dispatch that starts at the chain target is a continuation of the previous block: it raises
  // entries but not new_entries.
  g_dirty_interp_chain_target = GAME + 0x40;  // as if the last block had stopped here
  dirty_ram_dispatch(&ctx, GAME + 0x40, 0);
  const DirtyRamPcEntry* e = dirty_ram_pc_table_find(GAME + 0x40);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->phys, 0x20040u);
  EXPECT_EQ(e->entries, 2u);
  EXPECT_EQ(e->new_entries, 1u);
  // Two runs of two: the addiu, and the jr together with its delay slot.
  EXPECT_EQ(e->insns, 4u);
  uint32_t w = 0x20040u;
  // One bit per word of RAM. For 0x20040 the element is 0x20040 >> 7 = 0x400 and the bit is
  // (0x20040 >> 2) & 31 = 16.
  EXPECT_NE(g_dirty_ram_dispatch_pc_bitmap[w >> 7] & (1u << ((w >> 2) & 31)), 0u);
}

TEST_F(RoutingTest, JalToAnUndecodableDirtyTargetIsANestedCallButJalrInterpretsIt) {
  put(OTHER, {0xFFFFFFFFu});
  mark_dirty(OTHER, 4);
  put(GAME, {jal(OTHER), nop});
  put(GAME + 0x10, {jalr(31, 9), nop});
  ctx.gpr[9] = OTHER;
  // Cleared first, so the 13 checked below must have been set by the nested call.
  g_nl_exit_code = 0;
  uint32_t next = 0;
  EXPECT_EQ(step(GAME, &next), 0) << "the nested call came back";
  EXPECT_EQ(g_nl_exit_code, 13);
  EXPECT_EQ(next, GAME + 8);
  // The same target through jalr is not turned into a nested call: step returns 1 with pc at the
  // target, leaving the bad word to be met there.
  EXPECT_EQ(step(GAME + 0x10), 1);
  EXPECT_EQ(ctx.pc, OTHER);
  EXPECT_EQ(ctx.gpr[31], GAME + 0x18);
}

TEST_F(RoutingTest, JalToDecodableDirtyCodeIsInterpreted) {
  // Differs from the jal case above only in this word. Being decodable, it makes jal return 1 and
  // hand over pc instead of nesting.
  put(OTHER, {addiu(2, 0, 1)});
  mark_dirty(OTHER, 4);
  put(GAME, {jal(OTHER), nop});
  EXPECT_EQ(step(GAME), 1);
  EXPECT_EQ(ctx.pc, OTHER);
  EXPECT_EQ(ctx.gpr[31], GAME + 8);
}

// ---- Call contract and the checks after native code ----

struct ContractCase {
  const char* name;
  // Nonzero when a callee further down has already left by an unexpected route and callers are
  // still unwinding towards pc.
  int bail_before;
  uint32_t pc, sp, ra;
  int want;
  int bail_after;
  uint32_t pc_after;
};
void PrintTo(const ContractCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uint32_t RET = 0x80020108u;
constexpr uint32_t SP = 0x801FFE00u;

// Without a pending bail, RA and SP must match the call's own; a mismatch starts a bail with pc
// set to RA. 0xA0020108 passes because it is the same physical address as RET. With a bail
// pending, pc and not RA is compared, so an RA of 0x1234 does no harm and RET + 4 passes the bail
// to the next caller.
const ContractCase k_contract[] = {
    {"returned", 0, 0, SP, RET, 0, 0, 0},
    {"returned_through_a_mirror", 0, 0, SP, 0xA0020108u, 0, 0, 0},
    {"other_stack_starts_a_bail", 0, 0, SP - 16, RET, 1, 1, RET},
    {"other_ra_starts_a_bail", 0, 0, SP, 0x80020200u, 1, 1, 0x80020200u},
    {"pending_bail_resolved_here", 1, RET, SP, 0x1234u, 0, 0, 0},
    {"pending_bail_passes_on", 1, RET + 4, SP, RET, 1, 1, RET + 4},
};

class ContractTest : public InterpTest, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(ContractTest, DecidesWhetherTheCallReturned) {
  const ContractCase& c = GetParam();
  g_psx_call_bail = c.bail_before;
  ctx.pc = c.pc;
  ctx.gpr[29] = c.sp;
  ctx.gpr[31] = c.ra;
  uint64_t first = g_psx_bail_first, resolved = g_psx_bail_resolved;
  EXPECT_EQ(psx_call_contract(&ctx, RET, SP), c.want);
  EXPECT_EQ(g_psx_call_bail, c.bail_after);
  EXPECT_EQ(ctx.pc, c.pc_after);
  // Only the call that starts a bail counts as first, and only the one that ends it as resolved. A
  // bail that is merely passed on changes neither counter.
  EXPECT_EQ(g_psx_bail_first - first, (!c.bail_before && c.want) ? 1u : 0u);
  EXPECT_EQ(g_psx_bail_resolved - resolved, (c.bail_before && !c.want) ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContractTest, ::testing::ValuesIn(k_contract),
                         [](const ::testing::TestParamInfo<ContractCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(InterpTest, CheckAfterANativeCallContinuesAtTheReturnAddress) {
  // A marker value: the continuation address is returned through next, and pc must keep what it
  // had.
  ctx.pc = 0x5555u;
  uint32_t next = 0;
  EXPECT_EQ(dirty_ram_finish_call_return(&ctx, RET, &next), 0);
  EXPECT_EQ(next, RET);
  EXPECT_EQ(ctx.pc, 0x5555u);
}

TEST_F(InterpTest, BoundaryCheckLeavesPcAtTheAddress) {
  // Unlike the check after a call, this one stores the address in pc. A result of 0 lets the
  // caller carry on.
  EXPECT_EQ(dirty_ram_pump_boundary(&ctx, RET, 3), 0);
  EXPECT_EQ(ctx.pc, RET);
}

TEST_F(InterpTest, PendingBailMakesTheBoundaryCheckRedirect) {
  g_psx_call_bail = 1;
  // A result of 1 from either helper tells the caller to give up its own continuation, because
  // control is still on its way elsewhere.
  EXPECT_EQ(dirty_ram_pump_boundary(&ctx, RET, 3), 1);
  uint32_t next = 0;
  EXPECT_EQ(dirty_ram_finish_call_return(&ctx, RET, &next), 1);
}

// ---- The recursion guard reads PSX_RECURSION_LIMIT once; each case runs in a fresh process ----

struct LimitCase {
  const char* name;
  // Null leaves the variable unset, which selects the default limit.
  const char* value;
  int32_t depth;
  bool trips;
};
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

// The guard trips only when the depth exceeds the limit, so each pair tests the limit and one
// above it. A setting of 5 is raised to 32, while 40 is used as given.
const LimitCase k_limits[] = {
    {"default_allows_256", nullptr, 256, false}, {"default_trips_past_256", nullptr, 257, true},
    {"small_value_becomes_32", "5", 32, false},  {"small_value_trips_past_32", "5", 33, true},
    {"forty_allows_40", "40", 40, false},        {"forty_trips_at_41", "40", 41, true},
};

class RecursionGuardTest : public RoutingTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RecursionGuardTest, StopsARunawayDispatch) {
  // The threadsafe style starts the test program again for the child, so a limit already read in
  // this process is not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const LimitCase& c = GetParam();
  const std::string dir = ::testing::TempDir();
  // The exit code tells what happened in the child: 3 when the directory change failed, 2 when the
  // block ended at the wrong address, 0 after a normal return and 1 when the guard stopped the
  // program. Register and depth changes made in the child do not reach the parent.
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) _exit(3);
        if (c.value)
          setenv("PSX_RECURSION_LIMIT", c.value, 1);
        else
          unsetenv("PSX_RECURSION_LIMIT");
        put(GAME, {jr(31), nop});
        ctx.gpr[31] = CLEAN;
        g_psx_dispatch_depth = c.depth;
        dirty_ram_dispatch(&ctx, GAME, 0);
        _exit(ctx.pc == CLEAN ? 0 : 2);
      },
      ::testing::ExitedWithCode(c.trips ? 1 : 0),
      c.trips ? "dispatch recursion guard tripped" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RecursionGuardTest, ::testing::ValuesIn(k_limits),
                         [](const ::testing::TestParamInfo<LimitCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
