// The rewind strip's modal loop and its keyboard and gamepad rules.
#include "host/rewind_loop.h"

#include <SDL3/SDL.h>

#include "debug/starvation_ring.h"
#include "devices/sio.h"
#include "host/config_merge.h"
#include "host/crash_handlers.h"
#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/pad_input.h"
#include "host/present.h"
#include "host/psx_keybinds.h"
#include "host/savestate_menu_loop.h"
#include "state/psx_rewind.h"

namespace {

constexpr int16_t kStickThreshold = 16000;
constexpr uint32_t kLoopDelayMs = 8;
int32_t s_toggle_last = 0;

bool pressed(uint16_t word, uint16_t bit) {
  return (word & bit) == 0;
}

void set_input_guard(uint32_t now) {
  g_savestate_input_guard_min_until = now + 90;
  g_savestate_input_guard_max_until = now + 700;
}

}  // namespace

RewindNav rewind_nav_from(const bool* keys, uint16_t pad_word) {
  RewindNav n;
  if (keys) {
    n.accept = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_Z] ||
               keys[SDL_SCANCODE_A];
    n.cancel = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE] || keys[SDL_SCANCODE_X] ||
               keys[SDL_SCANCODE_B];
    n.left = keys[SDL_SCANCODE_LEFT];
    n.right = keys[SDL_SCANCODE_RIGHT];
  }
  n.left |= pressed(pad_word, PAD_BTN_LEFT);
  n.right |= pressed(pad_word, PAD_BTN_RIGHT);
  n.accept |= pressed(pad_word, PAD_BTN_CROSS);
  n.cancel |= pressed(pad_word, PAD_BTN_SELECT) || pressed(pad_word, PAD_BTN_R3) ||
              pressed(pad_word, PAD_BTN_CIRCLE);
  return n;
}

void rewind_nav_add_gamepad(RewindNav* nav, SDL_Gamepad* pad) {
  if (!nav || !pad) return;
  const int16_t x = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
  nav->left |= SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_LEFT) || x < -kStickThreshold;
  nav->right |= SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_RIGHT) || x > kStickThreshold;
  nav->accept |= SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_SOUTH);
  nav->cancel |= SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_EAST) ||
                 SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_BACK) ||
                 SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_RIGHT_STICK);
}

uint16_t rewind_player1_pad_word(const bool* keys) {
  const PlayerInput& p = g_players[0];
  if (p.device == PLAYER_DEVICE_GAMEPAD && p.gamepad)
    return controller_pad_buttons(controller_map_for(p), p.gamepad, p.pad_mode != 2, p.deadzone);
  if (p.device == PLAYER_DEVICE_KEYBOARD && keys)
    return psx_keybinds_pad_word(keys, 1);  // players count from 1
  return 0xFFFF;
}

void rewind_poll_toggle_buttons(void) {
  const int32_t down = hotkey_pad_binding_down(g_hotkey_pad_rewind) ? 1 : 0;
  // Inside the open strip the loop takes the binding (as cancel); here it only opens.
  if (down && !s_toggle_last && !psx_rewind_is_open()) psx_rewind_toggle();
  s_toggle_last = down;
}

void rewind_run_loop(void) {
  uint32_t now = uint32_t(SDL_GetTicks());
  while (psx_rewind_is_open()) {
    // Ctrl+C or SIGTERM while the strip holds the game: the ordered shut-down, status 0.
    psx_stop_if_signalled();
    SDL_Event e;
    // Keys pressed since the last pass, in order; a pass that took long can see a press and its
    // release together, which the held state below never shows.
    SDL_Scancode pressed_keys[16];
    int pressed_count = 0;
    // Keys typed after the one that closed the strip stay queued for the frame loop.
    while (psx_rewind_is_open() && SDL_PollEvent(&e)) {
      if (modal_loop_common_event(e)) continue;
      if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat &&
          host_keymap_match_event(HOTKEY_REWIND, e.key.key, e.key.scancode, e.key.mod))
        psx_rewind_toggle();
      else if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat && pressed_count < 16)
        pressed_keys[pressed_count++] = e.key.scancode;
    }
    now = uint32_t(SDL_GetTicks());
    const bool* keys = pad_input_keyboard_state();
    RewindNav nav = rewind_nav_from(keys, rewind_player1_pad_word(keys));
    rewind_nav_add_gamepad(&nav, g_players[0].gamepad);
    psx_rewind_nav_held(nav.left, nav.right, nav.accept, nav.cancel, now);
    // A press already released is given to the strip as a press and a release on top of what
    // is held, so it steps (or accepts) once, as a longer press would.
    for (int i = 0; i < pressed_count && psx_rewind_is_open(); ++i) {
      if (pressed_keys[i] <= SDL_SCANCODE_UNKNOWN || pressed_keys[i] >= SDL_SCANCODE_COUNT ||
          keys[pressed_keys[i]])
        continue;
      static bool one[SDL_SCANCODE_COUNT];
      one[pressed_keys[i]] = true;
      const RewindNav k = rewind_nav_from(one, rewind_player1_pad_word(one));
      one[pressed_keys[i]] = false;
      psx_rewind_nav_held(nav.left || k.left, nav.right || k.right, nav.accept || k.accept,
                          nav.cancel || k.cancel, now);
      psx_rewind_nav_held(nav.left, nav.right, nav.accept, nav.cancel, now);
    }
    rewind_pause_present();
    starvation_watchdog_heartbeat();
    SDL_Delay(kLoopDelayMs);
  }
  set_input_guard(now);
}
