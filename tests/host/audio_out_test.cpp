// Host audio: the resampler (filter table, ring, priming, rate control, under-run fade,
// overflow), the pump's cycle accounting, fade-in and volume, the legacy queue mode on a real
// SDL stream of the file-writing audio driver, and the stream wrapper's one-stream rule.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <filesystem>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "host/audio_resampler.h"
#include "host/config_merge.h"
#include "host/host_osd.h"
#include "host/psx_sdl_audio.h"
#include "host/vblank_host.h"
#include "runtime/psx_cycles.h"

namespace {

RabConfig front_end_config(double out_rate) {
  RabConfig c;
  rab_config_defaults(&c);
  c.in_rate = 44100.0;
  c.out_rate = out_rate;
  return c;
}

struct Resampler {
  RabState st{};
  explicit Resampler(const RabConfig& c) { EXPECT_EQ(rab_init(&st, &c), RAB_OK); }
  ~Resampler() { rab_free(&st); }
};

std::vector<int16_t> constant_frames(int32_t n, int16_t v) {
  return std::vector<int16_t>(size_t(n) * 2, v);
}

TEST(AudioResampler, DefaultsAndRingOfTheFrontEnd) {
  RabConfig d;
  rab_config_defaults(&d);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.in_rate, 48000.0);
  EXPECT_EQ(d.taps, 32);
  EXPECT_EQ(d.phases, 512);
  EXPECT_EQ(d.target_ms, 180.0);
  EXPECT_EQ(d.min_ring_ms, 280.0);
  EXPECT_EQ(d.max_adjust, 0.005);
  Resampler r(front_end_config(48000.0));
  EXPECT_EQ(r.st.ring_len, 12382);
  EXPECT_EQ(r.st.half_taps, 16);
  EXPECT_EQ(r.st.read_pos, 15.0);
  EXPECT_DOUBLE_EQ(r.st.step, 44100.0 / 48000.0);
  // Every row of the filter table sums to 1.
  for (int p = 0; p < 512; p += 37) {
    double sum = 0;
    for (int k = 0; k < 32; ++k) sum += r.st.table[p * 32 + k];
    EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
  }
}

TEST(AudioResampler, InitRefusesBadSettings) {
  struct Case {
    const char* name;
    void (*change)(RabConfig*);
    int32_t result;
  } cases[] = {
      {"three channels", [](RabConfig* c) { c->channels = 3; }, RAB_ERR_CHANNELS},
      {"odd taps", [](RabConfig* c) { c->taps = 33; }, RAB_ERR_TAPS},
      {"two taps", [](RabConfig* c) { c->taps = 2; }, RAB_ERR_TAPS},
      {"few phases", [](RabConfig* c) { c->phases = 15; }, RAB_ERR_PHASES},
      {"zero input rate", [](RabConfig* c) { c->in_rate = 0; }, RAB_ERR_RATE},
      {"negative output rate", [](RabConfig* c) { c->out_rate = -1; }, RAB_ERR_RATE},
      {"mono is fine", [](RabConfig* c) { c->channels = 1; }, RAB_OK},
  };
  for (const Case& c : cases) {
    RabConfig cfg = front_end_config(48000.0);
    c.change(&cfg);
    RabState st{};
    EXPECT_EQ(rab_init(&st, &cfg), c.result) << c.name;
    rab_free(&st);
    EXPECT_EQ(st.table, nullptr);
    EXPECT_EQ(st.ring, nullptr);
  }
  RabConfig cfg = front_end_config(48000.0);
  EXPECT_EQ(rab_init(nullptr, &cfg), RAB_ERR_NULL);
  rab_free(nullptr);
}

TEST(AudioResampler, SilentUntilTargetFillThenPlays) {
  Resampler r(front_end_config(44100.0));
  // 7,938 frames beyond the read position are 180 ms: one short of that stays silent.
  const auto a = constant_frames(7938 + 15 - 1, 8000);
  rab_push(&r.st, a.data(), int32_t(a.size() / 2));
  std::vector<int16_t> out(2 * 64, 1);
  rab_pull(&r.st, out.data(), 64);
  EXPECT_EQ(r.st.primed, 0);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  // Unprimed pulls read nothing, so one more frame reaches the target.
  const auto b = constant_frames(1, 8000);
  rab_push(&r.st, b.data(), 1);
  rab_pull(&r.st, out.data(), 64);
  EXPECT_EQ(r.st.primed, 1);
  EXPECT_EQ(r.st.frames_pulled, 128u);
  // The gain ramps over 3 ms (132 frames at 44.1 kHz) up to the constant level.
  std::vector<int16_t> more(2 * 400);
  rab_pull(&r.st, more.data(), 400);
  EXPECT_LT(out[2], 8000);
  EXPECT_NEAR(more[2 * 399], 8000, 2);
  EXPECT_EQ(r.st.underruns, 0u);
}

TEST(AudioResampler, FullRingKeepsTheNewestFrames) {
  Resampler r(front_end_config(48000.0));
  const int32_t n = int32_t(r.st.ring_len) + 100;
  std::vector<int16_t> in(size_t(n) * 2);
  for (int32_t i = 0; i < n; ++i) in[2 * i] = in[2 * i + 1] = int16_t(i & 0x3FFF);
  rab_push(&r.st, in.data(), n);
  // The read position starts at 15: the ring holds ring_len - 1 frames beyond it.
  const uint64_t expected_drops = uint64_t(n) - uint64_t(r.st.ring_len - 1) - 15;
  EXPECT_EQ(r.st.overflows, expected_drops);
  EXPECT_EQ(r.st.underruns, 0u) << "nothing was heard yet, so nothing was missed";
  EXPECT_EQ(r.st.frames_pushed, uint64_t(n));
  EXPECT_DOUBLE_EQ(double(r.st.write_pos) - r.st.read_pos, double(r.st.ring_len - 1));
  // The newest frame is where the last write went.
  const int64_t last = int64_t((r.st.write_pos - 1) % uint64_t(r.st.ring_len));
  EXPECT_FLOAT_EQ(r.st.ring[last * 2], float((n - 1) & 0x3FFF) / 32768.0f);
}

TEST(AudioResampler, UnderrunFadesWithin3msAndResumes) {
  Resampler r(front_end_config(48000.0));
  const auto in = constant_frames(9000, 10000);
  rab_push(&r.st, in.data(), 9000);
  std::vector<int16_t> out;
  std::vector<int16_t> chunk(2 * 480);
  // Pull until the input runs out, then 20 ms more.
  uint64_t starved_before = 0;
  int last_full = -1;
  for (int i = 0; i < 40; ++i) {
    rab_pull(&r.st, chunk.data(), 480);
    out.insert(out.end(), chunk.begin(), chunk.end());
    if (r.st.underruns == 0) last_full = i;
  }
  ASSERT_GT(r.st.underruns, 0u) << "the ring never ran dry";
  starved_before = r.st.underruns;
  // Find the first starved frame: from there the output falls to 0 within 3 ms (144 frames)
  // in steps no larger than one ramp step of the full level.
  const size_t frames = out.size() / 2;
  size_t first_starved = frames - size_t(starved_before);
  ASSERT_GT(first_starved, 0u);
  const int ramp_step = int(std::ceil(10000.0 / 144.0)) + 1;
  for (size_t i = first_starved; i < frames; ++i) {
    EXPECT_LE(std::abs(out[2 * i] - out[2 * (i - 1)]), ramp_step) << "click at frame " << i;
  }
  for (size_t i = first_starved + 145; i < frames; ++i) ASSERT_EQ(out[2 * i], 0) << "frame " << i;
  EXPECT_GE(last_full, 0);
  // The read position waits for input; new input fades back in.
  const double pos = r.st.read_pos;
  rab_pull(&r.st, chunk.data(), 480);
  EXPECT_EQ(r.st.read_pos, pos);
  EXPECT_EQ(r.st.underruns, starved_before + 480);
  const auto again = constant_frames(4000, 10000);
  rab_push(&r.st, again.data(), 4000);
  rab_pull(&r.st, chunk.data(), 480);
  EXPECT_EQ(chunk[0] <= 70, true);
  EXPECT_NEAR(chunk[2 * 479], 10000, 2);
}

// Whatever the listener misses once the sound plays counts as under-runs, in output frames:
// frames starved because the ring ran dry, and frames a full ring dropped (which also count as
// overflows, in input frames: at 48 kHz out, 1,000 dropped input frames are 1,088 output frames
// missed).
TEST(AudioResampler, EveryGapTheListenerHearsIsAnUnderrun) {
  struct Case {
    const char* name;
    double out_rate;
    int32_t extra_in;     // pushed at once beyond the free room, after playing has started
    int32_t pull;         // then pulled
    uint64_t underruns;   // about: within the filter's half length
    uint64_t overflows;   // about: within a frame
  } cases[] = {
      {"nothing missing", 44100.0, 0, 480, 0, 0},
      // 7,938 frames of input, 480 played, 16 held back for the filter: the rest starves.
      {"the ring runs dry", 44100.0, 0, 20000, 20000 - (7938 - 480 - 16), 0},
      {"a full ring drops, same rate", 44100.0, 1000, 0, 1000, 1000},
      {"a full ring drops, 48 kHz out", 48000.0, 1000, 0, 1088, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Resampler r(front_end_config(c.out_rate));
    // Primed at the target fill (7,938 frames beyond the read position), then 480 played.
    const auto prime = constant_frames(7938 + 15, 6000);
    rab_push(&r.st, prime.data(), int32_t(prime.size() / 2));
    std::vector<int16_t> out(2 * 480);
    rab_pull(&r.st, out.data(), 480);
    ASSERT_EQ(r.st.primed, 1);
    ASSERT_EQ(r.st.underruns, 0u);
    if (c.extra_in > 0) {
      const int64_t room = (r.st.ring_len - 1) - int64_t(double(r.st.write_pos) - r.st.read_pos);
      const auto more = constant_frames(int32_t(room) + c.extra_in, 6000);
      rab_push(&r.st, more.data(), int32_t(more.size() / 2));
    }
    if (c.pull > 0) {
      std::vector<int16_t> tail(size_t(c.pull) * 2);
      rab_pull(&r.st, tail.data(), c.pull);
    }
    EXPECT_NEAR(double(r.st.overflows), double(c.overflows), 1.0);
    EXPECT_NEAR(double(r.st.underruns), double(c.underruns), 16.0);
    if (r.st.overflows > 0) {
      EXPECT_EQ(r.st.underruns, uint64_t(std::llround(double(r.st.overflows) * c.out_rate / 44100.0)));
    }
  }
}

TEST(AudioResampler, RateControlStaysBoundedAndDecaysInTheDeadBand) {
  // A ring held far above the target: the adjustment grows at the slew limit up to +0.5 %.
  Resampler r(front_end_config(48000.0));
  std::vector<int16_t> chunk(2 * 480);
  const auto in = constant_frames(12000, 100);
  rab_push(&r.st, in.data(), 12000);
  double prev = 0;
  for (int i = 0; i < 2000; ++i) {
    rab_push(&r.st, in.data(), 600);  // more than is read: the ring stays full
    rab_pull(&r.st, chunk.data(), 480);
    // 480 frames are 10 ms: at most 0.0075 per second, so 0.000075 per pull.
    EXPECT_LE(std::fabs(r.st.adjust - prev), 0.000075 + 1e-12);
    EXPECT_LE(std::fabs(r.st.adjust), 0.005 + 1e-12);
    prev = r.st.adjust;
  }
  EXPECT_NEAR(r.st.adjust, 0.005, 1e-9);
  EXPECT_NEAR(r.st.step, 44100.0 / 48000.0 * 1.005, 1e-12);
  // Inside the dead band the error counts as 0: the smoothed error and the adjustment decay.
  Resampler d(front_end_config(44100.0));
  const auto base = constant_frames(15 + 7938 + 20, 100);  // 0.45 ms above the target
  rab_push(&d.st, base.data(), int32_t(base.size() / 2));
  d.st.err_smooth = 0.2;
  d.st.adjust = 0.003;
  std::vector<int16_t> one(2);
  for (int i = 0; i < 20000; ++i) {
    rab_pull(&d.st, one.data(), 1);
    rab_push(&d.st, one.data(), 1);
    ASSERT_LT(std::fabs(d.st.last_fill_ms - 180.0), 1.0) << "left the dead band at pull " << i;
  }
  EXPECT_LT(std::fabs(d.st.err_smooth), 1e-6);
  EXPECT_LT(std::fabs(d.st.adjust), 1e-6);
}

// A sine through 44,100 -> 48,000 Hz keeps its pitch and level.
TEST(AudioResampler, SineKeepsPitchAndLevel) {
  Resampler r(front_end_config(48000.0));
  const double f = 1000.0;
  const int32_t n = 44100;
  std::vector<int16_t> in(size_t(n) * 2);
  for (int32_t i = 0; i < n; ++i) in[2 * i] = in[2 * i + 1] = int16_t(std::lrint(12000 * std::sin(2 * M_PI * f * i / 44100.0)));
  std::vector<int16_t> out(2 * 480);
  std::vector<double> heard;
  int32_t pushed = 0;
  while (pushed < n) {
    const int32_t k = std::min<int32_t>(441, n - pushed);
    rab_push(&r.st, &in[size_t(pushed) * 2], k);
    pushed += k;
    rab_pull(&r.st, out.data(), 480);
    for (int i = 0; i < 480; ++i) heard.push_back(out[2 * i]);
  }
  // Skip the priming and the fade-in; correlate one 100 ms window at f and off f.
  const size_t from = heard.size() - 4800 * 2;
  auto power = [&](double freq) {
    double re = 0, im = 0;
    for (size_t i = 0; i < 4800; ++i) {
      re += heard[from + i] * std::cos(2 * M_PI * freq * double(i) / 48000.0);
      im += heard[from + i] * std::sin(2 * M_PI * freq * double(i) / 48000.0);
    }
    return std::sqrt(re * re + im * im) / 4800.0 * 2.0;
  };
  EXPECT_NEAR(power(f), 12000.0, 12000.0 * 0.02);
  EXPECT_LT(power(1300.0), 12000.0 * 0.02);
}

// ---- The pump ----

struct PumpFixture : ::testing::Test {
  void SetUp() override {
    unsetenv("PSXTRELVIK_AUDIO_LEGACY");
    sdl_audio_reset_for_tests();
    host_osd_reset();
    spu_init();
    audio_trace_init();
    s_audio_gate = 0;
    psx_cycle_count = 1000000;
    sdl_audio_pump(0);  // the first call only remembers the clock
  }
  void TearDown() override {
    sdl_audio_shutdown();
    sdl_audio_reset_for_tests();
    unsetenv("PSXTRELVIK_AUDIO_LEGACY");
    host_osd_reset();
  }
  static uint64_t rendered() { return audio_trace_tap_total(AUDIO_TAP_SPU_OUT); }
};

TEST_F(PumpFixture, OneFramePer768CyclesWithCarry) {
  struct Step {
    uint64_t cycles;
    uint64_t frames;
    uint64_t carry;
  } steps[] = {{1000, 1, 232}, {536, 1, 0}, {767, 0, 767}, {1, 1, 0}, {768 * 10 + 5, 10, 5}};
  for (const Step& s : steps) {
    const uint64_t before = rendered();
    psx_cycle_count += s.cycles;
    sdl_audio_pump(0);
    EXPECT_EQ(rendered() - before, s.frames) << "after " << s.cycles << " cycles";
    EXPECT_EQ(cycle_carry, s.carry) << "after " << s.cycles << " cycles";
  }
}

TEST_F(PumpFixture, LongStallIsCutTo2048FramesAndSinkCounts) {
  const uint64_t before = rendered();
  psx_cycle_count += 768ull * 5000 + 100;
  sdl_audio_pump(0);
  EXPECT_EQ(rendered() - before, 2048u);
  EXPECT_EQ(cycle_carry, 0u);
  psx_cycle_count += 768ull * 300;
  sdl_audio_pump(1);
  EXPECT_EQ(g_turbo_audio_sink_frames, 300u);
  EXPECT_EQ(rendered() - before, 2348u);
  // After a state load the next pump renders nothing and restarts from the loaded clock.
  g_audio_cycle_resync = true;
  psx_cycle_count = 50;
  sdl_audio_pump(0);
  EXPECT_EQ(rendered() - before, 2348u);
  EXPECT_FALSE(g_audio_cycle_resync);
  EXPECT_TRUE(g_audio_unmute_resync);
  psx_cycle_count += 768;
  sdl_audio_pump(0);
  EXPECT_EQ(rendered() - before, 2349u);
}

// A second machine in the same process starts its clock again: the first machine's time is
// not rendered.
TEST_F(PumpFixture, NewMachineRestartsTheClock) {
  psx_cycle_count += 500;
  sdl_audio_pump(0);
  const uint64_t before = rendered();
  psx_cycle_count = 100;
  sdl_audio_restart_clock();
  sdl_audio_pump(0);
  EXPECT_EQ(rendered(), before);
  EXPECT_EQ(cycle_carry, 0u);
  psx_cycle_count += 768;
  sdl_audio_pump(0);
  EXPECT_EQ(rendered() - before, 1u);
}

TEST_F(PumpFixture, MidframeHookFollowsTheGate) {
  struct Case {
    int32_t gate;
    uint64_t frames, sunk;
  } cases[] = {{0, 2, 0}, {1, 0, 0}, {2, 2, 2}};
  for (const Case& c : cases) {
    s_audio_gate = c.gate;
    const uint64_t before = rendered(), sunk = g_turbo_audio_sink_frames;
    psx_cycle_count += 768 * 2;
    sdl_audio_pump_midframe();
    EXPECT_EQ(rendered() - before, c.frames) << "gate " << c.gate;
    EXPECT_EQ(g_turbo_audio_sink_frames - sunk, c.sunk) << "gate " << c.gate;
    if (c.gate == 1) sdl_audio_pump(0);  // catch up on the muted time
  }
  s_audio_gate = 0;
}

TEST_F(PumpFixture, VolumeAndFadeInScaleTruncatingTowardZero) {
  const int16_t in[] = {1000, -1000, 3, -3, 32767, -32768};
  struct Case {
    int32_t volume;
    int16_t out[6];
  } cases[] = {
      {100, {1000, -1000, 3, -3, 32767, -32768}},
      {50, {500, -500, 1, -1, 16383, -16384}},
      {0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 6; ++i) sdl_audio_buf[i] = in[i];
    host_volume_set(c.volume);
    sdl_audio_fade_and_volume(3);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sdl_audio_buf[i], c.out[i]) << "volume " << c.volume << " sample " << i;
  }
  host_volume_set(100);
  // A full fade-in starts at gain 0 and rises by 1/1764 a frame; it spans pump calls.
  sdl_audio_fadein_left = SDL_AUDIO_FADE_FRAMES;
  for (int i = 0; i < 2048 * 2; ++i) sdl_audio_buf[i] = 17640;
  sdl_audio_fade_and_volume(1000);
  EXPECT_EQ(sdl_audio_buf[0], 0);
  EXPECT_EQ(sdl_audio_buf[2 * 882], int16_t(17640.0f * (1.0f - 882.0f / 1764.0f)));
  EXPECT_EQ(sdl_audio_fadein_left, 764);
  for (int i = 0; i < 2048 * 2; ++i) sdl_audio_buf[i] = 17640;
  sdl_audio_fade_and_volume(1000);
  EXPECT_EQ(sdl_audio_fadein_left, 0);
  EXPECT_NEAR(sdl_audio_buf[2 * 763], 17630, 2);
  EXPECT_EQ(sdl_audio_buf[2 * 764], 17640);
}

// ---- Real streams of SDL's file-writing driver ----

struct DiskAudio : PumpFixture {
  std::filesystem::path file;
  void SetUp() override {
    file = std::filesystem::temp_directory_path() / ("psxtrelvik_audio_" + std::to_string(getpid()) + ".raw");
    setenv("SDL_AUDIO_DRIVER", "disk", 1);
    setenv("SDL_AUDIO_DISK_OUTPUT_FILE", file.c_str(), 1);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
    PumpFixture::SetUp();
  }
  void TearDown() override {
    PumpFixture::TearDown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::filesystem::remove(file);
  }
};

TEST_F(DiskAudio, OneStreamAtATime) {
  PsxSdlAudioSpec want{};
  want.freq = 44100;
  want.format = PSX_AUDIO_FORMAT_S16LE;
  want.channels = 2;
  want.buffer_frames = 1024;
  PsxSdlAudioSpec have{};
  const uint32_t dev = psx_sdl_audio_open(&want, &have);
  ASSERT_NE(dev, 0u) << SDL_GetError();
  EXPECT_EQ(have.freq, 44100);
  EXPECT_EQ(have.format, PSX_AUDIO_FORMAT_S16LE);
  EXPECT_EQ(have.channels, 2);
  EXPECT_EQ(have.buffer_frames, 1024);
  EXPECT_EQ(have.has_callback, 0);
  EXPECT_EQ(psx_sdl_audio_open(&want, &have), 0u);
  EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
  // The first stream is still there.
  const int16_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(psx_sdl_audio_queue(dev, frames, sizeof frames), 0);
  EXPECT_EQ(psx_sdl_audio_queued_size(), sizeof frames);
  EXPECT_TRUE(psx_sdl_audio_clear());
  EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
  psx_sdl_audio_close();
  EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
  EXPECT_EQ(psx_sdl_audio_queue(dev, frames, sizeof frames), -1);
  EXPECT_EQ(psx_sdl_audio_resume(dev, 44100), -1);
}

TEST_F(DiskAudio, LegacyQueueSkipsWhenFullAndCountsTheSkipAndAnEmptyQueue) {
  setenv("PSXTRELVIK_AUDIO_LEGACY", "1", 1);
  sdl_audio_reset_for_tests();
  ASSERT_TRUE(audio_legacy_mode());
  PsxSdlAudioSpec want{};
  want.freq = 44100;
  want.format = PSX_AUDIO_FORMAT_S16LE;
  want.channels = 2;
  // Opened and left paused: nothing drains the queue behind the test's back.
  sdl_audio_device = psx_sdl_audio_open(&want, nullptr);
  ASSERT_NE(sdl_audio_device, 0u);
  psx_cycle_count = 0;
  sdl_audio_pump(0);
  std::vector<uint8_t> fill(SDL_AUDIO_LEGACY_QUEUE_CAP + 3, 0);
  ASSERT_EQ(psx_sdl_audio_queue(sdl_audio_device, fill.data(), uint32_t(fill.size())), 0);
  AudioTraceStats before{};
  audio_trace_get_stats(&before);
  psx_cycle_count += 768 * 100;
  sdl_audio_pump(0);
  AudioTraceStats after{};
  audio_trace_get_stats(&after);
  EXPECT_EQ(psx_sdl_audio_queued_size(), fill.size()) << "queued although the queue was full";
  EXPECT_EQ(after.pump_skips, before.pump_skips + 1);
  EXPECT_EQ(after.frames[AUDIO_TAP_SPU_OUT], before.frames[AUDIO_TAP_SPU_OUT] + 100) << "the SPU must advance";
  // The skipped frames are a gap in what is heard: one under-run.
  EXPECT_EQ(g_legacy_underruns, 1u);
  // Below the cap the frames are queued and tapped.
  psx_sdl_audio_clear();
  psx_cycle_count += 768 * 100;
  sdl_audio_pump(0);
  EXPECT_EQ(psx_sdl_audio_queued_size(), 400u);
  EXPECT_TRUE(had_audio);
  EXPECT_EQ(g_legacy_underruns, 1u);
  // An empty queue after earlier output is one under-run; that call still queues.
  psx_sdl_audio_clear();
  psx_cycle_count += 768 * 10;
  sdl_audio_pump(0);
  EXPECT_EQ(g_legacy_underruns, 2u);
  EXPECT_EQ(psx_sdl_audio_queued_size(), 40u);
  double fill_ms = -1, target = -1, adjust = -1;
  uint64_t under = 0, over = 9;
  int32_t legacy = 0, rate = -1;
  EXPECT_EQ(psx_audio_out_stats(&fill_ms, &target, &under, &over, &adjust, &legacy, &rate), 1);
  EXPECT_EQ(legacy, 1);
  EXPECT_EQ(under, 2u);
  EXPECT_EQ(over, 0u);
  EXPECT_NEAR(fill_ms, 40.0 / 176400.0 * 1000.0, 1e-9);
  EXPECT_EQ(target, 0.0);
}

TEST_F(DiskAudio, SetUpPullsThroughTheResamplerAndShutDownFreesIt) {
  g_audio_freq = 48000;
  sdl_audio_setup();
  ASSERT_NE(sdl_audio_device, 0u);
  ASSERT_TRUE(s_drc_ready);
  EXPECT_EQ(g_audio_host_rate, 48000);
  EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_HOST), 48000u);
  EXPECT_EQ(s_drc.ring_len, 12382);
  EXPECT_EQ(s_drc.cfg.out_rate, 48000.0);
  // The device pulls on its own thread: tap 2 grows (silence until the target fill).
  const uint64_t t0 = audio_trace_tap_total(AUDIO_TAP_HOST);
  // Bounded only against a device that never pulls; a loaded machine may take seconds.
  for (int i = 0; i < 6000 && audio_trace_tap_total(AUDIO_TAP_HOST) == t0; ++i) SDL_Delay(10);
  EXPECT_GT(audio_trace_tap_total(AUDIO_TAP_HOST), t0);
  double fill = -1, target = -1, adjust = 1;
  uint64_t under = 1, over = 1;
  int32_t legacy = 1, rate = 0;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adjust, &legacy, &rate), 1);
  EXPECT_EQ(legacy, 0);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(target, 180.0);
  EXPECT_EQ(under, 0u);
  sdl_audio_shutdown();
  EXPECT_EQ(sdl_audio_device, 0u);
  EXPECT_FALSE(s_drc_ready);
  EXPECT_EQ(s_drc.ring, nullptr);
  g_audio_freq = 44100;
}

// The device thread pulls while the main thread feeds a constant level and then stops, as a
// starved pump does: what the device played (tap 2) falls from the level to silence within
// 3 ms in small steps, instead of cutting off.
TEST_F(DiskAudio, StarvedPumpFadesOutOnTheDevice) {
  g_audio_freq = 44100;
  sdl_audio_setup();
  ASSERT_NE(sdl_audio_device, 0u);
  ASSERT_TRUE(s_drc_ready);
  const auto level = constant_frames(441, 12000);
  for (int i = 0; i < 40; ++i) {  // 400 ms of input, 10 ms at a time
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, level.data(), 441);
    psx_sdl_audio_unlock(sdl_audio_device);
    SDL_Delay(10);
  }
  // Starved: wait until the device has drained the ring and played on (a minute at most).
  for (int i = 0; i < 6000; ++i) {
    psx_sdl_audio_lock(sdl_audio_device);
    const uint64_t under = s_drc.underruns;
    psx_sdl_audio_unlock(sdl_audio_device);
    if (under > 4410) break;
    SDL_Delay(10);
  }
  sdl_audio_shutdown();
  const std::filesystem::path dir = file.parent_path();
  audio_trace_set_output_dir(dir.c_str());
  const std::string name = "psxtrelvik_tap2_" + std::to_string(getpid()) + ".wav";
  const int64_t n = audio_trace_dump_wav(AUDIO_TAP_HOST, name.c_str(), -1, 0);
  audio_trace_set_output_dir("");
  ASSERT_GT(n, 0);
  std::FILE* f = std::fopen((dir / name).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> played(size_t(n) * 2);
  std::fseek(f, 44, SEEK_SET);
  ASSERT_EQ(std::fread(played.data(), 4, size_t(n), f), size_t(n));
  std::fclose(f);
  std::filesystem::remove(dir / name);
  // The last frame at the full level, then the fade.
  size_t last = played.size() / 2;
  while (last > 0 && std::abs(played[2 * (last - 1)] - 12000) > 2) --last;
  ASSERT_GT(last, 0u) << "the level was never played";
  const size_t end = std::min(played.size() / 2, last + 400);
  ASSERT_GT(end, last + 133) << "the recording ends before the fade";
  for (size_t i = last; i < end; ++i)
    ASSERT_LE(std::abs(played[2 * i] - played[2 * (i - 1)]), 12000 / 132 + 2) << "click at frame " << i;
  for (size_t i = last + 133; i < end; ++i) ASSERT_EQ(played[2 * i], 0) << "frame " << i;
}

}  // namespace
