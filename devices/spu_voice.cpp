// SPU voices and the mixer: ADPCM decode, Gaussian interpolation, ADSR and sweep envelopes,
// noise, CD audio input, capture buffers, reverb at half rate, main volume and clamp.
//
// Design: spu_render advances the whole SPU one output frame (768 guest cycles) at a time.
// A voice is active from key on until its release reaches level 0 or it plays a block whose
// end flag lacks the repeat flag; each frame it fetches a block when the last one is used up,
// interpolates (or plays the noise register), applies its envelope level from before this
// frame's ADSR step, steps the ADSR and then the pitch counter. The quiet path skips all voice
// work while no voice is active. A disabled SPU outputs silence and advances nothing. No
// register changes during a call, so each call takes the registers once and works out every
// voice's envelope rates from them; the frames then visit the active voices only.
#include <string.h>

#include "devices/audio_trace.h"
#include "devices/spu_diag.h"
#include "devices/spu_shadow.h"
#include "devices/spu_state.h"

// ---- Tables ----

// The console's 4-point Gaussian interpolation table (hardware documentation, "4-Point
// Gaussian Interpolation"): for every i the taps i, 255 - i, 256 + i and 511 - i sum to
// about 0x7F80.
// clang-format off
const int16_t spu_gauss_table[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7,
    8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24,
    25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56,
    58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111,
    116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199,
    205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328,
    338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512,
    525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761,
    779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089,
    1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508,
    1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031,
    2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
    2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427,
    3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315,
    4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332,
    5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475,
    6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735,
    7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097,
    9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542,
    10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045,
    12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577,
    13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104,
    15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592,
    16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001,
    18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295,
    19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439,
    20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399,
    21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148,
    22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662,
    22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927,
    22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};
// clang-format on

// ADPCM prediction filters by filter number.
static const int32_t k_filter_f0[5] = {0, 60, 115, 98, 122};
static const int32_t k_filter_f1[5] = {0, 0, -52, -55, -60};

constexpr uint32_t FETCH_LAST = 0x7FFF0;  // the last address a whole block fits at
constexpr int32_t ENV_MAX = 0x7FFF;
constexpr uint32_t NO_LARGEST_RATE = 0xFFFFFFFFu;
constexpr uint32_t CAPTURE_CD_L = 0x000, CAPTURE_CD_R = 0x400, CAPTURE_VOICE1 = 0x800,
                   CAPTURE_VOICE3 = 0xC00;
constexpr uint32_t CAPTURE_MASK = 0x3FF;
constexpr int TAP3_PIECE = 256;

// Voices-only sums of the current call for tap 3, and zeros for what lies beyond.
static int16_t s_voices_only[SPU_RENDER_MAX * 2];
static const int16_t s_zero[SPU_RENDER_MAX * 2] = {};

// ---- Envelope arithmetic ----

namespace {
struct RateStep {
  int32_t step;
  uint32_t inc;
};

// One envelope phase's rate, worked out once for its register values. Only the exponential
// modes depend on the level: a falling one scales its step by the level, a rising one takes
// a slower step (or increment) from 0x6000 on.
struct PhaseRate {
  RateStep low;   // below 0x6000 (every level for the linear modes); unscaled when falling
  RateStep high;  // from 0x6000 on
  bool scaled;    // exponential and falling

  RateStep at(int32_t level) const {
    if (scaled) return {(low.step * level) >> 15, low.inc};
    return level >= 0x6000 ? high : low;
  }
};

// The four ADSR phases of one register pair.
struct AdsrRates {
  PhaseRate phase[4];
  uint32_t sustain_level;
};
}  // namespace

// Step and counter increment of a rate; the largest rate of a field keeps an increment of 0,
// so its level never moves.
static RateStep rate_step(uint32_t rate, bool decreasing, bool exponential, int32_t level,
                          uint32_t largest) {
  const uint32_t shift = rate >> 2;
  int32_t step = decreasing ? -8 + (int32_t)(rate & 3) : 7 - (int32_t)(rate & 3);
  if (rate < 44) step *= 1 << (11 - shift);
  uint32_t inc = rate < 48 ? 0x8000u : (shift - 11 >= 32 ? 0u : 0x8000u >> (shift - 11));
  const bool keep_zero = rate == largest;
  if (inc == 0 && !keep_zero) inc = 1;
  if (exponential) {
    if (decreasing) {
      step = (step * level) >> 15;
    } else if (level >= 0x6000) {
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

// A falling exponential rate is kept unscaled (its increment does not depend on the level);
// a rising one is taken at a level below and at one above the 0x6000 knee.
static PhaseRate phase_rate(uint32_t rate, bool decreasing, bool exponential, uint32_t largest) {
  PhaseRate p;
  p.scaled = exponential && decreasing;
  const bool knee = exponential && !decreasing;
  p.low = rate_step(rate, decreasing, knee, 0, largest);
  p.high = rate_step(rate, decreasing, knee, 0x6000, largest);
  return p;
}

static AdsrRates adsr_rates(uint16_t lo, uint16_t hi) {
  AdsrRates r;
  r.phase[SPU_ATTACK] = phase_rate((lo >> 8) & 0x7F, false, lo & 0x8000, 127);
  r.phase[SPU_DECAY] = phase_rate(((lo >> 4) & 0xF) * 4, true, true, NO_LARGEST_RATE);
  if (r.phase[SPU_DECAY].low.inc == 0) r.phase[SPU_DECAY].low.inc = 1;  // decay always counts
  r.phase[SPU_SUSTAIN] = phase_rate((hi >> 6) & 0x7F, hi & 0x4000, hi & 0x8000, 127);
  r.phase[SPU_RELEASE] = phase_rate((hi & 0x1F) * 4, true, hi & 0x20, 124);
  r.sustain_level = (((uint32_t)lo & 0xF) + 1) * 0x800;
  return r;
}

// Adds the increment; -> true on the carry into bit 15, which lets the level move.
static inline bool counter_carry(uint32_t* counter, uint32_t inc) {
  *counter += inc;
  if (!(*counter & 0x8000u)) return false;
  *counter = 0;
  return true;
}

void sweep_env_step(SweepEnvelope* env, uint16_t reg) {
  if (!(reg & 0x8000)) return;
  const uint32_t rate = reg & 0x7F;
  const bool decreasing = reg & 0x2000, exponential = reg & 0x4000, negative = reg & 0x1000;
  int32_t cur = negative ? -(int32_t)env->level : env->level;
  cur = cur < 0 ? 0 : cur > ENV_MAX ? ENV_MAX : cur;
  const RateStep rs = rate_step(rate, decreasing, exponential, cur, 127);
  if (!counter_carry(&env->counter, rs.inc)) return;
  int32_t next = cur + rs.step;
  next = next < 0 ? 0 : next > ENV_MAX ? ENV_MAX : next;
  env->level = (int16_t)(negative ? -next : next);
}

static inline void adsr_step(SpuVoice* vo, const AdsrRates& r) {
  int32_t level = vo->env;
  if (vo->env_phase == SPU_ATTACK) {
    if (level < ENV_MAX) {
      const RateStep rs = r.phase[SPU_ATTACK].at(level);
      if (!counter_carry(&vo->env_counter, rs.inc)) return;
      level += rs.step;
      vo->env = (uint16_t)(level > ENV_MAX ? ENV_MAX : level);
      return;
    }
    vo->env_phase = SPU_DECAY;  // the decay step runs in this same frame
  }
  switch (vo->env_phase) {
    case SPU_DECAY: {
      const RateStep rs = r.phase[SPU_DECAY].at(level);
      if (!counter_carry(&vo->env_counter, rs.inc)) return;
      level += rs.step;
      vo->env = (uint16_t)(level < 0 ? 0 : level);
      if (vo->env < r.sustain_level) vo->env_phase = SPU_SUSTAIN;
      return;
    }
    case SPU_SUSTAIN: {
      const RateStep rs = r.phase[SPU_SUSTAIN].at(level);
      if (!counter_carry(&vo->env_counter, rs.inc)) return;
      level += rs.step;
      vo->env = (uint16_t)(level < 0 ? 0 : level > ENV_MAX ? ENV_MAX : level);
      return;
    }
    default: {
      const RateStep rs = r.phase[SPU_RELEASE].at(level);
      if (!counter_carry(&vo->env_counter, rs.inc)) return;
      level += rs.step;
      vo->env = (uint16_t)(level < 0 ? 0 : level);
      return;
    }
  }
}

void spu_adsr_step(SpuVoice* vo, uint16_t lo, uint16_t hi) {
  adsr_step(vo, adsr_rates(lo, hi));
}

// ---- ADPCM ----

void spu_decode_block(SpuVoice* vo, uint32_t addr) {
  const uint8_t* b = &spu_ram[addr & FETCH_LAST];
  int shift = b[0] & 0xF;
  if (shift > 12) shift = 12;
  const int filter = b[0] >= 0x50 ? 0 : b[0] >> 4;
  const int32_t f0 = k_filter_f0[filter], f1 = k_filter_f1[filter];
  int32_t p1 = vo->adpcm_prev1, p2 = vo->adpcm_prev2;
  for (int i = 0; i < SPU_BLOCK_SAMPLES; ++i) {
    const uint32_t nibble = (b[2 + i / 2] >> ((i & 1) * 4)) & 0xF;
    const int32_t t = (int16_t)(uint16_t)(nibble << 12) >> shift;
    const int32_t s = spu_clamp16(t + ((f0 * p1 + f1 * p2 + 32) >> 6));
    p2 = p1;
    p1 = s;
    vo->decoded[i] = (int16_t)s;
  }
  vo->adpcm_prev1 = (int16_t)p1;
  vo->adpcm_prev2 = (int16_t)p2;
  vo->flags = b[1];
}

// ---- Voice step ----

namespace {
// The Gaussian weights of one pitch-counter fraction i in the order of the four samples they
// weigh (oldest first): entries 255 - i, 511 - i, 256 + i and i.
struct GaussRow {
  int16_t w[4];
};
struct GaussRows {
  GaussRow row[256];
  GaussRows() {
    for (int i = 0; i < 256; ++i)
      row[i] = {{spu_gauss_table[0xFF - i], spu_gauss_table[0x1FF - i], spu_gauss_table[0x100 + i],
                 spu_gauss_table[i]}};
  }
};
const GaussRows s_gauss;

// What a render call reads of one voice's registers: no register is written during a call
// (the loop address, which a fetch may store, is never read back by the mixer).
struct VoiceCall {
  uint16_t vol_reg[2];
  uint32_t pitch;
  AdsrRates rates;
  // The register pair the rates were worked out for: the rates are a function of the pair
  // alone, and the pump often renders one frame per call, so they are kept between calls.
  uint16_t rates_lo, rates_hi;
  bool rates_valid;
};

struct MixCall {
  bool irq_armed;  // control bit 6: only then is any address tested
  uint32_t non;
  VoiceCall voice[SPU_VOICES];
};
}  // namespace

static inline void irq_test(bool armed, uint32_t first, uint32_t last) {
  if (armed) spu_irq_test_range(first, last);
}

static inline int16_t gauss_sample(const SpuVoice& vo) {
  const GaussRow& g = s_gauss.row[(vo.phase >> 4) & 0xFF];
  const int32_t p = vo.sample_idx;
  int32_t s[4];
  if (p >= 3) {
    const int16_t* d = &vo.decoded[p - 3];
    s[0] = d[0], s[1] = d[1], s[2] = d[2], s[3] = d[3];
  } else {
    for (int k = -3; k <= 0; ++k) s[k + 3] = p + k >= 0 ? vo.decoded[p + k] : vo.hist[3 + p + k];
  }
  const int32_t sum = g.w[0] * s[0] + g.w[1] * s[1] + g.w[2] * s[2] + g.w[3] * s[3];
  return (int16_t)(uint16_t)(uint32_t)(sum >> 15);
}

static void fetch_block(int v, SpuVoice& vo, bool irq_armed) {
  uint32_t addr;
  if (vo.flags & SPU_BLOCK_END) {
    addr = vo.repeat_addr & SPU_RAM_MASK;
    vo.cur_addr = addr;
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
  irq_test(irq_armed, addr, addr + 15);
  memcpy(vo.hist, &vo.decoded[SPU_BLOCK_SAMPLES - 3], sizeof vo.hist);
  spu_decode_block(&vo, addr);
  if (vo.flags & SPU_BLOCK_LOOP_START) {
    vo.repeat_addr = addr;
    spu_voice_reg(v, SPU_V_LOOP) = (uint16_t)(addr >> 3);
  }
  vo.sample_idx = 0;
  vo.cur_addr = (addr + 16) & SPU_RAM_MASK;
  if (vo.flags & SPU_BLOCK_END) g_spu.endx_latch |= 1u << v;
}

// One frame of an active voice: its sample at the envelope level from before this frame's
// ADSR step; then the ADSR step and the pitch counter.
static inline int32_t voice_step(int v, const MixCall& mc, ShadowTapVoice* tap) {
  SpuVoice& vo = g_spu.voices[v];
  const VoiceCall& vc = mc.voice[v];
  if (vo.sample_idx >= SPU_BLOCK_SAMPLES) fetch_block(v, vo, mc.irq_armed);
  const int32_t raw = (mc.non & (1u << v)) ? (int16_t)g_spu.noise_lfsr : gauss_sample(vo);
  const int32_t out = spu_clamp16((raw * (int32_t)vo.env) >> 15);
  if (tap) {
    // The shadow's four samples stay inside the current block.
    const int p = vo.sample_idx;
    tap->samples[0] = vo.decoded[(p > 1 ? p : 1) - 1];
    tap->samples[1] = vo.decoded[p];
    tap->samples[2] = vo.decoded[(p < 26 ? p : 26) + 1];
    tap->samples[3] = vo.decoded[(p < 25 ? p : 25) + 2];
    tap->frac = (float)vo.phase / 4096.0f;
    tap->env = vo.env;
    tap->active = 1;
  }
  adsr_step(&vo, vc.rates);
  if (vo.env_phase == SPU_RELEASE && vo.env == 0) vo.active = 0;
  // Whole samples of the counter, as far as the block goes (the index is below 28 here).
  vo.phase += vc.pitch;
  uint32_t n = vo.phase >> 12;
  const uint32_t room = (uint32_t)(SPU_BLOCK_SAMPLES - vo.sample_idx);
  if (n > room) n = room;
  vo.phase -= n << 12;
  vo.sample_idx += (int32_t)n;
  return out;
}

// ---- Mixer ----

static inline int16_t volume_of(uint16_t reg, const SweepEnvelope& env) {
  return (reg & 0x8000) ? env.level : (int16_t)(uint16_t)(reg * 2);
}

static inline void capture_write(bool irq_armed, uint32_t offset, int32_t value) {
  const uint32_t a = (g_spu.capture_pos + offset) & SPU_RAM_MASK;
  irq_test(irq_armed, a, a + 1);
  if (a < SPU_RAM_MASK) {  // the word stays inside sound RAM (little-endian, as the host)
    const uint16_t w = (uint16_t)value;
    memcpy(&spu_ram[a], &w, 2);
    return;
  }
  spu_ram[a] = (uint8_t)value;
  spu_ram[(a + 1) & SPU_RAM_MASK] = (uint8_t)((uint32_t)value >> 8);
}

static inline void noise_step(uint16_t ctrl) {
  g_spu.noise_timer -= ((ctrl >> 8) & 3) + 4;
  if (g_spu.noise_timer >= 0) return;
  const uint32_t n = g_spu.noise_lfsr;
  const uint32_t bit = 1u ^ ((n >> 15) & 1) ^ ((n >> 12) & 1) ^ ((n >> 11) & 1) ^ ((n >> 10) & 1);
  g_spu.noise_lfsr = (uint16_t)((n << 1) | bit);
  const int32_t period = 0x20000 >> ((ctrl >> 10) & 0xF);
  g_spu.noise_timer += period;
  if (g_spu.noise_timer < 0) g_spu.noise_timer += period;
}

static inline uint32_t lowest_voice(uint32_t mask) {
  return (uint32_t)__builtin_ctz(mask);
}

// The frames of an enabled SPU. Registers are taken once for the call; voices are visited
// in ascending order (the order the interrupt and the events see), inactive ones only for
// their volume sweeps, which run while any voice was active at the start of the call.
static void mix_frames(int16_t* out, int32_t count, uint16_t ctrl, bool any_active, bool tap_on,
                       ShadowTapFrame* taps) {
  static MixCall mc;
  mc.irq_armed = ctrl & SPU_CTRL_IRQ_ENABLE;
  mc.non = spu_reg(SPU_NON_LO) | ((uint32_t)spu_reg(SPU_NON_HI) << 16);
  const uint32_t eon = spu_reg(SPU_EON_LO) | ((uint32_t)spu_reg(SPU_EON_HI) << 16);
  const int16_t cd_l = (int16_t)spu_reg(SPU_CD_VOL_L), cd_r = (int16_t)spu_reg(SPU_CD_VOL_R);
  const uint16_t main_reg_l = spu_reg(SPU_MAIN_L), main_reg_r = spu_reg(SPU_MAIN_R);
  const bool cd_on = ctrl & SPU_CTRL_CD_ENABLE, cd_reverb = ctrl & SPU_CTRL_CD_REVERB;
  const bool reverb_write = ctrl & SPU_CTRL_REVERB_WRITE;
  uint32_t active = 0, sweeping = 0;
  for (int v = 0; v < SPU_VOICES; ++v) {
    VoiceCall& vc = mc.voice[v];
    vc.vol_reg[0] = spu_voice_reg(v, SPU_V_VOL_L);
    vc.vol_reg[1] = spu_voice_reg(v, SPU_V_VOL_R);
    if ((vc.vol_reg[0] | vc.vol_reg[1]) & 0x8000) sweeping |= 1u << v;
    if (!g_spu.voices[v].active) continue;
    active |= 1u << v;
    vc.pitch = spu_voice_reg(v, SPU_V_PITCH) & 0x3FFF;
    const uint16_t lo = spu_voice_reg(v, SPU_V_ADSR_LO), hi = spu_voice_reg(v, SPU_V_ADSR_HI);
    if (!vc.rates_valid || vc.rates_lo != lo || vc.rates_hi != hi) {
      vc.rates = adsr_rates(lo, hi);
      vc.rates_lo = lo;
      vc.rates_hi = hi;
      vc.rates_valid = true;
    }
  }
  if (!any_active) sweeping = 0;

  SpuCdInput& cd = g_spu_cd;
  int32_t call_peak = 0;
  for (int32_t f = 0; f < count; ++f) {
    const int32_t main_l = volume_of(main_reg_l, g_spu.sweep_main_env[0]);
    const int32_t main_r = volume_of(main_reg_r, g_spu.sweep_main_env[1]);
    if (main_reg_l & 0x8000) sweep_env_step(&g_spu.sweep_main_env[0], main_reg_l);
    if (main_reg_r & 0x8000) sweep_env_step(&g_spu.sweep_main_env[1], main_reg_r);
    int32_t dry_l = 0, dry_r = 0, send_l = 0, send_r = 0, cap1 = 0, cap3 = 0;
    ShadowTapFrame* tap = tap_on && f < SPU_RENDER_MAX ? &taps[f] : nullptr;

    if (any_active) {
      for (uint32_t m = sweeping; m; m &= m - 1) {
        const uint32_t v = lowest_voice(m);
        sweep_env_step(&g_spu.sweep_voice_env[v][0], mc.voice[v].vol_reg[0]);
        sweep_env_step(&g_spu.sweep_voice_env[v][1], mc.voice[v].vol_reg[1]);
      }
      for (uint32_t m = active; m; m &= m - 1) {
        const uint32_t v = lowest_voice(m);
        const int32_t s = voice_step((int)v, mc, tap ? &tap->voices[v] : nullptr);
        if (!g_spu.voices[v].active) active &= ~(1u << v);
        if (v == 1) cap1 = s;
        if (v == 3) cap3 = s;
        if (s == 0) continue;
        const int32_t vol_l = volume_of(mc.voice[v].vol_reg[0], g_spu.sweep_voice_env[v][0]);
        const int32_t vol_r = volume_of(mc.voice[v].vol_reg[1], g_spu.sweep_voice_env[v][1]);
        const int32_t l = (vol_l * s) >> 15, r = (vol_r * s) >> 15;
        dry_l += l;
        dry_r += r;
        if (eon & (1u << v)) {
          send_l += l;
          send_r += r;
        }
      }
      if (tap)
        for (int v = 0; v < SPU_VOICES; ++v) {
          ShadowTapVoice& tv = tap->voices[v];
          tv.vol_l_half =
              (int16_t)(volume_of(mc.voice[v].vol_reg[0], g_spu.sweep_voice_env[v][0]) >> 1);
          tv.vol_r_half =
              (int16_t)(volume_of(mc.voice[v].vol_reg[1], g_spu.sweep_voice_env[v][1]) >> 1);
        }
      if (f < SPU_RENDER_MAX) {
        s_voices_only[2 * f] = (int16_t)spu_clamp16(dry_l);
        s_voices_only[2 * f + 1] = (int16_t)spu_clamp16(dry_r);
      }
    } else if (f < SPU_RENDER_MAX) {
      s_voices_only[2 * f] = s_voices_only[2 * f + 1] = 0;
    }

    // CD audio: one frame leaves the ring whether or not it is heard.
    int32_t in_l = 0, in_r = 0;
    if (cd.frame_count > 0) {
      in_l = cd.ring[2 * cd.read_pos];
      in_r = cd.ring[2 * cd.read_pos + 1];
      cd.read_pos = (cd.read_pos + 1) % SPU_CD_RING_FRAMES;
      --cd.frame_count;
    } else if (cd_on && cd.push_frames > 0) {
      ++cd.underflow_frames;
    }
    if (cd_on) {
      const int32_t l = (in_l * cd_l) >> 15, r = (in_r * cd_r) >> 15;
      dry_l += l;
      dry_r += r;
      if (cd_reverb) {
        send_l += l;
        send_r += r;
      }
    }

    capture_write(mc.irq_armed, CAPTURE_CD_L, in_l);
    capture_write(mc.irq_armed, CAPTURE_CD_R, in_r);
    capture_write(mc.irq_armed, CAPTURE_VOICE1, cap1);
    capture_write(mc.irq_armed, CAPTURE_VOICE3, cap3);
    g_spu.capture_pos = (g_spu.capture_pos + 2) & CAPTURE_MASK;

    noise_step(ctrl);

    int32_t rev_l, rev_r;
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
      reverb_step(rin_l, rin_r, reverb_write);
      rev_l = (old_l + g_spu.rev_out_l) >> 1;
      rev_r = (old_r + g_spu.rev_out_r) >> 1;
      g_spu.rev_phase = 0;
    }

    const int32_t mix_l = spu_clamp16(dry_l + rev_l), mix_r = spu_clamp16(dry_r + rev_r);
    int32_t o_l = (main_l * mix_l) >> 15, o_r = (main_r * mix_r) >> 15;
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
  g_spu.last_peak = call_peak;
}

void spu_render(int16_t* out, int32_t count) {
  if (!out || count <= 0) return;
  const uint16_t ctrl = spu_reg(SPU_CTRL);
  const bool enabled = ctrl & SPU_CTRL_ENABLE;
  bool any_active = false;
  if (enabled)
    for (const SpuVoice& vo : g_spu.voices) any_active |= vo.active != 0;
  spu_shadow_tap_begin(count);
  const bool tap_on = spu_shadow_tap_on();
  ShadowTapFrame* taps = spu_shadow_tap_buffer();
  const bool quiet = !tap_on && enabled && !any_active;
  const int32_t stored = count < SPU_RENDER_MAX ? count : SPU_RENDER_MAX;
  if (quiet)
    for (int32_t done = 0; done < count; done += SPU_RENDER_MAX)
      audio_trace_pcm(AUDIO_TAP_VOICES, s_zero,
                      count - done < SPU_RENDER_MAX ? count - done : SPU_RENDER_MAX);

  if (enabled) {
    mix_frames(out, count, ctrl, any_active, tap_on, taps);
  } else {
    // A disabled SPU plays silence and advances nothing.
    memset(out, 0, (size_t)count * 2 * sizeof(int16_t));
    g_spu.last_peak = 0;
  }

  if (enabled && !quiet) {
    audio_trace_pcm(AUDIO_TAP_VOICES, s_voices_only, stored);
    for (int32_t done = stored; done < count; done += TAP3_PIECE)
      audio_trace_pcm(AUDIO_TAP_VOICES, s_zero,
                      count - done < TAP3_PIECE ? count - done : TAP3_PIECE);
  }
  g_spu.render_frames += (uint64_t)count;
  if (g_spu.last_peak > g_spu.peak) g_spu.peak = g_spu.last_peak;
  spu_shadow_process(out, count);
  audio_trace_pcm(AUDIO_TAP_SPU_OUT, out, count);
}
