// The mixer's voice-by-voice path against its frame-by-frame path and the reference mixer, on
// a table of scenes that each reach one edge: pitches around 0x1000, loops and stops, blocks
// fetched where capture or reverb write, envelopes ending mid-call, noise, sweeps, CD input,
// capture, the interrupt armed or not, reverb areas and positions, restored odd states, the
// noise clock at every speed while no voice plays it.
// Everything the mixer leaves must agree, and each scene must take the path it is meant to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "spu_mix_compare.h"
#include "spu_mix_reference.h"
#include "spu_test_util.h"

using namespace spu_test;
using namespace spu_compare;

namespace {

constexpr uint32_t SOUND = 0x2000;          // where the scenes' sounds start
constexpr uint16_t ROOM_BASE = 0xFC18;      // a room preset's work area at the top of RAM
constexpr uint32_t ROOM_AREA = 0xFC18 * 8;  // its first byte

void key_on(uint32_t mask) {
  w(SPU_KON_LO, mask & 0xFFFF);
  w(SPU_KON_HI, mask >> 16);
}
void key_off(uint32_t mask) {
  w(SPU_KOFF_LO, mask & 0xFFFF);
  w(SPU_KOFF_HI, mask >> 16);
}
void reverb_on(uint32_t mask) {
  w(SPU_EON_LO, mask & 0xFFFF);
  w(SPU_EON_HI, mask >> 16);
}
void noise_on(uint32_t mask) {
  w(SPU_NON_LO, mask & 0xFFFF);
  w(SPU_NON_HI, mask >> 16);
}

void spu_on(uint16_t extra = SPU_CTRL_REVERB_WRITE) {
  w(SPU_CTRL, SPU_CTRL_ENABLE | extra);
  w(SPU_MAIN_L, 0x3FFF);
  w(SPU_MAIN_R, 0x3800);
}

// A room preset's registers, its work area at `base`.
void room(uint16_t base = ROOM_BASE) {
  w(SPU_REV_BASE, base);
  for (uint32_t r = 0; r < 32; ++r) w(SPU_REVERB_REGS + 2 * r, k_room[r]);
  w(SPU_REV_OUT_L, 0x3000);
  w(SPU_REV_OUT_R, 0x2800);
}

// `blocks` blocks of varied nibbles at addr over every filter and shift (header 0x5D among
// them); the first starts the loop unless the sound stops, the last carries last_flags.
void sound(uint32_t addr, int blocks, uint32_t seed, uint8_t last_flags) {
  const uint8_t first = last_flags & SPU_BLOCK_REPEAT ? SPU_BLOCK_LOOP_START : 0;
  static const uint8_t k_headers[] = {0x0C, 0x18, 0x27, 0x33, 0x46, 0x5D, 0x0F, 0x41, 0x2A, 0x10};
  for (int b = 0; b < blocks; ++b) {
    uint8_t* p = &spu_ram[addr + 16u * (uint32_t)b];
    p[0] = k_headers[(seed + (uint32_t)b) % sizeof k_headers];
    p[1] = b == blocks - 1 ? last_flags : b == 0 ? first : 0;
    for (int i = 2; i < 16; ++i) {
      seed = seed * 1103515245u + 12345u;
      p[i] = (uint8_t)(seed >> 16);
    }
  }
}

void voice(int v, uint32_t addr, uint16_t pitch, uint16_t adsr_lo = 0x00FF,
           uint16_t adsr_hi = 0x1FC0, uint16_t vol_l = 0x3000, uint16_t vol_r = 0x2400) {
  w(vreg(v, SPU_V_START), addr / 8);
  w(vreg(v, SPU_V_PITCH), pitch);
  w(vreg(v, SPU_V_ADSR_LO), adsr_lo);
  w(vreg(v, SPU_V_ADSR_HI), adsr_hi);
  w(vreg(v, SPU_V_VOL_L), vol_l);
  w(vreg(v, SPU_V_VOL_R), vol_r);
}

// Looping voices 0..count-1 on sounds of their own, pitches from the table in turn.
void looping_voices(int count, const std::vector<uint16_t>& pitches) {
  uint32_t mask = 0;
  for (int v = 0; v < count; ++v) {
    const uint32_t at = SOUND + 0x400u * (uint32_t)v;
    sound(at, 6 + v % 5, 11u * (uint32_t)v + 3, SPU_BLOCK_END | SPU_BLOCK_REPEAT);
    voice(v, at, pitches[(size_t)v % pitches.size()]);
    mask |= 1u << v;
  }
  key_on(mask);
}

// ---- The scenes ----

void loops_around_unit_pitch() {
  spu_on();
  room();
  looping_voices(8, {0x0001, 0x0123, 0x0800, 0x1000, 0x1001, 0x1FFF, 0x3FFF, 0x4000});
  reverb_on(0x5A);
}

void every_voice() {
  spu_on();
  room();
  looping_voices(24, {0x0400, 0x0C00, 0x1000, 0x1800, 0x2A00, 0x3FFF});
  reverb_on(0xFFFFFF);
}

// One-shot sounds whose stop jumps to address 0, inside the capture buffers (voices 1 and 3
// among them), beside one whose stop lands on an ordinary block.
void stops_where_capture_writes() {
  spu_on();
  room();
  for (int v = 0; v < 5; ++v) {
    const uint32_t at = SOUND + 0x400u * (uint32_t)v;
    sound(at, 3 + v, 7u * (uint32_t)v, SPU_BLOCK_END);
    voice(v, at, (uint16_t)(0x0900 + 0x0700 * v));
    w(vreg(v, SPU_V_LOOP), 0);
  }
  w(vreg(4, SPU_V_LOOP), (SOUND + 0x3000) / 8);
  sound(SOUND + 0x3000, 2, 99, SPU_BLOCK_END);
  key_on(0x1F);
  reverb_on(0x03);
}

// Stops that land inside the reverb's work area while the reverb writes it.
void stops_inside_the_reverb_area() {
  spu_on();
  room();
  for (int v = 0; v < 3; ++v) {
    const uint32_t at = SOUND + 0x400u * (uint32_t)v;
    sound(at, 2 + v, 5u * (uint32_t)v, SPU_BLOCK_END);
    voice(v, at, (uint16_t)(0x1800 + 0x0800 * v));
    w(vreg(v, SPU_V_LOOP), (uint16_t)((ROOM_AREA + 0x100u * (uint32_t)v) / 8));
  }
  key_on(0x07);
  reverb_on(0x07);
}

// A voice looping through the capture buffers: what it plays was written frames before.
void loop_through_the_capture_buffers() {
  spu_on();
  room();
  looping_voices(4, {0x0800, 0x1800});
  sound(0x0800, 4, 1, SPU_BLOCK_END | SPU_BLOCK_REPEAT);
  voice(5, 0x0800, 0x3000);
  key_on(1u << 5);
}

// A voice inside the work area, with the reverb writing it or only reading it.
void loop_inside_the_reverb_area(uint16_t ctrl) {
  spu_on(ctrl);
  room();
  looping_voices(2, {0x1000});
  sound(ROOM_AREA + 0x200, 4, 2, SPU_BLOCK_END | SPU_BLOCK_REPEAT);
  voice(4, ROOM_AREA + 0x200, 0x2000);
  key_on(1u << 4);
  reverb_on(0x13);
}
void loop_inside_the_written_area() {
  loop_inside_the_reverb_area(SPU_CTRL_REVERB_WRITE);
}
void loop_inside_the_read_area() {
  loop_inside_the_reverb_area(0);
}

// Fast and slow releases, linear and exponential, started between calls.
void releases() {
  spu_on();
  room();
  const uint16_t k_hi[] = {0x1FC0, 0x1FC0 | 0x20, 0x1FC0 | 0x08, 0x1FC0 | 0x28, 0x1FC0 | 0x1F};
  for (int v = 0; v < 5; ++v) {
    const uint32_t at = SOUND + 0x400u * (uint32_t)v;
    sound(at, 5, 13u * (uint32_t)v, SPU_BLOCK_END | SPU_BLOCK_REPEAT);
    voice(v, at, (uint16_t)(0x0C00 + 0x0400 * v), 0x00FF, k_hi[v]);
  }
  key_on(0x1F);
  reverb_on(0x1F);
}
void release_all(int call) {
  if (call == 1) key_off(0x1F);
}

// Every envelope phase at rates that carry every frame, every few frames and rarely,
// exponential attacks over the 0x6000 knee, sustains rising and falling.
void envelope_phases() {
  spu_on();
  room();
  struct Adsr {
    uint16_t lo, hi;
  } k_adsr[] = {{0x0000, 0x0000}, {0x8F3F, 0x8240}, {0x3A5A, 0x4400}, {0xB7F1, 0xC1C5},
                {0x7F00, 0x1FC0}, {0x4431, 0x0E4D}, {0x9C88, 0x52E3}, {0x2FF5, 0xFFFF}};
  for (int v = 0; v < 8; ++v) {
    const uint32_t at = SOUND + 0x400u * (uint32_t)v;
    sound(at, 4, 17u * (uint32_t)v, SPU_BLOCK_END | SPU_BLOCK_REPEAT);
    voice(v, at, (uint16_t)(0x0700 + 0x0500 * v), k_adsr[v].lo, k_adsr[v].hi);
  }
  key_on(0xFF);
}
void release_half(int call) {
  if (call == 2) key_off(0x55);
}

// Noise voices beside sampled ones, at noise clocks from slow (a step every few hundred
// frames) to the fastest (every frame), around a period of 16 frames' decrements.
void noise_voices(uint16_t clock) {
  spu_on(SPU_CTRL_REVERB_WRITE | clock);
  room();
  looping_voices(6, {0x0800, 0x1000, 0x2400});
  noise_on(0x25);
  reverb_on(0x0F);
}
void slow_noise() {
  noise_voices(0x0900);
}
void noise_period_of_sixteen_decrements() {
  noise_voices(0x2C00);
}
void noise_period_just_under() {
  noise_voices(0x2D00);
}
void fastest_noise() {
  noise_voices(0x3F00);
}

// The noise clock running while no voice plays noise: only its state after the call counts.
void unheard_noise(uint16_t clock) {
  spu_on(SPU_CTRL_REVERB_WRITE | clock);
  room();
  looping_voices(4, {0x0800, 0x1000, 0x2400});
  reverb_on(0x0F);
  g_spu.noise_lfsr = 0x9A5C;
}
void unheard_fastest_noise() {  // dec 7 past a period of 4: a step every frame
  unheard_noise(0x3F00);
}
void unheard_noise_period_of_dec() {  // dec 4, period 4
  unheard_noise(0x3C00);
}
void unheard_noise_period_of_64() {
  unheard_noise(0x2C00);
}
void unheard_slow_noise() {
  unheard_noise(0x0900);
}
void unheard_noise_timer_below_zero() {  // a restored state
  unheard_noise(0x3500);
  g_spu.noise_timer = -40000;
}

// Voice and main sweeps of every mode; a swept voice that is not playing keeps sweeping
// while others do; a voice that ends mid-call keeps sweeping to the end of the call.
void sweeps() {
  spu_on();
  room();
  const uint16_t k_sweeps[][2] = {{0x8005, 0x9010}, {0xA020, 0xB030}, {0xC045, 0xD050},
                                  {0xE060, 0xF07F}, {0x807F, 0x3000}, {0x2000, 0xC010}};
  for (int v = 0; v < 6; ++v) {
    const uint32_t at = SOUND + 0x400u * (uint32_t)v;
    sound(at, 4, 19u * (uint32_t)v, v == 5 ? SPU_BLOCK_END : SPU_BLOCK_END | SPU_BLOCK_REPEAT);
    voice(v, at, (uint16_t)(0x0900 + 0x0600 * v), 0x00FF, 0x1FC0, k_sweeps[v][0], k_sweeps[v][1]);
  }
  w(vreg(5, SPU_V_LOOP), (SOUND + 0x3000) / 8);
  sound(SOUND + 0x3000, 1, 3, SPU_BLOCK_END);
  w(vreg(9, SPU_V_VOL_L), 0xC040);  // voice 9 never plays
  w(vreg(9, SPU_V_VOL_R), 0x9008);
  w(SPU_MAIN_L, 0x8034);
  w(SPU_MAIN_R, 0xE012);
  key_on(0x3F);
  reverb_on(0x15);
}
void sweep_writes(int call) {
  if (call == 1) w(SPU_MAIN_L, 0x3FFF);
  if (call == 2) w(vreg(0, SPU_V_VOL_L), 0x9070);
}

// CD audio heard through the reverb until the ring runs dry (underflows then count).
void cd_through_reverb() {
  spu_on(SPU_CTRL_REVERB_WRITE | SPU_CTRL_CD_ENABLE | SPU_CTRL_CD_REVERB);
  room();
  w(SPU_CD_VOL_L, 0x6000);
  w(SPU_CD_VOL_R, 0xA000);
  std::vector<int16_t> cd(2 * 1000);
  for (size_t i = 0; i < cd.size(); ++i) cd[i] = (int16_t)(i * 7919u);
  spu_cd_audio_push(cd.data(), 1000);
  looping_voices(2, {0x1000});
}

// CD frames that leave the ring unheard; voices 1 and 3 on for the capture buffers.
void cd_unheard() {
  spu_on();
  room();
  std::vector<int16_t> cd(2 * 3000);
  for (size_t i = 0; i < cd.size(); ++i) cd[i] = (int16_t)(i * 31u);
  spu_cd_audio_push(cd.data(), 3000);
  looping_voices(4, {0x0A00, 0x1600});
}

// A capture position left odd by a restored state: its last word reaches 0x1000, where a
// voice plays.
void odd_capture_position() {
  spu_on();
  room();
  looping_voices(4, {0x0800});
  sound(0x1000, 4, 23, SPU_BLOCK_END | SPU_BLOCK_REPEAT);
  voice(5, 0x1000, 0x1400);
  key_on(1u << 5);
  g_spu.capture_pos = 0x3FF;
}

// The interrupt armed where a voice fetches, where capture writes, in the reverb area.
void irq_armed_at(uint32_t addr) {
  looping_voices(3, {0x1000, 0x2000});
  w(SPU_IRQ_ADDR, addr / 8);
  spu_on(SPU_CTRL_REVERB_WRITE | SPU_CTRL_IRQ_ENABLE);
  room();
}
void irq_at_a_voice_block() {
  irq_armed_at(SOUND + 0x400 + 0x30);
}
void irq_at_the_capture_buffers() {
  irq_armed_at(0x0C00 + 0x100);
}
void irq_in_the_reverb_area() {
  irq_armed_at(ROOM_AREA + 0x40);
}
void irq_acknowledge(int call) {
  if (call == 1) {
    w(SPU_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_REVERB_WRITE);
    w(SPU_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_REVERB_WRITE | SPU_CTRL_IRQ_ENABLE);
  }
}

// An interrupt address at a voice block, not armed.
void irq_address_unarmed() {
  looping_voices(3, {0x1000, 0x2000});
  w(SPU_IRQ_ADDR, (SOUND + 0x30) / 8);
  spu_on();
  room();
}

// A work area from address 0: the reverb reads what capture writes.
void reverb_over_the_capture_buffers() {
  spu_on();
  room(0x0000);
  looping_voices(3, {0x1000, 0x1C00});
  reverb_on(0x7);
}

// A reverb position below the area (or odd), as a restored state may leave it.
void reverb_position_off_the_area() {
  spu_on();
  room();
  looping_voices(3, {0x1000});
  reverb_on(0x7);
  g_spu.rev_cur = ROOM_AREA - 0x333;
}

void smallest_reverb_area() {
  spu_on();
  room(0xFFFF);
  looping_voices(3, {0x0F00});
  reverb_on(0x7);
}

// Envelope levels above 0x7FFF and a pitch counter full of whole samples, from a restored
// state.
void restored_odd_voices() {
  spu_on();
  room();
  looping_voices(5, {0x1000, 0x3FFF, 0x0200});
  render(3);
  g_spu.voices[0].env = 0xFFFF;
  g_spu.voices[1].env = 0x9000;
  g_spu.voices[1].env_phase = SPU_SUSTAIN;
  g_spu.voices[2].phase = 0x12345678;
  g_spu.voices[3].env_counter = 0xC000;
  g_spu.voices[4].env = 0;
  g_spu.voices[4].env_phase = SPU_RELEASE;
}

void disabled_spu() {
  looping_voices(3, {0x1000});
  w(SPU_CTRL, 0);
}

void no_voice() {
  spu_on(SPU_CTRL_REVERB_WRITE | SPU_CTRL_CD_ENABLE);
  room();
  w(SPU_CD_VOL_L, 0x4000);
  w(SPU_CD_VOL_R, 0x4000);
  std::vector<int16_t> cd(2 * 500, 1234);
  spu_cd_audio_push(cd.data(), 500);
  for (uint32_t a = ROOM_AREA; a < SPU_RAM_BYTES; a += 2) spu_ram[a] = (uint8_t)(a >> 3);
}

struct Scene {
  const char* name;
  void (*setup)();
  std::vector<int32_t> calls;
  void (*between)(int call);  // before call c, or null
  bool voice_major;           // every call of SPU_MIX_RUN_MIN_FRAMES or more goes voice by voice
};

const Scene k_scenes[] = {
    {"loops around unit pitch",
     loops_around_unit_pitch,
     {735, 735, 1, 2, 3, 4, 300, 5},
     nullptr,
     true},
    {"every voice", every_voice, {735, 735}, nullptr, true},
    {"stops where capture writes", stops_where_capture_writes, {735, 735, 200}, nullptr, true},
    {"stops inside the reverb area", stops_inside_the_reverb_area, {300, 735}, nullptr, true},
    {"loop through the capture buffers",
     loop_through_the_capture_buffers,
     {735, 735},
     nullptr,
     true},
    {"loop inside the written area", loop_inside_the_written_area, {735, 400}, nullptr, true},
    {"loop inside the read area", loop_inside_the_read_area, {735, 400}, nullptr, true},
    {"releases end voices mid-call", releases, {400, 735, 735, 735}, release_all, true},
    {"envelope phases", envelope_phases, {2048, 2048, 2048, 2048}, release_half, true},
    {"slow noise", slow_noise, {735, 735}, nullptr, true},
    {"noise period of 16 decrements", noise_period_of_sixteen_decrements, {735}, nullptr, true},
    {"noise period just under", noise_period_just_under, {735}, nullptr, true},
    {"fastest noise", fastest_noise, {735, 1}, nullptr, true},
    {"unheard fastest noise", unheard_fastest_noise, {735, 4, 11, 12, 300}, nullptr, true},
    {"unheard noise, period of dec", unheard_noise_period_of_dec, {735, 5, 22}, nullptr, true},
    {"unheard noise, period of 64", unheard_noise_period_of_64, {735, 7, 2048}, nullptr, true},
    {"unheard slow noise", unheard_slow_noise, {735, 2048, 2048}, nullptr, true},
    {"unheard noise, timer below zero", unheard_noise_timer_below_zero, {735, 735}, nullptr, true},
    {"sweeps", sweeps, {735, 735, 735}, sweep_writes, true},
    {"CD through reverb", cd_through_reverb, {735, 735}, nullptr, true},
    {"CD unheard, capture voices", cd_unheard, {3000, 735}, nullptr, true},
    {"odd capture position", odd_capture_position, {735, 735}, nullptr, true},
    {"interrupt at a voice block", irq_at_a_voice_block, {735, 735}, irq_acknowledge, false},
    {"interrupt at the capture buffers",
     irq_at_the_capture_buffers,
     {300, 300},
     irq_acknowledge,
     false},
    {"interrupt in the reverb area", irq_in_the_reverb_area, {735, 735}, irq_acknowledge, false},
    {"interrupt address unarmed", irq_address_unarmed, {735, 735}, nullptr, true},
    {"reverb over the capture buffers",
     reverb_over_the_capture_buffers,
     {735, 735},
     nullptr,
     false},
    {"reverb position off the area", reverb_position_off_the_area, {735, 735}, nullptr, true},
    {"smallest reverb area", smallest_reverb_area, {735}, nullptr, true},
    {"restored odd voices", restored_odd_voices, {735, 735}, nullptr, true},
    {"disabled SPU", disabled_spu, {735}, nullptr, false},
    {"no voice", no_voice, {735, 735}, nullptr, true},
};

class SpuMixScenes : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_shadow_set_enabled(0);
    g_debug_query_rings = 1;  // the voices' events are compared too
  }
  void TearDown() override {
    g_debug_query_rings = 0;
    spu_init();
    i_stat = 0;
  }
};

TEST_F(SpuMixScenes, VoiceByVoiceRendersLikeFrameByFrame) {
  static SpuCdInput cd;  // 1.4 MB: not on the stack
  std::vector<uint8_t> ram(SPU_RAM_BYTES);
  for (const Scene& sc : k_scenes) {
    spu_init();
    i_stat = 0;
    sc.setup();
    const SpuState start = g_spu;
    memcpy(ram.data(), spu_ram, SPU_RAM_BYTES);
    cd = g_spu_cd;
    const auto script = [&sc](int c) {
      if (c > 0 && sc.between) sc.between(c);
      return sc.calls[(size_t)c];
    };
    const int calls = (int)sc.calls.size();
    uint64_t long_calls = 0;
    for (const int32_t n : sc.calls) long_calls += n >= SPU_MIX_RUN_MIN_FRAMES;
    const Outcome ref = run(spu_reference::render, start, ram, cd, calls, script);
    const Outcome got = run(spu_render, start, ram, cd, calls, script);
    const Outcome frame_major = run(render_frame_major, start, ram, cd, calls, script);
    expect_same(ref, got, sc.name);
    expect_same(ref, frame_major, std::string(sc.name) + ", frame by frame");
    EXPECT_EQ(got.voice_major_calls, sc.voice_major ? long_calls : 0u) << sc.name;
    EXPECT_EQ(frame_major.voice_major_calls, 0u) << sc.name;
    if (sc.setup != disabled_spu) {
      EXPECT_GT(ref.nonzero_frames, 0u) << sc.name << ": the scene is heard";
    }
    if (HasFatalFailure()) return;
  }
}

}  // namespace
