// Memory cards behind the controller port: probe, read, write and identify exchanges, the
// per-card FLAG, sector limits, checksums, and a save that is not stored never ending 'G'.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_state.h"
#include "runtime/memory.h"
#include "sio_test_util.h"

namespace fs = std::filesystem;

namespace {

using namespace sio_test;

typedef std::vector<uint8_t> Bytes;

// A file that cannot be opened gives an empty vector and no error, so the write test checks the
// size before it indexes into the result.
std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

class SioCard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("sio_card_" + std::to_string((long)getpid()));
    // Leftover card files would be loaded as they are; removing them first gives each test blank
    // cards with FLAG 0x08.
    fs::remove_all(dir_);
    reset();
    memcard_init(dir_.c_str());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One select period; every byte but the last acknowledged.
  Bytes talk(int port, const Bytes& out) {
    const std::vector<Byte> got = transaction(port, out);
    // For a 140-byte read, bytes 0 to 138 must be acknowledged and byte 139 must not. The helper
    // therefore suits only commands sent to their full length; refused or shortened ones go
    // through transaction().
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].ack, i + 1 < got.size()) << "byte " << i;
    return replies(got);
  }
  // Builds a whole read of sector msb * 256 + lsb: ten leading bytes, then filler to clock out 128
  // data bytes, the checksum and the end byte. Data starts at reply 10.
  static Bytes read_cmd(uint8_t msb, uint8_t lsb) {
    Bytes out = {0x81, MC_CMD_READ, 0, 0, msb, lsb, 0, 0, 0, 0};
    out.insert(out.end(), 128 + 2, 0);
    return out;
  }
  // Builds a whole write of 138 bytes: six leading, 128 of data, the checksum and three closing.
  // The checksum is the XOR of both sector bytes and the data; a nonzero checksum_delta spoils it.
  static Bytes write_cmd(uint8_t msb, uint8_t lsb, const uint8_t data[128],
                         int checksum_delta = 0) {
    Bytes out = {0x81, MC_CMD_WRITE, 0, 0, msb, lsb};
    uint8_t x = (uint8_t)(msb ^ lsb);
    for (int i = 0; i < 128; ++i) {
      out.push_back(data[i]);
      x ^= data[i];
    }
    out.push_back((uint8_t)(x + checksum_delta));
    out.insert(out.end(), 3, 0);
    return out;
  }
  fs::path dir_;
};

TEST_F(SioCard, BlankSectorZeroReads) {
  const Bytes r = talk(0, read_cmd(0, 0));
  ASSERT_EQ(r.size(), 140u);
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 10),
            (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}));
  EXPECT_EQ(r[10], 0x4D);
  EXPECT_EQ(r[11], 0x43);
  for (int i = 2; i < 127; ++i) EXPECT_EQ(r[10 + i], 0) << i;
  // Byte 127 of the sector is the XOR of the rest: 0x4D ^ 0x43 = 0x0E. It cancels the others, and
  // the sector number is 0, so the checksum sent next is 0.
  EXPECT_EQ(r[137], 0x0E);
  EXPECT_EQ(r[138], 0x00) << "checksum";
  EXPECT_EQ(r[139], MC_STATUS_GOOD);
}

// Sector 0x0400 is 1024, one past the last sector, 1023. The 128 bytes of 0xFF cancel in pairs,
// which leaves the high sector byte, 0x04, as the checksum.
TEST_F(SioCard, SectorPastTheCardReadsFFAndEndsFF) {
  const Bytes r = talk(0, read_cmd(0x04, 0x00));
  for (int i = 0; i < 128; ++i) ASSERT_EQ(r[10 + i], 0xFF) << i;
  EXPECT_EQ(r[138], 0x04);
  EXPECT_EQ(r[139], 0xFF);
}

TEST_F(SioCard, WriteStoresTheSectorAndClearsThatCardsFlag) {
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = (uint8_t)(i * 3);
  const Bytes r = talk(0, write_cmd(0x01, 0x23, data));
  // The card repeats each sector byte one position late: 0x01 is sent at index 4 and comes back at
  // index 5.
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 7), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x23}));
  EXPECT_EQ(r.back(), MC_STATUS_GOOD);
  const std::vector<uint8_t> file = read_all(dir_ / "card1.mcd");
  ASSERT_EQ(file.size(), MEMCARD_BYTES);
  EXPECT_EQ(0, memcmp(&file[0x123 * 128], data, 128)) << "written to the file at once";
  // The second reply byte is the FLAG. The completed write turned it from 0x08 to 0x00.
  EXPECT_EQ(talk(0, {0x81, MC_CMD_IDENTIFY, 0, 0, 0, 0, 0, 0})[1], 0x00) << "this card's FLAG";
  EXPECT_EQ(talk(1, {0x81, MC_CMD_IDENTIFY, 0, 0, 0, 0, 0, 0})[1], 0x08)
      << "the other card keeps its own";
  const Bytes back = talk(0, read_cmd(0x01, 0x23));
  EXPECT_EQ(0, memcmp(&back[10], data, 128));
}

TEST_F(SioCard, BadChecksumEndsNAndLeavesTheFile) {
  const std::vector<uint8_t> before = read_all(dir_ / "card1.mcd");
  uint8_t data[128];
  memset(data, 0x99, sizeof data);
  // The 128 equal bytes cancel out, so the right checksum for sector 5 is 5; the delta of 1 sends
  // 6 instead.
  EXPECT_EQ(talk(0, write_cmd(0, 5, data, 1)).back(), MC_STATUS_BAD);
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), before);
  // The checksum is correct this time, so the refusal comes from the sector number alone and has
  // its own end byte.
  EXPECT_EQ(talk(0, write_cmd(0x04, 0, data)).back(), 0xFF) << "past the card";
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), before);
}

TEST_F(SioCard, RefusedWriteEndsN) {
  // The card vanishes under the command (a host rebinding it to nothing readable).
  uint8_t data[128] = {};
  memcard_rebind_paths((dir_ / "gone" / "card1.mcd").c_str(), nullptr);
  memcard_reload_bound();
  g_mc.state = 0;
  select(0);
  // Probe while still present is not possible now; drive the write path on the live state.
  g_sio.active_device = SIO_DEVICE_CARD;
  // Puts the port where an accepted 0x81 would have left it. The loop below therefore starts at
  // the second byte and collects 137 replies instead of 138.
  g_mc.state = 1;
  g_sio.mc_slot = 0;
  std::vector<Byte> got;
  const Bytes out = write_cmd(0, 7, data);
  for (size_t i = 1; i < out.size(); ++i) got.push_back(exchange(out[i]));
  deselect();
  ASSERT_EQ(got.size(), 137u);
  EXPECT_EQ(got.back().reply, MC_STATUS_BAD);
}

// The last four replies give the card's size: 0x0400 sectors of 0x0080 bytes. An unknown command
// still has its probe acknowledged, but the command byte gets neither data nor an acknowledge.
TEST_F(SioCard, IdentifyAndUnknownCommand) {
  EXPECT_EQ(talk(0, {0x81, MC_CMD_IDENTIFY, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  const std::vector<Byte> got = transaction(0, {0x81, 0x11});
  EXPECT_EQ(replies(got), (Bytes{0xFF, 0xFF}));
  EXPECT_TRUE(got[0].ack);
  EXPECT_FALSE(got[1].ack);
}

TEST_F(SioCard, AbsentCardDoesNotAnswerItsProbe) {
  const MemcardInitConfig cfg{nullptr, 1, nullptr, 0};
  memcard_init_slots(dir_.c_str(), &cfg);
  const std::vector<Byte> got = transaction(1, {0x81, MC_CMD_READ});
  EXPECT_FALSE(got[0].ack);
  EXPECT_EQ(got[1].reply, 0xFF);
}

TEST_F(SioCard, CardAckWaitsForTheGuestToClearTheInterrupt) {
  select(0);
  i_stat = 1u << SIO_IRQ_LINE;
  const uint32_t irqs = g_sio_counters.irq_seq;
  data(0x81);
  // Long enough for the byte, the acknowledge delay and five retries, each of which finds the
  // interrupt still set and puts the delivery off again.
  run(SIO_BYTE_CYCLES + SIO_ACK_DELAY + 5 * SIO_ACK_RETRY);
  EXPECT_EQ(g_sio_counters.irq_seq, irqs) << "never stacked on an unacknowledged one";
  EXPECT_EQ(g_sio.pending_ack, 1);
  i_stat = 0;
  run(SIO_ACK_RETRY);
  EXPECT_EQ(g_sio_counters.irq_seq, irqs + 1);
}

TEST_F(SioCard, DeselectDeliversAScheduledCardAck) {
  select(0);
  data(0x81);
  run(SIO_BYTE_CYCLES);
  ASSERT_EQ(g_sio.pending_ack, 1);
  const uint32_t irqs = g_sio_counters.irq_seq;
  // Only the byte time has passed, so the acknowledge is still waiting out its delay. Releasing
  // select must deliver it at once, or the guest would lose that interrupt.
  ctrl(SIO_CTRL_TX_ENABLE | SIO_CTRL_ACK_IRQ_EN);  // select released, transmit still on
  EXPECT_EQ(g_sio_counters.irq_seq, irqs + 1);
  EXPECT_EQ(g_sio.pending_ack, 0);
}

TEST_F(SioCard, ProtocolActiveWhileACommandRuns) {
  EXPECT_EQ(sio_card_protocol_active(), 0);
  select(0);
  exchange(0x81);
  EXPECT_EQ(sio_card_protocol_active(), 1);
  deselect();
  EXPECT_EQ(sio_card_protocol_active(), 0);
}

}  // namespace
