// Per-VBlank decisions that let the player wait less: turbo loads, automatic movie skipping,
// the audio gate (fade-out and mute while a movie is skipped, sink during turbo) and the
// fast-forward hotkey, with the present thinning that goes with them. Main thread only, called
// by the VBlank host work in this order: loads, movie skip, audio gate, fast forward, thinning.
#pragma once

#include <stdint.h>

extern uint64_t g_turbo_loads_frames;   // VBlanks spent in turbo
extern int32_t g_turbo_audio_sink_active;

// Loads and turbo: -> 1 when this VBlank is a turbo VBlank. Records load transitions.
int turbo_loads_step(void);
// The same decision for a given loading and CD-reading state (the step reads them itself).
int turbo_loads_advance(int loading, int reading);
// Movie skip: -> 1 when this VBlank skips the current movie.
int movie_skip_step(void);
// The audio gate: fade-out and mute while skipping, sink during turbo, else the pump.
void sdl_audio_update(int turbo, int skip);
// Fast-forward speed: 2 to 16, or -1 for unlimited (PSX_FAST_FORWARD_SPEED, read once).
int manual_fast_forward_multiplier(void);
// Fast forward: -> 1 when the VBlank ends unpresented. *paced is set when it paced.
int fast_forward_step(bool* paced);
// Present thinning of turbo loads and movie skips: -> 1 when the VBlank ends unpresented.
int present_thinning_step(int turbo, int skip, bool* paced);

// The fast-forward decision for a held key (no pacing): -> 1 when the VBlank ends unpresented.
int fast_forward_thin(int multiplier);
// ---- What the debug server's load and movie commands read and switch ----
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

// Tests: back to the state before the first VBlank.
void turbo_gate_reset_for_tests(void);
