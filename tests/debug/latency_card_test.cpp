// The latency ring's summary and raw list, the starvation ring's empty answers, and the
// memory-card read summary and data-write watch.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/latency_ring.h"
#include "debug/latency_ring_state.h"
#include "debug/starvation_ring.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

namespace {

// Formats the summary for the last `window` frames into a buffer of `size` bytes and checks that
// the returned length is that of the text written. The result can then be compared as a whole
// string.
std::string summary(int window, size_t size = 4096) {
  std::vector<char> buf(size);
  const size_t n = latency_ring_summary_json(buf.data(), buf.size(), window);
  EXPECT_EQ(n, strlen(buf.data()));
  return std::string(buf.data(), n);
}

// A hand-driven clock: one tick per microsecond.
uint64_t g_ticks = 0;
// Time moves only when the test changes g_ticks, so every stamp and difference expected below is
// exact.
uint64_t fake_now(void) {
  return g_ticks;
}
// At 1,000,000 ticks a second a tick difference is already in microseconds, which keeps the
// expected values free of conversion rounding.
uint64_t fake_frequency(void) {
  return 1000000;
}

// The ring has no reset (the front end never needs one), so one test drives it from empty.
TEST(LatencyRing, FromNoFramesThroughStampedFramesAndTheRawList) {
  // With no frames there are no samples to divide by or pick from: each figure reads 0.0 with n 0,
  // and the backend shows as "?" until one is set.
  EXPECT_EQ(summary(0),
            "{\"backend\":\"?\",\"present_mode\":1,\"frames\":0,"
            "\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_"
            "us\":0.0,\"n\":0},"
            "\"input_to_swap\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_"
            "us\":0.0,\"n\":0},"
            "\"swap_block\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_"
            "us\":0.0,\"n\":0},"
            "\"input_to_paced\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,"
            "\"p95_us\":0.0,\"n\":0}}");
  char raw[4096];
  EXPECT_EQ(latency_ring_dump_json(raw, sizeof(raw), 0), 2u);
  EXPECT_STREQ(raw, "[]");
  latency_ring_mark(LATENCY_MARK_PACED);  // before the first frame: ignored
  latency_ring_restamp_input();

  const LatencyClock clock = {fake_now, fake_frequency};
  latency_ring_use_clock(&clock);
  latency_ring_set_backend("opengl-with-a-long-name");  // 15 characters are kept
  // A null name leaves the earlier one in place, as the summary after the loop still shows it.
  latency_ring_set_backend(nullptr);
  latency_ring_set_present_mode(2);
  // Frames 0..19 start 1000 us apart; pacing takes 20, 19, ... 1 us; the swap begins 5 us
  // after pacing and blocks 7 us, except frame 3, which presents without a swap.
  for (uint64_t f = 0; f < 20; ++f) {
    // The clock is set outright rather than advanced. The longest frame spans 20 + 5 + 7 = 32 us,
    // well inside the 1000 us step, so time never runs backwards here.
    g_ticks = 1000 + 1000 * f;
    latency_ring_frame_begin();
    g_ticks += 20 - f;
    // Marks 0 and 4 must leave no trace. Frame 3 shows it best: its input_to_paced stays 17 us and
    // both of its swap stamps stay unset in the raw list.
    latency_ring_mark(0);
    latency_ring_mark(4);
    latency_ring_mark(LATENCY_MARK_PACED);
    if (f != 3) {
      g_ticks += 5;
      latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
      g_ticks += 7;
      latency_ring_mark(LATENCY_MARK_SWAP_END);
    }
  }
  // Twenty starts give 19 periods, and frame 3 leaves 19 swap samples. Input to swap begin is 25 -
  // f us: 6 to 25 without frame 3's 22, so 288 / 19 = 15.2. The percentiles match the sorted
  // sample at index n * p / 100 rounded down: for 20 pacing times, index 10 holds 11 and index 19
  // holds 20.
  EXPECT_EQ(summary(20),
            "{\"backend\":\"opengl-with-a-l\",\"present_mode\":2,\"frames\":20,"
            "\"frame_period\":{\"mean_us\":1000.0,\"min_us\":1000.0,\"max_us\":1000.0,\"p50_us\":"
            "1000.0,\"p95_us\":1000.0,\"n\":19},"
            "\"input_to_swap\":{\"mean_us\":15.2,\"min_us\":6.0,\"max_us\":25.0,\"p50_us\":15.0,"
            "\"p95_us\":25.0,\"n\":19},"
            "\"swap_block\":{\"mean_us\":7.0,\"min_us\":7.0,\"max_us\":7.0,\"p50_us\":7.0,\"p95_"
            "us\":7.0,\"n\":19},"
            "\"input_to_paced\":{\"mean_us\":10.5,\"min_us\":1.0,\"max_us\":20.0,\"p50_us\":11.0,"
            "\"p95_us\":20.0,\"n\":20}}");
  // One sample: every figure is that sample. A window of 3 still finds the frames before it.
  const std::string one = summary(1);
  // The one frame in the window is the newest, frame 19, whose pacing took 20 - 19 = 1 us.
  EXPECT_NE(one.find("\"input_to_paced\":{\"mean_us\":1.0,\"min_us\":1.0,\"max_us\":1.0,\"p50_us\":"
                     "1.0,\"p95_us\":1.0,\"n\":1}"),
            std::string::npos)
      << one;
  // Three periods from three frames means that frame 17 is measured against frame 16, which lies
  // outside the window.
  EXPECT_NE(summary(3).find("\"frame_period\":{\"mean_us\":1000.0,\"min_us\":1000.0,\"max_us\":"
                            "1000.0,\"p50_us\":1000.0,"
                            "\"p95_us\":1000.0,\"n\":3}"),
            std::string::npos);

  ASSERT_GT(latency_ring_dump_json(raw, sizeof(raw), 17), 0u);
  // The last 17 of 20 frames are 3 to 19, oldest first. Times count from the input stamp of the
  // first frame listed, so frame 4 starts at 1000.0 and is paced 16 us later. A stamp that was not
  // taken reads -1.0.
  EXPECT_STREQ(
      raw,
      "[{\"f\":3,\"input\":0.0,\"paced\":17.0,\"swap_begin\":-1.0,\"swap_end\":-1.0},"
      "{\"f\":4,\"input\":1000.0,\"paced\":1016.0,\"swap_begin\":1021.0,\"swap_end\":1028.0},"
      "{\"f\":5,\"input\":2000.0,\"paced\":2015.0,\"swap_begin\":2020.0,\"swap_end\":2027.0},"
      "{\"f\":6,\"input\":3000.0,\"paced\":3014.0,\"swap_begin\":3019.0,\"swap_end\":3026.0},"
      "{\"f\":7,\"input\":4000.0,\"paced\":4013.0,\"swap_begin\":4018.0,\"swap_end\":4025.0},"
      "{\"f\":8,\"input\":5000.0,\"paced\":5012.0,\"swap_begin\":5017.0,\"swap_end\":5024.0},"
      "{\"f\":9,\"input\":6000.0,\"paced\":6011.0,\"swap_begin\":6016.0,\"swap_end\":6023.0},"
      "{\"f\":10,\"input\":7000.0,\"paced\":7010.0,\"swap_begin\":7015.0,\"swap_end\":7022.0},"
      "{\"f\":11,\"input\":8000.0,\"paced\":8009.0,\"swap_begin\":8014.0,\"swap_end\":8021.0},"
      "{\"f\":12,\"input\":9000.0,\"paced\":9008.0,\"swap_begin\":9013.0,\"swap_end\":9020.0},"
      "{\"f\":13,\"input\":10000.0,\"paced\":10007.0,\"swap_begin\":10012.0,\"swap_end\":10019.0},"
      "{\"f\":14,\"input\":11000.0,\"paced\":11006.0,\"swap_begin\":11011.0,\"swap_end\":11018.0},"
      "{\"f\":15,\"input\":12000.0,\"paced\":12005.0,\"swap_begin\":12010.0,\"swap_end\":12017.0},"
      "{\"f\":16,\"input\":13000.0,\"paced\":13004.0,\"swap_begin\":13009.0,\"swap_end\":13016.0},"
      "{\"f\":17,\"input\":14000.0,\"paced\":14003.0,\"swap_begin\":14008.0,\"swap_end\":14015.0},"
      "{\"f\":18,\"input\":15000.0,\"paced\":15002.0,\"swap_begin\":15007.0,\"swap_end\":15014.0},"
      "{\"f\":19,\"input\":16000.0,\"paced\":16001.0,\"swap_begin\":16006.0,\"swap_end\":16013.0}"
      "]");

  // Buffers too small: the length is the bytes written, and the raw list still closes.
  for (size_t size : {1u, 2u, 3u, 40u, 150u, 300u}) {
    std::vector<char> small(size);
    const size_t n = latency_ring_summary_json(small.data(), size, 240);
    EXPECT_EQ(n, strlen(small.data())) << size;
    // Strictly less, because the terminating zero needs a byte too.
    EXPECT_LT(n, size);
    const size_t m = latency_ring_dump_json(small.data(), size, 5000);
    EXPECT_EQ(m, strlen(small.data())) << size;
    // Three bytes are the least that hold "[]" and its terminator; below that only the length is
    // checked.
    if (size >= 3) {
      ASSERT_GE(m, 2u) << size;
      EXPECT_EQ(small[0], '[');
      EXPECT_EQ(small[m - 1], ']') << size;
    }
  }
  // Many frames asked for: only those still in the ring, and the 16 KiB text ends whole.
  for (int f = 0; f < 5000; ++f) {
    g_ticks += 1000;
    latency_ring_frame_begin();
  }
  std::vector<char> big(16384);
  const size_t m = latency_ring_dump_json(big.data(), big.size(), 5000);
  EXPECT_EQ(m, strlen(big.data()));
  EXPECT_EQ(big[m - 1], ']');
  EXPECT_GE(big.size() - m, 1u);
  // A list cut short must drop a whole entry together with its comma, or the JSON would not parse.
  EXPECT_EQ(std::string(big.data()).find(",]"), std::string::npos);
  // The text starts at the oldest frame kept, so running out of room costs the newest frames.
  EXPECT_EQ(std::string(big.data()).rfind("[{\"f\":924,", 0),
            0u);  // 5020 frames, the oldest 924 reused
  latency_ring_use_clock(nullptr);
}

TEST(LatencyRing, DcmpOrdersAscending) {
  // The doubles are passed by address and the sign gives the order, as qsort expects of a
  // comparison function.
  const double a = 1, b = 2;
  EXPECT_EQ(dcmp(&a, &b), -1);
  EXPECT_EQ(dcmp(&b, &a), 1);
  EXPECT_EQ(dcmp(&a, &a), 0);
}

TEST(StarvationRing, RecordsNothing) {
  starvation_ring_reset();
  starvation_ring_record(1, 0x42, 1, 2, 3, 1);
  starvation_watchdog_heartbeat();
  starvation_watchdog_check();
  starvation_ring_pc_sample();
  EXPECT_EQ(starvation_ring_total(), 0u);
  StarvationRingRecord r;
  // The fill pattern makes a write to the record visible: a refused get must leave seq as eight
  // bytes of 0xAB.
  memset(&r, 0xAB, sizeof(r));
  EXPECT_EQ(starvation_ring_get(0, &r), 0);
  EXPECT_EQ(r.seq, 0xABABABABABABABABull);  // untouched
}

TEST(CardReadSummary, KeepsTheFirst32ReadsAndRestartsAfterReset) {
  card_read_summary_reset();
  uint8_t sector[128];
  for (int i = 0; i < 128; ++i) sector[i] = (uint8_t)i;
  // These two globals and the cycle counter are not arguments of the record call; each entry picks
  // them up when it is recorded.
  g_debug_current_func_addr = 0x80011000u;
  g_debug_last_store_pc = 0x80011008u;
  for (int i = 0; i < 40; ++i) {
    psx_cycle_count = 100 + i;
    // Forty reads exceed the 32 entries, and the last eight are dropped rather than replacing
    // older ones. Read 1 passes no sector data, and its 16 data bytes must come out zero.
    card_read_summary_record(i & 1, 0x52, i, 0x5A ^ i, 0x8B, i == 1 ? nullptr : sector);
  }
  // The destination goes to the newest entry kept, number 31, although reads 32 to 39 came after
  // it; entry 30 keeps 0.
  card_read_summary_set_dest(0x80100000u);
  std::vector<CardReadSummary> t(k_card_read_summary_capacity);
  ASSERT_EQ(card_read_summary_get(t.data()), 32u);
  // Without an output array the call still returns the number of entries.
  EXPECT_EQ(card_read_summary_get(nullptr), 32u);
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(t[i].seq, i);
    EXPECT_EQ(t[i].sector, i);
  }
  EXPECT_EQ(t[0].cycle, 100u);
  EXPECT_EQ(t[0].slot, 0u);
  EXPECT_EQ(t[1].slot, 1u);
  EXPECT_EQ(t[0].command, 0x52u);
  EXPECT_EQ(t[3].checksum, 0x5A ^ 3);
  EXPECT_EQ(t[0].data_index, 0x8Bu);
  EXPECT_EQ(t[0].current_function, 0x80011000u);
  EXPECT_EQ(t[0].last_store_pc, 0x80011008u);
  // An entry keeps the start of the sector; 16 of its 128 bytes are compared.
  EXPECT_EQ(memcmp(t[0].data, sector, 16), 0);
  const uint8_t zero[16] = {};
  EXPECT_EQ(memcmp(t[1].data, zero, 16), 0);
  EXPECT_EQ(t[31].destination, 0x80100000u);
  EXPECT_EQ(t[30].destination, 0u);

  card_read_summary_reset();
  // The destination must not be held over for the next read, whose entry below still has 0.
  card_read_summary_set_dest(0x80100000u);  // empty: nothing to set
  card_read_summary_record(0, 0x52, 7, 0, 0, sector);
  ASSERT_EQ(card_read_summary_get(t.data()), 1u);
  EXPECT_EQ(t[0].seq, 0u);
  EXPECT_EQ(t[0].destination, 0u);
  // The globals are shared with the other tests of the program, so they go back to zero.
  g_debug_current_func_addr = 0;
  g_debug_last_store_pc = 0;
  psx_cycle_count = 0;
}

TEST(CardDataWrites, CapturesTheNextWriteCarryingTheArmedByteOnce) {
  card_data_writes_reset();
  struct Step {
    uint32_t addr, value, width;
    int captured;
  };
  // Arms the watch for byte 0x5A; the other three values are stored with the capture as
  // card_state, card_index and slot.
  card_data_writes_arm(0x5A, 11, 7, 1);
  const Step steps[] = {
      {0x1000, 0x12345678, 4, 0},  // low byte differs
      {0x1004, 0x0000005A, 1, 1},  // captured, then disarmed
      {0x1008, 0x0000005A, 1, 0},
  };
  for (const Step& s : steps)
    EXPECT_EQ(card_data_writes_check(s.addr, s.value, s.width), s.captured) << s.addr;
  card_data_writes_arm(0x34, 12, 8, 0);
  // The match is on the low byte, 0x34 of 0x1234, while the entry stores the whole value.
  EXPECT_EQ(card_data_writes_check(0x2000, 0x1234, 2), 1);

  std::vector<CardDataWrite> ring(k_card_data_writes_capacity);
  uint64_t count = 0;
  uint32_t head = 0;
  // The result is the number of entries held, count is the total captured, and head is the slot
  // the next capture takes.
  EXPECT_EQ(card_data_writes_get(ring.data(), &count, &head), 2u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(head, 2u);
  EXPECT_EQ(ring[0].address, 0x1004u);
  EXPECT_EQ(ring[0].value, 0x5Au);
  EXPECT_EQ(ring[0].width, 1u);
  EXPECT_EQ(ring[0].card_state, 11u);
  EXPECT_EQ(ring[0].card_index, 7u);
  EXPECT_EQ(ring[0].slot, 1u);
  EXPECT_EQ(ring[1].seq, 1u);
  EXPECT_EQ(ring[1].value, 0x1234u);  // the whole halfword
  EXPECT_EQ(ring[1].width, 2u);

  // A reset also cancels a pending arm.
  card_data_writes_arm(0x77, 10, 0, 0);
  card_data_writes_reset();
  // The byte matches the cancelled arm, so a capture here would mean that the reset had left it
  // pending.
  EXPECT_EQ(card_data_writes_check(0x3000, 0x77, 1), 0);
  EXPECT_EQ(card_data_writes_get(nullptr, nullptr, nullptr), 0u);
}

TEST(CardDataWrites, RingKeepsTheLast4096Captures) {
  card_data_writes_reset();
  for (uint32_t i = 0; i < 5000; ++i) {
    // A capture uses up the arm, so each write needs a new one.
    card_data_writes_arm(0x11, 10, 0, 0);
    card_data_writes_check(4 * i, 0x11, 4);
  }
  std::vector<CardDataWrite> ring(k_card_data_writes_capacity);
  uint64_t count = 0;
  uint32_t head = 0;
  EXPECT_EQ(card_data_writes_get(ring.data(), &count, &head), 4096u);
  EXPECT_EQ(count, 5000u);
  // 5000 captures wrap once: head is 5000 - 4096 = 904, slot 904 still holds capture 904, and slot
  // 903 holds capture 4999.
  EXPECT_EQ(head, 5000u % 4096u);
  EXPECT_EQ(ring[(head + 4095) % 4096].seq, 4999u);  // newest just before the head
  EXPECT_EQ(ring[head].seq, 5000u - 4096u);          // oldest at the head
  card_data_writes_reset();
}

}  // namespace
