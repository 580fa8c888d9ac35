// Choosing a game file, a BIOS image, a toolchain archive or one disc of a set: the desktop's
// own file dialog when there is one, else the launcher's built-in browser. Main thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// What a request is for; decides where the chosen path goes.
enum BuiltinPickerKind : int32_t {
  BUILTIN_PICKER_GAME = 0,
  BUILTIN_PICKER_BIOS = 1,
  BUILTIN_PICKER_TOOLCHAIN = 2,
  BUILTIN_PICKER_DISC_SLOT = 3,
};

// The built-in browser's state; one instance for the whole process.
struct BuiltinRomPicker {
  bool open = false;
  bool embedded = false;  // drawn inside the setup wizard's window, not in a popup of its own
  bool focus_request = false;
  int32_t kind = BUILTIN_PICKER_GAME;
  char title[96] = "Select game file";
  char folder[1024] = {};
  char selected[1024] = {};
  char message[256] = {};
  std::vector<std::string> patterns;
  std::string description;
};

extern BuiltinRomPicker g_rom_picker;
// Receives a path chosen in the desktop picker.
extern char g_pick_buf[512];
// The disc slot the next disc-slot path goes to, -1 when none is waiting.
extern int32_t g_disc_slot_target;

// Title null or empty: the kind's own. Patterns may be null, null entries are skipped. A null
// model opens the browser but applies nothing.
void request_file_picker(LauncherModel* m, int32_t kind, const char* title,
                         const char* const* patterns, int32_t pattern_count,
                         const char* description, bool embedded);
void request_bios_picker(LauncherModel* m, const char* title, bool embedded);
// Draws the browser into the current window; in_popup: that window is the browser's own popup,
// closed with it.
void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme* theme, bool in_popup);
// Whether the file name passes the browser's patterns (no patterns: every file).
bool builtin_picker_matches(const char* path);
