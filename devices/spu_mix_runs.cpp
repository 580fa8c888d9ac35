// The SPU mixer voice by voice, for calls without an armed interrupt or the shadow tap.
//
// Design: no voice sees what another does within a frame, and the rest of a frame needs only
// their sums. So each active voice plays a whole run of frames (at most SPU_RENDER_MAX) with
// its state in locals, and its outputs are summed per frame; then the CD input, capture,
// reverb and main volume go over the run. The noise register is worked out per frame first;
// the voices' block-end events wait in a buffer and are recorded in the order of the
// frame-by-frame path (frame, then voice). What a voice reads must not depend on that order:
// a block that capture or reverb writes during the run is read by a stopping voice at its
// frame's place among those writes (the voice plays nothing of it), and by any other voice
// not at all: the run is undone and goes frame by frame (spu_mix_frames).
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "debug/debug_server.h"
#include "devices/spu_mix.h"

namespace {
// One run of at most SPU_RENDER_MAX frames.
struct Run {
  int32_t dry[2 * SPU_RENDER_MAX];
  int32_t send[2 * SPU_RENDER_MAX];
  int32_t rev[2 * SPU_RENDER_MAX];
  int16_t cap[2][SPU_RENDER_MAX];      // voice 1, voice 3
  int16_t cd[2 * SPU_RENDER_MAX];      // the CD input
  int16_t levels[SPU_RENDER_MAX + 8];  // one voice's envelope levels over a stretch
  // One voice's blocks of the run, behind the three samples before the first; it fetches at
  // most one block a frame. The room behind the buffers is for stretch8's last group.
  int16_t stream[3 + SPU_BLOCK_SAMPLES * (SPU_RENDER_MAX + 1) + 64];
  int16_t noise[SPU_RENDER_MAX + 8];  // the noise register as each frame hears it
  int16_t voice[SPU_RENDER_MAX + 8];  // one voice's outputs, and room for stretch8's last group
  int16_t vol[2][SPU_RENDER_MAX];     // one voice's volumes, while one is swept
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

// The noise register's next bit from its bits 10..15: 1 ^ bit 15 ^ bit 12 ^ bit 11 ^ bit 10.
struct NoiseFeedback {
  uint8_t bit[64];
  constexpr NoiseFeedback() : bit() {
    for (uint32_t x = 0; x < 64; ++x)
      bit[x] = (uint8_t)(1u ^ ((x >> 5) & 1) ^ ((x >> 2) & 1) ^ ((x >> 1) & 1) ^ (x & 1));
  }
};
constexpr NoiseFeedback k_noise_feedback;

// The noise register x after s steps. A step shifts in a bit from bits 10..15, so the first
// eleven bits shifted in all come from x: step j's is bit 15 - j of ~(x ^ x << 3 ^ x << 4 ^
// x << 5).
static uint32_t noise_steps(uint32_t x, uint32_t s) {
  for (; s >= 11; s -= 11) {
    const uint32_t y = x ^ x << 3 ^ x << 4 ^ x << 5;
    x = (x << 11 | (~y >> 5 & 0x7FF)) & 0xFFFF;
  }
  if (s) {
    const uint32_t y = x ^ x << 3 ^ x << 4 ^ x << 5;
    x = (x << s | (~y >> (16 - s) & ((1u << s) - 1))) & 0xFFFF;
  }
  return x;
}

// The noise register over n frames; kHeard: heard gets the value each frame plays, the one
// from before that frame's step.
template <bool kHeard>
static void noise_run(uint16_t ctrl, int32_t n, int16_t* heard) {
  const int32_t dec = ((ctrl >> 8) & 3) + 4;
  const int32_t period = 0x20000 >> ((ctrl >> 10) & 0xF);
  int32_t timer = g_spu.noise_timer;
  uint32_t lfsr = g_spu.noise_lfsr;
  if (!kHeard && timer >= 0) {
    // Unheard, only the steps count. A timer the frame took below zero comes back into
    // 0..period - 1 (at most two periods added, as dec < 2 x period), so from the first step
    // on it stays there: its last value is that of timer - n x dec, and the steps are one
    // per period passed or, with dec > period, one per frame from the first.
    const int32_t left = timer - n * dec;
    if (left >= 0) {
      g_spu.noise_timer = left;
      return;
    }
    const int32_t end = (left % period + period) % period;
    const uint32_t steps = (uint32_t)(period >= dec ? (end - left) / period : n - timer / dec);
    g_spu.noise_timer = end;
    g_spu.noise_lfsr = (uint16_t)noise_steps(lfsr, steps);
    return;
  }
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

// The levels of up to m frames of envelope phase kPhase, its counter carrying where it does,
// up to a frame whose step leaves the phase or ends the voice: an attack at the top, a decay
// below the sustain level, a release to 0. Frame k plays levels[k]. -> the frames; level and
// c (below 0x8000) become those after their steps.
template <uint8_t kPhase>
static uint32_t phase_levels(int32_t& level, uint32_t& c, const SpuAdsrRates& r, uint32_t m,
                             int16_t* levels) {
  const SpuPhaseRate& pr = r.phase[kPhase];
  if (kPhase == SPU_ATTACK && level >= ENV_MAX) return 0;
  SpuRateStep rs = pr.at(level);
  for (uint32_t k = 0; k < m; ++k) {
    levels[k] = (int16_t)level;
    const uint32_t next_c = c + rs.inc;
    if (!(next_c & 0x8000u)) {
      c = next_c;
      continue;
    }
    int32_t next = level + rs.step;
    if (kPhase == SPU_ATTACK) {
      if (next >= ENV_MAX) {
        // At the top the attack turns into decay, in the frame after this one.
        level = ENV_MAX;
        c = 0;
        return k + 1;
      }
    } else if (kPhase == SPU_DECAY) {
      if (next < 0) next = 0;
      if ((uint32_t)next < r.sustain_level) return k;
    } else if (kPhase == SPU_SUSTAIN) {
      next = next < 0 ? 0 : next > ENV_MAX ? ENV_MAX : next;
    } else if (next <= 0) {
      return k;
    }
    level = next;
    c = 0;
    rs = pr.at(level);
  }
  return m;
}

// phase_levels of the voice's phase; *env and *counter become the level and counter after
// the frames.
static uint32_t stepped_levels(uint16_t* env, uint32_t* counter, uint8_t phase,
                               const SpuAdsrRates& r, uint32_t m, int16_t* levels) {
  int32_t level = *env;
  uint32_t c = *counter, k;
  switch (phase) {
    case SPU_ATTACK:
      k = phase_levels<SPU_ATTACK>(level, c, r, m, levels);
      break;
    case SPU_DECAY:
      k = phase_levels<SPU_DECAY>(level, c, r, m, levels);
      break;
    case SPU_SUSTAIN:
      k = phase_levels<SPU_SUSTAIN>(level, c, r, m, levels);
      break;
    default:
      k = phase_levels<SPU_RELEASE>(level, c, r, m, levels);
      break;
  }
  *env = (uint16_t)level;
  *counter = c;
  return k;
}

#if defined(__SSE2__)
// Eight frames of a stretch from position p on: their interpolated samples (or noise), at
// the levels given; p moves past them.
template <bool kNoise>
static inline __m128i group8(const int16_t* window, const int16_t* noise, uint32_t& p,
                             uint32_t pitch, __m128i level) {
  __m128i raw;
  if (kNoise) {
    raw = _mm_loadu_si128((const __m128i*)(const void*)noise);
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
        const __m128d w =
            _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(
                             (const __m128i*)(const void*)spu_gauss_rows.row[(p >> 4) & 0xFF].w)),
                         (const double*)(const void*)spu_gauss_rows.row[(p1 >> 4) & 0xFF].w);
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
  return _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
}
#endif

// The m frames of a stretch, eight at a time, at levels of at most 0x7FFF (so no output
// needs a clamp): frame k interpolates at window + ((pos + k x pitch) >> 12), or plays
// noise[k], at levels[k] (kStepped) or env. The last group reads up to seven frames' inputs
// past the stretch and writes as many outputs past it (the buffers leave room, and the
// frames after the stretch write theirs later). -> the frames done: all, or none without
// vectors.
template <bool kNoise, bool kStepped>
static inline uint32_t stretch8(const int16_t* window, const int16_t* noise, uint32_t pos,
                                uint32_t pitch, uint32_t m, uint16_t env, const int16_t* levels,
                                int16_t* out) {
#if defined(__SSE2__)
  const __m128i fixed = _mm_set1_epi16((int16_t)env);
  uint32_t p = pos, k = 0;
  for (; k < m; k += 8) {
    const __m128i level =
        kStepped ? _mm_loadu_si128((const __m128i*)(const void*)(levels + k)) : fixed;
    _mm_storeu_si128((__m128i*)(void*)(out + k),
                     group8<kNoise>(window, noise + k, p, pitch, level));
  }
  return m;
#else
  (void)window, (void)noise, (void)pos, (void)pitch, (void)m, (void)env, (void)levels, (void)out;
  return 0;
#endif
}

constexpr uint32_t BLOCK_END = SPU_BLOCK_SAMPLES << 12;  // a block's end as a position

// The frames a stretch from position pos of the voice's current block may take, at most
// limit: while each frame's pitch step stays inside a block, and on over a block's end into
// the next one where the voice plays on into it at the same pace: the block does not stop the
// voice, the next one lies where the run does not write, no whole sample is left over at the
// change (it would wait for the frame after the fetch), and the fetch comes within limit.
static uint32_t reach(const SpuVoice& vo, const SpuMixCall& mc, uint32_t pos, uint32_t pitch,
                      uint32_t limit) {
  if (!pitch) return limit;
  uint8_t flags = vo.flags;
  uint32_t cur = vo.cur_addr, repeat = vo.repeat_addr;
  for (uint32_t end = BLOCK_END;; end += BLOCK_END) {
    const uint32_t m = (end - 1 - pos) / pitch;  // frames whose steps stay before end
    if (m >= limit) return limit;
    // Frame m steps over the end, frame m + 1 fetches the next block.
    if (m + 1 >= limit || pos + (m + 1) * pitch >= end + 0x1000u) return m;
    if ((flags & SPU_BLOCK_END) && !(flags & SPU_BLOCK_REPEAT)) return m;
    uint32_t addr = (flags & SPU_BLOCK_END ? repeat : cur) & SPU_RAM_MASK;
    if (addr > FETCH_LAST) addr = 0;
    if (addr < mc.unwritten_lo || addr + 16 > mc.unwritten_hi) return m;
    flags = spu_ram[addr + 1];
    if (flags & SPU_BLOCK_LOOP_START) repeat = addr;
    cur = (addr + 16) & SPU_RAM_MASK;
  }
}

// The blocks that m frames of a stretch from position pos reach (as reach allows), fetched
// behind the current one at blocks, each at the frame that plays it first (first + k); -> how
// many.
static uint32_t fetch_ahead(int v, SpuVoice& vo, int32_t first, uint32_t pos, uint32_t pitch,
                            uint32_t m, bool events, int16_t* blocks) {
  uint32_t count = 0;
  if (!pitch) return 0;
  for (uint32_t end = BLOCK_END;; end += BLOCK_END) {
    const uint32_t k = (end - 1 - pos) / pitch + 1;  // the frame that plays the next block
    if (k >= m) return count;
    uint8_t kind;
    uint32_t event_addr = 0;
    uint32_t addr = spu_next_block(vo, &kind, &event_addr);
    if (kind && events)
      s_run_events[s_run_event_count++] = {event_addr, (uint16_t)((first + (int32_t)k) << 5 | v),
                                           kind};
    if (addr > FETCH_LAST) addr = 0;
    ++count;
    spu_load_block(v, vo, addr, blocks + count * SPU_BLOCK_SAMPLES);
  }
}

// One active voice over n frames, its outputs into out; -> the frames it played, the last of
// them being the one it ended in when it ends within the run, or -1 as soon as it fetches a
// block the run writes to (its state is then left half-way). kWide: the envelope starts
// above 0x7FFF (only a restored state does that); below it no output needs a clamp, and no
// step takes it back up.
//
// Most frames only step the envelope within its phase and advance the pitch counter: over a
// stretch of them frame k samples at the first one's position plus k x pitch, also past a
// block's end where the voice plays on into the next block at the same pace (reach), at a
// level that stays or steps as the counter carries. The frame that ends a stretch, and any
// the stretch cannot describe (the envelope leaving its phase, whole samples left over at a
// block's end, a block that stops the voice or lies where the run writes), take the general
// step.
template <bool kNoise, bool kWide>
static int32_t voice_run(int v, int32_t n, const SpuMixCall& mc, bool events, int16_t* out) {
  const SpuVoiceCall& vc = mc.voice[v];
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
  SpuAdsrShortcut adsr;
  adsr.set(env, env_phase, vc.rates);
  int32_t f = 0;
  for (;;) {
    if (idx >= SPU_BLOCK_SAMPLES) {
      uint8_t kind;
      uint32_t event_addr = 0;
      uint32_t addr = spu_next_block(vo, &kind, &event_addr);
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
        spu_load_block(v, vo, addr, stream + block);
      else if (kind == SPU_EV_END_STOP)
        s_late[s_late_count++] = {f, v, addr};  // its samples play at level 0
      else
        return -1;
      idx = 0;
    }
    const int16_t* window = stream + block - 3;

    if (!adsr.full && counter < 0x8000u && phase < 0x1000u) {
      const uint32_t pos = idx << 12 | phase;
      uint32_t m = reach(vo, mc, pos, pitch, (uint32_t)(n - f));
      // Frames before the envelope counter carries; when it carries within the stretch, each
      // frame's level comes from a table.
      const uint32_t plain = adsr.inc ? (0x7FFFu - counter) / adsr.inc : m;
      const bool stepped = !kWide && plain < m;
      m = stepped ? stepped_levels(&env, &counter, env_phase, vc.rates, m, s_run.levels)
                  : std::min(m, plain);
      if (m) {
        const uint32_t ahead = fetch_ahead(v, vo, f, pos, pitch, m, events, stream + block);
        uint32_t k = 0, p = pos;
        if (stepped) {
          const int16_t* levels = s_run.levels;
          k = stretch8<kNoise, true>(window, noise + f, p, pitch, m, 0, levels, out + f);
          for (p += k * pitch; k < m; ++k, p += pitch) {
            const int32_t raw = kNoise ? noise[f + k] : spu_gauss_at(window + (p >> 12), p);
            out[f + k] = (int16_t)((raw * (int32_t)levels[k]) >> 15);
          }
          adsr.set(env, env_phase, vc.rates);
        } else {
          if (!kWide)
            k = stretch8<kNoise, false>(window, noise + f, p, pitch, m, env, nullptr, out + f);
          for (p += k * pitch; k < m; ++k, p += pitch) {
            const int32_t raw = kNoise ? noise[f + k] : spu_gauss_at(window + (p >> 12), p);
            const int32_t s = (raw * (int32_t)env) >> 15;
            out[f + k] = (int16_t)(kWide ? spu_clamp16(s) : s);
          }
          counter += m * adsr.inc;
        }
        p = pos + m * pitch;
        block += ahead * SPU_BLOCK_SAMPLES;
        idx = (p >> 12) - ahead * SPU_BLOCK_SAMPLES;  // 28: the block just ran out
        phase = p & 0xFFF;
        f += (int32_t)m;
        if (f == n) break;
        if (idx >= SPU_BLOCK_SAMPLES) continue;
        window = stream + block - 3;
      }
    }

    const int32_t raw = kNoise ? noise[f] : spu_gauss_at(window + idx, phase);
    const int32_t s = (raw * (int32_t)env) >> 15;
    out[f++] = (int16_t)(kWide ? spu_clamp16(s) : s);
    bool ended = false;
    if (!adsr.full && !((counter + adsr.inc) & 0x8000u)) {
      counter += adsr.inc;
    } else {
      spu_adsr_advance(env, counter, env_phase, vc.rates);
      adsr.set(env, env_phase, vc.rates);
      ended = env_phase == SPU_RELEASE && env == 0;
    }
    spu_pitch_step(phase, idx, pitch);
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
  const __m128i vol =
      _mm_setr_epi16((int16_t)vol_l, 0, (int16_t)vol_r, 0, (int16_t)vol_l, 0, (int16_t)vol_r, 0);
  const __m128i zero = _mm_setzero_si128();
  for (; f + 8 <= m; f += 8) {
    const __m128i x = _mm_loadu_si128((const __m128i*)(const void*)(s + f));
    const __m128i lo = _mm_unpacklo_epi16(x, zero), hi = _mm_unpackhi_epi16(x, zero);
    const __m128i pair[4] = {_mm_unpacklo_epi32(lo, lo), _mm_unpackhi_epi32(lo, lo),
                             _mm_unpacklo_epi32(hi, hi), _mm_unpackhi_epi32(hi, hi)};
#pragma GCC unroll 4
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
static bool voices_run(const SpuMixCall& mc, int32_t n) {
  static SpuState s_before;
  Run& run = s_run;
  const uint32_t active = spu_active_voices();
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
    const int v = (int)spu_lowest_voice(m);
    const SpuVoiceCall& vc = mc.voice[v];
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
// sums when it is heard; -> the frames taken from the ring.
static int32_t cd_run(const SpuMixCall& mc, int32_t n, int16_t* in) {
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
  if (!mc.cd_on) return taken;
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
  return taken;
}

// The four capture buffers over frames first..end - 1; the position starts inside its buffer,
// so every word stays below the fourth buffer's end. At an even position the four buffers'
// words lie apart, so each buffer takes its frames in one piece up to where it wraps; the CD
// buffers take zeros once the CD input has ended (cd_frames).
static void capture_run(int32_t first, int32_t end, const int16_t* cd, int32_t cd_frames) {
  const Run& run = s_run;
  uint32_t pos = g_spu.capture_pos;
  while (!(pos & 1) && first < end) {
    const int32_t piece = std::min(end - first, (int32_t)((CAPTURE_MASK + 1 - pos) / 2));
    uint8_t* c = &spu_ram[pos];
    memcpy(c + CAPTURE_VOICE1, &run.cap[0][first], sizeof run.cap[0][0] * (size_t)piece);
    memcpy(c + CAPTURE_VOICE3, &run.cap[1][first], sizeof run.cap[1][0] * (size_t)piece);
    if (first >= cd_frames) {
      clear(c + CAPTURE_CD_L, 2 * (size_t)piece);
      clear(c + CAPTURE_CD_R, 2 * (size_t)piece);
    } else {
      for (int32_t f = 0; f < piece; ++f) {
        memcpy(c + CAPTURE_CD_L + 2 * f, &cd[2 * (first + f)], 2);
        memcpy(c + CAPTURE_CD_R + 2 * f, &cd[2 * (first + f) + 1], 2);
      }
    }
    first += piece;
    pos = (pos + 2 * (uint32_t)piece) & CAPTURE_MASK;
  }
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

// Main volume, mix and clamp of the run's frames at fixed main volumes, four at a time; -> the
// frames done. Adds their non-zero frames and raises *peak.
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
    const __m128i mix =
        _mm_packs_epi32(_mm_add_epi32(_mm_loadu_si128(d), _mm_loadu_si128(r)),
                        _mm_add_epi32(_mm_loadu_si128(d + 1), _mm_loadu_si128(r + 1)));
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(mix, zero), vol), 15);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(mix, zero), vol), 15);
    const __m128i o = _mm_packs_epi32(lo, hi);
    _mm_storeu_si128((__m128i*)(void*)&out[2 * f], o);
    // Loudness with the magnitudes' top bit flipped, so signed compares order them as
    // unsigned; a frame's two halves end up equal.
    const __m128i a = _mm_xor_si128(_mm_max_epi16(o, _mm_sub_epi16(zero, o)), flip);
    top = _mm_max_epi16(top,
                        _mm_max_epi16(a, _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xB1), 0xB1)));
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
// only), CD input, capture, reverb, main volume; -> the run's peak.
static int32_t frames_run(const SpuMixCall& mc, int16_t* out, int32_t n, bool first_run) {
  Run& run = s_run;
  if (first_run) clamp_run(run.dry, 2 * n, spu_voices_only);
  const int32_t cd_frames = cd_run(mc, n, run.cd);
  // Capture and reverb write apart from each other, so each may run ahead of the other; a late
  // block waits for both to reach its frame.
  std::sort(s_late, s_late + s_late_count,
            [](const LateBlock& a, const LateBlock& b) { return a.frame < b.frame; });
  int32_t done = 0;
  for (int32_t i = 0; i <= s_late_count; ++i) {
    const int32_t end = i < s_late_count ? s_late[i].frame : n;
    capture_run(done, end, run.cd, cd_frames);
    reverb_run(&run.send[2 * done], end - done, mc.reverb_write, &run.rev[2 * done]);
    done = end;
    if (i < s_late_count) {
      SpuVoice& vo = g_spu.voices[s_late[i].v];
      spu_load_block(s_late[i].v, vo, s_late[i].addr, vo.decoded);
    }
  }

  int32_t peak = 0;
  uint64_t nonzero = 0;
  SweepEnvelope* main_env = g_spu.sweep_main_env;
  const bool swept_l = mc.main_reg_l & 0x8000, swept_r = mc.main_reg_r & 0x8000;
  int32_t f = 0;
  if (!swept_l && !swept_r)
    f = output_fixed(spu_volume_of(mc.main_reg_l, main_env[0]),
                     spu_volume_of(mc.main_reg_r, main_env[1]), n, out, &nonzero, &peak);
  for (; f < n; ++f) {
    const int32_t main_l = spu_volume_of(mc.main_reg_l, main_env[0]);
    const int32_t main_r = spu_volume_of(mc.main_reg_r, main_env[1]);
    if (swept_l) sweep_env_step(&main_env[0], mc.main_reg_l);
    if (swept_r) sweep_env_step(&main_env[1], mc.main_reg_r);
    const int32_t m = spu_output_frame(main_l, main_r, run.dry[2 * f], run.dry[2 * f + 1],
                                       run.rev[2 * f], run.rev[2 * f + 1], &out[2 * f]);
    nonzero += m != 0;
    if (m > peak) peak = m;
  }
  g_spu.nonzero_frames += nonzero;
  return peak;
}

int32_t spu_mix_voice_major(int16_t* out, int32_t count, const SpuMixCall& mc, bool any_active) {
  int32_t call_peak = 0;
  for (int32_t done = 0; done < count; done += SPU_RENDER_MAX) {
    const int32_t n = count - done < SPU_RENDER_MAX ? count - done : SPU_RENDER_MAX;
    const int32_t peak = voices_run(mc, n)
                             ? frames_run(mc, out + 2 * done, n, done == 0)
                             : spu_mix_frames(out + 2 * done, done, n, mc, spu_active_voices(),
                                              any_active, false, nullptr);
    if (peak > call_peak) call_peak = peak;
  }
  return call_peak;
}
