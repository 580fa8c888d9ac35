// The Genesis family's bindings, kept in the game's settings.ini under [input.p1] and
// [input.p2]: per player and button a key and a gamepad binding. The game keeps its own
// settings in the same file, so a write replaces or inserts only the player's binding lines.
// Main thread of the launcher only.
//
// Every operation takes the path of settings.ini first and loads the store from it when it has
// not been loaded yet; the store remembers no path.
#pragma once

#include <stdint.h>

enum {
  GENESIS_BINDS_PLAYERS = 2,
  GENESIS_BINDS_BUTTONS = 12,  // Up Down Left Right A B C Start X Y Z Mode
};

// Kinds of a gamepad binding.
enum { GENESIS_PAD_NONE = 0, GENESIS_PAD_BUTTON = 1, GENESIS_PAD_AXIS = 2 };

// The defaults, then whatever the file says; a missing file is not created.
void rui_genesis_binds_init(const char* path);
// The key's scancode; 0 out of range.
int32_t rui_genesis_binds_get_key(const char* path, int32_t player, int32_t button);
// Kind, SDL button or axis number, and direction (-1 or +1 for an axis, else 0); zeros out of
// range. Null outputs are skipped.
void rui_genesis_binds_get_pad(const char* path, int32_t player, int32_t button, int32_t* out_kind,
                               int32_t* out_index, int32_t* out_direction);
void rui_genesis_binds_set_key(const char* path, int32_t player, int32_t button, int32_t code);
// An axis takes the direction's sign (-1 or +1); other kinds direction 0.
void rui_genesis_binds_set_pad(const char* path, int32_t player, int32_t button, int32_t kind,
                               int32_t index, int32_t direction);
// The player's default keys and the default pad bindings.
void rui_genesis_binds_reset(const char* path, int32_t player);
