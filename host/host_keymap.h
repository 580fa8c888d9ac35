// Hotkeys. Not built yet: until it lands, each caller's library holds a weak stand-in that does the
// least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

void host_keymap_load(const char* path);  // null: the default hotkeys
// A key-down event (SDL keycode, scancode, modifier bits) against a hotkey action -> 0 or 1.
int host_keymap_match_event(int action, uint32_t keycode, uint32_t scancode, uint16_t modifiers);
// Whether a binding's key of the action is held now in SDL's keyboard state (null: 0).
int host_keymap_down(int action, const bool* keyboard_state, uint16_t modifiers);
