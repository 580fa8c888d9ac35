// The NES keybinds.ini: [player1], [player2], [zapper] and [camera] of "key = value" lines,
// with SDL key names as values, and the [gamepadN] sections of the game's runtime. A fresh file
// carries the whole layout with its comments; later changes go through the INI key writer, one
// line at a time, so the player's own edits stay.
#include "launcher/nes_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"

namespace {

// Indexed by key number, the order of both default tables too. read_lines lower-cases a key before
// looking it up, so these names must stay in lower case.
const char* const kNesKbKeyName[NES_BINDS_KEYS] = {"up", "down", "left",  "right",
                                                   "a",  "b",    "start", "select"};
// SDL scancodes in the order of kNesKbKeyName: the arrows for the directions, then 29 (Z) for a
// and 27 (X) for b.
const uint32_t kNesDefaultsP1[NES_BINDS_KEYS] = {82, 81, 80, 79, 29, 27, 40, 49};
const uint32_t kNesDefaultsP2[NES_BINDS_KEYS] = {26, 22, 4, 7, 14, 15, 49, 229};

// Indexed by action, in step with kNesCameraDefaults, and in lower case for the same reason as the
// player keys.
const char* const kNesCameraKeyName[NES_CAMERA_ACTIONS] = {
    "look_up", "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
    "zoom_in", "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle",
};
// The keypad, laid out as the directions it stands for.
const uint32_t kNesCameraDefaults[NES_CAMERA_ACTIONS] = {96, 90, 92, 94, 95, 97,
                                                         87, 86, 89, 91, 93, 98};

// The order of a fresh file's player lines.
const int kFreshKeyOrder[NES_BINDS_KEYS] = {4, 5, 7, 6, 0, 1, 2, 3};

// One store for the process, without a path: once it is loaded, only rui_nes_binds_init reads a
// file again. camera_named records which camera keys the file had a line for, so that init can add
// the others.
struct Store {
  bool loaded;
  uint32_t keys[NES_BINDS_PLAYERS][NES_BINDS_KEYS];
  uint32_t camera[NES_CAMERA_ACTIONS];
  bool camera_named[NES_CAMERA_ACTIONS];
  int32_t zapper_mouse;
  int32_t zapper_crosshair;
};
Store s_store;

const char* file_path(const char* path) {
  return path && path[0] ? path : "keybinds.ini";
}

// Also clears camera_named, so that a reload counts only the lines found in that read.
void set_defaults(void) {
  std::memcpy(s_store.keys[0], kNesDefaultsP1, sizeof kNesDefaultsP1);
  std::memcpy(s_store.keys[1], kNesDefaultsP2, sizeof kNesDefaultsP2);
  std::memcpy(s_store.camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
  std::memset(s_store.camera_named, 0, sizeof s_store.camera_named);
  s_store.zapper_mouse = 1;
  s_store.zapper_crosshair = 1;
}

const char* on_off(int32_t v) {
  return v ? "true" : "false";
}

// Takes its values from the store, not from the tables. Init calls it right after set_defaults
// with nothing read, so the new file spells out the defaults.
std::string fresh_text(void) {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  char line[128];
  for (int p = 0; p < NES_BINDS_PLAYERS; ++p) {
    std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    // Gives the order a, b, select, start, up, down, left, right; the index k still picks the name
    // and the code from the same position.
    for (int k : kFreshKeyOrder) {
      std::snprintf(line, sizeof line, "%s = %s\n", kNesKbKeyName[k],
                    lb_scancode_name(s_store.keys[p][k]));
      out += line;
    }
    out += "\n";
  }
  out +=
      "[zapper]\n"
      "# Mouse as the Zapper light gun (default on for Zapper games):\n"
      "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + on_off(s_store.zapper_mouse) + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + on_off(s_store.zapper_crosshair) + "\n\n";
  out +=
      "[camera]\n"
      "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int a = 0; a < NES_CAMERA_ACTIONS; ++a) {
    std::snprintf(line, sizeof line, "%s = %s\n", kNesCameraKeyName[a],
                  lb_scancode_name(s_store.camera[a]));
    out += line;
  }
  out +=
      "\n"
      "# Gamepad bindings (SDL game-controller button names).\n"
      "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
      "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
      "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
      "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
      "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
      "\n";
  // Fixed text, not backed by the store: read_lines treats these sections as SECTION_NONE and
  // passes over them.
  for (int g = 1; g <= 2; ++g) {
    std::snprintf(line, sizeof line, "[gamepad%d]\n", g);
    out += line;
    out +=
        "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
        "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n";
  }
  return out;
}

// SECTION_NONE stands for the lines before the first header and for every section the store does
// not hold.
enum Section { SECTION_NONE, SECTION_PLAYER1, SECTION_PLAYER2, SECTION_ZAPPER, SECTION_CAMERA };

// Exact comparison; -1 when the name is not in the list, which callers take as a line to ignore.
int index_of(const char* key, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(key, names[i]) == 0) return i;
  return -1;
}

// "1", "yes" and "true" in any case are on. Everything else is off, including "on" and an empty
// value.
int32_t flag_of(const char* value) {
  char low[16];
  lb_copy(low, sizeof low, value);
  lb_lower(low);
  return std::strcmp(low, "1") == 0 || std::strcmp(low, "yes") == 0 || std::strcmp(low, "true") == 0
             ? 1
             : 0;
}

// Lays the file's lines over what the store holds, so the defaults must be set first. When a key
// appears twice the later line wins.
void read_lines(const char* text, size_t size) {
  LbChunks c;
  lb_chunks_begin(&c, text, size);
  Section section = SECTION_NONE;
  while (lb_chunks_next(&c)) {
    char* line = lb_trim(c.line);
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // A header without its closing bracket still counts, so "[player1" opens player 1. Names are
      // compared with their case, and "[Player1]" falls to SECTION_NONE.
      if (char* close = std::strchr(line, ']')) *close = '\0';
      const char* name = line + 1;
      section = std::strcmp(name, "player1") == 0   ? SECTION_PLAYER1
                : std::strcmp(name, "player2") == 0 ? SECTION_PLAYER2
                : std::strcmp(name, "zapper") == 0  ? SECTION_ZAPPER
                : std::strcmp(name, "camera") == 0  ? SECTION_CAMERA
                                                    : SECTION_NONE;
      continue;
    }
    char* eq = std::strchr(line, '=');
    // Key lines outside the four known sections are dropped here, before the line is cut.
    if (!eq || section == SECTION_NONE) continue;
    *eq = '\0';
    char* key = lb_trim(line);
    // Only the key is lower-cased; the value goes on as the player typed it.
    lb_lower(key);
    const char* value = lb_trim(eq + 1);
    if (section == SECTION_PLAYER1 || section == SECTION_PLAYER2) {
      const int k = index_of(key, kNesKbKeyName, NES_BINDS_KEYS);
      if (k >= 0)
        s_store.keys[section == SECTION_PLAYER1 ? 0 : 1][k] = lb_key_name_to_scancode(value);
    } else if (section == SECTION_ZAPPER) {
      if (std::strcmp(key, "mouse") == 0) s_store.zapper_mouse = flag_of(value);
      if (std::strcmp(key, "crosshair") == 0) s_store.zapper_crosshair = flag_of(value);
    } else {
      const int a = index_of(key, kNesCameraKeyName, NES_CAMERA_ACTIONS);
      if (a >= 0) {
        s_store.camera[a] = lb_key_name_to_scancode(value);
        // Set whatever code the value gave, so init does not write a default over a camera line
        // the player already has.
        s_store.camera_named[a] = true;
      }
    }
  }
}

// Loading can also write: through init, even a first get may create the file or add camera lines
// to it.
void ensure_loaded(const char* path) {
  if (!s_store.loaded) rui_nes_binds_init(path);
}

// The file holds key names, not numbers, so the code is turned into its name here. Only this one
// key of the section is written.
void write_key(const char* path, const char* section, const char* key, uint32_t code) {
  launcher_ini_kv_write(path, section, key, lb_scancode_name(code));
}

// Writes what the store holds, so the store must be changed first. Players count from 0 in memory
// and from 1 in the file: player 0 goes to [player1].
void write_player(const char* path, int32_t player, int key) {
  char section[24];
  std::snprintf(section, sizeof section, "player%d", player + 1);
  write_key(path, section, kNesKbKeyName[key], s_store.keys[player][key]);
}

}  // namespace

void rui_nes_binds_init(const char* path) {
  path = file_path(path);
  set_defaults();
  // Set before the file is read, so a failed read leaves the defaults in use and is not tried
  // again by each later call.
  s_store.loaded = true;
  uint64_t size = 0;
  bool missing = false;
  char* text = lb_read_store(path, &size, &missing, "the default keys");
  if (!text) {
    // Only a file reported missing is created. When the read failed for another reason the file is
    // left untouched.
    if (missing) lb_replace_file(path, fresh_text());
    return;
  }
  read_lines(text, size_t(size));
  std::free(text);
  // Files from before the camera keys gain them with their defaults.
  for (int a = 0; a < NES_CAMERA_ACTIONS; ++a)
    if (!s_store.camera_named[a])
      write_key(path, "camera", kNesCameraKeyName[a], s_store.camera[a]);
}

// Loads before it checks the range, so even a call that returns 0 can trigger the first load.
uint32_t rui_nes_binds_get(const char* path, int32_t player, int32_t key) {
  ensure_loaded(file_path(path));
  if (player < 0 || player >= NES_BINDS_PLAYERS || key < 0 || key >= NES_BINDS_KEYS) return 0;
  return s_store.keys[player][key];
}

// The load has to come before the store is changed: it starts with set_defaults and would wipe out
// the new code.
void rui_nes_binds_set(const char* path, int32_t player, int32_t key, uint32_t code) {
  if (player < 0 || player >= NES_BINDS_PLAYERS || key < 0 || key >= NES_BINDS_KEYS) return;
  path = file_path(path);
  ensure_loaded(path);
  s_store.keys[player][key] = code;
  write_player(path, player, key);
}

void rui_nes_binds_reset(const char* path, int32_t player) {
  if (player < 0 || player >= NES_BINDS_PLAYERS) return;
  path = file_path(path);
  ensure_loaded(path);
  // Both default tables have the same size, so one sizeof serves either player.
  std::memcpy(s_store.keys[player], player == 0 ? kNesDefaultsP1 : kNesDefaultsP2,
              sizeof kNesDefaultsP1);
  // One write per key, eight in all, which leaves the other player and the comments as they are.
  for (int k = 0; k < NES_BINDS_KEYS; ++k) write_player(path, player, k);
}

void rui_nes_zapper_get(const char* path, int32_t* out_mouse, int32_t* out_crosshair) {
  ensure_loaded(file_path(path));
  if (out_mouse) *out_mouse = s_store.zapper_mouse;
  if (out_crosshair) *out_crosshair = s_store.zapper_crosshair;
}

// Needs no load, because both switches are given and both are written. If the store is loaded
// later, it starts from the defaults and picks the two values up again from these lines.
void rui_nes_zapper_set(const char* path, int32_t mouse, int32_t crosshair) {
  path = file_path(path);
  // Reduced to 0 or 1, so rui_nes_zapper_get returns the same values as after reading them from
  // the file.
  s_store.zapper_mouse = mouse ? 1 : 0;
  s_store.zapper_crosshair = crosshair ? 1 : 0;
  launcher_ini_kv_write(path, "zapper", "mouse", on_off(s_store.zapper_mouse));
  launcher_ini_kv_write(path, "zapper", "crosshair", on_off(s_store.zapper_crosshair));
}

uint32_t rui_nes_camera_bind_get(const char* path, int32_t action) {
  ensure_loaded(file_path(path));
  // 0 for an action below 0 or above 11.
  return action >= 0 && action < NES_CAMERA_ACTIONS ? s_store.camera[action] : 0;
}

// An action out of range returns before the load, so it touches neither the store nor the file.
void rui_nes_camera_bind_set(const char* path, int32_t action, uint32_t code) {
  if (action < 0 || action >= NES_CAMERA_ACTIONS) return;
  path = file_path(path);
  ensure_loaded(path);
  s_store.camera[action] = code;
  write_key(path, "camera", kNesCameraKeyName[action], code);
}

// Puts all twelve camera keys back, each written as its own line; player keys and the zapper
// switches keep their values.
void rui_nes_camera_bind_reset(const char* path) {
  path = file_path(path);
  ensure_loaded(path);
  std::memcpy(s_store.camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
  for (int a = 0; a < NES_CAMERA_ACTIONS; ++a)
    write_key(path, "camera", kNesCameraKeyName[a], s_store.camera[a]);
}
