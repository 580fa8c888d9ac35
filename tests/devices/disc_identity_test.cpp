// Disc identity: volume descriptor, boot serial and region, CRC-32, TOC fingerprint and the
// netplay disc expectations.
#include <gtest/gtest.h>

#include <cstdio>

#include "devices/crc32.h"
#include "devices/disc_identity.h"
#include "devices/psx_sha256.h"
#include "disc_fixtures.h"

namespace {

using namespace disc_fixtures;
using PSXTrelvikV4::DiscIdentity;
using PSXTrelvikV4::identify_disc;
using PSXTrelvikV4::NetplayDiscExpect;

// Hashes the text a test spells out, so a fingerprint is checked against its exact input. Each
// snprintf writes two digits and a terminator; the last pair goes to offsets 62 and 63 and its
// terminator to 64, which is why the buffer has 65 bytes.
std::string sha_hex(const std::string& text) {
  uint8_t d[32];
  psx_sha256_compute(text.data(), text.size(), d);
  char out[65];
  for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return std::string(out, 64);
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The same volume stored as 2,352-byte and as 2,048-byte sectors must give the same identity in
// everything but the CRC.
TEST(DiscIdentity, RawAndCookedImages) {
  TempDir dir;
  const std::vector<uint8_t> iso = sample_iso();
  const std::vector<uint8_t> raw = raw_of(iso);
  write_bytes(dir / "disc.bin", raw);
  write_bytes(dir / "disc.iso", iso);
  for (const char* name : {"disc.bin", "disc.iso"}) {
    // The CRC covers the file's bytes as stored, sync patterns and headers included, so each form
    // is compared with its own content.
    const std::vector<uint8_t>& content = std::string(name) == "disc.bin" ? raw : iso;
    // 0x1234 is a deliberately wrong expected CRC: the result must say that one was expected and
    // computed, yet did not match.
    const DiscIdentity id = identify_disc((dir / name).string(), "SLPM-12345", 0x1234u, true, true, nullptr);
    EXPECT_TRUE(id.opened) << name;
    EXPECT_TRUE(id.iso9660_found) << name;
    EXPECT_EQ(id.volume_id, "PSXTRELVIK") << name;
    EXPECT_EQ(id.boot_serial, "SLPM-12345") << name;
    EXPECT_EQ(id.region, "NTSC-J") << name;
    EXPECT_TRUE(id.expected_serial_given);
    EXPECT_TRUE(id.serial_matches) << name;
    EXPECT_TRUE(id.crc_computed) << name;
    EXPECT_EQ(id.crc32, crc32_compute(content.data(), content.size())) << name;
    EXPECT_TRUE(id.crc_expected);
    EXPECT_FALSE(id.crc_matches);
    EXPECT_TRUE(id.toc_available);
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.error, "") << name;
    EXPECT_TRUE(id.netplay_ok);
  }
  // The other way round: the right CRC and no expected serial. Without one nothing can match, so
  // serial_matches stays false although the disc has a serial.
  const DiscIdentity again =
      identify_disc((dir / "disc.iso").string(), "", crc32_compute(iso.data(), iso.size()), true, true, nullptr);
  EXPECT_TRUE(again.crc_matches);
  EXPECT_FALSE(again.expected_serial_given);
  EXPECT_FALSE(again.serial_matches);
}

TEST(DiscIdentity, NoHeaderAndUnopenable) {
  TempDir dir;
  // 30,000 bytes end before sector 16 in either layout (32,768 or 37,632 bytes in), so the image
  // opens but has no volume descriptor to find.
  write_bytes(dir / "small.bin", std::vector<uint8_t>(30000, 0x42));
  const DiscIdentity small = identify_disc((dir / "small.bin").string(), "SCES-00001", 0, true, true, nullptr);
  EXPECT_TRUE(small.opened);
  EXPECT_FALSE(small.iso9660_found);
  EXPECT_EQ(small.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
  // The flags are those that produced a CRC in the test above; without an ISO9660 header none is
  // computed.
  EXPECT_FALSE(small.crc_computed);
  // There is no boot serial here, so the region comes from the expected serial SCES-00001.
  EXPECT_EQ(small.region, "PAL");

  const DiscIdentity missing = identify_disc((dir / "none.bin").string(), "", 0, false, false, nullptr);
  EXPECT_FALSE(missing.opened);
  EXPECT_FALSE(missing.toc_available);
  EXPECT_FALSE(missing.netplay_ok);
  EXPECT_EQ(missing.error, "The disc image \"none.bin\" does not exist.");

  // The sheet itself exists but its payload does not. The error must name the missing file, in the
  // same sentence that resolve_disc_path gives for such a sheet.
  write_text(dir / "lost.cue", "FILE \"lost.bin\" BINARY\n");
  const DiscIdentity lost = identify_disc((dir / "lost.cue").string(), "", 0, false, false, nullptr);
  EXPECT_FALSE(lost.opened);
  EXPECT_EQ(lost.error, "The cue sheet \"lost.cue\" references files that are not next to it: \"lost.bin\".");
}

TEST(DiscIdentity, BootSerialScan) {
  // text is a std::string rather than a C string so that one case can carry a zero byte in its
  // middle.
  struct Case {
    std::string text;
    const char* serial;
  };
  // SLPM_123.45 loses its underscore and dot and becomes SLPM-12345. A cdrom: without a serial
  // after it, as with MAIN.EXE, does not end the scan; the next one is tried. Three letters are
  // too few, digits after the fifth are ignored, and a zero byte inside the serial breaks it. That
  // last literal is split after \0 because \023 would be read as one octal escape; its length of
  // 19 counts the zero.
  const Case cases[] = {
      {"BOOT = cdrom:\\SLPM_123.45;1\r\n", "SLPM-12345"},
      {"BOOT=CDROM:\\SCUS_941.63;1", "SCUS-94163"},
      {"BOOT = cdrom:\\MAIN.EXE;1 x cdrom:SLES_012.34", "SLES-01234"},
      {"BOOT = cdrom://GAME\\BIN\\SLUS_000.01;1", "SLUS-00001"},
      {"cdrom:ABC12345;1", ""},
      {"cdrom:slps12345678", "SLPS-12345"},
      {"cdrom:", ""},
      {"nothing here", ""},
      {std::string("cdrom:\\SLPM_1\0" "23.45", 19), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PSXTrelvikV4::scan_boot_serial(bytes(c.text)), c.serial) << c.text;
}

TEST(DiscIdentity, RegionFromSerial) {
  struct Case {
    const char* serial;
    const char* region;
  };
  // The prefix decides, in either case, and the number is not needed: SCED alone is enough. SLP is
  // too short and ABCD unknown, and both give an empty region instead of a guess.
  const Case cases[] = {
      {"SLPM-12345", "NTSC-J"}, {"scus-94163", "NTSC-U"}, {"LSP9-00001", "NTSC-U"}, {"SLES-01234", "PAL"},
      {"SCED", "PAL"},          {"ESPM-00001", "NTSC-J"}, {"ABCD-12345", ""},       {"SLP", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PSXTrelvikV4::region_from_serial(c.serial), c.region) << c.serial;
}

TEST(DiscIdentity, SerialMatchAndRegionFallback) {
  TempDir dir;
  write_bytes(dir / "j.bin", raw_of(sample_iso("BOOT = cdrom:\\SLPM_123.45;1")));
  EXPECT_TRUE(identify_disc((dir / "j.bin").string(), "slpm-12345", 0, false, false, nullptr).serial_matches);
  EXPECT_FALSE(identify_disc((dir / "j.bin").string(), "SLUS-99999", 0, false, false, nullptr).serial_matches);

  // This BOOT line names a plain file, so there is no boot serial. The expected serial then
  // supplies the region but must not count as a match with itself.
  write_bytes(dir / "main.bin", raw_of(sample_iso("BOOT = cdrom:\\MAIN.EXE;1")));
  const DiscIdentity pal = identify_disc((dir / "main.bin").string(), "SCES-00001", 0, false, false, nullptr);
  EXPECT_EQ(pal.boot_serial, "");
  EXPECT_EQ(pal.region, "PAL");
  EXPECT_FALSE(pal.serial_matches);
  // A fallback serial of three letters is too short to give a region.
  EXPECT_EQ(identify_disc((dir / "main.bin").string(), "ABC", 0, false, false, nullptr).region, "");
}

TEST(DiscIdentity, TocFingerprint) {
  TempDir dir;
  const std::vector<uint8_t> raw = raw_of(sample_iso());
  const uint32_t n = uint32_t(raw.size() / 2352);
  write_bytes(dir / "plain.bin", raw);
  const DiscIdentity plain = identify_disc((dir / "plain.bin").string(), "", 0, false, false, nullptr);
  EXPECT_EQ(plain.leadout_lba, n);
  // The fingerprint is the SHA-256 of this text: a version line, the track count, the lead-out,
  // then one line per track, each ended by a newline. Changing a character of it changes the
  // fingerprint of every disc.
  EXPECT_EQ(plain.toc_fingerprint, sha_hex("psxtrelvik-toc-v1\ntracks=1\nleadout=" + std::to_string(n) +
                                           "\nt=1,a=0,start=0,pregap=0\n"));

  // Same layout with other data gives the same fingerprint; one more pregap sector does not.
  const std::string start = std::to_string(n + 150);
  // Writes a data track followed by 300 audio sectors in one file, with a sheet to match. INDEX 01
  // of track 2 stays at n + 150 and pregap_sectors moves only INDEX 00, so the pregap can change
  // while start and lead-out do not.
  auto cue_with = [&](const std::string& stem, uint32_t seed, uint32_t pregap_sectors) {
    write_bytes(dir / (stem + ".bin"), concat(raw, audio_sectors(300, seed)));
    // A second has 75 frames and a minute 4,500, so frame 150 is written 00:02:00.
    auto msf = [](uint32_t f) {
      char t[16];
      std::snprintf(t, sizeof(t), "%02u:%02u:%02u", f / 4500, (f / 75) % 60, f % 75);
      return std::string(t);
    };
    write_text(dir / (stem + ".cue"), "FILE \"" + stem + ".bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n" +
                                          " TRACK 02 AUDIO\n  INDEX 00 " + msf(n + 150 - pregap_sectors) +
                                          "\n  INDEX 01 " + msf(n + 150) + "\n");
    return identify_disc((dir / (stem + ".cue")).string(), "", 0, false, false, nullptr);
  };
  // a and b differ only in their audio data, so their fingerprints must agree. In c INDEX 00 moves
  // from n to n - 1, which must show.
  const DiscIdentity a = cue_with("a", 1, 150);
  const DiscIdentity b = cue_with("b", 2, 150);
  const DiscIdentity c = cue_with("c", 1, 151);
  ASSERT_TRUE(a.toc_available);
  EXPECT_EQ(a.track_count, 2);
  EXPECT_EQ(a.toc_fingerprint, b.toc_fingerprint);
  EXPECT_NE(a.toc_fingerprint, c.toc_fingerprint);
  // For track 2 the pregap field holds the position of INDEX 00, here n + 150 - 150 = n, and not
  // the pregap's length. The lead-out is n + 300, the end of the audio.
  EXPECT_EQ(a.toc_fingerprint,
            sha_hex("psxtrelvik-toc-v1\ntracks=2\nleadout=" + std::to_string(n + 300) + "\nt=1,a=0,start=0,pregap=0\n" +
                    "t=2,a=1,start=" + start + ",pregap=" + std::to_string(n) + "\n"));
}

TEST(DiscIdentity, NetplayExpectationsOnImages) {
  TempDir dir;
  const std::vector<uint8_t> raw = raw_of(sample_iso());
  write_bytes(dir / "game.bin", raw);
  write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  // Only the first of the two files broken.cue names is written, so that sheet cannot be mounted
  // whole.
  write_bytes(dir / "broken (track 1).bin", raw);
  write_text(dir / "broken.cue",
             "FILE \"broken (track 1).bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
             "FILE \"broken (track 2).bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
  NetplayDiscExpect cue_only;
  cue_only.require_cue = true;

  // The bare BIN is picked, but game.cue names it and is mounted in its place, so a demand for a
  // cue is met.
  const DiscIdentity redirected = identify_disc((dir / "game.bin").string(), "", 0, false, false, &cue_only);
  EXPECT_TRUE(redirected.redirected_to_cue);
  EXPECT_TRUE(redirected.netplay_ok) << redirected.netplay_message;

  // Here the cue is picked and the data track alone gets mounted. What counts is what was mounted,
  // not the extension of the path given.
  const DiscIdentity fallback = identify_disc((dir / "broken.cue").string(), "", 0, false, false, &cue_only);
  EXPECT_TRUE(fallback.data_image_fallback);
  EXPECT_FALSE(fallback.netplay_ok);
  EXPECT_EQ(fallback.netplay_message,
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");

  // A default expectation asks for nothing, so even the fallback image passes.
  const NetplayDiscExpect nothing;
  EXPECT_TRUE(identify_disc((dir / "broken.cue").string(), "", 0, false, false, &nothing).netplay_ok);

  // A disc that did not open fails even when nothing is asked of it, because there is no TOC to
  // compare.
  const DiscIdentity gone = identify_disc((dir / "gone.bin").string(), "", 0, false, false, &nothing);
  EXPECT_FALSE(gone.netplay_ok);
  EXPECT_EQ(gone.netplay_message, "Disc TOC could not be opened for netplay.");
}

// Works on a hand-filled identity, so no image is needed. The tests run in the order track count,
// lead-out, fingerprint, and the first to fail supplies the message.
TEST(DiscIdentity, NetplayTestsInOrder) {
  DiscIdentity base;
  base.toc_available = true;
  base.cue_mounted = true;
  base.track_count = 1;
  base.leadout_lba = 1000;
  base.toc_fingerprint = std::string(64, 'a');
  struct Case {
    NetplayDiscExpect expect;
    const char* message;
  };
  // The fields are the cue demand, the track count, whether a lead-out is required, that lead-out,
  // and the fingerprint. A count of 0 asks for nothing. The fifth case is wrong in all three
  // respects and must report only the track count.
  const Case cases[] = {
      {{false, 0, false, 0, ""}, ""},
      {{false, 2, false, 0, ""},
       "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
      {{false, 1, true, 999, ""}, "Disc lead-out LBA 1000 != required 999."},
      {{false, 1, true, 1000, std::string(64, 'b')}, "Disc TOC fingerprint does not match this build's required dump."},
      {{false, 2, true, 999, std::string(64, 'b')},
       "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
      {{false, 1, true, 1000, std::string(64, 'a')}, ""},
  };
  for (const Case& c : cases) {
    DiscIdentity id = base;
    // Starts from a false result and an old message, so a passing case shows that both are
    // overwritten and not merely left alone.
    id.netplay_ok = false;
    id.netplay_message = "stale";
    PSXTrelvikV4::apply_netplay_disc_expect(id, c.expect);
    EXPECT_EQ(id.netplay_message, c.message);
    EXPECT_EQ(id.netplay_ok, std::string(c.message).empty()) << c.message;
  }
}

}  // namespace
