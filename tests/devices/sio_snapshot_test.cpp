// The controller port's save-state section: the layout round trip, the older 16-byte-shorter
// form, refused lengths and out-of-range fields, and the values derived on reading.
#include <gtest/gtest.h>

#include <vector>

#include "devices/sio.h"
#include "devices/sio_state.h"
#include "sio_test_util.h"

namespace {

using namespace sio_test;

std::vector<uint8_t> section(void) {
  std::vector<uint8_t> b(sio_snapshot_bytes());
  sio_snapshot_write(b.data());
  return b;
}

// A port in the middle of things: an analog pad replying, a byte shifting, one buffered.
void busy_port(void) {
  reset();
  sio_connect_pad(1);
  sio_set_pad_analog(1, 1, 1, 2, 3, 4);
  g_sio_pads.rumble_map[1][2] = 0x01;
  g_sio_pads.rumble_large[1] = 0x77;
  select(1);
  exchange(0x01);
  // 0x42 starts to shift and 0x00 is buffered; run(100) leaves 988 of the 1,088 cycles, so the
  // section catches a transfer partly done.
  data(0x42);
  data(0x00);
  run(100);
  g_mc_slots[1].flag = 0;
  g_mc_slots[0].data[5] = 0xAB;
}

TEST(SioSnapshot, SizeAndPartEnds) {
  EXPECT_EQ(sio_snapshot_bytes(), (uint32_t)SIO_SNAPSHOT_BYTES);
  SioSnapshotSectionEnds e;
  // Each end is a running offset: the header takes bytes 0-9, the pads 10-37, the memory card
  // 38-474, the transfer timing 475-532, and 24 more bytes reach 557. The tests below patch raw
  // offsets, so a changed layout must move them too.
  sio_snapshot_section_ends(&e);
  EXPECT_EQ(e.header, 10u);
  EXPECT_EQ(e.pads, 38u);
  EXPECT_EQ(e.memory_card, 475u);
  EXPECT_EQ(e.transfer_timing, 533u);
  EXPECT_EQ(e.total, 557u);
}

TEST(SioSnapshot, RoundTripReproducesTheFields) {
  busy_port();
  const std::vector<uint8_t> saved = section();
  EXPECT_EQ(saved[6] | saved[7] << 8, sio_peek_ctrl()) << "CTRL at offset 6";
  EXPECT_EQ(saved[11], 1) << "port 2 analog";
  // The port is cleared first, so the fields compared below can only come from the section.
  reset();
  ASSERT_EQ(sio_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
  EXPECT_EQ(section(), saved);
  EXPECT_EQ(g_sio_pads.active_logical, 1);
  EXPECT_EQ(g_sio.shift_active, 1);
  EXPECT_EQ(g_sio.tx_buffered, 1);
  EXPECT_EQ(g_sio_pads.rumble_large[1], 0x77);
  // The exchange goes on where it was.
  run(SIO_BYTE_CYCLES);
  EXPECT_EQ(rx(), PAD_ID_ANALOG);
}

TEST(SioSnapshot, OlderSectionLoadsWithDefaultRumble) {
  busy_port();
  std::vector<uint8_t> saved = section();
  // The 16 bytes cut are the rumble fields of two ports, 6 map bytes plus large and small each: 2
  // x 8 = 16. busy_port left port 2's rumble set, so the defaults must be written by the read, not
  // left over.
  saved.resize(saved.size() - 16);
  ASSERT_EQ(sio_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
  const uint8_t want[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(0, memcmp(g_sio_pads.rumble_map[p], want, 6));
    EXPECT_EQ(g_sio_pads.rumble_large[p], 0);
    EXPECT_EQ(g_sio_pads.rumble_small[p], 0);
  }
}

TEST(SioSnapshot, RefusedSectionsChangeNothing) {
  busy_port();
  const std::vector<uint8_t> good = section();
  struct Case {
    const char* name;
    uint32_t length;
    uint32_t offset;  // byte to change, or ~0u
    uint8_t value;
  };
  // Two lengths are near misses: 541 and 557 are accepted, 542 and 556 are not.
  const Case cases[] = {
      {"length 556", 556, ~0u, 0},      {"length 542", 542, ~0u, 0},
      {"length 0", 0, ~0u, 0},          {"pad protocol state 3", 557, 13, 3},
      {"card state 23", 557, 38, 23},   {"card slot 2", 557, 42, 2},
      {"active device 3", 557, 471, 3}, {"bus owner 4", 557, 513, 4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    // Only the length argument gets shorter; the buffer keeps its 557 bytes.
    bad.resize(std::max<size_t>(bad.size(), c.length));
    if (c.offset != ~0u) bad[c.offset] = c.value;
    EXPECT_EQ(sio_snapshot_read(bad.data(), c.length), 0) << c.name;
    EXPECT_EQ(section(), good) << c.name << ": the port is unchanged";
  }
  EXPECT_EQ(sio_snapshot_read(nullptr, 557), 0);
}

TEST(SioSnapshot, CardDataIndexOutsideTheSectorIsRefused) {
  reset();
  g_mc.state = 10;  // sending data
  g_mc.data_idx = 127;
  std::vector<uint8_t> s = section();
  ASSERT_EQ(sio_snapshot_read(s.data(), (uint32_t)s.size()), 1);
  for (int32_t idx : {128, -1, 1000}) {
    // The bad index is live only while the section is written and goes back to 127 before the
    // read, so 127 afterwards shows that the refused read stored nothing.
    g_mc.data_idx = idx;
    s = section();
    g_mc.data_idx = 127;
    EXPECT_EQ(sio_snapshot_read(s.data(), (uint32_t)s.size()), 0) << idx;
    EXPECT_EQ(g_mc.data_idx, 127);
  }
  // Out of the data states the index is not used: 128 after a finished read is normal.
  g_mc.state = 0;
  g_mc.data_idx = 128;
  s = section();
  EXPECT_EQ(sio_snapshot_read(s.data(), (uint32_t)s.size()), 1);
}

TEST(SioSnapshot, DerivedValuesOnReading) {
  reset();
  std::vector<uint8_t> s = section();
  // Slot 2 matches neither port; the section still loads, with no active pad (-1).
  s[17] = 2;  // selected slot
  ASSERT_EQ(sio_snapshot_read(s.data(), (uint32_t)s.size()), 1);
  EXPECT_EQ(g_sio_pads.active_logical, -1);
  s = section();
  s[13] = SIO_PAD_REPLYING;
  // A reply length of 9 isn't refused like the fields in RefusedSectionsChangeNothing: the load
  // succeeds and the pad drops to idle with no reply left.
  s[29] = 9;  // reply length
  ASSERT_EQ(sio_snapshot_read(s.data(), (uint32_t)s.size()), 1);
  EXPECT_EQ(g_sio_pads.state, SIO_PAD_IDLE);
  EXPECT_EQ(g_sio_pads.response_len, 0);
  s = section();
  // Stored low byte first, so 0x34 and 0x12 come back as 0x1234.
  s[537] = 0x34;
  s[538] = 0x12;
  ASSERT_EQ(sio_snapshot_read(s.data(), (uint32_t)s.size()), 1);
  EXPECT_EQ(sio_get_seq(), 0x1234u);
}

}  // namespace
