// input.ini and the gamepad button maps.
#include "host/input_map.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/file_replace.h"
#include "host/bringup.h"
#include "host/ini_report.h"
#include "host/pad_input.h"
#include "host/psx_keybinds.h"

PsxControllerMap controller_map;
// Keyed by the GUID in lower case, as the loader lower-cases section names; a lookup must do the
// same.
std::unordered_map<std::string, PsxControllerMap> controller_maps_by_guid;

namespace {

// One input's defaults. `mask` holds the bits it presses in the pad word in either mode,
// `digital_mask` those it presses only while the pad is digital. The right stick's directions have
// neither, so they never press a button in that word.
struct EntryDefault {
  const char* name;
  uint16_t mask;
  uint16_t digital_mask;
  const char* source;
};

// The fixed order of the 24 PSX inputs (the keyboard bindings share it). The left stick's
// directions press the D-pad only while the pad is digital.
const EntryDefault kEntries[PSX_BUTTON_MAP_ENTRIES] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

// The text is the launcher's too; the character after "+/" is U+2212 MINUS SIGN.
const char* const kDefaultIni =
    "; PSXTrelvik input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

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

// What may stand before a trailing + or - for that sign to count as a direction; a lone "-" is
// therefore left as it is.
bool suffix_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

struct Fixed {
  const char* token;
  ControllerSource source;
  int axis_rule;  // 0 button or fixed direction, 1 trigger (suffix optional), 2 stick (suffix required)
};

// Accepted names and their aliases. The second number of each source is SDL's own button or axis
// number, as controller_source_pressed casts it straight to SDL's enums. Entries such as "lsleft"
// carry their direction already and need no suffix.
const Fixed kFixed[] = {
    {"a", {1, 0}, 0},
    {"b", {1, 1}, 0},
    {"x", {1, 2}, 0},
    {"y", {1, 3}, 0},
    {"back", {1, 4}, 0},
    {"view", {1, 4}, 0},
    {"select", {1, 4}, 0},
    {"guide", {1, 5}, 0},
    {"start", {1, 6}, 0},
    {"menu", {1, 6}, 0},
    {"leftstick", {1, 7}, 0},
    {"rightstick", {1, 8}, 0},
    {"leftshoulder", {1, 9}, 0},
    {"lb", {1, 9}, 0},
    {"l1", {1, 9}, 0},
    {"rightshoulder", {1, 10}, 0},
    {"rb", {1, 10}, 0},
    {"r1", {1, 10}, 0},
    {"dpup", {1, 11}, 0},
    {"dpadup", {1, 11}, 0},
    {"dpdown", {1, 12}, 0},
    {"dpaddown", {1, 12}, 0},
    {"dpleft", {1, 13}, 0},
    {"dpadleft", {1, 13}, 0},
    {"dpright", {1, 14}, 0},
    {"dpadright", {1, 14}, 0},
    {"lefttrigger", {2, 4}, 1},
    {"lt", {2, 4}, 1},
    {"l2", {2, 4}, 1},
    {"righttrigger", {2, 5}, 1},
    {"rt", {2, 5}, 1},
    {"r2", {2, 5}, 1},
    {"leftx", {2, 0}, 2},
    {"lefty", {2, 1}, 2},
    {"rightx", {2, 2}, 2},
    {"righty", {2, 3}, 2},
    {"lsright", {2, 0}, 0},
    {"lsleft", {3, 0}, 0},
    {"lsdown", {2, 1}, 0},
    {"lsup", {3, 1}, 0},
    {"rsright", {2, 2}, 0},
    {"rsleft", {3, 2}, 0},
    {"rsdown", {2, 3}, 0},
    {"rsup", {3, 3}, 0},
};

// Empty every entry, then give each its default sources.
void reset_default_map(void) {
  for (int i = 0; i < PSX_BUTTON_MAP_ENTRIES; ++i) {
    controller_map[i].name = kEntries[i].name;
    controller_map[i].mask = kEntries[i].mask;
    controller_map[i].digital_mask = kEntries[i].digital_mask;
    controller_map[i].sources.clear();
  }
  // Runs after the loop above because apply_sources_to_map finds an entry by its name, which that
  // loop has just set.
  for (const EntryDefault& e : kEntries) apply_sources_to_map(e.name, e.source);
}

// Exact, case-sensitive match, so the caller lower-cases the key first; -1 when no input has that
// name.
int entry_index(const std::string& key) {
  for (int i = 0; i < PSX_BUTTON_MAP_ENTRIES; ++i)
    if (key == kEntries[i].name) return i;
  return -1;
}

// The default text replaces the file whole, so the launcher never finds half a file. A
// failure is silent: the defaults stay in force.
void write_default_ini(const std::filesystem::path& path) {
  (void)file_replace(path.c_str(), kDefaultIni, std::strlen(kDefaultIni), nullptr, 0);
}

}  // namespace

// Turns a comma-separated list into sources, in the order written. Names are trimmed and matched
// without regard to case. Unknown names are skipped and only raise `unknown`, so the good names
// beside them still count.
std::vector<ControllerSource> parse_source_list(const std::string& text, bool* unknown) {
  std::vector<ControllerSource> out;
  if (unknown) *unknown = false;
  size_t pos = 0;
  // The <= lets empty text and the piece after a last comma go through once as an empty token,
  // which is skipped. For "a," the second round starts at 2, the text's length, and the next start
  // of 3 ends the loop.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    std::string tok = lower(trim(text.substr(pos, comma - pos)));
    pos = comma + 1;
    // "none" and "disabled" add nothing, so a value made only of these leaves the input unbound
    // without being reported.
    if (tok.empty() || tok == "none" || tok == "disabled") continue;
    int dir = 0;  // +1 positive, -1 negative, 0 none
    // Splits off the direction: "lefty-" becomes "lefty" with dir -1.
    if (tok.size() >= 2 && (tok.back() == '+' || tok.back() == '-') && suffix_char(tok[tok.size() - 2])) {
      dir = tok.back() == '+' ? 1 : -1;
      tok.pop_back();
    }
    bool found = false;
    for (const Fixed& f : kFixed) {
      if (tok != f.token) continue;
      // Set before the direction is checked, so a bare "leftx" is dropped here. It would otherwise
      // reach SDL's lookup below, which knows the name, and be taken as the positive direction.
      found = true;
      ControllerSource s = f.source;
      if (f.axis_rule == 1) {
        // A trigger without a suffix means its positive side, so "lt" and "lt+" give the same
        // source.
        s.kind = dir < 0 ? CONTROLLER_SOURCE_AXIS_NEG : CONTROLLER_SOURCE_AXIS_POS;
      } else if (f.axis_rule == 2) {
        if (dir == 0) break;  // a stick axis needs its direction
        s.kind = dir < 0 ? CONTROLLER_SOURCE_AXIS_NEG : CONTROLLER_SOURCE_AXIS_POS;
      }
      out.push_back(s);
      break;
    }
    if (found) continue;
    // Names outside the table, such as "paddle1" or "misc1", are left to SDL's own button names.
    const SDL_GamepadButton b = SDL_GetGamepadButtonFromString(tok.c_str());
    if (b != SDL_GAMEPAD_BUTTON_INVALID) {
      out.push_back({CONTROLLER_SOURCE_BUTTON, int32_t(b)});
      continue;
    }
    const SDL_GamepadAxis a = SDL_GetGamepadAxisFromString(tok.c_str());
    if (a != SDL_GAMEPAD_AXIS_INVALID)
      out.push_back({dir < 0 ? CONTROLLER_SOURCE_AXIS_NEG : CONTROLLER_SOURCE_AXIS_POS, int32_t(a)});
    else if (unknown)
      *unknown = true;
  }
  return out;
}

// Replaces the sources of the entry with this name in the shared map; a name that matches nothing
// changes nothing.
void apply_sources_to_map(const char* name, const std::string& text) {
  if (!name) return;
  for (PsxButtonMap& e : controller_map) {
    if (std::strcmp(e.name, name) == 0) {
      e.sources = parse_source_list(text);
      return;
    }
  }
}

const char* controller_map_default_ini_text(void) { return kDefaultIni; }

// Rebuilds all the maps from scratch: defaults first, then input.ini over them, and the keyboard
// bindings last on both ways out. Inputs the file does not mention keep their default sources.
void controller_map_load_input_ini(const std::string& exe_dir) {
  reset_default_map();
  controller_maps_by_guid.clear();
  const std::string keybinds_dir = exe_dir + "/";
  const std::filesystem::path path = std::filesystem::path(exe_dir) / "input.ini";
  std::string text;
  if (!ini_read_file(path.c_str(), "the default gamepad mapping is used", &text)) {
    // Nothing there: the defaults are written for the launcher; anything else stays.
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing counts as present
    // and is not replaced by the default file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) write_default_ini(path);
    psx_keybinds_init(keybinds_dir.c_str());
    return;
  }
  IniIgnoredLines ignored(path.string());
  enum { NONE, CONTROLLER, MAPPING, MAPPING_GUID } section = NONE;
  PsxControllerMap* target = nullptr;
  bool enabled = true;
  bool in_a_section = false;
  ini_for_each_line(text, [&](int number, const std::string& raw) {
    // A ; or # starts a comment anywhere in the line, so "cross = a ; jump" is read as "cross =
    // a". The uncut line is kept for the report.
    const size_t cut = raw.find_first_of(";#");
    const std::string line = trim(cut == std::string::npos ? raw : raw.substr(0, cut));
    if (line.empty()) return;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = lower(trim(line.substr(1, line.size() - 2)));
      // Cleared at every header, so the lines of a "mapping." section without a GUID have no map
      // to write to and are skipped further down.
      target = nullptr;
      in_a_section = true;
      if (name.compare(0, 8, "mapping.") == 0) {
        section = MAPPING_GUID;
        const std::string guid = name.substr(8);
        if (!guid.empty()) {
          auto it = controller_maps_by_guid.find(guid);
          // A new device section starts as a copy of the shared map as it stands at this point. It
          // inherits the [mapping] lines above it but not those that come later in the file. A
          // repeated section carries on with the map it already has.
          if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(guid, controller_map).first;
          target = &it->second;
        }
      } else if (name == "controller") {
        section = CONTROLLER;
      } else if (name == "mapping") {
        section = MAPPING;
      } else {
        section = NONE;
      }
      return;
    }
    // Other sections are the launcher's or the player's, which the launcher keeps; a line before
    // any section is nobody's.
    if (!in_a_section) {
      ignored.note(number, raw, "it is outside any section");
      return;
    }
    if (section == NONE || (section == MAPPING_GUID && !target)) return;  // not the game's
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      ignored.note(number, raw, "it is not \"key = value\"");
      return;
    }
    const std::string key = lower(trim(line.substr(0, eq)));
    const std::string value = trim(line.substr(eq + 1));
    if (section == CONTROLLER) {
      // "device" and "deadzone" are the launcher's; each player's dead zone comes from the settings.
      if (key == "enabled") {
        const std::string v = lower(value);
        if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
        else if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
        else ignored.note(number, raw, "enabled is neither true nor false");
      }
      return;
    }
    // A profile's own keys are the launcher's.
    if (section == MAPPING_GUID && (key == "deadzone" || key == "name_custom" || key == "name")) return;
    const int i = entry_index(key);
    if (i < 0) {
      ignored.note(number, raw, "it names no pad input");
      return;
    }
    PsxControllerMap& m = section == MAPPING ? controller_map : *target;
    bool unknown = false;
    // The new list replaces the old one, so the last line for a key wins and an empty value
    // unbinds the input.
    m[i].sources = parse_source_list(value, &unknown);
    if (unknown) ignored.note(number, raw, "a name in it is no gamepad button or axis");
  });
  ignored.report();
  // Done after the whole file is read, because "enabled" may come before or after the mappings.
  // Emptying every source list means no button of a gamepad registers through these maps.
  if (!enabled) {
    for (PsxButtonMap& e : controller_map) e.sources.clear();
    for (auto& [guid, m] : controller_maps_by_guid)
      for (PsxButtonMap& e : m) e.sources.clear();
  }
  psx_keybinds_init(keybinds_dir.c_str());
}

// Falls back to the shared map for a player without a GUID or with one the file has no section
// for. The reference points into the global maps, and loading input.ini again destroys the
// per-device ones, so it must not be held across a reload.
const PsxControllerMap& controller_map_for(const PlayerInput& player) {
  if (!player.guid[0]) return controller_map;
  // Settings may give the GUID in capitals; the file's sections are lower-cased.
  const auto it = controller_maps_by_guid.find(lower(player.guid));
  return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

// An axis must go strictly beyond the threshold: at 3277 a reading of 3277 is not pressed but 3278
// is, and the negative direction needs -3278 or lower.
bool controller_source_pressed(SDL_Gamepad* g, const ControllerSource& s, int32_t threshold) {
  switch (s.kind) {
    case CONTROLLER_SOURCE_BUTTON:
      return SDL_GetGamepadButton(g, SDL_GamepadButton(s.index));
    case CONTROLLER_SOURCE_AXIS_POS:
      return SDL_GetGamepadAxis(g, SDL_GamepadAxis(s.index)) > threshold;
    case CONTROLLER_SOURCE_AXIS_NEG:
      return SDL_GetGamepadAxis(g, SDL_GamepadAxis(s.index)) < -threshold;
    default:
      return false;
  }
}

// Builds the pad word, in which a cleared bit means pressed: 0xFFFF is nothing held, cross alone
// gives 0xBFFF, and cross with up gives 0xBFEF. Without a gamepad nothing is pressed.
uint16_t controller_pad_buttons(const PsxControllerMap& map, SDL_Gamepad* g, bool analog, int32_t deadzone) {
  if (!g) return 0xFFFF;
  // A dead zone of 0 or less means the player has none set, and the shared controller_deadzone
  // applies. The same value serves as the threshold for sticks and triggers.
  const int32_t t = deadzone > 0 ? deadzone : controller_deadzone;
  uint16_t word = 0xFFFF;
  for (const PsxButtonMap& e : map) {
    for (const ControllerSource& s : e.sources) {
      // Axes 0 to 3 are the two sticks. The triggers, 4 and 5, are not held back, so L2 and R2
      // work in analog mode too.
      const bool stick_axis = s.kind != CONTROLLER_SOURCE_BUTTON && s.index >= 0 && s.index <= 3;
      if (analog && stick_axis) continue;  // the sticks are analog: they press no buttons
      if (!controller_source_pressed(g, s, t)) continue;
      word = uint16_t(word & ~e.mask);
      if (!analog) word = uint16_t(word & ~e.digital_mask);
      // One pressed source is enough for an input; the rest of its list need not be polled.
      break;
    }
  }
  return word;
}

namespace {
// The default sources hold from the start, before input.ini is read.
struct DefaultMapInit {
  // controller_map is defined earlier in the same source file, so it is already constructed when
  // this runs during start-up.
  DefaultMapInit() { reset_default_map(); }
} s_default_map_init;
}  // namespace
