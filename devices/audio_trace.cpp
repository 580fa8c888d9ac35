// Audio trace: PCM taps, the audio event ring, pump counters and WAV dumps.
//
// Design: each tap is a ring of packed frames (left in the low half, right in the high half,
// which is the byte order of an interleaved i16 buffer) with its frame total, loudness counts
// and peak. A tap has exactly one writer; the host tap is written on the host audio thread
// while the emulation thread may read its statistics or dump it, so the ring words and the
// counters are atomics: relaxed for the ring and the loudness counts, release/acquire for the
// frame total that publishes them. The event ring and the pump counters belong to the
// emulation thread alone. audio_trace_init clears counters and events, never ring contents
// or tap rates.
#include "devices/audio_trace.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/file_inside.h"

// ---- State ----

namespace {

struct Tap {
  std::atomic<uint32_t> ring[AUDIO_TAP_FRAMES];
  std::atomic<uint64_t> frames;  // frames ever written; also the write position
  std::atomic<uint64_t> nonzero;
  std::atomic<uint64_t> audible;
  std::atomic<int32_t> peak;
};

constexpr uint32_t AUDIBLE_LEVEL = 256;

}  // namespace

static Tap s_taps[AUDIO_TAP_COUNT];
static std::atomic<int32_t> s_tap_rate[AUDIO_TAP_COUNT] = {
    AUDIO_TAP_DEFAULT_RATE, AUDIO_TAP_DEFAULT_RATE, AUDIO_TAP_DEFAULT_RATE, AUDIO_TAP_DEFAULT_RATE};

static AudioTraceEvent s_events[AUDIO_EVENT_RING];
static uint64_t s_event_head;
static uint32_t s_noted_frame;
static uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
static uint32_t s_queue_hiwater, s_queue_lowater = 0xFFFFFFFFu;
static std::string s_output_dir;

// ---- Helpers ----

static uint32_t loudness(int16_t l, int16_t r) {
  const uint32_t al = (uint16_t)(l < 0 ? -(int32_t)l : l);
  const uint32_t ar = (uint16_t)(r < 0 ? -(int32_t)r : r);
  return al > ar ? al : ar;
}

namespace {
struct Loudness {
  uint64_t nonzero, audible;
  uint32_t peak;
};
}  // namespace

static Loudness loudness_of(const int16_t* frames, int32_t count) {
  Loudness o = {0, 0, 0};
  int32_t i = 0;
#if defined(__SSE2__)
  if (count >= 4) {
    // Four frames at a time. Magnitudes are compared with their top bit flipped, so that
    // signed compares order them as unsigned (|-32768| is 32,768); a frame's two halves end
    // up equal, so each frame counts once in its 32-bit lane.
    const __m128i zero = _mm_setzero_si128(), flip = _mm_set1_epi16((int16_t)0x8000);
    const __m128i audible_level = _mm_set1_epi16((int16_t)(AUDIBLE_LEVEL ^ 0x8000));
    __m128i silent = zero, audible = zero, peak = _mm_set1_epi16((int16_t)0x8000);
    for (; i + 4 <= count; i += 4) {
      const __m128i x = _mm_loadu_si128((const __m128i*)(const void*)(frames + 2 * i));
      const __m128i a = _mm_xor_si128(_mm_max_epi16(x, _mm_sub_epi16(zero, x)), flip);
      const __m128i m = _mm_max_epi16(a, _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xB1), 0xB1));
      silent = _mm_sub_epi32(silent, _mm_cmpeq_epi32(x, zero));
      audible = _mm_sub_epi32(audible, _mm_cmpgt_epi16(m, audible_level));
      peak = _mm_max_epi16(peak, m);
    }
    alignas(16) int32_t s[4], a[4];
    alignas(16) int16_t p[8];
    _mm_store_si128((__m128i*)(void*)s, silent);
    _mm_store_si128((__m128i*)(void*)a, audible);
    _mm_store_si128((__m128i*)(void*)p, peak);
    for (int k = 0; k < 4; ++k) {
      o.nonzero += (uint32_t)(i / 4) - (uint32_t)s[k];
      o.audible += (uint32_t)a[k];
    }
    for (int k = 0; k < 8; ++k) {
      const uint32_t m = (uint16_t)(p[k] ^ (int16_t)0x8000);
      if (m > o.peak) o.peak = m;
    }
  }
#endif
  for (; i < count; ++i) {
    const uint32_t m = loudness(frames[2 * i], frames[2 * i + 1]);
    o.nonzero += m != 0;
    o.audible += m > AUDIBLE_LEVEL;
    if (m > o.peak) o.peak = m;
  }
  return o;
}

static void put_u16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void put_u32(uint8_t* p, uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

// A dump path stays inside the output directory: relative, no "..".
// ---- Lifecycle and taps ----

void audio_trace_init(void) {
  for (Tap& t : s_taps) {
    t.frames.store(0, std::memory_order_release);
    t.nonzero.store(0, std::memory_order_relaxed);
    t.audible.store(0, std::memory_order_relaxed);
    t.peak.store(0, std::memory_order_relaxed);
  }
  s_event_head = 0;
  s_noted_frame = 0;
  s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
  s_queue_hiwater = 0;
  s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(uint32_t source, int32_t rate) {
  if (source < AUDIO_TAP_COUNT && rate != 0)
    s_tap_rate[source].store(rate, std::memory_order_relaxed);
}

uint32_t audio_trace_tap_rate(uint32_t source) {
  if (source >= AUDIO_TAP_COUNT) return AUDIO_TAP_DEFAULT_RATE;
  return (uint32_t)s_tap_rate[source].load(std::memory_order_relaxed);
}

void audio_trace_note_frame(int32_t frame) {
  s_noted_frame = (uint32_t)frame;
}

void audio_trace_pcm(uint32_t source, const int16_t* frames, int32_t count) {
  if (!frames || source >= AUDIO_TAP_COUNT || count <= 0) return;
  Tap& t = s_taps[source];
  // Only this thread writes the tap, so plain load-then-store updates are enough.
  const uint64_t base = t.frames.load(std::memory_order_relaxed);
  uint32_t at = (uint32_t)(base & (AUDIO_TAP_FRAMES - 1));
  for (int32_t i = 0; i < count;) {
    int32_t piece = count - i;
    if ((uint32_t)piece > AUDIO_TAP_FRAMES - at) piece = (int32_t)(AUDIO_TAP_FRAMES - at);
    std::atomic<uint32_t>* dst = &t.ring[at];
    const int16_t* src = frames + 2 * i;
#pragma GCC unroll 8
    for (int32_t k = 0; k < piece; ++k) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      uint32_t w;  // the frame's two samples are already the packed word
      memcpy(&w, &src[2 * k], sizeof w);
#else
      const uint32_t w =
          (uint32_t)(uint16_t)src[2 * k] | ((uint32_t)(uint16_t)src[2 * k + 1] << 16);
#endif
      dst[k].store(w, std::memory_order_relaxed);
    }
    i += piece;
    at = 0;
  }
  const Loudness lo = loudness_of(frames, count);
  t.nonzero.store(t.nonzero.load(std::memory_order_relaxed) + lo.nonzero,
                  std::memory_order_relaxed);
  t.audible.store(t.audible.load(std::memory_order_relaxed) + lo.audible,
                  std::memory_order_relaxed);
  if ((int32_t)lo.peak > t.peak.load(std::memory_order_relaxed))
    t.peak.store((int32_t)lo.peak, std::memory_order_relaxed);
  t.frames.store(base + (uint64_t)count, std::memory_order_release);
}

// ---- Events and statistics ----

void audio_trace_event(uint32_t kind, int32_t a, uint32_t b) {
  AudioTraceEvent& e = s_events[s_event_head & (AUDIO_EVENT_RING - 1)];
  e.seq = s_event_head;
  e.smp = s_taps[AUDIO_TAP_SPU_OUT].frames.load(std::memory_order_relaxed);
  e.frame = s_noted_frame;
  e.kind = (uint16_t)kind;
  e.zero = 0;
  e.a = (uint32_t)a;
  e.b = b;
  ++s_event_head;
  switch (kind) {
    case AUDIO_EV_RENDER:
      ++s_pump_calls;
      if (b > s_queue_hiwater) s_queue_hiwater = b;
      if (b < s_queue_lowater) s_queue_lowater = b;
      break;
    case AUDIO_EV_SKIP:
      ++s_pump_skips;
      break;
    case AUDIO_EV_UNDERRUN:
      ++s_underruns;
      break;
    case AUDIO_EV_MUTE:
      ++s_mute_events;
      break;
    case AUDIO_EV_UNMUTE:
      ++s_unmute_events;
      break;
    default:
      break;
  }
}

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  for (uint32_t s = 0; s < AUDIO_TAP_COUNT; ++s) {
    out->frames[s] = s_taps[s].frames.load(std::memory_order_acquire);
    out->nonzero[s] = s_taps[s].nonzero.load(std::memory_order_relaxed);
    out->audible[s] = s_taps[s].audible.load(std::memory_order_relaxed);
    out->peak[s] = s_taps[s].peak.load(std::memory_order_relaxed);
  }
  out->pump_calls = s_pump_calls;
  out->pump_skips = s_pump_skips;
  out->underruns = s_underruns;
  out->queue_hiwater = s_queue_hiwater;
  out->queue_lowater = s_pump_calls ? s_queue_lowater : 0;
  out->mutes = s_mute_events;
  out->unmutes = s_unmute_events;
  out->events_total = s_event_head;
}

uint64_t audio_trace_tap_total(uint32_t source) {
  if (source >= AUDIO_TAP_COUNT) return 0;
  return s_taps[source].frames.load(std::memory_order_acquire);
}

uint64_t audio_trace_events_total(void) {
  return s_event_head;
}

uint64_t audio_trace_events_get(AudioTraceEvent* out, uint32_t count) {
  if (!out || count == 0) return 0;
  uint64_t n = count;
  if (n > s_event_head) n = s_event_head;
  if (n > AUDIO_EVENT_RING) n = AUDIO_EVENT_RING;
  const uint64_t first = s_event_head - n;
  for (uint64_t i = 0; i < n; ++i) out[i] = s_events[(first + i) & (AUDIO_EVENT_RING - 1)];
  return n;
}

// ---- WAV dump ----

void audio_trace_set_output_dir(const char* dir) {
  s_output_dir = dir ? dir : "";
}

int64_t audio_trace_dump_wav(uint32_t source, const char* path, int64_t start, uint64_t count) {
  if (source >= AUDIO_TAP_COUNT || !path || !path[0]) return -1;
  if (!file_name_inside(path)) {
    fprintf(stderr, "audio trace: refusing to write %s outside the output folder\n", path);
    return -1;
  }
  const Tap& t = s_taps[source];
  const uint64_t total = t.frames.load(std::memory_order_acquire);
  if (total == 0) return -1;
  const uint64_t held = total < AUDIO_TAP_FRAMES ? total : AUDIO_TAP_FRAMES;
  const uint64_t oldest = total - held;
  const uint64_t first = start < 0 ? oldest : ((uint64_t)start > oldest ? (uint64_t)start : oldest);
  if (first >= total) return -1;
  const uint64_t available = total - first;
  uint64_t n = (count >= 1 && count <= available) ? count : available;
  if (n > AUDIO_TAP_FRAMES) n = AUDIO_TAP_FRAMES;

  // The whole file in memory first (at most 16 MB), then replaced whole: a failed write leaves
  // no partial file, and no link leads it out of the output folder.
  std::vector<uint8_t> wav(44 + 4 * n);
  uint8_t* hdr = wav.data();
  const uint32_t rate = audio_trace_tap_rate(source);
  memcpy(hdr, "RIFF", 4);
  put_u32(hdr + 4, (uint32_t)(36 + 4 * n));
  memcpy(hdr + 8, "WAVEfmt ", 8);
  put_u32(hdr + 16, 16);
  put_u16(hdr + 20, 1);  // PCM
  put_u16(hdr + 22, 2);  // channels
  put_u32(hdr + 24, rate);
  put_u32(hdr + 28, rate * 4);
  put_u16(hdr + 32, 4);   // bytes per frame
  put_u16(hdr + 34, 16);  // bits per sample
  memcpy(hdr + 36, "data", 4);
  put_u32(hdr + 40, (uint32_t)(4 * n));
  for (uint64_t i = 0; i < n; ++i)
    put_u32(hdr + 44 + 4 * i,
            t.ring[(first + i) & (AUDIO_TAP_FRAMES - 1)].load(std::memory_order_relaxed));
  char why[512];
  if (file_replace_inside_bytes(s_output_dir.c_str(), path, wav.data(), wav.size(), why,
                                sizeof why) != FILE_REPLACE_OK) {
    fprintf(stderr, "audio trace: %s not written: %s\n", path, why);
    return -1;
  }
  return (int64_t)n;
}
