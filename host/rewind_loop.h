// The rewind strip's input: while it is open the VBlank work runs a small modal loop (events,
// keyboard, player 1's pad, the held picture re-presented) that drives the strip until it
// closes; the guest stands still meanwhile.
#pragma once

#include <stdint.h>

struct SDL_Gamepad;

// What one pass of the loop holds.
struct RewindNav {
  int left = 0, right = 0, accept = 0, cancel = 0;
};
// From the keyboard state (indexed by scancode) and player 1's active-low pad word.
RewindNav rewind_nav_from(const bool* keys, uint16_t pad_word);
// Adds player 1's open gamepad: its D-pad and left stick, south to accept, east, back and the
// right stick's click to cancel.
void rewind_nav_add_gamepad(RewindNav* nav, SDL_Gamepad* pad);
// Player 1's pad word through its gamepad map or its key bindings; 0xFFFF without a device.
uint16_t rewind_player1_pad_word(const bool* keys);

// Once per VBlank after the event loop: the pad binding that opens the strip.
void rewind_poll_toggle_buttons(void);
// The modal loop; returns when the strip has closed.
void rewind_run_loop(void);
