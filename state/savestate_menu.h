// The in-game save-state menu: its open state, its selected slot (0..11) and the 640 x 480
// ARGB panel the presenters lay over the game. The front end's input loop opens and moves it
// and issues the save and load requests.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Where the header's hotkey label comes from (the front end's key map: action, buffer, size ->
// label); without one, or with an empty label, the header names F7.
void psx_savestate_menu_set_key_label_source(const char* (*label)(int action, char* buffer,
                                                                   size_t size));
// The slot is clamped to 0..11; a change of either value makes the panel stale.
void psx_savestate_menu_set_state(int open, int slot);
// A slot file or thumbnail changed: the panel is redrawn at its next request.
void psx_savestate_menu_note_slots_changed(void);
// 1 with the menu's 640 x 480 ARGB panel while the menu is open; 0 with null pixels and zero
// sizes while it is closed. The panel stays owned by the menu. Out-pointers may be null.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// 1 while the open menu needs a frame presented.
int psx_savestate_menu_needs_present(void);
int psx_savestate_menu_selected_slot(void);
uint64_t psx_savestate_menu_redraw_count(void);  // panel redraws so far (tests)
