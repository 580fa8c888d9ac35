// The two controller-port pads from the host's devices: which keyboard or SDL gamepad each
// player uses, the per-player dead zones and pad mode, the controller policy a mod may
// install, the per-frame sampling into the controller port, and rumble.
#pragma once

#include <stdint.h>

#include <string>

struct SDL_Gamepad;

// One player's input device as the host assigns it to a controller port.
inline constexpr int32_t PLAYER_DEVICE_NONE = 0;
inline constexpr int32_t PLAYER_DEVICE_KEYBOARD = 1;
inline constexpr int32_t PLAYER_DEVICE_GAMEPAD = 2;
struct PlayerInput {
  int32_t device = PLAYER_DEVICE_NONE;
  char guid[40] = {};    // the wanted gamepad's GUID text, empty for any; then the opened pad's
  int32_t pad_mode = 1;  // 1 analog, 2 digital
  int32_t deadzone = 0;  // stick and axis threshold, 0..32767
  SDL_Gamepad* gamepad = nullptr;
  int32_t joystick_id = -1;
  // Rumble bookkeeping: the last motor levels sent, whether they are known, whether the pad
  // refused rumble (reported once). Closing the pad clears all four.
  uint8_t rumble_small = 0, rumble_large = 0, rumble_known = 0, rumble_failed = 0;
};
extern PlayerInput g_players[2];

// The all-players threshold where no player is involved (player 1's dead zone after start-up).
extern int32_t controller_deadzone;
// SDL millisecond ticks of the input guard after a save-state menu load; 0 = no guard.
extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;

// Which inputs feed one slot this frame.
struct PadSources {
  uint8_t device = 0;        // the player has a device
  uint8_t keyboard = 0;      // the keyboard bindings count
  uint8_t all_gamepads = 0;  // every connected gamepad counts
};

// The record a mod's policy callback receives; mods are compiled against this layout.
struct ControllerPolicyInput {
  uint32_t size;  // 48
  uint32_t player;  // 1-based
  uint32_t slot;    // 0-based
  uint32_t base_mode;  // 2 when the front end would present a digital pad, else 1
  uint32_t base_mode_again;
  uint32_t left_stick_active;
  uint32_t dpad_active;
  uint32_t provisional_word;
  uint32_t sticks[4];  // left X, left Y, right X, right Y
};
static_assert(sizeof(ControllerPolicyInput) == 48, "mods rely on the record's layout");

struct ModControllerPolicy {
  int32_t (*callback)(const ControllerPolicyInput*) = nullptr;
  uint32_t initial_mode = 1;
  uint32_t config_capable = 0;
};
extern ModControllerPolicy g_mod_controller_policy[2];

// PSX_DEV_INPUT ("1", "true", "yes", "on"): slot 0 also takes every connected gamepad.
int dev_any_input_enabled(void);
// The dead zone a player starts with: `configured` capped at 32767; a negative one is replaced
// by the all-players value `shared` (capped; negative means none, giving 3277).
int32_t pad_input_resolve_deadzone(int32_t configured, int32_t shared);
// Start-up with SDL's gamepad part running: input.ini and the key bindings of `exe_dir`, the
// players' dead zones, then the players' gamepads.
void pad_input_startup(const std::string& exe_dir, int32_t p1_deadzone, int32_t p2_deadzone,
                       int32_t shared_deadzone);
// Opens or closes each player's gamepad and republishes both ports' connection, mode and
// configuration capability.
void refresh_player_devices(void);
// Closes both players' gamepads (stopping their rumble first).
void close_controller(void);
// Player n's stick bytes (left X, left Y, right X, right Y), centred when nothing drives them.
void pad_sticks_for(const PlayerInput& player, int n, uint8_t sticks[4]);
// The mode a slot is presented in: the base mode, or what the mod's policy answers.
int32_t controller_policy_resolve_mode(int slot, int n, int32_t base_mode, const PadSources& sources,
                                       const PlayerInput& player, uint16_t provisional_word,
                                       const uint8_t sticks[4]);
// Both slots' button words and stick bytes for this frame into the controller port.
void sample_pad_into_sio(void);
// While the debug server listens, its injected pad word and sticks replace player 1's: `take`
// takes this frame's word from the server (once a frame), otherwise the last one taken is put
// back after a later sampling in the same frame. Without the server nothing changes.
void pad_input_apply_debug_override(bool take);
// A self-check override word into slot 0.
void apply_input_override_to_sio(uint16_t word);
// The guest's motor levels to the players' gamepads (once per VBlank, not headless).
void update_controller_rumble(void);

// Where the sampling reads the keyboard (SDL's key-state array); null restores SDL's own.
// For tests that have no keyboard to press.
void pad_input_set_keyboard_source(const bool* (*source)(void));
const bool* pad_input_keyboard_state(void);
// The keyboard as the pads read it: the state above without the keys a hotkey takes.
const bool* pad_input_game_keys(void);
