// Two mixers run through the same script from the same start, and everything they leave
// compared: samples, shadow taps, the saved state, sound RAM, the events, the counters, the
// interrupt lines and the audio trace's taps 0 and 3 (contents and loudness counts).
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu_diag.h"
#include "devices/spu_shadow.h"
#include "devices/spu_state.h"
#include "runtime/memory.h"

namespace spu_compare {

// A room preset's 32 reverb registers: each source and all-pass input lies one unit (four
// steps) past a target.
constexpr uint16_t k_room[32] = {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
                                 0x5280, 0x4EC0, 0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266,
                                 0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135, 0x01D2, 0x00B7,
                                 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000};

using RenderFn = void (*)(int16_t*, int32_t);

// spu_render held to its frame-by-frame path.
inline void render_frame_major(int16_t* out, int32_t count) {
  spu_mix_set_frame_major(true);
  spu_render(out, count);
  spu_mix_set_frame_major(false);
}

struct Outcome {
  std::vector<int16_t> samples;
  std::vector<ShadowTapFrame> taps;
  std::vector<int32_t> tap_counts;
  std::vector<uint8_t> section;
  std::vector<uint8_t> ram;
  std::vector<SpuEvent> events;
  uint64_t render_frames, nonzero_frames;
  int32_t last_peak, peak;
  int32_t cd_read_pos, cd_frame_count;
  uint64_t cd_underflow;
  uint32_t irq_lines;
  std::vector<uint8_t> trace[2];  // taps 0 and 3 as WAV data
  uint64_t trace_nonzero[2], trace_audible[2];
  int32_t trace_peak[2];
  uint64_t voice_major_calls;  // not compared: the path is what differs
};

// The frames a tap holds since audio_trace_init, as the WAV dump writes them (into a file of
// this process's own: tests run side by side).
inline std::vector<uint8_t> trace_frames(uint32_t source) {
  if (audio_trace_tap_total(source) == 0) return {};
  const std::string name = "spu_mix_compare_" + std::to_string((long)getpid()) + ".wav";
  if (audio_trace_dump_wav(source, name.c_str(), 0, 0) < 0) return {};
  const std::string path = ::testing::TempDir() + "/" + name;
  std::vector<uint8_t> b;
  {
    std::ifstream f(path, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  remove(path.c_str());
  return b.size() > 44 ? std::vector<uint8_t>(b.begin() + 44, b.end()) : b;
}

// Renders from the state in start, ram and cd: before call c, step(c) makes any register
// writes and returns the call's frame count.
inline Outcome run(RenderFn render_fn, const SpuState& start, const std::vector<uint8_t>& ram,
                   const SpuCdInput& cd, int calls, const std::function<int32_t(int)>& step) {
  g_spu = start;
  memcpy(spu_ram, ram.data(), SPU_RAM_BYTES);
  g_spu_cd = cd;
  spu_event_reset();
  spu_shadow_reset();
  audio_trace_init();
  audio_trace_set_output_dir(::testing::TempDir().c_str());
  i_stat = 0;
  const uint64_t voice_major = spu_mix_voice_major_calls();
  Outcome o;
  for (int c = 0; c < calls; ++c) {
    const int32_t n = step(c);
    std::vector<int16_t> out((size_t)n * 2, 0x5555);
    render_fn(out.data(), n);
    o.samples.insert(o.samples.end(), out.begin(), out.end());
    const int32_t taps = spu_shadow_tap_count();
    o.tap_counts.push_back(taps);
    o.taps.insert(o.taps.end(), spu_shadow_tap_buffer(), spu_shadow_tap_buffer() + taps);
  }
  o.voice_major_calls = spu_mix_voice_major_calls() - voice_major;
  o.section.resize(spu_snapshot_bytes());
  spu_snapshot_write(o.section.data());
  o.ram.assign(spu_ram, spu_ram + SPU_RAM_BYTES);
  o.events.resize(spu_event_total() < SPU_EVENT_RING ? spu_event_total() : SPU_EVENT_RING);
  o.events.resize(spu_event_get(o.events.data(), (uint32_t)o.events.size()));
  o.render_frames = g_spu.render_frames;
  o.nonzero_frames = g_spu.nonzero_frames;
  o.last_peak = g_spu.last_peak;
  o.peak = g_spu.peak;
  o.cd_read_pos = g_spu_cd.read_pos;
  o.cd_frame_count = g_spu_cd.frame_count;
  o.cd_underflow = g_spu_cd.underflow_frames;
  o.irq_lines = i_stat;
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  const uint32_t sources[2] = {AUDIO_TAP_SPU_OUT, AUDIO_TAP_VOICES};
  for (int k = 0; k < 2; ++k) {
    o.trace[k] = trace_frames(sources[k]);
    o.trace_nonzero[k] = st.nonzero[sources[k]];
    o.trace_audible[k] = st.audible[sources[k]];
    o.trace_peak[k] = st.peak[sources[k]];
  }
  audio_trace_set_output_dir("");
  return o;
}

inline bool same_tap(const ShadowTapFrame& a, const ShadowTapFrame& b) {
  if (a.main_l_half != b.main_l_half || a.main_r_half != b.main_r_half ||
      a.spu_enabled != b.spu_enabled)
    return false;
  for (int v = 0; v < SPU_VOICES; ++v) {
    const ShadowTapVoice &x = a.voices[v], &y = b.voices[v];
    if (memcmp(x.samples, y.samples, sizeof x.samples) != 0 || x.frac != y.frac || x.env != y.env ||
        x.vol_l_half != y.vol_l_half || x.vol_r_half != y.vol_r_half || x.active != y.active)
      return false;
  }
  return true;
}

// `what` names the run in the messages.
inline void expect_same(const Outcome& ref, const Outcome& got, const std::string& what) {
  ASSERT_EQ(ref.samples.size(), got.samples.size()) << what;
  for (size_t i = 0; i < ref.samples.size(); ++i)
    ASSERT_EQ(ref.samples[i], got.samples[i]) << what << ", sample " << i;
  ASSERT_EQ(ref.section, got.section) << what << ": the saved state differs";
  ASSERT_TRUE(ref.ram == got.ram) << what << ": sound RAM differs";
  ASSERT_EQ(ref.events.size(), got.events.size()) << what;
  for (size_t i = 0; i < ref.events.size(); ++i)
    ASSERT_EQ(memcmp(&ref.events[i], &got.events[i], sizeof(SpuEvent)), 0)
        << what << ", event " << i;
  EXPECT_EQ(ref.render_frames, got.render_frames) << what;
  EXPECT_EQ(ref.nonzero_frames, got.nonzero_frames) << what;
  EXPECT_EQ(ref.last_peak, got.last_peak) << what;
  EXPECT_EQ(ref.peak, got.peak) << what;
  EXPECT_EQ(ref.cd_read_pos, got.cd_read_pos) << what;
  EXPECT_EQ(ref.cd_frame_count, got.cd_frame_count) << what;
  EXPECT_EQ(ref.cd_underflow, got.cd_underflow) << what;
  EXPECT_EQ(ref.irq_lines, got.irq_lines) << what;
  ASSERT_EQ(ref.tap_counts, got.tap_counts) << what;
  for (size_t i = 0; i < ref.taps.size(); ++i)
    ASSERT_TRUE(same_tap(ref.taps[i], got.taps[i])) << what << ", tap frame " << i;
  for (int k = 0; k < 2; ++k) {
    const char* tap = k ? "trace tap 3" : "trace tap 0";
    EXPECT_TRUE(ref.trace[k] == got.trace[k]) << what << ": " << tap << " differs";
    EXPECT_EQ(ref.trace_nonzero[k], got.trace_nonzero[k]) << what << ": " << tap;
    EXPECT_EQ(ref.trace_audible[k], got.trace_audible[k]) << what << ": " << tap;
    EXPECT_EQ(ref.trace_peak[k], got.trace_peak[k]) << what << ": " << tap;
  }
}

}  // namespace spu_compare
