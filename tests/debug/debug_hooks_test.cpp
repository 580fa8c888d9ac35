// The debug server's emulation hooks: the unknown-dispatch and BIOS-call rings with their unique
// tables, the RAM read watch, the cycle watch, the dirty break, the register readers and the
// movie-silence switch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "debug/debug_server.h"
#include "debug/debug_server_state.h"
#include "debug/frame_count.h"
#include "runtime/cpu_state.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

namespace {

// Restarts the sequence and empties the unique table together with its count. The ring itself
// keeps its old records, so a test may only look at entries it has written since.
void reset_unknown() {
  s_unknown_seq = 0;
  memset(s_unknown_unique, 0, sizeof(s_unknown_unique));
  s_unknown_unique_count = 0;
}

// The same for the BIOS calls: the ring is not cleared, only its sequence, the unique table and
// the count.
void reset_bioscall() {
  s_bioscall_seq = 0;
  memset(s_bioscall_unique, 0, sizeof(s_bioscall_unique));
  s_bioscall_unique_count = 0;
}

// Scans the whole table instead of hashing, so an address is found wherever a collision has put
// it. A slot is in use when its count is not 0; the address cannot tell, since 0 is a valid one.
// Returns null when the address has no slot, so callers check before they read it.
const UnknownUniqueSlot* unknown_slot_of(uint32_t phys) {
  for (const UnknownUniqueSlot& u : s_unknown_unique)
    if (u.count && u.phys == phys) return &u;
  return nullptr;
}

// The ring holds 65536 records, so record 65536 lands in slot 0 over record 0. The return address
// carries the loop counter to identify each record, and i & 7 limits the addresses to eight, hence
// eight unique slots.
TEST(UnknownDispatch, Ring65537RecordsLeaveSequence65536InSlot0) {
  reset_unknown();
  for (uint32_t i = 0; i < 65537; ++i)
    psx_unknown_dispatch_record(0x80100000u + 4 * (i & 7), 0x100000u + 4 * (i & 7), i, 1, 2);
  EXPECT_EQ(crash_trace_unknown_seq_get(), 65537u);
  UnknownDispatchRecord r;
  // The getter fills the caller's record and returns a pointer to it.
  EXPECT_EQ(crash_trace_unknown_get(&r, 0), &r);
  EXPECT_EQ(r.seq, 65536u);
  EXPECT_EQ(r.ra, 65536u);
  crash_trace_unknown_get(&r, 1);
  EXPECT_EQ(r.seq, 1u);  // the oldest record still held
  EXPECT_EQ(s_unknown_unique_count, 8u);
}

TEST(UnknownDispatch, RecordHoldsTheRegistersAndTheFrame) {
  reset_unknown();
  // The frame counter has 64 bits but the record keeps the low 32: 0x100000007 is stored as 7.
  s_frame_count = 0x100000007ull;
  psx_unknown_dispatch_record(0x80123450u, 0x123450u, 0x80010008u, 0xA0, 0xA1);
  s_frame_count = 0;
  UnknownDispatchRecord r;
  crash_trace_unknown_get(&r, 0);
  EXPECT_EQ(r.seq, 0u);
  EXPECT_EQ(r.addr, 0x80123450u);
  EXPECT_EQ(r.phys, 0x123450u);
  EXPECT_EQ(r.ra, 0x80010008u);
  EXPECT_EQ(r.a0, 0xA0u);
  EXPECT_EQ(r.a1, 0xA1u);
  EXPECT_EQ(r.frame, 7u);
}

TEST(UnknownDispatch, SameAddressTenTimesTakesOneUniqueSlot) {
  reset_unknown();
  for (int i = 0; i < 10; ++i) psx_unknown_dispatch_record(0x80040000u, 0x40000u, 0, 0, 0);
  // Ten records take ten ring entries but one unique slot, whose count rises to 10.
  EXPECT_EQ(s_unknown_unique_count, 1u);
  ASSERT_NE(unknown_slot_of(0x40000u), nullptr);
  EXPECT_EQ(unknown_slot_of(0x40000u)->count, 10u);
}

// Address 0 used to leave its slot looking free, so the next address hashing there took it and
// the zero's counts were lost.
TEST(UnknownDispatch, AddressZeroKeepsItsCountsWhenAnotherAddressSharesItsSlots) {
  reset_unknown();
  for (int i = 0; i < 3; ++i) psx_unknown_dispatch_record(0, 0, 0, 0, 0);
  // 0x1000 >> 2 = 0x400, which lands on slot 0 as well.
  psx_unknown_dispatch_record(0x1000u, 0x1000u, 0, 0, 0);
  // Address 0 must still be found in its own slot after the other address has joined the table: 3
  // + 1 = 4 counts.
  psx_unknown_dispatch_record(0, 0, 0, 0, 0);
  ASSERT_NE(unknown_slot_of(0), nullptr);
  EXPECT_EQ(unknown_slot_of(0)->count, 4u);
  ASSERT_NE(unknown_slot_of(0x1000u), nullptr);
  EXPECT_EQ(unknown_slot_of(0x1000u)->count, 1u);
  EXPECT_EQ(s_unknown_unique_count, 2u);
}

TEST(UnknownDispatch, FullUniqueTableLeavesNewAddressesUncounted) {
  reset_unknown();
  // Fills each slot with an address of its own, from 0 up in steps of 4. The first argument stays
  // 0 throughout, which shows that the table is keyed by the physical address.
  for (uint32_t i = 0; i < DEBUG_UNKNOWN_UNIQUE_SIZE; ++i)
    psx_unknown_dispatch_record(0, 4 * i, 0, 0, 0);
  EXPECT_EQ(s_unknown_unique_count, DEBUG_UNKNOWN_UNIQUE_SIZE);
  // With no free slot left, the search has to end without overwriting an entry.
  psx_unknown_dispatch_record(0, 0x100000u, 0, 0, 0);
  EXPECT_EQ(s_unknown_unique_count, DEBUG_UNKNOWN_UNIQUE_SIZE);
  EXPECT_EQ(unknown_slot_of(0x100000u), nullptr);
  EXPECT_EQ(crash_trace_unknown_seq_get(),
            DEBUG_UNKNOWN_UNIQUE_SIZE + 1u);  // the ring still records it
}

TEST(BiosCall, RecordsTheCallAndCountsEachPairOnce) {
  reset_bioscall();
  s_frame_count = 12;
  // The record takes the calling function from this global rather than from an argument.
  g_debug_current_func_addr = 0x80011230u;
  psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 1, 2, 3, 4, 0x80010100u);
  psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 5, 6, 7, 8, 0x80010200u);
  // The same index in another table is a different call: the key is the pair of table and index,
  // so three calls make two unique entries.
  psx_bioscall_record(0xB0, 0x3F, 0xBFC02000u, 0, 0, 0, 0, 0);
  s_frame_count = 0;
  g_debug_current_func_addr = 0;
  EXPECT_EQ(s_bioscall_seq, 3u);
  // Entry 1 is the second call, which has the pair of the first but other arguments: the ring
  // keeps both calls, the unique table only counts them.
  const BiosCallRecord& r = s_bioscall_ring[1];
  EXPECT_EQ(r.seq, 1u);
  EXPECT_EQ(r.table, 0xA0u);
  EXPECT_EQ(r.index, 0x3Fu);
  EXPECT_EQ(r.func, 0xBFC01000u);
  EXPECT_EQ(r.a0 + r.a1 + r.a2 + r.a3, 5u + 6 + 7 + 8);
  EXPECT_EQ(r.ra, 0x80010200u);
  EXPECT_EQ(r.current_func, 0x80011230u);
  EXPECT_EQ(r.frame, 12u);
  EXPECT_EQ(r.in_exc, 0u);
  EXPECT_EQ(s_bioscall_unique_count, 2u);
  uint64_t a0_count = 0;
  // Looks for the pair by scanning, so the test does not depend on the slot it hashes to.
  for (const BiosCallUniqueSlot& u : s_bioscall_unique)
    if (u.count && u.table == 0xA0 && u.index == 0x3F) a0_count = u.count;
  EXPECT_EQ(a0_count, 2u);
}

class ReadWatch : public ::testing::Test {
 protected:
  // Arms frame 5 and makes it the current frame, over offsets 0x1000 up to but not including
  // 0x2000. A test that changes nothing therefore has its reads in that range stored.
  void SetUp() override {
    s_rwatch_lo = 0x1000;
    s_rwatch_hi = 0x2000;
    s_rec_frame = 5;
    s_rec_count = 0;
    s_rec_overflow = 0;
    s_frame_count = 5;
  }
  // Disarms the watch and empties the store, so that reads in later tests leave nothing behind.
  void TearDown() override {
    s_rec_frame = -1;
    s_rec_count = 0;
    s_rec_overflow = 0;
    s_frame_count = 0;
  }
};

TEST_F(ReadWatch, RecordsOnlyInsideTheRangeDuringTheArmedFrame) {
  struct Case {
    int64_t rec_frame;
    uint64_t frame;
    uint32_t off;
    bool recorded;
  };
  // In order: the first word of the range, its last word, the end itself, the word below the
  // start, a frame other than the armed one, and a disarmed watch (-1).
  const Case cases[] = {
      {5, 5, 0x1000, true},  {5, 5, 0x1FFC, true},  {5, 5, 0x2000, false},
      {5, 5, 0x0FFC, false}, {5, 6, 0x1000, false}, {-1, 5, 0x1000, false},
  };
  for (const Case& c : cases) {
    s_rec_frame = c.rec_frame;
    s_frame_count = c.frame;
    // Each case starts with an empty store, so its record is entry 0.
    s_rec_count = 0;
    psx_cycle_count = 777;
    debug_server_trace_ram_read_watch(c.off, 0xCAFEF00Du);
    // An assert, because with nothing stored entry 0 would be left over from an earlier case.
    ASSERT_EQ(s_rec_count, c.recorded ? 1u : 0u)
        << "offset 0x" << std::hex << c.off << " frame " << c.frame;
    if (c.recorded) {
      const MemAccessRecord& r = s_rec_buf[0];
      EXPECT_EQ(r.kind, MEM_ACCESS_RAM_READ);
      EXPECT_EQ(r.addr, c.off);
      EXPECT_EQ(r.val, 0xCAFEF00Du);
      EXPECT_EQ(r.pc, 0u);
      EXPECT_EQ(r.ra, 0u);
      EXPECT_EQ(r.cyc, 777u);
    }
  }
  psx_cycle_count = 0;
}

TEST_F(ReadWatch, ReadBeyondTheStoreOnlyRaisesTheOverflowCount) {
  // Starts one short of full instead of filling the store: the first read takes the last place,
  // the second finds none and is only counted as overflow.
  s_rec_count = DEBUG_REC_BUF_SIZE - 1;
  debug_server_trace_ram_read_watch(0x1000, 1);
  EXPECT_EQ(s_rec_count, DEBUG_REC_BUF_SIZE);
  debug_server_trace_ram_read_watch(0x1000, 2);
  EXPECT_EQ(s_rec_count, DEBUG_REC_BUF_SIZE);
  EXPECT_EQ(s_rec_overflow, 1u);
}

class CycleWatch : public ::testing::Test {
 protected:
  void SetUp() override { arm(0, 0); }
  void TearDown() override {
    s_cyc_watch_armed = 0;
    psx_cycle_count = 0;
  }
  // Arms the watch directly through its globals. An end of 0 selects the mode that stamps a single
  // address; otherwise time is measured from anchor to end. The mask drops the top three address
  // bits, so all mirrors of an address compare equal. The last address and cycle start with all
  // bits set so that the first hit is not taken for a repeat.
  static void arm(uint32_t anchor, uint32_t end, uint32_t max_hits = 16) {
    s_cyc_watch_armed = 1;
    s_cyc_watch_anchor_raw = anchor;
    s_cyc_watch_anchor_phys = anchor & 0x1FFFFFFFu;
    s_cyc_watch_end_raw = end;
    s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_max_hits = max_hits;
    s_cyc_watch_hits = 0;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
  }
  // Reports one dispatch at a given cycle. The cycle watch shares its hook with the dirty break,
  // and a cycle hit must not ask for a pause, so the result has to be 0.
  static void at(uint64_t cycle, uint32_t target) {
    psx_cycle_count = cycle;
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(target, nullptr), 0);
  }
};

TEST_F(CycleWatch, RegionModeMeasuresEachAnchorToEndAndIgnoresASecondAnchor) {
  const uint32_t A = 0x80012000u, B = 0x80013000u, X = 0x80014000u;
  arm(A, B);
  at(100, A);
  at(150, X);
  at(160, A);  // inside a region: does not restart it
  at(400, B);
  at(1000, A);
  at(1250, B);
  // The first region is 400 - 100 = 300 cycles; had the anchor at 160 restarted it, it would be
  // 240. The second is 1250 - 1000 = 250.
  ASSERT_EQ(s_cyc_watch_hits, 2u);
  EXPECT_EQ(s_cyc_watch_ring[0].hit_index, 0u);
  EXPECT_EQ(s_cyc_watch_ring[0].pc, B & 0x1FFFFFFFu);
  EXPECT_EQ(s_cyc_watch_ring[0].cycles, 300u);
  EXPECT_EQ(s_cyc_watch_ring[1].hit_index, 1u);
  EXPECT_EQ(s_cyc_watch_ring[1].cycles, 250u);
  // Two hits are below the default maximum of 16, so the watch stays armed.
  EXPECT_EQ(s_cyc_watch_armed, 1);
}

TEST_F(CycleWatch, SingleAddressModeStampsHitsOnceAnInstantAndDisarmsAtTheMaximum) {
  const uint32_t A = 0xA0012000u;  // an uncached mirror: matched by its physical address
  // Both 0xA0012000 and 0x80012000 reduce to 0x12000, so the dispatches below match.
  arm(A, 0, 3);
  at(10, 0x80012000u);
  at(10, 0x80012000u);  // the same block at the same instant counts once
  at(20, 0x80012000u);
  at(25, 0x80099000u);
  at(30, 0x80012000u);
  // Hits at 10, 20 and 30: the repeat at 10 and the other address at 25 do not count. The third
  // hit reaches the maximum and disarms the watch. In this mode the ring holds the cycle count
  // itself, not a difference.
  EXPECT_EQ(s_cyc_watch_hits, 3u);
  EXPECT_EQ(s_cyc_watch_armed, 0);
  EXPECT_EQ(s_cyc_watch_ring[0].cycles, 10u);
  EXPECT_EQ(s_cyc_watch_ring[1].cycles, 20u);
  EXPECT_EQ(s_cyc_watch_ring[2].cycles, 30u);
  // Once disarmed, a matching dispatch leaves the hit count alone.
  at(40, 0x80012000u);
  EXPECT_EQ(s_cyc_watch_hits, 3u);
}

TEST(DirtyBreak, FiresOnceInsideTheRangeWithTheContextRegisters) {
  CPUState ctx = {};
  // By the MIPS convention register 31 is the return address, 4 to 7 are the arguments a0 to a3
  // and 29 is the stack pointer.
  ctx.gpr[31] = 0x80010010u;
  ctx.gpr[4] = 4;
  ctx.gpr[5] = 5;
  ctx.gpr[6] = 6;
  ctx.gpr[7] = 7;
  ctx.gpr[29] = 0x801FFF00u;
  s_dirty_break_active = 1;
  s_dirty_break_lo = 0x80100000u;
  s_dirty_break_hi = 0x80100100u;
  s_dirty_break_hits = 0;
  s_frame_count = 9;
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80100100u, &ctx), 0);  // hi is outside
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x800FFFFCu, &ctx), 0);
  // The lower bound belongs to the range. This hit saves the target, registers and frame and
  // switches the break off.
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80100000u, &ctx), 1);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80100004u, &ctx), 0);  // one shot
  s_frame_count = 0;
  EXPECT_EQ(s_dirty_break_active, 0);
  EXPECT_EQ(s_dirty_break_hits, 1u);
  EXPECT_EQ(s_dirty_break_target, 0x80100000u);
  EXPECT_EQ(s_dirty_break_ra, 0x80010010u);
  // The four arguments add up to 4 + 5 + 6 + 7 = 22.
  EXPECT_EQ(s_dirty_break_a0 + s_dirty_break_a1 + s_dirty_break_a2 + s_dirty_break_a3, 22u);
  EXPECT_EQ(s_dirty_break_sp, 0x801FFF00u);
  EXPECT_EQ(s_dirty_break_frame, 9u);

  // Armed again by hand, as the first hit cleared the flag; the range still stands. Without a
  // context the break still fires, and the registers read 0 instead of keeping the values of the
  // hit before.
  s_dirty_break_active = 1;
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80100008u, nullptr), 1);
  EXPECT_EQ(s_dirty_break_ra, 0u);
  EXPECT_EQ(s_dirty_break_sp, 0u);
}

TEST(Registers, RaAndSpAreZeroUntilAContextIsRegistered) {
  // Drops a context that an earlier test may have registered.
  debug_server_set_cpu(nullptr);
  EXPECT_EQ(debug_guest_ra(), 0u);
  EXPECT_EQ(debug_guest_sp(), 0u);
  CPUState ctx = {};
  ctx.gpr[31] = 0x80012344u;
  ctx.gpr[29] = 0x801FFFF0u;
  debug_server_set_cpu(&ctx);
  EXPECT_EQ(debug_guest_ra(), 0x80012344u);
  EXPECT_EQ(debug_guest_sp(), 0x801FFFF0u);
  EXPECT_EQ(s_cpu, &ctx);
  // The context lives on this test's stack, so it must be unregistered before the test returns.
  debug_server_set_cpu(nullptr);
}

TEST(FmvQuiet, TheEnvironmentDecidesOnceWhetherTheFlagMaySet) {
  struct Case {
    const char* env;  // null: unset
    int expect;
  };
  // A value that begins with 0 keeps the flag from being set, and "0x" shows that more than the
  // exact text "0" does so.
  const Case cases[] = {{nullptr, 1}, {"", 1}, {"1", 1}, {"0", 0}, {"0x", 0}};
  for (const Case& c : cases) {
    if (c.env)
      setenv("PSX_DEBUG_FMV_QUIET", c.env, 1);
    else
      unsetenv("PSX_DEBUG_FMV_QUIET");
    // -1 makes the next call read the environment again; without it each case would get the answer
    // cached for the one before.
    s_fmv_quiet_env = -1;
    EXPECT_EQ(debug_server_set_fmv_quiet(1), c.expect) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(debug_server_fmv_quiet(), c.expect);
    EXPECT_EQ(debug_server_set_fmv_quiet(0), 0);
  }
  // Cached: a later change of the environment does not count.
  setenv("PSX_DEBUG_FMV_QUIET", "0", 1);
  s_fmv_quiet_env = -1;
  // Even a call that clears the flag reads and caches the environment, so the refusal is fixed
  // here, before the variable is removed.
  debug_server_set_fmv_quiet(0);
  unsetenv("PSX_DEBUG_FMV_QUIET");
  EXPECT_EQ(debug_server_set_fmv_quiet(1), 0);
  // Forgets the cached refusal, so that later tests in this process can set the flag.
  s_fmv_quiet_env = -1;
}

}  // namespace
