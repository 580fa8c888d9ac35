// The SPU mixer: ADPCM blocks, pitch stepping, envelopes, sweeps, block ends and loops, the
// CD input, main volume, a disabled SPU, and the reverb's walk through its work area.
#include <gtest/gtest.h>

#include <algorithm>

#include "debug/debug_server.h"
#include "devices/audio_trace.h"
#include "devices/spu_diag.h"
#include "runtime/memory.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Renders short stretches of sound from hand-made ADPCM blocks, CD frames and reverb registers,
// and compares the output and the state left behind with values worked out from the same integer
// arithmetic. Decoding, envelope, sweep and reverb steps are also called directly, where a single
// step can be checked alone. A voice test enables the SPU, writes its blocks and voice registers
// and keys on last, because key on takes the start address; each render call then continues from
// the state the one before left in g_spu.
constexpr uint32_t BLOCK_A = 0x1000, BLOCK_B = 0x2000;

class SpuRender : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_init();
    i_stat = 0;
    g_debug_query_rings = 1;  // block ends are read from the event ring
  }
  void TearDown() override {
    spu_init();
    g_debug_query_rings = 0;
  }
  // Turns the SPU on with CD input, interrupt and reverb writes off. A fixed volume of 0x3FFF acts
  // as twice that, the 0x7FFE in the expected values below.
  void enable() {
    w(SPU_CTRL, SPU_CTRL_ENABLE);
    w(SPU_MAIN_L, 0x3FFF);
    w(SPU_MAIN_R, 0x3FFF);
  }
};

TEST(SpuGauss, TableHasThePublishedShape) {
  EXPECT_EQ(spu_gauss_table[0], -1);
  EXPECT_EQ(spu_gauss_table[15], -1);
  EXPECT_EQ(spu_gauss_table[16], 0);
  EXPECT_EQ(spu_gauss_table[22], 0);
  EXPECT_EQ(spu_gauss_table[128], 424);
  EXPECT_EQ(spu_gauss_table[255], 4807);
  EXPECT_EQ(spu_gauss_table[256], 4871);
  EXPECT_EQ(spu_gauss_table[384], 15948);
  EXPECT_EQ(spu_gauss_table[511], 0x59B3);
  // The table never falls from one entry to the next, so one mistyped entry is likely to break the
  // order.
  for (int i = 1; i < 512; ++i) ASSERT_GE(spu_gauss_table[i], spu_gauss_table[i - 1]) << i;
  // These four entries weigh the four samples for one fraction of the pitch counter. Their sum
  // stays within one of 32,640, just under the 32,768 that stands for 1.0, so a steady signal
  // keeps nearly the same level at every fraction.
  for (int i = 0; i < 256; ++i) {
    const int sum = spu_gauss_table[i] + spu_gauss_table[255 - i] + spu_gauss_table[256 + i] +
                    spu_gauss_table[511 - i];
    ASSERT_GE(sum, 32639) << i;
    ASSERT_LE(sum, 32641) << i;
  }
}

// The header's high nibble is the filter and the low one the shift. Filter 5 must act as filter 0,
// and shifts 13 and 15 as shift 12, under which a nibble of 1 decodes to 1.
TEST(SpuAdpcm, HeaderAboveFilterFourDecodesWithFilterZero) {
  spu_init();
  struct Case {
    uint8_t header;
    bool like_filter0_shift12;
  } cases[] = {{0x5D, true}, {0x0C, true}, {0x0F, true}, {0x4C, false}};
  for (const Case& c : cases) {
    SpuVoice v{};
    // With a history other than zero, a filter that predicts from it pulls the samples away from
    // 1; 0x4C shows that this check can tell the difference.
    v.adpcm_prev1 = 3000;
    v.adpcm_prev2 = -2000;
    put_block(BLOCK_A, c.header, 0, 1);
    spu_decode_block(&v, BLOCK_A);
    bool plain = true;
    for (int i = 0; i < 28; ++i) plain &= v.decoded[i] == 1;
    EXPECT_EQ(plain, c.like_filter0_shift12) << std::hex << int(c.header);
  }
  spu_init();
}

TEST(SpuAdpcm, PredictionCarriesAcrossBlocks) {
  spu_init();
  SpuVoice v{};
  put_block(BLOCK_A, 0x10 | 4, 0, 7);  // filter 1 (60/64), shift 4: each step adds 0x700
  spu_decode_block(&v, BLOCK_A);
  // There is no history yet, so the first sample is the nibble alone: 7 << 12 >> 4 is 0x700.
  EXPECT_EQ(v.decoded[0], 0x700);
  // 60 x 1792 + 32, shifted right by 6, is 1680, so the second sample is 3472. The 32 rounds the
  // division by 64.
  EXPECT_EQ(v.decoded[1], 0x700 + ((60 * 0x700 + 32) >> 6));
  const int16_t last = v.decoded[27];
  // Nibbles of zero leave just the prediction, so the first sample can come only from the last one
  // of the block before.
  put_block(BLOCK_B, 0x10 | 12, 0, 0);
  spu_decode_block(&v, BLOCK_B);
  EXPECT_EQ(v.decoded[0], (60 * last + 32) >> 6);
  spu_init();
}

// 0x1000 is one sample a frame, so 0x0800 makes five steps in ten frames. 0x4000 does not step at
// all: the voice stays on sample 0 of its first block.
TEST_F(SpuRender, PitchStepsSamplesPerFrame) {
  struct Case {
    uint16_t pitch;
    int after_ten;  // sample index after ten frames
  } cases[] = {{0x1000, 10}, {0x4000, 0}, {0x0800, 5}, {0x3FFF, 11}};  // 39: 28 + 11 of the next
  for (const Case& c : cases) {
    spu_init();
    enable();
    // The second block loops back to the first, so a voice that runs past both still finds sound.
    put_block(BLOCK_A, 12, SPU_BLOCK_LOOP_START, 1);
    put_block(BLOCK_A + 16, 12, SPU_BLOCK_END | SPU_BLOCK_REPEAT, 1);
    voice_at(0, BLOCK_A, c.pitch);
    w(SPU_KON_LO, 1);
    render(10);
    const SpuVoice& v = g_spu.voices[0];
    EXPECT_EQ(v.sample_idx, c.after_ten) << std::hex << c.pitch;
    if (c.pitch == 0x1000) {
      EXPECT_EQ(v.phase, 0u);
    }
    if (c.pitch == 0x4000) {
      EXPECT_EQ(v.cur_addr, BLOCK_A + 16) << "one block fetched, nothing played past it";
    }
  }
}

TEST_F(SpuRender, InterpolationFollowsTheDecodedSamples) {
  enable();
  put_counting_block(BLOCK_A, SPU_BLOCK_LOOP_START | SPU_BLOCK_END | SPU_BLOCK_REPEAT);
  voice_at(0, BLOCK_A, 0x1000);
  w(SPU_KON_LO, 1);
  render(8);
  const SpuVoice& v = g_spu.voices[0];
  // The next frame reads samples 5 to 8, so the position must be known before the expected value
  // is built from them.
  ASSERT_EQ(v.sample_idx, 8);
  ASSERT_EQ(v.env, 0x7FFF);
  // A pitch counter at 0 weighs the four newest samples with entries 255, 511, 256 and 0.
  const int16_t* g = spu_gauss_table;
  const int32_t raw = (int16_t)((g[0xFF] * v.decoded[5] + g[0x1FF] * v.decoded[6] +
                                 g[0x100] * v.decoded[7] + g[0] * v.decoded[8]) >>
                                15);
  // Envelope, voice volume and main volume are applied one after another, each with its own shift.
  // Folding them into one product would round differently and miss by a unit.
  const int32_t voice = (raw * 0x7FFF) >> 15, dry = (0x7FFE * voice) >> 15;
  const std::vector<int16_t> out = render(1);
  EXPECT_EQ(out[0], (int16_t)((0x7FFE * dry) >> 15));
  // Without this, silence on both sides would pass as agreement.
  EXPECT_NE(out[0], 0);
}

TEST_F(SpuRender, DisabledSpuRendersZerosAndAdvancesNothing) {
  put_block(BLOCK_A, 12, 0, 3);
  voice_at(0, BLOCK_A, 0x1000);
  // Key on works while the SPU is off, so there is an active voice that could have moved.
  w(SPU_KON_LO, 1);
  w(SPU_MAIN_L, 0x3FFF);
  w(vreg(1, SPU_V_VOL_L), 0x8000);  // a sweep that would rise
  std::vector<int16_t> cd(200, 1000);
  spu_cd_audio_push(cd.data(), 100);
  // The tap's total runs on across tests, so just the difference is compared.
  const uint64_t tap0 = audio_trace_tap_total(AUDIO_TAP_SPU_OUT);
  const std::vector<int16_t> out = render(50);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  EXPECT_EQ(g_spu_cd.frame_count, 100) << "the CD ring keeps its frames";
  EXPECT_EQ(g_spu.voices[0].sample_idx, 28) << "no block fetched";
  EXPECT_EQ(g_spu.voices[0].env, 0);
  EXPECT_EQ(g_spu.sweep_voice_env[1][0].level, 0);
  EXPECT_EQ(g_spu.capture_pos, 0u);
  EXPECT_EQ(g_spu.noise_timer, 0);
  EXPECT_EQ(g_spu.rev_phase, 0);
  // Silent frames are still counted as rendered, and they still reach the output tap.
  EXPECT_EQ(g_spu.render_frames, 50u);
  EXPECT_EQ(g_spu.nonzero_frames, 0u);
  EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), tap0 + 50);
}

// Attack rate is bits 8-14 of the low word and release the low five bits of the high word. Each
// value that must stand still is paired with one that must move, so a stuck envelope cannot pass.
TEST_F(SpuRender, EnvelopeEdgesNeverMove) {
  struct Case {
    const char* name;
    uint16_t adsr_lo, adsr_hi;
    bool key_off;
    bool expect_still;
  } cases[] = {
      {"attack rate 127 never rises", 0x7F00, 0x0000, false, true},
      {"attack rate 126 rises", 0x7E00, 0x0000, false, false},
      {"release field 31 never falls", 0x000F, 0x001F, true, true},
      {"release field 0 falls", 0x000F, 0x0000, true, false},
  };
  for (const Case& c : cases) {
    spu_init();
    enable();
    put_block(BLOCK_A, 12, SPU_BLOCK_LOOP_START | SPU_BLOCK_END | SPU_BLOCK_REPEAT, 1);
    voice_at(0, BLOCK_A, 0x1000, c.adsr_lo, c.adsr_hi);
    w(SPU_KON_LO, 1);
    if (c.key_off) {
      render(8);  // attack 0 reaches the top, decay hands over to a rising sustain
      ASSERT_EQ(g_spu.voices[0].env, 0x7FFF) << c.name;
      w(SPU_KOFF_LO, 1);
    }
    const uint16_t before = g_spu.voices[0].env;
    // A slow rate gets ten times as many frames, since its first step may be long in coming.
    render(c.expect_still ? 20000 : 200000);
    const SpuVoice& v = g_spu.voices[0];
    if (c.expect_still) {
      EXPECT_EQ(v.env, before) << c.name;
      EXPECT_EQ(v.active, 1) << c.name;
    } else {
      EXPECT_NE(v.env, before) << c.name;
    }
    if (c.key_off && !c.expect_still) {
      EXPECT_EQ(v.active, 0) << c.name << ": released to 0";
    }
  }
}

TEST(SpuEnvelope, AdsrPhasesFollowTheirRates) {
  SpuVoice v{};
  // Attack rate 0: +14,336 per frame to the top; then decay shift 0 drops to the sustain
  // level (4 + 1) x 0x800 and sustain decreases linearly at rate 0.
  const uint16_t lo = 0x0004, hi = 0x4000;
  // 14,336, then 28,672, then 43,008 cut to 0x7FFF. The third step reaches the top but leaves the
  // phase at attack.
  for (int i = 0; i < 3; ++i) spu_adsr_step(&v, lo, hi);
  EXPECT_EQ(v.env, 0x7FFF);
  EXPECT_EQ(v.env_phase, SPU_ATTACK);
  spu_adsr_step(&v, lo, hi);
  EXPECT_EQ(v.env_phase, SPU_DECAY) << "decay begins in the frame that finds the top";
  int frames = 0;
  while (v.env_phase == SPU_DECAY && frames < 1000) spu_adsr_step(&v, lo, hi), ++frames;
  EXPECT_EQ(v.env_phase, SPU_SUSTAIN);
  EXPECT_LT(v.env, 5 * 0x800);
  const uint16_t at = v.env;
  spu_adsr_step(&v, lo, hi);
  // The level is already below 10,240 here, so a drop of 16,384 has to stop at 0 and not wrap.
  EXPECT_EQ(v.env, at > 16384 ? at - 16384 : 0) << "sustain rate 0 decreasing: -8 << 11";
}

// In these registers 0x8000 selects a sweep, 0x2000 makes it fall and 0x1000 gives it the negative
// phase. In the last sweep -14,336 grows by another 14,336 to -28,672, away from zero.
TEST(SpuEnvelope, SweepRates) {
  struct Case {
    uint16_t reg;
    int16_t start;
    int steps;
    int16_t end;
  } cases[] = {
      {0x807F, 1000, 10000, 1000},  // rate 127 increasing never moves
      {0x8000, 0, 1, 14336},        // rate 0 increasing: 7 << 11 per frame
      {0x8000, 0x7000, 1, 0x7FFF},  // limited at the top
      {0xA000, 1000, 1, 0},         // rate 0 decreasing, limited at 0
      {0x9000, -14336, 1, -28672},  // negative phase rises in magnitude below zero
      {0x0000, 1234, 5, 1234},      // fixed volume: no sweep
  };
  for (const Case& c : cases) {
    // Starts with the counter at 0, so a rate that steps every frame moves on the first call.
    SweepEnvelope e{c.start, 0};
    for (int i = 0; i < c.steps; ++i) sweep_env_step(&e, c.reg);
    EXPECT_EQ(e.level, c.end) << std::hex << c.reg;
  }
}

TEST_F(SpuRender, BlockEndsStopOrLoop) {
  struct Case {
    const char* name;
    uint8_t flags;
    uint8_t kind;
    bool active_after;
  } cases[] = {{"end without repeat stops", SPU_BLOCK_END, SPU_EV_END_STOP, false},
               {"end with repeat loops", SPU_BLOCK_END | SPU_BLOCK_REPEAT, SPU_EV_END_LOOP, true}};
  for (const Case& c : cases) {
    spu_init();
    enable();
    put_block(BLOCK_A, 0, c.flags, 4);
    put_block(BLOCK_B, 0, 0, 4);
    voice_at(0, BLOCK_A, 0x1000);
    // Block A carries no loop start flag, so this address is still the repeat address when its end
    // is reached.
    w(vreg(0, SPU_V_LOOP), BLOCK_B / 8);
    w(SPU_KON_LO, 1);
    // At pitch 0x1000, 28 frames play exactly one block. The end bit is already set by then, but
    // the jump waits for the next fetch, in frame 29.
    std::vector<int16_t> out = render(28);
    EXPECT_NE(out[2 * 27], 0) << c.name << ": the block plays to its end";
    EXPECT_EQ(g_spu.voices[0].active, 1) << c.name;
    EXPECT_EQ(g_spu.endx_latch, 1u) << c.name;
    const uint64_t before = spu_event_total();
    out = render(1);
    EXPECT_EQ(g_spu.voices[0].active, c.active_after ? 1 : 0) << c.name;
    if (!c.active_after) {
      EXPECT_EQ(out[0], 0) << c.name << ": silenced in the same frame";
    }
    SpuEvent e[2];
    ASSERT_EQ(spu_event_total(), before + 1) << c.name;
    // Asked for one event, the ring gives the newest, not the key on recorded earlier.
    spu_event_get(e, 1);
    EXPECT_EQ(e[0].kind, c.kind) << c.name;
    EXPECT_EQ(e[0].addr, BLOCK_B) << c.name;
    // The jump and the fetch happen even when the voice stops, so both cases leave the address one
    // block past B.
    EXPECT_EQ(g_spu.voices[0].cur_addr, BLOCK_B + 16) << c.name;
  }
}

// The flag moves the live repeat address and is also written back to the voice's loop register, in
// units of eight bytes: 0x1000 / 8 is 0x200.
TEST_F(SpuRender, LoopStartSetsTheRepeatAddressAndRegister) {
  enable();
  put_block(BLOCK_A, 12, SPU_BLOCK_LOOP_START, 2);
  voice_at(0, BLOCK_A, 0x1000);
  w(SPU_KON_LO, 1);
  render(1);
  EXPECT_EQ(g_spu.voices[0].repeat_addr, BLOCK_A);
  EXPECT_EQ(r(vreg(0, SPU_V_LOOP)), BLOCK_A / 8);
}

TEST_F(SpuRender, VoiceFetchesRaiseTheInterrupt) {
  enable();
  w(SPU_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_IRQ_ENABLE);
  // Byte 0x1008 is in the middle of block A, which spans 0x1000 to 0x100F.
  w(SPU_IRQ_ADDR, (BLOCK_A + 8) / 8);
  put_block(BLOCK_A, 12, 0, 2);
  voice_at(0, BLOCK_A, 0x1000);
  w(SPU_KON_LO, 1);
  render(1);
  EXPECT_EQ(i_stat, 1u << SPU_IRQ_LINE);
}

TEST_F(SpuRender, FixedMainVolumeOfMinusOneNegatesTheMix) {
  w(SPU_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_CD_ENABLE);
  w(SPU_CD_VOL_L, 0x7FFF);
  w(SPU_CD_VOL_R, 0x7FFF);
  // Twice 0x4000 is 0x8000, which is -32,768 in 16 bits, or -1.0. An input of 1000 becomes 999
  // after the CD volume and leaves as -999.
  w(SPU_MAIN_L, 0x4000);
  w(SPU_MAIN_R, 0x4000);
  const int16_t in[4] = {1000, -32768, -5, 32767};
  spu_cd_audio_push(in, 2);
  const std::vector<int16_t> out = render(2);
  for (int i = 0; i < 4; ++i) {
    const int32_t mix = (in[i] * 0x7FFF) >> 15;
    int32_t expect = (-32768 * mix) >> 15;
    if (expect > 32767) expect = 32767;
    EXPECT_EQ(out[(size_t)i], expect) << i;
  }
  // The peak comes from the input of -32,768: -32,767 after the CD volume, then turned positive.
  EXPECT_EQ(g_spu.last_peak, 32767);
  EXPECT_EQ(g_spu.nonzero_frames, 2u);
}

TEST_F(SpuRender, EmptyCdRingCountsUnderflowsOnlyAfterAPush) {
  w(SPU_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_CD_ENABLE);
  render(10);
  EXPECT_EQ(g_spu_cd.underflow_frames, 0u) << "nothing was ever pushed";
  const int16_t in[8] = {};
  spu_cd_audio_push(in, 4);
  render(10);
  // Ten frames were wanted and four were in the ring, so six ran dry.
  EXPECT_EQ(g_spu_cd.underflow_frames, 6u);
  w(SPU_CTRL, SPU_CTRL_ENABLE);
  render(10);
  EXPECT_EQ(g_spu_cd.underflow_frames, 6u) << "CD audio off";
}

// CD left goes to the buffer at 0x000 and right to the one at 0x400, low byte first, two bytes
// further each frame. The CD volumes are still 0 after the reset, so what is stored is the input
// before its volume.
TEST_F(SpuRender, CaptureBuffersHoldTheCdInputAndVoices) {
  w(SPU_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_CD_ENABLE);
  const int16_t in[4] = {0x1234, -2, 0x0567, 0x0789};
  spu_cd_audio_push(in, 2);
  render(2);
  EXPECT_EQ(spu_ram[0x000] | spu_ram[0x001] << 8, 0x1234);
  EXPECT_EQ(spu_ram[0x400] | spu_ram[0x401] << 8, 0xFFFE);
  EXPECT_EQ(spu_ram[0x002] | spu_ram[0x003] << 8, 0x0567);
  EXPECT_EQ(g_spu.capture_pos, 4u);
}

// The register shifts left and takes in the feedback bit, so 0 becomes 1 and then 3. At the
// fastest clock it steps every frame, which lets each render(1) show one step.
TEST_F(SpuRender, NoiseRegisterSteps) {
  w(SPU_CTRL, SPU_CTRL_ENABLE | (0xF << 10) | (3 << 8));  // fastest: shift 15, step 7
  render(1);
  EXPECT_EQ(g_spu.noise_lfsr, 1) << "0 feeds back a one";
  render(1);
  EXPECT_EQ(g_spu.noise_lfsr, 3);
}

// ---- Reverb ----

TEST_F(SpuRender, ReverbWithZeroRegistersIsSilentAndWalksAllOfSoundRam) {
  // With the base at 0 the work area is all of sound RAM, walked two bytes at a time. The loop
  // covers each position once, and the loud input must not get through volumes of 0.
  for (uint32_t i = 0; i < SPU_RAM_BYTES / 2; ++i) {
    ASSERT_EQ(g_spu.rev_cur, 2 * i);
    reverb_step(12345, -12345, true);
    ASSERT_EQ(g_spu.rev_out_l, 0);
    ASSERT_EQ(g_spu.rev_out_r, 0);
  }
  EXPECT_EQ(g_spu.rev_cur, 0u) << "from 0x7FFFE back to 0";
}

// 0xFFFF x 8 is 0x7FFF8, which leaves eight bytes: four positions, then back to the base and not
// to 0.
TEST_F(SpuRender, SmallestReverbAreaCycles) {
  w(SPU_REV_BASE, 0xFFFF);
  const uint32_t walk[] = {0x7FFF8, 0x7FFFA, 0x7FFFC, 0x7FFFE, 0x7FFF8};
  for (uint32_t a : walk) {
    EXPECT_EQ(g_spu.rev_cur, a);
    reverb_step(0, 0, true);
  }
}

TEST_F(SpuRender, ReverbWithoutWriteEnableReadsButNeverWrites) {
  // Reflections into separate words, all-pass stages out of the way; the last all-pass
  // stage reads the current position, where the work area holds 0x1000.
  const struct {
    uint32_t word;
    uint16_t value;
  } regs[] = {{30, 0x7FFF} /* in_vol_l */,
              {2, 0x7FFF} /* iir_vol */,
              {11, 0x10} /* same_r_dst */,
              {18, 0x20} /* diff_l_dst */,
              {19, 0x30} /* diff_r_dst */,
              {26, 0x40},
              {27, 0x40},
              {28, 0x40},
              {29, 0x40},
              {1, 0x40} /* apf2_delay */};
  for (const auto& g : regs) w(SPU_REVERB_REGS + 2 * g.word, g.value);
  w(SPU_REV_OUT_L, 0x7FFF);
  w(SPU_REV_BASE, 0x8000);  // area 0x40000..0x7FFFF
  // The high byte of the word at the current position, which makes it 0x1000.
  spu_ram[0x40001] = 0x10;
  std::vector<uint8_t> before(spu_ram, spu_ram + SPU_RAM_BYTES);
  // The input is loud on purpose: if the flag were ignored, the reflection would change sound RAM
  // and the comparison with the copy would fail.
  reverb_step(0x2000, 0, false);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), spu_ram)) << "nothing written";
  EXPECT_EQ(g_spu.rev_out_l, (0x1000 * 0x7FFF) >> 15) << "outputs follow the work area";
  // The position moves on without writes too, so turning them on later continues from the same
  // place.
  EXPECT_EQ(g_spu.rev_cur, 0x40002u);
  reverb_step(0x2000, 0, true);
  const int16_t landed = (int16_t)(spu_ram[0x40002] | spu_ram[0x40003] << 8);
  // 0x2000 x 0x7FFF >> 15 is 0x1FFF. The tolerance of 2 leaves room for what the later shifts
  // drop.
  EXPECT_NEAR(landed, 0x1FFF, 2) << "the left input reflected into the position written";
}

TEST_F(SpuRender, ReflectionWithAnInputPastSixteenBitsKeepsItsSign) {
  // input + wall x source - previous = 32766 + 32766 + 32768 = 98300, which times the IIR
  // volume -32583 leaves 32 bits: the reflection must still pull hard towards the negative.
  const struct {
    uint32_t word;
    uint16_t value;
  } regs[] = {{30, 0x7FFF} /* in_vol_l */, {7, 0x7FFF} /* wall_vol */, {2, 0x80B9} /* iir_vol */,
              {10, 0x10} /* same_l_dst */, {16, 0x20} /* same_l_src */};
  for (const auto& g : regs) w(SPU_REVERB_REGS + 2 * g.word, g.value);
  // Reverb offsets count eight bytes: the target 0x10 is 0x40080, the sample before it 0x4007E,
  // and the source 0x20 is 0x40100.
  w(SPU_REV_BASE, 0x8000);  // area 0x40000..0x7FFFF, position at its start
  spu_ram[0x4007E] = 0x00;  // the sample before the target: -32768
  spu_ram[0x4007F] = 0x80;
  spu_ram[0x40100] = 0xFF;  // the source: 32767
  spu_ram[0x40101] = 0x7F;
  reverb_step(0x7FFF, 0, true);
  const int16_t landed = (int16_t)(spu_ram[0x40080] | spu_ram[0x40081] << 8);
  // The product shifted down by 15 is about -97,700. Adding the previous -32,768 goes far below
  // the 16-bit range, so the result is held at its lower limit.
  EXPECT_EQ(landed, -32768) << "a product wrapped to 32 bits would have written 559";
}

TEST_F(SpuRender, ReverbReadsRaiseTheInterruptWithoutWriteEnable) {
  w(SPU_CTRL, SPU_CTRL_IRQ_ENABLE);
  w(SPU_IRQ_ADDR, 0x0000);
  reverb_step(0, 0, false);
  EXPECT_EQ(i_stat, 1u << SPU_IRQ_LINE);
}

TEST_F(SpuRender, ReverbOutputReachesTheMixAtHalfRate) {
  enable();
  // Planted directly. The reverb registers are all 0, so the next output it computes is 0 and the
  // blend in the odd frame is (2000 + 0) / 2 = 1000.
  g_spu.rev_out_l = 2000;
  std::vector<int16_t> out = render(1);
  EXPECT_EQ(out[0], (int16_t)((0x7FFE * 2000) >> 15)) << "even frames play the held output";
  out = render(1);
  EXPECT_EQ(out[0], (int16_t)((0x7FFE * 1000) >> 15)) << "odd frames blend old and new";
}

}  // namespace
