// The gamepad side of the PlayStation bindings, kept in input.ini: a global mapping of the 24 pad
// inputs (the order of psx_binds.h) to SDL gamepad inputs ("a", "dpup", "lefty-" ...), and up to
// 16 profiles, one per gamepad GUID, with their own mapping, a display name, whether the player
// chose that name, and a stick deadzone in percent. The game reads the same file and owns its
// [controller] section; every line outside [gamepads], [mapping] and [mapping.<guid>] is kept.
// Main thread of the launcher only.
//
// Every operation takes the path of input.ini first and loads the store from it unless it is
// already loaded from that path; a null path means "input.ini" and reloads every time.
#pragma once

#include <stdint.h>

enum {
  PSX_PAD_PROFILES = 16,
  PSX_PAD_ENTRY_SIZE = 48,
  PSX_PAD_GUID_SIZE = 40,
  PSX_PAD_NAME_SIZE = 64,
  PSX_PAD_DEFAULT_DEADZONE = 10,
};

// Kinds of rui_psx_pad_binds_set: an SDL gamepad button or axis number; anything else clears.
enum { PSX_PAD_KIND_BUTTON = 1, PSX_PAD_KIND_AXIS = 2 };

// Forgets what is loaded and loads. A missing file is written with the default text; the file
// is also rewritten when a d-pad collision was healed or it predates the stick entries.
void rui_psx_pad_binds_init(const char* path);
// Notes a pad the launcher has seen: its reported name (not "Gamepad", and never over a name the
// player chose) and a deadzone of 0 or more (negative: unchanged).
void rui_psx_pad_binds_remember(const char* path, const char* guid, const char* name,
                                int32_t deadzone);
void rui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name,
                                    int32_t custom, int32_t deadzone);
void rui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void rui_psx_pad_binds_delete(const char* path, const char* guid);
// Binds input 0..23 of the pad's profile: kind 2 an axis half ("leftx-" for a negative
// direction), kind 1 a button, any other kind unbound.
void rui_psx_pad_binds_set(const char* path, const char* guid, int32_t input, int32_t kind,
                           int32_t code, int32_t direction);
// The profile's mapping back to the defaults; name and deadzone stay.
void rui_psx_pad_binds_reset(const char* path, const char* guid);
// What input `input` is bound to for the pad: its profile's entry, else the global one, else the
// default; "(unbound)" for an input outside 0..23.
void rui_psx_pad_binds_label(const char* path, const char* guid, int32_t input, char* out,
                             int32_t size);
int32_t rui_psx_pad_binds_known_count(const char* path);
// The index-th profile: its GUID and a display name ("Controller …1a2b3c4d" when it has none).
// 0 when there is no such profile.
int32_t rui_psx_pad_binds_known_at(const char* path, int32_t index, char* guid_out,
                                   int32_t guid_size, char* name_out, int32_t name_size);
void rui_psx_pad_binds_name(const char* path, const char* guid, char* out, int32_t size);
int32_t rui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
// 0..100; 10 when the pad has no profile.
int32_t rui_psx_pad_binds_deadzone(const char* path, const char* guid);
