// The reverb of the voice-by-voice mixer, which takes several steps at a time where the
// preset allows it, against the frame-by-frame mixer (a step at a time) and the reference
// mixer: a table of presets, work areas, positions and half-rate phases that each reach one
// edge of the grouping, and presets at random with their taps crowded together, so that
// reads and writes of nearby steps meet. Everything the mixer leaves must agree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "spu_mix_compare.h"
#include "spu_mix_reference.h"
#include "spu_test_util.h"

using namespace spu_test;
using namespace spu_compare;

namespace {

// Reverb register words (0x1F801DC0 + 2 x word).
// clang-format off
enum Word : uint32_t {
  APF1_DELAY, APF2_DELAY, IIR_VOL, COMB1_VOL, COMB2_VOL, COMB3_VOL, COMB4_VOL, WALL_VOL,
  APF1_VOL, APF2_VOL, SAME_L_DST, SAME_R_DST, COMB1_L, COMB1_R, COMB2_L, COMB2_R,
  SAME_L_SRC, SAME_R_SRC, DIFF_L_DST, DIFF_R_DST, COMB3_L, COMB3_R, COMB4_L, COMB4_R,
  DIFF_L_SRC, DIFF_R_SRC, APF1_L, APF1_R, APF2_L, APF2_R, IN_VOL_L, IN_VOL_R,
};
// clang-format on

void reverb_reg(uint32_t word, uint16_t value) {
  w(SPU_REVERB_REGS + 2 * word, value);
}

// Looping voices with reverb on, their sounds below the capture buffers' reach, and sound RAM
// above them filled with noise, so that the work area's reads matter from the first step.
void voices_and_noise(uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t a = 0x1000; a < SPU_RAM_BYTES; ++a) {
    x = x * 1103515245u + 12345u;
    spu_ram[a] = (uint8_t)(x >> 16);
  }
  for (int v = 0; v < 3; ++v) {
    const uint32_t at = 0x2000 + 0x200u * (uint32_t)v;
    for (int b = 0; b < 6; ++b) {
      uint8_t* p = &spu_ram[at + 16u * (uint32_t)b];
      p[0] = (uint8_t)(((uint32_t)(v + b) % 4) << 4 | 2);
      p[1] = b == 0 ? SPU_BLOCK_LOOP_START : b == 5 ? SPU_BLOCK_END | SPU_BLOCK_REPEAT : 0;
    }
    voice_at(v, at, (uint16_t)(0x0E00 + 0x0300 * v));
  }
  w(SPU_EON_LO, 0x7);
  w(SPU_KON_LO, 0x7);
  w(SPU_MAIN_L, 0x3FFF);
  w(SPU_MAIN_R, 0x3A00);
  w(SPU_REV_OUT_L, 0x5000);
  w(SPU_REV_OUT_R, 0xB000);
}

// The room preset with changes, its work area at base; the SPU on with ctrl's extra bits.
void preset(uint16_t base, std::initializer_list<std::pair<uint32_t, uint16_t>> changes,
            uint16_t extra = SPU_CTRL_REVERB_WRITE) {
  voices_and_noise(base);
  for (uint32_t i = 0; i < 32; ++i) reverb_reg(i, k_room[i]);
  for (const auto& c : changes) reverb_reg(c.first, c.second);
  w(SPU_REV_BASE, base);
  w(SPU_CTRL, SPU_CTRL_ENABLE | extra);
}

constexpr uint16_t ROOM = 0xFC18;  // an area of 8,000 bytes at the top of sound RAM

// ---- The cases ----

void room() {
  preset(ROOM, {});
}
// Offsets past the area's size come back into it: every access wraps.
void area_of_2048_bytes() {
  preset(0xFF00, {});
}
void area_of_32_bytes() {
  preset(0xFFFC, {});
}
void area_of_24_bytes() {
  preset(0xFFFD, {});
}
// A source that the step four later writes: within a group it must be read first.
void source_written_four_steps_later() {
  preset(ROOM, {{SAME_L_SRC, 0x031A}});
}
// A source that a reflection of the same step wrote just before.
void source_written_in_the_same_step() {
  preset(ROOM, {{SAME_R_SRC, 0x03E4}});
}
// Two reflections into one target: the next step's previous sample is the second's.
void two_reflections_into_one_target() {
  preset(ROOM, {{SAME_R_DST, 0x03E4}});
}
// A reflection's target that an all-pass stage overwrites later in the step: the next step's
// previous sample is the all-pass output.
void previous_sample_overwritten() {
  preset(ROOM, {{APF2_R, 0x03E4}});
}
// All-pass inputs at their own positions: each stage reads back what it wrote.
void all_pass_delays_of_zero() {
  preset(ROOM, {{APF1_DELAY, 0}, {APF2_DELAY, 0}});
}
// All-pass inputs one unit before their positions: the step four later writes them.
void all_pass_delays_of_one() {
  preset(ROOM, {{APF1_DELAY, 1}, {APF2_DELAY, 1}});
}
// All-pass inputs before the area's start: the offset is negative.
void all_pass_delays_past_the_position() {
  preset(ROOM, {{APF1_DELAY, 0x0100}, {APF2_DELAY, 0xFFFF}});
}
void reads_only() {
  preset(ROOM, {{SAME_L_SRC, 0x031A}, {SAME_R_DST, 0x03E4}}, 0);
}
void write_enable_toggled(int call) {
  w(SPU_CTRL, r(SPU_CTRL) ^ SPU_CTRL_REVERB_WRITE);
  if (call == 3) reverb_reg(SAME_L_SRC, 0x031A);  // and a preset that cannot go in groups
}
void input_volume_zero() {
  preset(ROOM, {{IN_VOL_L, 0}, {IN_VOL_R, 0}});
}
// Every volume at -32,768 and loud voices: products at their limits, stages clamped.
void extreme_volumes() {
  preset(ROOM, {{IIR_VOL, 0x8000},
                {WALL_VOL, 0x8000},
                {COMB1_VOL, 0x8000},
                {COMB2_VOL, 0x8000},
                {COMB3_VOL, 0x8000},
                {COMB4_VOL, 0x8000},
                {APF1_VOL, 0x8000},
                {APF2_VOL, 0x8000},
                {IN_VOL_L, 0x8000},
                {IN_VOL_R, 0x7FFF}});
  w(SPU_REV_OUT_L, 0x8000);
  for (int v = 0; v < 3; ++v) w(vreg(v, SPU_V_VOL_L), 0x4000);
}
void all_registers_zero() {
  voices_and_noise(1);
  for (uint32_t i = 0; i < 32; ++i) reverb_reg(i, 0);
  reverb_reg(IN_VOL_L, 0x7000);
  reverb_reg(IIR_VOL, 0x6000);
  w(SPU_REV_BASE, ROOM);
  w(SPU_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_REVERB_WRITE);
}
void odd_position_inside_the_area() {
  preset(ROOM, {});
  g_spu.rev_cur = ROOM * 8u + 0x101;
}
void position_at_the_last_word() {
  preset(ROOM, {});
  g_spu.rev_cur = SPU_RAM_BYTES - 2;
}
// A pair of frames begun in the last call: the first frame steps with the held sends.
void second_half_of_a_pair() {
  preset(ROOM, {});
  g_spu.rev_phase = 1;
  g_spu.rev_in_hold_l = -30000, g_spu.rev_in_hold_r = 41000;
  g_spu.rev_out_l = 1234, g_spu.rev_out_r = -32768;
}
void base_and_taps_moved(int call) {
  if (call == 1) w(SPU_REV_BASE, 0xF000);
  if (call == 2) reverb_reg(COMB2_L, 0x0010);
  if (call == 3) reverb_reg(IIR_VOL, 0x1234);
  if (call == 4) w(SPU_REV_OUT_R, 0x7FFF);
}
// The interrupt armed where a comb tap reads (without writes) or a reflection writes: the
// mixer goes frame by frame, testing each access.
void interrupt_at_a_comb_tap() {
  preset(ROOM, {}, SPU_CTRL_IRQ_ENABLE);
  w(SPU_IRQ_ADDR, (ROOM * 8u + 0x3A4 * 8u + 0x40) / 8);
}
void interrupt_at_a_reflection_target() {
  preset(ROOM, {}, SPU_CTRL_REVERB_WRITE | SPU_CTRL_IRQ_ENABLE);
  w(SPU_IRQ_ADDR, (ROOM * 8u + 0x018E * 8u + 0x100) / 8);
}
void acknowledge(int call) {
  if (call == 2) {
    const uint32_t c = r(SPU_CTRL);
    w(SPU_CTRL, c & ~SPU_CTRL_IRQ_ENABLE);
    w(SPU_CTRL, c);
  }
}

enum class Groups { kSome, kNone, kAny };
// Only the vector code takes steps a group at a time.
#if defined(__SSE2__)
constexpr bool k_vectors = true;
#else
constexpr bool k_vectors = false;
#endif

struct Case {
  const char* name;
  void (*setup)();
  std::vector<int32_t> calls;
  void (*between)(int call);  // before call c, or null
  Groups groups;              // steps the voice-by-voice mixer takes a group at a time
};

// Calls of odd and even lengths, so that runs start at both phases of the half rate.
const std::vector<int32_t> k_mixed = {735, 5, 4, 7, 16, 17, 33, 6, 735};

const Case k_cases[] = {
    {"room", room, k_mixed, nullptr, Groups::kSome},
    {"area of 2048 bytes", area_of_2048_bytes, k_mixed, nullptr, Groups::kAny},
    {"area of 32 bytes", area_of_32_bytes, {735, 9}, nullptr, Groups::kAny},
    {"area of 24 bytes", area_of_24_bytes, {735, 9}, nullptr, Groups::kNone},
    {"source written four steps later", source_written_four_steps_later, k_mixed, nullptr,
     Groups::kNone},
    {"source written in the same step", source_written_in_the_same_step, k_mixed, nullptr,
     Groups::kNone},
    {"two reflections into one target", two_reflections_into_one_target, k_mixed, nullptr,
     Groups::kNone},
    {"previous sample overwritten", previous_sample_overwritten, k_mixed, nullptr, Groups::kNone},
    {"all-pass delays of zero", all_pass_delays_of_zero, k_mixed, nullptr, Groups::kSome},
    {"all-pass delays of one", all_pass_delays_of_one, k_mixed, nullptr, Groups::kNone},
    {"all-pass delays past the position", all_pass_delays_past_the_position, k_mixed, nullptr,
     Groups::kAny},
    {"reads only", reads_only, k_mixed, nullptr, Groups::kSome},
    {"write enable toggled", room, {735, 300, 301, 735, 44}, write_enable_toggled, Groups::kSome},
    {"input volume zero", input_volume_zero, k_mixed, nullptr, Groups::kSome},
    {"extreme volumes", extreme_volumes, k_mixed, nullptr, Groups::kSome},
    {"all registers zero", all_registers_zero, k_mixed, nullptr, Groups::kNone},
    {"odd position inside the area", odd_position_inside_the_area, k_mixed, nullptr, Groups::kSome},
    {"position at the last word", position_at_the_last_word, k_mixed, nullptr, Groups::kSome},
    {"second half of a pair",
     second_half_of_a_pair,
     {5, 7, 4, 9, 735, 1, 6},
     nullptr,
     Groups::kSome},
    {"base and taps moved", room, {300, 300, 300, 300, 300}, base_and_taps_moved, Groups::kSome},
    {"interrupt at a comb tap",
     interrupt_at_a_comb_tap,
     {735, 735, 735},
     acknowledge,
     Groups::kNone},
    {"interrupt at a reflection target",
     interrupt_at_a_reflection_target,
     {735, 735, 735},
     acknowledge,
     Groups::kNone},
};

class SpuReverbRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_shadow_set_enabled(0);
    g_debug_query_rings = 1;
    spu_init();
    i_stat = 0;
  }
  void TearDown() override {
    g_debug_query_rings = 0;
    spu_init();
    i_stat = 0;
  }
};

// The three mixers from the state setup() leaves; -> the steps the voice-by-voice one took
// a group at a time.
uint64_t compare(const std::string& what, int calls, const std::function<int32_t(int)>& script) {
  static SpuCdInput cd;  // 1.4 MB: not on the stack
  std::vector<uint8_t> ram(spu_ram, spu_ram + SPU_RAM_BYTES);
  const SpuState start = g_spu;
  cd = g_spu_cd;
  const Outcome ref = run(spu_reference::render, start, ram, cd, calls, script);
  const uint64_t grouped = spu_reverb_grouped_steps();
  const Outcome got = run(spu_render, start, ram, cd, calls, script);
  const uint64_t got_grouped = spu_reverb_grouped_steps() - grouped;
  const Outcome frame_major = run(render_frame_major, start, ram, cd, calls, script);
  expect_same(ref, got, what);
  expect_same(ref, frame_major, what + ", frame by frame");
  EXPECT_GT(ref.nonzero_frames, 0u) << what << ": the scene is heard";
  return got_grouped;
}

TEST_F(SpuReverbRuns, PresetsRenderLikeStepByStep) {
  for (const Case& c : k_cases) {
    spu_init();
    i_stat = 0;
    c.setup();
    const uint64_t grouped = compare(c.name, (int)c.calls.size(), [&c](int call) {
      if (call > 0 && c.between) c.between(call);
      return c.calls[(size_t)call];
    });
    if (HasFatalFailure()) return;
    if (c.groups == Groups::kSome && k_vectors) {
      EXPECT_GT(grouped, 0u) << c.name;
    } else if (c.groups == Groups::kNone) {
      EXPECT_EQ(grouped, 0u) << c.name;
    }
  }
}

// Random presets whose address registers crowd around one value, so that accesses of steps
// a few apart meet, with any delays and volumes, work areas down to the smallest, positions
// anywhere, either phase, and writes switched between calls.
TEST_F(SpuReverbRuns, CrowdedRandomPresetsRenderLikeStepByStep) {
  using Rng = std::mt19937;
  int with_groups = 0, without = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    Rng g(seed);
    const auto pick = [&g](uint32_t n) { return (uint32_t)(g() % n); };
    spu_init();
    i_stat = 0;
    static const uint16_t k_bases[] = {0xFC18, 0xFF00, 0xFFF0, 0xFFFC, 0xFFFE, 0x8000, 0x0200};
    const uint16_t base = k_bases[pick(sizeof k_bases / sizeof k_bases[0])];
    voices_and_noise(seed);
    const uint16_t center = (uint16_t)(0x20 + pick(0x400));
    static const uint16_t k_volumes[] = {0x0000, 0x8000, 0x7FFF, 0x4000, 0xC000};
    for (uint32_t i = 0; i < 32; ++i) {
      uint16_t v;
      if (i == APF1_DELAY || i == APF2_DELAY)
        v = pick(4) ? (uint16_t)pick(3) : (uint16_t)g();
      else if (i >= SAME_L_DST && i <= APF2_R)
        v = pick(8) ? (uint16_t)(center + pick(5) - 2) : (uint16_t)g();
      else
        v = pick(4) ? k_volumes[pick(5)] : (uint16_t)g();
      reverb_reg(i, v);
    }
    w(SPU_REV_BASE, base);
    if (pick(4) == 0) g_spu.rev_cur = (uint32_t)g() & SPU_RAM_MASK;
    if (pick(4) == 0) g_spu.rev_cur = base * 8u + (uint32_t)((g() % (SPU_RAM_BYTES - base * 8u)));
    g_spu.rev_phase = (uint8_t)pick(2);
    g_spu.rev_in_hold_l = (int32_t)(g() % 140000) - 70000;
    g_spu.rev_in_hold_r = (int32_t)(g() % 140000) - 70000;
    w(SPU_CTRL, SPU_CTRL_ENABLE | (pick(4) ? SPU_CTRL_REVERB_WRITE : 0));
    const std::string what = "seed " + std::to_string(seed);
    const uint64_t grouped = compare(what, 8, [seed](int call) {
      Rng s(seed * 31u + (uint32_t)call);
      if (call > 0 && s() % 3 == 0) w(SPU_CTRL, r(SPU_CTRL) ^ SPU_CTRL_REVERB_WRITE);
      return s() % 8 == 0 ? (int32_t)(s() % 3) + 1 : (int32_t)(s() % 800) + 4;
    });
    if (HasFatalFailure()) return;
    ++(grouped ? with_groups : without);
  }
  // Both kinds of presets must come up.
  if (k_vectors) {
    EXPECT_GT(with_groups, 10);
  }
  EXPECT_GT(without, 10);
}

}  // namespace
