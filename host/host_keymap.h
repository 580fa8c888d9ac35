// The game window's hotkeys: eight actions, each bound to up to four keys with Shift, Ctrl and
// Alt groups, read from config.ini [KeyMap] (the launcher writes it); actions left without a
// binding keep their defaults. Rewind and the save-state menu can also be bound to player 1's
// gamepad by a numeric pad code.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : int {
  HOTKEY_FULLSCREEN = 0,
  HOTKEY_TURBO = 1,
  HOTKEY_VOLUME_UP = 2,
  HOTKEY_VOLUME_DOWN = 3,
  HOTKEY_DISPLAY_PERF = 4,
  HOTKEY_REWIND = 5,
  HOTKEY_SAVE_STATE_MENU = 6,
  HOTKEY_SCANLINES = 7,
  HOTKEY_ACTIONS = 8,
};

// Modifier groups of a binding (SDL's masks covering the left and right key).
inline constexpr uint16_t HOTKEY_GROUP_SHIFT = 0x0003;
inline constexpr uint16_t HOTKEY_GROUP_CTRL = 0x00C0;
inline constexpr uint16_t HOTKEY_GROUP_ALT = 0x0300;

void host_keymap_load(const char* path);  // null or empty: the default hotkeys
// A key-down event (SDL keycode, scancode, modifier bits) against a hotkey action -> 0 or 1.
int host_keymap_match_event(int action, uint32_t keycode, uint32_t scancode, uint16_t modifiers);
// The same without the scancode.
int host_keymap_match(int action, uint32_t keycode, uint16_t modifiers);
// Whether a binding's key is held now in SDL's key-state array with these modifiers.
int host_keymap_down(int action, const bool* keys, uint16_t modifiers);
// The keyboard as the pads see it: a copy of SDL's key state (HOTKEY_KEY_STATES entries)
// without the keys a hotkey takes, a binding's key held with exactly its modifier groups
// together with the modifier keys of that chord. Once taken, a key stays out of the copy until
// it is released. Called once per pad sample.
inline constexpr int HOTKEY_KEY_STATES = 512;
void host_keymap_release_hotkey_keys(const bool* keys, bool* out);
// The first binding as a label ("Alt+RETURN", "F7"); -> buffer (a constant "" without one).
const char* host_keymap_label(int action, char* buffer, size_t size);
// Player 1's gamepad pad code (1..26 Back+button, 100..111 Back+axis, >1000 a chord).
int hotkey_pad_binding_down(int32_t code);
