// Sector timing (speed bit, divisors, instant mode), the delays of Pause and the seeks,
// delivery modes and the data the port and DMA hand out.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom_test_util.h"
#include "devices/cdrom.h"

using namespace cdt;

namespace {

// SetUp writes the same volume twice, as an image of plain 2,048-byte sectors and as a raw BIN/CUE
// pair, and mounts the plain one; a test that needs real sector headers mounts the cue.
class CdromRead : public ::testing::Test {
 protected:
  void SetUp() override {
    iso_ = sample_volume();
    disc_fixtures::write_bytes(dir_ / "disc.iso", iso_);
    std::string error;
    ASSERT_TRUE(mkdisc::write_bin_cue((dir_ / "disc.bin").string(), (dir_ / "disc.cue").string(), iso_, &error))
        << error;
    reset(iso_path().c_str());
  }
  std::string iso_path() const { return (dir_ / "disc.iso").string(); }
  std::string cue_path() const { return (dir_ / "disc.cue").string(); }

  // Reads the current sector through the data port.
  static std::vector<uint8_t> port_sector(size_t bytes) {
    cdrom_write(kStatus, 0);
    // Without the request bit the data port reads 0. Index 0 has to be selected first, because it
    // decides what port 3 means.
    cdrom_write(kPort3, 0x80);
    std::vector<uint8_t> out(bytes);
    for (uint8_t& b : out) b = cdrom_read(kPort2);
    return out;
  }

  disc_fixtures::TempDir dir_;
  std::vector<uint8_t> iso_;
};

TEST_F(CdromRead, FirstAndFollowingSectorTimes) {
  // Times are in cycles. A single-speed sector takes 451,584, mode 0x80 halves that, and a
  // non-zero divisor divides it again: 451,584 / 2 / 2 = 112,896. At these paces the first sector
  // takes two periods. Divisor 0 is instant mode, where the gap shrinks with the rate but not
  // below 500: 17,640 * 32 / 4,096 would be about 138.
  struct Case {
    uint8_t mode;
    int divisor;
    int rate;
    uint64_t first, next;
  } cases[] = {
      {0x00, 1, 32, 903168, 451584},
      {0x80, 1, 32, 451584, 225792},
      {0x00, 0, 32, 17640, 17640},
      {0x00, 0, 4096, 500, 500},
      {0x80, 2, 32, 225792, 112896},
      {0x08, 0, 32, 903168, 451584},  // the filter bit keeps real-time pacing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " divisor " << c.divisor << " rate " << c.rate);
    reset(nullptr);
    cdrom_set_speed(c.divisor);
    cdrom_set_instant_rate(c.rate);
    command_acked(0x0E, {c.mode});
    setloc(16);
    // Taken before the command, because the first delay counts from there. Issuing and
    // acknowledging a command spends no emulated cycles, so the differences can be compared
    // exactly.
    const uint64_t t0 = now();
    command_acked(0x06);
    const uint64_t t1 = run_until_flag(2000000);
    ASSERT_EQ(flag(), 1);
    EXPECT_EQ(t1 - t0, c.first);
    ack();
    const uint64_t t2 = run_until_flag(2000000);
    ASSERT_EQ(flag(), 1);
    EXPECT_EQ(t2 - t1, c.next);
    ack();
  }
}

TEST_F(CdromRead, SectorsComeInOrderWithTheirData) {
  const std::vector<uint8_t> raw = mkdisc::encode_raw_image(iso_);
  for (const std::string& image : {iso_path(), cue_path()}) {
    SCOPED_TRACE(image);
    reset(image.c_str());
    command_acked(0x0E, {0x80});
    setloc(16);
    command_acked(0x06);
    for (uint32_t lba = 16; lba < 19; ++lba) {
      ASSERT_NE(run_until_flag(1000000), 0u);
      ASSERT_EQ(flag(), 1);
      EXPECT_EQ(response().size(), 1u);
      EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
      const std::vector<uint8_t> got = port_sector(2048);
      EXPECT_EQ(0, std::memcmp(got.data(), iso_.data() + lba * 2048, 2048)) << "lba " << lba;
      EXPECT_EQ(cdrom_get_delivered_lba(), int32_t(lba));
      ack();
    }
    // Whole-sector mode on a raw image hands out header, subheader, data and error codes.
    command_acked(0x09);
    // Pause has a second response, which must be awaited and acknowledged so that it does not get
    // in the way of the next read.
    ASSERT_NE(run_until_flag(5000000), 0u);
    ack();
    command_acked(0x0E, {0xA0});
    setloc(16);
    command_acked(0x06);
    ASSERT_NE(run_until_flag(1000000), 0u);
    ASSERT_EQ(flag(), 1);
    if (image == cue_path()) {
      EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
      // 2,340 bytes are the raw 2,352 without the 12 sync bytes, hence the offset of 12 in the
      // comparison.
      const std::vector<uint8_t> got = port_sector(2340);
      EXPECT_EQ(0, std::memcmp(got.data(), raw.data() + 16 * 2352 + 12, 2340));
    } else {
      EXPECT_EQ(cdrom_dma_sector_word_count(), 515u) << "2,060 bytes: a made-up header before the data";
      const std::vector<uint8_t> got = port_sector(2060);
      // LBA 16 plus the 150 sectors before LBA 0 is 166, or 00:02:16 in BCD. Mode 2 and eight zero
      // subheader bytes follow, 12 bytes in all.
      const std::vector<uint8_t> header = {0x00, 0x02, 0x16, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12), header);
      EXPECT_EQ(0, std::memcmp(got.data() + 12, iso_.data() + 16 * 2048, 2048));
      EXPECT_EQ(cdrom_read(kPort2), 0) << "nothing past the sector";
    }
    ack();
  }
}

TEST_F(CdromRead, DmaReadsWordsOfTheCurrentSector) {
  command_acked(0x0E, {0x80});
  setloc(16);
  command_acked(0x06);
  ASSERT_NE(run_until_flag(1000000), 0u);
  EXPECT_EQ(cdrom_dma_ready(), 0) << "nothing before the request bit";
  cdrom_write(kStatus, 0);
  cdrom_write(kPort3, 0x80);
  ASSERT_EQ(cdrom_dma_ready(), 1);
  uint32_t words[512];
  // 512 words drain the 2,048-byte sector exactly; after that the controller is no longer ready
  // and a further read gives 0.
  for (uint32_t& w : words) w = cdrom_dma_read();
  EXPECT_EQ(0, std::memcmp(words, iso_.data() + 16 * 2048, 2048));
  EXPECT_EQ(cdrom_dma_ready(), 0);
  EXPECT_EQ(cdrom_dma_read(), 0u);
}

TEST_F(CdromRead, PauseWhileReadingAtLba0) {
  // Pause comes right after ReadN, before any sector is due. Its delay runs from the command and
  // halves at double speed: 2,249,168 / 2 = 1,124,584.
  struct Case {
    uint8_t mode;
    uint64_t delay;
  } cases[] = {{0x00, 2249168}, {0x80, 1124584}};
  for (const Case& c : cases) {
    reset(nullptr);
    command_acked(0x0E, {c.mode});
    setloc(0);
    command_acked(0x06);
    const uint64_t t = now();
    EXPECT_EQ(command_acked(0x09), std::vector<uint8_t>({0x02})) << "reading bit cleared in the first response";
    EXPECT_EQ(run_until_flag(3000000) - t, c.delay) << "mode " << int(c.mode);
    EXPECT_EQ(flag(), 2);
    ack();
  }
}

TEST_F(CdromRead, SeekTakesLongerBeyond16Sectors) {
  struct Case {
    int32_t target;
    uint64_t delay;
  } cases[] = {{17, 1806336}, {16, 2048}, {-16, 2048}, {-17, 1806336}};
  for (const Case& c : cases) {
    reset(nullptr);
    // The distance counts from this Setloc target to the next, with no seek run in between. The
    // limit is inclusive in both directions: 16 sectors take 2,048 cycles, 17 take 1,806,336,
    // which is four single-speed sector times.
    setloc(100);
    setloc(100 + c.target);
    const uint64_t t = now();
    EXPECT_EQ(command_acked(0x15), std::vector<uint8_t>({0x42}));
    EXPECT_EQ(run_until_flag(3000000) - t, c.delay) << "distance " << c.target;
    EXPECT_EQ(response(), std::vector<uint8_t>({0x22}));
    ack();
  }
}

TEST_F(CdromRead, ReadNAtTheRunningPositionDoesNotRestart) {
  command_acked(0x0E, {0x80});
  setloc(16);
  command_acked(0x06);
  ASSERT_NE(run_until_flag(1000000), 0u);
  ack();
  const uint64_t t1 = now();
  command_acked(0x06);
  // A restarted read would need the first-sector delay again, 451,584 cycles at this speed,
  // instead of one period.
  EXPECT_EQ(run_until_flag(1000000) - t1, 225792u) << "the stream kept its pace";
}

// The controller's diagnostic counters run for the whole process (a reset leaves them), so a
// test reads what its own run added to them.
CdromDebugSnapshot counters_now() {
  CdromDebugSnapshot snap;
  cdrom_debug_snapshot(&snap);
  return snap;
}

TEST_F(CdromRead, UnacknowledgedDataReadyIsPendedAndDeliveredAfterTheAcknowledge) {
  const CdromDebugSnapshot before = counters_now();
  command_acked(0x0E, {0x80});
  setloc(16);
  command_acked(0x06);
  ASSERT_NE(run_until_flag(1000000), 0u);
  run_for(225792);  // the next sector arrives while INT1 is still flagged
  CdromDebugSnapshot snap;
  cdrom_debug_snapshot(&snap);
  EXPECT_EQ(snap.pending_dataready, 1);
  EXPECT_EQ(snap.pended - before.pended, 1u);
  ack();
  EXPECT_EQ(flag(), 0);
  const uint64_t t = now();
  // The 1,000-cycle limit is far shorter than a sector, so an INT1 found here can only be the
  // pended one.
  EXPECT_EQ(run_until_flag(1000) - t, 500u) << "the pended INT1 follows 500 cycles after the acknowledge";
  EXPECT_EQ(cdrom_get_delivered_lba(), 17);
}

TEST_F(CdromRead, AcceleratedReadingWaitsOneRealSectorForAnUnattendedInterrupt) {
  const CdromDebugSnapshot before = counters_now();
  cdrom_set_speed(0);
  cdrom_set_instant_rate(4096);
  setloc(16);
  command_acked(0x06);
  const uint64_t t1 = run_until_flag(100000);
  ASSERT_EQ(flag(), 1);
  CdromDebugSnapshot snap;
  // Single-cycle steps find the moment the next sector is pended, and the 2,000,000-cycle bound
  // ends the loop if that never happens. With INT1 acknowledged, this rate would bring the sector
  // after 500 cycles.
  for (;;) {  // INT1 left unacknowledged
    run_for(1);
    cdrom_debug_snapshot(&snap);
    if (snap.pended != before.pended || now() - t1 > 2000000) break;
  }
  EXPECT_EQ(snap.pended - before.pended, 1u);
  EXPECT_GE(now() - t1, 451584u) << "the next sector waited one real sector time";
  EXPECT_LE(now() - t1, 451584u + 1000u);
  EXPECT_GT(snap.consumer_waits, before.consumer_waits);
}

TEST_F(CdromRead, PositionReports) {
  reset(cue_path().c_str());
  command_acked(0x0E, {0x80});
  setloc(16);
  EXPECT_EQ(command_acked(0x11), std::vector<uint8_t>({0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}))
      << "GetlocP before any read: the Setloc target";
  command_acked(0x06);
  ASSERT_NE(run_until_flag(1000000), 0u);
  ack();
  // The raw sector's header names it a Mode 2 data sector with submode 0x08 (mkdisc's data).
  EXPECT_EQ(command_acked(0x10), std::vector<uint8_t>({0x00, 0x02, 0x16, 0x02, 0x00, 0x00, 0x09, 0x00}));
  // GetlocL above still describes the delivered sector 16, while GetlocP is already at 17:
  // relative 00:00:17, absolute 00:02:17.
  EXPECT_EQ(command_acked(0x11), std::vector<uint8_t>({0x01, 0x01, 0x00, 0x00, 0x17, 0x00, 0x02, 0x17}))
      << "while reading: the next position";
}

TEST_F(CdromRead, NoDiscErrors) {
  reset((dir_ / "missing.iso").c_str());
  ASSERT_EQ(cdrom_has_disc(), 0);
  // 0x11 is the error bit 0x01 with the shell bit 0x10; SeekL adds 0x04 for a seek error. These
  // commands fail at once, without the clock running, whereas GetID below reports the missing disc
  // only in its second response.
  struct Case {
    uint8_t cmd;
    std::vector<uint8_t> response;
  } cases[] = {{0x06, {0x11}}, {0x1B, {0x11}}, {0x03, {0x11}}, {0x14, {0x11, 0x80}}, {0x15, {0x15}}};
  for (const Case& c : cases) {
    command(c.cmd);
    EXPECT_EQ(flag(), 5) << int(c.cmd);
    EXPECT_EQ(response(), c.response) << int(c.cmd);
    ack();
  }
  command_acked(0x1A);
  run_until_flag(100000);
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x18, 0x80}));
  ack();
}

}  // namespace
