// What the debug server's load, movie, video and sound commands read and switch in the front
// end: the load-transition ring of the per-frame diagnostics (host/frame_diag.cpp), the turbo
// and movie-skip settings of the VBlank gate (host/turbo_gate.cpp), the scanline, smoothing and
// native-wide switches (host/mod_services.cpp) and the audio queue's figures
// (host/psx_sdl_audio.cpp). The rooms below the front end include this header alone.
#pragma once

#include <stdint.h>

// ---- Load transitions ----
struct LoadTransition {
  uint32_t frame;
  uint32_t host_ms;
  uint16_t load_run;
  uint8_t read;
  uint8_t load;
  uint8_t turbo;
};
constexpr uint32_t LOAD_TRANSITION_RING = 512;
uint64_t load_transition_total(void);
int load_transition_get(uint64_t seq, LoadTransition* out);

// ---- Turbo loads and movie skipping ----
// The movie-skip switch, the movie total table and movie id addresses, the no-XA hold flag and
// the active game configuration's path ("(null)" when none); any pointer may be null.
void debug_get_fmv_config(uint32_t* auto_skip_fmv, uint32_t* total_table, uint32_t* movie_id,
                          uint32_t* no_xa_hold, const char** config_path);
// The turbo-loads switch: `set` 0 or 1 changes it, any other value leaves it. -> the switch;
// *frames the turbo VBlanks so far.
int32_t debug_host_turbo_loads(int set, uint64_t* frames);
// The switch that discards audio during turbo VBlanks, as above. -> the switch; *active
// while it discards, *discarded the SPU frames dropped so far.
int32_t debug_host_turbo_audio_sink(int set, int32_t* active, uint64_t* discarded);

// ---- Video switches ----
int psx_smooth_60fps_set(int32_t on);  // -> the new value
// The scanline overlay on or off; a strength outside 0..1 keeps the stored one.
void psx_video_set_scanlines(int32_t on, float strength);
int psx_video_get_scanlines(float* strength);  // -> the flag; the strength when asked
// The game draws natively wide (the GTE is not widened); the projection is handed over again.
void psx_ws_set_native_wide(int32_t on);
int psx_ws_get_native_wide(void);

// ---- Sound output ----
// The audio queue's fill and target, under- and overflows, the resampler's rate adjustment, the
// legacy-path switch and the host rate. -> 1 with figures to report, else 0.
int32_t psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                            double* adjust, int32_t* legacy, int32_t* host_rate);
