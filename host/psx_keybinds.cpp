// Keyboard bindings: the tables, keybinds.ini (read, or written when missing) and the pad
// words, stick bytes and D-pad flag the pad sampling takes from them.
#include "host/psx_keybinds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "common/file_replace.h"
#include "host/ini_report.h"

namespace {

// One pad input. Its index in s_buttons is also its column in the binding tables, so the order of
// the rows must match kDefaultRow and the ROW_ constants.
struct ButtonRow {
  const char* key;
  const char* label;
  uint16_t pad_bit;  // 0 for the stick directions
};

// The fixed order of the 24 pad inputs, shared with the gamepad map.
const ButtonRow s_buttons[PSX_KEYBINDS_BUTTONS] = {
    {"up", "Up", 0x0010},
    {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},
    {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000},
    {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},
    {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},
    {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},
    {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},
    {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},
    {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},
    {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0},
    {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},
    {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0},
    {"rs_right", "R-Stick Right", 0},
};

// These four must stay consecutive, as psx_keybinds_dpad_active loops from ROW_UP to ROW_RIGHT.
enum : int { ROW_UP = 0, ROW_DOWN, ROW_LEFT, ROW_RIGHT };
// The stick directions start at 16, right after the rows that psx_keybinds_pad_word turns into
// bits.
enum : int { ROW_LS_UP = 16, ROW_LS_DOWN, ROW_LS_LEFT, ROW_LS_RIGHT, ROW_RS_UP, ROW_RS_DOWN, ROW_RS_LEFT, ROW_RS_RIGHT };

// SDL scancodes of the default row; the arrows drive both the D-pad and the left stick.
constexpr int32_t kDefaultRow[PSX_KEYBINDS_BUTTONS] = {
    82, 81, 80, 79,  // up down left right
    27, 22, 29, 4,   // cross circle square triangle: X S Z A
    20, 26, 8, 21,   // l1 r1 l2 r2: Q W E R
    23, 28,          // l3 r3: T Y
    40, 229,         // start select: Return, Right Shift
    82, 81, 80, 79,  // left stick: the arrows
    0, 0, 0, 0,      // right stick: unbound
};

// The live bindings, indexed by player - 1 and then by row. A code is an SDL scancode or a mouse
// code counted from PSX_KEYBIND_MOUSE1, and 0 means unbound. The constructor fills in the
// defaults, so lookups work even before psx_keybinds_init has run.
struct Tables {
  int32_t binds[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_BUTTONS];
  int32_t alt_binds[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_BUTTONS];
  Tables() {
    for (auto& row : binds) std::memcpy(row, kDefaultRow, sizeof row);
    std::memset(alt_binds, 0, sizeof alt_binds);
  }
};
Tables s_tables;
char s_ini_path[1024] = {};

// Replaces SDL's mouse state when set. Its result must use SDL's button mask layout, because
// code_pressed tests it with SDL_BUTTON_MASK.
uint32_t (*s_mouse_source)(void) = nullptr;

const char* const kHeader =
    "# PSXTrelvik Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

bool valid_player(int player) { return player >= 1 && player <= PSX_KEYBINDS_PLAYERS; }

// Text made only of white space comes back empty. The casts matter because std::isspace is
// undefined for negative char values, which bytes of non-ASCII text can be.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint32_t mouse_buttons(void) {
  if (s_mouse_source) return s_mouse_source();
  return uint32_t(SDL_GetMouseState(nullptr, nullptr));
}

// Reads keys by scancode, so the array must reach index 511. Code 0 falls through to false, which
// is how an unbound input stays released. PSX_KEYBIND_MOUSE1 + 2 becomes button 3, mask 4, the
// right button.
bool code_pressed(const bool* keys, int32_t code) {
  if (code >= 1 && code <= 511) return keys[code];
  if (code >= PSX_KEYBIND_MOUSE1 && code <= PSX_KEYBIND_MOUSE1 + 4) {
    // SDL numbers the buttons left 1, middle 2, right 3, X1 4, X2 5.
    return (mouse_buttons() & SDL_BUTTON_MASK(code - PSX_KEYBIND_MOUSE1 + 1)) != 0;
  }
  return false;
}

bool row_pressed(const bool* keys, int player, int row) {
  return code_pressed(keys, s_tables.binds[player - 1][row]) ||
         code_pressed(keys, s_tables.alt_binds[player - 1][row]);
}

// The inverse of name_to_scancode, used for the ini file. A code with no SDL name becomes "None",
// which reads back as unbound.
std::string code_name(int32_t code) {
  if (code == 0) return "None";
  if (code >= PSX_KEYBIND_MOUSE1 && code <= PSX_KEYBIND_MOUSE1 + 4)
    return "Mouse" + std::to_string(code - PSX_KEYBIND_MOUSE1 + 1);
  const char* n = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
  return n && n[0] ? n : "None";
}

// Rebuilds the whole file from the tables and the fixed header, so comments or unknown lines a
// user added are not carried over. A failed replacement returns without a message.
void write_ini(void) {
  const std::string path = s_ini_path;
  std::string text = kHeader;
  for (int p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) {
    text += "[player" + std::to_string(p + 1) + "]\n";
    for (int r = 0; r < PSX_KEYBINDS_BUTTONS; ++r) {
      char line[160];
      const int32_t alt = s_tables.alt_binds[p][r];
      // The second name appears only when it is bound. An input with just a second binding is
      // written as "None, X", which keeps the two in their places when read again.
      if (alt != 0) {
        std::snprintf(line, sizeof line, "%-9s = %s, %s\n", s_buttons[r].key,
                      code_name(s_tables.binds[p][r]).c_str(), code_name(alt).c_str());
      } else {
        std::snprintf(line, sizeof line, "%-9s = %s\n", s_buttons[r].key,
                      code_name(s_tables.binds[p][r]).c_str());
      }
      text += line;
    }
    text += "\n";
  }
  // The launcher's file is replaced whole or not at all.
  if (file_replace(path.c_str(), text.data(), text.size(), nullptr, 0) != FILE_REPLACE_OK) return;
  std::printf("[Keybinds] Wrote %s\n", path.c_str());
}

// Derives the folder of keybinds.ini from a folder or a file path. "cfg/" is used as it is, "cfg"
// has no dot in its last part and counts as a folder, and "cfg/game.toml" gives "cfg/". A null or
// empty argument gives a path relative to the working directory.
void set_path(const char* arg) {
  std::string dir;
  if (arg && arg[0]) {
    const std::string a = arg;
    const size_t sep = a.find_last_of("/\\");
    const std::string leaf = sep == std::string::npos ? a : a.substr(sep + 1);
    if (!a.empty() && (a.back() == '/' || a.back() == '\\')) {
      dir = a;
    } else if (leaf.find('.') == std::string::npos) {
      dir = a + "/";
    } else {
      dir = sep == std::string::npos ? std::string() : a.substr(0, sep + 1);
    }
    // The file name takes 12 characters, so a folder longer than 1011 would not fit beside it. The
    // working directory is then used instead of a cut path.
    if (dir.size() > 1023 - std::strlen("keybinds.ini")) dir.clear();
  }
  std::snprintf(s_ini_path, sizeof s_ini_path, "%skeybinds.ini", dir.c_str());
}

int find_row(const std::string& key) {
  for (int r = 0; r < PSX_KEYBINDS_BUTTONS; ++r)
    if (key == s_buttons[r].key) return r;
  return -1;
}

// Expects a line that begins with '['. Text after the bracket is dropped, so "[player2] x" gives
// "player2", and without a closing bracket the rest of the line is the name.
std::string section_name(const std::string& line) {
  const size_t close = line.find(']');
  return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

// "player<N>" -> N (1..5), else 0.
int player_of(const std::string& name) {
  // The exact length of 7 rejects "player12" as well as a bare "player".
  if (name.compare(0, 6, "player") != 0 || name.size() != 7) return 0;
  const char d = name[6];
  return d >= '1' && d <= '5' ? d - '0' : 0;
}

// Changes only the inputs the text names, so the others keep what the tables already hold. When an
// input appears twice in a player's sections, the later usable line wins. Unusable lines are noted
// with a reason and reported together at the end.
void read_ini(const std::string& text) {
  IniIgnoredLines ignored(s_ini_path);
  int player = 0;
  // Why the lines of the section being read are not used, while it is no player's.
  const char* outside = "it is outside the [player1] to [player5] sections";
  ini_for_each_line(text, [&](int number, const std::string& raw) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      // The names are the launcher's, in lower case: "[Player1]" is no section of this file.
      const std::string name = section_name(line);
      // A heading that is no player's sets this to 0, so the lines below it are not credited to
      // the previous player.
      player = player_of(name);
      if (player != 0) return;
      if (player_of(lower(name)) != 0) {
        ignored.note(number, raw, "section names are in lower case here (write [player1] to [player5])");
        outside = "its section is not read (section names are in lower case here)";
      } else {
        ignored.note(number, raw, "it is no section of this file ([player1] to [player5])");
        outside = "it is outside the [player1] to [player5] sections";
      }
      return;
    }
    if (player == 0) {
      ignored.note(number, raw, outside);
      return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      ignored.note(number, raw, "it is not \"input = key\"");
      return;
    }
    // Input names are matched in any letter case, unlike section names.
    const int row = find_row(lower(trim(line.substr(0, eq))));
    if (row < 0) {
      ignored.note(number, raw, "it names no pad input");
      return;
    }
    const std::string value = trim(line.substr(eq + 1));
    // Only the first comma splits the value. "X, Y, Z" gives "Y, Z" as the second name, which is
    // no key, so the line is ignored.
    const size_t comma = value.find(',');
    const std::string primary = trim(value.substr(0, comma));
    const std::string alt = comma == std::string::npos ? std::string() : trim(value.substr(comma + 1));
    const int32_t code = name_to_scancode(primary.c_str());
    const int32_t alt_code = name_to_scancode(alt.c_str());
    // "None" and an empty value leave the input unbound; any other name must be a key.
    const auto unknown = [](const std::string& name, int32_t c) {
      return c == 0 && !name.empty() && lower(name) != "none";
    };
    // One bad name rejects the line before either table is touched, leaving both existing bindings
    // in place.
    if (unknown(primary, code) || unknown(alt, alt_code)) {
      ignored.note(number, raw, "it names no key");
      return;
    }
    s_tables.binds[player - 1][row] = code;
    // Stored even when 0, so a plain "cross = X" also removes an earlier second binding.
    s_tables.alt_binds[player - 1][row] = alt_code;
  });
  ignored.report();
}

}  // namespace

// Tries SDL's own names first, then the aliases and mouse names in lower case. "Return" is found
// by SDL, while "LMB" is unknown there and matches the alias "lmb", 513. The result 0 stands for
// both "None" and an unknown name, so a caller that must tell them apart has to look at the text,
// as read_ini does.
int32_t name_to_scancode(const char* text) {
  if (!text || !text[0]) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(text);
  if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
  // Only the first 31 characters are compared with the aliases.
  std::string t(text, strnlen(text, 31));
  t = lower(t);
  struct Alias {
    const char* name;
    int32_t code;
  };
  static const Alias kAliases[] = {
      {"enter", 40},        {"return", 40},           {"tab", 43},          {"space", 44},
      {"lshift", 225},      {"rshift", 229},          {"lctrl", 224},       {"rctrl", 228},
      {"lalt", 226},        {"ralt", 230},            {"backslash", 49},    {"esc", 41},
      {"escape", 41},       {"backspace", 42},        {"none", 0},          {"lmb", 513},
      {"mouse left", 513},  {"mmb", 514},             {"mouse middle", 514}, {"rmb", 515},
      {"mouse right", 515}, {"mouse x1", 516},        {"mouse x2", 517},
  };
  for (const Alias& a : kAliases)
    if (t == a.name) return a.code;
  // The digit gives the offset, so "mouse3" is PSX_KEYBIND_MOUSE1 + 2.
  if (t.size() == 6 && t.compare(0, 5, "mouse") == 0 && t[5] >= '1' && t[5] <= '5')
    return PSX_KEYBIND_MOUSE1 + (t[5] - '1');
  return 0;
}

// Sets the path first, since reading, writing and the reports all use it, then loads the file over
// the current tables.
void psx_keybinds_init(const char* path) {
  set_path(path);
  std::string text;
  if (!ini_read_file(s_ini_path, "the default keys are used", &text)) {
    // Nothing there: the defaults are written for the launcher. Something that is no file
    // (its line is given) is left as it is.
    struct stat st;
    // lstat does not follow links, so a link to a missing target counts as present and is not
    // replaced. Other errors, such as a denied folder, do not lead to a write either.
    if (::lstat(s_ini_path, &st) != 0 && errno == ENOENT) write_ini();
    return;
  }
  read_ini(text);
  // A player whose primary bindings are all unbound gets the default row back. Second bindings
  // neither count here nor change.
  for (int p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) {
    bool any = false;
    for (int r = 0; r < PSX_KEYBINDS_BUTTONS; ++r) any = any || s_tables.binds[p][r] != 0;
    if (!any) std::memcpy(s_tables.binds[p], kDefaultRow, sizeof kDefaultRow);
  }
  std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

void psx_keybinds_save(void) {
  // Covers a save before psx_keybinds_init has set a path.
  if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "%s", "keybinds.ini");
  write_ini();
}

const char* psx_keybinds_path(void) { return s_ini_path; }

// Builds the pad's active-low word, where a pressed input clears its bit. Up and cross together
// give 0xFFFF without 0x0010 and 0x4000, which is 0xBFEF. Bad arguments give 0xFFFF, nothing
// pressed.
uint16_t psx_keybinds_pad_word(const bool* keys, int player) {
  if (!keys || !valid_player(player)) return 0xFFFF;
  uint16_t word = 0xFFFF;
  for (int r = 0; r < 16; ++r)
    if (row_pressed(keys, player, r)) word = uint16_t(word & ~s_buttons[r].pad_bit);
  return word;
}

// The bytes are left X, left Y, right X and right Y, with 0 for left or up and 255 for right or
// down. The order of the tests decides opposite directions, as the later write stays.
void psx_keybinds_sticks(const bool* keys, int player, uint8_t sticks[4]) {
  if (!keys || !sticks || !valid_player(player)) return;
  // Right wins over left and down over up; untouched bytes keep the caller's values.
  if (row_pressed(keys, player, ROW_LS_LEFT)) sticks[0] = 0;
  if (row_pressed(keys, player, ROW_LS_RIGHT)) sticks[0] = 255;
  if (row_pressed(keys, player, ROW_LS_UP)) sticks[1] = 0;
  if (row_pressed(keys, player, ROW_LS_DOWN)) sticks[1] = 255;
  if (row_pressed(keys, player, ROW_RS_LEFT)) sticks[2] = 0;
  if (row_pressed(keys, player, ROW_RS_RIGHT)) sticks[2] = 255;
  if (row_pressed(keys, player, ROW_RS_UP)) sticks[3] = 0;
  if (row_pressed(keys, player, ROW_RS_DOWN)) sticks[3] = 255;
}

// Looks at the D-pad rows alone. With the default map an arrow key sets this flag and also moves
// the left stick, because both share the arrows.
int psx_keybinds_dpad_active(const bool* keys, int player) {
  if (!keys || !valid_player(player)) return 0;
  for (int r = ROW_UP; r <= ROW_RIGHT; ++r)
    if (row_pressed(keys, player, r)) return 1;
  return 0;
}

// Points into the live table of primary bindings, so later changes show through it. Row 0 is
// player 1.
const int32_t (*psx_keybinds_get(void))[PSX_KEYBINDS_BUTTONS] { return s_tables.binds; }

int psx_keybinds_button_count(void) { return PSX_KEYBINDS_BUTTONS; }

const char* psx_keybinds_button_name(int row) {
  return row >= 0 && row < PSX_KEYBINDS_BUTTONS ? s_buttons[row].key : "?";
}

const char* psx_keybinds_button_label(int row) {
  return row >= 0 && row < PSX_KEYBINDS_BUTTONS ? s_buttons[row].label : "?";
}

// The 0 for a bad player or row looks the same as an unbound input.
int32_t psx_keybinds_get_button(int player, int row) {
  if (!valid_player(player) || row < 0 || row >= PSX_KEYBINDS_BUTTONS) return 0;
  return s_tables.binds[player - 1][row];
}

// Takes effect at the next lookup but reaches the file only through psx_keybinds_save. The code is
// not checked; one outside the key and mouse ranges never reads as pressed.
void psx_keybinds_set_button(int player, int row, int32_t code) {
  if (!valid_player(player) || row < 0 || row >= PSX_KEYBINDS_BUTTONS) return;
  s_tables.binds[player - 1][row] = code;
}

// A player out of range selects player 1's row here, while psx_keybinds_get_button returns 0.
int32_t psx_keybinds_get_button_alt(int player, int row) {
  if (row < 0 || row >= PSX_KEYBINDS_BUTTONS) return 0;
  return s_tables.alt_binds[valid_player(player) ? player - 1 : 0][row];
}

// Follows the same player rule as its getter, so a player out of range writes to player 1's row.
void psx_keybinds_set_button_alt(int player, int row, int32_t code) {
  if (row < 0 || row >= PSX_KEYBINDS_BUTTONS) return;
  s_tables.alt_binds[valid_player(player) ? player - 1 : 0][row] = code;
}

// Restores the default keys and clears the second bindings in memory; the file keeps its contents
// until a save.
void psx_keybinds_reset_player(int player) {
  if (!valid_player(player)) return;
  std::memcpy(s_tables.binds[player - 1], kDefaultRow, sizeof kDefaultRow);
  std::memset(s_tables.alt_binds[player - 1], 0, sizeof s_tables.alt_binds[player - 1]);
}

// Passing null returns to SDL's mouse state.
void psx_keybinds_set_mouse_source(uint32_t (*source)(void)) { s_mouse_source = source; }
