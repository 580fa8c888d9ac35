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
// Tests: back to the state before the first VBlank.
void turbo_gate_reset_for_tests(void);
