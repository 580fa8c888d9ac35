// The SPU mixer as a plain frame-by-frame loop: every register read where it is used, every
// voice visited every frame, every envelope rate and reverb address worked out afresh. The
// differential test runs it beside spu_render; both must leave the same samples and state.
#include "spu_mix_reference.h"

#include <string.h>

#include "devices/audio_trace.h"
#include "devices/spu_diag.h"
#include "devices/spu_shadow.h"
#include "devices/spu_state.h"

namespace spu_reference {
namespace {

// Register offsets from 0x1F801DC0 (word index into the reverb block).
namespace {
// clang-format off
enum ReverbReg : uint32_t {
  // The order is the register layout: reg() adds the enumerator to the block's start as a halfword
  // index, so IN_VOL_L, the 31st entry, is halfword 30. Moving or inserting an entry shifts every
  // one after it.
  APF1_DELAY, APF2_DELAY, IIR_VOL, COMB1_VOL, COMB2_VOL, COMB3_VOL, COMB4_VOL, WALL_VOL,
  APF1_VOL, APF2_VOL, SAME_L_DST, SAME_R_DST, COMB1_L, COMB1_R, COMB2_L, COMB2_R,
  SAME_L_SRC, SAME_R_SRC, DIFF_L_DST, DIFF_R_DST, COMB3_L, COMB3_R, COMB4_L, COMB4_R,
  DIFF_L_SRC, DIFF_R_SRC, APF1_L, APF1_R, APF2_L, APF2_R, IN_VOL_L, IN_VOL_R,
};
// clang-format on
}  // namespace

static uint16_t reg(ReverbReg r) {
  return g_spu.regs[((SPU_REVERB_REGS - SPU_REG_BASE) >> 1) + r];
}
// Volumes are signed, so 0x8000 reads as -32768, while addresses and delays go through reg() and
// stay unsigned.
static int32_t vol(ReverbReg r) {
  return (int16_t)reg(r);
}

// The address x 8-byte units from the current position, brought into the work area; `back`
// bytes earlier for the sample before it.
static uint32_t area_addr(int64_t units, int64_t back = 0) {
  // The base register counts 8-byte units and reaches 0x7FFF8 at most, so the area is never
  // shorter than 8 bytes and the remainder below never divides by zero.
  const int64_t base = (int64_t)spu_reg(SPU_REV_BASE) * 8;
  const int64_t size = (int64_t)SPU_RAM_BYTES - base;
  // % keeps the sign of the dividend, so an offset before the base needs size added. With base and
  // rev_cur at 0x7FFF0 the size is 16; units 0 and back 2 give -2, then 14, which is address
  // 0x7FFFE.
  int64_t off = ((int64_t)g_spu.rev_cur + units * 8 - back - base) % size;
  if (off < 0) off += size;
  return (uint32_t)(base + off);
}

static int32_t rd(uint32_t a) {
  spu_irq_test_range(a, a);
  a &= 0x7FFFE;
  return (int16_t)(uint16_t)(spu_ram[a] | (spu_ram[a + 1] << 8));
}

// Stores the low 16 bits, little-endian. Callers clamp first, because a wider value would lose its
// upper bits here.
static void wr(uint32_t a, int32_t v) {
  spu_irq_test_range(a, a);
  a &= 0x7FFFE;
  spu_ram[a] = (uint8_t)v;
  spu_ram[a + 1] = (uint8_t)((uint32_t)v >> 8);
}

// Widened: a reflection's input can exceed 16 bits, and the product then leaves 32.
static int32_t mul15(int32_t a, int32_t b) {
  return (int32_t)(((int64_t)a * b) >> 15);
}

// One reflection: the target's previous sample blended towards input + wall x source.
static void reflect(ReverbReg dst, ReverbReg src, int32_t in, bool we) {
  // This read also tests its address for the interrupt, so it has to happen even with writes off,
  // when p goes unused.
  const int32_t p = rd(area_addr(reg(dst), 2));
  const uint32_t src_addr = area_addr(reg(src));
  // With writes off the source address is still tested, but the target is neither tested nor
  // changed.
  if (!we) {
    spu_irq_test_range(src_addr, src_addr);
    return;
  }
  const int32_t s = rd(src_addr);
  // IIR_VOL sets how far the target moves from p. With p = 1000, in = 2000, WALL_VOL = 0 and
  // IIR_VOL = 0x4000 the result is 1000 + 500 = 1500.
  wr(area_addr(reg(dst)), spu_clamp16(p + mul15(vol(IIR_VOL), in + mul15(vol(WALL_VOL), s) - p)));
}

// Runs once for every two enabled frames. The steps share sound RAM, so their order counts: the
// combs read what the reflections have just written, and each all-pass stage feeds the next.
static void reverb_half_step(int32_t in_l, int32_t in_r, bool we) {
  const int32_t lin = mul15(vol(IN_VOL_L), in_l), rin = mul15(vol(IN_VOL_R), in_r);
  reflect(SAME_L_DST, SAME_L_SRC, lin, we);
  reflect(SAME_R_DST, SAME_R_SRC, rin, we);
  // The DIFF reflections cross sides: the left target takes the right source, and the other way
  // round.
  reflect(DIFF_L_DST, DIFF_R_SRC, lin, we);
  reflect(DIFF_R_DST, DIFF_L_SRC, rin, we);

  static const ReverbReg k_comb_l[4] = {COMB1_L, COMB2_L, COMB3_L, COMB4_L};
  static const ReverbReg k_comb_r[4] = {COMB1_R, COMB2_R, COMB3_R, COMB4_R};
  static const ReverbReg k_comb_vol[4] = {COMB1_VOL, COMB2_VOL, COMB3_VOL, COMB4_VOL};
  int32_t l = 0, r = 0;
  // Four products can add up to more than 16 bits; the sum stays wide until the first all-pass
  // stage clamps it.
  for (int i = 0; i < 4; ++i) l += mul15(vol(k_comb_vol[i]), rd(area_addr(reg(k_comb_l[i]))));
  for (int i = 0; i < 4; ++i) r += mul15(vol(k_comb_vol[i]), rd(area_addr(reg(k_comb_r[i]))));

  // Held in 64 bits so that a delay larger than the register it is taken from gives a negative
  // unit count, which area_addr wraps into the area.
  const int64_t d1 = reg(APF1_DELAY), d2 = reg(APF2_DELAY);
  const int32_t apf1 = vol(APF1_VOL), apf2 = vol(APF2_VOL);
  const int32_t a1 = rd(area_addr((int64_t)reg(APF1_L) - d1));
  const int32_t l1 = spu_clamp16(l - mul15(apf1, a1));
  if (we) wr(area_addr(reg(APF1_L)), l1);
  // Read again because the write may have hit the same address: with a delay of 0, a1 is the old
  // value and a1b is l1.
  const int32_t a1b = rd(area_addr((int64_t)reg(APF1_L) - d1));
  const int32_t b1 = rd(area_addr((int64_t)reg(APF1_R) - d1));
  const int32_t r1 = spu_clamp16(r - mul15(apf1, b1));
  if (we) wr(area_addr(reg(APF1_R)), r1);
  const int32_t b1b = rd(area_addr((int64_t)reg(APF1_R) - d1));

  const int32_t a2 = rd(area_addr((int64_t)reg(APF2_L) - d2));
  const int32_t l2 = spu_clamp16(a1b + mul15(l1, apf1) - mul15(apf2, a2));
  if (we) wr(area_addr(reg(APF2_L)), l2);
  const int32_t a2b = rd(area_addr((int64_t)reg(APF2_L) - d2));
  const int32_t b2 = rd(area_addr((int64_t)reg(APF2_R) - d2));
  const int32_t r2 = spu_clamp16(b1b + mul15(apf1, r1) - mul15(apf2, b2));
  if (we) wr(area_addr(reg(APF2_R)), r2);
  const int32_t b2b = rd(area_addr((int64_t)reg(APF2_R) - d2));

  g_spu.rev_out_l = mul15(spu_clamp16(a2b + mul15(apf2, l2)), (int16_t)spu_reg(SPU_REV_OUT_L));
  g_spu.rev_out_r = mul15(spu_clamp16(b2b + mul15(apf2, r2)), (int16_t)spu_reg(SPU_REV_OUT_R));
  const uint32_t base = (uint32_t)spu_reg(SPU_REV_BASE) * 8;
  // Steps one sample. From 0x7FFFE the mask gives 0, which is raised to the base; a position below
  // the base is brought up to it in the same way.
  const uint32_t next = (g_spu.rev_cur + 2) & 0x7FFFE;
  g_spu.rev_cur = next < base ? base : next;
}

// ADPCM prediction filters by filter number.
static const int32_t k_filter_f0[5] = {0, 60, 115, 98, 122};
// Weights of the second-last sample in sixty-fourths, as decode_block shifts the weighted sum
// right by 6: -52 stands for -0.8125.
static const int32_t k_filter_f1[5] = {0, 0, -52, -55, -60};

constexpr uint32_t FETCH_LAST = 0x7FFF0;  // the last address a whole block fits at
constexpr int32_t ENV_MAX = 0x7FFF;
// Matches no rate, so rate_step never leaves an increment at 0 for a caller that passes it.
constexpr uint32_t NO_LARGEST_RATE = 0xFFFFFFFFu;
// Four buffers of 0x400 bytes at the start of sound RAM. They share capture_pos, which
// CAPTURE_MASK wraps within one buffer.
constexpr uint32_t CAPTURE_CD_L = 0x000, CAPTURE_CD_R = 0x400, CAPTURE_VOICE1 = 0x800,
                   CAPTURE_VOICE3 = 0xC00;
constexpr uint32_t CAPTURE_MASK = 0x3FF;
constexpr int TAP3_PIECE = 256;

// Voices-only sums of the current call for tap 3, and zeros for what lies beyond.
static int16_t s_voices_only[SPU_RENDER_MAX * 2];
static const int16_t s_zero[SPU_RENDER_MAX * 2] = {};

// ---- Envelope arithmetic ----

namespace {
// The step is added to the level only when adding inc has carried the counter into bit 15, so inc
// sets how often the level moves.
struct RateStep {
  int32_t step;
  uint32_t inc;
};
}  // namespace

// Step and counter increment of a rate; the largest rate of a field keeps an increment of 0,
// so its level never moves.
static RateStep rate_step(uint32_t rate, bool decreasing, bool exponential, int32_t level,
                          uint32_t largest) {
  const uint32_t shift = rate >> 2;
  // Rising steps are 7 to 4 and falling ones -8 to -5, chosen by the low two bits. Rate 5 rising
  // has shift 1, so 6 is scaled by 1 << 10 to 6144 and applied every frame.
  int32_t step = decreasing ? -8 + (int32_t)(rate & 3) : 7 - (int32_t)(rate & 3);
  if (rate < 44) step *= 1 << (11 - shift);
  // From rate 48 on the level moves less often: 48 gives 0x4000, a step every second frame. From
  // rate 108 the shift leaves 0, which becomes 1 unless the rate is the largest.
  uint32_t inc = rate < 48 ? 0x8000u : (shift - 11 >= 32 ? 0u : 0x8000u >> (shift - 11));
  const bool keep_zero = rate == largest;
  if (inc == 0 && !keep_zero) inc = 1;
  if (exponential) {
    if (decreasing) {
      // The right shift rounds down, so any level above 0 still falls by at least 1 and the curve
      // reaches 0: -8 at level 100 is -800 >> 15 = -1.
      step = (step * level) >> 15;
    } else if (level >= 0x6000) {
      // Above 0x6000 an exponential rise runs at a quarter of its speed. Slower rates divide the
      // increment instead of the step, and rates 40 to 43 split it between both: at rate 40 a
      // quarter of 14 is not whole, so the step is 7 on every second frame.
      if (rate < 40) {
        step >>= 2;
      } else if (rate < 44) {
        step >>= 1;
        inc = 0x4000;
      } else {
        inc >>= 2;
        if (inc == 0 && !keep_zero) inc = 1;
      }
    }
  }
  return {step, inc};
}

// Adds the increment; -> true on the carry into bit 15, which lets the level move.
static bool counter_carry(uint32_t* counter, uint32_t inc) {
  *counter += inc;
  // With the counter below 0x8000 and increments of at most 0x8000, the sum cannot jump over bit
  // 15. What lies beyond the carry is dropped.
  if (!(*counter & 0x8000u)) return false;
  *counter = 0;
  return true;
}

// Works on the magnitude and puts the sign back at the end. With bit 15 clear the register holds a
// fixed volume, and the level and counter stay as they are.
static void sweep_step(SweepEnvelope* env, uint16_t reg) {
  if (!(reg & 0x8000)) return;
  const uint32_t rate = reg & 0x7F;
  const bool decreasing = reg & 0x2000, exponential = reg & 0x4000, negative = reg & 0x1000;
  // A level whose sign doesn't fit the sweep's phase comes out negative and is clamped to 0, so
  // 500 under a negative sweep starts again from 0.
  int32_t cur = negative ? -(int32_t)env->level : env->level;
  cur = cur < 0 ? 0 : cur > ENV_MAX ? ENV_MAX : cur;
  const RateStep rs = rate_step(rate, decreasing, exponential, cur, 127);
  if (!counter_carry(&env->counter, rs.inc)) return;
  int32_t next = cur + rs.step;
  next = next < 0 ? 0 : next > ENV_MAX ? ENV_MAX : next;
  env->level = (int16_t)(negative ? -next : next);
}

// Moves the envelope by at most one step per frame. Attack and decay change phase by level;
// sustain runs on until something outside this function changes the phase, and voice_step ends the
// voice once release reaches 0.
static void adsr_step(SpuVoice* vo, uint16_t lo, uint16_t hi) {
  int32_t level = vo->env;
  if (vo->env_phase == SPU_ATTACK) {
    if (level < ENV_MAX) {
      const RateStep rs = rate_step((lo >> 8) & 0x7F, false, lo & 0x8000, level, 127);
      if (!counter_carry(&vo->env_counter, rs.inc)) return;
      level += rs.step;
      vo->env = (uint16_t)(level > ENV_MAX ? ENV_MAX : level);
      return;
    }
    vo->env_phase = SPU_DECAY;  // the decay step runs in this same frame
  }
  switch (vo->env_phase) {
    case SPU_DECAY: {
      const RateStep rs = rate_step(((lo >> 4) & 0xF) * 4, true, true, level, NO_LARGEST_RATE);
      if (!counter_carry(&vo->env_counter, rs.inc ? rs.inc : 1)) return;
      level += rs.step;
      vo->env = (uint16_t)(level < 0 ? 0 : level);
      // The phase changes only below the threshold, checked just after a step. A field of 15 gives
      // 0x8000, above any level, so the first decay step already leads to sustain.
      if (vo->env < (((uint32_t)lo & 0xF) + 1) * 0x800) vo->env_phase = SPU_SUSTAIN;
      return;
    }
    case SPU_SUSTAIN: {
      const bool decreasing = hi & 0x4000;
      const RateStep rs = rate_step((hi >> 6) & 0x7F, decreasing, hi & 0x8000, level, 127);
      if (!counter_carry(&vo->env_counter, rs.inc)) return;
      level += rs.step;
      vo->env = (uint16_t)(level < 0 ? 0 : level > ENV_MAX ? ENV_MAX : level);
      return;
    }
    default: {
      // Five bits of rate are scaled by 4, so the largest possible rate is 124 rather than 127,
      // and a release at that rate never falls.
      const RateStep rs = rate_step((hi & 0x1F) * 4, true, hi & 0x20, level, 124);
      if (!counter_carry(&vo->env_counter, rs.inc)) return;
      level += rs.step;
      vo->env = (uint16_t)(level < 0 ? 0 : level);
      return;
    }
  }
}

// ---- ADPCM ----

static void decode_block(SpuVoice* vo, uint32_t addr) {
  const uint8_t* b = &spu_ram[addr & FETCH_LAST];
  int shift = b[0] & 0xF;
  if (shift > 12) shift = 12;
  // Header filter numbers of 5 and above fall back to filter 0, which keeps the index inside the
  // five-entry tables.
  const int filter = b[0] >= 0x50 ? 0 : b[0] >> 4;
  const int32_t f0 = k_filter_f0[filter], f1 = k_filter_f1[filter];
  int32_t p1 = vo->adpcm_prev1, p2 = vo->adpcm_prev2;
  for (int i = 0; i < SPU_BLOCK_SAMPLES; ++i) {
    // The low nibble comes first. Placing it in the top four bits before the shift gives it its
    // sign: 9 with shift 4 is -28672 >> 4 = -1792.
    const uint32_t nibble = (b[2 + i / 2] >> ((i & 1) * 4)) & 0xF;
    const int32_t t = (int16_t)(uint16_t)(nibble << 12) >> shift;
    const int32_t s = spu_clamp16(t + ((f0 * p1 + f1 * p2 + 32) >> 6));
    p2 = p1;
    p1 = s;
    vo->decoded[i] = (int16_t)s;
  }
  // The clamped samples carry over as the prediction for the next block, so blocks must be decoded
  // in playing order.
  vo->adpcm_prev1 = (int16_t)p1;
  vo->adpcm_prev2 = (int16_t)p2;
  vo->flags = b[1];
}

// ---- Voice step ----

static int16_t gauss_sample(const SpuVoice& vo) {
  const int32_t i = (int32_t)((vo.phase >> 4) & 0xFF), p = vo.sample_idx;
  int32_t s[4];
  // Takes the four samples ending at p. Those before the block's start come from hist, the last
  // three of the previous block: at p = 0, k = -1 reads hist[2].
  for (int k = -3; k <= 0; ++k) s[k + 3] = p + k >= 0 ? vo.decoded[p + k] : vo.hist[3 + p + k];
  const int16_t* g = spu_gauss_table;
  const int32_t sum = g[0xFF - i] * s[0] + g[0x1FF - i] * s[1] + g[0x100 + i] * s[2] + g[i] * s[3];
  // Cut to 16 bits rather than clamped, so a sum outside the range wraps.
  return (int16_t)(uint16_t)(uint32_t)(sum >> 15);
}

static void fetch_block(int v, SpuVoice& vo) {
  uint32_t addr;
  // These are the flags of the block just played; decode_block replaces them further down.
  if (vo.flags & SPU_BLOCK_END) {
    addr = vo.repeat_addr & SPU_RAM_MASK;
    vo.cur_addr = addr;
    // An end without repeat silences the voice at once, but the block at the repeat address is
    // still fetched, with its interrupt test and flags. voice_step clears active later in the same
    // frame.
    if (!(vo.flags & SPU_BLOCK_REPEAT)) {
      spu_record_event(SPU_EV_END_STOP, v, addr);
      vo.env_phase = SPU_RELEASE;
      vo.env_counter = 0;
      vo.env = 0;
    } else {
      spu_record_event(SPU_EV_END_LOOP, v, vo.repeat_addr);
    }
  } else {
    addr = vo.cur_addr & SPU_RAM_MASK;
  }
  if (addr > FETCH_LAST) addr = 0;
  spu_irq_test_range(addr, addr + 15);
  // Must come before decode_block, which overwrites the samples being saved.
  memcpy(vo.hist, &vo.decoded[SPU_BLOCK_SAMPLES - 3], sizeof vo.hist);
  decode_block(&vo, addr);
  if (vo.flags & SPU_BLOCK_LOOP_START) {
    vo.repeat_addr = addr;
    spu_voice_reg(v, SPU_V_LOOP) = (uint16_t)(addr >> 3);
  }
  vo.sample_idx = 0;
  vo.cur_addr = (addr + 16) & SPU_RAM_MASK;
  // The latch is set when the end block is fetched, not when its last sample has played.
  if (vo.flags & SPU_BLOCK_END) g_spu.endx_latch |= 1u << v;
}

// Returns the sample before the voice volumes. The envelope and pitch move afterwards, so the
// output uses the level from before this frame's step.
static int32_t voice_step(int v, uint32_t non, ShadowTapVoice* tap) {
  SpuVoice& vo = g_spu.voices[v];
  if (vo.sample_idx >= SPU_BLOCK_SAMPLES) fetch_block(v, vo);
  // A noise voice still fetches blocks and advances its phase, so loop flags, end flags and
  // interrupts act as they do for ADPCM.
  const int32_t raw = (non & (1u << v)) ? (int16_t)g_spu.noise_lfsr : gauss_sample(vo);
  const int32_t out = spu_clamp16((raw * (int32_t)vo.env) >> 15);
  if (tap) {
    // The shadow's four samples stay inside the current block.
    const int p = vo.sample_idx;
    // Clamped indices repeat the edge samples: p = 0 gives 0, 0, 1, 2 and p = 27 gives 26, 27, 27,
    // 27.
    tap->samples[0] = vo.decoded[(p > 1 ? p : 1) - 1];
    tap->samples[1] = vo.decoded[p];
    tap->samples[2] = vo.decoded[(p < 26 ? p : 26) + 1];
    tap->samples[3] = vo.decoded[(p < 25 ? p : 25) + 2];
    tap->frac = (float)vo.phase / 4096.0f;
    tap->env = vo.env;
    tap->active = 1;
  }
  adsr_step(&vo, spu_voice_reg(v, SPU_V_ADSR_LO), spu_voice_reg(v, SPU_V_ADSR_HI));
  if (vo.env_phase == SPU_RELEASE && vo.env == 0) vo.active = 0;
  vo.phase += spu_voice_reg(v, SPU_V_PITCH) & 0x3FFF;
  // Stops at the block's end and leaves the remaining phase for after the next fetch: from sample
  // 27 with 0x3000, one step is taken and 0x2000 stays.
  while (vo.phase >= 0x1000 && vo.sample_idx < SPU_BLOCK_SAMPLES) {
    vo.phase -= 0x1000;
    ++vo.sample_idx;
  }
  return out;
}

// ---- Mixer ----

static int16_t volume_of(uint16_t reg, const SweepEnvelope& env) {
  // A fixed volume is 15 bits and signed, doubled to fill 16: 0x3FFF becomes 0x7FFE and 0x4000
  // becomes -32768.
  return (reg & 0x8000) ? env.level : (int16_t)(uint16_t)(reg * 2);
}

static void capture_write(uint32_t offset, int32_t value) {
  const uint32_t a = (g_spu.capture_pos + offset) & SPU_RAM_MASK;
  spu_irq_test_range(a, a + 1);
  spu_ram[a] = (uint8_t)value;
  spu_ram[(a + 1) & SPU_RAM_MASK] = (uint8_t)((uint32_t)value >> 8);
}

static void noise_step(uint16_t ctrl) {
  g_spu.noise_timer -= ((ctrl >> 8) & 3) + 4;
  if (g_spu.noise_timer >= 0) return;
  const uint32_t n = g_spu.noise_lfsr;
  // The leading 1 inverts the parity, so a register of all zeros shifts in a 1 and does not stay
  // stuck.
  const uint32_t bit = 1u ^ ((n >> 15) & 1) ^ ((n >> 12) & 1) ^ ((n >> 11) & 1) ^ ((n >> 10) & 1);
  g_spu.noise_lfsr = (uint16_t)((n << 1) | bit);
  const int32_t period = 0x20000 >> ((ctrl >> 10) & 0xF);
  g_spu.noise_timer += period;
  // The shortest period is 4 while a frame can take off 7, so one reload may not be enough: 0 - 7
  // + 4 = -3, then 1.
  if (g_spu.noise_timer < 0) g_spu.noise_timer += period;
}

}  // namespace

void render(int16_t* out, int32_t count) {
  if (!out || count <= 0) return;
  const uint16_t ctrl = spu_reg(SPU_CTRL);
  const bool enabled = ctrl & SPU_CTRL_ENABLE;
  const int16_t cd_l = (int16_t)spu_reg(SPU_CD_VOL_L), cd_r = (int16_t)spu_reg(SPU_CD_VOL_R);
  const uint32_t eon = spu_reg(SPU_EON_LO) | ((uint32_t)spu_reg(SPU_EON_HI) << 16);
  // Decided once per call. Voice sweeps stand still in a call that starts with no active voice,
  // and keep moving to the end of a call whose voices all stop midway.
  bool any_active = false;
  if (enabled)
    for (const SpuVoice& vo : g_spu.voices) any_active |= vo.active != 0;
  spu_shadow_tap_begin(count);
  const bool tap_on = spu_shadow_tap_on();
  ShadowTapFrame* taps = spu_shadow_tap_buffer();
  // A quiet call traces its zeros before the frame loop, and the trace after the loop is then
  // skipped.
  const bool quiet = !tap_on && enabled && !any_active;
  const int32_t stored = count < SPU_RENDER_MAX ? count : SPU_RENDER_MAX;
  if (quiet)
    for (int32_t done = 0; done < count; done += SPU_RENDER_MAX)
      audio_trace_pcm(AUDIO_TAP_VOICES, s_zero,
                      count - done < SPU_RENDER_MAX ? count - done : SPU_RENDER_MAX);

  SpuCdInput& cd = g_spu_cd;
  int32_t call_peak = 0;
  for (int32_t f = 0; f < count; ++f) {
    // Read before the sweep steps, so the main volume lags its sweep by a frame, while voice
    // volumes are read after theirs.
    const int32_t main_l = volume_of(spu_reg(SPU_MAIN_L), g_spu.sweep_main_env[0]);
    const int32_t main_r = volume_of(spu_reg(SPU_MAIN_R), g_spu.sweep_main_env[1]);
    if (!enabled) {
      // With the SPU disabled, sweeps, voices, CD ring, capture, noise and reverb all stand still;
      // only the silence is written.
      out[2 * f] = out[2 * f + 1] = 0;
      continue;
    }
    sweep_step(&g_spu.sweep_main_env[0], spu_reg(SPU_MAIN_L));
    sweep_step(&g_spu.sweep_main_env[1], spu_reg(SPU_MAIN_R));
    int32_t dry_l = 0, dry_r = 0, send_l = 0, send_r = 0, cap1 = 0, cap3 = 0;
    ShadowTapFrame* tap = tap_on && f < SPU_RENDER_MAX ? &taps[f] : nullptr;

    if (any_active) {
      // Sweeps move for all voices, including inactive ones.
      for (int v = 0; v < SPU_VOICES; ++v) {
        sweep_step(&g_spu.sweep_voice_env[v][0], spu_voice_reg(v, SPU_V_VOL_L));
        sweep_step(&g_spu.sweep_voice_env[v][1], spu_voice_reg(v, SPU_V_VOL_R));
      }
      const uint32_t non = spu_reg(SPU_NON_LO) | ((uint32_t)spu_reg(SPU_NON_HI) << 16);
      for (int v = 0; v < SPU_VOICES; ++v) {
        ShadowTapVoice* tv = tap ? &tap->voices[v] : nullptr;
        const int32_t s = g_spu.voices[v].active ? voice_step(v, non, tv) : 0;
        if (v == 1) cap1 = s;
        if (v == 3) cap3 = s;
        const int32_t vol_l = volume_of(spu_voice_reg(v, SPU_V_VOL_L), g_spu.sweep_voice_env[v][0]);
        const int32_t vol_r = volume_of(spu_voice_reg(v, SPU_V_VOL_R), g_spu.sweep_voice_env[v][1]);
        if (tv) {
          tv->vol_l_half = (int16_t)(vol_l >> 1);
          tv->vol_r_half = (int16_t)(vol_r >> 1);
        }
        if (s == 0) continue;
        const int32_t l = (vol_l * s) >> 15, r = (vol_r * s) >> 15;
        dry_l += l;
        dry_r += r;
        if (eon & (1u << v)) {
          send_l += l;
          send_r += r;
        }
      }
      if (f < SPU_RENDER_MAX) {
        // Only the traced copy is clamped here; dry_l and dry_r stay wide until CD and reverb have
        // been added.
        s_voices_only[2 * f] = (int16_t)spu_clamp16(dry_l);
        s_voices_only[2 * f + 1] = (int16_t)spu_clamp16(dry_r);
      }
    } else if (f < SPU_RENDER_MAX) {
      // The buffer is static, so without this the trace would repeat sums from an earlier call.
      s_voices_only[2 * f] = s_voices_only[2 * f + 1] = 0;
    }

    // CD audio: one frame leaves the ring whether or not it is heard.
    int32_t in_l = 0, in_r = 0;
    if (cd.frame_count > 0) {
      in_l = cd.ring[2 * cd.read_pos];
      in_r = cd.ring[2 * cd.read_pos + 1];
      cd.read_pos = (cd.read_pos + 1) % SPU_CD_RING_FRAMES;
      --cd.frame_count;
    } else if ((ctrl & SPU_CTRL_CD_ENABLE) && cd.push_frames > 0) {
      ++cd.underflow_frames;
    }
    if (ctrl & SPU_CTRL_CD_ENABLE) {
      const int32_t l = (in_l * cd_l) >> 15, r = (in_r * cd_r) >> 15;
      dry_l += l;
      dry_r += r;
      if (ctrl & SPU_CTRL_CD_REVERB) {
        send_l += l;
        send_r += r;
      }
    }

    // CD samples are captured before their volume and even with CD input off; voices 1 and 3 are
    // captured after their envelope but before their volume.
    capture_write(CAPTURE_CD_L, in_l);
    capture_write(CAPTURE_CD_R, in_r);
    capture_write(CAPTURE_VOICE1, cap1);
    capture_write(CAPTURE_VOICE3, cap3);
    g_spu.capture_pos = (g_spu.capture_pos + 2) & CAPTURE_MASK;

    // Runs after the voices, so a new noise value is first heard in the next frame.
    noise_step(ctrl);

    int32_t rev_l, rev_r;
    // The reverb runs at half the output rate. The first frame of a pair only holds its sends; the
    // second averages both, so 100 and 300 go in as 200.
    if (g_spu.rev_phase == 0) {
      g_spu.rev_in_hold_l = send_l;
      g_spu.rev_in_hold_r = send_r;
      rev_l = g_spu.rev_out_l;
      rev_r = g_spu.rev_out_r;
      g_spu.rev_phase = 1;
    } else {
      const int32_t rin_l = spu_clamp16((send_l + g_spu.rev_in_hold_l) >> 1);
      const int32_t rin_r = spu_clamp16((send_r + g_spu.rev_in_hold_r) >> 1);
      const int32_t old_l = g_spu.rev_out_l, old_r = g_spu.rev_out_r;
      reverb_half_step(rin_l, rin_r, ctrl & SPU_CTRL_REVERB_WRITE);
      // The second frame gets the midpoint of the old and new outputs, which is why the old ones
      // are saved before the half step overwrites them: from 0 to 400 it plays 200, and the next
      // frame 400.
      rev_l = (old_l + g_spu.rev_out_l) >> 1;
      rev_r = (old_r + g_spu.rev_out_r) >> 1;
      g_spu.rev_phase = 0;
    }

    const int32_t mix_l = spu_clamp16(dry_l + rev_l), mix_r = spu_clamp16(dry_r + rev_r);
    int32_t o_l = (main_l * mix_l) >> 15, o_r = (main_r * mix_r) >> 15;
    // Only the top needs a limit: -32768 times -32768 gives 32768, while the lowest possible
    // result is -32767.
    if (o_l > 32767) o_l = 32767;
    if (o_r > 32767) o_r = 32767;
    out[2 * f] = (int16_t)o_l;
    out[2 * f + 1] = (int16_t)o_r;
    const int32_t m_l = o_l < 0 ? -o_l : o_l, m_r = o_r < 0 ? -o_r : o_r;
    const int32_t m = m_l > m_r ? m_l : m_r;
    if (m != 0) ++g_spu.nonzero_frames;
    if (m > call_peak) call_peak = m;
    if (tap) {
      tap->main_l_half = (int16_t)(main_l >> 1);
      tap->main_r_half = (int16_t)(main_r >> 1);
      tap->spu_enabled = 1;
      spu_shadow_tap_set_count(f + 1);
    }
  }

  if (enabled && !quiet) {
    audio_trace_pcm(AUDIO_TAP_VOICES, s_voices_only, stored);
    // Frames beyond the buffer are traced as zeros, in pieces of at most TAP3_PIECE, so the trace
    // still covers count frames.
    for (int32_t done = stored; done < count; done += TAP3_PIECE)
      audio_trace_pcm(AUDIO_TAP_VOICES, s_zero,
                      count - done < TAP3_PIECE ? count - done : TAP3_PIECE);
  }
  // Disabled frames count too, and leave last_peak at 0.
  g_spu.render_frames += (uint64_t)count;
  g_spu.last_peak = call_peak;
  if (g_spu.last_peak > g_spu.peak) g_spu.peak = g_spu.last_peak;
  spu_shadow_process(out, count);
  audio_trace_pcm(AUDIO_TAP_SPU_OUT, out, count);
}

}  // namespace spu_reference
