// Host audio through one SDL audio stream on the default playback device, and the pump that
// carries the SPU's output to it. The pump renders one SPU frame per 768 guest cycles elapsed
// (the remainder carried), applies the fade-in and the host volume and pushes the frames into
// the resampler `s_drc`, which the stream's pull callback reads on the audio thread; in the
// legacy queue mode (PSXTRELVIK_AUDIO_LEGACY) the frames are queued on the stream unresampled.
// The main thread touches `s_drc` only between psx_sdl_audio_lock and psx_sdl_audio_unlock;
// the pull runs inside the stream's callback, which holds that same lock.
#pragma once

#include <stdint.h>

#include "host/audio_resampler.h"
#include "host/debug_host_services.h"

// Request and answer of psx_sdl_audio_open.
struct PsxSdlAudioSpec {
  int32_t freq;            // Hz
  int32_t format;          // SDL audio format code (0x8010: signed 16-bit little-endian)
  uint8_t channels;
  uint16_t buffer_frames;  // device buffer size asked for
  int32_t has_callback;    // set when a callback is given
  void (*callback)(void* userdata, uint8_t* buf, int32_t len);
  void* userdata;
};

constexpr int32_t PSX_AUDIO_FORMAT_S16LE = 0x8010;
constexpr int32_t SDL_AUDIO_BUF_FRAMES = 2048;       // render buffer of the pump, stereo frames
constexpr int32_t SDL_AUDIO_FADE_FRAMES = 1764;      // a full fade-in
constexpr uint32_t SDL_AUDIO_LEGACY_QUEUE_CAP = 35281;  // legacy: queued bytes that skip output
constexpr uint32_t SDL_AUDIO_CYCLES_PER_FRAME = 768;

// ---- Stream wrapper ----
// -> the device id, or 0 when a stream is already open, the request is null or the library
// cannot open one. The answer (may be null) gets the request's rate, format, channels and
// buffer frames.
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have);
int32_t psx_sdl_audio_resume(uint32_t device, int32_t rate);  // 0, or -1 without a stream
void psx_sdl_audio_close(void);
bool psx_sdl_audio_clear(void);
uint32_t psx_sdl_audio_queued_size(void);
int32_t psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t len);  // 0 or -1
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

// ---- Front-end audio state ----
extern RabState s_drc;
extern bool s_drc_ready;
extern uint32_t sdl_audio_device;  // 0 while no stream is open
extern int32_t g_audio_host_rate;
extern int16_t sdl_audio_buf[SDL_AUDIO_BUF_FRAMES * 2];
extern uint64_t last_cycles, cycle_carry;
extern bool had_audio;
extern uint64_t prev_underruns;
extern uint64_t g_legacy_underruns;
extern int32_t sdl_audio_fadein_left;
extern bool g_audio_cycle_resync;   // set after a state load: the next pump restarts counting
extern bool g_audio_unmute_resync;  // the next pump takes the under-run count as reported
extern uint64_t g_turbo_audio_sink_frames;

// PSXTRELVIK_AUDIO_LEGACY set, not empty and not beginning with "0"; read once.
bool audio_legacy_mode(void);

// The resampler's pull callback and the pump.
void sdl_drc_callback(void* userdata, uint8_t* buf, int32_t len);
void sdl_audio_pump(int sink);
void sdl_audio_pump_midframe(void);
// A new machine's clock: the next pump renders nothing and counts from there (every boot,
// so a second machine in one process does not render the first one's time).
void sdl_audio_restart_clock(void);
// The pump's fade-in and host volume over the first `frames` frames of sdl_audio_buf.
void sdl_audio_fade_and_volume(int32_t frames);

// Start-up: trace reset, SDL audio, the stream, the resampler, the host rate, the mid-frame
// hook and one pump. Without sound (no audio subsystem or no stream) the pump still renders.
void sdl_audio_setup(void);
// Shut-down: drops the queue and closes the stream, then frees the resampler.
void sdl_audio_shutdown(void);

// psx_audio_out_stats, the debug server's view of the queue, is in host/debug_host_services.h.

// Tests: forgets the cached legacy switch and the pump's accounting.
void sdl_audio_reset_for_tests(void);
