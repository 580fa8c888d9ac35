// The PlayStation keyboard bindings the launcher edits: five players, each binding the 24 pad
// inputs (d-pad, face and shoulder buttons, stick clicks, Start, Select, the eight stick
// half-axes) to a primary and an alternate key, kept in keybinds.ini, which the game reads too.
// Every change rewrites the file whole. Main thread of the launcher only.
//
// Binding codes: 0 unbound, 1..511 SDL scancodes, 513..517 mouse buttons 1..5 ("Mouse1" ...).
// Every operation takes the path of keybinds.ini first (null or empty: "keybinds.ini") and loads
// the store from it when it has not been loaded yet; the store remembers no path.
#pragma once

#include <stdint.h>

enum {
  PSX_BINDS_PLAYERS = 5,
  PSX_BINDS_INPUTS = 24,
  PSX_BINDS_MOUSE1 = 513,  // .. Mouse5 = 517
};

// Loads the store from the file, also when it is loaded. A missing file is written with the
// defaults; a file that cannot be read is left alone and the defaults hold in memory; a file
// without any binding of this layout is set aside as keybinds.ini.bak (or .bak.1, ...) and
// written fresh.
void rui_psx_binds_init(const char* path);
// The primary code; 0 for a player above 4 or an input above 23.
uint32_t rui_psx_binds_get(const char* path, uint32_t player, uint32_t input);
void rui_psx_binds_set(const char* path, uint32_t player, uint32_t input, uint32_t code);
// Slot 1 is the alternate key, any other slot the primary.
uint32_t rui_psx_binds_get_slot(const char* path, uint32_t player, uint32_t input, int32_t slot);
void rui_psx_binds_set_slot(const char* path, uint32_t player, uint32_t input, int32_t slot,
                            uint32_t code);
void rui_psx_binds_save(const char* path);
// The player's primaries back to the defaults, alternates unbound; then the file is written.
void rui_psx_binds_reset(const char* path, uint32_t player);

// The file from the store, nothing else.
void psx_kb_write_ini(const char* path);
// A key name (SDL's, or an alias such as "esc", "lshift", "mouse2", "rmb") -> binding code; 0
// when unknown.
uint32_t psx_kb_name_to_scancode(const char* name);
// Binding code -> the name written to the file ("None" for 0 or a code SDL cannot name).
const char* psx_kb_scancode_to_name(uint32_t code);
// The inputs' keys in the file, in store order ("up" ... "rs_right"); the gamepad file uses
// them too.
extern const char* const kPsxKbKeyName[PSX_BINDS_INPUTS];
