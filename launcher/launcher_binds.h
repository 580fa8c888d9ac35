// The launcher's binding layer over plain INI files that the game and the player edit too: the
// writer of one key in one section of a file, the hotkeys kept under [KeyMap] in config.ini, and
// the SNES gamepad order kept under [GamepadMap]. Every file is replaced whole through a
// temporary file beside it, and a file that exists but cannot be read is never written over.
// Main thread of the launcher only.
#pragma once

#include <stdint.h>

struct LauncherModel;

enum {
  LAUNCHER_SNES_GAMEPAD_INPUTS = 12,
  LAUNCHER_SNES_TOKEN_SIZE = 48,
};

// ---- Files ----

// The whole file as a NUL-terminated buffer the caller frees, its size in *out_size (may be
// null). Null with size 0 when it cannot be opened or read; errno then says why (ENOENT for a
// missing file).
char* read_whole(const char* path, uint64_t* out_size);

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
