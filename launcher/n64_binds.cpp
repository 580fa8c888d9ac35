// input.cfg as the launcher reads and writes it: a four-line header, then one line per binding,
// "<dev>.<input>.<slot>=<kind>:<n>", keyboard device first. Unbound slots get no line, so a
// reload gives them their defaults back. The file is replaced whole or not at all, and a file
// that exists but cannot be read is never written over.
#include "launcher/n64_binds.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"

namespace {

// With kind 0 the value is -1; for the other kinds it is a scancode, or a button or axis number.
struct Bind {
  int32_t kind;
  int32_t value;
};

using Device = Bind[N64_BINDS_FIELDS][N64_BINDS_SLOTS];

// Indexed by field, the same order as the rows of both default tables, so the three change
// together. read_line compares these names with their case, so "kb.a.0" matches nothing.
const char* const kN64InputKey[N64_BINDS_FIELDS] = {
    "A",         "B",          "Z",        "START",      "DPAD_UP",    "DPAD_DOWN",
    "DPAD_LEFT", "DPAD_RIGHT", "L",        "R",          "C_UP",       "C_DOWN",
    "C_LEFT",    "C_RIGHT",    "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT",
};

// Indexed by device number: N64_BINDS_DEVICE_KB is 0, N64_BINDS_DEVICE_PAD is 1.
const char* const kDeviceName[2] = {"kb", "pad"};

// Indexed by kind.
const char* const kKindText[8] = {"none",  "key",    "button",   "axis+",
                                  "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr Bind kNone = {N64_BIND_NONE, -1};

// One row per field, primary then alternate, each a kind and a value. The Z row {1, 225}, {1, 44}
// is "kb.Z.0=key:225" and "kb.Z.1=key:44" in the file.
const Device kN64DefaultsKb = {
    {{1, 27}, kNone},     // A: X
    {{1, 29}, kNone},     // B: Z
    {{1, 225}, {1, 44}},  // Z: Left Shift / Space
    {{1, 40}, {1, 88}},   // START: Return / Keypad Enter
    {{1, 82}, kNone},     // d-pad: the arrows
    {{1, 81}, kNone},    {{1, 80}, kNone}, {{1, 79}, kNone}, {{1, 20}, kNone},  // L: Q
    {{1, 8}, kNone},                                                            // R: E
    {{1, 12}, kNone},  // C buttons: I K J L
    {{1, 14}, kNone},    {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone},  // stick: W S A D
    {{1, 22}, kNone},    {{1, 4}, kNone},  {{1, 7}, kNone},
};

// Kinds 3 and 4 are the positive and negative half of an axis, so C_UP's {4, 3} is "axis-:3", the
// right stick pushed up.
const Device kN64DefaultsPad = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  // A south, B east
    {{3, 4}, {3, 5}},                   // Z: either trigger
    {{2, 6}, kNone},                    // START
    {{2, 11}, kNone}, {{2, 12}, kNone}, {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},
    {{2, 10}, kNone},                   // L, R: the shoulders
    {{4, 3}, kNone},  {{3, 3}, kNone},  // C buttons on the right stick
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  // the stick on the left
                                                                            // stick
    {{4, 0}, kNone},  {{3, 0}, kNone},
};

// Each line begins with '#', which load skips. A save starts from this text and not from the old
// file's lines, so other comments in the file do not survive it.
const char* const kHeader =
    "# Pellmoor input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

// One store for the whole process. It keeps no path: once loaded, a get or set with another path
// still works on these bindings, and only rui_n64_binds_init reads a file again.
struct Store {
  bool loaded;
  Device devices[2];
};
Store s_store;

const char* file_path(const char* path) {
  return path && path[0] ? path : "input.cfg";
}

// Replaces both slots of all 18 fields in memory; writing the file is left to the caller.
void set_device_defaults(int device) {
  std::memcpy(s_store.devices[device],
              device == N64_BINDS_DEVICE_KB ? kN64DefaultsKb : kN64DefaultsPad, sizeof(Device));
}

// A decimal number at the start of the text (a sign allowed), held within 32 bits.
bool parse_int(const char* s, int32_t* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  // The explicit limits matter where long has 64 bits. Text after the digits is ignored, so
  // "12abc" gives 12; on failure *out keeps its value.
  if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

// Cuts the line up in place. "kb.Z.1=key:44" becomes device 0, field 2, slot 1 and the binding {1,
// 44}. A line that fails any check leaves the store as it was.
void read_line(char* line) {
  char* eq = std::strchr(line, '=');
  if (!eq) return;
  *eq = '\0';
  // The text was already cut at '=', so only dots of the left side count. Two different dots are
  // needed; with a third, the middle part contains a dot and matches no input name.
  char* first_dot = std::strchr(line, '.');
  char* last_dot = std::strrchr(line, '.');
  if (!first_dot || first_dot == last_dot) return;
  *first_dot = '\0';
  *last_dot = '\0';
  int device = -1;
  for (int d = 0; d < 2; ++d)
    if (std::strcmp(line, kDeviceName[d]) == 0) device = d;
  int field = -1;
  for (int f = 0; f < N64_BINDS_FIELDS; ++f)
    if (std::strcmp(first_dot + 1, kN64InputKey[f]) == 0) field = f;
  int32_t slot = -1;
  if (device < 0 || field < 0 || !parse_int(last_dot + 1, &slot) || slot < 0 || slot > 1) return;

  const char* value = eq + 1;
  // "none" keeps this value and so clears the slot, which is how a file can remove a default.
  Bind bind = kNone;
  if (std::strcmp(value, "none") != 0) {
    const char* colon = std::strchr(value, ':');
    if (!colon) return;
    const std::string kind_text(value, size_t(colon - value));
    int kind = -1;
    // Starts at 1 because "none" takes no number: "none:3" is dropped as an unknown kind.
    for (int k = 1; k < 8; ++k)
      if (kind_text == kKindText[k]) kind = k;
    if (kind < 0 || !parse_int(colon + 1, &bind.value)) return;
    bind.kind = kind;
  }
  Bind(&slots)[N64_BINDS_SLOTS] = s_store.devices[device][field];
  // With Z at its defaults, Left Shift and Space, a lone "kb.Z.0=key:4" leaves key 4 and no
  // alternate, while a lone "kb.Z.1=key:4" keeps Left Shift and replaces Space.
  slots[slot] = bind;
  // A slot-0 line starts the field afresh: its alternate counts only when it comes after.
  if (slot == 0) slots[1] = kNone;
}

// The defaults go in first and the file's lines over them, so an input the file does not name
// keeps its default. The store counts as loaded even when nothing could be read, and later calls
// do not try again.
void load(const char* path) {
  s_store.loaded = true;
  set_device_defaults(N64_BINDS_DEVICE_KB);
  set_device_defaults(N64_BINDS_DEVICE_PAD);
  uint64_t size = 0;
  char* text = read_whole(path, &size);
  if (!text) return;
  LbChunks c;
  lb_chunks_begin(&c, text, size_t(size));
  while (lb_chunks_next(&c)) {
    // The line end has to go because read_line compares "none" exactly. Blanks are not trimmed, so
    // a line with a space before the device name is ignored.
    size_t n = std::strlen(c.line);
    while (n > 0 && (c.line[n - 1] == '\n' || c.line[n - 1] == '\r')) c.line[--n] = '\0';
    if (!c.line[0] || c.line[0] == '#') continue;
    read_line(c.line);
  }
  std::free(text);
}

void ensure_loaded(const char* path) {
  if (!s_store.loaded) load(path);
}

void save_file(const char* path) {
  std::string current;
  // The old text is read only as a test: when this fails nothing is written, and the change lives
  // in memory alone.
  if (!lb_read_for_rewrite(path, &current)) return;
  std::string out = kHeader;
  // The longest line, "pad.STICK_RIGHT.1=joyaxis+:-2147483648" with its line end, takes 39
  // characters.
  char line[96];
  for (int d = 0; d < 2; ++d) {
    for (int f = 0; f < N64_BINDS_FIELDS; ++f) {
      // Slot 0 must come before slot 1, since reading a slot-0 line clears the alternate. For the
      // same reason an unbound alternate stays unbound after a reload when its primary has a line.
      for (int slot = 0; slot < N64_BINDS_SLOTS; ++slot) {
        const Bind& b = s_store.devices[d][f][slot];
        if (b.kind == N64_BIND_NONE) continue;
        // rui_n64_binds_set stores any kind it is given, so the range is checked before kKindText
        // is indexed. Other kinds are written as "none" and come back unbound.
        if (b.kind > 0 && b.kind < 8)
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDeviceName[d], kN64InputKey[f],
                        slot, kKindText[b.kind], b.value);
        else
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDeviceName[d], kN64InputKey[f],
                        slot);
        out += line;
      }
    }
  }
  lb_replace_file(path, out);
}

}  // namespace

// Reads the file again even when the store is loaded, replacing what memory held.
void rui_n64_binds_init(const char* path) {
  load(file_path(path));
}

void rui_n64_binds_get(const char* path, int32_t device, int32_t field, int32_t slot,
                       int32_t* out_kind, int32_t* out_value) {
  // The outputs are filled before the range check, so a caller gets the unbound pair on the early
  // return too. Either pointer may be null.
  if (out_kind) *out_kind = N64_BIND_NONE;
  if (out_value) *out_value = -1;
  ensure_loaded(file_path(path));
  if (device < 0 || device > 1 || field < 0 || field >= N64_BINDS_FIELDS || slot < 0 || slot > 1)
    return;
  const Bind& b = s_store.devices[device][field][slot];
  if (out_kind) *out_kind = b.kind;
  if (out_value) *out_value = b.value;
}

// Arguments out of range return before any file is touched. Kind and value are stored unchecked,
// and kind 0 unbinds. Unlike a slot-0 line in the file, setting slot 0 here leaves the alternate
// alone.
void rui_n64_binds_set(const char* path, int32_t device, int32_t field, int32_t slot, int32_t kind,
                       int32_t value) {
  if (device < 0 || device > 1 || field < 0 || field >= N64_BINDS_FIELDS || slot < 0 || slot > 1)
    return;
  path = file_path(path);
  ensure_loaded(path);
  s_store.devices[device][field][slot] = {kind, value};
  save_file(path);
}

// Only this device changes in memory, but the file is rewritten with both.
void rui_n64_binds_reset_device(const char* path, int32_t device) {
  if (device < 0 || device > 1) return;
  path = file_path(path);
  ensure_loaded(path);
  set_device_defaults(device);
  save_file(path);
}

void rui_n64_binds_label(int32_t kind, int32_t value, char* out, int32_t size) {
  if (!out || size <= 0) return;
  static const char* const kButtons[15] = {
      "A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",       "L3",
      "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right",
  };
  static const char* const kAxesPos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right",
                                          "R-Stick Down",  "LT",           "RT"};
  static const char* const kAxesNeg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left",
                                          "R-Stick Up",   "LT",         "RT"};
  char text[64];
  switch (kind) {
    case N64_BIND_KEY: {
      // The range is checked before the cast to SDL_Scancode. SDL gives an empty name for a
      // scancode it has no name for, and the label is then the number, such as "Key 300".
      const char* name = value > 0 && value < SDL_SCANCODE_COUNT
                             ? SDL_GetScancodeName(SDL_Scancode(value))
                             : nullptr;
      if (name && name[0])
        lb_copy(text, sizeof text, name);
      else
        std::snprintf(text, sizeof text, "Key %d", value);
      break;
    }
    case N64_BIND_BUTTON:
      // Indexed by SDL's gamepad button number, so 11 gives "D-Pad Up"; numbers past the table
      // share one plain label.
      lb_copy(text, sizeof text, value >= 0 && value < 15 ? kButtons[value] : "Button");
      break;
    case N64_BIND_AXIS_POS:
      lb_copy(text, sizeof text, value >= 0 && value < 6 ? kAxesPos[value] : "Axis+");
      break;
    case N64_BIND_AXIS_NEG:
      // The pad's default for C_UP, kind 4 and value 3, reads "R-Stick Up". Triggers have one name
      // in both tables.
      lb_copy(text, sizeof text, value >= 0 && value < 6 ? kAxesNeg[value] : "Axis-");
      break;
    case N64_BIND_JOY_BUTTON:
      // Raw joystick numbers have no common names, so the number itself is shown.
      std::snprintf(text, sizeof text, "Btn %d", value);
      break;
    case N64_BIND_JOY_AXIS_POS:
      std::snprintf(text, sizeof text, "Axis %d+", value);
      break;
    case N64_BIND_JOY_AXIS_NEG:
      std::snprintf(text, sizeof text, "Axis %d-", value);
      break;
    default:
      lb_copy(text, sizeof text, "\xE2\x80\x94");  // an em dash: nothing bound
      break;
  }
  lb_copy(out, size_t(size), text);
}
