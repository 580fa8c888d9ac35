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
//
// Two paths give the same result. Frame by frame (spu_mix_frames) is the one the interrupt and
// the shadow tap need, since they see the voices within a frame. Without them a call goes
// voice by voice (spu_mix_voice_major, spu_mix_runs.cpp): each voice plays a run of frames on
// its own, and the rest of each frame follows over the sums.
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devices/audio_trace.h"
#include "devices/spu_mix.h"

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
constexpr int32_t k_filter_f0[5] = {0, 60, 115, 98, 122};
constexpr int32_t k_filter_f1[5] = {0, 0, -52, -55, -60};

constexpr uint32_t NO_LARGEST_RATE = 0xFFFFFFFFu;
constexpr int TAP3_PIECE = 256;

int16_t spu_voices_only[SPU_RENDER_MAX * 2];
static const int16_t s_zero[SPU_RENDER_MAX * 2] = {};

// ---- Envelope arithmetic ----

// Step and counter increment of a rate; the largest rate of a field keeps an increment of 0,
// so its level never moves.
static SpuRateStep rate_step(uint32_t rate, bool decreasing, bool exponential, int32_t level,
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
static SpuPhaseRate phase_rate(uint32_t rate, bool decreasing, bool exponential, uint32_t largest) {
  SpuPhaseRate p;
  p.scaled = exponential && decreasing;
  const bool knee = exponential && !decreasing;
  p.low = rate_step(rate, decreasing, knee, 0, largest);
  p.high = rate_step(rate, decreasing, knee, 0x6000, largest);
  return p;
}

static SpuAdsrRates adsr_rates(uint16_t lo, uint16_t hi) {
  SpuAdsrRates r;
  r.phase[SPU_ATTACK] = phase_rate((lo >> 8) & 0x7F, false, lo & 0x8000, 127);
  r.phase[SPU_DECAY] = phase_rate(((lo >> 4) & 0xF) * 4, true, true, NO_LARGEST_RATE);
  if (r.phase[SPU_DECAY].low.inc == 0) r.phase[SPU_DECAY].low.inc = 1;  // decay always counts
  r.phase[SPU_SUSTAIN] = phase_rate((hi >> 6) & 0x7F, hi & 0x4000, hi & 0x8000, 127);
  r.phase[SPU_RELEASE] = phase_rate((hi & 0x1F) * 4, true, hi & 0x20, 124);
  r.sustain_level = (((uint32_t)lo & 0xF) + 1) * 0x800;
  return r;
}

void sweep_env_step(SweepEnvelope* env, uint16_t reg) {
  if (!(reg & 0x8000)) return;
  const uint32_t rate = reg & 0x7F;
  const bool decreasing = reg & 0x2000, exponential = reg & 0x4000, negative = reg & 0x1000;
  int32_t cur = negative ? -(int32_t)env->level : env->level;
  cur = cur < 0 ? 0 : cur > ENV_MAX ? ENV_MAX : cur;
  const SpuRateStep rs = rate_step(rate, decreasing, exponential, cur, 127);
  if (!spu_counter_carry(&env->counter, rs.inc)) return;
  int32_t next = cur + rs.step;
  next = next < 0 ? 0 : next > ENV_MAX ? ENV_MAX : next;
  env->level = (int16_t)(negative ? -next : next);
}

static inline void adsr_step(SpuVoice* vo, const SpuAdsrRates& r) {
  spu_adsr_advance(vo->env, vo->env_counter, vo->env_phase, r);
}

void spu_adsr_step(SpuVoice* vo, uint16_t lo, uint16_t hi) {
  adsr_step(vo, adsr_rates(lo, hi));
}

// ---- ADPCM ----

// The prediction of one filter over a block's shifted nibbles t.
template <int kFilter>
static inline void predict(const int16_t* t, int16_t* out, int32_t* p1, int32_t* p2) {
  constexpr int32_t kF0 = k_filter_f0[kFilter], kF1 = k_filter_f1[kFilter];
  int32_t a = *p1, c = *p2;
#pragma GCC unroll 28
  for (int i = 0; i < SPU_BLOCK_SAMPLES; ++i) {
    const int32_t s = spu_clamp16(t[i] + ((kF0 * a + kF1 * c + 32) >> 6));
    out[i] = (int16_t)s;
    c = a;
    a = s;
  }
  *p1 = a;
  *p2 = c;
}

// The 28 samples of the block at b into out, the predictor history carried in p1 / p2.
static inline void decode_samples(const uint8_t* b, int16_t* out, int32_t* p1, int32_t* p2) {
  int shift = b[0] & 0xF;
  if (shift > 12) shift = 12;
  const int filter = b[0] >= 0x50 ? 0 : b[0] >> 4;
  // The nibbles as the top of 16-bit values, shifted down: 28 of them, low nibble first.
  alignas(16) int16_t t[32];
#if defined(__SSE2__)
  const __m128i data = _mm_srli_si128(_mm_loadu_si128((const __m128i*)(const void*)b), 2);
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16((int16_t)0xF000);
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int k = 0; k < 2; ++k) {
    const __m128i x = k ? _mm_unpackhi_epi8(zero, data) : _mm_unpacklo_epi8(zero, data);
    const __m128i lo = _mm_slli_epi16(x, 4), hi = _mm_and_si128(x, top);
    _mm_store_si128((__m128i*)(void*)&t[16 * k], _mm_sra_epi16(_mm_unpacklo_epi16(lo, hi), count));
    _mm_store_si128((__m128i*)(void*)&t[16 * k + 8],
                    _mm_sra_epi16(_mm_unpackhi_epi16(lo, hi), count));
  }
#else
  for (int i = 0; i < SPU_BLOCK_SAMPLES / 2; ++i) {
    t[2 * i] = (int16_t)((int16_t)(uint16_t)(b[2 + i] << 12) >> shift);
    t[2 * i + 1] = (int16_t)((int16_t)(uint16_t)((b[2 + i] & 0xF0) << 8) >> shift);
  }
#endif
  switch (filter) {
    case 0:
      // No prediction: the rounding term alone is (32 >> 6) = 0 and no sample leaves 16 bits.
      memcpy(out, t, sizeof t[0] * SPU_BLOCK_SAMPLES);
      *p1 = t[SPU_BLOCK_SAMPLES - 1];
      *p2 = t[SPU_BLOCK_SAMPLES - 2];
      return;
    case 1:
      return predict<1>(t, out, p1, p2);
    case 2:
      return predict<2>(t, out, p1, p2);
    case 3:
      return predict<3>(t, out, p1, p2);
    default:
      return predict<4>(t, out, p1, p2);
  }
}

void spu_decode_block(SpuVoice* vo, uint32_t addr) {
  const uint8_t* b = &spu_ram[addr & FETCH_LAST];
  int32_t p1 = vo->adpcm_prev1, p2 = vo->adpcm_prev2;
  decode_samples(b, vo->decoded, &p1, &p2);
  vo->adpcm_prev1 = (int16_t)p1;
  vo->adpcm_prev2 = (int16_t)p2;
  vo->flags = b[1];
}

// ---- Voice step ----

const SpuGaussRows spu_gauss_rows;

static inline void irq_test(bool armed, uint32_t first, uint32_t last) {
  if (armed) spu_irq_test_range(first, last);
}

static inline int16_t gauss_sample(const SpuVoice& vo) {
  const int32_t p = vo.sample_idx;
  if (p >= 3) return (int16_t)spu_gauss_at(&vo.decoded[p - 3], vo.phase);
  int16_t s[4];
  for (int k = -3; k <= 0; ++k) s[k + 3] = p + k >= 0 ? vo.decoded[p + k] : vo.hist[3 + p + k];
  return (int16_t)spu_gauss_at(s, vo.phase);
}

void spu_load_block(int v, SpuVoice& vo, uint32_t addr, int16_t* dst) {
  const uint8_t* b = &spu_ram[addr & FETCH_LAST];
  int32_t p1 = vo.adpcm_prev1, p2 = vo.adpcm_prev2;
  decode_samples(b, dst, &p1, &p2);
  vo.adpcm_prev1 = (int16_t)p1;
  vo.adpcm_prev2 = (int16_t)p2;
  vo.flags = b[1];
  if (vo.flags & SPU_BLOCK_LOOP_START) {
    vo.repeat_addr = addr;
    spu_voice_reg(v, SPU_V_LOOP) = (uint16_t)(addr >> 3);
  }
  vo.cur_addr = (addr + 16) & SPU_RAM_MASK;
  if (vo.flags & SPU_BLOCK_END) g_spu.endx_latch |= 1u << v;
}

static inline void silence(SpuVoice& vo) {
  vo.env_phase = SPU_RELEASE;
  vo.env_counter = 0;
  vo.env = 0;
}

static void fetch_block(int v, SpuVoice& vo, bool irq_armed) {
  uint8_t kind;
  uint32_t event_addr = 0;
  uint32_t addr = spu_next_block(vo, &kind, &event_addr);
  if (kind) spu_record_event(kind, v, event_addr);
  if (kind == SPU_EV_END_STOP) silence(vo);
  if (addr > FETCH_LAST) addr = 0;
  irq_test(irq_armed, addr, addr + 15);
  memcpy(vo.hist, &vo.decoded[SPU_BLOCK_SAMPLES - 3], sizeof vo.hist);
  spu_load_block(v, vo, addr, vo.decoded);
  vo.sample_idx = 0;
}

// One frame of an active voice: its sample at the envelope level from before this frame's
// ADSR step; then the ADSR step and the pitch counter.
static inline int32_t voice_step(int v, const SpuMixCall& mc, ShadowTapVoice* tap) {
  SpuVoice& vo = g_spu.voices[v];
  const SpuVoiceCall& vc = mc.voice[v];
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
  spu_pitch_step(vo.phase, vo.sample_idx, vc.pitch);
  return out;
}

// ---- Mixer ----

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

// CD audio: one frame leaves the ring whether or not it is heard; the heard part goes into
// the dry sums (and the reverb sends).
static inline void cd_frame(const SpuMixCall& mc, int32_t* in_l, int32_t* in_r, int32_t* dry,
                            int32_t* send) {
  SpuCdInput& cd = g_spu_cd;
  *in_l = *in_r = 0;
  if (cd.frame_count > 0) {
    *in_l = cd.ring[2 * cd.read_pos];
    *in_r = cd.ring[2 * cd.read_pos + 1];
    cd.read_pos = (cd.read_pos + 1) % SPU_CD_RING_FRAMES;
    --cd.frame_count;
  } else if (mc.cd_on && cd.push_frames > 0) {
    ++cd.underflow_frames;
  }
  if (!mc.cd_on) return;
  const int32_t l = (*in_l * mc.cd_l) >> 15, r = (*in_r * mc.cd_r) >> 15;
  dry[0] += l;
  dry[1] += r;
  if (mc.cd_reverb) {
    send[0] += l;
    send[1] += r;
  }
}

// Registers are taken once for the call.
static void begin_call(SpuMixCall& mc, uint16_t ctrl, uint32_t active) {
  mc.ctrl = ctrl;
  mc.irq_armed = ctrl & SPU_CTRL_IRQ_ENABLE;
  mc.non = spu_reg(SPU_NON_LO) | ((uint32_t)spu_reg(SPU_NON_HI) << 16);
  mc.eon = spu_reg(SPU_EON_LO) | ((uint32_t)spu_reg(SPU_EON_HI) << 16);
  mc.cd_l = (int16_t)spu_reg(SPU_CD_VOL_L), mc.cd_r = (int16_t)spu_reg(SPU_CD_VOL_R);
  mc.main_reg_l = spu_reg(SPU_MAIN_L), mc.main_reg_r = spu_reg(SPU_MAIN_R);
  mc.cd_on = ctrl & SPU_CTRL_CD_ENABLE, mc.cd_reverb = ctrl & SPU_CTRL_CD_REVERB;
  mc.reverb_write = ctrl & SPU_CTRL_REVERB_WRITE;
  mc.reverb_base = (uint32_t)spu_reg(SPU_REV_BASE) * 8;
  mc.unwritten_lo = CAPTURE_END + (g_spu.capture_pos & 1);
  mc.unwritten_hi = mc.reverb_write ? mc.reverb_base : SPU_RAM_BYTES;
  uint32_t sweeping = 0;
  for (int v = 0; v < SPU_VOICES; ++v) {
    SpuVoiceCall& vc = mc.voice[v];
    vc.vol_reg[0] = spu_voice_reg(v, SPU_V_VOL_L);
    vc.vol_reg[1] = spu_voice_reg(v, SPU_V_VOL_R);
    if ((vc.vol_reg[0] | vc.vol_reg[1]) & 0x8000) sweeping |= 1u << v;
    if (!(active & (1u << v))) continue;
    vc.pitch = spu_voice_reg(v, SPU_V_PITCH) & 0x3FFF;
    const uint16_t lo = spu_voice_reg(v, SPU_V_ADSR_LO), hi = spu_voice_reg(v, SPU_V_ADSR_HI);
    if (!vc.rates_valid || vc.rates_lo != lo || vc.rates_hi != hi) {
      vc.rates = adsr_rates(lo, hi);
      vc.rates_lo = lo;
      vc.rates_hi = hi;
      vc.rates_valid = true;
    }
  }
  mc.sweeping = active ? sweeping : 0;
}

// Frames first .. first + count - 1 of the call frame by frame, as the interrupt and the
// shadow tap need them; -> their peak. Voices are visited in ascending order (the order the
// interrupt and the events see), inactive ones only for their volume sweeps, which run while
// any voice was active at the start of the call.
int32_t spu_mix_frames(int16_t* out, int32_t first, int32_t count, const SpuMixCall& mc,
                       uint32_t active, bool any_active, bool tap_on, ShadowTapFrame* taps) {
  int32_t call_peak = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t f = first + i;
    const int32_t main_l = spu_volume_of(mc.main_reg_l, g_spu.sweep_main_env[0]);
    const int32_t main_r = spu_volume_of(mc.main_reg_r, g_spu.sweep_main_env[1]);
    if (mc.main_reg_l & 0x8000) sweep_env_step(&g_spu.sweep_main_env[0], mc.main_reg_l);
    if (mc.main_reg_r & 0x8000) sweep_env_step(&g_spu.sweep_main_env[1], mc.main_reg_r);
    int32_t dry[2] = {0, 0}, send[2] = {0, 0}, cap1 = 0, cap3 = 0;
    ShadowTapFrame* tap = tap_on && f < SPU_RENDER_MAX ? &taps[f] : nullptr;

    if (any_active) {
      for (uint32_t m = mc.sweeping; m; m &= m - 1) {
        const uint32_t v = spu_lowest_voice(m);
        sweep_env_step(&g_spu.sweep_voice_env[v][0], mc.voice[v].vol_reg[0]);
        sweep_env_step(&g_spu.sweep_voice_env[v][1], mc.voice[v].vol_reg[1]);
      }
      for (uint32_t m = active; m; m &= m - 1) {
        const uint32_t v = spu_lowest_voice(m);
        const int32_t s = voice_step((int)v, mc, tap ? &tap->voices[v] : nullptr);
        if (!g_spu.voices[v].active) active &= ~(1u << v);
        if (v == 1) cap1 = s;
        if (v == 3) cap3 = s;
        if (s == 0) continue;
        const int32_t vol_l = spu_volume_of(mc.voice[v].vol_reg[0], g_spu.sweep_voice_env[v][0]);
        const int32_t vol_r = spu_volume_of(mc.voice[v].vol_reg[1], g_spu.sweep_voice_env[v][1]);
        const int32_t l = (vol_l * s) >> 15, r = (vol_r * s) >> 15;
        dry[0] += l;
        dry[1] += r;
        if (mc.eon & (1u << v)) {
          send[0] += l;
          send[1] += r;
        }
      }
      if (tap)
        for (int v = 0; v < SPU_VOICES; ++v) {
          ShadowTapVoice& tv = tap->voices[v];
          tv.vol_l_half =
              (int16_t)(spu_volume_of(mc.voice[v].vol_reg[0], g_spu.sweep_voice_env[v][0]) >> 1);
          tv.vol_r_half =
              (int16_t)(spu_volume_of(mc.voice[v].vol_reg[1], g_spu.sweep_voice_env[v][1]) >> 1);
        }
      if (f < SPU_RENDER_MAX) {
        spu_voices_only[2 * f] = (int16_t)spu_clamp16(dry[0]);
        spu_voices_only[2 * f + 1] = (int16_t)spu_clamp16(dry[1]);
      }
    } else if (f < SPU_RENDER_MAX) {
      spu_voices_only[2 * f] = spu_voices_only[2 * f + 1] = 0;
    }

    int32_t in_l, in_r;
    cd_frame(mc, &in_l, &in_r, dry, send);

    spu_capture_write(mc.irq_armed, CAPTURE_CD_L, in_l);
    spu_capture_write(mc.irq_armed, CAPTURE_CD_R, in_r);
    spu_capture_write(mc.irq_armed, CAPTURE_VOICE1, cap1);
    spu_capture_write(mc.irq_armed, CAPTURE_VOICE3, cap3);
    g_spu.capture_pos = (g_spu.capture_pos + 2) & CAPTURE_MASK;

    noise_step(mc.ctrl);

    int32_t rev_l, rev_r;
    if (g_spu.rev_phase == 0) {
      g_spu.rev_in_hold_l = send[0];
      g_spu.rev_in_hold_r = send[1];
      rev_l = g_spu.rev_out_l;
      rev_r = g_spu.rev_out_r;
      g_spu.rev_phase = 1;
    } else {
      const int32_t rin_l = spu_clamp16((send[0] + g_spu.rev_in_hold_l) >> 1);
      const int32_t rin_r = spu_clamp16((send[1] + g_spu.rev_in_hold_r) >> 1);
      const int32_t old_l = g_spu.rev_out_l, old_r = g_spu.rev_out_r;
      reverb_step(rin_l, rin_r, mc.reverb_write);
      rev_l = (old_l + g_spu.rev_out_l) >> 1;
      rev_r = (old_r + g_spu.rev_out_r) >> 1;
      g_spu.rev_phase = 0;
    }

    const int32_t m = spu_output_frame(main_l, main_r, dry[0], dry[1], rev_l, rev_r, &out[2 * i]);
    if (m != 0) ++g_spu.nonzero_frames;
    if (m > call_peak) call_peak = m;
    if (tap) {
      tap->main_l_half = (int16_t)(main_l >> 1);
      tap->main_r_half = (int16_t)(main_r >> 1);
      tap->spu_enabled = 1;
      spu_shadow_tap_set_count(f + 1);
    }
  }
  return call_peak;
}

static bool s_frame_major;
static uint64_t s_voice_major_calls;

void spu_mix_set_frame_major(bool on) {
  s_frame_major = on;
}
uint64_t spu_mix_voice_major_calls(void) {
  return s_voice_major_calls;
}

void spu_render(int16_t* out, int32_t count) {
  if (!out || count <= 0) return;
  const uint16_t ctrl = spu_reg(SPU_CTRL);
  const bool enabled = ctrl & SPU_CTRL_ENABLE;
  const uint32_t active = enabled ? spu_active_voices() : 0;
  const bool any_active = active != 0;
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
    static SpuMixCall mc;
    begin_call(mc, ctrl, active);
    // Voice by voice needs the interrupt unarmed, no tap, and capture and reverb apart (the
    // reverb then never reads what capture writes); it pays from a few frames on.
    if (!tap_on && !mc.irq_armed && mc.reverb_base >= mc.unwritten_lo &&
        g_spu.capture_pos <= CAPTURE_MASK && count >= SPU_MIX_RUN_MIN_FRAMES && !s_frame_major) {
      g_spu.last_peak = spu_mix_voice_major(out, count, mc, any_active);
      ++s_voice_major_calls;
    } else {
      g_spu.last_peak = spu_mix_frames(out, 0, count, mc, active, any_active, tap_on, taps);
    }
  } else {
    // A disabled SPU plays silence and advances nothing.
    memset(out, 0, (size_t)count * 2 * sizeof(int16_t));
    g_spu.last_peak = 0;
  }

  if (enabled && !quiet) {
    audio_trace_pcm(AUDIO_TAP_VOICES, spu_voices_only, stored);
    for (int32_t done = stored; done < count; done += TAP3_PIECE)
      audio_trace_pcm(AUDIO_TAP_VOICES, s_zero,
                      count - done < TAP3_PIECE ? count - done : TAP3_PIECE);
  }
  g_spu.render_frames += (uint64_t)count;
  if (g_spu.last_peak > g_spu.peak) g_spu.peak = g_spu.last_peak;
  spu_shadow_process(out, count);
  audio_trace_pcm(AUDIO_TAP_SPU_OUT, out, count);
}
