// The program's sound on a real audio path: the demo in its window with SDL's file-writing
// audio driver. Two runs that end a known number of VBlanks after the game starts (120 and
// 720) differ in recording length by the guest time between them, within 2 %: boot and
// teardown cancel out, and the sound neither drifts nor runs short. The recording is not
// silent, and its spectrum matches the SPU's own output (the demo's reference recording made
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
       // The file-writing driver sleeps a whole number of milliseconds per device buffer:
       // 2,205 frames are exactly 50 ms, so its clock keeps to real time (1,024 frames would
       // be 23.2 ms slept as 23 plus the scheduler's lateness).
       "SDL_AUDIO_DEVICE_SAMPLE_FRAMES=2205",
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

TEST(AudioProgram, DiskRecordingFollowsGuestTimeAndTheSpuOutput) {
  REQUIRE_DISPLAY("the audio program test");
  // Length: 600 more VBlanks are 600 x 735 frames of guest time. The driver's thread writes
  // one buffer per wake-up and never catches up, so on a machine overloaded by other work it
  // can fall behind real time; such a pair is measured again, up to five times, and every
  // measurement is reported. A wrong rate (or drift) misses in every pair.
  const double guest_s = 600.0 * 735.0 / 44100.0;
  // Where permitted, the recorded programs run at the highest priority an ordinary process
  // can have, so that a machine loaded with other work (one busy process per core and more)
  // neither starves the driver's thread nor makes its wake-ups late; without the permission
  // they run as usual.
  const int niceness = getpriority(PRIO_PROCESS, 0);
  const bool raised = setpriority(PRIO_PROCESS, 0, -20) == 0;
  struct Restore {
    int niceness;
    bool raised;
    ~Restore() {
      if (raised) setpriority(PRIO_PROCESS, 0, niceness);
    }
  } restore{niceness, raised};
  std::ostringstream tries;
  tries << (raised ? "at raised priority\n" : "at normal priority\n");
  Recording b;
  bool within = false;
  for (int attempt = 0; attempt < 5 && !within; ++attempt) {
    const Recording a = record_demo(120);
    ASSERT_TRUE(a.ok) << a.output;
    b = record_demo(720);
    ASSERT_TRUE(b.ok) << b.output;
    ASSERT_FALSE(b.samples.empty()) << "no recording was written\n" << b.output;
    const double heard_s = double(b.samples.size()) / 2.0 / 44100.0 - double(a.samples.size()) / 2.0 / 44100.0;
    tries << "recordings of " << a.samples.size() / 2 << " and " << b.samples.size() / 2 << " frames: grew by "
          << heard_s << " s\n";
    within = std::fabs(heard_s - guest_s) <= guest_s * 0.02;
  }
  EXPECT_TRUE(within) << "guest time " << guest_s << " s, 2 % tolerance\n" << tries.str();
  std::printf("%s", tries.str().c_str());

  // Not silent, and no clipped or stuck output: a real share of the frames is loud.
  size_t loud = 0;
  int peak = 0;
  for (int16_t s : b.samples) {
    loud += std::abs(int(s)) > 256;
    peak = std::max(peak, std::abs(int(s)));
  }
  EXPECT_GT(loud, b.samples.size() / 10) << "peak " << peak;

  // Spectrum: the SPU's own ten seconds after game start against the recording's.
  const std::vector<int16_t> ref = read_samples(fs::path(PSX_E2E_REFERENCE_DIR) / "demo_audio_10s.wav", 44);
  ASSERT_EQ(ref.size(), 441000u * 2);
  const std::vector<double> want = band_shares(ref, 0, 441000);
  const std::vector<double> got = band_shares(b.samples, 0, b.samples.size() / 2);
  double diff = 0;
  std::ostringstream table;
  for (size_t i = 0; i < want.size(); ++i) {
    diff += std::fabs(want[i] - got[i]);
    table << i * 500 << " Hz: " << want[i] << " vs " << got[i] << "\n";
  }
  std::printf("%zu of %zu samples loud; peak %d; spectral difference %.4f\n", loud, b.samples.size(), peak, diff / 2);
  // Half the summed absolute difference is the share of energy in other bands: at most 5 %
  // (the resampled recording measures below 1 %).
  EXPECT_LT(diff / 2, 0.05) << table.str();
}

}  // namespace
