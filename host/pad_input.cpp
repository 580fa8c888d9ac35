// Pad sampling and controller policy: the players' devices, the per-frame sampling of both
// controller-port slots (the device's word ANDed with the player's keyboard bindings), the
// save-state input guard, the self-check override, and rumble.
//
// Everything here runs on the main thread: start-up, the VBlank host work and its modal loops.
#include "host/pad_input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "devices/sio.h"
#include "host/config_merge.h"
#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/psx_keybinds.h"
#include "host/psx_netplay.h"
#include "host/psx_stick.h"
#include "state/psx_selfcheck.h"

PlayerInput g_players[2];
int32_t controller_deadzone = 3277;
// Both limits are SDL millisecond ticks cut to 32 bits. A maximum of 0 means the guard is off.
uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;
ModControllerPolicy g_mod_controller_policy[2];

namespace {

constexpr int32_t kDefaultDeadzone = 3277;
// The four direction bits, as the override code below reads them: 0x10 up, 0x20 right, 0x40 down,
// 0x80 left. A clear bit is a pressed direction.
constexpr uint16_t kDpadBits = 0x00F0;
constexpr int kMapLsUp = 16, kMapRsUp = 20;  // first stick entries of the button map

const bool* (*s_keyboard_source)(void) = nullptr;

// Such a seat is held to digital mode 2 as its base, whatever pad mode the player chose.
bool multitap_digital_seat(int slot) { return sio_pad_on_multitap(slot) && !sio_get_multitap_analog(); }

// A player value of 0 or less defers to the shared deadzone, which start-up copies from player
// one.
int32_t threshold_of(const PlayerInput& p) { return p.deadzone > 0 ? p.deadzone : controller_deadzone; }

std::string lower(std::string s) {
  // The cast matters because passing a negative char to tolower is undefined.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string guid_text(SDL_JoystickID id) {
  char buf[40] = {};
  SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), buf, int(sizeof buf));
  return buf;
}

// Every connected gamepad in SDL's order; pads not open yet are opened and stay open.
std::vector<SDL_Gamepad*> connected_gamepads(void) {
  std::vector<SDL_Gamepad*> out;
  int n = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&n);
  if (!ids) return out;
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGamepad(ids[i])) continue;
    // A pad already open is looked up and not opened again, since SDL counts each open and would
    // want a matching close.
    SDL_Gamepad* g = SDL_GetGamepadFromID(ids[i]);
    if (!g) g = SDL_OpenGamepad(ids[i]);
    if (g) out.push_back(g);
  }
  SDL_free(ids);
  return out;
}

// A temporary gamepad player for one connected pad: its own GUID picks its map.
PlayerInput pad_as_player(SDL_Gamepad* g) {
  PlayerInput p;
  p.device = PLAYER_DEVICE_GAMEPAD;
  p.pad_mode = 1;
  p.deadzone = kDefaultDeadzone;
  // The handle is only borrowed, so a temporary player must not be used to close the pad.
  p.gamepad = g;
  const std::string t = guid_text(SDL_GetGamepadID(g));
  std::snprintf(p.guid, sizeof p.guid, "%s", t.c_str());
  return p;
}

// The length is taken over both axes, so a diagonal push counts: 3000 and 2000 give about 3606,
// past a deadzone of 3277 that neither axis reaches. Using double also avoids overflow, as two
// squares of -32768 sum to 2^31.
double stick_length(SDL_Gamepad* g, SDL_GamepadAxis ax, SDL_GamepadAxis ay) {
  const double x = SDL_GetGamepadAxis(g, ax), y = SDL_GetGamepadAxis(g, ay);
  return std::sqrt(x * x + y * y);
}

bool any_source_pressed(SDL_Gamepad* g, const PsxButtonMap& e, int32_t t) {
  for (const ControllerSource& s : e.sources)
    if (controller_source_pressed(g, s, t)) return true;
  return false;
}

// The four entries of a stick (up, down, left, right) are exactly its two axes, each way.
bool natural_stick(const PsxControllerMap& m, int first, int32_t ax, int32_t ay) {
  const ControllerSource want[4] = {
      {CONTROLLER_SOURCE_AXIS_NEG, ay}, {CONTROLLER_SOURCE_AXIS_POS, ay},
      {CONTROLLER_SOURCE_AXIS_NEG, ax}, {CONTROLLER_SOURCE_AXIS_POS, ax}};
  for (int i = 0; i < 4; ++i) {
    const auto& s = m[first + i].sources;
    // One extra, missing or different source makes the stick a composed one, so a remapped entry
    // is honoured instead of being bypassed by the raw axes.
    if (s.size() != 1 || !(s[0] == want[i])) return false;
  }
  return true;
}

// A stick with its natural mapping keeps its analog range. Any other mapping gives only centre or
// full deflection on each axis, because its sources are tested as pressed or not.
void one_stick(const PlayerInput& p, const PsxControllerMap& m, int first, int32_t ax, int32_t ay, uint8_t* x,
               uint8_t* y) {
  const int32_t t = threshold_of(p);
  if (natural_stick(m, first, ax, ay)) {
    psx_stick_to_dualshock(SDL_GetGamepadAxis(p.gamepad, SDL_GamepadAxis(ax)),
                           SDL_GetGamepadAxis(p.gamepad, SDL_GamepadAxis(ay)), t, controller_anti_deadzone, x, y);
    return;
  }
  // Composed from the entries' sources: right wins over left, down over up.
  *x = *y = 128;
  if (any_source_pressed(p.gamepad, m[first + 2], t)) *x = 0;
  if (any_source_pressed(p.gamepad, m[first + 3], t)) *x = 255;
  if (any_source_pressed(p.gamepad, m[first + 0], t)) *y = 0;
  if (any_source_pressed(p.gamepad, m[first + 1], t)) *y = 255;
}

// Only modes 1 and 2 are accepted from the callback. Anything else is reported and the caller's
// base mode stands. Callers check beforehand that the callback is set.
int32_t call_policy(int slot, ControllerPolicyInput* in, int32_t base, uint32_t n) {
  const int32_t r = g_mod_controller_policy[slot].callback(in);
  if (r == 1 || r == 2) return r;
  std::fprintf(stderr, "psxtrelvik: mod controller policy returned invalid mode %u (player %u)\n", uint32_t(r), n);
  return base;
}

void stop_rumble_and_close(PlayerInput& p) {
  if (p.gamepad) {
    // Running motors are stopped while the handle is still valid, before the close below.
    if (p.rumble_small != 0 || p.rumble_large != 0) SDL_RumbleGamepad(p.gamepad, 0, 0, 0);
    SDL_CloseGamepad(p.gamepad);
    p.gamepad = nullptr;
    p.joystick_id = -1;
  }
  p.rumble_small = p.rumble_large = p.rumble_known = p.rumble_failed = 0;
}

// Prefers the pad whose GUID the player has stored and otherwise takes the first one free. If none
// is free or the open fails, the player is left without a pad, and a later refresh tries again.
void open_gamepad_for(int i) {
  PlayerInput& p = g_players[i];
  const PlayerInput& other = g_players[1 - i];
  int n = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&n);
  if (!ids) return;
  SDL_JoystickID chosen = 0, first = 0;
  // GUID texts compare without regard to letter case: settings may hold them in capitals.
  const std::string wanted = lower(p.guid);
  for (int k = 0; k < n; ++k) {
    const SDL_JoystickID id = ids[k];
    if (!SDL_IsGamepad(id)) continue;
    // The comparison is by instance ID and not GUID, so two identical controllers can go one to
    // each player.
    if (other.gamepad && int32_t(id) == other.joystick_id) continue;
    if (!first) first = id;
    if (!wanted.empty() && lower(guid_text(id)) == wanted) {
      chosen = id;
      break;
    }
  }
  SDL_free(ids);
  if (!chosen) chosen = first;
  if (!chosen) return;
  SDL_Gamepad* g = SDL_OpenGamepad(chosen);
  if (!g) return;
  p.gamepad = g;
  p.joystick_id = int32_t(chosen);
  // The stored GUID becomes that of the pad really opened, so after a fallback the map lookup fits
  // the pad in hand.
  std::snprintf(p.guid, sizeof p.guid, "%s", guid_text(chosen).c_str());
  // Clearing these makes the next rumble update treat the state as changed and lets a new
  // rejection be reported.
  p.rumble_known = p.rumble_failed = 0;
  const char* name = SDL_GetGamepadName(g);
  std::printf("psxtrelvik runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
}

bool rumble_trace_on(void) {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("PSX_RUMBLE_TRACE");
    on = v && v[0] && v[0] != '0' ? 1 : 0;
  }
  return on == 1;
}

// After a menu load the keys used in the menu must not reach the game: hold both slots idle
// until they are released, for at least 90 ms and at most 700 ms.
bool input_guard_suppresses(const bool* keys) {
  if (g_savestate_input_guard_max_until == 0) return false;
  const uint32_t now = uint32_t(SDL_GetTicks());
  // The signed difference keeps working when the 32-bit tick count wraps: with now at 0xFFFFFFF0
  // and the limit at 0x10 it is -32, so the limit still lies ahead.
  if (int32_t(now - g_savestate_input_guard_max_until) >= 0) {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
  }
  // Within the minimum time input is held back even if nothing is pressed.
  if (int32_t(now - g_savestate_input_guard_min_until) < 0) return true;
  bool held = keys && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                       keys[SDL_SCANCODE_L]);
  held = held || psx_keybinds_pad_word(keys, 1) != 0xFFFF;
  // Any button on any connected pad prolongs the guard, whichever player owns it. Pads not yet
  // open are opened by this call.
  for (SDL_Gamepad* g : connected_gamepads())
    for (int b = 0; b <= 25 && !held; ++b) held = SDL_GetGamepadButton(g, SDL_GamepadButton(b));
  if (held) return true;
  // The first sample with nothing held ends the guard for good, so a new press gets through even
  // before the maximum time.
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  return false;
}

}  // namespace

int dev_any_input_enabled(void) {
  static int on = -1;
  if (on < 0) {
    on = 0;
    if (const char* v = std::getenv("PSX_DEV_INPUT")) {
      std::string t = v;
      const size_t a = t.find_first_not_of(" \t\r\n\f\v");
      const size_t b = t.find_last_not_of(" \t\r\n\f\v");
      t = a == std::string::npos ? std::string() : lower(t.substr(a, b - a + 1));
      // The text was trimmed and lowered first, so " TRUE " also turns this on. The result is
      // cached for the life of the process.
      on = t == "1" || t == "true" || t == "yes" || t == "on";
    }
  }
  return on;
}

// A negative value means not set, while 0 is a real setting. For example, (-1, 5000) gives 5000,
// (-1, -1) gives the default 3277 and (40000, 0) is cut to 32767.
int32_t pad_input_resolve_deadzone(int32_t configured, int32_t shared) {
  if (configured >= 0) return std::min(configured, 32767);
  return shared >= 0 ? std::min(shared, 32767) : kDefaultDeadzone;
}

// The deadzones are settled before the devices are refreshed. Player one's also becomes the shared
// value, used for pads that belong to no player.
void pad_input_startup(const std::string& exe_dir, int32_t p1_deadzone, int32_t p2_deadzone, int32_t shared) {
  controller_map_load_input_ini(exe_dir);
  g_players[0].deadzone = pad_input_resolve_deadzone(p1_deadzone, shared);
  g_players[1].deadzone = pad_input_resolve_deadzone(p2_deadzone, shared);
  controller_deadzone = g_players[0].deadzone;
  refresh_player_devices();
}

void pad_input_set_keyboard_source(const bool* (*source)(void)) { s_keyboard_source = source; }

const bool* pad_input_keyboard_state(void) {
  return s_keyboard_source ? s_keyboard_source() : SDL_GetKeyboardState(nullptr);
}

const bool* pad_input_game_keys(void) {
  // A key a hotkey takes (Alt+Return, Ctrl+F, F7 ...) is the hotkey's, not also a pad button.
  static bool s_game_keys[HOTKEY_KEY_STATES];
  const bool* keys = pad_input_keyboard_state();
  if (!keys) return nullptr;
  // The result is a static buffer that the next call overwrites, so callers must not keep it
  // across samples.
  host_keymap_release_hotkey_keys(keys, s_game_keys);
  return s_game_keys;
}

// This can be called again at any time: a pad already open is kept, and a gamepad player without
// one gets another try. During a netplay game the devices are still opened and closed, but the
// controller ports are left alone.
void refresh_player_devices(void) {
  for (int i = 0; i < 2; ++i) {
    PlayerInput& p = g_players[i];
    if (p.device != PLAYER_DEVICE_GAMEPAD) {
      stop_rumble_and_close(p);
    } else if (!p.gamepad) {
      open_gamepad_for(i);
    }
    if (psx_netplay_active()) continue;
    int32_t mode = multitap_digital_seat(i) || p.device == PLAYER_DEVICE_KEYBOARD ? 2 : p.pad_mode;
    int32_t capable = mode != 2;
    // A policy callback's initial settings replace both values worked out above, even for a
    // keyboard player or a digital multitap seat.
    if (g_mod_controller_policy[i].callback) {
      mode = int32_t(g_mod_controller_policy[i].initial_mode);
      capable = int32_t(g_mod_controller_policy[i].config_capable);
    }
    sio_set_pad_connected(i, p.device != PLAYER_DEVICE_NONE);
    sio_set_pad_analog(i, mode == 1, 128, 128, 128, 128);
    sio_set_pad_config_capable(i, capable);
  }
}

void close_controller(void) {
  for (PlayerInput& p : g_players) stop_rumble_and_close(p);
}

void pad_sticks_for(const PlayerInput& p, int n, uint8_t sticks[4]) {
  // Starting from centre gives a neutral result for a player with no device or whose gamepad is
  // not open.
  sticks[0] = sticks[1] = sticks[2] = sticks[3] = 128;
  if (p.device == PLAYER_DEVICE_KEYBOARD) {
    psx_keybinds_sticks(pad_input_game_keys(), n, sticks);
  } else if (p.device == PLAYER_DEVICE_GAMEPAD && p.gamepad) {
    const PsxControllerMap& m = controller_map_for(p);
    one_stick(p, m, kMapLsUp, SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY, &sticks[0], &sticks[1]);
    one_stick(p, m, kMapRsUp, SDL_GAMEPAD_AXIS_RIGHTX, SDL_GAMEPAD_AXIS_RIGHTY, &sticks[2], &sticks[3]);
  }
}

// Gathers what the policy needs to choose a mode: the provisional buttons, the sticks and whether
// the left stick or d-pad is in use. Without a callback for the slot, the base mode comes back
// unchanged.
int32_t controller_policy_resolve_mode(int slot, int n, int32_t base, const PadSources& src, const PlayerInput& p,
                                       uint16_t word, const uint8_t sticks[4]) {
  if (slot < 0 || slot > 1 || !g_mod_controller_policy[slot].callback) return base;
  ControllerPolicyInput in{};
  in.size = sizeof in;
  in.player = uint32_t(n);
  in.slot = uint32_t(slot);
  // The callback sees only 1 or 2; a base other than 2 is shown to it as 1.
  in.base_mode = in.base_mode_again = base == 2 ? 2 : 1;
  in.provisional_word = word;
  for (int i = 0; i < 4; ++i) in.sticks[i] = sticks[i];
  // The player's own open pad is the sole source when there is one. The connected pads are
  // consulted only in its absence, and there one active pad is enough.
  const bool own_pad = src.device && p.gamepad;
  if (own_pad) {
    in.left_stick_active = stick_length(p.gamepad, SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY) > threshold_of(p);
  } else if (src.all_gamepads) {
    for (SDL_Gamepad* g : connected_gamepads())
      in.left_stick_active |= stick_length(g, SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY) > controller_deadzone;
  }
  if (own_pad) {
    // Masking leaves 0xF0 when no direction is pressed. A word of 0xFFEF leaves 0xE0, so the d-pad
    // counts as active.
    in.dpad_active = (controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone) & kDpadBits) != kDpadBits;
  } else if (src.all_gamepads) {
    for (SDL_Gamepad* g : connected_gamepads()) {
      const PlayerInput tmp = pad_as_player(g);
      in.dpad_active |= (controller_pad_buttons(controller_map_for(tmp), g, true, controller_deadzone) & kDpadBits) !=
                        kDpadBits;
    }
  } else if (src.keyboard) {
    in.dpad_active = uint32_t(psx_keybinds_dpad_active(pad_input_game_keys(), n));
  }
  return call_policy(slot, &in, base, uint32_t(n));
}

// Each slot is sampled in two passes. A provisional word and sticks let the policy settle the
// mode, then the final word is built with that mode, since the button lookup takes it as an
// argument.
void sample_pad_into_sio(void) {
  uint16_t override_word = 0xFFFF;
  // The self-check word takes the place of the whole sampling pass and is applied to slot 0 only.
  if (psx_selfcheck_mash_override(&override_word)) {
    apply_input_override_to_sio(override_word);
    return;
  }
  const int slots = g_offline_pad_count >= 2 ? 2 : 1;
  const bool* keys = pad_input_game_keys();
  for (int s = 0; s < slots; ++s) {
    const int n = s + 1;
    PlayerInput& p = g_players[s];
    const bool all = dev_any_input_enabled() && s == 0;
    // A slot without a device is skipped and its port keeps its last state, unless developer input
    // lets any pad drive slot 0.
    if (!all && p.device == PLAYER_DEVICE_NONE) continue;
    PadSources src;
    src.device = p.device != PLAYER_DEVICE_NONE;
    src.keyboard = 1;
    src.all_gamepads = all;
    const int32_t base = multitap_digital_seat(s) || p.device == PLAYER_DEVICE_KEYBOARD ? 2 : p.pad_mode;
    uint8_t sticks[4] = {128, 128, 128, 128};
    // The sticks are also read in digital mode when a policy is set, because the policy receives
    // them and may switch to analog.
    if (base == 1 || g_mod_controller_policy[s].callback) pad_sticks_for(p, n, sticks);
    uint16_t provisional = 0xFFFF;
    if (p.device == PLAYER_DEVICE_GAMEPAD) {
      provisional = controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone);
    } else if (p.device == PLAYER_DEVICE_KEYBOARD) {
      provisional = psx_keybinds_pad_word(keys, n);
    }
    const int32_t mode = controller_policy_resolve_mode(s, n, base, src, p, provisional, sticks);

    uint16_t word = 0xFFFF;
    // The guard blanks the buttons and sticks, but the mode chosen above is still sent to the
    // port.
    if (input_guard_suppresses(keys)) {
      sticks[0] = sticks[1] = sticks[2] = sticks[3] = 128;
    } else {
      if (p.device == PLAYER_DEVICE_GAMEPAD) {
        word = controller_pad_buttons(controller_map_for(p), p.gamepad, mode == 1, p.deadzone);
      } else if (p.device == PLAYER_DEVICE_KEYBOARD) {
        word = psx_keybinds_pad_word(keys, n);
      }
      // The player's keyboard bindings press buttons whatever the player's device.
      word &= psx_keybinds_pad_word(keys, n);
      const std::vector<SDL_Gamepad*> pads = all ? connected_gamepads() : std::vector<SDL_Gamepad*>();
      for (SDL_Gamepad* g : pads) {
        const PlayerInput tmp = pad_as_player(g);
        // Pressed bits are 0, so AND merges presses from several sources: 0xFFF7 and 0xBFFF give
        // 0xBFF7, with both buttons down.
        word &= controller_pad_buttons(controller_map_for(tmp), g, mode == 1, controller_deadzone);
      }
      if (mode == 1) {
        psx_keybinds_sticks(keys, n, sticks);
        for (SDL_Gamepad* g : pads) {
          uint8_t lx, ly, rx, ry;
          psx_stick_to_dualshock(SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTX), SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTY),
                                 controller_deadzone, controller_anti_deadzone, &lx, &ly);
          psx_stick_to_dualshock(SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_RIGHTX),
                                 SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_RIGHTY), controller_deadzone,
                                 controller_anti_deadzone, &rx, &ry);
          // Only a stick off centre replaces the earlier value, so an idle pad does not cancel
          // another one. Among several moved sticks, the last pad in the list wins.
          if (lx != 128 || ly != 128) sticks[0] = lx, sticks[1] = ly;
          if (rx != 128 || ry != 128) sticks[2] = rx, sticks[3] = ry;
        }
      } else {
        // The sticks may have been read for the policy alone, so digital mode centres them again.
        sticks[0] = sticks[1] = sticks[2] = sticks[3] = 128;
      }
    }
    if (multitap_digital_seat(s)) sio_set_pad_config_capable(s, 0);
    sio_set_pad_state_slot(s, word);
    sio_set_pad_sticks(s, sticks[0], sticks[1], sticks[2], sticks[3]);
    sio_request_pad_type(s, mode == 1);
    psx_selfcheck_note_pad(s, word, sticks[0], sticks[1], sticks[2], sticks[3], mode == 1);
  }
}

// With take set, new override values are fetched; without it, the ones from the last fetch are
// applied again. It writes straight to slot 0, so it has to run after the sampling it is meant to
// override.
void pad_input_apply_debug_override(bool take) {
  static int32_t s_word = -1;
  static int s_sticks_valid = 0;
  static uint8_t s_sticks[4] = {128, 128, 128, 128};
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  if (!listening) return;
  if (take) {
    s_word = debug_server_get_input_override();
    s_sticks_valid = debug_server_get_axis_override(s_sticks);
  }
  // A negative word means there is no button override. The sticks have their own flag, so either
  // can be overridden alone.
  if (s_word >= 0) sio_set_pad_state_slot(0, (uint16_t)s_word);
  if (s_sticks_valid) sio_set_pad_sticks(0, s_sticks[0], s_sticks[1], s_sticks[2], s_sticks[3]);
}

// Drives slot 0 from a single button word and builds everything else from it, without reading a
// keyboard or pad. The mode still follows the player's settings and any policy callback.
void apply_input_override_to_sio(uint16_t word) {
  sio_set_pad_state_slot(0, word);
  const PlayerInput& p = g_players[0];
  int32_t mode = p.pad_mode;
  if (p.device == PLAYER_DEVICE_KEYBOARD) mode = 2;
  else if (p.device == PLAYER_DEVICE_NONE && dev_any_input_enabled()) mode = 1;
  if (g_mod_controller_policy[0].callback) {
    ControllerPolicyInput in{};
    in.size = sizeof in;
    in.player = 1;
    in.slot = 0;
    in.base_mode = in.base_mode_again = mode == 2 ? 2 : 1;
    in.dpad_active = (word & kDpadBits) != kDpadBits;
    in.provisional_word = word;
    for (uint32_t& v : in.sticks) v = 128;
    mode = call_policy(0, &in, mode, 1);
  }
  const bool analog = mode == 1;
  uint8_t lx = 128, ly = 128;
  if (analog) {
    // In analog mode the d-pad bits also push the left stick fully. The word 0xFFDF has 0x20 clear
    // and gives lx 255; with opposite directions pressed, right wins over left and down over up.
    lx = !(word & 0x0020) ? 255 : !(word & 0x0080) ? 0 : 128;
    ly = !(word & 0x0040) ? 255 : !(word & 0x0010) ? 0 : 128;
  }
  sio_set_pad_sticks(0, lx, ly, 128, 128);
  sio_request_pad_type(0, analog);
  psx_selfcheck_note_pad(0, word, lx, ly, 128, 128, analog);
}

// Passes the motor values the guest set on to the pads, and remembers the last ones so that stops
// and trace lines follow changes only.
void update_controller_rumble(void) {
  for (int slot = 0; slot < 2; ++slot) {
    PlayerInput& p = g_players[slot];
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(slot, &small, &large);
    // Without a pad the values are only recorded; opening one clears the known flag, so the next
    // update starts afresh.
    if (!p.gamepad) {
      p.rumble_small = small, p.rumble_large = large, p.rumble_known = 1;
      continue;
    }
    const bool changed = !p.rumble_known || small != p.rumble_small || large != p.rumble_large;
    bool ok = true;
    // Multiplying by 257 stretches 0..255 over the full 16-bit range, as 255 * 257 is 65535. The
    // small motor is either off or at full strength.
    if (small != 0 || large != 0) {
      // The 100 ms duration is renewed every VBlank while the guest keeps a motor running.
      ok = SDL_RumbleGamepad(p.gamepad, uint16_t(large * 257), small != 0 ? 0xFFFF : 0, 100);
    } else if (changed && p.rumble_known) {
      // The stop is sent once, on the change to zero, and not again while the motors stay idle.
      ok = SDL_RumbleGamepad(p.gamepad, 0, 0, 0);
    }
    // A rejection is reported once per opened pad, since this runs for each frame and would flood
    // the log.
    if (!ok && !p.rumble_failed) {
      std::fprintf(stderr, "psxtrelvik runtime: controller for slot %d rejected rumble: %s\n", slot + 1, SDL_GetError());
      p.rumble_failed = 1;
    }
    if (rumble_trace_on() && changed) {
      std::printf("psxtrelvik rumble: slot=%d small=%u large=%u\n", slot, unsigned(small), unsigned(large));
    }
    p.rumble_small = small, p.rumble_large = large, p.rumble_known = 1;
  }
}
