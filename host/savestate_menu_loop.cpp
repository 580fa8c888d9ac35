// The save-state menu's modal loop and its keyboard and gamepad rules.
#include "host/savestate_menu_loop.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "debug/crash_trace.h"
#include "debug/starvation_ring.h"
#include "host/config_merge.h"
#include "host/crash_handlers.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/pad_input.h"
#include "host/present.h"
#include "host/shutdown.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"
#include "state/savestate_menu.h"

uint8_t savestate_menu_open = 0;
int32_t savestate_menu_slot = 0;
int32_t savestate_menu_open_key = 0;
uint8_t savestate_menu_ignore_toggle_release = 0;

namespace {

constexpr uint32_t kRepeatMs = 160;
constexpr int16_t kStickThreshold = 16000;

struct NavMemory {
  int32_t load = 0, save = 0, cancel = 0, toggle = 0;
  int32_t dir = 0;
  uint32_t last_step = 0;
};
NavMemory s_nav;
int32_t s_toggle_last = 0;

void select(int32_t slot) {
  savestate_menu_slot = (slot % SAVESTATE_SLOT_COUNT + SAVESTATE_SLOT_COUNT) % SAVESTATE_SLOT_COUNT;
  psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

void close_menu(bool toast) {
  savestate_menu_open = 0;
  psx_savestate_menu_set_state(0, savestate_menu_slot);
  if (toast) host_osd_push("Save states closed", 800);
}

void set_input_guard(void) {
  const uint32_t now = uint32_t(SDL_GetTicks());
  g_savestate_input_guard_min_until = now + 90;
  g_savestate_input_guard_max_until = now + 700;
}

}  // namespace

void savestate_menu_open_with(uint32_t key) {
  savestate_menu_open = 1;
  savestate_menu_open_key = int32_t(key);
  savestate_menu_ignore_toggle_release = key ? 0 : 1;
  psx_savestate_menu_set_state(1, savestate_menu_slot);
}

void savestate_menu_submit(int save) {
  const int slot = savestate_menu_slot;
  if (save) {
    if (savestate_request_save(slot)) close_menu(false);
    return;
  }
  if (!savestate_slot_exists(slot)) {
    char text[64];
    std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
    host_osd_push(text, 1200);
    return;
  }
  set_input_guard();
  if (savestate_request_load(slot)) close_menu(false);
}

int savestate_menu_key_down(uint32_t key, uint16_t mod, bool repeat) {
  if (repeat || !savestate_menu_open) return 0;
  if (savestate_menu_open_key != 0 && key == uint32_t(savestate_menu_open_key)) return 0;
  if (key >= SDLK_1 && key <= SDLK_9) {
    select(int32_t(key - SDLK_1));
  } else if (key == SDLK_0) {
    select(9);
  } else if (key == SDLK_MINUS) {
    select(10);
  } else if (key == SDLK_EQUALS) {
    select(11);
  } else if (host_keymap_match(HOTKEY_SAVE_STATE_MENU, key, mod) || key == SDLK_ESCAPE ||
             key == SDLK_BACKSPACE) {
    close_menu(true);
  } else if (key == SDLK_LEFT || key == SDLK_UP) {
    select(savestate_menu_slot - 1);
  } else if (key == SDLK_RIGHT || key == SDLK_DOWN) {
    select(savestate_menu_slot + 1);
  } else if (key == SDLK_RETURN || key == SDLK_SPACE) {
    savestate_menu_submit((mod & 0x0003) ? 1 : 0);
  } else if (key == SDLK_L) {
    savestate_menu_submit(0);
  } else if (key == SDLK_S) {
    savestate_menu_submit(1);
  } else {
    return 0;
  }
  return 1;
}

void savestate_menu_key_up(uint32_t key) {
  if (savestate_menu_open_key != 0 && key == uint32_t(savestate_menu_open_key))
    savestate_menu_open_key = 0;
}

void savestate_menu_poll_nav(uint32_t now) {
  int32_t dir = 0, load = 0, save = 0, cancel = 0;
  if (SDL_Gamepad* pad = g_players[0].gamepad) {
    const int16_t x = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
    if (SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_LEFT) ||
        SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_UP) || x < -kStickThreshold)
      dir = -1;
    if (SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_RIGHT) ||
        SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_DPAD_DOWN) || x > kStickThreshold)
      dir = 1;
    load = SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_SOUTH) ? 1 : 0;
    save = SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_WEST) ? 1 : 0;
    cancel = SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_EAST) ? 1 : 0;
  }
  const int32_t held = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu) ? 1 : 0;
  if (savestate_menu_ignore_toggle_release) {
    if (!held) savestate_menu_ignore_toggle_release = 0;
  } else if (held && !s_nav.toggle) {
    cancel = 1;
  }
  s_nav.toggle = held;
  if (load && !s_nav.load) savestate_menu_submit(0);
  if (save && !s_nav.save && savestate_menu_open) savestate_menu_submit(1);
  if (cancel && !s_nav.cancel && savestate_menu_open) close_menu(true);
  s_nav.load = load, s_nav.save = save, s_nav.cancel = cancel;
  if (!savestate_menu_open) return;
  if (dir == 0) {
    s_nav.dir = 0;
  } else if (dir != s_nav.dir || now - s_nav.last_step >= kRepeatMs) {
    select(savestate_menu_slot + dir);
    s_nav.dir = dir;
    s_nav.last_step = now;
  }
}

void savestate_menu_poll_toggle_buttons(void) {
  const int32_t down = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu) ? 1 : 0;
  if (down && !s_toggle_last && !psx_rewind_is_open()) {
    if (savestate_menu_open) {
      close_menu(true);
    } else {
      savestate_menu_open_with(0);
    }
  }
  s_toggle_last = down;
}

bool modal_loop_common_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_EVENT_QUIT:
      psx_crash_trace_set_exit_origin("sdl_window_close");
      shutdown_runtime();
      std::fflush(stdout);
      std::exit(0);
    case SDL_EVENT_GAMEPAD_REMOVED:
      close_controller();
      refresh_player_devices();
      return true;
    case SDL_EVENT_GAMEPAD_ADDED:
      refresh_player_devices();
      return true;
    default:
      return false;
  }
}

void savestate_menu_run_loop(void) {
  while (savestate_menu_open) {
    // Ctrl+C or SIGTERM while the menu holds the game: the ordered shut-down, status 0.
    psx_stop_if_signalled();
    SDL_Event e;
    // Keys typed after the one that closed the menu stay queued for the frame loop.
    while (savestate_menu_open && SDL_PollEvent(&e)) {
      if (modal_loop_common_event(e)) continue;
      if (e.type == SDL_EVENT_KEY_UP) savestate_menu_key_up(e.key.key);
      if (e.type == SDL_EVENT_KEY_DOWN) savestate_menu_key_down(e.key.key, e.key.mod, e.key.repeat);
    }
    savestate_menu_poll_nav(uint32_t(SDL_GetTicks()));
    rewind_pause_present();
    starvation_watchdog_heartbeat();
    SDL_Delay(8);
  }
  set_input_guard();
}
