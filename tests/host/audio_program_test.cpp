// The program's sound on a real audio path: the demo in its window with SDL's file-writing
// audio driver. The driver writes at its own clock's pace, set to run ahead of the game, so
// the output path pads the recording: each time the resampler runs dry it holds its last value
// and fades it to silence. The SPU's own output has no such stretch once its first sound is
// made (no run of frames on a straight line in both channels), so the test takes those
// stretches out and counts what is left: the frames heard from the first sound to the VBlank
// the program stops at follow guest time (735 frames a VBlank), short at most by what was
// still queued in the resampler's ring when the program closed it. The heard frames are not
// silent, and their spectrum matches the SPU's own output (the demo's reference recording made
// by the SPU mixer alone) band by band within a stated tolerance. Without a display the test
// skips with the reason, and fails with it when CI=true.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/audio_resampler.h"
#include "host_fixtures.h"
#include "program_runner.h"
#include "display_required.h"
#include "x11_window.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

std::vector<int16_t> read_samples(const fs::path& p, size_t skip_bytes) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() <= skip_bytes) return {};
  std::vector<int16_t> s((bytes.size() - skip_bytes) / 2);
  memcpy(s.data(), bytes.data() + skip_bytes, s.size() * 2);
  return s;
}

struct Recording {
  bool ok = false;
  std::string output;
  std::vector<int16_t> samples;  // interleaved stereo at 44,100 Hz
};

Recording record_demo(int frames_after_start) {
  TempDir cwd;
  std::ifstream in(PSX_DEMO_GAME_TOML_BUILD);
  std::stringstream text;
  text << in.rdbuf() << "\n[video]\nwindow_width = 640\nrenderer = \"software\"\n";
  write_text(cwd.path() / "game.toml", text.str());
  const fs::path raw = cwd.path() / "out.raw";
  const ProgramRun r = run_program(
      cwd.path(),
      {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + raw.string(),
       // The file-writing driver sleeps a whole number of milliseconds per device buffer
       // (2,205 frames are exactly 50 ms), here scaled to half: it asks for sound twice as fast
       // as the game makes it, so late wake-ups on a busy machine never hold it behind the game
       // (which would overflow the resampler's ring and drop sound that no count sees). The
       // gaps it opens instead are padding, which the test takes out.
       "SDL_AUDIO_DEVICE_SAMPLE_FRAMES=2205", "SDL_AUDIO_DISK_TIMESCALE=0.5",
       "PSX_SCREENSHOT_FRAME=" + std::to_string(frames_after_start), "PSX_SCREENSHOT_EXIT=1",
       "PSX_SCREENSHOT_PATH=shot.png"},
      {"--game", (cwd.path() / "game.toml").string(), "--memcard-dir", cwd.path().string(), "--window-title",
       "psxtrelvik audio test " + std::to_string(getpid())});
  Recording rec;
  rec.output = r.output;
  rec.ok = r.status == 0;
  rec.samples = read_samples(raw, 0);
  return rec;
}

// In-place radix-2 FFT (the size is a power of two).
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> wl = std::polar(1.0, -2 * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k, w *= wl) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Energy share of 24 frequency bands (0 to 12 kHz, 500 Hz each) over 4,096-frame Hann
// windows of the mid channel, counting only windows that carry sound.
std::vector<double> band_shares(const std::vector<int16_t>& st, size_t first_frame, size_t frames) {
  constexpr int N = 4096, bands = 24;
  std::vector<double> acc(bands, 0.0);
  std::vector<double> w(N);
  for (int i = 0; i < N; ++i) w[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / (N - 1));
  const size_t end = std::min(st.size() / 2, first_frame + frames);
  std::vector<double> x(N);
  for (size_t at = first_frame; at + N <= end; at += N) {
    double rms = 0;
    for (int i = 0; i < N; ++i) {
      x[i] = 0.5 * (st[2 * (at + i)] + st[2 * (at + i) + 1]);
      rms += x[i] * x[i];
    }
    if (std::sqrt(rms / N) < 64) continue;
    // Bins every 10.77 Hz up to 12 kHz, summed into 500 Hz bands.
    std::vector<std::complex<double>> f(N);
    for (int i = 0; i < N; ++i) f[i] = w[i] * x[i];
    fft(f);
    for (int k = 1; k * 44100.0 / N < 12000.0; ++k) acc[size_t(k * 44100.0 / N / 500.0)] += std::norm(f[size_t(k)]);
  }
  double total = 0;
  for (double a : acc) total += a;
  for (double& a : acc) a = total > 0 ? a / total : 0;
  return acc;
}

// What the listener hears of a recording: the frames from the first sound on, less the
// stretches the output path filled in while its resampler ran dry (a held value fading out,
// then silence). A stretch is at least k_min_padding frames on a straight line in both
// channels, within the rounding of 16-bit output.
constexpr size_t k_min_padding = 8;

struct Heard {
  size_t first_sound = 0;  // index of the first frame that is not silence
  size_t frames = 0;       // frames heard from there on
  size_t padded = 0;       // frames from there on inside padding stretches
  size_t stretches = 0;
  // The frames from the first sound on without the silent frames of the padding, so the fades
  // on either side of a gap meet and leave no click in the spectrum.
  std::vector<int16_t> sound;
};

Heard heard_of(const std::vector<int16_t>& st) {
  Heard h;
  const size_t n = st.size() / 2;
  size_t i = 0;
  while (i < n && st[2 * i] == 0 && st[2 * i + 1] == 0) ++i;
  h.first_sound = i;
  const auto on_line = [&](size_t k) {
    for (size_t c = 0; c < 2; ++c) {
      const int d = int(st[2 * (k + 1) + c]) - 2 * int(st[2 * k + c]) + int(st[2 * (k - 1) + c]);
      if (std::abs(d) > 2) return false;
    }
    return true;
  };
  const auto take = [&](size_t from, size_t to, bool padding) {
    if (padding) {
      h.padded += to - from;
      ++h.stretches;
    }
    for (size_t k = from; k < to; ++k) {
      if (padding && st[2 * k] == 0 && st[2 * k + 1] == 0) continue;
      h.sound.push_back(st[2 * k]);
      h.sound.push_back(st[2 * k + 1]);
    }
  };
  for (size_t k = i; k < n;) {
    const bool line = k > 0 && k + 1 < n && on_line(k);
    size_t end = k + 1;
    if (line)
      while (end + 1 < n && on_line(end)) ++end;
    take(k, end, line && end - k >= k_min_padding);
    k = end;
  }
  h.frames = (n - h.first_sound) - h.padded;
  return h;
}

TEST(AudioProgram, DiskRecordingFollowsGuestTimeAndTheSpuOutput) {
  REQUIRE_DISPLAY("the audio program test");
  // Where permitted, the recorded program runs at the highest priority an ordinary process can
  // have, so that a machine loaded with other work does not starve the driver's thread past
  // its head start over the game; without the permission it runs as usual.
  const int niceness = getpriority(PRIO_PROCESS, 0);
  const bool raised = setpriority(PRIO_PROCESS, 0, -20) == 0;
  struct Restore {
    int niceness;
    bool raised;
    ~Restore() {
      if (raised) setpriority(PRIO_PROCESS, 0, niceness);
    }
  } restore{niceness, raised};
  constexpr int frames_after_start = 720;
  const Recording rec = record_demo(frames_after_start);
  ASSERT_TRUE(rec.ok) << rec.output;
  ASSERT_FALSE(rec.samples.empty()) << "no recording was written\n" << rec.output;

  // The SPU's own output from game start: its first sound comes this many frames in, and it
  // has no padding stretch after it (else the count below would take out real sound).
  const std::vector<int16_t> ref = read_samples(fs::path(PSX_E2E_REFERENCE_DIR) / "demo_audio_10s.wav", 44);
  ASSERT_EQ(ref.size(), 441000u * 2);
  const Heard spu = heard_of(ref);
  ASSERT_EQ(spu.padded, 0u) << "the reference itself has " << spu.stretches << " straight stretches";

  // Guest time from that first sound to the VBlank the program stopped at, at 735 frames a
  // VBlank (564,480 cycles of 768). What the resampler's ring still held when the program
  // closed the stream is never played, so the recording may fall short by up to a ring; its
  // rate steering moves by at most half a per cent, and the tolerance is 2 %.
  RabConfig cfg;
  rab_config_defaults(&cfg);
  cfg.channels = 2;
  RabState ring;
  memset(&ring, 0, sizeof ring);
  ASSERT_EQ(rab_init(&ring, &cfg), RAB_OK);
  const double ring_frames = double(ring.ring_len);
  rab_free(&ring);
  const double guest = double(frames_after_start) * 735.0 - double(spu.first_sound);
  const Heard got = heard_of(rec.samples);
  std::printf("recording of %zu frames: first sound at %zu, %zu frames padded in %zu stretches, %zu heard; "
              "guest time %.0f frames, ring %.0f\n",
              rec.samples.size() / 2, got.first_sound, got.padded, got.stretches, got.frames, guest, ring_frames);
  EXPECT_LE(double(got.frames), guest * 1.02) << "more sound than guest time";
  EXPECT_GE(double(got.frames), (guest - ring_frames) * 0.98) << "sound lost or played too fast";

  // Not silent, and no clipped or stuck output: a real share of the frames heard is loud.
  size_t loud = 0;
  int peak = 0;
  for (int16_t s : got.sound) {
    loud += std::abs(int(s)) > 256;
    peak = std::max(peak, std::abs(int(s)));
  }
  EXPECT_GT(loud, got.sound.size() / 10) << "peak " << peak;

  // Spectrum: the SPU's own ten seconds after game start against what was heard.
  const std::vector<double> want = band_shares(ref, 0, 441000);
  const std::vector<double> have = band_shares(got.sound, 0, got.sound.size() / 2);
  double diff = 0;
  std::ostringstream table;
  for (size_t i = 0; i < want.size(); ++i) {
    diff += std::fabs(want[i] - have[i]);
    table << i * 500 << " Hz: " << want[i] << " vs " << have[i] << "\n";
  }
  std::printf("%zu of %zu samples loud; peak %d; spectral difference %.4f\n", loud, got.sound.size(), peak, diff / 2);
  // Half the summed absolute difference is the share of energy in other bands: at most 5 %
  // (the resampled recording measures below 1 %).
  EXPECT_LT(diff / 2, 0.05) << table.str();
}

}  // namespace
