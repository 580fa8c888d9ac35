// The mixer's parts that both of its paths share: spu_voice.cpp (envelopes, ADPCM, the
// frame-by-frame path and spu_render) and spu_mix_runs.cpp (the voice-by-voice path). For
// these two files only.
#pragma once

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devices/spu_diag.h"
#include "devices/spu_shadow.h"
#include "devices/spu_state.h"

constexpr uint32_t FETCH_LAST = 0x7FFF0;  // the last address a whole block fits at
constexpr int32_t ENV_MAX = 0x7FFF;
constexpr uint32_t CAPTURE_CD_L = 0x000, CAPTURE_CD_R = 0x400, CAPTURE_VOICE1 = 0x800,
                   CAPTURE_VOICE3 = 0xC00;
constexpr uint32_t CAPTURE_MASK = 0x3FF;
constexpr uint32_t CAPTURE_END = 0x1000;  // above the highest byte an even position writes

// ---- Envelopes ----

struct SpuRateStep {
  int32_t step;
  uint32_t inc;
};

// One envelope phase's rate, worked out once for its register values. Only the exponential
// modes depend on the level: a falling one scales its step by the level, a rising one takes
// a slower step (or increment) from 0x6000 on.
struct SpuPhaseRate {
  SpuRateStep low;   // below 0x6000 (every level for the linear modes); unscaled when falling
  SpuRateStep high;  // from 0x6000 on
  bool scaled;       // exponential and falling

  SpuRateStep at(int32_t level) const {
    if (scaled) return {(low.step * level) >> 15, low.inc};
    return level >= 0x6000 ? high : low;
  }
};

// The four ADSR phases of one register pair.
struct SpuAdsrRates {
  SpuPhaseRate phase[4];
  uint32_t sustain_level;
};

// Adds the increment; -> true on the carry into bit 15, which lets the level move.
inline bool spu_counter_carry(uint32_t* counter, uint32_t inc) {
  *counter += inc;
  if (!(*counter & 0x8000u)) return false;
  *counter = 0;
  return true;
}

// The envelope's level, counter and phase, as the voice holds them or as locals of a run.
// Where a caller keeps it out of line, its copy stays the caller's own.
static inline void spu_adsr_advance(uint16_t& env, uint32_t& counter, uint8_t& phase,
                                    const SpuAdsrRates& r) {
  int32_t level = env;
  if (phase == SPU_ATTACK) {
    if (level < ENV_MAX) {
      const SpuRateStep rs = r.phase[SPU_ATTACK].at(level);
      if (!spu_counter_carry(&counter, rs.inc)) return;
      level += rs.step;
      env = (uint16_t)(level > ENV_MAX ? ENV_MAX : level);
      return;
    }
    phase = SPU_DECAY;  // the decay step runs in this same frame
  }
  switch (phase) {
    case SPU_DECAY: {
      const SpuRateStep rs = r.phase[SPU_DECAY].at(level);
      if (!spu_counter_carry(&counter, rs.inc)) return;
      level += rs.step;
      env = (uint16_t)(level < 0 ? 0 : level);
      if (env < r.sustain_level) phase = SPU_SUSTAIN;
      return;
    }
    case SPU_SUSTAIN: {
      const SpuRateStep rs = r.phase[SPU_SUSTAIN].at(level);
      if (!spu_counter_carry(&counter, rs.inc)) return;
      level += rs.step;
      env = (uint16_t)(level < 0 ? 0 : level > ENV_MAX ? ENV_MAX : level);
      return;
    }
    default: {
      const SpuRateStep rs = r.phase[SPU_RELEASE].at(level);
      if (!spu_counter_carry(&counter, rs.inc)) return;
      level += rs.step;
      env = (uint16_t)(level < 0 ? 0 : level);
      return;
    }
  }
}

// An ADSR step that only adds to the counter: the increment of the phase at this level, while
// the counter does not carry, no attack at the top turns into decay and no release has
// reached 0 (which ends the voice after the step).
struct SpuAdsrShortcut {
  uint32_t inc;
  bool full;  // the next step must be the whole one
  void set(uint16_t env, uint8_t phase, const SpuAdsrRates& r) {
    full = (phase == SPU_ATTACK && env >= ENV_MAX) || (phase == SPU_RELEASE && env == 0);
    inc = r.phase[phase < SPU_RELEASE ? phase : (uint8_t)SPU_RELEASE].at(env).inc;
  }
};

// ---- Interpolation and blocks ----

// The Gaussian weights of one pitch-counter fraction i in the order of the four samples they
// weigh (oldest first): entries 255 - i, 511 - i, 256 + i and i.
struct SpuGaussRow {
  int16_t w[4];
};
struct SpuGaussRows {
  SpuGaussRow row[256];
  SpuGaussRows() {
    for (int i = 0; i < 256; ++i)
      row[i] = {{spu_gauss_table[0xFF - i], spu_gauss_table[0x1FF - i], spu_gauss_table[0x100 + i],
                 spu_gauss_table[i]}};
  }
};
extern const SpuGaussRows spu_gauss_rows;

// Four samples, oldest first, at fraction (phase >> 4) & 0xFF.
inline int32_t spu_gauss_at(const int16_t* s, uint32_t phase) {
  const SpuGaussRow& g = spu_gauss_rows.row[(phase >> 4) & 0xFF];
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

// Whole samples of the counter, as far as the block goes (the index is below 28 here).
template <typename Index>
inline void spu_pitch_step(uint32_t& phase, Index& idx, uint32_t pitch) {
  phase += pitch;
  uint32_t n = phase >> 12;
  const uint32_t room = (uint32_t)(SPU_BLOCK_SAMPLES - idx);
  if (n > room) n = room;
  phase -= n << 12;
  idx += (Index)n;
}

// Where a voice goes after the block it just played. A block end also gives its event
// (*kind 0 without one): the jump to the repeat address, or the stop.
inline uint32_t spu_next_block(const SpuVoice& vo, uint8_t* kind, uint32_t* event_addr) {
  *kind = 0;
  if (!(vo.flags & SPU_BLOCK_END)) return vo.cur_addr & SPU_RAM_MASK;
  const uint32_t addr = vo.repeat_addr & SPU_RAM_MASK;
  *kind = (vo.flags & SPU_BLOCK_REPEAT) ? SPU_EV_END_LOOP : SPU_EV_END_STOP;
  *event_addr = (vo.flags & SPU_BLOCK_REPEAT) ? vo.repeat_addr : addr;
  return addr;
}

// ---- A render call ----

// What a render call reads of one voice's registers: no register is written during a call
// (the loop address, which a fetch may store, is never read back by the mixer).
struct SpuVoiceCall {
  uint16_t vol_reg[2];
  uint32_t pitch;
  SpuAdsrRates rates;
  // The register pair the rates were worked out for: the rates are a function of the pair
  // alone, and the pump often renders one frame per call, so they are kept between calls.
  uint16_t rates_lo, rates_hi;
  bool rates_valid;
};

struct SpuMixCall {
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
  SpuVoiceCall voice[SPU_VOICES];
};

// ---- Mixing ----

inline int16_t spu_volume_of(uint16_t reg, const SweepEnvelope& env) {
  return (reg & 0x8000) ? env.level : (int16_t)(uint16_t)(reg * 2);
}

inline void spu_capture_write(bool irq_armed, uint32_t offset, int32_t value) {
  const uint32_t a = (g_spu.capture_pos + offset) & SPU_RAM_MASK;
  // Only a word on the IRQ address's unit (the second byte's unit wraps at 16 bits) can hit.
  const uint32_t unit = spu_reg(SPU_IRQ_ADDR);
  if (irq_armed && ((a >> 3) == unit || (((a + 1) >> 3) & 0xFFFF) == unit))
    spu_irq_test_range(a, a + 1);
  if (a < SPU_RAM_MASK) {  // the word stays inside sound RAM (little-endian, as the host)
    const uint16_t w = (uint16_t)value;
    memcpy(&spu_ram[a], &w, 2);
    return;
  }
  spu_ram[a] = (uint8_t)value;
  spu_ram[(a + 1) & SPU_RAM_MASK] = (uint8_t)((uint32_t)value >> 8);
}

inline uint32_t spu_lowest_voice(uint32_t mask) {
  return (uint32_t)__builtin_ctz(mask);
}

inline uint32_t spu_active_voices(void) {
  uint32_t active = 0;
  for (int v = 0; v < SPU_VOICES; ++v)
    if (g_spu.voices[v].active) active |= 1u << v;
  return active;
}

// Main volume, mix and clamp of one frame; -> its loudness.
inline int32_t spu_output_frame(int32_t main_l, int32_t main_r, int32_t dry_l, int32_t dry_r,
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

// ---- Shared by the two paths ----

// The block at addr (at most FETCH_LAST) decoded into dst, and what its flags say; the
// caller sets the sample index.
void spu_load_block(int v, SpuVoice& vo, uint32_t addr, int16_t* dst);

// Voices-only frames of the current call for tap 3 (its first SPU_RENDER_MAX frames).
extern int16_t spu_voices_only[SPU_RENDER_MAX * 2];

// Frames first .. first + count - 1 of the call frame by frame, `active` the voices active at
// the first of them; -> their peak.
int32_t spu_mix_frames(int16_t* out, int32_t first, int32_t count, const SpuMixCall& mc,
                       uint32_t active, bool any_active, bool tap_on, ShadowTapFrame* taps);
// The whole call voice by voice (the interrupt not armed, no tap); -> its peak.
int32_t spu_mix_voice_major(int16_t* out, int32_t count, const SpuMixCall& mc, bool any_active);
