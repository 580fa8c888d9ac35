// CHD images made by chdman from our own BIN/cue fixtures: track layout with both kinds of
// pregap, the 4-frame track padding, CRC and TOC identity with the source BIN, netplay checks,
// the hunk cache and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "devices/disc_identity.h"
#include "devices/iso_reader.h"
#include "devices/iso_reader_c.h"
#include "disc_fixtures.h"
#include "tests/support/ci.h"

namespace {

using namespace disc_fixtures;
using PS1::ISOReader;

constexpr uint32_t kDataSectors = 1001;  // not a multiple of 4: the next track is padded
constexpr uint32_t kAudioSectors = 300;

class Chd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (chdman_path().empty()) return;
    dir_ = new TempDir();
    std::vector<uint8_t> iso = sample_iso();
    iso.resize(size_t(kDataSectors) * 2048, 0);
    data_ = new std::vector<uint8_t>(raw_of(iso));
    audio_ = new std::vector<uint8_t>(audio_sectors(kAudioSectors, 9));
    // One BIN holding both tracks; the audio track's 150-sector pregap is stored in the file.
    write_bytes(*dir_ / "mixed.bin", concat(*data_, *audio_));
    write_text(*dir_ / "mixed.cue",
               "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n    INDEX 00 00:13:26\n    INDEX 01 00:15:26\n");
    // Two BINs; the audio track's pregap is a PREGAP line, so the CHD does not store it.
    write_bytes(*dir_ / "split1.bin", *data_);
    write_bytes(*dir_ / "split2.bin", *audio_);
    write_text(*dir_ / "split.cue",
               "FILE \"split1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"split2.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    std::string log;
    made_ = make_chd(*dir_ / "mixed.cue", *dir_ / "mixed.chd", &log) &&
            make_chd(*dir_ / "split.cue", *dir_ / "split.chd", &log);
    if (!made_) *log_ = log;
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete data_;
    delete audio_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (chdman_path().empty())
      SKIP_OR_FAIL_IN_CI("chdman (mame-tools) is not installed; CHD fixtures cannot be made");
    ASSERT_TRUE(made_) << "chdman failed: " << *log_;
  }
  static std::string path(const char* name) { return (*dir_ / name).string(); }

  static TempDir* dir_;
  static std::vector<uint8_t>* data_;
  static std::vector<uint8_t>* audio_;
  static bool made_;
  static std::unique_ptr<std::string> log_;
};

TempDir* Chd::dir_ = nullptr;
std::vector<uint8_t>* Chd::data_ = nullptr;
std::vector<uint8_t>* Chd::audio_ = nullptr;
bool Chd::made_ = false;
std::unique_ptr<std::string> Chd::log_ = std::make_unique<std::string>();

TEST_F(Chd, StoredPregapAndTrackPadding) {
  ISOReader r;
  ASSERT_TRUE(r.Open(path("mixed.chd"))) << r.GetLastError();
  EXPECT_EQ(r.GetBinPath(), path("mixed.chd"));
  EXPECT_EQ(r.TrackCount(), 2);
  EXPECT_EQ(r.TrackStartLBA(1), 0u);
  EXPECT_EQ(r.TrackPregapLBA(2), kDataSectors);
  EXPECT_EQ(r.TrackStartLBA(2), kDataSectors + 150);
  EXPECT_TRUE(r.TrackIsAudio(2));
  EXPECT_EQ(r.GetSectorCount(), kDataSectors + kAudioSectors);
  EXPECT_EQ(r.GetVolumeID(), "PSXTRELVIK");
  PS1::ISOFileEntry e;
  EXPECT_TRUE(r.FindFile("MOVIE/INTRO.STR", e));

  // Every raw sector, audio included, comes back as the BIN holds it.
  const std::vector<uint8_t> bin = concat(*data_, *audio_);
  uint8_t raw[2352];
  for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
    ASSERT_TRUE(r.ReadRawSector(lba, raw)) << lba;
    ASSERT_EQ(0, std::memcmp(raw, bin.data() + size_t(lba) * 2352, 2352)) << lba;
  }
  uint8_t user[2048];
  ASSERT_TRUE(r.ReadSector(20, user));
  EXPECT_EQ(0, std::memcmp(user, data_->data() + 20 * 2352 + 24, 2048));
  EXPECT_FALSE(r.ReadRawSector(r.GetSectorCount(), raw));
  EXPECT_FALSE(r.ReadSector(r.GetSectorCount(), user));
}

TEST_F(Chd, UnstoredPregapReadsAsZeros) {
  ISOReader r;
  ASSERT_TRUE(r.Open(path("split.chd"))) << r.GetLastError();
  EXPECT_EQ(r.TrackPregapLBA(2), kDataSectors);
  EXPECT_EQ(r.TrackStartLBA(2), kDataSectors + 150);
  EXPECT_EQ(r.GetSectorCount(), kDataSectors + 150 + kAudioSectors);
  uint8_t raw[2352];
  const std::vector<uint8_t> zeros(2352, 0);
  for (uint32_t lba = kDataSectors; lba < kDataSectors + 150; ++lba) {
    ASSERT_TRUE(r.ReadRawSector(lba, raw));
    ASSERT_EQ(0, std::memcmp(raw, zeros.data(), 2352)) << lba;
  }
  for (uint32_t i = 0; i < kAudioSectors; ++i) {
    ASSERT_TRUE(r.ReadRawSector(kDataSectors + 150 + i, raw));
    ASSERT_EQ(0, std::memcmp(raw, audio_->data() + size_t(i) * 2352, 2352)) << i;
  }
}

TEST_F(Chd, IdentityMatchesTheSourceBin) {
  const auto chd = PSXTrelvikV4::identify_disc(path("mixed.chd"), "SLPM-12345", 0, false, true, nullptr);
  const auto cue = PSXTrelvikV4::identify_disc(path("mixed.cue"), "SLPM-12345", 0, false, true, nullptr);
  EXPECT_EQ(chd.error, "");
  EXPECT_TRUE(chd.opened);
  EXPECT_TRUE(chd.iso9660_found);
  EXPECT_EQ(chd.volume_id, "PSXTRELVIK");
  EXPECT_EQ(chd.boot_serial, "SLPM-12345");
  EXPECT_EQ(chd.region, "NTSC-J");
  EXPECT_TRUE(chd.serial_matches);
  ASSERT_TRUE(chd.crc_computed);
  ASSERT_TRUE(cue.crc_computed);
  EXPECT_EQ(chd.crc32, cue.crc32);
  EXPECT_EQ(chd.track_count, 2);
  EXPECT_EQ(chd.leadout_lba, cue.leadout_lba);
  EXPECT_EQ(chd.toc_fingerprint, cue.toc_fingerprint);
  EXPECT_EQ(chd.toc_fingerprint.size(), 64u);
}

// Small discs as chdman makes them open like large ones: every sector as in the BIN, and a
// volume among them with the BIN's identity and CRC. chdman 0.251 damages the hunk map of a CHD
// of 3 to 7 hunks (17 to 56 sectors at its default 8 sectors a hunk): such a file is refused
// with that reason and the command that makes it again, and one made by a chdman without the
// fault opens like the others.
TEST_F(Chd, SmallDiscsOpenLikeLargeOnes) {
  const std::vector<uint8_t> volume = sample_iso();
  const uint32_t volume_sectors = uint32_t(volume.size() / 2048);
  ASSERT_LE(volume_sectors, 30u);
  struct Case {
    const char* name;
    uint32_t sectors;
    const char* options;
    bool damaged_map_possible;
  } const cases[] = {
      {"one sector, one hunk", 1, "", false},
      {"sixteen sectors, two hunks", 16, "", false},
      {"the volume alone, one sector a hunk", volume_sectors, "-hs 2448", false},
      {"thirty sectors, one sector a hunk", 30, "-hs 2448", false},
      {"sixty-four sectors, eight hunks", 64, "", false},
      {"thirty sectors, four hunks", 30, "", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = "small" + std::to_string(n++);
    std::vector<uint8_t> raw;
    if (c.sectors >= volume_sectors) {
      std::vector<uint8_t> iso = volume;
      iso.resize(size_t(c.sectors) * 2048, 0);
      raw = raw_of(iso);
    } else {
      raw = data_sectors(0, c.sectors);
    }
    write_bytes(*dir_ / (stem + ".bin"), raw);
    write_text(*dir_ / (stem + ".cue"),
               "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    std::string log;
    ASSERT_TRUE(make_chd(*dir_ / (stem + ".cue"), *dir_ / (stem + ".chd"), &log, c.options)) << log;

    ISOReader r;
    if (!r.Open(path((stem + ".chd").c_str()))) {
      ASSERT_TRUE(c.damaged_map_possible) << r.GetLastError();
      EXPECT_EQ(r.GetLastError(),
                "the CHD could not be opened: decompression error (chdman 0.251 damages a CHD of 3 "
                "to 7 hunks, and this one has 4; make it again with chdman createcd -hs 2448)");
      continue;
    }
    ASSERT_EQ(r.GetSectorCount(), c.sectors);
    EXPECT_EQ(r.TrackCount(), 1);
    uint8_t sector[2352];
    for (uint32_t lba = 0; lba < c.sectors; ++lba) {
      ASSERT_TRUE(r.ReadRawSector(lba, sector)) << lba;
      ASSERT_EQ(0, std::memcmp(sector, raw.data() + size_t(lba) * 2352, 2352)) << lba;
      ASSERT_TRUE(r.ReadSector(lba, sector)) << lba;
      ASSERT_EQ(0, std::memcmp(sector, raw.data() + size_t(lba) * 2352 + 24, 2048)) << lba;
    }
    EXPECT_FALSE(r.ReadRawSector(c.sectors, sector));
    if (c.sectors < volume_sectors) continue;
    const auto chd = PSXTrelvikV4::identify_disc(path((stem + ".chd").c_str()), "SLPM-12345", 0,
                                                 false, true, nullptr);
    const auto cue = PSXTrelvikV4::identify_disc(path((stem + ".cue").c_str()), "SLPM-12345", 0,
                                                 false, true, nullptr);
    EXPECT_EQ(chd.error, "");
    EXPECT_TRUE(chd.iso9660_found);
    EXPECT_TRUE(chd.serial_matches);
    ASSERT_TRUE(chd.crc_computed && cue.crc_computed);
    EXPECT_EQ(chd.crc32, cue.crc32);
    EXPECT_EQ(chd.toc_fingerprint, cue.toc_fingerprint);
  }
}

// A hunk map that does not decode: the damage chdman 0.251 does names its cause and remedy, any
// other damage only the library's word. The header's logical size, cut to four of its eight
// hunks, gives a map of four hunks that does not decode, as such a chdman writes it.
TEST_F(Chd, MapThatDoesNotDecodeSaysWhy) {
  std::vector<uint8_t> iso = sample_iso();
  iso.resize(size_t(64) * 2048, 0);
  write_bytes(*dir_ / "eight.bin", raw_of(iso));
  write_text(*dir_ / "eight.cue",
             "FILE \"eight.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  std::string log;
  ASSERT_TRUE(make_chd(*dir_ / "eight.cue", *dir_ / "eight.chd", &log)) << log;
  const std::vector<uint8_t> good = read_bytes(*dir_ / "eight.chd");
  ASSERT_GT(good.size(), 124u);
  auto be64 = [&](size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | good[at + i];
    return v;
  };
  const uint64_t map_offset = be64(40);
  const uint32_t hunk_bytes =
      uint32_t(good[56]) << 24 | uint32_t(good[57]) << 16 | uint32_t(good[58]) << 8 | good[59];
  ASSERT_EQ(be64(32), 8ull * hunk_bytes) << "eight hunks of 8 frames";
  ASSERT_LT(map_offset + 24, good.size());

  std::vector<uint8_t> four = good;
  const uint64_t four_bytes = 4ull * hunk_bytes;
  for (size_t i = 0; i < 8; ++i) four[32 + i] = uint8_t(four_bytes >> (56 - 8 * i));
  std::vector<uint8_t> scrambled = good;
  for (size_t i = 16; i < 24; ++i) scrambled[map_offset + i] ^= 0xA5;  // the map's first bytes
  write_bytes(*dir_ / "four.chd", four);
  write_bytes(*dir_ / "scrambled.chd", scrambled);
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"four.chd",
       "the CHD could not be opened: decompression error (chdman 0.251 damages a CHD of 3 to 7 "
       "hunks, and this one has 4; make it again with chdman createcd -hs 2448)"},
      {"scrambled.chd", "the CHD could not be opened: decompression error"},
  };
  for (const auto& c : cases) {
    ISOReader r;
    EXPECT_FALSE(r.Open(path(c.name))) << c.name;
    EXPECT_EQ(r.GetLastError(), c.error) << c.name;
    // The disc check hands the same reason on, as a sentence: it is what --disc and the
    // launcher show.
    std::string sentence = c.error;
    sentence[0] = 'T';
    const auto id = PSXTrelvikV4::identify_disc(path(c.name), "", 0, false, false, nullptr);
    EXPECT_EQ(id.error, sentence + ".") << c.name;
  }
  // The fixture the front end's tests use is damaged the same way.
  std::string fixture_log;
  ASSERT_TRUE(disc_fixtures::make_chd_with_damaged_map(*dir_ / "fixture" / "d.chd", &fixture_log))
      << fixture_log;
  ISOReader f;
  EXPECT_FALSE(f.Open((*dir_ / "fixture" / "d.chd").string()));
  EXPECT_EQ(f.GetLastError(), cases[0].error);
}

// A CHD is held to the netplay expectations like any other image.
TEST_F(Chd, NetplayExpectationsApply) {
  const auto cue = PSXTrelvikV4::identify_disc(path("mixed.cue"), "", 0, false, false, nullptr);
  PSXTrelvikV4::NetplayDiscExpect same;
  same.required_tracks = 2;
  same.has_required_leadout_lba = true;
  same.required_leadout_lba = kDataSectors + kAudioSectors;
  same.required_disc_fp = cue.toc_fingerprint;
  const auto ok = PSXTrelvikV4::identify_disc(path("mixed.chd"), "", 0, false, false, &same);
  EXPECT_TRUE(ok.netplay_ok) << ok.netplay_message;

  PSXTrelvikV4::NetplayDiscExpect three = same;
  three.required_tracks = 3;
  const auto bad = PSXTrelvikV4::identify_disc(path("mixed.chd"), "", 0, false, false, &three);
  EXPECT_FALSE(bad.netplay_ok);
  EXPECT_EQ(bad.netplay_message, "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump).");

  PSXTrelvikV4::NetplayDiscExpect other_fp = same;
  other_fp.required_disc_fp = std::string(64, '0');
  EXPECT_FALSE(PSXTrelvikV4::identify_disc(path("split.chd"), "", 0, false, false, &other_fp).netplay_ok);
}

TEST_F(Chd, SameHunkDecodesOnce) {
  ISOReader r;
  ASSERT_TRUE(r.Open(path("mixed.chd")));
  uint8_t raw[2352];
  ASSERT_TRUE(r.ReadRawSector(0, raw));
  const uint64_t after_first = r.GetChdHunkDecodes();
  ASSERT_TRUE(r.ReadRawSector(1, raw));
  ASSERT_TRUE(r.ReadRawSector(2, raw));
  EXPECT_EQ(r.GetChdHunkDecodes(), after_first);
  ASSERT_TRUE(r.ReadRawSector(200, raw));
  EXPECT_EQ(r.GetChdHunkDecodes(), after_first + 1);
}

TEST_F(Chd, DamagedFilesAreRefused) {
  const std::vector<uint8_t> good = read_bytes(*dir_ / "mixed.chd");
  ASSERT_GT(good.size(), 1000u);
  std::vector<uint8_t> bad_magic = good;
  bad_magic[0] ^= 0xFF;
  std::vector<uint8_t> bad_version = good;
  bad_version[15] = 99;  // header version field
  std::vector<uint8_t> half(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 124);
  write_bytes(*dir_ / "magic.chd", bad_magic);
  write_bytes(*dir_ / "version.chd", bad_version);
  write_bytes(*dir_ / "half.chd", half);
  write_bytes(*dir_ / "header.chd", header_only);
  write_bytes(*dir_ / "garbage.chd", std::vector<uint8_t>(5000, 0x5A));
  write_bytes(*dir_ / "empty.chd", {});
  for (const char* name : {"magic.chd", "version.chd", "half.chd", "header.chd", "garbage.chd", "empty.chd"}) {
    ISOReader r;
    EXPECT_FALSE(r.Open(path(name))) << name;
    EXPECT_FALSE(r.GetLastError().empty()) << name;
    EXPECT_EQ(iso_open(path(name).c_str()), nullptr) << name;
    PSXTrelvikV4::NetplayDiscExpect expect;
    const auto id = PSXTrelvikV4::identify_disc(path(name), "", 0, false, true, &expect);
    EXPECT_FALSE(id.opened) << name;
    // The reader's reason, as a sentence.
    std::string sentence = r.GetLastError();
    sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
    EXPECT_EQ(id.error, sentence + ".") << name;
    EXPECT_FALSE(id.netplay_ok) << name;
    EXPECT_EQ(id.netplay_message, "Disc TOC could not be opened for netplay.") << name;
  }
}

// Track metadata is stored as text inside the CHD; edit it in place to make bad track tables.
TEST_F(Chd, BadTrackMetadataIsRefused) {
  const std::vector<uint8_t> good = read_bytes(*dir_ / "mixed.chd");
  struct Case {
    const char* from;
    const char* to;
    const char* reason;
  };
  const Case cases[] = {
      {"TRACK:2 TYPE", "TRACK:3 TYPE", "numbers its track 2 as 3"},
      {"TYPE:AUDIO", "TYPE:AUDIX", "unknown type"},
      {"FRAMES:300 ", "FRAMES:000 ", "no frames"},
      {"FRAMES:300 ", "FRAMES:900 ", "runs past the end of its data"},
      {"TRACK:2 TYPE", "TRACK:2_TYPE", "damaged"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> edited = good;
    const std::string from = c.from, to = c.to;
    ASSERT_EQ(from.size(), to.size());
    auto at = std::search(edited.begin(), edited.end(), from.begin(), from.end());
    ASSERT_NE(at, edited.end()) << c.from;
    std::copy(to.begin(), to.end(), at);
    write_bytes(*dir_ / "edited.chd", edited);
    ISOReader r;
    EXPECT_FALSE(r.Open(path("edited.chd"))) << c.to;
    EXPECT_NE(r.GetLastError().find(c.reason), std::string::npos) << c.to << ": " << r.GetLastError();
  }
}

// A CHD that is not a CD (hunks of 4,096 bytes, no track metadata) is refused.
TEST_F(Chd, NonCdChdIsRefused) {
  write_bytes(*dir_ / "plain.raw", std::vector<uint8_t>(64 * 1024, 0x33));
  const std::string cmd = "\"" + chdman_path() + "\" createraw -f -hs 4096 -us 512 -i \"" + path("plain.raw") +
                          "\" -o \"" + path("plain.chd") + "\" > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ISOReader r;
  EXPECT_FALSE(r.Open(path("plain.chd")));
  EXPECT_NE(r.GetLastError().find("hunk size 4096"), std::string::npos) << r.GetLastError();
}

}  // namespace
