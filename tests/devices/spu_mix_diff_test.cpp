// spu_render, on whichever path it takes and held to its frame-by-frame path, against the
// frame-by-frame reference mixer (spu_mix_reference.cpp): random voices, envelopes, sweeps,
// noise, CD input, reverb areas and interrupt addresses, rendered in calls of random length
// with random register writes between them. Every sample, the whole SPU state, sound RAM,
// the events, the interrupt, the shadow taps and the audio trace must agree.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "debug/debug_server.h"
#include "devices/spu_diag.h"
#include "devices/spu_shadow.h"
#include "runtime/memory.h"
#include "spu_mix_compare.h"
#include "spu_mix_reference.h"
#include "spu_test_util.h"

using namespace spu_test;
using namespace spu_compare;

namespace {

using Rng = std::mt19937;

uint32_t pick(Rng& g, uint32_t n) {
  return (uint32_t)(g() % n);
}
bool chance(Rng& g, uint32_t percent) {
  return pick(g, 100) < percent;
}

// Sound RAM of ADPCM blocks with mostly plain flags, some loop starts, loop ends and stops.
void random_sound_ram(Rng& g) {
  for (uint32_t a = 0; a < SPU_RAM_BYTES; ++a) spu_ram[a] = (uint8_t)g();
  for (uint32_t a = 0; a < SPU_RAM_BYTES; a += 16) {
    spu_ram[a] = (uint8_t)(pick(g, 6) << 4 | pick(g, 16));
    const uint32_t k = pick(g, 100);
    spu_ram[a + 1] = k < 70   ? 0
                     : k < 80 ? SPU_BLOCK_LOOP_START
                     : k < 90 ? SPU_BLOCK_END | SPU_BLOCK_REPEAT
                     : k < 95 ? SPU_BLOCK_END
                              : (uint8_t)g();
  }
}

uint16_t random_volume(Rng& g) {
  if (chance(g, 60)) return (uint16_t)(g() & 0x7FFF);
  return (uint16_t)(0x8000 | (g() & 0x7FFF));  // a sweep of any mode and rate
}

uint16_t random_pitch(Rng& g) {
  static const uint16_t k_edges[] = {0x0000, 0x1000, 0x0800, 0x3FFF, 0x4000, 0xFFFF};
  return chance(g, 30) ? k_edges[pick(g, 6)] : (uint16_t)g();
}

uint16_t random_reverb_base(Rng& g) {
  static const uint16_t k_bases[] = {0x0000, 0xFFFF, 0xFFFE, 0xFFF0, 0xFC18, 0x8000};
  return chance(g, 40) ? k_bases[pick(g, 6)] : (uint16_t)g();
}

// Everything a render reads, at random; some voices keyed on and then put in random
// envelope, block and pitch positions.
void random_spu(Rng& g) {
  spu_init();
  random_sound_ram(g);
  for (int v = 0; v < SPU_VOICES; ++v) {
    w(vreg(v, SPU_V_VOL_L), random_volume(g));
    w(vreg(v, SPU_V_VOL_R), random_volume(g));
    w(vreg(v, SPU_V_PITCH), random_pitch(g));
    w(vreg(v, SPU_V_START), g() & 0xFFFF);
    w(vreg(v, SPU_V_ADSR_LO), g() & 0xFFFF);
    w(vreg(v, SPU_V_ADSR_HI), g() & 0xFFFF);
    w(vreg(v, SPU_V_LOOP), g() & 0xFFFF);
  }
  w(SPU_NON_LO, g() & 0xFFFF);
  w(SPU_NON_HI, g() & 0xFF);
  w(SPU_EON_LO, g() & 0xFFFF);
  w(SPU_EON_HI, g() & 0xFF);
  w(SPU_MAIN_L, random_volume(g));
  w(SPU_MAIN_R, random_volume(g));
  w(SPU_CD_VOL_L, g() & 0xFFFF);
  w(SPU_CD_VOL_R, g() & 0xFFFF);
  w(SPU_REV_OUT_L, g() & 0xFFFF);
  w(SPU_REV_OUT_R, g() & 0xFFFF);
  for (uint32_t i = 0; i < 32; ++i) w(SPU_REVERB_REGS + 2 * i, g() & 0xFFFF);
  w(SPU_REV_BASE, random_reverb_base(g));
  if (chance(g, 15)) g_spu.rev_cur = (uint32_t)g() & 0x7FFFE;  // a position outside the area
  w(SPU_KON_LO, g() & 0xFFFF);
  w(SPU_KON_HI, g() & 0xFF);
  for (SpuVoice& vo : g_spu.voices) {
    if (!vo.active || chance(g, 30)) continue;
    vo.env = (uint16_t)(g() & 0x7FFF);
    vo.env_phase = (uint8_t)pick(g, 4);
    vo.env_counter = (uint32_t)g() & 0x7FFF;
    vo.phase = chance(g, 10) ? (uint32_t)g() : (uint32_t)g() & 0x3FFF;
    vo.sample_idx = (int32_t)pick(g, SPU_BLOCK_SAMPLES + 1);
    for (int16_t& s : vo.decoded) s = (int16_t)g();
    for (int16_t& s : vo.hist) s = (int16_t)g();
  }
  g_spu.noise_lfsr = (uint16_t)g();
  g_spu.noise_timer = (int32_t)pick(g, 0x20000);
  g_spu.rev_phase = (uint8_t)pick(g, 2);
  if (chance(g, 50)) {
    std::vector<int16_t> cd(2 * 4000);
    for (int16_t& s : cd) s = (int16_t)g();
    spu_cd_audio_push(cd.data(), (int32_t)pick(g, 4000) + 1);
  }
  // Control: mostly enabled, any noise clock, reverb writes, CD input; the interrupt armed at
  // a voice's next block, the reverb position, the capture buffers or anywhere.
  uint16_t ctrl = (uint16_t)(g() & 0x3FFF) & ~SPU_CTRL_IRQ_ENABLE;
  if (chance(g, 90)) ctrl |= SPU_CTRL_ENABLE;
  const uint32_t irq_at = pick(g, 4);
  const uint32_t irq_addr = irq_at == 0   ? g_spu.voices[pick(g, SPU_VOICES)].cur_addr
                            : irq_at == 1 ? g_spu.rev_cur
                            : irq_at == 2 ? pick(g, 0x1000)
                                          : (uint32_t)g() & SPU_RAM_MASK;
  w(SPU_IRQ_ADDR, (irq_addr >> 3) & 0xFFFF);
  if (chance(g, 40)) ctrl |= SPU_CTRL_IRQ_ENABLE;
  w(SPU_CTRL, ctrl);
}

// A register write between two calls: keys, volumes, pitch, envelopes, control.
void random_write(Rng& g) {
  const int v = (int)pick(g, SPU_VOICES);
  switch (pick(g, 7)) {
    case 0:
      w(v < 16 ? SPU_KON_LO : SPU_KON_HI, 1u << (v & 15));
      break;
    case 1:
      w(v < 16 ? SPU_KOFF_LO : SPU_KOFF_HI, 1u << (v & 15));
      break;
    case 2:
      w(vreg(v, chance(g, 50) ? SPU_V_VOL_L : SPU_V_VOL_R), random_volume(g));
      break;
    case 3:
      w(vreg(v, SPU_V_PITCH), random_pitch(g));
      break;
    case 4:
      w(vreg(v, chance(g, 50) ? SPU_V_ADSR_LO : SPU_V_ADSR_HI), g() & 0xFFFF);
      break;
    case 5:
      w(SPU_CTRL, r(SPU_CTRL) ^ (1u << pick(g, 16)));  // also acknowledges the interrupt
      break;
    default:
      w(chance(g, 50) ? SPU_MAIN_L : SPU_MAIN_R, random_volume(g));
      break;
  }
}

class SpuMixDiff : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    spu_shadow_set_enabled(GetParam() ? 1 : 0);
    g_debug_query_rings = 1;  // the voices' events are compared too
  }
  void TearDown() override {
    g_debug_query_rings = 0;
    spu_shadow_set_enabled(0);
    spu_init();
    i_stat = 0;
  }
};

TEST_P(SpuMixDiff, RandomSettingsRenderLikeTheReference) {
  static SpuCdInput cd;  // 1.4 MB: not on the stack
  std::vector<uint8_t> ram(SPU_RAM_BYTES);
  int voiced = 0, interrupted = 0;
  uint64_t voice_major = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Rng g(seed * 7919u + (GetParam() ? 1u : 0u));
    random_spu(g);
    const SpuState start = g_spu;
    memcpy(ram.data(), spu_ram, SPU_RAM_BYTES);
    cd = g_spu_cd;
    // The script of `seed`: random writes between calls of random length.
    const auto script = [seed](RenderFn fn, const SpuState& st, const std::vector<uint8_t>& sr,
                               const SpuCdInput& c) {
      Rng g(seed);
      return run(fn, st, sr, c, 12, [&g](int call) {
        if (call > 0)
          for (uint32_t k = pick(g, 4); k > 0; --k) random_write(g);
        return chance(g, 10) ? (int32_t)pick(g, 1500) + SPU_RENDER_MAX : (int32_t)pick(g, 800) + 1;
      });
    };
    const Outcome ref = script(spu_reference::render, start, ram, cd);
    const Outcome got = script(spu_render, start, ram, cd);
    expect_same(ref, got, "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
    const Outcome frame_major = script(render_frame_major, start, ram, cd);
    expect_same(ref, frame_major, "seed " + std::to_string(seed) + " frame by frame");
    if (HasFatalFailure()) return;
    for (int16_t s : ref.samples) voiced += s != 0;
    interrupted += ref.irq_lines != 0;
    voice_major += got.voice_major_calls;
  }
  // The settings must reach the paths they are meant to try; the shadow tap keeps every call
  // frame by frame.
  EXPECT_GT(voiced, 100000);
  EXPECT_GT(interrupted, 3);
  if (GetParam()) {
    EXPECT_EQ(voice_major, 0u);
  } else {
    EXPECT_GT(voice_major, 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Shadow, SpuMixDiff, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("TapsOn") : std::string("TapsOff");
                         });

}  // namespace
