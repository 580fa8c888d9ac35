// The save-state menu's input: while it is open the VBlank work runs a small modal loop of its
// own (events, keyboard, player 1's gamepad, the held picture re-presented) until it closes;
// the guest stands still meanwhile.
#pragma once

#include <stdint.h>

extern uint8_t savestate_menu_open;
extern int32_t savestate_menu_slot;             // 0..11, shown 1-based
extern int32_t savestate_menu_open_key;         // the key that opened the menu, 0 once released
extern uint8_t savestate_menu_ignore_toggle_release;

// Opens the menu on the selected slot; key is the keycode that opened it (0 for the pad).
void savestate_menu_open_with(uint32_t key);
// One key-down of the loop (repeats ignored) -> 1 when a rule took it.
int savestate_menu_key_down(uint32_t key, uint16_t mod, bool repeat);
void savestate_menu_key_up(uint32_t key);
// 1 saves to the selected slot, 0 loads it; an accepted request closes the menu.
void savestate_menu_submit(int save);
// The gamepad part of one pass.
void savestate_menu_poll_nav(uint32_t now);
// Once per VBlank after the event loop: the pad binding that opens and closes the menu.
void savestate_menu_poll_toggle_buttons(void);
// The modal loop; returns when the menu has closed.
void savestate_menu_run_loop(void);

// The events every modal loop handles alike: a quit ends the run in order (never returns), a
// gamepad coming or going refreshes the players' devices. True when the event was taken.
union SDL_Event;
bool modal_loop_common_event(const SDL_Event& e);
