// Keyboard (and mouse-button) bindings of the PSX pads for up to five players: a primary and
// an alternate host input for each of the 24 pad inputs, kept in keybinds.ini next to the
// executable (the launcher edits the same file). Players are numbered 1 to 5.
//
// Binding codes: 0 unbound; 1..511 an SDL scancode; 513..517 the mouse buttons Mouse1 (left)
// to Mouse5 (second extra button); 512 and codes above 517 are never pressed.
#pragma once

#include <stdint.h>

inline constexpr int PSX_KEYBINDS_PLAYERS = 5;
inline constexpr int PSX_KEYBINDS_BUTTONS = 24;
inline constexpr int32_t PSX_KEYBIND_MOUSE1 = 513;  // .. Mouse5 = 517

// Sets the file's path from a directory (or a file in it), reads keybinds.ini there, or writes
// it from the current tables when it is missing. Null or empty: "keybinds.ini".
void psx_keybinds_init(const char* path);
// Writes the file (through a temporary file and a rename); "keybinds.ini" when no path is set.
void psx_keybinds_save(void);
// The path the file is read from and written to; empty before init.
const char* psx_keybinds_path(void);

// `keys` is SDL's key-state array (one entry per scancode); null is a missing state.
uint16_t psx_keybinds_pad_word(const bool* keys, int player);  // active low, 0xFFFF idle
// Overwrites the stick bytes (left X, left Y, right X, right Y) whose directions are held.
void psx_keybinds_sticks(const bool* keys, int player, uint8_t sticks[4]);
int psx_keybinds_dpad_active(const bool* keys, int player);

const int32_t (*psx_keybinds_get(void))[PSX_KEYBINDS_BUTTONS];  // primary codes, 5 x 24
int psx_keybinds_button_count(void);                           // 24
const char* psx_keybinds_button_name(int row);                 // "up" .. "rs_right"; "?" above 23
const char* psx_keybinds_button_label(int row);                // "Up" .. "R-Stick Right"; "?"
int32_t psx_keybinds_get_button(int player, int row);
void psx_keybinds_set_button(int player, int row, int32_t code);
// A player outside 1..5 reads and writes player 1's alternate row.
int32_t psx_keybinds_get_button_alt(int player, int row);
void psx_keybinds_set_button_alt(int player, int row, int32_t code);
// Primary row back to the defaults, alternate row unbound.
void psx_keybinds_reset_player(int player);

// A binding name ("X", "Left Shift", "esc", "Mouse1", "LMB", "None" ...) -> binding code.
int32_t name_to_scancode(const char* text);

// Where the mouse bindings read the buttons (SDL's mouse-button flags); null restores SDL's
// current state. For tests that have no pointer to press.
void psx_keybinds_set_mouse_source(uint32_t (*source)(void));
