// Disc-image reader: image kinds, sector geometry, tracks, subchannel Q and damaged images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "devices/iso_reader.h"
#include "disc_fixtures.h"

namespace {

using namespace disc_fixtures;
using PS1::ISOFileEntry;
using PS1::ISOReader;

// Copies out one 2,048-byte block as the expected user data. There is no range check, so iso must
// hold at least lba + 1 blocks.
std::vector<uint8_t> block_of(const std::vector<uint8_t>& iso, uint32_t lba) {
  return std::vector<uint8_t>(iso.begin() + lba * 2048, iso.begin() + (lba + 1) * 2048);
}

TEST(IsoReader, PlainImagesOfBothGeometries) {
  TempDir dir;
  const std::vector<uint8_t> iso = sample_iso();
  const uint32_t n = uint32_t(iso.size() / 2048);
  write_bytes(dir / "cooked.iso", iso);
  write_bytes(dir / "raw.bin", raw_of(iso));

  ISOReader cooked;
  ASSERT_TRUE(cooked.Open((dir / "cooked.iso").string())) << cooked.GetLastError();
  EXPECT_EQ(cooked.GetSectorCount(), n);
  EXPECT_EQ(cooked.TrackCount(), 1);
  EXPECT_EQ(cooked.TrackStartLBA(1), 0u);
  EXPECT_EQ(cooked.TrackPregapLBA(1), 0u);
  EXPECT_FALSE(cooked.TrackIsAudio(1));
  EXPECT_EQ(cooked.GetVolumeID(), "PSXTRELVIK");
  uint8_t user[2048], raw[2352];
  ASSERT_TRUE(cooked.ReadSector(16, user));
  EXPECT_EQ(std::vector<uint8_t>(user, user + 2048), block_of(iso, 16));
  EXPECT_FALSE(cooked.ReadRawSector(16, raw));
  EXPECT_FALSE(cooked.ReadSector(n, user));
  EXPECT_EQ(cooked.TrackStartLBA(2), 0u);

  ISOReader rawr;
  ASSERT_TRUE(rawr.Open((dir / "raw.bin").string())) << rawr.GetLastError();
  EXPECT_EQ(rawr.GetSectorCount(), n);
  EXPECT_EQ(rawr.GetBinPath(), (dir / "raw.bin").string());
  // The first sector, the volume descriptor's sector and the last one; n itself is tried below as
  // the first address past the end.
  for (uint32_t lba : {0u, 16u, n - 1}) {
    ASSERT_TRUE(rawr.ReadSector(lba, user));
    EXPECT_EQ(std::vector<uint8_t>(user, user + 2048), block_of(iso, lba)) << lba;
    ASSERT_TRUE(rawr.ReadRawSector(lba, raw));
    EXPECT_EQ(raw[15], 2);  // Mode 2 header
  }
  EXPECT_FALSE(rawr.ReadSector(n, user));
  EXPECT_FALSE(rawr.ReadSector(0, nullptr));
  rawr.Close();
  EXPECT_FALSE(rawr.IsOpen());
  EXPECT_EQ(rawr.GetSectorCount(), 0u);
  EXPECT_FALSE(rawr.ReadSector(0, user));
  EXPECT_EQ(rawr.GetVolumeID(), "");
}

// Geometry comes from the content: sync patterns and where the volume descriptor sits.
// The file size only decides when the content says nothing.
TEST(IsoReader, RawDetectionLooksAtContent) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t sectors;
    bool raw;
  };
  // 147 plain sectors are 301,056 bytes, which is also 128 raw sectors.
  std::vector<uint8_t> iso147 = sample_iso();
  iso147.resize(147 * 2048, 0);
  // A raw image cut 64 bytes into a sector, so its size is a multiple of 2,048 (23 blocks).
  std::vector<uint8_t> raw_cut = raw_of(sample_iso());
  // 20 * 2,352 is 47,040 bytes and 23 * 2,048 is 47,104, so 64 bytes of 0xEE follow the last whole
  // sector. The reader must count 20 sectors and ignore that tail.
  raw_cut.resize(20 * 2352);
  raw_cut.resize(23 * 2048, 0xEE);
  // The two blank images hold nothing but zeros, so their size decides: 301,056 fits both
  // geometries and is taken as raw, while 6,144 is a multiple of 2,048 only.
  const std::vector<Case> cases = {
      {"plain147.iso", iso147, 147, false},
      {"rawcut.bin", raw_cut, 20, true},
      {"blank.bin", std::vector<uint8_t>(301056, 0), 128, true},
      {"audio.bin", audio_sectors(10, 1), 10, true},
      {"blank2048.img", std::vector<uint8_t>(2048 * 3, 0), 3, false},
  };
  for (const Case& c : cases) {
    write_bytes(dir / c.name, c.bytes);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / c.name).string())) << c.name << ": " << r.GetLastError();
    EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.name;
    uint8_t raw[2352];
    EXPECT_EQ(r.ReadRawSector(0, raw), c.raw) << c.name;
  }
  ISOReader plain;
  ASSERT_TRUE(plain.Open((dir / "plain147.iso").string()));
  PS1::ISOFileEntry e;
  EXPECT_TRUE(plain.FindFile("SYSTEM.CNF", e));
  ISOReader cut;
  ASSERT_TRUE(cut.Open((dir / "rawcut.bin").string()));
  EXPECT_EQ(cut.GetVolumeID(), "PSXTRELVIK");
}

TEST(IsoReader, TwoFileCueLaysOutTracksAndPregap) {
  TempDir dir;
  write_bytes(dir / "data.bin", data_sectors(0, 1000));
  const std::vector<uint8_t> audio = audio_sectors(400, 2);
  write_bytes(dir / "audio.bin", audio);
  // INDEX times count from the start of their own FILE, so the second file's 00:02:00 is 150
  // frames past LBA 1,000, where the first file ends. That gives pregap 1,000, start 1,150 and
  // 1,000 + 400 = 1,400 sectors in all.
  write_text(dir / "game.cue",
             "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
             "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "game.cue").string())) << r.GetLastError();
  EXPECT_EQ(r.TrackCount(), 2);
  EXPECT_EQ(r.TrackStartLBA(1), 0u);
  EXPECT_EQ(r.TrackPregapLBA(2), 1000u);
  EXPECT_EQ(r.TrackStartLBA(2), 1150u);
  EXPECT_TRUE(r.TrackIsAudio(2));
  EXPECT_FALSE(r.TrackIsAudio(1));
  EXPECT_EQ(r.GetSectorCount(), 1400u);
  EXPECT_EQ(r.GetBinPath(), (dir / "data.bin").string());
  uint8_t raw[2352];
  // The last sector of the second file: disc address 1,399 has to be turned back into sector 399
  // of audio.bin.
  ASSERT_TRUE(r.ReadRawSector(1000 + 399, raw));
  EXPECT_EQ(0, std::memcmp(raw, audio.data() + 399 * 2352, 2352));
  uint8_t user[2048];
  ASSERT_TRUE(r.ReadSector(999, user));
  // The first four user bytes of a fixture data sector carry its number, so this shows which
  // sector was really read.
  uint32_t tag;
  std::memcpy(&tag, user, 4);
  EXPECT_EQ(tag, 999u);
  EXPECT_FALSE(r.ReadRawSector(1400, raw));
  ASSERT_NE(r.SegmentForLBA(1000), nullptr);
  EXPECT_EQ(r.SegmentForLBA(1000)->first_lba, 1000u);
  EXPECT_EQ(r.SegmentForLBA(1400), nullptr);
}

// Such a disc is still readable by sector; the missing file system shows up as an empty volume
// name, a zero root directory and failed lookups.
TEST(IsoReader, ImageWithoutVolumeDescriptorOpens) {
  TempDir dir;
  write_bytes(dir / "noiso.bin", data_sectors(0, 20));
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "noiso.bin").string()));
  EXPECT_EQ(r.GetVolumeID(), "");
  EXPECT_EQ(r.GetRootDirectory(), std::make_pair(0u, 0u));
  PS1::ISOFileEntry e;
  EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
}

// Outside input: every damaged or foreign image is refused with a reason, never a crash.
TEST(IsoReader, RefusesBrokenImagesWithReason) {
  TempDir dir;
  write_bytes(dir / "empty.bin", {});
  write_bytes(dir / "tiny.bin", std::vector<uint8_t>(1000, 0x11));
  write_bytes(dir / "data.bin", data_sectors(0, 100));
  write_text(dir / "wave.cue", "FILE \"data.bin\" BINARY\nFILE \"t.wav\" WAVE\n");
  write_text(dir / "missing.cue", "FILE \"data.bin\" BINARY\nFILE \"gone.bin\" BINARY\n");
  write_text(dir / "nofile.cue", "REM nothing\n");
  // The cue was written for a longer file than the one on disk.
  write_text(dir / "cut.cue",
             "FILE \"data.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
             " TRACK 02 AUDIO\n  INDEX 01 00:02:00\n");
  // INDEX 00 is at frame 75 and INDEX 01 at frame 10, so the pregap would begin after the track it
  // leads into.
  write_text(dir / "backwards.cue",
             "FILE \"data.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 00 00:01:00\n  INDEX 01 00:00:10\n");
  fs::create_directories(dir / "folder.iso");
  // Opening a FIFO for reading normally blocks until a writer appears, so the reader has to find
  // out the file type first, both for a direct path and for a file named in a cue.
  ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0644), 0);
  write_text(dir / "fifo.cue", "FILE \"fifo.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  struct Case {
    const char* name;
    const char* reason;
  };
  // Each reason is a fragment looked for in the error message. For cut.cue, track 2 starts at
  // frame 150 while data.bin holds only 100 sectors.
  const Case cases[] = {
      {"absent.bin", "does not exist"},  {"empty.bin", "empty"},
      {"tiny.bin", "truncated"},         {"wave.cue", "not BINARY"},
      {"missing.cue", "gone.bin"},       {"nofile.cue", "no FILE"},
      {"cut.cue", "truncated"},          {"backwards.cue", "INDEX 00"},
      {"folder.iso", "directory"},       {"fifo.bin", "is a FIFO, not a disc image file"},
      {"fifo.cue", "\"fifo.bin\" is a FIFO, not a disc image file"},
  };
  for (const Case& c : cases) {
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / c.name).string())) << c.name;
    EXPECT_FALSE(r.IsOpen()) << c.name;
    EXPECT_NE(r.GetLastError().find(c.reason), std::string::npos) << c.name << ": " << r.GetLastError();
    EXPECT_EQ(r.GetSectorCount(), 0u);
    EXPECT_EQ(r.TrackCount(), 0);
  }
  // A failed open leaves a reader that was open before closed.
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "data.bin").string()));
  EXPECT_FALSE(r.Open((dir / "missing.cue").string()));
  EXPECT_FALSE(r.IsOpen());
}

// A raw sector whose EDC does not match is told once, with its number, the image file and the
// disc's file that holds it; its bytes are still handed on. Sound sectors say nothing.
TEST(IsoReader, DamagedSectorIsNamedOnceWithItsFile) {
  TempDir dir;
  const std::vector<uint8_t> iso = sample_iso();
  std::vector<uint8_t> raw = raw_of(iso);
  ISOReader probe;
  write_bytes(dir / "clean.bin", raw);
  ASSERT_TRUE(probe.Open((dir / "clean.bin").string()));
  ISOFileEntry movie, data;
  ASSERT_TRUE(probe.FindFile("MOVIE\\INTRO.STR", movie));
  ASSERT_TRUE(probe.FindFile("DATA.BIN", data));
  probe.Close();
  // User data starts 24 bytes into a raw sector, after 12 bytes of sync, 4 of header and 8 of
  // subheader, so this flips one bit of user byte 100. XOR guarantees a change whatever the byte
  // was.
  raw[size_t(movie.lba + 1) * 2352 + 24 + 100] ^= 0x04;  // the movie's second sector
  // 2,060 - 24 is user byte 2,036, still inside the 2,048-byte block.
  raw[size_t(data.lba) * 2352 + 2060] ^= 0x80;             // a user byte of DATA.BIN's only sector
  write_bytes(dir / "game.bin", raw);
  const std::string tail = " fails its error check (EDC); the game reads wrong data there and may stop or misbehave\n";
  const struct {
    const char* what;
    uint32_t lba;
    bool raw_read;
    std::string line;
  } cases[] = {
      {"a sector of a file in a folder", movie.lba + 1, false,
       "psxtrelvik: the disc is damaged: sector " + std::to_string(movie.lba + 1) +
           " of \"game.bin\" (in MOVIE\\INTRO.STR)" + tail},
      {"a raw read of a file's sector", data.lba, true,
       "psxtrelvik: the disc is damaged: sector " + std::to_string(data.lba) + " of \"game.bin\" (in DATA.BIN)" + tail},
      {"a sound sector", 16, false, ""},
  };
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "game.bin").string())) << r.GetLastError();
  // One reader serves all the cases, so a sector already reported must not silence the report for
  // another one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t buf[2352];
    testing::internal::CaptureStderr();
    // Both reads fall inside one capture, so a second report would double the text and fail the
    // comparison. Each must still return true, since damage is reported but not treated as a
    // failed read.
    ASSERT_TRUE(c.raw_read ? r.ReadRawSector(c.lba, buf) : r.ReadSector(c.lba, buf));
    ASSERT_TRUE(c.raw_read ? r.ReadRawSector(c.lba, buf) : r.ReadSector(c.lba, buf));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << "once, however often it is read";
    // A raw read is compared from the sector's first byte and a cooked one from its user data,
    // both against the damaged copy.
    const size_t at = c.raw_read ? 0 : 24;
    EXPECT_EQ(0, std::memcmp(buf, raw.data() + size_t(c.lba) * 2352 + at, c.raw_read ? 2352 : 2048));
  }
}

// Bitwise CRC-16 with polynomial 0x1021, start value 0 and the highest bit first. It is worked out
// here, apart from the reader, so that the check word is not compared with the reader's own
// arithmetic.
uint16_t crc16_ccitt(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

// The check word covers the ten bytes before it. The CRC is inverted, then stored with its low
// byte in q[10] and its high byte in q[11].
void expect_check_word(const uint8_t q[12]) {
  const uint16_t want = uint16_t(~crc16_ccitt(q, 10));
  EXPECT_EQ(q[10], uint8_t(want & 0xFF));
  EXPECT_EQ(q[11], uint8_t(want >> 8));
}

TEST(SubchannelQ, SingleDataTrack) {
  TempDir dir;
  write_bytes(dir / "one.bin", data_sectors(0, 10));
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "one.bin").string()));
  struct Case {
    uint32_t lba;
    uint8_t q[10];
  };
  // Bytes 3 to 5 are the time within the track and 6 to 8 the disc time, all in BCD. LBA 4,500 is
  // 4,500 / 75 = 60 seconds, so 01:00:00; the disc time adds 150 frames, giving 01:02:00. The last
  // row is LBA 337,349: 74:57:74 in the track and 74:59:74 on the disc.
  const Case cases[] = {
      {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
      {4500, {0x41, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00}},
      {74 * 4500 + 59 * 75 + 74 - 150, {0x41, 0x01, 0x01, 0x74, 0x57, 0x74, 0x74, 0x59, 0x74, 0x00}},
  };
  for (const Case& c : cases) {
    uint8_t q[12];
    bool valid = false;
    ASSERT_TRUE(r.ReadSubChannelQ(c.lba, q, &valid));
    EXPECT_TRUE(valid);
    EXPECT_EQ(std::vector<uint8_t>(q, q + 10), std::vector<uint8_t>(c.q, c.q + 10)) << "lba " << c.lba;
    expect_check_word(q);
  }
  uint8_t q[12];
  bool valid = false;
  EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &valid));
  EXPECT_FALSE(r.ReadSubChannelQ(0, q, nullptr));
  r.Close();
  EXPECT_FALSE(r.ReadSubChannelQ(0, q, &valid));
  EXPECT_FALSE(valid);
}

TEST(SubchannelQ, PregapCountsAsPreviousTrack) {
  TempDir dir;
  write_bytes(dir / "d.bin", concat(data_sectors(0, 1000), audio_sectors(400, 3)));
  // 00:13:25 is 13 * 75 + 25 = 1,000 and 00:15:25 is 1,150, so sectors 1,000 to 1,149 are a pregap
  // inside the single file.
  write_text(dir / "d.cue",
             "FILE d.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
             " TRACK 02 AUDIO\n  INDEX 00 00:13:25\n  INDEX 01 00:15:25\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "d.cue").string())) << r.GetLastError();
  ASSERT_EQ(r.TrackPregapLBA(2), 1000u);
  ASSERT_EQ(r.TrackStartLBA(2), 1150u);
  uint8_t q[12];
  bool valid = false;
  // LBA 1,100 lies in the pregap, yet the record still names track 1, index 1 and the data control
  // bits, and its track time keeps counting up.
  ASSERT_TRUE(r.ReadSubChannelQ(1100, q, &valid));
  // 1,100 frames into track 1 is 00:14:50; disc time 1,250 is 00:16:50.
  const uint8_t in_pregap[10] = {0x41, 0x01, 0x01, 0x00, 0x14, 0x50, 0x00, 0x16, 0x50, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(q, q + 10), std::vector<uint8_t>(in_pregap, in_pregap + 10));
  expect_check_word(q);
  ASSERT_TRUE(r.ReadSubChannelQ(1150, q, &valid));
  // At the track's start its own time restarts at zero and the control nibble drops to 0 for
  // audio. The disc time is 1,150 + 150 = 1,300 frames, or 00:17:25.
  const uint8_t track2[10] = {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x17, 0x25, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(q, q + 10), std::vector<uint8_t>(track2, track2 + 10));
  expect_check_word(q);
  // Records are made up past the end of the image too.
  ASSERT_TRUE(r.ReadSubChannelQ(100000, q, &valid));
  EXPECT_EQ(q[1], 0x02);
  expect_check_word(q);
}

}  // namespace
