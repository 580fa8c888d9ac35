// The audio trace: tap rings and their loudness counters, the event ring, statistics, WAV
// dumps confined to the output folder, and the host tap written from another thread.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/audio_trace.h"

namespace {

namespace fs = std::filesystem;

// Feeds frames to the taps and events to the event ring, then reads them back through the
// statistics, the ring and dumped WAV files. The trace is process-wide, so the fixture initialises
// it before and after each test and points its dumps at a scratch folder. The capacity tests write
// more than a ring holds (4,194,304 frames, 524,288 events) and check which entry is the oldest
// left. Tap rates survive initialisation, so a test that changes one must put it back.
class AudioTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_trace_init();
    // The process id keeps test programs running at the same time out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) / ("audio_trace_" + std::to_string((long)getpid()));
    fs::create_directories(dir_);
    audio_trace_set_output_dir(dir_.c_str());
  }
  void TearDown() override {
    audio_trace_set_output_dir("");
    audio_trace_init();
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A file that cannot be opened gives an empty vector, so callers check the size before they
  // index into it.
  std::vector<uint8_t> read(const std::string& name) {
    std::ifstream f(dir_ / name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
  }
  fs::path dir_;
};

// Reads little-endian, as WAV stores its fields. The top byte is widened to unsigned before the
// shift, since shifting it as an int could reach the sign bit.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Frames that name their own absolute index: left = low 16 bits, right = high 16 bits.
void append_indexed(uint32_t source, uint64_t total) {
  // One buffer of 65,536 stereo frames is refilled for each piece, so a total of millions needs
  // little memory.
  std::vector<int16_t> buf(2 * 65536);
  for (uint64_t done = 0; done < total;) {
    const uint64_t n = std::min<uint64_t>(65536, total - done);
    for (uint64_t i = 0; i < n; ++i) {
      // Read back as one little-endian word, the two samples give the index again: frame 805,696
      // is left 0x4B40 and right 12, and 12 * 65,536 + 19,264 = 805,696.
      buf[2 * i] = (int16_t)(uint16_t)(done + i);
      buf[2 * i + 1] = (int16_t)(uint16_t)((done + i) >> 16);
    }
    audio_trace_pcm(source, buf.data(), (int32_t)n);
    done += n;
  }
}

TEST_F(AudioTrace, DumpOfAFullRingStartsAtTheOldestFrameHeld) {
  // 5,000,000 frames overfill the ring by 805,696, so that is the oldest frame still held.
  append_indexed(AUDIO_TAP_SPU_OUT, 5000000);
  ASSERT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 5000000u);
  // A start of -1 means the oldest frame held, and a count of 0 means all frames from there on.
  ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, "all.wav", -1, 0), 4194304);
  const std::vector<uint8_t> b = read("all.wav");
  ASSERT_EQ(b.size(), 44u + 4u * 4194304u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8-byte chunk header: 44 + data - 8 = 36 + data.
  EXPECT_EQ(u32(b, 4), 36u + 4u * 4194304u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(u32(b, 20), 1u | 2u << 16) << "PCM, two channels";
  EXPECT_EQ(u32(b, 24), 44100u);
  EXPECT_EQ(u32(b, 28), 44100u * 4);
  // Two 16-bit fields read as one word: 4 bytes per frame in the low half, 16 bits per sample in
  // the high half.
  EXPECT_EQ(u32(b, 32), 4u | 16u << 16);
  EXPECT_EQ(u32(b, 40), 4u * 4194304u);
  EXPECT_EQ(u32(b, 44), 805696u) << "the first frame is absolute frame 805,696";
  EXPECT_EQ(u32(b, b.size() - 4), 4999999u);
}

TEST_F(AudioTrace, DumpRangesAndRefusals) {
  append_indexed(AUDIO_TAP_CD_IN, 1000);
  // The result is the number of frames written, or -1 for a refusal. Starting at 990 of 1,000
  // leaves 10 frames, so a count of 50 gives 10.
  struct Case {
    const char* name;
    uint32_t source;
    const char* path;
    int64_t start;
    uint64_t count;
    int64_t result;
    uint32_t first;  // first frame written
  } cases[] = {
      {"window", AUDIO_TAP_CD_IN, "a.wav", 100, 50, 50, 100},
      {"count too large gives the rest", AUDIO_TAP_CD_IN, "b.wav", 990, 50, 10, 990},
      {"start at the total", AUDIO_TAP_CD_IN, "c.wav", 1000, 0, -1, 0},
      {"empty tap", AUDIO_TAP_HOST, "d.wav", -1, 0, -1, 0},
      {"no such tap", 4, "e.wav", -1, 0, -1, 0},
      {"absolute path", AUDIO_TAP_CD_IN, "/tmp/escape.wav", -1, 0, -1, 0},
      {"parent directory", AUDIO_TAP_CD_IN, "../escape.wav", -1, 0, -1, 0},
      {"parent inside the path", AUDIO_TAP_CD_IN, "x/../../escape.wav", -1, 0, -1, 0},
      {"empty path", AUDIO_TAP_CD_IN, "", -1, 0, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_trace_dump_wav(c.source, c.path, c.start, c.count), c.result) << c.name;
    // A refused dump has no file to read back.
    if (c.result < 0) continue;
    const std::vector<uint8_t> b = read(c.path);
    ASSERT_EQ(b.size(), 44u + 4u * (size_t)c.result) << c.name;
    EXPECT_EQ(u32(b, 44), c.first) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "c.wav")) << "a refused dump writes no file";
  // Both parent-directory paths in the table would resolve to this file, one level above the
  // output folder.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.wav"));
  EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, nullptr, -1, 0), -1);
  // The dump does not create missing folders.
  EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, "missing/dir.wav", -1, 0), -1);
}

// The four frames have magnitudes 32,768, 256, 0 and 300: three are nonzero and two are above 256.
// The peak of 32,768 does not fit in 16 bits, so the magnitude has to be taken in a wider type.
TEST_F(AudioTrace, LoudnessCountsTheLouderChannel) {
  const int16_t f[] = {-32768, 0, 0, 256, 0, 0, 300, -2};
  audio_trace_pcm(AUDIO_TAP_VOICES, f, 4);
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.frames[AUDIO_TAP_VOICES], 4u);
  EXPECT_EQ(s.nonzero[AUDIO_TAP_VOICES], 3u);
  EXPECT_EQ(s.audible[AUDIO_TAP_VOICES], 2u) << "256 is not above the audible level";
  EXPECT_EQ(s.peak[AUDIO_TAP_VOICES], 32768);
  // Null samples, a negative count and an unknown tap are each ignored, so the total stays at 4.
  audio_trace_pcm(AUDIO_TAP_VOICES, nullptr, 4);
  audio_trace_pcm(AUDIO_TAP_VOICES, f, -1);
  audio_trace_pcm(7, f, 4);
  EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_VOICES), 4u);
  EXPECT_EQ(audio_trace_tap_total(9), 0u);
}

// The counts of buffers of every length up to a few vectors and of a pump's worth, on values
// at the edges (magnitude 32,768, the audible level and one above it, zero), against a
// frame-by-frame count.
TEST_F(AudioTrace, LoudnessOfEveryBufferLengthCountsEveryFrame) {
  static const int16_t k_values[] = {-32768, -32767, -257, -256, -1, 0, 1, 255, 256, 257, 32767};
  uint32_t seed = 1;
  // The fixed seed gives the same samples on every run. The upper bits are used because the low
  // bits of such a generator repeat after short cycles.
  const auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  std::vector<int32_t> lengths;
  for (int32_t n = 1; n <= 13; ++n) lengths.push_back(n);
  lengths.push_back(735);
  lengths.push_back(2048);
  for (const int32_t n : lengths) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::vector<int16_t> f((size_t)n * 2);
      for (int16_t& s : f)
        s = pattern == 0 ? k_values[next() % 11] : pattern == 1 ? (int16_t)next() : (int16_t)0;
      // Index n - 1 is near the middle of the 2n samples. For n = 5 it is the left channel of
      // frame 2 and for n = 4 the right channel of frame 1, so both channels get a lone loud
      // sample.
      if (pattern == 2) f[(size_t)n - 1] = (int16_t)(n % 2 ? -32768 : 257);  // one loud sample
      uint64_t nonzero = 0, audible = 0;
      int32_t peak = 0;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t l = f[2 * (size_t)i], r = f[2 * (size_t)i + 1];
        const int32_t m = std::max(l < 0 ? -l : l, r < 0 ? -r : r);
        nonzero += m != 0;
        audible += m > 256;
        peak = std::max(peak, m);
      }
      // Clears the counters and the tap's total, so each round is counted alone and its dump can
      // start at frame 0.
      audio_trace_init();
      audio_trace_pcm(AUDIO_TAP_SPU_OUT, f.data(), n);
      AudioTraceStats s;
      audio_trace_get_stats(&s);
      EXPECT_EQ(s.nonzero[AUDIO_TAP_SPU_OUT], nonzero) << n << " frames, pattern " << pattern;
      EXPECT_EQ(s.audible[AUDIO_TAP_SPU_OUT], audible) << n << " frames, pattern " << pattern;
      EXPECT_EQ(s.peak[AUDIO_TAP_SPU_OUT], peak) << n << " frames, pattern " << pattern;
      ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, "loud.wav", 0, 0), n);
      const std::vector<uint8_t> wav = read("loud.wav");
      ASSERT_EQ(wav.size(), 44 + 4 * (size_t)n);
      EXPECT_EQ(memcmp(wav.data() + 44, f.data(), 4 * (size_t)n), 0) << n << " frames";
    }
  }
}

TEST_F(AudioTrace, EventsCountersAndWaterMarks) {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.queue_lowater, 0u) << "no RENDER event yet";
  audio_trace_note_frame(42);
  // The second value of a RENDER event feeds the water marks, so 3000 and then 1000 become the
  // high and the low. Each RENDER also counts as one pump call.
  audio_trace_event(AUDIO_EV_RENDER, 735, 3000);
  audio_trace_event(AUDIO_EV_RENDER, 735, 1000);
  audio_trace_event(AUDIO_EV_SKIP, 9, 0);
  audio_trace_event(AUDIO_EV_UNDERRUN, 1, 1);
  audio_trace_event(AUDIO_EV_MUTE, 5, 0);
  audio_trace_event(AUDIO_EV_UNMUTE, 5, 2);
  audio_trace_event(AUDIO_EV_DMA, 64, 0x1000);
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.pump_calls, 2u);
  EXPECT_EQ(s.queue_hiwater, 3000u);
  EXPECT_EQ(s.queue_lowater, 1000u);
  EXPECT_EQ(s.pump_skips, 1u);
  EXPECT_EQ(s.underruns, 1u);
  EXPECT_EQ(s.mutes, 1u);
  EXPECT_EQ(s.unmutes, 1u);
  EXPECT_EQ(s.events_total, 7u);
  AudioTraceEvent e[2];
  // Seven events have sequence numbers 0 to 6, so the second of the newest two is the DMA event,
  // stamped with the frame noted at the start.
  ASSERT_EQ(audio_trace_events_get(e, 2), 2u);
  EXPECT_EQ(e[1].kind, AUDIO_EV_DMA);
  EXPECT_EQ(e[1].frame, 42u);
  EXPECT_EQ(e[1].seq, 6u);
  EXPECT_EQ(e[1].b, 0x1000u);
  EXPECT_EQ(audio_trace_events_get(nullptr, 2), 0u);
  EXPECT_EQ(audio_trace_events_get(e, 0), 0u);
}

// The ring holds 524,288 events, so after 600,000 the oldest left is 600,000 - 524,288 = 75,712.
TEST_F(AudioTrace, EventRingKeepsTheNewest) {
  for (int i = 0; i < 600000; ++i) audio_trace_event(AUDIO_EV_REG, i, 0);
  std::vector<AudioTraceEvent> e(1000000);
  ASSERT_EQ(audio_trace_events_get(e.data(), 1000000), 524288u);
  EXPECT_EQ(e[0].seq, 75712u);
  EXPECT_EQ(e[524287].seq, 599999u);
}

TEST_F(AudioTrace, RatesAndInitKeepRings) {
  audio_trace_set_tap_rate(AUDIO_TAP_HOST, 48000);
  // A rate for a tap that does not exist and a rate of 0 are both ignored. Asking for the rate of
  // an unknown tap gives 44,100.
  audio_trace_set_tap_rate(AUDIO_TAP_HOST + 5, 8000);
  audio_trace_set_tap_rate(AUDIO_TAP_SPU_OUT, 0);
  EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_HOST), 48000u);
  EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_SPU_OUT), 44100u);
  EXPECT_EQ(audio_trace_tap_rate(17), 44100u);
  audio_trace_init();
  EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_HOST), 48000u) << "init keeps the rates";
  // TearDown's initialisation would keep the 48,000, so the default is restored by hand.
  audio_trace_set_tap_rate(AUDIO_TAP_HOST, 44100);
}

// The host tap is appended on the audio thread while the emulation thread reads statistics:
// every total read is one the writer published, and nothing is lost.
TEST_F(AudioTrace, HostTapWrittenOnAnotherThread) {
  constexpr int kPieces = 2000, kFrames = 256;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Each sample is 1000, above the audible level of 256, so the audible count must equal the
    // frame count.
    std::vector<int16_t> buf(2 * kFrames, 1000);
    for (int i = 0; i < kPieces; ++i) audio_trace_pcm(AUDIO_TAP_HOST, buf.data(), kFrames);
    done = true;
  });
  uint64_t last = 0;
  while (!done) {
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    // Totals may only grow by whole pieces of 256 frames, so a remainder would mean a
    // half-published append.
    ASSERT_EQ(s.frames[AUDIO_TAP_HOST] % kFrames, 0u);
    ASSERT_GE(s.frames[AUDIO_TAP_HOST], last);
    last = s.frames[AUDIO_TAP_HOST];
  }
  // The loop's last statistics may be older than the final piece, so the exact totals, 2,000 * 256
  // = 512,000 frames, are read after the join.
  writer.join();
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.frames[AUDIO_TAP_HOST], (uint64_t)kPieces * kFrames);
  EXPECT_EQ(s.audible[AUDIO_TAP_HOST], (uint64_t)kPieces * kFrames);
  EXPECT_EQ(s.peak[AUDIO_TAP_HOST], 1000);
}

}  // namespace
