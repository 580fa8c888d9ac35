// The host's work for one guest frame, run inside the guest's VBlank on the main thread:
// count the frame, poll the window's events and hotkeys, sample the pads, pace the frame
// against the wall clock and present the picture. A headless run counts the frame, releases
// the pads and never presents.
#pragma once

#include <stdint.h>

#include "debug/frame_count.h"  // the frame count it increments first thing every VBlank

extern int32_t s_audio_gate;  // 1 no audio rendering, 2 render into the sink, 0 normal
// Widen the display aspect to the window's, up to the maximum aspect.
extern uint8_t g_ws_adaptive_view;
extern int32_t g_ws_adaptive_max_num, g_ws_adaptive_max_den;

// Bit 32 of the body's result: the frame ended before the present steps.
inline constexpr uint64_t VBLANK_HOST_UNPRESENTED = 1ull << 32;

// The callback registered with the GPU.
void sdl_vblank_present(void);
// One frame's work; -> low 32 bits 1 when netplay took the frame's input, bit 32 as above.
uint64_t sdl_vblank_present_body(void);
// The per-run presentation state cleared before a boot; s_frame_count := 0.
void vblank_host_reset_for_boot(void);

// The screenshot test hook's part on a held frame (the save-state menu or rewind open); the
// held-frame present calls it after each frame.
void vblank_host_shot_hook_held_frame(void);

// Per-frame hooks registered by mods, called in registration order on every frame that is
// presented or held (null is ignored).
void mod_register_frame_hook(void (*hook)(void));

// The frame's window events: a window close ends the process, key presses go through the
// hotkeys, a gamepad added or a player's gamepad removed refreshes the players' pads.
void vblank_host_event_loop(void);
// One key-down event through the hotkeys, as the event loop hands it on (keycode, scancode,
// modifier bits, repeat flag). Exposed for the tests of the hotkey order.
void vblank_host_key_down(uint32_t key, uint32_t scancode, uint16_t mod, bool repeat);
// The aspect the adaptive view picks for a window of w x h -> num:den (4:3 when not wider).
void vblank_host_adaptive_aspect(int32_t w, int32_t h, int32_t* num, int32_t* den);
