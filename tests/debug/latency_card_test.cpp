// The latency ring's summary and raw list, the starvation ring's empty answers, and the
// memory-card read summary and data-write watch.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/latency_ring.h"
#include "debug/starvation_ring.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

namespace {

std::string summary(int window, size_t size = 4096) {
  std::vector<char> buf(size);
  const size_t n = latency_ring_summary_json(buf.data(), buf.size(), window);
  EXPECT_EQ(n, strlen(buf.data()));
  return std::string(buf.data(), n);
}

// The value of "key":<number> inside the named set of the summary.
double member(const std::string& text, const char* set, const char* key) {
  const size_t at = text.find(std::string("\"") + set + "\":{");
  if (at == std::string::npos) return -1e9;
  const size_t k = text.find(std::string("\"") + key + "\":", at);
  return atof(text.c_str() + k + strlen(key) + 3);
}

// The ring has no reset (the front end never needs one), so these tests run in the order the
// frames come: one test drives it from empty.
TEST(LatencyRing, FromNoFramesThroughTenFramesAndTheRawList) {
  EXPECT_EQ(summary(0),
            "{\"backend\":\"?\",\"present_mode\":1,\"frames\":0,"
            "\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
            "\"input_to_swap\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
            "\"swap_block\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
            "\"input_to_paced\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}}");
  char raw[4096];
  EXPECT_EQ(latency_ring_dump_json(raw, sizeof(raw), 0), 2u);
  EXPECT_STREQ(raw, "[]");
  latency_ring_mark(LATENCY_MARK_PACED);  // before the first frame: ignored
  latency_ring_restamp_input();

  latency_ring_set_backend("opengl-with-a-long-name");  // 15 characters are kept
  latency_ring_set_backend(nullptr);
  latency_ring_set_present_mode(2);
  for (int f = 0; f < 10; ++f) {
    latency_ring_frame_begin();
    latency_ring_mark(0);
    latency_ring_mark(4);
    latency_ring_mark(LATENCY_MARK_PACED);
    if (f != 3) {  // frame 3 presents without a swap
      latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
      latency_ring_mark(LATENCY_MARK_SWAP_END);
    }
  }
  const std::string s = summary(240);
  EXPECT_EQ(s.rfind("{\"backend\":\"opengl-with-a-l\",\"present_mode\":2,\"frames\":10,", 0), 0u) << s;
  EXPECT_EQ(member(s, "frame_period", "n"), 9);
  EXPECT_EQ(member(s, "input_to_paced", "n"), 10);
  EXPECT_EQ(member(s, "input_to_swap", "n"), 9);
  EXPECT_EQ(member(s, "swap_block", "n"), 9);
  EXPECT_LE(member(s, "input_to_paced", "min_us"), member(s, "input_to_paced", "p50_us"));
  EXPECT_LE(member(s, "input_to_paced", "p95_us"), member(s, "input_to_paced", "max_us"));
  EXPECT_EQ(member(summary(3), "frame_period", "n"), 3);

  ASSERT_GT(latency_ring_dump_json(raw, sizeof(raw), 5), 0u);
  const std::string list = raw;
  EXPECT_EQ(list.rfind("[{\"f\":5,\"input\":0.0,", 0), 0u) << list;
  EXPECT_NE(list.find("{\"f\":9,"), std::string::npos);
  EXPECT_EQ(list.find("{\"f\":4,"), std::string::npos);
  EXPECT_EQ(list.back(), ']');

  // Frame 3 with no swap shows -1.0 for both swap stamps.
  latency_ring_dump_json(raw, sizeof(raw), 7);
  const std::string seven = raw;
  const size_t f3 = seven.find("{\"f\":3,");
  ASSERT_NE(f3, std::string::npos);
  const std::string e3 = seven.substr(f3, seven.find('}', f3) - f3);
  EXPECT_NE(e3.find("\"swap_begin\":-1.0,\"swap_end\":-1.0"), std::string::npos) << e3;

  // Buffers too small: the length is the bytes written, and the raw list still closes.
  for (size_t size : {1u, 2u, 40u, 150u, 300u}) {
    std::vector<char> small(size);
    const size_t n = latency_ring_summary_json(small.data(), size, 240);
    EXPECT_EQ(n, strlen(small.data())) << size;
    EXPECT_LT(n, size);
    const size_t m = latency_ring_dump_json(small.data(), size, 5000);
    EXPECT_EQ(m, strlen(small.data())) << size;
    if (size >= 3) {
      ASSERT_GE(m, 2u) << size;
      EXPECT_EQ(small[0], '[');
      EXPECT_EQ(small[m - 1], ']') << size;
    }
  }
  std::vector<char> big(16384);
  for (int f = 0; f < 5000; ++f) latency_ring_frame_begin();
  const size_t m = latency_ring_dump_json(big.data(), big.size(), 5000);
  EXPECT_EQ(m, strlen(big.data()));
  EXPECT_EQ(big[m - 1], ']');
  EXPECT_EQ(std::string(big.data()).find(",]"), std::string::npos);
}

TEST(LatencyRing, PercentilesTakeTheFloorIndex) {
  struct Case {
    std::vector<double> v;
    double p50, p95;
  };
  const Case cases[] = {
      {{7}, 7, 7},
      {{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 11, 20},
  };
  for (const Case& c : cases) {
    std::vector<double> v = c.v;
    qsort(v.data(), v.size(), sizeof(double), dcmp);
    EXPECT_EQ(v[v.size() / 2], c.p50);
    EXPECT_EQ(v[v.size() * 95 / 100], c.p95);
  }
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
  memset(&r, 0xAB, sizeof(r));
  EXPECT_EQ(starvation_ring_get(0, &r), 0);
  EXPECT_EQ(r.seq, 0xABABABABABABABABull);  // untouched
}

TEST(CardReadSummary, KeepsTheFirst32ReadsAndRestartsAfterReset) {
  card_read_summary_reset();
  uint8_t sector[128];
  for (int i = 0; i < 128; ++i) sector[i] = (uint8_t)i;
  g_debug_current_func_addr = 0x80011000u;
  g_debug_last_store_pc = 0x80011008u;
  for (int i = 0; i < 40; ++i) {
    psx_cycle_count = 100 + i;
    card_read_summary_record(i & 1, 0x52, i, 0x5A ^ i, 0x8B, i == 1 ? nullptr : sector);
  }
  card_read_summary_set_dest(0x80100000u);
  std::vector<CardReadSummary> t(k_card_read_summary_capacity);
  ASSERT_EQ(card_read_summary_get(t.data()), 32u);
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
  EXPECT_EQ(memcmp(t[0].data, sector, 16), 0);
  const uint8_t zero[16] = {};
  EXPECT_EQ(memcmp(t[1].data, zero, 16), 0);
  EXPECT_EQ(t[31].destination, 0x80100000u);
  EXPECT_EQ(t[30].destination, 0u);

  card_read_summary_reset();
  card_read_summary_set_dest(0x80100000u);  // empty: nothing to set
  card_read_summary_record(0, 0x52, 7, 0, 0, sector);
  ASSERT_EQ(card_read_summary_get(t.data()), 1u);
  EXPECT_EQ(t[0].seq, 0u);
  EXPECT_EQ(t[0].destination, 0u);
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
  card_data_writes_arm(0x5A, 11, 7, 1);
  const Step steps[] = {
      {0x1000, 0x12345678, 4, 0},  // low byte differs
      {0x1004, 0x0000005A, 1, 1},  // captured, then disarmed
      {0x1008, 0x0000005A, 1, 0},
  };
  for (const Step& s : steps) EXPECT_EQ(card_data_writes_check(s.addr, s.value, s.width), s.captured) << s.addr;
  card_data_writes_arm(0x34, 12, 8, 0);
  EXPECT_EQ(card_data_writes_check(0x2000, 0x1234, 2), 1);

  std::vector<CardDataWrite> ring(k_card_data_writes_capacity);
  uint64_t count = 0;
  uint32_t head = 0;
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
  EXPECT_EQ(card_data_writes_check(0x3000, 0x77, 1), 0);
  EXPECT_EQ(card_data_writes_get(nullptr, nullptr, nullptr), 0u);
}

TEST(CardDataWrites, RingKeepsTheLast4096Captures) {
  card_data_writes_reset();
  for (uint32_t i = 0; i < 5000; ++i) {
    card_data_writes_arm(0x11, 10, 0, 0);
    card_data_writes_check(4 * i, 0x11, 4);
  }
  std::vector<CardDataWrite> ring(k_card_data_writes_capacity);
  uint64_t count = 0;
  uint32_t head = 0;
  EXPECT_EQ(card_data_writes_get(ring.data(), &count, &head), 4096u);
  EXPECT_EQ(count, 5000u);
  EXPECT_EQ(head, 5000u % 4096u);
  EXPECT_EQ(ring[(head + 4095) % 4096].seq, 4999u);  // newest just before the head
  EXPECT_EQ(ring[head].seq, 5000u - 4096u);          // oldest at the head
  card_data_writes_reset();
}

}  // namespace
