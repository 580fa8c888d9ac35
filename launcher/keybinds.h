// The generic keyboard bindings of every family without a store of its own ("snes", "gba",
// "nds" and the rest): two players of 16 rows (a, b, x, y, l, r, start, select, up, down, left,
// right, l2, r2, l3, r3), kept in keybinds.ini. Setting a row changes only the store;
// trelvikui_keybinds_save writes the file. Main thread of the launcher only.
#pragma once

#include <stdint.h>

enum {
  TRELVIKUI_KEYBINDS_PLAYERS = 2,
  TRELVIKUI_KEYBINDS_ROWS = 16,
};

// The store: SDL scancodes, 0 unbound.
typedef struct TrelvikuiKeybinds {
  uint32_t player[TRELVIKUI_KEYBINDS_PLAYERS][TRELVIKUI_KEYBINDS_ROWS];
} TrelvikuiKeybinds;

// keybinds.ini in the folder of `path` (null: the working directory). A missing file is written
// from the store; one that exists but cannot be read is left alone; otherwise the rows the file
// names are read over the store.
void trelvikui_keybinds_init(const char* path);
// Writes the store to the file and says so on standard output.
void trelvikui_keybinds_save(void);
const TrelvikuiKeybinds* trelvikui_keybinds_get(void);
int32_t trelvikui_keybinds_button_count(void);
// The row's name in the file; "?" above 15.
const char* trelvikui_keybinds_button_name(int32_t row);
// Player 2 for 2, player 1 for any other number; 0 above row 15.
uint32_t trelvikui_keybinds_get_button(int32_t player, int32_t row);
void trelvikui_keybinds_set_button(int32_t player, int32_t row, uint32_t code);
// Player 2 is cleared; any other number restores player 1's defaults. Nothing is written.
void trelvikui_keybinds_reset_player(int32_t player);
// The player's held buttons in the SNES pad's serial order (bit 11 b ... bit 0 r) from a
// keyboard state of one byte per scancode (SDL_SCANCODE_COUNT bytes); 0 for a null state.
uint32_t trelvikui_keybinds_read_player(const uint8_t* keyboard_state, int32_t player);
