// Always-on recorder of the audio path: four PCM tap rings holding the last 4,194,304 stereo
// frames of four points (SPU output, CD input, host output, dry voices) with loudness
// counters, and a ring of 524,288 audio events. A tap is written by one thread only; tap 2 by
// the host's audio callback, so every counter a reader sees is an atomic.
#pragma once

#include <stdint.h>

enum AudioTapSource : uint32_t {
  AUDIO_TAP_SPU_OUT = 0,
  AUDIO_TAP_CD_IN = 1,
  AUDIO_TAP_HOST = 2,
  AUDIO_TAP_VOICES = 3,
  AUDIO_TAP_COUNT = 4,
};

enum AudioEventKind : uint32_t {
  AUDIO_EV_REG = 1,
  AUDIO_EV_RENDER = 2,
  AUDIO_EV_SKIP = 3,
  AUDIO_EV_UNDERRUN = 4,
  AUDIO_EV_MUTE = 5,
  AUDIO_EV_UNMUTE = 6,
  AUDIO_EV_CD_PUSH = 7,
  AUDIO_EV_DMA = 8,
  AUDIO_EV_XA_ZERO = 9,
  AUDIO_EV_SINK_DROP = 10,
  AUDIO_EV_DMA_OUT = 11,
};

constexpr uint32_t AUDIO_TAP_FRAMES = 1u << 22;  // 4,194,304
constexpr uint32_t AUDIO_EVENT_RING = 1u << 19;  // 524,288
constexpr int32_t AUDIO_TAP_DEFAULT_RATE = 44100;

struct AudioTraceStats {
  uint64_t frames[4];
  uint64_t nonzero[4];
  uint64_t audible[4];
  int32_t peak[4];
  uint64_t pump_calls;
  uint64_t pump_skips;
  uint64_t underruns;
  uint32_t queue_hiwater;
  uint32_t queue_lowater;  // 0 while no RENDER event was seen
  uint64_t mutes;
  uint64_t unmutes;
  uint64_t events_total;
};

struct AudioTraceEvent {
  uint64_t seq;
  uint64_t smp;    // frames of tap 0 at that moment
  uint32_t frame;  // the noted frame
  uint16_t kind;
  uint16_t zero;
  uint32_t a;
  uint32_t b;
};

void audio_trace_init(void);
void audio_trace_set_tap_rate(uint32_t source, int32_t rate);
uint32_t audio_trace_tap_rate(uint32_t source);
void audio_trace_note_frame(int32_t frame);
void audio_trace_pcm(uint32_t source, const int16_t* frames, int32_t count);
void audio_trace_event(uint32_t kind, int32_t a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(uint32_t source);
uint64_t audio_trace_events_total(void);
uint64_t audio_trace_events_get(AudioTraceEvent* out, uint32_t count);

// Where WAV dumps go: a directory, "" for the working directory (the default).
void audio_trace_set_output_dir(const char* dir);
// Writes frames of a tap as a 16-bit stereo WAV file, replaced whole; start < 0 means the oldest
// frame held, count 0 everything from there. The path is relative to the output directory and
// may not leave it (absolute paths, "..", and links leading out or standing at the name are
// refused; common/file_inside.h). -> frames written, or -1.
int64_t audio_trace_dump_wav(uint32_t source, const char* path, int64_t start, uint64_t count);
