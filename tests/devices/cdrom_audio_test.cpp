// XA-ADPCM sectors (made by the fixture encoder from a tone) decoded, resampled and pushed
// into the SPU's CD input; CD audio playback with position reports and the end-of-track INT4.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom_test_util.h"
#include "devices/cdrom.h"
#include "devices/cdrom_audio.h"
#include "xa_encoder.h"

using namespace cdt;

// The SPU's CD audio input, as this test sees it: every push recorded. The link wraps the
// controller's calls to the SPU (tests/devices/cdrom.cmake).
static std::vector<std::vector<int16_t>> g_pushes;
static int g_resets = 0;
extern "C" {
// The linker's wrap option sends the controller's calls here by mangled name, and extern "C" keeps
// that name from being mangled again. count is in stereo frames, so 2 * count samples are copied
// for comparison after the call.
void __wrap__Z17spu_cd_audio_pushPKsi(const int16_t* frames, int32_t count) {
  g_pushes.emplace_back(frames, frames + 2 * count);
}
void __wrap__Z18spu_cd_audio_resetv(void) { ++g_resets; }
}

namespace {

// Bit 0 of coding means stereo, bit 2 the 18,900 Hz rate instead of 37,800 Hz. decoded is filled
// in by xa_image, so it can be compared only after the image has been built.
struct XaSector {
  uint8_t channel, coding;
  std::vector<int16_t> decoded;  // what the encoder expects a decoder to make of it
};

class CdromAudio : public ::testing::Test {
 protected:
  // The record is a global that a controller reset does not empty, so a test that mounts a disc a
  // second time has to clear it itself.
  void SetUp() override { g_pushes.clear(); }

  // A raw image of XA sectors from LBA 0; the sync pattern marks it as raw.
  std::string xa_image(std::vector<XaSector>& sectors) {
    std::vector<uint8_t> bin;
    for (size_t i = 0; i < sectors.size(); ++i) {
      XaSector& s = sectors[i];
      const bool stereo = s.coding & 1;
      // Each sector gets its own pitch, 200 for the first and 237 for the second, so that swapped
      // or repeated sectors do not match their expected samples.
      const std::vector<int16_t> pcm = xa_encoder::tone(xa_encoder::kMonoSamples, 200 + 37 * int(i), 12000);
      const std::vector<uint8_t> groups = xa_encoder::encode_groups(pcm.data(), stereo, &s.decoded);
      const std::vector<uint8_t> raw = xa_encoder::make_sector(uint32_t(i), 1, s.channel, s.coding, groups);
      bin.insert(bin.end(), raw.begin(), raw.end());
    }
    const std::string path = (dir_ / "xa.bin").string();
    disc_fixtures::write_bytes(path, bin);
    return path;
  }

  disc_fixtures::TempDir dir_;
};

TEST(CdromXaDecoder, DecodesWhatTheEncoderMade) {
  for (bool stereo : {false, true}) {
    const std::vector<int16_t> pcm = xa_encoder::tone(xa_encoder::kMonoSamples, 150, 20000);
    std::vector<int16_t> expected;
    const std::vector<uint8_t> groups = xa_encoder::encode_groups(pcm.data(), stereo, &expected);
    std::vector<int16_t> out(size_t(CDROM_XA_MAX_DECODED) * 2);
    CdromXaHistory hist{};
    const int n = cdrom_xa_decode_sector(groups.data(), stereo, &hist, out.data());
    ASSERT_EQ(size_t(n) * 2, expected.size()) << "stereo " << stereo;
    out.resize(expected.size());
    EXPECT_EQ(out, expected);
    // The tone survives the 4-bit coding within a step of its unit's range.
    int worst = 0;
    // Output frames are stereo pairs even for mono input. The source is interleaved only in the
    // stereo case: output frame 5 is compared with pcm[10] there and with pcm[5] in mono.
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::abs(out[size_t(2 * i)] - pcm[size_t(stereo ? 2 * i : i)]));
    EXPECT_LE(worst, 2048);
  }
}

TEST_F(CdromAudio, SectorsBecomeFramesAt44100Hz) {
  std::vector<XaSector> sectors = {{0, 0x04, {}}, {0, 0x01, {}}, {0, 0x05, {}}, {0, 0x00, {}}};
  reset(xa_image(sectors).c_str());
  command_acked(0x0E, {0x40});
  setloc(0);
  command_acked(0x1B);
  // A single-speed sector takes 451,584 cycles, 1/75 s, and the first one takes twice that; the
  // sum is the moment the fourth sector is due.
  run_for(903168 + 3 * 451584);
  EXPECT_EQ(flag(), 0) << "audio sectors are not data";
  ASSERT_EQ(g_pushes.size(), 4u);
  const size_t frames[] = {9408, 2352, 4704, 4704};  // mono 18,900; stereo 37,800; stereo 18,900; mono 37,800
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g_pushes[i].size(), frames[i] * 2) << "sector " << i;
    // Every 7th output frame falls on an input frame: step / 44,100 is 6/7 or 3/7.
    const int step = (sectors[i].coding & 4) ? 3 : 6;
    // k stays a multiple of 7, where no interpolated value has to be predicted. Output frame 679
    // is input frame 291 with step 3 and input frame 582 with step 6.
    for (size_t k = 0; k < frames[i]; k += 7 * 97) {
      const size_t in = k * size_t(step) / 7;
      EXPECT_EQ(g_pushes[i][2 * k], sectors[i].decoded[2 * in]) << "sector " << i << " frame " << k;
      EXPECT_EQ(g_pushes[i][2 * k + 1], sectors[i].decoded[2 * in + 1]) << "sector " << i << " frame " << k;
    }
  }
  EXPECT_EQ(cdrom_xa_stream_active(), 1);
}

TEST_F(CdromAudio, FilterSkipsOtherChannelsAndWithoutXaModeTheyAreData) {
  std::vector<XaSector> sectors = {{1, 0x04, {}}, {0, 0x04, {}}, {1, 0x04, {}}};
  const std::string image = xa_image(sectors);
  reset(image.c_str());
  command_acked(0x0D, {1, 0});
  // 0x48 is XA playback (0x40) plus the filter (0x08), set just above to file 1, channel 0. The
  // run lasts for all three sectors, so a wrong push from the last one would be seen too.
  command_acked(0x0E, {0x48});
  setloc(0);
  command_acked(0x1B);
  run_for(903168 + 2 * 451584);
  EXPECT_EQ(flag(), 0);
  ASSERT_EQ(g_pushes.size(), 1u) << "only channel 0 decoded";
  EXPECT_EQ(g_pushes[0].size(), 9408u * 2);

  g_pushes.clear();
  reset(image.c_str());
  command_acked(0x0E, {0x00});
  setloc(0);
  command_acked(0x1B);
  ASSERT_NE(run_until_flag(1000000), 0u);
  EXPECT_EQ(flag(), 1) << "delivered as data";
  EXPECT_TRUE(g_pushes.empty());
}

TEST_F(CdromAudio, VolumeMatrixSwapsChannels) {
  std::vector<XaSector> sectors = {{0, 0x01, {}}};
  reset(xa_image(sectors).c_str());
  // The index written to the status port decides what the other ports mean, so it changes between
  // the two halves of the matrix. 0x80 is unit gain: the samples below are swapped but not scaled.
  cdrom_write(kStatus, 2);
  cdrom_write(kPort2, 0x00);  // left -> left
  cdrom_write(kPort3, 0x80);  // left -> right
  cdrom_write(kStatus, 3);
  cdrom_write(kPort1, 0x00);  // right -> right
  cdrom_write(kPort2, 0x80);  // right -> left
  cdrom_write(kPort3, 0x20);  // apply
  command_acked(0x0E, {0x40});
  setloc(0);
  command_acked(0x1B);
  run_for(903168);
  ASSERT_EQ(g_pushes.size(), 1u);
  EXPECT_EQ(g_pushes[0][0], sectors[0].decoded[1]);
  EXPECT_EQ(g_pushes[0][1], sectors[0].decoded[0]);
  // At 37,800 Hz output frame 7 is input frame 6, so left output sample 14 must equal the right
  // input sample, decoded[13].
  EXPECT_EQ(g_pushes[0][2 * 7], sectors[0].decoded[2 * 6 + 1]);
}

TEST_F(CdromAudio, CdAudioReportsAtEveryTenthFrameAndEndsWithInt4) {
  const uint32_t kSectors = 80;
  const std::vector<uint8_t> pcm = disc_fixtures::audio_sectors(kSectors, 7);
  disc_fixtures::write_bytes(dir_ / "track.bin", pcm);
  disc_fixtures::write_text(dir_ / "audio.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  reset((dir_ / "audio.cue").c_str());
  ASSERT_EQ(cdrom_has_disc(), 1);
  command_acked(0x0E, {0x04});
  EXPECT_EQ(command_acked(0x03, {0x01}), std::vector<uint8_t>({0x82}));

  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> reports;
  const uint64_t t0 = now();
  uint8_t last_type = 0;
  std::vector<uint8_t> end_response;
  // Two sector times beyond the track's length bound the loop, so a missing INT4 fails the checks
  // below instead of hanging the test.
  while (now() - t0 < uint64_t(kSectors + 2) * 451584) {
    step(10000);
    if (uint8_t f = flag()) {
      last_type = f;
      if (f == 1) reports.push_back({now() - t0, response()});
      if (f == 4) end_response = response();
      ack();
      if (f == 4) break;
    }
  }
  EXPECT_EQ(last_type, 4) << "data end after the last sector";
  EXPECT_EQ(end_response, std::vector<uint8_t>({0x02})) << "playing bit cleared";
  EXPECT_EQ(g_pushes.size(), kSectors);
  for (const auto& p : g_pushes) ASSERT_EQ(p.size(), 588u * 2);
  EXPECT_EQ(0, std::memcmp(g_pushes[3].data(), pcm.data() + 3 * 2352, 2352));

  // A report is due when the frame part of the absolute position is a multiple of ten. LBA 70
  // gives 220 % 75 = 70 and LBA 75 wraps to 225 % 75 = 0, hence the short last step.
  const int32_t lbas[] = {0, 10, 20, 30, 40, 50, 60, 70, 75};
  ASSERT_EQ(reports.size(), std::size(lbas));
  for (size_t i = 0; i < reports.size(); ++i) {
    const int32_t lba = lbas[i];
    const std::vector<uint8_t>& r = reports[i].second;
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0], 0x82);
    EXPECT_EQ(r[1], 0x01);
    EXPECT_EQ(r[2], 0x01);
    const int32_t p = lba + 150, frame = p % 75;
    // Even tens report the absolute time, odd tens the time within the track with 0x80 set in the
    // seconds. LBA 10 gives 0x00, 0x80, 0x10; LBA 20 gives 0x00, 0x02, 0x20.
    if ((frame / 10) % 2 == 0) {
      EXPECT_EQ(r[3], bcd(p / 4500));
      EXPECT_EQ(r[4], bcd(p % 4500 / 75)) << "absolute at lba " << lba;
      EXPECT_EQ(r[5], bcd(frame));
    } else {
      EXPECT_EQ(r[3], 0);
      EXPECT_EQ(r[4], 0x80 | bcd(lba / 75)) << "relative, marked, at lba " << lba;
      EXPECT_EQ(r[5], bcd(lba % 75));
    }
    int peak = 0;
    // 1,176 samples cover both channels of the sector. The magnitude of -32768 is 32768, which is
    // capped at 0x7FFF.
    for (int s = 0; s < 1176; ++s) {
      const int16_t v = int16_t(pcm[size_t(lba) * 2352 + 2 * s] | (pcm[size_t(lba) * 2352 + 2 * s + 1] << 8));
      peak = std::max(peak, std::min(std::abs(int(v)), 0x7FFF));
    }
    EXPECT_EQ(r[6] | (r[7] << 8), peak) << "lba " << lba;
  }
}

TEST_F(CdromAudio, TrackEndContinuesOrAutoPauses) {
  disc_fixtures::write_bytes(dir_ / "tracks.bin", disc_fixtures::audio_sectors(40, 3));
  disc_fixtures::write_text(dir_ / "tracks.cue",
                            "FILE \"tracks.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n");
  // Track 2 begins at sector 20 of 40. Mode 0 plays across the boundary to the end of the disc;
  // 0x02, auto-pause, stops after track 1's 20 sectors. Both end in INT4.
  struct Case {
    uint8_t mode;
    size_t sectors;
  } cases[] = {{0x00, 40}, {0x02, 20}};
  for (const Case& c : cases) {
    g_pushes.clear();
    reset((dir_ / "tracks.cue").c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    command_acked(0x0E, {c.mode});
    command_acked(0x03, {0x01});
    uint8_t f = 0;
    for (int i = 0; i < 50 * 46 && f == 0; ++i) {
      step(10000);
      f = flag();
    }
    EXPECT_EQ(f, 4) << "mode " << int(c.mode);
    EXPECT_EQ(g_pushes.size(), c.sectors) << "mode " << int(c.mode);
    ack();
  }
}

}  // namespace
