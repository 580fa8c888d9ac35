// The MDEC's start-up (self-test, complete reset), its save-state section and the debug
// snapshot.
#include <gtest/gtest.h>

#include <cstring>

#include "mdec_encoder.h"
#include "mdec_test_util.h"
#include "runtime/psx_cycles.h"

namespace {

using namespace mdec_test;

class MdecState : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before mdec_init, so each test starts at the same non-zero time and its sections and
    // ages are repeatable.
    psx_cycle_count = 5000000;
    mdec_init();
  }
};

uint32_t get32(const std::vector<uint8_t>& s, size_t off) {
  // The top byte is widened before the shift; as a plain int, a value of 0x80 or more would be
  // shifted into the sign bit.
  return s[off] | s[off + 1] << 8 | s[off + 2] << 16 | (uint32_t)s[off + 3] << 24;
}
void set32(std::vector<uint8_t>& s, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[off + i] = (uint8_t)(v >> (8 * i));
}
uint64_t get64(const std::vector<uint8_t>& s, size_t off) {
  return get32(s, off) | (uint64_t)get32(s, off + 4) << 32;
}

// The largest size_t cannot be a real offset, so it can mark the cases that patch no field.
constexpr size_t k_unchanged = ~(size_t)0;
// Byte offsets into the section header. The age is 64 bits wide, so the header ends at 332 + 8 =
// 340, the size of an idle section.
constexpr size_t k_off_expected = 8, k_off_out_pos = 48, k_off_received = 324, k_off_out_len = 328,
                 k_off_age = 332;

// The encoder's test picture, sent as 24-bit decode input.
struct Picture {
  mdec_encoder::Stream s;
  std::vector<uint32_t> words;
};
Picture test_picture() {
  uint32_t w, h;
  std::vector<uint8_t> rgb;
  mdec_encoder::make_picture("test", &w, &h, &rgb);
  Picture p;
  p.s = mdec_encoder::encode_picture(rgb.data(), w, h, 1);
  p.words = words_of(p.s.data);
  return p;
}

TEST_F(MdecState, SelfTestPasses) {
  char msg[160];
  EXPECT_EQ(mdec_self_test(msg, sizeof msg), 0) << msg;
  // The self-test runs on the live decoder state, so it has to put the matrix, depth and sign flag
  // back afterwards.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(g_mdec_tables.idct[i], 0) << "matrix cleared afterwards";
  EXPECT_EQ(g_mdec.depth, MDEC_DEPTH_15);
  EXPECT_EQ(g_mdec.out_signed, 0);
}

TEST_F(MdecState, InitIsComplete) {
  const std::vector<uint8_t> fresh = section();
  const Picture p = test_picture();
  // From here to the status read the test disturbs as much as it can: tables, DMA bits, a finished
  // decode with one word read, and a second command that gets 1 of its 40 words.
  load_quant(p.s.quant, p.s.quant + 64);
  load_idct(p.s.idct);
  mdec_write(MDEC_PORT_STATUS, MDEC_CTRL_DMA_IN | MDEC_CTRL_DMA_OUT);
  send(cmd_decode(MDEC_DEPTH_24, (uint32_t)p.words.size(), MDEC_CMD_OUT_BIT15), p.words);
  mdec_read(MDEC_PORT_DATA);
  put(cmd_decode(MDEC_DEPTH_15, 40));
  put(0x12345678u);
  status();
  // Guards the test itself: if the steps above had changed nothing, the comparison after mdec_init
  // would prove nothing.
  ASSERT_NE(section(), fresh);
  mdec_init();
  EXPECT_EQ(section(), fresh);
  EXPECT_EQ(mdec_get_decode_count(), 0u);
  EXPECT_EQ(mdec_recently_active(1000), 0);
}

TEST_F(MdecState, ResetKeepsTablesAndMatrix) {
  const Picture p = test_picture();
  load_quant(p.s.quant, p.s.quant + 64);
  load_idct(p.s.idct);
  // A copy of the whole struct, so the memcmp after the reset covers the quantiser tables as well
  // as the matrix.
  const MdecTables before = g_mdec_tables;
  send(cmd_decode(MDEC_DEPTH_24, (uint32_t)p.words.size()), p.words);
  mdec_write(MDEC_PORT_STATUS, MDEC_CTRL_RESET);
  EXPECT_EQ(memcmp(&before, &g_mdec_tables, sizeof before), 0);
  EXPECT_EQ(state().macroblocks, 0u);
  EXPECT_EQ(state().out_len, 0u);
  EXPECT_EQ(mdec_get_decode_count(), 1u) << "the decode count is not part of the registers";
}

TEST_F(MdecState, IdleSectionIsTheHeaderAlone) {
  EXPECT_EQ(mdec_snapshot_bytes(), 340u);
  const std::vector<uint8_t> s = section();
  EXPECT_EQ(get32(s, 0), 1u);
  EXPECT_EQ(get64(s, k_off_age), MDEC_SNAPSHOT_AGE_NEVER) << "no colour decode yet";
}

// Half of a decode fed, saved, loaded into a decoder that never grew its input buffer, and
// fed the rest: the same pixels as a decode in one go. The expected count (5,000+ halfwords)
// is far above what the received part alone would need.
TEST_F(MdecState, StateSavedMidFeedResumesIntoABufferLargeEnoughForTheRest) {
  const Picture p = test_picture();
  load_quant(p.s.quant, p.s.quant + 64);
  load_idct(p.s.idct);
  send(cmd_decode(MDEC_DEPTH_24, (uint32_t)p.words.size()), p.words);
  const std::vector<uint8_t> whole = drain();
  ASSERT_EQ(whole.size(), 4u * 768);

  // A quarter of the words goes in before the save. Each is four bytes, which gives the 340 + 4 *
  // half expected below.
  const size_t half = p.words.size() / 4;
  put(cmd_decode(MDEC_DEPTH_24, (uint32_t)p.words.size()));
  for (size_t i = 0; i < half; ++i) put(p.words[i]);
  const std::vector<uint8_t> saved = section();
  EXPECT_EQ(saved.size(), 340u + 4 * half);

  free(g_mdec_buf.in);  // a process that never saw a large command
  free(g_mdec_buf.out);
  // The pointers were just freed, so they are cleared before mdec_init can use them again.
  g_mdec_buf = MdecBuffers{};
  mdec_init();
  // in_cap counts halfwords, hence the factor of two. The buffer has to be too small here, or the
  // load would have no need to grow it.
  ASSERT_LT(g_mdec_buf.in_cap, p.words.size() * 2);
  ASSERT_EQ(mdec_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
  EXPECT_GE(g_mdec_buf.in_cap, p.words.size() * 2);
  // Saving again straight after the load must give the same bytes, which shows that no field was
  // lost or altered on the way in.
  EXPECT_EQ(section(), saved);
  for (size_t i = half; i < p.words.size(); ++i) put(p.words[i]);
  EXPECT_EQ(drain(), whole);
}

TEST_F(MdecState, SectionWithOutputRoundTrips) {
  const Picture p = test_picture();
  load_quant(p.s.quant, p.s.quant + 64);
  load_idct(p.s.idct);
  send(cmd_decode(MDEC_DEPTH_24, (uint32_t)p.words.size(), MDEC_CMD_OUT_SIGNED), p.words);
  // Ten words of four bytes move the read position to 40, the value checked below.
  for (int i = 0; i < 10; ++i) mdec_read(MDEC_PORT_DATA);
  psx_cycle_count += 777;
  const std::vector<uint8_t> saved = section();
  EXPECT_EQ(get64(saved, k_off_age), 777u);
  EXPECT_EQ(get32(saved, k_off_out_pos), 40u);
  const std::vector<uint8_t> rest = drain();

  mdec_init();
  // The clock differs from the one at the save. The age still has to be 777, so the section
  // carries the time passed since the decode and not a clock reading.
  psx_cycle_count = 90000000;
  ASSERT_EQ(mdec_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
  EXPECT_EQ(mdec_color_age_cycles(), 777u);
  EXPECT_EQ(section(), saved);
  EXPECT_EQ(drain(), rest);
}

TEST_F(MdecState, NeverDecodedStaysNeverAcrossALoad) {
  const std::vector<uint8_t> saved = section();
  psx_cycle_count = 123456789;
  ASSERT_EQ(mdec_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
  // Even a window of 0 cycles must not count as active: the marker for no decode may not turn into
  // a real time when the clock has moved.
  EXPECT_EQ(mdec_recently_active(0), 0);
  EXPECT_EQ(mdec_color_age_cycles(), ~0ull);
  // A section of an older writer, with the age 1000, reads as a decode that long ago.
  std::vector<uint8_t> old = saved;
  for (int i = 0; i < 8; ++i) old[k_off_age + i] = (uint8_t)(1000ull >> (8 * i));
  ASSERT_EQ(mdec_snapshot_read(old.data(), (uint32_t)old.size()), 1);
  EXPECT_EQ(mdec_color_age_cycles(), 1000u);
}

// One way to spoil a section: overwrite a header field, change the length, or both.
struct Damage {
  const char* name;
  size_t offset;  // u32 field changed, or k_unchanged
  uint32_t value;
  int32_t length_change;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.name;
}

class DamagedMdecSection : public MdecState, public ::testing::WithParamInterface<Damage> {};

// A section saved mid-feed with output: each damage is refused and changes nothing.
TEST_P(DamagedMdecSection, IsRefusedWithNothingChanged) {
  const Damage& d = GetParam();
  const Picture p = test_picture();
  load_quant(p.s.quant, p.s.quant + 64);
  load_idct(p.s.idct);
  // Leaves 15-bit output waiting, then opens a command of 300 words, 600 halfwords, of which 100
  // words arrive. The damage cases below are built on these numbers.
  send(cmd_decode(MDEC_DEPTH_15, (uint32_t)p.words.size()), p.words);
  put(cmd_decode(MDEC_DEPTH_24, 300));
  for (int i = 0; i < 100; ++i) put(0xFE00FE00u);
  std::vector<uint8_t> bad = section();
  if (d.offset != k_unchanged) set32(bad, d.offset, d.value);
  bad.resize(bad.size() + d.length_change);
  // Something else in the decoder now, which a refused load must leave alone.
  mdec_write(MDEC_PORT_STATUS, MDEC_CTRL_RESET);
  // A small signed 8-bit decode makes the current state differ from the damaged section, so even a
  // partial load would show up in the comparison.
  send(cmd_decode(MDEC_DEPTH_8, 1, MDEC_CMD_OUT_SIGNED), {0xFE000000u});
  const std::vector<uint8_t> before = section();
  EXPECT_EQ(mdec_snapshot_read(bad.data(), (uint32_t)bad.size()), 0);
  EXPECT_EQ(section(), before);
}

// Several values sit just past a limit: 131072 is above the 2 * 65535 = 131070 halfwords a command
// can ask for, 601 is one above the 600 expected, and 8388609 is 8 MiB plus one. A received count
// of 600 is legal in itself, but needs 1200 input bytes where the section has only 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedMdecSection,
    ::testing::Values(Damage{"version_2", 0, 2, 0},
                      Damage{"expected_above_the_largest_command", k_off_expected, 131072, 0},
                      Damage{"received_above_expected", k_off_received, 601, 0},
                      Damage{"read_position_past_the_output", k_off_out_pos, 0x7FFFFFF0u, 0},
                      Damage{"output_longer_than_the_limit", k_off_out_len, 8388609, 0},
                      Damage{"section_cut_short", k_unchanged, 0, -1},
                      Damage{"input_bytes_missing", k_off_received, 600, 0}),
    [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST_F(MdecState, ShortOrNullSectionsAreRefused) {
  std::vector<uint8_t> s = section();
  EXPECT_EQ(mdec_snapshot_read(nullptr, 340), 0);
  // One byte less than the header is refused; exactly 340 is enough for an idle decoder.
  EXPECT_EQ(mdec_snapshot_read(s.data(), 339), 0);
  EXPECT_EQ(mdec_snapshot_read(s.data(), 340), 1);
  s.resize(400, 0xAB);
  EXPECT_EQ(mdec_snapshot_read(s.data(), 400), 1) << "bytes after the output are ignored";
}

TEST_F(MdecState, DebugSnapshotNamesTheRegisters) {
  mdec_write(MDEC_PORT_STATUS, MDEC_CTRL_DMA_IN);
  put(cmd_decode(MDEC_DEPTH_24, 10, MDEC_CMD_OUT_SIGNED));
  put(0xFE00FE00u);
  // Read before the snapshot is taken, because last_status has to equal what this read returned.
  const uint32_t s = status();
  const MdecDebugState d = state();
  EXPECT_EQ(d.command, cmd_decode(MDEC_DEPTH_24, 10, MDEC_CMD_OUT_SIGNED));
  // Counted in halfwords: the 10 words of the command give 20, and the one word sent gives 2.
  EXPECT_EQ(d.expected, 20u);
  EXPECT_EQ(d.received, 2u);
  EXPECT_EQ(d.depth, (uint32_t)MDEC_DEPTH_24);
  EXPECT_EQ(d.out_signed, 1u);
  EXPECT_EQ(d.busy, 1u);
  EXPECT_EQ(d.dma_in, 1u);
  EXPECT_EQ(d.dma_out, 0u);
  EXPECT_EQ(d.last_status, s);
  EXPECT_EQ(mdec_debug_get_event_total(), 0u);
  // A null pointer must be accepted; the call only has to return.
  mdec_debug_get_state(nullptr);
}

}  // namespace
