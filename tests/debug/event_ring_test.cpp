// The event ring: its window after wrapping, the stored fields, the names and both dumps.
#include "debug/event_ring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "report_files.h"

namespace {

// Recording 70000 events into a ring of 65536 overwrites the first 70000 - 65536 = 4464, numbered
// 0 to 4463. The file must therefore run from 4464 to 69999.
TEST(EventRing, SeventyThousandRecordsKeepTheNewest65536) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  // The ring is state shared by the whole process, so each test clears it before recording.
  event_ring_clear();
  for (int i = 0; i < 70000; ++i) event_ring_record_aux(9, 1, i);
  EXPECT_EQ(event_ring_dump_file("ring.json"), 65536);
  const std::string text = slurp("ring.json");
  // With a start position of 0, rfind can match only at the very beginning, so the oldest kept
  // record must open the array.
  EXPECT_EQ(text.rfind("[{\"seq\":4464,", 0), 0u);
  EXPECT_NE(text.find("{\"seq\":69999,"), std::string::npos);
  EXPECT_EQ(text.find("{\"seq\":4463,"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
  EXPECT_EQ(json_check("ring.json"), "");
  unlink("ring.json");
}

TEST(EventRing, EmptyRingDumpsAnEmptyArray) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  event_ring_clear();
  // An empty ring still writes a file and returns 0 records; the unopenable path below returns -1,
  // which keeps failure distinct from empty.
  EXPECT_EQ(event_ring_dump_file("ring.json"), 0);
  EXPECT_EQ(slurp("ring.json"), "[]\n");
  unlink("ring.json");
  char buf[1024];
  EXPECT_EQ(event_ring_dump_json(buf, sizeof(buf), 64), strlen("{\"total\":0,\"events\":[]}"));
  EXPECT_STREQ(buf, "{\"total\":0,\"events\":[]}");
  EXPECT_EQ(event_ring_dump_file("/nonexistent-dir/ring.json"), -1);
}

// One record to store and a piece of the dump it must produce. With with_aux false, aux is not
// passed on, so the 77 in the first two rows must not show up.
struct FieldCase {
  const char* name;
  int kind, detail, aux;
  bool with_aux;
  const char* expect;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class EventFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(EventFields, AreStoredInTheirWidthsAndNamed) {
  const FieldCase& c = GetParam();
  event_ring_clear();
  if (c.with_aux)
    event_ring_record_aux(c.kind, c.detail, c.aux);
  else
    event_ring_record(c.kind, c.detail);
  char buf[2048];
  const size_t n = event_ring_dump_json(buf, sizeof(buf), 0);
  EXPECT_EQ(n, strlen(buf));
  EXPECT_NE(std::string(buf).find(c.expect), std::string::npos) << buf;
  // Holds because of the clear above: the single record is number 0 and the total is 1.
  EXPECT_NE(std::string(buf).find("{\"total\":1,\"events\":[{\"seq\":0,"), std::string::npos) << buf;
}

// Values wider than their field keep the low bits: kind 0x10005 becomes 5, DMA_KICK, and detail
// 0x1FF becomes 0xFF, printed as 255. Kinds 0 and 11 both print as NONE.
INSTANTIATE_TEST_SUITE_P(
    Records, EventFields,
    ::testing::Values(FieldCase{"plain_record_has_aux_0", 6, 2, 77, false, "\"kind\":\"DMA_DONE\",\"mode\":\"STATIC\""},
                      FieldCase{"aux_zero", 6, 2, 77, false, "\"detail\":2,\"aux\":\"0x00000000\"}"},
                      FieldCase{"kind_16_bits", 0x10005, 1, 0, true, "\"kind\":\"DMA_KICK\""},
                      FieldCase{"detail_8_bits", 9, 0x1FF, 0x1234, true, "\"detail\":255,\"aux\":\"0x00001234\"}"},
                      FieldCase{"kind_0_none", 0, 0, 0, true, "\"kind\":\"NONE\""},
                      FieldCase{"kind_11_none", 11, 0, 0, true, "\"kind\":\"NONE\""}),
    [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

// The tail returns what it wrote: a small buffer holds fewer records, never a longer count.
struct TailCase {
  const char* name;
  size_t size;
  int n;
  int records;
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class EventTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(EventTail, TakesTheNewestAndReturnsTheBytesWritten) {
  const TailCase& c = GetParam();
  event_ring_clear();
  // 300 is more than the default tail of 256, so the default and the full dump give different
  // counts; the newest record is number 299.
  for (int i = 0; i < 300; ++i) event_ring_record(1, 0);
  // Eight guard bytes follow the size passed to the dump, and a write past that size would change
  // the first of them, checked below.
  std::string buf(c.size + 8, '\x7f');
  const size_t n = event_ring_dump_json(buf.data(), c.size, c.n);
  EXPECT_EQ(n, strlen(buf.c_str()));
  // Strictly less, because the terminating null also has to fit in the size.
  EXPECT_LT(n, c.size);
  EXPECT_EQ(buf[c.size], '\x7f');
  int records = 0;
  for (size_t at = buf.find("{\"seq\":"); at != std::string::npos && at < n; at = buf.find("{\"seq\":", at + 1)) ++records;
  EXPECT_EQ(records, c.records);
  if (c.records == 1) {
    EXPECT_NE(buf.find("{\"seq\":299,"), std::string::npos);
  }
}

// A count of 0 or below selects 256 records, and 4000 is capped at the 300 held. Buffers of 500
// and 8 bytes hold no record, yet the text must still be terminated.
INSTANTIATE_TEST_SUITE_P(Sizes, EventTail,
                         ::testing::Values(TailCase{"default_256", 1 << 20, 0, 256}, TailCase{"negative_256", 1 << 20, -5, 256},
                                           TailCase{"one", 4096, 1, 1}, TailCase{"all_300", 1 << 20, 4000, 300},
                                           TailCase{"no_room_for_a_record", 500, 10, 0}, TailCase{"tiny", 8, 10, 0}),
                         [](const ::testing::TestParamInfo<TailCase>& i) { return std::string(i.param.name); });

}  // namespace
