// Front-end services for mods: small setters that check their arguments,
// record the choice in a front-end global and print one line (acceptance on standard output,
// rejection on standard error, which changes nothing), a few getters, and the projection
// refresh that keeps the GTE and the GPU in step with the display aspect. Main thread only.
#pragma once

#include <stdint.h>

struct ControllerPolicyInput;  // host/pad_input.h

// Hands the projection for the current aspect to the GTE and the GPU when it changed; does
// nothing while the start-up projection is held (g_ws_engaged).
void refresh_widescreen_projection(void);

// A fixed display aspect num:den (each 1..99, from 4:3 to 32:9); the adaptive view goes off.
// -> 1 accepted, 0 rejected (nothing changes; the reason on standard error).
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
// The adaptive view on, widening from the current aspect up to num:den (the same bounds).
// -> 1 accepted, 0 rejected.
int psx_mod_set_adaptive_display_aspect(uint32_t num, uint32_t den);

// Guest VBlank pacing at rate frames per second (0: uncapped, or 60..1000); vsync goes off for 0
// and above 60.
int psx_mod_set_native_vblank_rate(uint32_t rate);
// Presentation-only blending on the OpenGL renderer at rate presents per second (0: the display's
// refresh, or 60..1000); vsync off.
int psx_mod_set_frame_interpolation(uint32_t rate);
int psx_mod_set_frame_interpolation_blend(uint32_t blend);  // 0 linear crossfade, 1 motion-adaptive
int psx_mod_set_auto_skip_fmv(int32_t on);                  // 0 or 1
// The bezel image (not empty); the renderer becomes OpenGL, which draws it.
int psx_mod_set_bezel_artwork(const char* path);
// Load acceleration: multiplier 0 (uncapped) to 1,024, release frames 0 to 60; the front end
// switches it on after the activation plugins.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
// CD speed: divisor 1 to 1,024, or 0 (instant) with a budget of 1 to 256 sectors per frame.
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
// Forces player 0 or 1's pad to mode 1 (analog) or 2 (digital).
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
// A mod's presentation policy for player 0 or 1: pad sampling presents the pad in initial_mode
// (1 or 2), configuration-capable per the flag, and asks the callback for the mode.
int psx_mod_set_controller_presentation_policy(uint32_t player,
                                               int32_t (*callback)(const ControllerPolicyInput*),
                                               uint32_t initial_mode, uint32_t config_capable);
