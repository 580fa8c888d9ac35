// The parity trace (thread switches and watched words with their last writers) and the device
// trace (raised interrupt sources).
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <vector>

#include "debug/device_trace.h"
#include "debug/frame_count.h"
#include "debug/parity_trace.h"
#include "runtime/psx_cycles.h"

namespace {

// A guest memory of a few words for the record path's reads.
std::map<uint32_t, uint32_t> g_words;
// A word no test has stored reads as 0, so an unset watch slot and a missing guest word look the
// same in a record. The lookup uses find so that a read never adds an entry to the map.
uint32_t read_word(CPUState*, uint32_t addr) {
  auto it = g_words.find(addr);
  return it == g_words.end() ? 0 : it->second;
}

// The guest word at 0x108 holds k_pcb, and the word at k_pcb holds the running thread's TCB
// address. A test switches threads by storing another TCB address at k_pcb.
constexpr uint32_t k_pcb = 0x80001000u;
constexpr uint32_t k_tcb_a = 0x80002000u;
constexpr uint32_t k_tcb_b = 0x800020C0u;

// Each test starts with an armed, empty trace, no watched words and thread A running. The trace,
// the cycle count and the frame count are process-wide, so TearDown puts them back for the tests
// that follow.
class ParityTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    g_words.clear();
    g_words[0x108] = k_pcb;
    g_words[k_pcb] = k_tcb_a;
    // In order: the TCB to record (0 for whichever thread runs), the trigger target (0 for none),
    // the TCB offsets read as epc and state, then the watch list and its length.
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    parity_trace_reset();
    parity_trace_arm(1);
  }
  void TearDown() override {
    parity_trace_arm(0);
    parity_trace_reset();
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    psx_cycle_count = 0;
    s_frame_count = 0;
  }
  // Asking for one record gives the newest. The record is zeroed first, so with an empty ring the
  // expectation fails and the caller still compares defined values.
  static ParityTraceRecord last() {
    ParityTraceRecord r = {};
    EXPECT_EQ(parity_trace_get(&r, 1), 1u);
    return r;
  }
};

TEST_F(ParityTrace, ConfigWatchesAtMostSixWordsAndNoneForANegativeCount) {
  const uint32_t words[8] = {0x80100000u, 0x80100004u, 0x80100008u, 0x8010000Cu,
                             0x80100010u, 0x80100014u, 0x80100018u, 0x8010001Cu};
  // Word i holds 100 + i, so the value in a slot tells which word was watched there.
  for (int i = 0; i < 8; ++i) g_words[words[i]] = 100 + i;
  struct Case {
    int count;
    const uint32_t* list;
    uint32_t expect[6];
  };
  // A count of 9 is more than both the six slots and the eight words listed, and must give just
  // the first six. A negative count or a null list watches nothing.
  const Case cases[] = {
      {9, words, {100, 101, 102, 103, 104, 105}},
      {2, words, {100, 101, 0, 0, 0, 0}},
      {-3, words, {0, 0, 0, 0, 0, 0}},
      {6, nullptr, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    parity_trace_config(0, 0, 136, 0, c.list, c.count);
    parity_trace_record(PARITY_KIND_DISPATCH, 0x80030000u, 0, 0, 0x80030000u, read_word, nullptr);
    const ParityTraceRecord r = last();
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(r.w[i], c.expect[i]) << "count " << c.count << " slot " << i;
  }
}

// The word covers bytes 0x80100010 to 0x80100013. Four bytes from 0x8010000E reach 0x80100011 and
// count, while two bytes from there stop at 0x8010000F and do not. A zero length still counts at
// its own address, and 0xA0100010 and 0x00100010 name the same RAM word.
TEST_F(ParityTrace, WriteOverlapRuleDecidesWhoLastWroteAWatchedWord) {
  const uint32_t word = 0x80100010u;
  struct Case {
    const char* name;
    uint32_t address;
    uint32_t length;
    bool counts;
  };
  const Case cases[] = {
      {"4 bytes starting 2 before", word - 2, 4, true},
      {"2 bytes ending at the word", word - 2, 2, false},
      {"0 bytes at its last byte", word + 3, 0, true},
      {"1 byte just after", word + 4, 1, false},
      {"uncached mirror of the word", (word & 0x1FFFFFFFu) | 0xA0000000u, 4, true},
      {"RAM offset of the word", word & 0x1FFFFFu, 4, true},
  };
  // The pc rises with each case, so a stamp left by an earlier case could not pass for the current
  // one.
  uint32_t pc = 0x80040000u;
  for (const Case& c : cases) {
    parity_trace_config(0, 0, 136, 0, &word, 1);  // forgets the last writer
    s_frame_count = 33;
    psx_cycle_count = 4444;
    parity_trace_note_write(c.address, c.length, ++pc);
    parity_trace_record(PARITY_KIND_DISPATCH, 0x80030000u, 0, 0, 0x80030000u, read_word, nullptr);
    const ParityTraceRecord r = last();
    // A write that misses leaves all three stamps at 0, because the configuration at the top of
    // the loop cleared them.
    EXPECT_EQ(r.wwpc[0], c.counts ? pc : 0u) << c.name;
    EXPECT_EQ(r.wwcy[0], c.counts ? 4444u : 0u) << c.name;
    EXPECT_EQ(r.wwf[0], c.counts ? 33u : 0u) << c.name;
  }
}

TEST_F(ParityTrace, RecordHoldsTheThreadsAndTheWatchedTcbWords) {
  g_words[k_tcb_b + 136] = 0x80055550u;
  g_words[k_tcb_b + 0] = 0x4000;
  parity_trace_config(k_tcb_b, 0, 136, 0, nullptr, 0);
  // Another thread runs: not recorded, but its TCB is remembered for the write stamps.
  parity_trace_record(PARITY_KIND_DISPATCH, 0x80030000u, 1, 2, 0x80030000u, read_word, nullptr);
  EXPECT_EQ(parity_trace_total(), 0u);
  const uint32_t watch = 0x80100000u;
  // Adding the watch clears the write stamps but not the remembered thread: the write below is
  // still stamped with thread A.
  parity_trace_config(k_tcb_b, 0, 136, 0, &watch, 1);
  parity_trace_note_write(watch, 4, 0x80047000u);
  // The switch to thread B comes after the write, so the record names B as current while its write
  // stamp names A.
  g_words[k_pcb] = k_tcb_b;
  s_frame_count = 5;
  psx_cycle_count = 900;
  parity_trace_record(PARITY_KIND_YIELD, 0x80031000u, 0x80010000u, 0x801FFF00u, k_tcb_a, read_word,
                      nullptr);
  const ParityTraceRecord r = last();
  // The record skipped for thread A used up no sequence number.
  EXPECT_EQ(r.seq, 0u);
  EXPECT_EQ(r.kind, PARITY_KIND_YIELD);
  EXPECT_EQ(r.frame, 5u);
  EXPECT_EQ(r.cycle, 900u);
  EXPECT_EQ(r.cur_tcb, k_tcb_b);
  EXPECT_EQ(r.pc, 0x80031000u);
  EXPECT_EQ(r.ra, 0x80010000u);
  EXPECT_EQ(r.sp, 0x801FFF00u);
  // Both values come from guest memory at the current TCB: epc from offset 136 and state from
  // offset 0, as configured.
  EXPECT_EQ(r.epc, 0x80055550u);
  EXPECT_EQ(r.state, 0x4000u);
  EXPECT_EQ(r.target, k_tcb_a);
  EXPECT_EQ(r.wwpc[0], 0x80047000u);
  EXPECT_EQ(r.wwt[0], k_tcb_a);  // the thread the last record saw when the write came
}

TEST_F(ParityTrace, TriggerFreezesUntilResetAndZeroNeverTriggers) {
  const uint32_t watch = 0x80100000u;
  parity_trace_config(0, 0, 136, 0, &watch, 1);
  parity_trace_record(PARITY_KIND_DISPATCH, 0, 0, 0, 0, read_word, nullptr);  // target 0, trigger 0
  EXPECT_FALSE(parity_trace_is_frozen());
  parity_trace_config(0, 0x800CD3F8u, 136, 0, &watch, 1);
  parity_trace_record(PARITY_KIND_DISPATCH, 0x800CD3F8u, 0, 0, 0x800CD3F8u, read_word, nullptr);
  EXPECT_TRUE(parity_trace_is_frozen());
  // The record that hits the trigger is itself kept, with its kind changed from the DISPATCH
  // passed in to TRIGGER.
  EXPECT_EQ(last().kind, PARITY_KIND_TRIGGER);
  const uint64_t total = parity_trace_total();
  // Once frozen, the trace ignores records, writes and reads alike, even for the watched word, so
  // the history leading up to the trigger stays as it was.
  parity_trace_record(PARITY_KIND_DISPATCH, 0x80030000u, 0, 0, 0x80030000u, read_word, nullptr);
  parity_trace_note_write(watch, 4, 0x80047000u);
  parity_trace_note_read(watch, 7, 0x80047004u);
  EXPECT_EQ(parity_trace_total(), total);
  EXPECT_EQ(parity_trace_reads_total(), 0u);
  // Reset lifts the freeze and restarts the sequence at 0, but leaves the trace armed.
  parity_trace_reset();
  EXPECT_FALSE(parity_trace_is_frozen());
  EXPECT_TRUE(parity_trace_is_armed());
  EXPECT_EQ(parity_trace_total(), 0u);
  parity_trace_record(PARITY_KIND_DISPATCH, 0x80030000u, 0, 0, 0x80030000u, read_word, nullptr);
  EXPECT_EQ(last().seq, 0u);
  EXPECT_EQ(last().wwpc[0], 0u);  // the write while frozen was not noted
}

TEST_F(ParityTrace, UnarmedOrWithoutAReadFunctionNothingIsRecorded) {
  // The two conditions are tried apart: first armed with no read function, then disarmed with a
  // valid one.
  parity_trace_record(PARITY_KIND_DISPATCH, 1, 0, 0, 1, nullptr, nullptr);
  parity_trace_arm(0);
  parity_trace_record(PARITY_KIND_DISPATCH, 1, 0, 0, 1, read_word, nullptr);
  EXPECT_EQ(parity_trace_total(), 0u);
  ParityTraceRecord r;
  EXPECT_EQ(parity_trace_get(&r, 1), 0u);
  EXPECT_EQ(parity_trace_get(nullptr, 1), 0u);
}

TEST_F(ParityTrace, ReadOfAWatchedWordWritesOneReadsRecord) {
  const uint32_t words[2] = {0x80100000u, 0x80100002u};  // both overlap a read at 0x80100000
  parity_trace_config(0, 0, 136, 0, words, 2);
  // Both watched words overlap this read, yet it must give one record, not one per slot. The next
  // read touches neither word and gives none.
  parity_trace_note_read(0x80100000u, 0x1234u, 0x80020000u);
  parity_trace_note_read(0x80200000u, 1, 0x80020004u);
  ASSERT_EQ(parity_trace_reads_total(), 1u);
  ParityTraceRecord r;
  ASSERT_EQ(parity_trace_reads_get(&r, 8), 1u);
  // A reads record uses the common fields in its own way: pc is the reader, epc the address read
  // and target the value. The value also goes into the first matching slot only, so w[1] stays 0.
  EXPECT_EQ(r.pc, 0x80020000u);
  EXPECT_EQ(r.epc, 0x80100000u);
  EXPECT_EQ(r.target, 0x1234u);
  EXPECT_EQ(r.w[0], 0x1234u);
  EXPECT_EQ(r.w[1], 0u);
}

// Ten records have sequence numbers 0 to 9, so a window of four holds 6, 7, 8 and 9. A request for
// 20 returns just the ten there are, starting at 0.
TEST_F(ParityTrace, WindowIsTheNewestRecordsOldestFirst) {
  for (uint32_t i = 0; i < 10; ++i)
    parity_trace_record(PARITY_KIND_DISPATCH, i, 0, 0, i, read_word, nullptr);
  ParityTraceRecord out[4];
  ASSERT_EQ(parity_trace_get(out, 4), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out[i].seq, 6u + i);
  std::vector<ParityTraceRecord> all(20);
  EXPECT_EQ(parity_trace_get(all.data(), 20), 10u);
  EXPECT_EQ(all[0].seq, 0u);
}

// The position in each table is the numeric kind or source, so reordering the constants fails
// here. The last entry, 7 for kinds and 11 for sources, is the first number without a name and
// gives "?".
TEST(ParityNames, KindsAndSources) {
  const char* const kinds[] = {"dispatch", "changethread", "rfe",     "yield",
                               "save",     "restore",      "trigger", "?"};
  for (uint32_t k = 0; k < 8; ++k) EXPECT_STREQ(parity_kind_str(k), kinds[k]);
  const char* const sources[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                 "timer2", "sio0", "sio1",  "spu", "pio",    "?"};
  for (uint32_t s = 0; s < 12; ++s) EXPECT_STREQ(device_source_str(s), sources[s]);
}

TEST(DeviceTrace, RecordsRaisedSourcesOnlyWhileArmedAndResetKeepsArming) {
  // This test does not use the fixture above, and reset leaves the arming alone, so both are set
  // by hand.
  device_trace_reset();
  device_trace_arm(0);
  device_trace_note(3, 0x10);
  EXPECT_EQ(device_trace_total(), 0u);
  device_trace_arm(1);
  s_frame_count = 77;
  for (uint32_t i = 0; i < 5; ++i) {
    psx_cycle_count = 1000 + i;
    device_trace_note(i, i * 2);
  }
  // The globals are cleared before the records are read, so frame 77 and cycle 1002 can only have
  // been stored when the source was noted.
  s_frame_count = 0;
  psx_cycle_count = 0;
  EXPECT_EQ(device_trace_total(), 5u);
  DeviceTraceRecord out[3];
  // Five notes were made, so the newest three start at i = 2: detail 4, cycle 1002.
  ASSERT_EQ(device_trace_get(out, 3), 3u);
  EXPECT_EQ(out[0].seq, 2u);
  EXPECT_EQ(out[0].source, 2u);
  EXPECT_EQ(out[0].detail, 4u);
  EXPECT_EQ(out[0].cycle, 1002u);
  EXPECT_EQ(out[0].frame, 77u);
  EXPECT_EQ(out[2].seq, 4u);
  device_trace_reset();
  EXPECT_EQ(device_trace_total(), 0u);
  EXPECT_TRUE(device_trace_is_armed());
  EXPECT_EQ(device_trace_get(out, 3), 0u);
  // Reset does not disarm, so this is needed to stop later tests from adding to the trace.
  device_trace_arm(0);
}

}  // namespace
