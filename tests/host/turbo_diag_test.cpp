// Turbo loads, the audio gate around movie skips and turbo, the fast-forward speed and its
// present thinning; the runtime report's settings and bench line, the stack-profile JSON and
// the load-transition ring.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "host/config_merge.h"
#include "host/frame_diag.h"
#include "host/psx_sdl_audio.h"
#include "host/turbo_gate.h"
#include "host/vblank_host.h"
#include "runtime/psx_cycles.h"

namespace {

// Checks turbo loads, the audio gate, fast-forward thinning and the diagnostic output by calling
// the host functions directly, one simulated VBlank per call, with no game running. The code under
// test keeps its state in process-wide globals, so nearly every test first creates a GateGuard,
// which resets that state on entry and again on exit. Time is driven by hand: tests advance
// psx_cycle_count or s_frame_count themselves, and only the cadence check waits on the real clock.
// Results are read back from strings of per-VBlank digits, trace counters, the transition ring and
// captured output.
struct GateGuard {
  GateGuard() {
    turbo_gate_reset_for_tests();
    frame_diag_reset_for_tests();
    sdl_audio_reset_for_tests();
    spu_init();
    audio_trace_init();
    s_audio_gate = 0;
    g_turbo_loads_enabled = 1;
    // The first test's expected string depends on this value: turbo holds for six VBlanks after
    // the load signals drop.
    g_turbo_load_release_frames = 6;
  }
  // Runs even when an ASSERT leaves the test early, so a failure does not hand its gate state,
  // sink switch or speed variable to the next test.
  ~GateGuard() {
    turbo_gate_reset_for_tests();
    frame_diag_reset_for_tests();
    sdl_audio_reset_for_tests();
    s_audio_gate = 0;
    g_turbo_loads_enabled = 0;
    g_turbo_audio_sink_enabled = 0;
    unsetenv("PSX_FAST_FORWARD_SPEED");
  }
};

TEST(TurboLoads, FourthLoadingVBlankIsTurboAndSixFollow) {
  GateGuard g;
  std::string seen;
  // The first three loading VBlanks return 0 and the fourth returns 1, so short reads never start
  // turbo.
  for (int i = 0; i < 10; ++i) seen += char('0' + turbo_loads_advance(1, 1));
  for (int i = 0; i < 8; ++i) seen += char('0' + turbo_loads_advance(0, 0));
  EXPECT_EQ(seen, "0001111111" "11111100");
  // Each change of (read, load, turbo) is one record: start, turbo on, load off, turbo off.
  ASSERT_EQ(load_transition_total(), 4u);
  LoadTransition r{};
  // Record 0 is the load starting at (1, 1, 0); record 1 is turbo coming on, with the run at 4.
  ASSERT_EQ(load_transition_get(1, &r), 1);
  EXPECT_EQ(r.load_run, 4);
  EXPECT_EQ(r.turbo, 1);
  EXPECT_EQ(r.load, 1);
  EXPECT_EQ(r.read, 1);
  // Off: no turbo and the counts are dropped.
  g_turbo_loads_enabled = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(turbo_loads_advance(1, 1), 0);
}

TEST(TurboLoads, VeryLongLoadStaysTurboWithoutGrowing) {
  GateGuard g;
  // The read signal alone, without the load signal, keeps the run going. The loop passes 2^20
  // VBlanks to show that turbo does not drop out at a large count.
  for (int i = 0; i < 1048576 + 10; ++i) turbo_loads_advance(1, 0);
  EXPECT_EQ(turbo_loads_advance(1, 0), 1);
  // The run handed to the ring saturates.
  load_transition_note(1, 1, 1, 70000);
  LoadTransition r{};
  // The note set load to 1 where the loop had left it 0, so it made a new, last record. Its run of
  // 70000 is stored as 65535, the most 16 bits hold.
  ASSERT_EQ(load_transition_get(load_transition_total() - 1, &r), 1);
  EXPECT_EQ(r.load_run, 0xFFFF);
}

TEST(AudioGate, MovieSkipFadesOutMutesAndFadesBackIn) {
  GateGuard g;
  psx_cycle_count = 0;
  sdl_audio_pump(0);
  // The baseline is taken after the first pump, so whatever that call renders stays out of the
  // differences below.
  const uint64_t spu0 = audio_trace_tap_total(AUDIO_TAP_SPU_OUT);
  sdl_audio_update(0, 1);
  EXPECT_EQ(s_audio_gate, 1);
  EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT) - spu0, 1764u) << "the fade-out is rendered";
  sdl_audio_update(0, 1);  // still skipping: nothing more
  EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT) - spu0, 1764u);
  // Eight muted VBlanks after the skip, then the fade-in is armed and the pump runs again.
  for (int i = 0; i < 8; ++i) {
    // One VBlank of sound: 564480 cycles at 768 per sample frame are 735 frames, or 44100 / 60.
    psx_cycle_count += 564480;
    sdl_audio_update(0, 0);
    EXPECT_EQ(sdl_audio_fadein_left, 0) << "VBlank " << i;
  }
  EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT) - spu0, 1764u);
  psx_cycle_count += 564480;
  // The ninth update without a skip opens the gate. Rendering resumes in the same call, and the
  // full fade-in of 1764 frames, 40 ms at 44100 Hz, is still to be played.
  sdl_audio_update(0, 0);
  EXPECT_EQ(s_audio_gate, 0);
  EXPECT_EQ(sdl_audio_fadein_left, 1764);
  EXPECT_GT(audio_trace_tap_total(AUDIO_TAP_SPU_OUT) - spu0, 1764u);
  AudioTraceStats st{};
  audio_trace_get_stats(&st);
  // Two updates asked for the skip, but holding the gate shut is not a second mute.
  EXPECT_EQ(st.mutes, 1u);
  EXPECT_EQ(st.unmutes, 1u);
}

TEST(AudioGate, TurboSinksAndFadesInAfterwards) {
  GateGuard g;
  g_turbo_audio_sink_enabled = 1;
  psx_cycle_count = 0;
  sdl_audio_pump(0);
  psx_cycle_count += 768 * 735;
  sdl_audio_update(1, 0);
  EXPECT_EQ(s_audio_gate, 2);
  EXPECT_EQ(g_turbo_audio_sink_active, 1);
  EXPECT_EQ(g_turbo_audio_sink_frames, 735u);
  psx_cycle_count += 768 * 735;
  // Unlike a movie skip, turbo has no muted wait: the first update after it reopens the gate. The
  // sink count stays at 735 because this VBlank's frames are no longer discarded.
  sdl_audio_update(0, 0);
  EXPECT_EQ(s_audio_gate, 0);
  EXPECT_EQ(g_turbo_audio_sink_active, 0);
  EXPECT_EQ(g_turbo_audio_sink_frames, 735u);
  EXPECT_EQ(sdl_audio_fadein_left, 1764);
  EXPECT_TRUE(g_audio_unmute_resync);
}

TEST(FastForward, SpeedSettingAndThinning) {
  // Values 3 and 16 are taken as given, while 0 and max in either case mean -1. Out-of-range
  // numbers (1, 17), trailing text and an empty value fall back to 4. Multipliers 3 and 4 present
  // every second VBlank, 16 and -1 every fourth.
  struct Case {
    const char* env;  // null: unset
    int multiplier;
    const char* presents;  // per VBlank: 1 presented, 0 thinned
  } cases[] = {
      {nullptr, 4, "0101"}, {"", 4, "0101"},    {"3", 3, "0101"},  {"max", -1, "0001"}, {"MAX", -1, "0001"},
      {"0", -1, "0001"},    {"16", 16, "0001"}, {"17", 4, "0101"}, {"1", 4, "0101"},    {"5x", 4, "0101"},
  };
  for (const Case& c : cases) {
    // Made inside the loop so that each case starts from reset thinning state.
    GateGuard g;
    if (c.env) setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
    else unsetenv("PSX_FAST_FORWARD_SPEED");
    const int m = manual_fast_forward_multiplier();
    EXPECT_EQ(m, c.multiplier) << (c.env ? c.env : "(unset)");
    std::string seen;
    for (int i = 0; i < 4; ++i) seen += fast_forward_thin(m) ? '0' : '1';
    EXPECT_EQ(seen, c.presents) << (c.env ? c.env : "(unset)");
  }
}

TEST(PresentThinning, TurboPresentsOncePer30) {
  GateGuard g;
  g_turbo_load_wall_multiplier = 0;
  int presented = 0;
  for (int i = 0; i < 90; ++i) presented += present_thinning_step(1, 0, nullptr) ? 0 : 1;
  EXPECT_EQ(presented, 3);
  // The counter takes in all 90 turbo VBlanks, including the three that were presented.
  EXPECT_EQ(g_turbo_loads_frames, 90u);
  EXPECT_EQ(present_thinning_step(0, 0, nullptr), 0);
}

// ---- Diagnostics ----

TEST(RuntimePerf, IntervalAndBenchWindowParsing) {
  // Valid numbers are clamped to 250..600000 ms rather than refused, so 100 and even -5 become
  // 250. Text that is not wholly a number is refused.
  struct Interval {
    const char* text;
    bool ok;
    uint32_t ms;
  } intervals[] = {{"100", true, 250},    {"10000000", true, 600000}, {"12x", false, 0}, {"", false, 0},
                   {"5000", true, 5000}, {"-5", true, 250},          {"x", false, 0}};
  for (const Interval& c : intervals) {
    uint32_t ms = 0;
    EXPECT_EQ(runtime_perf_parse_interval(c.text, &ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
  // A window needs both numbers, a start of at least 1 and an end beyond the start, with nothing
  // after it; 1:2 is the smallest accepted.
  struct Bench {
    const char* text;
    bool ok;
    uint64_t start, end;
  } benches[] = {{"0:100", false, 0, 0}, {"100:100", false, 0, 0},  {"100", false, 0, 0},
                 {"100:", false, 0, 0},  {"", false, 0, 0},         {"100:200x", false, 0, 0},
                 {":5", false, 0, 0},    {"100:200", true, 100, 200}, {"1:2", true, 1, 2}};
  for (const Bench& c : benches) {
    uint64_t s = 0, e = 0;
    EXPECT_EQ(runtime_perf_parse_bench(c.text, &s, &e), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s, c.start) << c.text;
      EXPECT_EQ(e, c.end) << c.text;
    }
  }
}

TEST(RuntimePerf, BenchLineAtItsEndFrameAndCadenceAfterOneInterval) {
  GateGuard g;
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "12x", 1);
  setenv("PSX_BENCH_WINDOW", "100:200", 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The global frame counter is the loop variable, as both calls read the current frame from it.
  // Running on to 250, past the window's end at 200, gives a second bench line the chance to
  // appear.
  for (s_frame_count = 1; s_frame_count <= 250; ++s_frame_count) {
    runtime_perf_diag_tick();
    runtime_perf_frame_end();
  }
  std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("psxtrelvik: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='12x'\n"), std::string::npos) << err;
  // The refused 12x leaves the default interval in force.
  EXPECT_EQ(runtime_perf_interval_ms(), 5000u);
  EXPECT_NE(out.find("psxtrelvik: runtime perf diagnostics enabled: interval=5000 ms, bench=100:200\n"),
            std::string::npos)
      << out;
  const size_t bench = out.find("[BENCH] window=100:200 frames=100 wall_ms=");
  EXPECT_NE(bench, std::string::npos) << out;
  EXPECT_EQ(out.find("[BENCH]", bench + 1), std::string::npos) << "the bench runs once";
  EXPECT_EQ(out.find("runtime cadence:"), std::string::npos) << "the first due VBlank only stores the snapshot";
  // A 250 ms interval: one line after the interval has passed.
  frame_diag_reset_for_tests();
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "250", 1);
  unsetenv("PSX_BENCH_WINDOW");
  testing::internal::CaptureStdout();
  s_frame_count = 1;
  runtime_perf_diag_tick();
  // Longer than the 250 ms interval, so the second tick is due; the first only stored the snapshot
  // it is measured against. Frames 1 to 19 in 300 ms correspond to 60 per second.
  SDL_Delay(300);
  s_frame_count = 19;
  runtime_perf_diag_tick();
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("psxtrelvik: runtime cadence: guest="), std::string::npos) << out;
  // GateGuard's own unsetenv covers only the fast-forward speed, so these are removed here.
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
  s_frame_count = 0;
}

TEST(StackProfile, SamplesEvery128thFrameAndTheTextFitsItsBuffer) {
  GateGuard g;
  // Samples fall on 128, 256, 384 and 512; frame 600 appears only as the current value.
  for (uint64_t f = 1; f <= 600; ++f) stack_profile_tick(f);
  char buf[512];
  const std::string want =
      "{\"now\":{\"f\":600,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":4,\"samples\":[{\"f\":128,\"kb\":0},"
      "{\"f\":256,\"kb\":0},{\"f\":384,\"kb\":0},{\"f\":512,\"kb\":0}]}";
  // The result is the text's length without its terminator, here 138.
  EXPECT_EQ(stack_profile_json(buf, sizeof buf), int(want.size()));
  EXPECT_EQ(std::string(buf), want);
  // Small buffers: the result is what was written, never past the end.
  for (int size : {1, 10, 60, 100, 140}) {
    // The 16 extra bytes hold a marker that must survive, which exposes a write beyond the size
    // passed in.
    std::vector<char> small(size_t(size) + 16, '#');
    const int n = stack_profile_json(small.data(), size);
    // Strictly less, because the terminator needs a byte too: size 1 must give an empty string and
    // 0.
    EXPECT_LT(n, size) << size;
    EXPECT_EQ(int(strlen(small.data())), n) << size;
    for (size_t i = size_t(size); i < small.size(); ++i) ASSERT_EQ(small[i], '#') << "written past " << size;
  }
  // With room for the header, samples stop early and the text is still closed.
  char mid[140];
  const int n = stack_profile_json(mid, sizeof mid);
  EXPECT_EQ(std::string(mid).substr(size_t(n) - 2), "]}");
  EXPECT_EQ(stack_profile_json(nullptr, 10), 0);
}

TEST(LoadTransitions, RingKeepsTheLast512) {
  GateGuard g;
  // Alternating the read flag makes each note a change, and the run carries the index so that a
  // record can be identified later.
  for (int i = 0; i < 700; ++i) load_transition_note(i & 1, 0, 0, i);
  const uint64_t total = load_transition_total();
  EXPECT_EQ(total, 700u);
  LoadTransition r{};
  EXPECT_EQ(load_transition_get(total, &r), 0);
  // Indexes count from the first record ever noted, not from the ring's start. With 700 noted, 188
  // to 699 remain: 187 has been overwritten and 700 does not exist yet.
  EXPECT_EQ(load_transition_get(total - 513, &r), 0);
  ASSERT_EQ(load_transition_get(total - 512, &r), 1);
  EXPECT_EQ(r.load_run, 700 - 512);
  // The same values again are no transition.
  load_transition_note(699 & 1, 0, 0, 5);
  // Only the run differed, 5 against 699, and the run does not take part in the comparison.
  EXPECT_EQ(load_transition_total(), 700u);
}

}  // namespace
