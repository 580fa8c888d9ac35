// Machine bring-up: the devices in their fixed order once the BIOS and disc are chosen, then
// the host side (the headless front end or the game window), and the
// per-VBlank host callback registered last.
#pragma once

#include <stdint.h>

#include <string>

#include "host/boot_file.h"
#include "host/config_merge.h"
#include "host/pad_input.h"
#include "runtime/psx_device_table.h"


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

// What a caller other than main puts into a bring-up (the whole-system tests); the defaults,
// which main passes, change nothing. Folders, BIOS and disc come in LaunchState.
struct BringupInjection {
  // The compiled game unit linked into the program serves the game's addresses; off, every
  // game address runs in the interpreter.
  bool game_unit = true;
  // Code at or above it never runs compiled; 0 keeps what the game's configuration settled.
  uint32_t overlay_floor = 0;
  // Headless whatever the configuration says (no notice).
  bool headless = false;
  // -1 the configured renderer, 0 software, 1 OpenGL.
  int32_t renderer = -1;
  // The devices the clock steps (null: the machine's own table); a caller's own service can
  // watch the machine from there.
  const PsxDeviceTable* devices = nullptr;
  // Called after the host's work of every VBlank with the frame count; nonzero stops the
  // guest at that VBlank, and guest_start_run returns.
  int (*after_vblank)(uint64_t frame) = nullptr;
  // The first session's exit hooks (memory cards, game options) and freeze heartbeat.
  bool first_session_hooks = true;
};

// The machine side, in order, up to the function-entry trace range. `bios_path` is the chosen
// and validated image. False after the failure's message (main returns 1).
bool bringup_machine(LaunchState* ls, const std::string& bios_path, bool netplay_requested,
                     const BringupInjection& inj);
// The host side: headless, or the game window with its renderer context and present path.
// Registers the VBlank host callback last. False when main must return 1.
bool bringup_host(const LaunchState& ls, const BringupInjection& inj);
