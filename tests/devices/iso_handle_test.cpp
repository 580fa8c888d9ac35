// The flat handle interface the CD-ROM controller reads through, and its sector hook.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/iso_reader.h"
#include "devices/iso_reader_c.h"
#include "disc_fixtures.h"

namespace {

using namespace disc_fixtures;

struct HookCall {
  uint32_t lba;
  int raw;
  int length;
};
// Global because the hook is a plain function with no context argument; TearDown empties it so
// that one test's calls are not counted in the next.
std::vector<HookCall> g_calls;

// Notes the arguments for later checks, then flips every bit of byte 0, which changes that byte
// whatever the sector held.
void recording_hook(uint32_t lba, int raw, void* buffer, int length) {
  g_calls.push_back({lba, raw, length});
  static_cast<uint8_t*>(buffer)[0] ^= 0xFF;  // patches land in the caller's buffer
}

class IsoHandle : public ::testing::Test {
 protected:
  // The hook is set without naming a handle, so it would outlive the test that installed it;
  // removing it here keeps later reads unaltered.
  void TearDown() override {
    iso_set_sector_hook(nullptr);
    g_calls.clear();
  }
  TempDir dir_;
};

// Each call takes a null handle or path and gives a neutral answer: reads report 0, while the
// track count is 1, not 0. The 7 in valid is a marker showing that a refused subchannel read
// leaves the caller's flag alone.
TEST_F(IsoHandle, NullHandle) {
  uint8_t buf[2352];
  int valid = 7;
  EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
  EXPECT_EQ(iso_read_raw_sector(nullptr, 0, buf, 2352), 0);
  EXPECT_EQ(iso_read_subq(nullptr, 0, buf, 12, &valid), 0);
  EXPECT_EQ(valid, 7);
  EXPECT_EQ(iso_sector_count(nullptr), 0u);
  EXPECT_EQ(iso_track_count(nullptr), 1);
  EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
  EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
  EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
  iso_close(nullptr);
  EXPECT_EQ(iso_open(nullptr), nullptr);
}

TEST_F(IsoHandle, OpenFailuresGiveNull) {
  write_bytes(dir_ / "data.bin", data_sectors(0, 20));
  write_text(dir_ / "wave.cue", "FILE \"data.bin\" BINARY\nFILE \"music.wav\" WAVE\n");
  EXPECT_EQ(iso_open((dir_ / "missing.bin").string().c_str()), nullptr);
  EXPECT_EQ(iso_open((dir_ / "wave.cue").string().c_str()), nullptr);
}

TEST_F(IsoHandle, CookedImageHasNoRawSectors) {
  const std::vector<uint8_t> iso = sample_iso();
  write_bytes(dir_ / "disc.iso", iso);
  void* h = iso_open((dir_ / "disc.iso").string().c_str());
  ASSERT_NE(h, nullptr);
  const uint32_t n = iso_sector_count(h);
  EXPECT_EQ(n, iso.size() / 2048);
  EXPECT_EQ(iso_track_count(h), 1);
  uint8_t buf[2352];
  for (uint32_t lba = 0; lba < n; ++lba) {
    EXPECT_EQ(iso_read_raw_sector(h, lba, buf, sizeof(buf)), 0) << lba;
    ASSERT_EQ(iso_read_sector(h, lba, buf, 2048), 1) << lba;
    EXPECT_EQ(0, std::memcmp(buf, iso.data() + size_t(lba) * 2048, 2048)) << lba;
  }
  iso_close(h);
}

TEST_F(IsoHandle, ReadsPassThroughTheHookOnlyOnSuccess) {
  const std::vector<uint8_t> raw = data_sectors(0, 30);
  write_bytes(dir_ / "disc.bin", raw);
  void* h = iso_open((dir_ / "disc.bin").string().c_str());
  ASSERT_NE(h, nullptr);
  PS1::ISOReader direct;
  ASSERT_TRUE(direct.Open((dir_ / "disc.bin").string()));

  uint8_t buf[2352], want[2352];
  // Without a hook the handle returns exactly what the reader returns.
  ASSERT_EQ(iso_read_sector(h, 5, buf, 2048), 1);
  ASSERT_TRUE(direct.ReadSector(5, want));
  EXPECT_EQ(0, std::memcmp(buf, want, 2048));

  iso_set_sector_hook(recording_hook);
  ASSERT_EQ(iso_read_sector(h, 5, buf, 2048), 1);
  EXPECT_EQ(buf[0], uint8_t(want[0] ^ 0xFF));
  ASSERT_EQ(iso_read_raw_sector(h, 6, buf, 2352), 1);
  // Byte 0 is left out because the hook inverted it; the other 2,351 bytes must match the image.
  EXPECT_EQ(0, std::memcmp(buf + 1, raw.data() + 6 * 2352 + 1, 2351));
  EXPECT_EQ(iso_read_raw_sector(h, 6, buf, 2048), 0);  // too short for a raw sector
  EXPECT_EQ(iso_read_sector(h, 6, buf, 100), 0);       // too short for a user block
  EXPECT_EQ(iso_read_sector(h, 30, buf, 2048), 0);     // past the end
  uint8_t q[12];
  int valid = 0;
  ASSERT_EQ(iso_read_subq(h, 0, q, 12, &valid), 1);
  EXPECT_EQ(valid, 1);
  // Byte 7 is the seconds of the disc time in BCD: LBA 0 lies 150 frames, or two seconds, into the
  // disc.
  EXPECT_EQ(q[7], 0x02);
  EXPECT_EQ(iso_read_subq(h, 0, q, 11, &valid), 0);
  EXPECT_EQ(iso_read_subq(h, 0, nullptr, 12, &valid), 0);
  EXPECT_EQ(iso_read_subq(h, 0, q, 12, nullptr), 0);

  // Two of the calls above leave a record. The first read of sector 5 came before the hook was
  // set, the three refused reads do not reach it, and neither do the subchannel reads.
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].lba, 5u);
  EXPECT_EQ(g_calls[0].raw, 0);
  EXPECT_EQ(g_calls[0].length, 2048);
  EXPECT_EQ(g_calls[1].lba, 6u);
  EXPECT_EQ(g_calls[1].raw, 1);
  EXPECT_EQ(g_calls[1].length, 2352);
  iso_close(h);
}

TEST_F(IsoHandle, ThreeTrackCue) {
  write_bytes(dir_ / "t.bin", concat(concat(data_sectors(0, 300), audio_sectors(200, 1)), audio_sectors(200, 2)));
  // Cue times count 75 frames a second: 00:04:00 is 300, 00:06:00 is 450 and 00:08:00 is 600. The
  // file holds 300 + 200 + 200 = 700 sectors. Track 2 has a 150-sector pregap; track 3 has no
  // INDEX 00, so its pregap address equals its start.
  write_text(dir_ / "t.cue",
             "FILE t.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
             " TRACK 02 AUDIO\n  INDEX 00 00:04:00\n  INDEX 01 00:06:00\n"
             " TRACK 03 AUDIO\n  INDEX 01 00:08:00\n");
  void* h = iso_open((dir_ / "t.cue").string().c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(iso_track_count(h), 3);
  EXPECT_EQ(iso_sector_count(h), 700u);
  EXPECT_EQ(iso_track_is_audio(h, 1), 0);
  EXPECT_EQ(iso_track_is_audio(h, 2), 1);
  EXPECT_EQ(iso_track_pregap_lba(h, 2), 300u);
  EXPECT_EQ(iso_track_start_lba(h, 2), 450u);
  EXPECT_EQ(iso_track_start_lba(h, 3), 600u);
  EXPECT_EQ(iso_track_pregap_lba(h, 3), 600u);
  EXPECT_EQ(iso_track_start_lba(h, 4), 0u);
  EXPECT_EQ(iso_track_is_audio(h, 4), 0);
  iso_close(h);
}

}  // namespace
