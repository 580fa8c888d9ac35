// Host audio: the SDL stream wrapper, the resampler's pull callback, the pump, start-up and
// shut-down of the audio path, and its statistics.
#include "host/psx_sdl_audio.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include <stdlib.h>
#include <string.h>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "host/config_merge.h"
#include "host/host_osd.h"
#include "host/psx_netplay.h"
#include "host/vblank_host.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"

RabState s_drc;
// Gate for s_drc: set only after rab_init succeeds and dropped again after rab_free. While it is
// false the pull callback writes silence and the pump pushes nothing.
bool s_drc_ready = false;
uint32_t sdl_audio_device = 0;
int32_t g_audio_host_rate = 0;
int16_t sdl_audio_buf[SDL_AUDIO_BUF_FRAMES * 2];
// Guest cycle count at the previous pump, and the cycles left over that did not fill a whole
// frame.
uint64_t last_cycles = 0, cycle_carry = 0;
// Set once the legacy queue has been given frames, so the empty queue before the first block is
// not counted as an under-run.
bool had_audio = false;
// The part of the resampler's running under-run total that is already accounted for; the trace
// gets only the increase.
uint64_t prev_underruns = 0;
uint64_t g_legacy_underruns = 0;
int32_t sdl_audio_fadein_left = 0;
bool g_audio_cycle_resync = false;
bool g_audio_unmute_resync = false;
uint64_t g_turbo_audio_sink_frames = 0;

namespace {

SDL_AudioStream* s_audio_stream = nullptr;
// Read by the feed on the audio thread, so both are set before the stream is opened and cleared
// only after it is destroyed.
void (*s_audio_callback)(void*, uint8_t*, int32_t) = nullptr;
void* s_audio_userdata = nullptr;

int s_legacy_cached = -1;      // -1 not read yet
bool s_pump_has_clock = false;  // false until the first pump remembered a cycle count

constexpr int32_t k_feed_bytes = 16384;

// The stream's own callback, on the audio library's thread with the stream locked: asks the
// front end's callback for the bytes wanted, at most 16 KiB at a time.
void SDLCALL psx_sdl3_audio_feed(void*, SDL_AudioStream* stream, int additional, int) {
  // Aligned because sdl_drc_callback writes this byte buffer through an int16_t pointer.
  alignas(4) uint8_t buf[k_feed_bytes];
  while (additional > 0) {
    void (*cb)(void*, uint8_t*, int32_t) = s_audio_callback;
    if (!cb) break;
    int32_t n = additional < k_feed_bytes ? additional : k_feed_bytes;
    // Rounding goes up, so a request for 10 bytes puts 12 and the loop ends with `additional` at
    // -2.
    n = (n + 3) & ~3;  // whole stereo 16-bit frames
    if (n > k_feed_bytes) n = k_feed_bytes;
    cb(s_audio_userdata, buf, n);
    // A refused put ends the feed; the stream would not take the data, and asking on would only
    // pull more samples out of the resampler.
    if (!SDL_PutAudioStreamData(stream, buf, n)) break;
    additional -= n;
  }
}

// The pump's render of `frames`: chunks of at most the buffer; -> frames left in the buffer.
int32_t render_frames(uint64_t frames, bool sink) {
  int32_t last = 0;
  while (frames > 0) {
    const int32_t n = frames > (uint64_t)SDL_AUDIO_BUF_FRAMES ? SDL_AUDIO_BUF_FRAMES : (int32_t)frames;
    spu_render(sdl_audio_buf, n);
    // The SPU is rendered in sink mode too, so it advances with guest time; the samples are only
    // counted and then overwritten.
    if (sink) {
      g_turbo_audio_sink_frames += (uint64_t)n;
      audio_trace_event(AUDIO_EV_SINK_DROP, n, 0);
    }
    frames -= (uint64_t)n;
    last = n;
  }
  return last;
}

}  // namespace

// The gain is derived from the frames still left, so a fade continues smoothly across calls. With
// 1764 left and n = 735 the gain climbs from 0 to 734/1764 and 1029 frames remain; the next call
// starts at 1 - 1029/1764 = 735/1764.
void sdl_audio_fade_and_volume(int32_t n) {
  if (sdl_audio_fadein_left > 0) {
    const int32_t left = sdl_audio_fadein_left;
    const int32_t m = left < n ? left : n;
    float g = 1.0f - (float)left / (float)SDL_AUDIO_FADE_FRAMES;
    const float rise = 1.0f / (float)SDL_AUDIO_FADE_FRAMES;
    for (int32_t i = 0; i < m; ++i, g += rise) {
      sdl_audio_buf[2 * i] = (int16_t)((float)sdl_audio_buf[2 * i] * g);
      sdl_audio_buf[2 * i + 1] = (int16_t)((float)sdl_audio_buf[2 * i + 1] * g);
    }
    sdl_audio_fadein_left = left - m;
  }
  const int32_t v = host_volume_get();
  // A volume of 100 or more leaves the samples untouched and a negative one mutes; at 50 a sample
  // of 1000 becomes 500.
  if (v <= 99) {
    const float scale = (float)(v < 0 ? 0 : v) / 100.0f;
    for (int32_t i = 0; i < 2 * n; ++i) sdl_audio_buf[i] = (int16_t)((float)sdl_audio_buf[i] * scale);
  }
}

// ---- Stream wrapper ----

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have) {
  if (have) memset(have, 0, sizeof *have);
  // One stream at a time: the callback and its userdata are single globals, and a second open
  // would replace them under the running feed.
  if (!want || s_audio_stream) return 0;
  SDL_AudioSpec spec;
  spec.format = (SDL_AudioFormat)want->format;
  spec.channels = want->channels;
  spec.freq = want->freq;
  // SDL reads this hint while opening the device, so it has to be set before the open; 0 leaves
  // the hint alone.
  if (want->buffer_frames > 0) {
    char frames[16];
    SDL_snprintf(frames, sizeof frames, "%u", (unsigned)want->buffer_frames);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, frames);
  }
  const bool pull = want->has_callback && want->callback;
  s_audio_callback = pull ? want->callback : nullptr;
  s_audio_userdata = pull ? want->userdata : nullptr;
  SDL_AudioStream* stream =
      SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, pull ? psx_sdl3_audio_feed : nullptr, nullptr);
  if (!stream) {
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
    return 0;
  }
  s_audio_stream = stream;
  const uint32_t dev = (uint32_t)SDL_GetAudioStreamDevice(stream);
  // These are the requested values, not the hardware's: the SDL stream converts to the device's
  // own format, so callers must deliver what they asked for.
  if (have) {
    have->freq = want->freq;
    have->format = want->format;
    have->channels = want->channels;
    have->buffer_frames = want->buffer_frames;
  }
  return dev;
}

// SDL opens a device stream paused, so nothing plays until this call. Both arguments are ignored.
int32_t psx_sdl_audio_resume(uint32_t, int32_t) {
  if (!s_audio_stream) return -1;
  return SDL_ResumeAudioStreamDevice(s_audio_stream) ? 0 : -1;
}

// Destroying a stream opened this way also closes its device.
void psx_sdl_audio_close(void) {
  if (s_audio_stream) SDL_DestroyAudioStream(s_audio_stream);
  s_audio_stream = nullptr;
  s_audio_callback = nullptr;
  s_audio_userdata = nullptr;
}

bool psx_sdl_audio_clear(void) {
  return s_audio_stream && SDL_ClearAudioStream(s_audio_stream);
}

uint32_t psx_sdl_audio_queued_size(void) {
  if (!s_audio_stream) return 0;
  const int q = SDL_GetAudioStreamQueued(s_audio_stream);
  // SDL reports failure as a negative count, which reads as an empty queue here.
  return q > 0 ? (uint32_t)q : 0;
}

// SDL copies the bytes, so the pump can reuse sdl_audio_buf as soon as this returns.
int32_t psx_sdl_audio_queue(uint32_t, const void* data, uint32_t len) {
  if (!s_audio_stream || !data) return -1;
  return SDL_PutAudioStreamData(s_audio_stream, data, (int)len) ? 0 : -1;
}

// Pair each call with an unlock and keep the stretch short: the audio thread's pull waits
// meanwhile.
void psx_sdl_audio_lock(uint32_t) {
  if (s_audio_stream) SDL_LockAudioStream(s_audio_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
  if (s_audio_stream) SDL_UnlockAudioStream(s_audio_stream);
}

// ---- The pull callback and the pump ----

bool audio_legacy_mode(void) {
  if (s_legacy_cached < 0) {
    const char* v = getenv("PSXTRELVIK_AUDIO_LEGACY");
    s_legacy_cached = v && v[0] && v[0] != '0' ? 1 : 0;
  }
  return s_legacy_cached == 1;
}

void sdl_drc_callback(void*, uint8_t* buf, int32_t len) {
  if (!buf || len <= 0) return;
  // The feed's buffer is uninitialised, so it must be filled even when there is nothing to play.
  if (!s_drc_ready) {
    memset(buf, 0, (size_t)len);
    return;
  }
  // Four bytes make a stereo frame: 4098 bytes give 1024 frames and two trailing bytes, which are
  // zeroed below.
  const int32_t frames = len / 4;
  rab_pull(&s_drc, (int16_t*)buf, frames);
  if (len & 3) memset(buf + frames * 4, 0, (size_t)(len & 3));
  // Tap 2 is written here only, on the audio thread (its counters are atomics for readers).
  audio_trace_pcm(AUDIO_TAP_HOST, (const int16_t*)buf, frames);
}

// Works in three steps: check the backlog for under-runs, turn elapsed guest cycles into a frame
// count, then render and deliver. A nonzero `sink` skips the first step and discards the rendered
// frames.
void sdl_audio_pump(int sink) {
  const bool legacy = audio_legacy_mode();
  bool output = true;
  uint32_t level = 0;
  if (!sink) {
    if (legacy && sdl_audio_device != 0) {
      const uint32_t queued = psx_sdl_audio_queued_size();
      level = queued;
      if (queued == 0 && had_audio) {
        ++g_legacy_underruns;
        audio_trace_event(AUDIO_EV_UNDERRUN, 1, 0);
      } else if (queued >= SDL_AUDIO_LEGACY_QUEUE_CAP) {
        // The frames rendered now are not played: the listener hears the sound skip them.
        ++g_legacy_underruns;
        audio_trace_event(AUDIO_EV_SKIP, (int32_t)queued, 0);
        // The cap is just above 35280 bytes, 200 ms of 44.1 kHz stereo. Rendering still goes on,
        // so the SPU keeps time while the queue drains.
        output = false;
      }
    } else if (!legacy && sdl_audio_device != 0 && s_drc_ready) {
      psx_sdl_audio_lock(sdl_audio_device);
      // Copied under the lock so that the tracing below runs without holding up the audio thread.
      const uint64_t underruns = s_drc.underruns;
      const double fill = s_drc.last_fill_ms;
      psx_sdl_audio_unlock(sdl_audio_device);
      if (g_audio_unmute_resync) {
        // Takes the current total as the new baseline, so under-runs from before the resync are
        // not reported.
        prev_underruns = underruns;
        g_audio_unmute_resync = false;
      } else if (underruns > prev_underruns) {
        audio_trace_event(AUDIO_EV_UNDERRUN, (int32_t)(underruns - prev_underruns), 1);
        prev_underruns = underruns;
      }
      // Whole milliseconds here, whereas the legacy branch puts queued bytes in `level`.
      level = fill > 0.0 ? (uint32_t)fill : 0;
    }
  }

  const uint64_t now = psx_get_cycle_count();
  // The cycle count may have jumped, so the gap is not rendered: counting restarts at `now` with
  // no remainder.
  if (g_audio_cycle_resync) {
    last_cycles = now;
    s_pump_has_clock = true;
    cycle_carry = 0;
    g_audio_cycle_resync = false;
    if (legacy && sdl_audio_device != 0) psx_sdl_audio_clear();
    else g_audio_unmute_resync = true;
    return;
  }
  // With 100 cycles carried and 2000 elapsed, 2100 gives 2 frames and a carry of 564. Without a
  // remembered clock the elapsed part is 0.
  const uint64_t c = cycle_carry + (s_pump_has_clock ? now - last_cycles : 0);
  last_cycles = now;
  s_pump_has_clock = true;
  uint64_t frames = c / SDL_AUDIO_CYCLES_PER_FRAME;
  cycle_carry = c % SDL_AUDIO_CYCLES_PER_FRAME;
  // The remainder is already saved, so pumps less than a frame apart still add up to whole frames.
  if (frames == 0) return;
  if (!psx_netplay_active() && frames > (uint64_t)SDL_AUDIO_BUF_FRAMES) {
    frames = SDL_AUDIO_BUF_FRAMES;  // a long stall's excess is dropped
    cycle_carry = 0;
  }
  audio_trace_event(AUDIO_EV_RENDER, (int32_t)frames, level);
  if (sink) {
    render_frames(frames, true);
    return;
  }
  const int32_t n = render_frames(frames, false);
  // Tested only after rendering, so the SPU advances even without a device.
  if (sdl_audio_device == 0 || !output) return;
  sdl_audio_fade_and_volume(n);
  if (legacy) {
    audio_trace_pcm(AUDIO_TAP_HOST, sdl_audio_buf, n);
    psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, (uint32_t)n * 4u);
    had_audio = true;
  } else if (s_drc_ready) {
    // Only the push needs the lock; the audio thread never touches sdl_audio_buf.
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, sdl_audio_buf, n);
    psx_sdl_audio_unlock(sdl_audio_device);
  }
}

void sdl_audio_restart_clock(void) {
  s_pump_has_clock = false;
  last_cycles = cycle_carry = 0;
}

// Gate 0 plays and 2 renders to the sink. Any other value leaves last_cycles alone, so the skipped
// time counts as elapsed at the next pump.
void sdl_audio_pump_midframe(void) {
  if (s_audio_gate == 0) sdl_audio_pump(0);
  else if (s_audio_gate == 2) sdl_audio_pump(1);
}

// ---- Start-up and shut-down ----

void sdl_audio_setup(void) {
  audio_trace_init();
  const bool legacy = audio_legacy_mode();
  PsxSdlAudioSpec have;
  memset(&have, 0, sizeof have);
  // Without a device the game runs on in silence; the player is told so once, in the program's
  // own words (a driver's own complaints say little about what that means).
  const bool audio_up = SDL_InitSubSystem(SDL_INIT_AUDIO);
  if (!audio_up)
    std::fprintf(stderr, "psxtrelvik: no sound this run: the audio system could not start (%s)\n", SDL_GetError());
  if (audio_up) {
    PsxSdlAudioSpec want;
    memset(&want, 0, sizeof want);
    // Legacy frames are queued unresampled, so the stream must run at the SPU's 44100 Hz;
    // otherwise the resampler converts to the chosen rate.
    want.freq = legacy ? 44100 : g_audio_freq;
    want.format = PSX_AUDIO_FORMAT_S16LE;
    want.channels = 2;
    want.buffer_frames = 1024;
    if (!legacy) {
      want.has_callback = 1;
      want.callback = sdl_drc_callback;
    }
    sdl_audio_device = psx_sdl_audio_open(&want, &have);
    if (sdl_audio_device == 0)
      std::fprintf(stderr, "psxtrelvik: no sound this run: no audio device could be opened (%s)\n",
                   SDL_GetError());
  }
  if (sdl_audio_device != 0 && !legacy) {
    RabConfig cfg;
    rab_config_defaults(&cfg);
    cfg.channels = 2;
    cfg.in_rate = 44100.0;
    cfg.out_rate = (double)have.freq;
    // Nothing pulls yet: the stream is still paused.
    s_drc_ready = rab_init(&s_drc, &cfg) == RAB_OK;
  }
  g_audio_host_rate = have.freq;
  audio_trace_set_tap_rate(AUDIO_TAP_HOST, g_audio_host_rate);
  // Resumed only after the resampler is set up, so the first pull already finds it.
  if (sdl_audio_device != 0) psx_sdl_audio_resume(sdl_audio_device, g_audio_host_rate);
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  sdl_audio_restart_clock();
  // The clock was just restarted, so this pump renders nothing and only records the cycle count to
  // start from.
  if (s_audio_gate != 1) sdl_audio_pump(s_audio_gate == 2 ? 1 : 0);
}

void sdl_audio_shutdown(void) {
  // The stream goes before the resampler's memory, so the callback cannot touch it.
  if (sdl_audio_device != 0) {
    psx_sdl_audio_clear();
    psx_sdl_audio_close();
    sdl_audio_device = 0;
  }
  if (s_drc_ready) {
    rab_free(&s_drc);
    s_drc_ready = false;
  }
}

// Null outputs are skipped. Returns 0 only when neither a ready resampler nor an open device
// exists.
int32_t psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                            double* adjust, int32_t* legacy, int32_t* host_rate) {
  const bool leg = audio_legacy_mode();
  if (legacy) *legacy = leg ? 1 : 0;
  if (host_rate) *host_rate = g_audio_host_rate;
  if (!leg && s_drc_ready) {
    psx_sdl_audio_lock(sdl_audio_device);
    if (fill_ms) *fill_ms = s_drc.last_fill_ms;
    if (target_ms) *target_ms = s_drc.cfg.target_ms;
    if (underruns) *underruns = s_drc.underruns;
    if (overflows) *overflows = s_drc.overflows;
    if (adjust) *adjust = s_drc.last_adjust;
    psx_sdl_audio_unlock(sdl_audio_device);
    return 1;
  }
  // 44100 frames of 4 bytes are 176400 bytes a second, so 35280 queued bytes read as 200 ms.
  if (fill_ms) *fill_ms = sdl_audio_device != 0 ? (double)psx_sdl_audio_queued_size() / 176400.0 * 1000.0 : 0.0;
  if (target_ms) *target_ms = 0.0;
  if (underruns) *underruns = g_legacy_underruns;
  if (overflows) *overflows = 0;
  if (adjust) *adjust = 0.0;
  return sdl_audio_device != 0 ? 1 : 0;
}

// Leaves the stream, the device id and the resampler alone; those are released by
// sdl_audio_shutdown.
void sdl_audio_reset_for_tests(void) {
  s_legacy_cached = -1;
  s_pump_has_clock = false;
  last_cycles = cycle_carry = 0;
  had_audio = false;
  prev_underruns = 0;
  g_legacy_underruns = 0;
  sdl_audio_fadein_left = 0;
  g_audio_cycle_resync = g_audio_unmute_resync = false;
  g_turbo_audio_sink_frames = 0;
}
