// The launcher's binding layer: the binding pages between the launcher model and the binding
// files of every console family (labels for the screens, and each set and reset routed to the
// family's store), the PlayStation gamepad profiles that follow a pad by its GUID, and the plain
// INI work shared with the game and the player: the writer of one key in one section of a file,
// the hotkeys kept under [KeyMap] in config.ini, and the SNES gamepad order kept under
// [GamepadMap]. Every file is replaced whole through a temporary file beside it, and a file that
// exists but cannot be read is never written over. Main thread of the launcher only.
//
// Players n are 1..8 (1-based), buttons and fields 0-based; requests out of range, or for
// another family, do nothing. The family is the model profile's system id: "psx", "n64", "nes",
// "genesis", "gb" and "gbc" have stores of their own, every other family (and a model without a
// profile) uses the generic two-player store.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct LauncherModel;
struct LauncherPad;

enum {
  LAUNCHER_SNES_GAMEPAD_INPUTS = 12,
  LAUNCHER_SNES_TOKEN_SIZE = 48,
};

// ---- Files ----

// The whole file as a NUL-terminated buffer the caller frees, its size in *out_size (may be
// null). Null with size 0 when it cannot be opened or read; errno then says why (ENOENT for a
// missing file or a link to nothing).
char* read_whole(const char* path, uint64_t* out_size);
// The same, only ever reading a regular file (a FIFO or a device is refused at once), with
// what stands at the path or what failed in `why` (may be null), written to follow the path:
// "is a FIFO", "cannot be opened: Permission denied".
char* read_whole_why(const char* path, uint64_t* out_size, char* why, size_t why_size);

// Sets `key` in `section` (case aside), replacing the key's line, even one commented out with
// "#", or adding it at the end of the section, or the section at the end of the file. Every
// other line stays; CRLF line ends come back as LF. A null value is empty.
void launcher_ini_kv_write(const char* path, const char* section, const char* key,
                           const char* value);

// Keeps the host's paths of config.ini and of the keyboard bindings file. Only the pointers are
// kept: the texts must stay valid while the launcher runs.
void launcher_binds_keep_paths(const char* config_path, const char* keybinds_path);
// config.ini as the bindings use it: the kept path, or "config.ini" in the working directory.
const char* launcher_binds_config_path(void);

// ---- Hotkeys ----

// The hotkey's name for the screens ("Fullscreen" ...); "?" outside 0..15.
const char* launcher_hotkey_name(int32_t index);
// The 16 hotkey labels: the defaults, then whatever config.ini's [KeyMap] says.
void launcher_binds_load_hotkey_labels(LauncherModel* m);
// Writes "Ctrl+Alt+Shift+<key name>" (the modifiers held) under [KeyMap] and shows it as the
// label, or "(unbound)" for key 0. `key` is an SDL keycode, `mods` SDL's modifier bits.
void launcher_binds_set_hotkey(LauncherModel* m, int32_t index, uint32_t key, uint32_t mods);

// ---- SNES gamepad order ----

// The pad tokens of the SNES inputs Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R for
// player 0 ("Controls") or 1 ("ControlsP2"); positions the file does not give keep the defaults.
void snes_gamepad_read_config_order(
    int32_t player, char out[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE]);
void snes_gamepad_write_config_order(
    int32_t player, const char order[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE]);
// The order rearranged as the screens list the buttons: Up, Down, Left, Right, A, B, X, Y, L, R,
// Start, Select.
void snes_gamepad_read_controls(int32_t player,
                                char out[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE]);
void snes_gamepad_reset_player(int32_t player);
// "DpadUp" -> "D-Pad Up", "Lb" -> "L1", "" -> "(unbound)", anything else as it is.
void snes_gamepad_label(const char* token, char out[32]);
// 1 when both have the same length and the same letters, case aside.
int token_eq(const char* a, const char* b);

// ---- Binding pages ----

// Keeps the host's paths (config.ini, the family's bindings file; null or empty: the family's
// default file in the working directory), loads the stores the family needs and fills every
// label: the players', the NES camera's and the hotkeys'.
void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path);
// The labels of players 1 to 8 again.
void launcher_binds_refresh(LauncherModel* m);
// A key (SDL scancode, or 513..517 for mouse buttons 1..5) for the player's button, in the
// primary slot where a store has two; on N64 the button is a field of the player's device.
void launcher_binds_set_button(LauncherModel* m, int32_t n, int32_t button, uint32_t code);
// PlayStation only: the primary key (any slot but 1) or the alternate key (slot 1).
void launcher_binds_set_button_slot(LauncherModel* m, int32_t n, int32_t button, int32_t slot,
                                    uint32_t code);
// N64 only: one binding (kind and value of n64_binds.h) of field 0..17 of the player's device:
// the shared gamepad device for a gamepad player, the keyboard otherwise.
void launcher_binds_set_field(LauncherModel* m, int32_t n, int32_t field, int32_t slot,
                              int32_t kind, int32_t value);
// A gamepad binding: kind 1 an SDL gamepad button, kind 2 an axis half (direction's sign).
// PlayStation (the player's pad by its GUID), SNES (buttons 0..14 and the trigger axes' positive
// halves) and Genesis.
void launcher_binds_set_pad_button(LauncherModel* m, int32_t n, int32_t button, int32_t kind,
                                   int32_t code, int32_t direction);
// The player's bindings back to the family's defaults. A PlayStation player with a pad resets
// the pad's mapping, one without resets the keys.
void launcher_binds_reset_player(LauncherModel* m, int32_t n);
// PlayStation only: writes keybinds.ini and reloads the player's labels.
void launcher_binds_save_psx_keyboard(LauncherModel* m, int32_t n);
// 1 when an N64 gamepad player should be captured from the pad.
int32_t launcher_binds_wants_pad_capture(const LauncherModel* m, int32_t n);
// NES only: a 3D-camera key (action 0..11), the camera keys back to their defaults, and their
// labels again.
void launcher_binds_set_camera(LauncherModel* m, int32_t action, uint32_t code);
void launcher_binds_reset_camera(LauncherModel* m);
void launcher_binds_refresh_camera(LauncherModel* m);
// Stores the Zapper's mouse and crosshair switches in the NES bindings file.
void launcher_binds_set_zapper(int32_t mouse, int32_t crosshair);

// ---- PlayStation gamepad profiles ----
// A gamepad player is tied to a pad by its GUID; the pad's profile in input.ini (beside the
// keyboard bindings file) holds its name, deadzone and mapping. A name the player gave the pad
// wins over the name the pad reports. Only for the "psx" family.

// Gamepad players without a usable name take input.ini's, else "Controller …<GUID's end>".
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m);
// Once a frame with the pads of this frame's poll: gamepad players among the visible ones
// without a pad get one (a connected pad nobody holds, else the first; with none connected a
// remembered profile nobody holds), and names and instance ids follow the pads. A new name a pad
// reports is written to input.ini once.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPad* pads, int32_t count);
// The saved name and deadzone of the player's pad (index 0..7, held within it).
void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int32_t index);
// The player's own name for the pad.
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int32_t n, const char* name);
void launcher_binds_save_psx_gamepad(LauncherModel* m, int32_t n);
// Forgets the pad's profile; every gamepad player on that pad becomes a keyboard player.
void launcher_binds_delete_psx_gamepad(LauncherModel* m, int32_t n);
// Before the game starts, with the pads of the last poll: every gamepad player's profile is
// saved with its name and deadzone, so that the game finds each pad by its GUID.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPad* pads, int32_t count);
int32_t launcher_binds_psx_known_count(void);
// 1 and the index-th profile's GUID and display name; 0 when there is none.
int32_t launcher_binds_psx_known_at(int32_t index, char* guid_out, int32_t guid_size,
                                    char* name_out, int32_t name_size);
// 1 when the player chose the pad's name; 0 for a null or empty GUID.
int32_t launcher_binds_psx_name_is_custom(const char* guid);
