// The trace commands in this process: the write, read and I/O trace ranges and rings, the
// function-entry trace of the dispatcher over a fake CPU context, and the server's own entry
// and exit rings with their filter. The rings are allocated at start-up and stay untouched
// while nothing records into them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_fntrace_state.h"
#include "debug/debug_wtrace_state.h"
#include "replies.h"
#include "runtime/cpu_state.h"
#include "runtime/fntrace.h"

namespace {

// The text goes in without escaping, so it must hold no quote or backslash. Requests without an id
// are answered with id 0.
std::string error_reply(int id, const std::string& text) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// The whole pages of a ring's records.
struct PageSpan {
  void* start;
  size_t bytes;
};
// Only pages that lie wholly inside the records count, since the ones at either end may hold other
// data. With 4096-byte pages, records at 0x1010 of 0x4000 bytes give 0x2000 to 0x5000, three
// pages. The ring must be larger than a page or two, or the end could fall before the start.
PageSpan pages_of(const DebugRingStore& r) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const uintptr_t start = ((uintptr_t)r.records + page - 1) & ~(page - 1);
  const uintptr_t end = ((uintptr_t)r.records + (size_t)r.capacity * r.record_bytes) & ~(page - 1);
  return PageSpan{(void*)start, end - start};
}

// Pages of the ring that are in memory: a ring nothing wrote has none.
size_t resident_pages(const DebugRingStore& r) {
  const PageSpan p = pages_of(r);
  std::vector<unsigned char> in(p.bytes / (size_t)sysconf(_SC_PAGESIZE));
  // A failed call returns the largest size_t, so a test that expects 0 pages fails instead of
  // passing by accident.
  if (mincore(p.start, p.bytes, in.data()) != 0) return (size_t)-1;
  size_t n = 0;
  // Only the lowest bit of each byte says whether the page is in memory; the other bits must not
  // be counted.
  for (unsigned char c : in) n += c & 1;
  return n;
}

// calloc may hand out memory that was used before: its zeroed pages are given back, as a
// fresh allocation would have them.
void drop_pages(const DebugRingStore& r) {
  const PageSpan p = pages_of(r);
  // For private anonymous memory on Linux, the dropped pages read as zero when next touched, so
  // the ring's content stays what calloc promised.
  madvise(p.start, p.bytes, MADV_DONTNEED);
}

class TraceCommands : public DebugCommands {
 protected:
  void SetUp() override {
    // The base fixture is set up first, then the two start-up calls prepare the rings and filter
    // that the commands work on.
    DebugCommands::SetUp();
    debug_cmd_wtrace_start();
    debug_cmd_fntrace_start();
  }
};

struct RingCase {
  DebugRingStore* ring;
  const char* clear;  // the command that clears it
  // The capacity counts records, not bytes: s_wtrace holds 262144 records of 104 bytes, 27,262,976
  // bytes in all.
  uint32_t capacity, record_bytes;
};

// fn_clear stands twice because it clears both the entry and the exit ring. The largest ring here,
// s_call_focus, takes 208 MiB, which a clear that always zeroed everything would bring into
// memory.
const RingCase k_rings[] = {
    {&s_wtrace, "wtrace_reset", 262144, 104},
    {&s_wtrace_boot, "wtrace_boot_reset", 262144, 104},
    {&s_wtrace_all, "wtrace_all_reset", 4194304, 32},
    {&s_wtrace_trans, "wtrace_trans_reset", 1048576, 72},
    {&s_call_focus, "call_focus_reset", 1048576, 208},
    {&s_mmio_trace, "mmio_clear", 262144, 80},
    {&s_mmio_rtrace, "rtrace_clear", 262144, 80},
    {&s_fn_entry, "fn_clear", 262144, 72},
    {&s_fn_exit, "fn_clear", 262144, 40},
};

TEST_F(TraceCommands, StartUpAllocatesTheRingsAndClearsLeaveUnwrittenOnesUntouched) {
  for (const RingCase& c : k_rings) {
    // This must stop the test, because the page arithmetic below needs a real allocation.
    ASSERT_NE(c.ring->records, nullptr) << c.clear;
    EXPECT_EQ(c.ring->capacity, c.capacity) << c.clear;
    EXPECT_EQ(c.ring->record_bytes, c.record_bytes) << c.clear;
    // Dropping the pages just before the command means that any page found in memory afterwards
    // was touched by the clear itself.
    drop_pages(*c.ring);
    EXPECT_EQ(run(std::string("{\"cmd\":\"") + c.clear + "\",\"id\":2}"),
              "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(resident_pages(*c.ring), 0u) << c.clear << " touched a ring nothing wrote";
  }
  EXPECT_EQ(run("wtrace_clear"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(resident_pages(s_wtrace), 0u);
  // A ring that was written is zeroed.
  void* const before = s_mmio_trace.records;
  memset(s_mmio_trace.records, 0xAB, 4096);
  // The counter is set along with the bytes so that the ring looks as if three records were
  // written. At 80 bytes each they cover 240 bytes, so byte 100, checked below, lies in the second
  // record.
  s_mmio_trace.total = 3;
  run("mmio_clear");
  EXPECT_EQ(s_mmio_trace.total, 0u);
  EXPECT_EQ(((unsigned char*)s_mmio_trace.records)[100], 0);
  debug_cmd_wtrace_start();
  EXPECT_EQ(s_mmio_trace.records, before) << "a second start-up keeps the rings";
}

// Slots are positions, not lasting handles. Once slot 0 is removed, the former slot 1 answers as
// slot 0 and the highest valid slot drops from 21 to 20, so a client must list the ranges again
// after a removal.
TEST_F(TraceCommands, WriteRangesStartWith22AndMoveDownOnRemoval) {
  // The second argument is a condition in Python syntax, with d standing for the parsed reply.
  replies_.expect(run("{\"cmd\":\"wtrace_ranges\",\"id\":1}"),
                  "d['count']==22 and len(d['ranges'])==22 and d['ranges'][0]=={'slot':0,"
                  "'lo':'0x00079EB0','hi':'0x00079EC0'} and d['ranges'][21]=={'slot':21,"
                  "'lo':'0x00007260','hi':'0x00007270'} and d['ranges'][4]['lo']=='0x001B6810'");
  EXPECT_EQ(run("{\"cmd\":\"wtrace_disarm\",\"slot\":0}"), "{\"id\":0,\"ok\":true}\n");
  replies_.expect(
      run("wtrace_ranges"),
      "d['count']==21 and d['ranges'][0]=={'slot':0,'lo':'0x00079DF0','hi':'0x00079E04'}");
  // Slot 21 is now one past the end. A missing or unreadable slot is refused like a negative one,
  // so it never falls back to removing slot 0.
  for (const char* bad :
       {"{\"cmd\":\"wtrace_disarm\",\"slot\":21}", "{\"cmd\":\"wtrace_del\",\"slot\":-1}",
        "{\"cmd\":\"wtrace_disarm\"}", "{\"cmd\":\"wtrace_del\",\"slot\":\"x\"}"})
    EXPECT_EQ(run(bad), error_reply(0, "invalid slot")) << bad;
  EXPECT_EQ(s_wtrace_range_count, 21);
}

TEST_F(TraceCommands, WriteRangeTableHolds64PhysicalRanges) {
  // Bounds are hex without a prefix and are stored as physical addresses: 80010000 becomes
  // 0x00010000 and A0010010 becomes 0x00010010. The 22 start-up ranges fill slots 0 to 21, so this
  // one gets 22.
  EXPECT_EQ(run("{\"cmd\":\"wtrace_arm\",\"lo\":\"80010000\",\"hi\":\"A0010010\",\"id\":3}"),
            "{\"id\":3,\"ok\":true,\"slot\":22,\"lo\":\"0x00010000\",\"hi\":\"0x00010010\"}\n");
  // The same range again takes a slot of its own; the table does not merge duplicates.
  EXPECT_EQ(run("{\"cmd\":\"wtrace_add\",\"lo\":\"80010000\",\"hi\":\"A0010010\",\"id\":3}"),
            "{\"id\":3,\"ok\":true,\"slot\":23,\"lo\":\"0x00010000\",\"hi\":\"0x00010010\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"wtrace_arm\",\"hi\":\"10\"}"), error_reply(0, "missing lo"));
  EXPECT_EQ(run("{\"cmd\":\"wtrace_arm\",\"lo\":\"10\"}"), error_reply(0, "missing hi"));
  // These 40 requests fill slots 24 to 63. Their replies are not looked at; the count below shows
  // that they were all stored.
  for (int i = 24; i < 64; ++i) run("{\"cmd\":\"wtrace_arm\",\"lo\":\"1000\",\"hi\":\"2000\"}");
  EXPECT_EQ(s_wtrace_range_count, 64);
  EXPECT_EQ(run("{\"cmd\":\"wtrace_arm\",\"lo\":\"1000\",\"hi\":\"2000\"}"),
            error_reply(0, "max ranges reached"));
  // The whole table fits its listing.
  replies_.expect(run("wtrace_ranges"),
                  "d['count']==64 and len(d['ranges'])==64 and "
                  "d['ranges'][63]=={'slot':63,'lo':'0x00001000','hi':'0x00002000'}");
  replies_.expect(run("wtrace_stats"),
                  "d=={'id':0,'ok':True,'total':0,'capacity':262144,'oldest_seq':0,"
                  "'newest_seq':0,'ranges':64}");
  // This command replaces the whole table rather than adding to it. Both bounds reduce to 0x1000,
  // so the 64 ranges give way to none.
  EXPECT_EQ(run("{\"cmd\":\"wtrace_range\",\"lo\":\"80001000\",\"hi\":\"1000\"}"),
            "{\"id\":0,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00001000\"}\n");
  EXPECT_EQ(s_wtrace_range_count, 0) << "equal bounds leave no range";
  run("{\"cmd\":\"wtrace_range\",\"lo\":\"1000\",\"hi\":\"1004\"}");
  EXPECT_EQ(s_wtrace_range_count, 1);
  EXPECT_EQ(run("wtrace_disarm_all"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(s_wtrace_range_count, 0);
}

TEST_F(TraceCommands, ReadRangesHoldEightAndListInLines) {
  // The raw text is compared because the line breaks inside the list are part of what is checked,
  // and a parsed reply would not show them.
  EXPECT_EQ(run("rtrace_ranges"),
            "{\"id\":0,\"ok\":true,\"count\":2,\"ranges\":[\n"
            "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
            "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
  // BF801100 and 1F801110 lie in different segments but reduce to one physical range. Two ranges
  // exist from start-up, so six more fill the table.
  for (int i = 2; i < 8; ++i)
    EXPECT_EQ(run("{\"cmd\":\"rtrace_arm\",\"lo\":\"BF801100\",\"hi\":\"1F801110\"}"),
              "{\"id\":0,\"ok\":true,\"slot\":" + std::to_string(i) +
                  ",\"lo\":\"0x1F801100\",\"hi\":\"0x1F801110\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"rtrace_arm\",\"lo\":\"1\",\"hi\":\"2\"}"),
            error_reply(0, "max ranges reached"));
  replies_.expect(run("rtrace_stats"), "d['ranges']==8 and d['capacity']==262144");
}

// Conditions that compare the whole of d also fail when a field is added or dropped; the others
// look at single fields only.
TEST_F(TraceCommands, DumpsAndStatisticsAnswerWithEmptyRings) {
  const struct {
    const char* request;
    const char* expect;
  } cases[] = {
      {"{\"cmd\":\"mmio_dump\",\"count\":1}",
       "d=={'id':0,'ok':True,'total':0,'available':0,'entries':[],'emitted':0}"},
      {"rtrace_dump", "d=={'id':0,'ok':True,'total':0,'available':0,'entries':[],'emitted':0}"},
      {"{\"cmd\":\"wtrace_dump\",\"count\":0}",
       "d=={'id':0,'ok':True,'total':0,'available':0,'entries':[],'emitted':0}"},
      {"wtrace_boot_dump", "d=={'id':0,'ok':True,'total':0,'stored':0,'entries':[],'emitted':0}"},
      {"wtrace_boot_summary",
       "d=={'id':0,'ok':True,'total':0,'stored':0,'distinct':0,'overflow':False,'entries':[]}"},
      {"wtrace_all_dump", "d=={'id':0,'ok':True,'total':0,'available':0,'entries':[],'emitted':0}"},
      {"wtrace_trans_dump",
       "d=={'id':0,'ok':True,'total':0,'available':0,'entries':[],'emitted':0}"},
      {"call_focus_dump",
       "d=={'id':0,'ok':True,'total':0,'available':0,'oldest':0,'seq_lo':0,'seq_hi':0,"
       "'entries':[],'emitted':0}"},
      {"wtrace_boot_stats",
       "d=={'id':0,'ok':True,'total':0,'stored':0,'capacity':262144,'newest_seq':0,'ranges':1,"
       "'full':False}"},
      {"wtrace_all_stats",
       "d=={'id':0,'ok':True,'total':0,'capacity':4194304,'oldest_seq':0,'newest_seq':0}"},
      {"wtrace_trans_stats", "d['capacity']==1048576 and d['ranges']==1"},
      {"call_focus_stats",
       "d=={'id':0,'ok':True,'total':0,'capacity':1048576,'oldest_seq':0,'newest_seq':0}"},
  };
  for (const auto& c : cases) replies_.expect(run(c.request), c.expect);
  // Each alias answers as its command.
  for (const auto& pair : {std::make_pair("wtrace_reset", "wtrace_clear"),
                           std::make_pair("wtrace_disarm_all", "wtrace_disarm_all")})
    EXPECT_EQ(run(pair.first), run(pair.second));

  // The ring pointer is taken away to reach the command's error path, then put back. The check
  // between is an EXPECT, so the pointer is restored even when it fails.
  void* const ring = s_mmio_trace.records;
  s_mmio_trace.records = nullptr;
  EXPECT_EQ(run("mmio_dump"), error_reply(0, "mmio trace not initialized"));
  s_mmio_trace.records = ring;
}

// ---- The function-entry trace ----

class FnTrace : public TraceCommands {
 protected:
  // The arm list and the ring are process-wide, so they are emptied before each test as well as
  // after it, once the base fixture is ready.
  void SetUp() override {
    TraceCommands::SetUp();
    fntrace_arm_clear();
    fntrace_clear();
  }
  void TearDown() override {
    fntrace_arm_clear();
    fntrace_clear();
    TraceCommands::TearDown();
  }
  // n dispatches through the dispatcher's hook, every one recorded.
  static void dispatch(int n) {
    static CPUState ctx;
    // The context is static, so it is zeroed on each call to keep registers from an earlier one
    // out of the records.
    memset(&ctx, 0, sizeof ctx);
    ctx.gpr[29] = 0x801FFF00u;
    // Arming 0xFFFFFFFF matches every target, so no address has to be armed by itself.
    fntrace_arm(0xFFFFFFFFu);
    for (int i = 0; i < n; ++i) {
      // Register 4 is a0, which the dump shows. Call i therefore carries its number twice: call 9
      // has a0 9 and target 0x80010900.
      ctx.gpr[4] = (uint32_t)i;
      fntrace_record(&ctx, 0x80010000u + 0x100u * (uint32_t)i);
    }
    // The catch-all is removed again, so nothing more is recorded after these calls.
    fntrace_arm_clear();
  }
};

TEST_F(FnTrace, ArmListKeepsDistinctTargetsUpTo32) {
  EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"target\":\"80010000\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
  // Arming a target that is already in the list succeeds and leaves the count at 1.
  EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"target\":\"80010000\"}"),
            "{\"id\":0,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
  // The sums are written as decimal digits but read as hex, so i = 3 arms 0x80020012. With the
  // first target that makes 33 distinct ones, one more than the list holds.
  for (int i = 1; i < 33; ++i)
    run("{\"cmd\":\"fntrace_arm\",\"target\":\"" + std::to_string(80020000 + i * 4) + "\"}");
  // A full list still answers ok but does not take the new target. A client can notice this only
  // by the count, which stays at 32.
  EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"target\":\"80030000\"}"),
            "{\"id\":0,\"ok\":true,\"target\":\"0x80030000\",\"armed\":32}\n");
  replies_.expect(run("fntrace_armed"),
                  "d['count']==32 and len(d['targets'])==32 and d['targets'][0]=='0x80010000'");
  // Target 0 empties the list and gets a shorter reply, while a request with no target at all is
  // an error.
  EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"target\":\"0\"}"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(run("fntrace_armed"), "{\"id\":0,\"ok\":true,\"count\":0,\"targets\":[]}\n");
  EXPECT_EQ(run("fntrace_arm"), error_reply(0, "missing target"));
  run("{\"cmd\":\"fntrace_arm\",\"target\":\"80010000\"}");
  EXPECT_EQ(run("fntrace_arm_clear"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(fntrace_arm_count(), 0u);
}

// Without a sequence range the newest record comes first. With one, the order turns round and
// seq_hi is left out: 5 to 8 gives 5, 6 and 7.
TEST_F(FnTrace, DumpListsNewestFirstOrARangeOldestFirst) {
  dispatch(10);
  replies_.expect(run("fntrace_dump"),
                  "d['total']==10 and d['available']==10 and d['emitted']==10 and "
                  "[e['seq'] for e in d['entries']]==list(range(9,-1,-1)) and "
                  "d['entries'][0]['target']=='0x80010900' and d['entries'][0]['a0']=='0x00000009' "
                  "and d['seq_lo']==0 and d['seq_hi']==0 and d['target_hi']=='0xFFFFFFFF'");
  replies_.expect(
      run("{\"cmd\":\"fntrace_dump\",\"seq_lo\":5,\"seq_hi\":8}"),
      "[e['seq'] for e in d['entries']]==[5,6,7] and d['seq_lo']==5 and d['seq_hi']==8");
  // A seq_hi of 0 means up to the newest record, so it is reported as the total, 10. The quoted
  // seq_lo is accepted like a bare number.
  replies_.expect(run("{\"cmd\":\"fntrace_dump\",\"seq_lo\":\"3\",\"seq_hi\":0}"),
                  "[e['seq'] for e in d['entries']]==list(range(3,10)) and d['seq_hi']==10");
  // A count of 0 is raised to 1 rather than giving an empty list.
  replies_.expect(run("{\"cmd\":\"fntrace_dump\",\"count\":0}"), "d['emitted']==1");
  // target_hi itself is left out.
  replies_.expect(
      run("{\"cmd\":\"fntrace_dump\",\"target_lo\":\"80010100\",\"target_hi\":\"80010300\"}"),
      "[e['target'] for e in d['entries']]==['0x80010200','0x80010100']");
  EXPECT_EQ(run("fntrace_clear"), "{\"id\":0,\"ok\":true}\n");
  replies_.expect(run("fntrace_dump"), "d['total']==0 and d['entries']==[]");
}

TEST_F(FnTrace, DumpOfAWrappedRingStartsAtTheOldestHeld) {
  dispatch(1);  // the ring exists from the first record
  ASSERT_NE(g_fntrace_ring, nullptr);
  // Moving the counter imitates five million calls after a single real one. The ring holds 4194304
  // records, so the oldest still held is 5000000 - 4194304 = 805696.
  g_fntrace_seq = 5000000;
  replies_.expect(run("{\"cmd\":\"fntrace_dump\",\"count\":2}"),
                  "d['total']==5000000 and d['available']==4194304 and "
                  "[e['seq'] for e in d['entries']]==[4999999,4999998]");
  // A start of 100 was overwritten long ago, so the dump moves it up to 805696 and reports the
  // moved value.
  replies_.expect(run("{\"cmd\":\"fntrace_dump\",\"seq_lo\":100,\"seq_hi\":900000,\"count\":1}"),
                  "d['seq_lo']==805696 and d['entries'][0]['seq']==805696");
}

// ---- The server's entry and exit traces ----

TEST_F(TraceCommands, FilterKeepsAnAbsentBound) {
  // Giving one bound is enough to switch the filter on; hi keeps its widest value. The exact
  // comparison also fixes the two line feeds that end this reply.
  EXPECT_EQ(run("{\"cmd\":\"fn_filter\",\"lo\":\"80010000\",\"id\":4}"),
            "{\"id\":4,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}\n\n");
  replies_.expect(
      run("fn_stats"),
      "d['filter_lo']=='0x80010000' and d['filter_hi']=='0xFFFFFFFF' and d['active']==1 "
      "and d['entry_capacity']==262144 and d['exit_capacity']==262144 and "
      "d['entry_total']==0 and d['direct_filtered']==0");
  EXPECT_EQ(run("fn_disable"), "{\"id\":0,\"ok\":true,\"active\":0}\n\n");
  // The requested seq_lo is echoed as given even though the ring is empty.
  replies_.expect(run("{\"cmd\":\"fn_entry_dump\",\"seq_lo\":7}"),
                  "d=={'id':0,'ok':True,'total':0,'oldest':0,'seq_lo':7,'seq_hi':0,'entries':[],"
                  "'emitted':0}");
  replies_.expect(run("fn_exit_dump"), "d['entries']==[] and d['emitted']==0");
  replies_.expect(run("{\"cmd\":\"fn_entry_tail\",\"count\":999}"),
                  "d=={'id':0,'ok':True,'total':0,'entries':[],'emitted':0}");
  void* const ring = s_fn_exit.records;
  s_fn_exit.records = nullptr;
  EXPECT_EQ(run("fn_exit_dump"), error_reply(0, "not initialized"));
  s_fn_exit.records = ring;
}

// A comma, a dash with blanks around it and a colon separate the bounds, which may be hex or
// decimal. A refused value leaves the filter off and the range fully open.
TEST_F(TraceCommands, FilterFromTheEnvironment) {
  const struct {
    const char* value;
    int active;
    uint32_t lo, hi;
  } cases[] = {
      {"0x80010000,0x80020000", 1, 0x80010000u, 0x80020000u},
      {"0x100 - 0x200", 1, 0x100u, 0x200u},
      {"256:512", 1, 256u, 512u},
      {"0x200;0x100", 0, 0, 0xFFFFFFFFu},
      {"0x100", 0, 0, 0xFFFFFFFFu},
      {"zz,0x100", 0, 0, 0xFFFFFFFFu},
      {"0x100/0x200", 0, 0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    setenv("PSX_FN_FILTER", c.value, 1);
    // Each start-up sets the filter afresh: the first refused row follows an accepted one, yet
    // must show the open range and not the bounds 256 and 512.
    debug_cmd_fntrace_start();
    EXPECT_EQ(s_fn_trace_active, c.active) << c.value;
    EXPECT_EQ(s_fn_trace_filter_lo, c.lo) << c.value;
    EXPECT_EQ(s_fn_trace_filter_hi, c.hi) << c.value;
  }
  // The variable outlives this test, so it is removed and the start-up run once more, leaving the
  // filter off for whatever runs next.
  unsetenv("PSX_FN_FILTER");
  debug_cmd_fntrace_start();
  EXPECT_EQ(s_fn_trace_active, 0);
}

}  // namespace
