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
// Two paths give the same result. Frame by frame (mix_frames) is the one the interrupt and
// the shadow tap need, since they see the voices within a frame. Without them a call goes
// voice by voice (mix_voice_major): each voice plays a run of frames on its own, and the
// rest of each frame follows over the sums. A run that a voice cannot play on its own (it
// fetches a block that capture or reverb writes during the run) is undone and goes frame by
// frame instead.
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "debug/debug_server.h"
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
constexpr int32_t k_filter_f0[5] = {0, 60, 115, 98, 122};
constexpr int32_t k_filter_f1[5] = {0, 0, -52, -55, -60};

constexpr uint32_t FETCH_LAST = 0x7FFF0;  // the last address a whole block fits at
constexpr int32_t ENV_MAX = 0x7FFF;
constexpr uint32_t NO_LARGEST_RATE = 0xFFFFFFFFu;
constexpr uint32_t CAPTURE_CD_L = 0x000, CAPTURE_CD_R = 0x400, CAPTURE_VOICE1 = 0x800,
                   CAPTURE_VOICE3 = 0xC00;
constexpr uint32_t CAPTURE_MASK = 0x3FF;
constexpr uint32_t CAPTURE_END = 0x1000;  // above the highest byte an even position writes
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

// The envelope's level, counter and phase, as the voice holds them or as locals of a run.
static inline void adsr_advance(uint16_t& env, uint32_t& counter, uint8_t& phase,
                                const AdsrRates& r) {
  int32_t level = env;
  if (phase == SPU_ATTACK) {
    if (level < ENV_MAX) {
      const RateStep rs = r.phase[SPU_ATTACK].at(level);
      if (!counter_carry(&counter, rs.inc)) return;
      level += rs.step;
      env = (uint16_t)(level > ENV_MAX ? ENV_MAX : level);
      return;
    }
    phase = SPU_DECAY;  // the decay step runs in this same frame
  }
  switch (phase) {
    case SPU_DECAY: {
      const RateStep rs = r.phase[SPU_DECAY].at(level);
      if (!counter_carry(&counter, rs.inc)) return;
      level += rs.step;
      env = (uint16_t)(level < 0 ? 0 : level);
      if (env < r.sustain_level) phase = SPU_SUSTAIN;
      return;
    }
    case SPU_SUSTAIN: {
      const RateStep rs = r.phase[SPU_SUSTAIN].at(level);
      if (!counter_carry(&counter, rs.inc)) return;
      level += rs.step;
      env = (uint16_t)(level < 0 ? 0 : level > ENV_MAX ? ENV_MAX : level);
      return;
    }
    default: {
      const RateStep rs = r.phase[SPU_RELEASE].at(level);
      if (!counter_carry(&counter, rs.inc)) return;
      level += rs.step;
      env = (uint16_t)(level < 0 ? 0 : level);
      return;
    }
  }
}

static inline void adsr_step(SpuVoice* vo, const AdsrRates& r) {
  adsr_advance(vo->env, vo->env_counter, vo->env_phase, r);
}

// An ADSR step that only adds to the counter: the increment of the phase at this level, while
// the counter does not carry, no attack at the top turns into decay and no release has
// reached 0 (which ends the voice after the step).
struct AdsrShortcut {
  uint32_t inc;
  bool full;  // the next step must be the whole one
  void set(uint16_t env, uint8_t phase, const AdsrRates& r) {
    full = (phase == SPU_ATTACK && env >= ENV_MAX) || (phase == SPU_RELEASE && env == 0);
    inc = r.phase[phase < SPU_RELEASE ? phase : (uint8_t)SPU_RELEASE].at(env).inc;
  }
};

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
  uint32_t non, eon;
  uint32_t sweeping;  // voices with a swept volume, while any voice was active at the start
  uint16_t ctrl;
  int16_t cd_l, cd_r;
  uint16_t main_reg_l, main_reg_r;
  bool cd_on, cd_reverb, reverb_write;
  // Sound RAM the call does not write: blocks between these may be fetched voice by voice.
  uint32_t unwritten_lo, unwritten_hi;
  uint32_t reverb_base;
  VoiceCall voice[SPU_VOICES];
};
}  // namespace

static inline void irq_test(bool armed, uint32_t first, uint32_t last) {
  if (armed) spu_irq_test_range(first, last);
}

// Four samples, oldest first, at fraction (phase >> 4) & 0xFF.
static inline int32_t gauss_at(const int16_t* s, uint32_t phase) {
  const GaussRow& g = s_gauss.row[(phase >> 4) & 0xFF];
#if defined(__SSE2__)
  // Two pairwise products in 32-bit lanes: no partial sum can overflow (the weights add up
  // to under 0x8000).
  const __m128i p = _mm_madd_epi16(_mm_loadl_epi64((const __m128i*)(const void*)s),
                                   _mm_loadl_epi64((const __m128i*)(const void*)g.w));
  const int32_t sum = _mm_cvtsi128_si32(p) + _mm_cvtsi128_si32(_mm_srli_si128(p, 4));
#else
  const int32_t sum = g.w[0] * s[0] + g.w[1] * s[1] + g.w[2] * s[2] + g.w[3] * s[3];
#endif
  return (int16_t)(uint16_t)(uint32_t)(sum >> 15);
}

static inline int16_t gauss_sample(const SpuVoice& vo) {
  const int32_t p = vo.sample_idx;
  if (p >= 3) return (int16_t)gauss_at(&vo.decoded[p - 3], vo.phase);
  int16_t s[4];
  for (int k = -3; k <= 0; ++k) s[k + 3] = p + k >= 0 ? vo.decoded[p + k] : vo.hist[3 + p + k];
  return (int16_t)gauss_at(s, vo.phase);
}

// Where a voice goes after the block it just played. A block end also gives its event
// (*kind 0 without one): the jump to the repeat address, or the stop.
static inline uint32_t next_block(const SpuVoice& vo, uint8_t* kind, uint32_t* event_addr) {
  *kind = 0;
  if (!(vo.flags & SPU_BLOCK_END)) return vo.cur_addr & SPU_RAM_MASK;
  const uint32_t addr = vo.repeat_addr & SPU_RAM_MASK;
  *kind = (vo.flags & SPU_BLOCK_REPEAT) ? SPU_EV_END_LOOP : SPU_EV_END_STOP;
  *event_addr = (vo.flags & SPU_BLOCK_REPEAT) ? vo.repeat_addr : addr;
  return addr;
}

// The block at addr (at most FETCH_LAST) decoded into dst, and what its flags say.
static inline void load_block(int v, SpuVoice& vo, uint32_t addr, int16_t* dst) {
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
  uint32_t addr = next_block(vo, &kind, &event_addr);
  if (kind) spu_record_event(kind, v, event_addr);
  if (kind == SPU_EV_END_STOP) silence(vo);
  if (addr > FETCH_LAST) addr = 0;
  irq_test(irq_armed, addr, addr + 15);
  memcpy(vo.hist, &vo.decoded[SPU_BLOCK_SAMPLES - 3], sizeof vo.hist);
  load_block(v, vo, addr, vo.decoded);
  vo.sample_idx = 0;
}

// Whole samples of the counter, as far as the block goes (the index is below 28 here).
static inline void pitch_step(uint32_t& phase, int32_t& idx, uint32_t pitch) {
  phase += pitch;
  uint32_t n = phase >> 12;
  const uint32_t room = (uint32_t)(SPU_BLOCK_SAMPLES - idx);
  if (n > room) n = room;
  phase -= n << 12;
  idx += (int32_t)n;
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
  pitch_step(vo.phase, vo.sample_idx, vc.pitch);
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

// CD audio: one frame leaves the ring whether or not it is heard; the heard part goes into
// the dry sums (and the reverb sends).
static inline void cd_frame(const MixCall& mc, int32_t* in_l, int32_t* in_r, int32_t* dry,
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

// Main volume, mix and clamp of one frame; -> its loudness.
static inline int32_t output_frame(int32_t main_l, int32_t main_r, int32_t dry_l, int32_t dry_r,
                                   int32_t rev_l, int32_t rev_r, int16_t* out) {
  const int32_t mix_l = spu_clamp16(dry_l + rev_l), mix_r = spu_clamp16(dry_r + rev_r);
  int32_t o_l = (main_l * mix_l) >> 15, o_r = (main_r * mix_r) >> 15;
  if (o_l > 32767) o_l = 32767;
  if (o_r > 32767) o_r = 32767;
  out[0] = (int16_t)o_l;
  out[1] = (int16_t)o_r;
  const int32_t m_l = o_l < 0 ? -o_l : o_l, m_r = o_r < 0 ? -o_r : o_r;
  return m_l > m_r ? m_l : m_r;
}

// Registers are taken once for the call.
static void begin_call(MixCall& mc, uint16_t ctrl, bool any_active) {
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
    VoiceCall& vc = mc.voice[v];
    vc.vol_reg[0] = spu_voice_reg(v, SPU_V_VOL_L);
    vc.vol_reg[1] = spu_voice_reg(v, SPU_V_VOL_R);
    if ((vc.vol_reg[0] | vc.vol_reg[1]) & 0x8000) sweeping |= 1u << v;
    if (!g_spu.voices[v].active) continue;
    vc.pitch = spu_voice_reg(v, SPU_V_PITCH) & 0x3FFF;
    const uint16_t lo = spu_voice_reg(v, SPU_V_ADSR_LO), hi = spu_voice_reg(v, SPU_V_ADSR_HI);
    if (!vc.rates_valid || vc.rates_lo != lo || vc.rates_hi != hi) {
      vc.rates = adsr_rates(lo, hi);
      vc.rates_lo = lo;
      vc.rates_hi = hi;
      vc.rates_valid = true;
    }
  }
  mc.sweeping = any_active ? sweeping : 0;
}

// Frames first .. first + count - 1 of the call frame by frame, as the interrupt and the
// shadow tap need them; -> their peak. Voices are visited in ascending order (the order the
// interrupt and the events see), inactive ones only for their volume sweeps, which run while
// any voice was active at the start of the call.
static int32_t mix_frames(int16_t* out, int32_t first, int32_t count, const MixCall& mc,
                          bool any_active, bool tap_on, ShadowTapFrame* taps) {
  int32_t call_peak = 0;
  uint32_t active = 0;
  for (int v = 0; v < SPU_VOICES; ++v)
    if (g_spu.voices[v].active) active |= 1u << v;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t f = first + i;
    const int32_t main_l = volume_of(mc.main_reg_l, g_spu.sweep_main_env[0]);
    const int32_t main_r = volume_of(mc.main_reg_r, g_spu.sweep_main_env[1]);
    if (mc.main_reg_l & 0x8000) sweep_env_step(&g_spu.sweep_main_env[0], mc.main_reg_l);
    if (mc.main_reg_r & 0x8000) sweep_env_step(&g_spu.sweep_main_env[1], mc.main_reg_r);
    int32_t dry[2] = {0, 0}, send[2] = {0, 0}, cap1 = 0, cap3 = 0;
    ShadowTapFrame* tap = tap_on && f < SPU_RENDER_MAX ? &taps[f] : nullptr;

    if (any_active) {
      for (uint32_t m = mc.sweeping; m; m &= m - 1) {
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
              (int16_t)(volume_of(mc.voice[v].vol_reg[0], g_spu.sweep_voice_env[v][0]) >> 1);
          tv.vol_r_half =
              (int16_t)(volume_of(mc.voice[v].vol_reg[1], g_spu.sweep_voice_env[v][1]) >> 1);
        }
      if (f < SPU_RENDER_MAX) {
        s_voices_only[2 * f] = (int16_t)spu_clamp16(dry[0]);
        s_voices_only[2 * f + 1] = (int16_t)spu_clamp16(dry[1]);
      }
    } else if (f < SPU_RENDER_MAX) {
      s_voices_only[2 * f] = s_voices_only[2 * f + 1] = 0;
    }

    int32_t in_l, in_r;
    cd_frame(mc, &in_l, &in_r, dry, send);

    capture_write(mc.irq_armed, CAPTURE_CD_L, in_l);
    capture_write(mc.irq_armed, CAPTURE_CD_R, in_r);
    capture_write(mc.irq_armed, CAPTURE_VOICE1, cap1);
    capture_write(mc.irq_armed, CAPTURE_VOICE3, cap3);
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

    const int32_t m = output_frame(main_l, main_r, dry[0], dry[1], rev_l, rev_r, &out[2 * i]);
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

// ---- Voice by voice ----
//
// With the interrupt not armed and the shadow tap off, no voice sees what another does within
// a frame, and the rest of a frame needs only their sums. So each voice plays a whole run of
// frames with its state in locals, and its outputs are summed per frame; then the CD input,
// capture, reverb and main volume go over the run frame by frame. The noise register is
// worked out per frame first; the voices' block-end events wait in a buffer and are recorded
// in the order of the frame-by-frame path (frame, then voice).

namespace {
// One run of at most SPU_RENDER_MAX frames.
struct Run {
  int32_t dry[2 * SPU_RENDER_MAX];
  int32_t send[2 * SPU_RENDER_MAX];
  int32_t rev[2 * SPU_RENDER_MAX];
  int16_t cap[2][SPU_RENDER_MAX];  // voice 1, voice 3
  int16_t cd[2 * SPU_RENDER_MAX];  // the CD input
  int16_t levels[SPU_RENDER_MAX];  // one voice's envelope levels over a stretch
  // One voice's blocks of the run, behind the three samples before the first; it fetches at
  // most one block a frame.
  int16_t stream[3 + SPU_BLOCK_SAMPLES * (SPU_RENDER_MAX + 1)];
  int16_t noise[SPU_RENDER_MAX];   // the noise register as each frame hears it
  int16_t voice[SPU_RENDER_MAX];   // one voice's outputs
  int16_t vol[2][SPU_RENDER_MAX];  // one voice's volumes, while one is swept
};

struct RunEvent {
  uint32_t addr;
  uint16_t key;  // frame << 5 | voice: the frame-by-frame order
  uint8_t kind;
};

// The block a stopping voice fetches where the run writes: it plays nothing of it (its level
// is 0 from that frame on, and it ends there), so the block is read later, at its frame's
// place among the run's writes, only for the state it leaves.
struct LateBlock {
  int32_t frame;
  int v;
  uint32_t addr;
};
}  // namespace

static Run s_run;
static RunEvent s_run_events[SPU_VOICES * SPU_RENDER_MAX];  // at most one per voice and frame
static int32_t s_run_event_count;
static LateBlock s_late[SPU_VOICES];  // at most one per voice: it ends with it
static int32_t s_late_count;
static bool s_frame_major;
static uint64_t s_voice_major_calls;

void spu_mix_set_frame_major(bool on) {
  s_frame_major = on;
}
uint64_t spu_mix_voice_major_calls(void) {
  return s_voice_major_calls;
}

// The noise register's next bit from its bits 10..15: 1 ^ bit 15 ^ bit 12 ^ bit 11 ^ bit 10.
struct NoiseFeedback {
  uint8_t bit[64];
  constexpr NoiseFeedback() : bit() {
    for (uint32_t x = 0; x < 64; ++x)
      bit[x] = (uint8_t)(1u ^ ((x >> 5) & 1) ^ ((x >> 2) & 1) ^ ((x >> 1) & 1) ^ (x & 1));
  }
};
constexpr NoiseFeedback k_noise_feedback;

// The noise register over n frames; kHeard: heard gets the value each frame plays, the one
// from before that frame's step.
template <bool kHeard>
static void noise_run(uint16_t ctrl, int32_t n, int16_t* heard) {
  const int32_t dec = ((ctrl >> 8) & 3) + 4;
  const int32_t period = 0x20000 >> ((ctrl >> 10) & 0xF);
  int32_t timer = g_spu.noise_timer;
  uint32_t lfsr = g_spu.noise_lfsr;
  const auto step = [&]() {
    lfsr = ((lfsr << 1) | k_noise_feedback.bit[(lfsr >> 10) & 0x3F]) & 0xFFFF;
    timer += period;
    if (timer < 0) timer += period;
  };
  if (period < 16 * dec) {
    // A fast clock steps every frame or every few.
    for (int32_t f = 0; f < n; ++f) {
      if (kHeard) heard[f] = (int16_t)lfsr;
      timer -= dec;
      if (timer < 0) step();
    }
  } else {
    for (int32_t f = 0; f < n;) {
      // Frames until the timer goes below zero, that frame included.
      const int32_t until = timer < 0 ? 1 : timer / dec + 1;
      const int32_t k = until < n - f ? until : n - f;
      if (kHeard)
        for (int32_t i = 0; i < k; ++i) heard[f + i] = (int16_t)lfsr;
      f += k;
      timer -= k * dec;
      if (timer >= 0) break;
      step();
    }
  }
  g_spu.noise_timer = timer;
  g_spu.noise_lfsr = (uint16_t)lfsr;
}

// The levels of up to m frames whose envelope steps each carry (an increment of 0x8000) and
// stay in the phase: no attack at the top, no decay below the sustain level, no release to 0.
// Frame k plays levels[k]. -> the frames; *env becomes the level after their steps.
static uint32_t carried_levels(uint16_t* env, uint8_t phase, const AdsrRates& r, uint32_t m,
                               int16_t* levels) {
  const PhaseRate& pr = r.phase[phase < SPU_RELEASE ? phase : (uint8_t)SPU_RELEASE];
  int32_t level = *env;
  uint32_t k = 0;
  for (; k < m; ++k) {
    const RateStep rs = pr.at(level);
    if (rs.inc != 0x8000u) break;
    int32_t next = level + rs.step;
    if (phase == SPU_ATTACK) {
      if (level >= ENV_MAX) break;
      if (next > ENV_MAX) next = ENV_MAX;
    } else if (phase == SPU_DECAY) {
      if (next < 0) next = 0;
      if ((uint32_t)next < r.sustain_level) break;
    } else if (phase == SPU_SUSTAIN) {
      next = next < 0 ? 0 : next > ENV_MAX ? ENV_MAX : next;
    } else if (next <= 0) {
      break;
    }
    levels[k] = (int16_t)level;
    level = next;
  }
  *env = (uint16_t)level;
  return k;
}

// The frames of a stretch eight at a time, at levels of at most 0x7FFF (so no output needs a
// clamp): frame k interpolates at window + ((pos + k x pitch) >> 12), or plays noise[k], at
// levels[k] (kStepped) or env. -> the frames done, a multiple of 8.
template <bool kNoise, bool kStepped>
static inline uint32_t stretch8(const int16_t* window, const int16_t* noise, uint32_t pos,
                                uint32_t pitch, uint32_t m, uint16_t env, const int16_t* levels,
                                int16_t* out) {
  uint32_t k = 0;
#if defined(__SSE2__)
  const __m128i fixed = _mm_set1_epi16((int16_t)env);
  uint32_t p = pos;
  for (; k + 8 <= m; k += 8) {
    const __m128i level =
        kStepped ? _mm_loadu_si128((const __m128i*)(const void*)(levels + k)) : fixed;
    __m128i raw;
    if (kNoise) {
      raw = _mm_loadu_si128((const __m128i*)(const void*)(noise + k));
    } else {
      // Two frames' samples and weights per vector; a multiply-add leaves each frame's two
      // half sums side by side, and the shuffles add them up.
      __m128i sum[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        __m128i m2[2];
#pragma GCC unroll 2
        for (int j = 0; j < 2; ++j, p += 2 * pitch) {
          const uint32_t p1 = p + pitch;
          const __m128d s = _mm_loadh_pd(
              _mm_castsi128_pd(_mm_loadl_epi64((const __m128i*)(const void*)(window + (p >> 12)))),
              (const double*)(const void*)(window + (p1 >> 12)));
          const __m128d w = _mm_loadh_pd(
              _mm_castsi128_pd(
                  _mm_loadl_epi64((const __m128i*)(const void*)s_gauss.row[(p >> 4) & 0xFF].w)),
              (const double*)(const void*)s_gauss.row[(p1 >> 4) & 0xFF].w);
          m2[j] = _mm_madd_epi16(_mm_castpd_si128(s), _mm_castpd_si128(w));
        }
        const __m128 a = _mm_castsi128_ps(m2[0]), b = _mm_castsi128_ps(m2[1]);
        sum[h] = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, 0x88)),
                               _mm_castps_si128(_mm_shuffle_ps(a, b, 0xDD)));
      }
      // Each sum >> 15 fits 16 bits (the weights add up to under 0x8000), so the pack is exact.
      raw = _mm_packs_epi32(_mm_srai_epi32(sum[0], 15), _mm_srai_epi32(sum[1], 15));
    }
    // (raw x level) >> 15 from the product's two halves; it fits 16 bits.
    const __m128i lo = _mm_mullo_epi16(raw, level), hi = _mm_mulhi_epi16(raw, level);
    _mm_storeu_si128((__m128i*)(void*)(out + k),
                     _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15)));
  }
#else
  (void)window, (void)noise, (void)pos, (void)pitch, (void)m, (void)env, (void)levels, (void)out;
#endif
  return k;
}

// One active voice over n frames, its outputs into out; -> the frames it played, the last of
// them being the one it ended in when it ends within the run, or -1 as soon as it fetches a
// block the run writes to (its state is then left half-way). kWide: the envelope starts
// above 0x7FFF (only a restored state does that); below it no output needs a clamp, and no
// step takes it back up.
//
// Most frames only add to the envelope counter without a carry and advance the pitch counter
// within the block: over a stretch of them the level stays and frame k samples at the first
// one's position plus k x pitch. The frame that ends a stretch, and any the stretch cannot
// describe (a whole envelope step due, whole samples left over from the last block), take
// the general step.
template <bool kNoise, bool kWide>
static int32_t voice_run(int v, int32_t n, const MixCall& mc, bool events, int16_t* out) {
  const VoiceCall& vc = mc.voice[v];
  SpuVoice& vo = g_spu.voices[v];
  // The run's blocks one after the other, behind the three samples before the first: the
  // four samples a frame interpolates start three before its index in the current block.
  int16_t* stream = s_run.stream;
  memcpy(stream, vo.hist, sizeof vo.hist);
  memcpy(stream + 3, vo.decoded, sizeof vo.decoded);
  uint32_t block = 3;  // where the current block starts
  uint32_t phase = vo.phase;
  uint32_t idx = (uint32_t)vo.sample_idx;
  uint16_t env = vo.env;
  uint32_t counter = vo.env_counter;
  uint8_t env_phase = vo.env_phase;
  const uint32_t pitch = vc.pitch;
  const int16_t* noise = s_run.noise;
  AdsrShortcut adsr;
  adsr.set(env, env_phase, vc.rates);
  constexpr uint32_t BLOCK_END = SPU_BLOCK_SAMPLES << 12;
  int32_t f = 0;
  for (;;) {
    if (idx >= SPU_BLOCK_SAMPLES) {
      uint8_t kind;
      uint32_t event_addr = 0;
      uint32_t addr = next_block(vo, &kind, &event_addr);
      if (kind && events)
        s_run_events[s_run_event_count++] = {event_addr, (uint16_t)(f << 5 | v), kind};
      if (kind == SPU_EV_END_STOP) {
        env_phase = SPU_RELEASE;
        counter = 0;
        env = 0;
        adsr.set(env, env_phase, vc.rates);
      }
      if (addr > FETCH_LAST) addr = 0;
      const uint32_t at = addr & FETCH_LAST;
      block += SPU_BLOCK_SAMPLES;
      if (at >= mc.unwritten_lo && at + 16 <= mc.unwritten_hi)
        load_block(v, vo, addr, stream + block);
      else if (kind == SPU_EV_END_STOP)
        s_late[s_late_count++] = {f, v, addr};  // its samples play at level 0
      else
        return -1;
      idx = 0;
    }
    const int16_t* window = stream + block - 3;

    // A stretch whose envelope steps every frame (the fast rates, an exponential release).
    if (!kWide && adsr.inc == 0x8000u && !adsr.full && counter < 0x8000u && phase < 0x1000u) {
      uint32_t m = (uint32_t)(n - f);
      const uint32_t pos = idx << 12 | phase;
      if (pitch) m = std::min(m, (BLOCK_END - 1 - pos) / pitch);
      const int16_t* levels = s_run.levels;
      m = carried_levels(&env, env_phase, vc.rates, m, s_run.levels);
      if (m) {
        uint32_t p = pos;
        uint32_t k = stretch8<kNoise, true>(window, noise + f, p, pitch, m, 0, levels, out + f);
        p += k * pitch;
        for (; k < m; ++k, p += pitch) {
          const int32_t raw = kNoise ? noise[f + k] : gauss_at(window + (p >> 12), p);
          out[f + k] = (int16_t)((raw * (int32_t)levels[k]) >> 15);
        }
        counter = 0;
        adsr.set(env, env_phase, vc.rates);
        idx = p >> 12;
        phase = p & 0xFFF;
        f += (int32_t)m;
        if (f == n) break;
      }
    }

    if (!adsr.full && counter < 0x8000u && phase < 0x1000u) {
      uint32_t m = (uint32_t)(n - f);
      if (adsr.inc) m = std::min(m, (0x7FFFu - counter) / adsr.inc);
      const uint32_t pos = idx << 12 | phase;
      if (pitch) m = std::min(m, (BLOCK_END - 1 - pos) / pitch);
      if (m) {
        uint32_t k = 0, p = pos;
        if (!kWide)
          k = stretch8<kNoise, false>(window, noise + f, p, pitch, m, env, nullptr, out + f);
        p += k * pitch;
        for (; k < m; ++k, p += pitch) {
          const int32_t raw = kNoise ? noise[f + k] : gauss_at(window + (p >> 12), p);
          const int32_t s = (raw * (int32_t)env) >> 15;
          out[f + k] = (int16_t)(kWide ? spu_clamp16(s) : s);
        }
        counter += m * adsr.inc;
        idx = p >> 12;
        phase = p & 0xFFF;
        f += (int32_t)m;
        if (f == n) break;
      }
    }

    const int32_t raw = kNoise ? noise[f] : gauss_at(window + idx, phase);
    const int32_t s = (raw * (int32_t)env) >> 15;
    out[f++] = (int16_t)(kWide ? spu_clamp16(s) : s);
    bool ended = false;
    if (!adsr.full && !((counter + adsr.inc) & 0x8000u)) {
      counter += adsr.inc;
    } else {
      adsr_advance(env, counter, env_phase, vc.rates);
      adsr.set(env, env_phase, vc.rates);
      ended = env_phase == SPU_RELEASE && env == 0;
    }
    phase += pitch;
    const uint32_t whole = phase >> 12;
    const uint32_t room = SPU_BLOCK_SAMPLES - idx;
    const uint32_t take = whole < room ? whole : room;
    phase -= take << 12;
    idx += take;
    if (ended) {
      vo.active = 0;
      break;
    }
    if (f == n) break;
  }
  memcpy(vo.hist, stream + block - 3, sizeof vo.hist);
  memcpy(vo.decoded, stream + block, sizeof vo.decoded);
  vo.phase = phase;
  vo.sample_idx = (int32_t)idx;
  vo.env = env;
  vo.env_counter = counter;
  vo.env_phase = env_phase;
  return f;
}

// n steps of a voice's volume on one side; the volume of each frame into vol when given.
static void volume_run(SweepEnvelope* env, uint16_t reg, int32_t n, int16_t* vol) {
  if (!(reg & 0x8000)) {
    if (vol)
      for (int32_t f = 0; f < n; ++f) vol[f] = (int16_t)(uint16_t)(reg * 2);
    return;
  }
  for (int32_t f = 0; f < n; ++f) {
    sweep_env_step(env, reg);
    if (vol) vol[f] = env->level;
  }
}

// Zeros, with whole vectors as far as they go (the run's buffers are short).
static void clear(void* p, size_t bytes) {
  uint8_t* b = (uint8_t*)p;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= bytes; i += 16) _mm_storeu_si128((__m128i*)(void*)(b + i), _mm_setzero_si128());
#endif
  for (; i < bytes; ++i) b[i] = 0;
}

// A voice's m outputs into the run's sums at fixed volumes; kFirst: the first voice into acc,
// which sets the sums instead of adding to them.
template <bool kFirst>
static void sum_fixed(const int16_t* s, int32_t m, int32_t vol_l, int32_t vol_r, int32_t* acc) {
  int32_t f = 0;
#if defined(__SSE2__)
  // Each sample twice beside a zero, so one multiply-add gives (vol_l x s, vol_r x s).
  const __m128i vol = _mm_setr_epi16((int16_t)vol_l, 0, (int16_t)vol_r, 0, (int16_t)vol_l, 0,
                                     (int16_t)vol_r, 0);
  const __m128i zero = _mm_setzero_si128();
  for (; f + 8 <= m; f += 8) {
    const __m128i x = _mm_loadu_si128((const __m128i*)(const void*)(s + f));
    const __m128i lo = _mm_unpacklo_epi16(x, zero), hi = _mm_unpackhi_epi16(x, zero);
    const __m128i pair[4] = {_mm_unpacklo_epi32(lo, lo), _mm_unpackhi_epi32(lo, lo),
                             _mm_unpacklo_epi32(hi, hi), _mm_unpackhi_epi32(hi, hi)};
    for (int k = 0; k < 4; ++k) {
      __m128i* a = (__m128i*)(void*)(acc + 2 * f + 4 * k);
      const __m128i p = _mm_srai_epi32(_mm_madd_epi16(pair[k], vol), 15);
      _mm_storeu_si128(a, kFirst ? p : _mm_add_epi32(_mm_loadu_si128(a), p));
    }
  }
#endif
  for (; f < m; ++f) {
    const int32_t l = (vol_l * s[f]) >> 15, r = (vol_r * s[f]) >> 15;
    acc[2 * f] = kFirst ? l : acc[2 * f] + l;
    acc[2 * f + 1] = kFirst ? r : acc[2 * f + 1] + r;
  }
}

template <bool kFirst>
static void sum_swept(const int16_t* s, int32_t m, const int16_t* vol_l, const int16_t* vol_r,
                      int32_t* acc) {
  for (int32_t f = 0; f < m; ++f) {
    const int32_t l = (vol_l[f] * s[f]) >> 15, r = (vol_r[f] * s[f]) >> 15;
    acc[2 * f] = kFirst ? l : acc[2 * f] + l;
    acc[2 * f + 1] = kFirst ? r : acc[2 * f + 1] + r;
  }
}

// acc[i] += v[i] for n values (kFirst: acc[i] = v[i]).
template <bool kFirst>
static void add_run(const int32_t* v, int32_t n, int32_t* acc) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128i* a = (__m128i*)(void*)(acc + i);
    const __m128i x = _mm_loadu_si128((const __m128i*)(const void*)(v + i));
    _mm_storeu_si128(a, kFirst ? x : _mm_add_epi32(_mm_loadu_si128(a), x));
  }
#endif
  for (; i < n; ++i) acc[i] = kFirst ? v[i] : acc[i] + v[i];
}

// Every voice over a run of n frames: the dry sums, the reverb sends, the capture values and
// the noise register; then the events in the frame-by-frame order. -> false, with the SPU as
// it was, when a voice fetches a block that capture or reverb writes during the run: the
// frame-by-frame order then decides what it reads.
static bool voices_run(const MixCall& mc, int32_t n) {
  static SpuState s_before;
  Run& run = s_run;
  uint32_t active = 0;
  for (int v = 0; v < SPU_VOICES; ++v)
    if (g_spu.voices[v].active) active |= 1u << v;
  if (active) s_before = g_spu;
  if (mc.non & active)
    noise_run<true>(mc.ctrl, n, run.noise);
  else
    noise_run<false>(mc.ctrl, n, nullptr);
  const bool events = g_debug_query_rings != 0;
  s_run_event_count = 0;
  s_late_count = 0;
  bool dry_set = false, send_set = false, cap_set[2] = {false, false};

  for (uint32_t m = active | mc.sweeping; m; m &= m - 1) {
    const int v = (int)lowest_voice(m);
    const VoiceCall& vc = mc.voice[v];
    SweepEnvelope* sweep = g_spu.sweep_voice_env[v];
    const bool swept = mc.sweeping & (1u << v);
    if (!(active & (1u << v))) {
      volume_run(&sweep[0], vc.vol_reg[0], n, nullptr);
      volume_run(&sweep[1], vc.vol_reg[1], n, nullptr);
      continue;
    }
    const bool noise = mc.non & (1u << v), wide = g_spu.voices[v].env > ENV_MAX;
    const int32_t played = noise ? (wide ? voice_run<true, true>(v, n, mc, events, run.voice)
                                         : voice_run<true, false>(v, n, mc, events, run.voice))
                                 : (wide ? voice_run<false, true>(v, n, mc, events, run.voice)
                                         : voice_run<false, false>(v, n, mc, events, run.voice));
    if (played < 0) {
      g_spu = s_before;
      return false;
    }
    // A voice that ended plays zeros for the rest of the run.
    clear(&run.voice[played], sizeof run.voice[0] * (size_t)(n - played));
    // Voices with reverb are summed into the sends, the others into the dry sums; the sends
    // are added to the dry sums afterwards.
    const bool reverb = mc.eon & (1u << v);
    int32_t* acc = reverb ? run.send : run.dry;
    bool& set = reverb ? send_set : dry_set;
    if (swept) {
      volume_run(&sweep[0], vc.vol_reg[0], n, run.vol[0]);
      volume_run(&sweep[1], vc.vol_reg[1], n, run.vol[1]);
      if (set)
        sum_swept<false>(run.voice, n, run.vol[0], run.vol[1], acc);
      else
        sum_swept<true>(run.voice, n, run.vol[0], run.vol[1], acc);
    } else {
      const int32_t vol_l = (int16_t)(uint16_t)(vc.vol_reg[0] * 2);
      const int32_t vol_r = (int16_t)(uint16_t)(vc.vol_reg[1] * 2);
      if (set)
        sum_fixed<false>(run.voice, n, vol_l, vol_r, acc);
      else
        sum_fixed<true>(run.voice, n, vol_l, vol_r, acc);
    }
    set = true;
    if (v == 1 || v == 3) {
      memcpy(run.cap[v == 3], run.voice, sizeof run.voice[0] * (size_t)n);
      cap_set[v == 3] = true;
    }
  }
  const size_t sums = sizeof run.dry[0] * 2 * (size_t)n;
  if (!send_set) clear(run.send, sums);
  if (!dry_set)
    add_run<true>(run.send, 2 * n, run.dry);
  else if (send_set)
    add_run<false>(run.send, 2 * n, run.dry);
  for (int k = 0; k < 2; ++k)
    if (!cap_set[k]) clear(run.cap[k], sizeof run.cap[k][0] * (size_t)n);

  if (s_run_event_count == 0) return true;
  RunEvent* ev = s_run_events;
  std::sort(ev, ev + s_run_event_count,
            [](const RunEvent& a, const RunEvent& b) { return a.key < b.key; });
  for (int32_t i = 0; i < s_run_event_count; ++i)
    spu_record_event(ev[i].kind, ev[i].key & 31, ev[i].addr);
  return true;
}

// Each of n 32-bit values clamped to 16 bits.
static void clamp_run(const int32_t* v, int32_t n, int16_t* out) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128((const __m128i*)(const void*)(v + i));
    const __m128i b = _mm_loadu_si128((const __m128i*)(const void*)(v + i + 4));
    _mm_storeu_si128((__m128i*)(void*)(out + i), _mm_packs_epi32(a, b));
  }
#endif
  for (; i < n; ++i) out[i] = (int16_t)spu_clamp16(v[i]);
}

// The CD input of n frames into in (interleaved, zeros once the ring is empty), and into the
// sums when it is heard.
static void cd_run(const MixCall& mc, int32_t n, int16_t* in) {
  SpuCdInput& cd = g_spu_cd;
  const int32_t taken = cd.frame_count < n ? cd.frame_count : n;
  for (int32_t done = 0; done < taken;) {
    int32_t piece = taken - done;
    if (piece > SPU_CD_RING_FRAMES - cd.read_pos) piece = SPU_CD_RING_FRAMES - cd.read_pos;
    memcpy(&in[2 * done], &cd.ring[2 * cd.read_pos], sizeof in[0] * 2 * (size_t)piece);
    cd.read_pos = (cd.read_pos + piece) % SPU_CD_RING_FRAMES;
    done += piece;
  }
  cd.frame_count -= taken;
  clear(&in[2 * taken], sizeof in[0] * 2 * (size_t)(n - taken));
  if (mc.cd_on && cd.push_frames > 0) cd.underflow_frames += (uint64_t)(n - taken);
  if (!mc.cd_on) return;
  Run& run = s_run;
  for (int32_t f = 0; f < n; ++f) {
    const int32_t l = (in[2 * f] * mc.cd_l) >> 15, r = (in[2 * f + 1] * mc.cd_r) >> 15;
    run.dry[2 * f] += l;
    run.dry[2 * f + 1] += r;
    if (mc.cd_reverb) {
      run.send[2 * f] += l;
      run.send[2 * f + 1] += r;
    }
  }
}

// The four capture buffers over n frames; the position starts inside its buffer, so every
// word stays below the fourth buffer's end.
static void capture_run(int32_t first, int32_t end, const int16_t* cd) {
  const Run& run = s_run;
  uint32_t pos = g_spu.capture_pos;
  for (int32_t f = first; f < end; ++f) {
    uint8_t* c = &spu_ram[pos];
    memcpy(c + CAPTURE_CD_L, &cd[2 * f], 2);
    memcpy(c + CAPTURE_CD_R, &cd[2 * f + 1], 2);
    memcpy(c + CAPTURE_VOICE1, &run.cap[0][f], 2);
    memcpy(c + CAPTURE_VOICE3, &run.cap[1][f], 2);
    pos = (pos + 2) & CAPTURE_MASK;
  }
  g_spu.capture_pos = pos;
}

// Main volume, mix and clamp of frames from..n - 1 at fixed main volumes, four frames at a
// time; -> the frames done. Adds their non-zero frames and raises *peak.
static int32_t output_fixed(int32_t main_l, int32_t main_r, int32_t n, int16_t* out,
                            uint64_t* nonzero, int32_t* peak) {
  int32_t f = 0;
#if defined(__SSE2__)
  const Run& run = s_run;
  const __m128i zero = _mm_setzero_si128(), flip = _mm_set1_epi16((int16_t)0x8000);
  const __m128i vol = _mm_setr_epi16((int16_t)main_l, 0, (int16_t)main_r, 0, (int16_t)main_l, 0,
                                     (int16_t)main_r, 0);
  __m128i silent = zero, top = flip;
  for (; f + 4 <= n; f += 4) {
    const __m128i* d = (const __m128i*)(const void*)&run.dry[2 * f];
    const __m128i* r = (const __m128i*)(const void*)&run.rev[2 * f];
    // The pack is clamp16 of each sum; the products fit 32 bits, and packing them again is
    // the limit at 32,767 (no product leaves -32,768..32,768).
    const __m128i mix = _mm_packs_epi32(_mm_add_epi32(_mm_loadu_si128(d), _mm_loadu_si128(r)),
                                        _mm_add_epi32(_mm_loadu_si128(d + 1), _mm_loadu_si128(r + 1)));
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(mix, zero), vol), 15);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(mix, zero), vol), 15);
    const __m128i o = _mm_packs_epi32(lo, hi);
    _mm_storeu_si128((__m128i*)(void*)&out[2 * f], o);
    // Loudness with the magnitudes' top bit flipped, so signed compares order them as
    // unsigned; a frame's two halves end up equal.
    const __m128i a = _mm_xor_si128(_mm_max_epi16(o, _mm_sub_epi16(zero, o)), flip);
    top = _mm_max_epi16(top, _mm_max_epi16(a, _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xB1), 0xB1)));
    silent = _mm_sub_epi32(silent, _mm_cmpeq_epi32(o, zero));
  }
  alignas(16) int32_t s[4];
  alignas(16) int16_t t[8];
  _mm_store_si128((__m128i*)(void*)s, silent);
  _mm_store_si128((__m128i*)(void*)t, top);
  for (int k = 0; k < 4; ++k) *nonzero += (uint32_t)(f / 4) - (uint32_t)s[k];
  for (int k = 0; k < 8; ++k) {
    const int32_t m = (uint16_t)(t[k] ^ (int16_t)0x8000);
    if (m > *peak) *peak = m;
  }
#else
  (void)main_l, (void)main_r, (void)n, (void)out, (void)nonzero, (void)peak;
#endif
  return f;
}

// The rest of n frames after the voices: voices-only frames for tap 3 (the call's first run
// only), CD input, capture, noise, reverb, main volume; -> the run's peak.
static int32_t frames_run(const MixCall& mc, int16_t* out, int32_t n, bool first_run) {
  Run& run = s_run;
  if (first_run) clamp_run(run.dry, 2 * n, s_voices_only);
  cd_run(mc, n, run.cd);
  // Capture and reverb write apart from each other, so each may run ahead of the other; a late
  // block waits for both to reach its frame.
  std::sort(s_late, s_late + s_late_count,
            [](const LateBlock& a, const LateBlock& b) { return a.frame < b.frame; });
  int32_t done = 0;
  for (int32_t i = 0; i <= s_late_count; ++i) {
    const int32_t end = i < s_late_count ? s_late[i].frame : n;
    capture_run(done, end, run.cd);
    reverb_run(&run.send[2 * done], end - done, mc.reverb_write, &run.rev[2 * done]);
    done = end;
    if (i < s_late_count) {
      SpuVoice& vo = g_spu.voices[s_late[i].v];
      load_block(s_late[i].v, vo, s_late[i].addr, vo.decoded);
    }
  }

  int32_t peak = 0;
  uint64_t nonzero = 0;
  SweepEnvelope* main_env = g_spu.sweep_main_env;
  const bool swept_l = mc.main_reg_l & 0x8000, swept_r = mc.main_reg_r & 0x8000;
  int32_t f = 0;
  if (!swept_l && !swept_r)
    f = output_fixed(volume_of(mc.main_reg_l, main_env[0]), volume_of(mc.main_reg_r, main_env[1]),
                     n, out, &nonzero, &peak);
  for (; f < n; ++f) {
    const int32_t main_l = volume_of(mc.main_reg_l, main_env[0]);
    const int32_t main_r = volume_of(mc.main_reg_r, main_env[1]);
    if (swept_l) sweep_env_step(&main_env[0], mc.main_reg_l);
    if (swept_r) sweep_env_step(&main_env[1], mc.main_reg_r);
    const int32_t m = output_frame(main_l, main_r, run.dry[2 * f], run.dry[2 * f + 1],
                                   run.rev[2 * f], run.rev[2 * f + 1], &out[2 * f]);
    nonzero += m != 0;
    if (m > peak) peak = m;
  }
  g_spu.nonzero_frames += nonzero;
  return peak;
}

// -> the call's peak.
static int32_t mix_voice_major(int16_t* out, int32_t count, const MixCall& mc, bool any_active) {
  int32_t call_peak = 0;
  for (int32_t done = 0; done < count; done += SPU_RENDER_MAX) {
    const int32_t n = count - done < SPU_RENDER_MAX ? count - done : SPU_RENDER_MAX;
    const int32_t peak = voices_run(mc, n)
                             ? frames_run(mc, out + 2 * done, n, done == 0)
                             : mix_frames(out + 2 * done, done, n, mc, any_active, false, nullptr);
    if (peak > call_peak) call_peak = peak;
  }
  return call_peak;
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
    static MixCall mc;
    begin_call(mc, ctrl, any_active);
    // Voice by voice needs the interrupt unarmed, no tap, and capture and reverb apart (the
    // reverb then never reads what capture writes).
    if (!tap_on && !mc.irq_armed && mc.reverb_base >= mc.unwritten_lo &&
        g_spu.capture_pos <= CAPTURE_MASK && !s_frame_major) {
      g_spu.last_peak = mix_voice_major(out, count, mc, any_active);
      ++s_voice_major_calls;
    } else {
      g_spu.last_peak = mix_frames(out, 0, count, mc, any_active, tap_on, taps);
    }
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
