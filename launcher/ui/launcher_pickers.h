// Choosing a game file, a BIOS image, a toolchain archive, one disc of a set, or any path a
// screen takes itself (a memory card, a mod package, a folder): the desktop's own file dialog
// when there is one, else the launcher's built-in browser. Main thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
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
  BUILTIN_PICKER_PATH = 4,  // the requesting screen's own: the path goes to its function
};

// What a request picks: an existing file, the name of a file to write, or a folder.
enum BuiltinPickerMode : int32_t {
  BUILTIN_PICK_OPEN = 0,
  BUILTIN_PICK_SAVE = 1,
  BUILTIN_PICK_FOLDER = 2,
};

// The built-in browser's state; one instance for the whole process.
struct BuiltinRomPicker {
  bool open = false;
  bool embedded = false;  // drawn inside the setup wizard's window, not in a popup of its own
  bool focus_request = false;
  int32_t kind = BUILTIN_PICKER_GAME;
  int32_t mode = BUILTIN_PICK_OPEN;
  char title[96] = "Select game file";
  char folder[1024] = {};
  char selected[1024] = {};
  char message[256] = {};
  std::vector<std::string> patterns;
  std::string description;
  std::string replace_asked;  // a save over this existing file was asked once
  std::function<void(const char* path)> chosen;  // BUILTIN_PICKER_PATH
};

extern BuiltinRomPicker g_rom_picker;
// The folder of the last path the browser handed on (empty before the first): where the next
// request of this run starts when it names no file itself.
extern std::string g_builtin_picker_last_folder;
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
// A path for the caller: `chosen` gets it when one is chosen, at once from the desktop dialog
// or later from the browser's "Use selected file" / "Use this folder"; never on a cancel.
// Arguments as request_file_picker's; the browser starts where request_file_picker's does.
void request_path_picker(int32_t mode, const char* title, const char* const* patterns,
                         int32_t pattern_count, const char* description, bool embedded,
                         std::function<void(const char* path)> chosen);
// Draws the browser into the current window; in_popup: that window is the browser's own popup,
// closed with it.
void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme* theme, bool in_popup);
// Whether the file name passes the browser's patterns (no patterns: every file).
bool builtin_picker_matches(const char* path);
