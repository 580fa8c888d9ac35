// The NES family's bindings, kept in its own keybinds.ini: two keyboard players of eight keys,
// the Zapper's two switches and twelve keys of the 3D camera. The file also holds the NES
// game's gamepad sections, which only its runtime reads; the launcher changes one key line at a
// time through the INI key writer and leaves every other line alone. Main thread of the
// launcher only.
//
// Every operation takes the path of keybinds.ini first (null or empty: "keybinds.ini" in the
// working directory) and loads the store from it when it has not been loaded yet (all but
// rui_nes_zapper_set).
#pragma once

#include <stdint.h>

enum {
  NES_BINDS_PLAYERS = 2,
  NES_BINDS_KEYS = 8,  // up, down, left, right, a, b, start, select
  NES_CAMERA_ACTIONS = 12,
};

// The defaults, then the file. A missing file is written fresh; a file that cannot be read is
// left alone; camera keys an existing file does not name are added to it.
void rui_nes_binds_init(const char* path);
// The key's scancode; 0 out of range.
uint32_t rui_nes_binds_get(const char* path, int32_t player, int32_t key);
void rui_nes_binds_set(const char* path, int32_t player, int32_t key, uint32_t code);
void rui_nes_binds_reset(const char* path, int32_t player);
// The mouse-as-light-gun and crosshair switches, 0 or 1; null outputs are skipped.
void rui_nes_zapper_get(const char* path, int32_t* out_mouse, int32_t* out_crosshair);
void rui_nes_zapper_set(const char* path, int32_t mouse, int32_t crosshair);
// The camera action's key (look_up ... toggle); 0 above 11.
uint32_t rui_nes_camera_bind_get(const char* path, int32_t action);
void rui_nes_camera_bind_set(const char* path, int32_t action, uint32_t code);
void rui_nes_camera_bind_reset(const char* path);
