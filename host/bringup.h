// Machine bring-up: the devices in their fixed order once the BIOS and disc are chosen, then
// the host side (the headless front end or the game window), and the
// per-VBlank host callback registered last.
#pragma once

#include <stdint.h>

#include <string>

#include "host/boot_file.h"
#include "host/config_merge.h"

// One player's input device as the host assigns it to a controller port.
inline constexpr int32_t PLAYER_DEVICE_NONE = 0;
inline constexpr int32_t PLAYER_DEVICE_KEYBOARD = 1;
inline constexpr int32_t PLAYER_DEVICE_GAMEPAD = 2;
struct PlayerInput {
  int32_t device = PLAYER_DEVICE_NONE;
  char guid[40] = {};  // the wanted gamepad's GUID text, empty for any gamepad
  int32_t pad_mode = 1;  // 1 analog, 2 digital
  int32_t deadzone = 0;
  int32_t joystick_id = -1;
};
extern PlayerInput g_players[2];

// Guest frame timing chosen from the disc's region.
extern int32_t s_emu_session;             // guest runs started in this process
extern double g_guest_frame_period_ms;    // 1000/59.94 NTSC, 20 PAL
extern double g_frame_period_ms;          // the host's pacing period

// "PAL" gives 677,376 cycles and 20 ms; any other region keeps 564,480 and 1000/59.94 ms.
void bringup_set_region_timing(const std::string& region);
// The configured internal scale clamped to 1..4.
int32_t bringup_clamp_scale(int32_t scale);
// Device text of game.toml/settings ("keyboard", "controller", a GUID ...) into a player.
void bringup_player_device(const std::string& text, int32_t mode, int32_t deadzone, PlayerInput* out);

// The machine side, in order, up to the function-entry trace range. `bios_path` is the chosen
// and validated image. False after the failure's message (main returns 1).
bool bringup_machine(LaunchState* ls, const std::string& bios_path, bool netplay_requested);
// The host side: headless, or the game window with its renderer context and present path.
// Registers the VBlank host callback last. False when main must return 1.
bool bringup_host(const LaunchState& ls);
