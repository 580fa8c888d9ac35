// Diagnostics: the crossing probe's watch list and trip, the site counters' report, the
// ring of interpreted JALR calls and the instruction-log marker.
#include <unistd.h>
#include <ostream>
#include <string>

#include "debug/frame_count.h"
#include "interp_fixture.h"
#include "tests/support/mips_asm.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp_diag.h"

using namespace mips;

namespace {

// Entries keep address bits 0 to 28, so 0x80010000 is stored as 0x00010000 and the mirrors of one
// RAM address compare equal.
TEST(XprobeWatch, ParsesBlanksCommasAndSemicolonsAndKeeps29Bits) {
  dirty_ram_xprobe_watch_set("0x80010000, 0x80020000;0x80030000");
  ASSERT_EQ(dirty_ram_xprobe_watch_count(), 3u);
  const uint32_t want[] = {0x00010000u, 0x00020000u, 0x00030000u};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t a = 0;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(i, &a), 1);
    EXPECT_EQ(a, want[i]);
  }
  uint32_t a = 0;
  // Three entries use indices 0 to 2; index 3 equals the count, and the getter answers 0.
  EXPECT_EQ(dirty_ram_xprobe_watch_get(3, &a), 0);
}

TEST(XprobeWatch, KeepsAtMost32Entries) {
  std::string list;
  // The list holds decimal multiples of 16, from 16 to 528. The 33rd, 528, is dropped without
  // disturbing the earlier ones, so index 31 still reads 512.
  for (int i = 1; i <= 33; ++i) list += std::to_string(i * 16) + " ";
  dirty_ram_xprobe_watch_set(list.c_str());
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32u);
  uint32_t a = 0;
  EXPECT_EQ(dirty_ram_xprobe_watch_get(31, &a), 1);
  EXPECT_EQ(a, 32u * 16u);
  EXPECT_EQ(dirty_ram_xprobe_watch_get(32, &a), 0);
}

TEST(XprobeWatch, StopsAtTheFirstTextThatIsNoNumber) {
  // The tab counts as a separator, but parsing ends at "zz", so the valid 0x20 behind it is not
  // taken.
  dirty_ram_xprobe_watch_set("0x10\tzz 0x20");
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 1u);
  dirty_ram_xprobe_watch_set("");
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0u);
}

struct TripCase {
  const char* name;
  int crossings;
  int32_t warmup;
  uint64_t frame;
  bool trips;
};
// Found by GoogleTest through argument-dependent lookup, so a failing case prints its name instead
// of the raw bytes of the struct.
void PrintTo(const TripCase& c, std::ostream* os) {
  *os << c.name;
}

// The armed limit is 100 crossings a frame, and reaching it is still allowed. The last case goes
// far past it, but frame 7 lies inside a warm-up of 10.
const TripCase k_trips[] = {
    {"hundred_crossings_pass", 100, 0, 7, false},
    {"the_101st_crossing_trips", 101, 0, 7, true},
    {"no_trip_during_warm_up", 300, 10, 7, false},
};

class XprobeTripTest : public ::testing::TestWithParam<TripCase> {};

// Each case runs in a fresh process: the trip ends it, and the settings are read once.
TEST_P(XprobeTripTest, StopsTheRunPastTheArmedCrossingsPerFrame) {
  // The threadsafe style starts the test binary again for the child instead of only forking, which
  // gives it unused static state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TripCase& c = GetParam();
  const std::string dir = ::testing::TempDir();
  // The child changes directory first, so files it writes under relative paths land in the
  // temporary directory. Exit code 3 marks a failed chdir, 1 the trip, and 0 a loop that ran to
  // its end.
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) _exit(3);
        CPUState ctx{};
        s_frame_count = c.frame;
        dirty_ram_xprobe_watch_set("0x8001A954");
        dirty_ram_xprobe_arm(100, 0, c.warmup);
        for (int i = 0; i < c.crossings; ++i)
          dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80020008u, i & 1);
        _exit(0);
      },
      ::testing::ExitedWithCode(c.trips ? 1 : 0),
      c.trips ? "xprobe: interp<->compiled boundary onset trip" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, XprobeTripTest, ::testing::ValuesIn(k_trips),
                         [](const ::testing::TestParamInfo<TripCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(XprobeReport, SummarisesFramesAndListsWatchedCrossings) {
  CPUState ctx{};
  ctx.gpr[4] = 0x44u;
  ctx.gpr[2] = 0x22u;
  dirty_ram_xprobe_watch_set("0x8001A954 0x80030000");
  dirty_ram_xprobe_arm(0, 0, 0);
  // Both sequence numbers are global and carry over from earlier tests, so the checks below
  // compare differences.
  uint64_t sum_before = g_xsum_seq, det_before = g_xdet_seq;
  s_frame_count = 1000;
  dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80020008u, 0);
  dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80020008u, 1);
  dirty_ram_xprobe_call_note(&ctx, 0x80040000u, 0x80020008u, 0);  // not watched
  s_frame_count = 1001;
  // This address reduces to 0x00030000 and so matches the watched 0x80030000. Being the first
  // crossing of frame 1001, it also closes the summary of frame 1000; without it the summary count
  // would not move.
  dirty_ram_xprobe_call_note(&ctx, 0xA0030000u, 0x80020010u, 0);
  EXPECT_EQ(g_xdet_seq - det_before, 3u);
  ASSERT_EQ(g_xsum_seq - sum_before, 1u);
  // The sequence number is the count of summaries written, so the newest one sits at the number
  // minus one, wrapped to the ring size.
  const XprobeSummary& s = g_xsum[(g_xsum_seq - 1) % XPROBE_SUMMARY_SIZE];
  EXPECT_EQ(s.frame, 1000u);
  EXPECT_EQ(s.crossings, 2u);
  EXPECT_EQ(s.crossings_a954, 2u);
  // The newest detail is the crossing of frame 1001; two back from the sequence number is the
  // second crossing of 0x8001A954, noted with a last argument of 1. r4 and r2 hold different
  // values so that mixing them up would show.
  const XprobeDetail& d = g_xdet[(g_xdet_seq - 2) % XPROBE_DETAIL_SIZE];
  EXPECT_EQ(d.ds, 0x22u) << "after the call: r2";
  EXPECT_EQ(d.site, 21u);

  static char buf[1 << 16];
  int n = dirty_ram_xprobe_json(buf, sizeof(buf));
  std::string js(buf, n > 0 ? (size_t)n : 0);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(js.rfind("{\"tripped\":0,", 0), 0u) << js.substr(0, 80);
  EXPECT_NE(js.find("{\"f\":1000,\"cr\":2,\"a954\":2,\"dmax\":0,\"stk\":0,\"cyc\":"),
            std::string::npos);
  EXPECT_NE(js.find("\"op\":\"RES\",\"site\":21,\"src\":\"0x80020008\",\"tgt\":\"0x8001A954\","
                    "\"ds\":\"0x00000022\""),
            std::string::npos);
  EXPECT_NE(js.find("\"ist\":\"0x"), std::string::npos);
  EXPECT_EQ(js.back(), '}');

  char small[300];
  // The return value must be the length actually stored, with the terminator in place, unlike
  // snprintf, which reports the length it would have needed.
  n = dirty_ram_xprobe_json(small, sizeof(small));
  EXPECT_LT((size_t)n, sizeof(small));
  EXPECT_EQ(strlen(small), (size_t)n);
  s_frame_count = 0;
}

TEST(SiteCounters, CloseEachFrameIntoTheirHistory) {
  // The counter is global, so it is put into a known state before the first note.
  g_site_dd264 = DirtySiteCounter{{}, 0, 0, 0xFFFFFFFFu, 0};
  s_frame_count = 1;
  dirty_ram_site_note(&g_site_dd264);
  dirty_ram_site_note(&g_site_dd264);
  s_frame_count = 2;
  // The first note of frame 2 closes frame 1 with its count of 2 and starts again at 1, which is
  // why one history entry exists while the current count is 1.
  dirty_ram_site_note(&g_site_dd264);
  EXPECT_EQ(g_site_dd264.seq, 1u);
  EXPECT_EQ(g_site_dd264.max_per_frame, 2u);
  EXPECT_EQ(g_site_dd264.cur_frame, 2u);
  char buf[4096];
  int n = dirty_ram_re954_json(buf, sizeof(buf));
  std::string js(buf, (size_t)n);
  EXPECT_NE(js.find("\"dispatch_80046264\":{\"max_per_frame\":2,\"cur_frame\":2,\"cur_count\":1,"
                    "\"history\":[{\"f\":1,\"n\":2,\"cyc\":"),
            std::string::npos)
      << js;
  EXPECT_NE(js.find("\"reentry_interp_8001A954\":{"), std::string::npos);
  // The text is a fragment, not a whole JSON document: it ends in a comma so that more members can
  // follow.
  EXPECT_EQ(js.substr(js.size() - 4), "]},\n");
  s_frame_count = 0;
}

TEST_F(InterpTest, WatchedJalrOpensAndClosesACallRecord) {
  constexpr uint32_t CALL = 0x80020100u, TARGET = 0x80021000u;
  // The 0x2000 bytes from 0x80020100 reach 0x80022100, which covers the callee at 0x80021000 as
  // well as the call.
  mark_dirty(CALL, 0x2000);
  put(CALL, {jalr(31, 9), nop});
  put(TARGET, {nop});
  ctx.gpr[9] = TARGET;
  ctx.gpr[29] = 0x801FFF00u;
  g_callret_lo = CALL;
  g_callret_hi = CALL + 4;
  ASSERT_EQ(callret_armed(), 1);
  // Taken before the step, this number is also the ring slot that the new record will use.
  uint64_t seq = g_callret_seq;
  EXPECT_EQ(step(CALL), 1);
  ASSERT_EQ(g_callret_seq, seq + 1);
  const CallRetRecord& r = g_callret_ring[seq % CALLRET_RING_SIZE];
  EXPECT_EQ(r.call_pc, CALL);
  EXPECT_EQ(r.target, TARGET);
  EXPECT_EQ(r.sp, 0x801FFF00u);
  EXPECT_EQ(r.outcome, 14u) << "the callee is interpreted";
  EXPECT_EQ(r.ret_pc, TARGET);
  step(CALL + 0x40);  // not watched
  EXPECT_EQ(g_callret_seq, seq + 1);
  // The window is global; clearing both ends disarms the recording for later tests.
  g_callret_lo = g_callret_hi = 0;
  EXPECT_EQ(callret_armed(), 0);
}

TEST(InsnLogMarker, RecordsUntilFrozen) {
  g_insn_log_frozen = 0;
  uint64_t seq = g_dirty_ram_insn_log_seq;
  dirty_ram_log_marker(3, 0x55u, 60);
  EXPECT_EQ(g_dirty_ram_insn_log.seq, seq + 1);
  EXPECT_EQ(g_dirty_ram_insn_log.kind, 3u);
  EXPECT_EQ(g_dirty_ram_insn_log.value, 0x55u);
  EXPECT_EQ(g_dirty_ram_insn_log.tag, 4u) << "60 + 200, modulo 256";
  // Freezing waits for the second note of this address: the first only counts, the second sets the
  // flag, and the marker of kind 9 then leaves the entry of kind 3 as it was.
  g_insn_freeze_addr = 0x80030000u;
  g_insn_freeze_nth = 2;
  g_insn_freeze_count = 0;
  dirty_ram_insn_freeze_note(0x80030000u);
  EXPECT_EQ(g_insn_log_frozen, 0);
  dirty_ram_insn_freeze_note(0x80030000u);
  EXPECT_EQ(g_insn_log_frozen, 1);
  dirty_ram_log_marker(9, 9, 9);
  EXPECT_EQ(g_dirty_ram_insn_log.kind, 3u);
  g_insn_log_frozen = 0;
  g_insn_freeze_addr = 0;
}

}  // namespace
