// Hotkey map: config.ini [KeyMap], the exact modifier-group match, labels and the gamepad pad
// codes of player 1.
#include "host/host_keymap.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "host/ini_report.h"
#include "host/pad_input.h"

namespace {

// One key with its modifiers. The keycode depends on the keyboard layout and the scancode names
// the physical key. The groups must equal the held ones exactly, so an extra modifier prevents a
// match.
struct Binding {
  int32_t keycode;
  int32_t scancode;
  uint16_t groups;
};

// Entries 0 to count - 1 are in use, in the order they were added; the first one supplies the
// label.
struct Action {
  Binding bindings[4];
  int32_t count = 0;
};

// Shared by the whole map: host_keymap_load fills it, and the match, release and label functions
// read it.
Action s_actions[HOTKEY_ACTIONS];

// Indexed by action number, so the order must follow the HOTKEY_ constants. A name in the wrong
// place would bind its keys to another action.
const char* const kActionNames[HOTKEY_ACTIONS] = {"Fullscreen", "Turbo",  "VolumeUp", "VolumeDown",
                                                  "DisplayPerf", "Rewind", "SaveStateMenu", "Scanlines"};

struct DefaultBinding {
  int action;
  const char* key;
  int32_t scancode;
  uint16_t groups;
};
// Plain F toggles the performance display; Ctrl+F is full screen: the exact group match keeps
// them apart.
const DefaultBinding kDefaults[] = {
    {HOTKEY_FULLSCREEN, "Return", 40, HOTKEY_GROUP_ALT},
    {HOTKEY_FULLSCREEN, "F", 9, HOTKEY_GROUP_CTRL},
    {HOTKEY_TURBO, "Tab", 43, 0},
    {HOTKEY_VOLUME_UP, "Keypad +", 87, 0},
    {HOTKEY_VOLUME_DOWN, "Keypad -", 86, 0},
    {HOTKEY_DISPLAY_PERF, "F", 9, 0},
    {HOTKEY_REWIND, "F8", 65, 0},
    {HOTKEY_SAVE_STATE_MENU, "F7", 64, 0},
    {HOTKEY_SCANLINES, "F6", 63, 0},
};

bool valid(int action) { return action >= 0 && action < HOTKEY_ACTIONS; }

// One set bit of a group is enough to set the group's full mask, so results can be compared with
// ==. Bits outside the three groups are dropped and cannot spoil the exact match.
uint16_t groups_of(uint16_t mod) {
  uint16_t g = 0;
  if (mod & HOTKEY_GROUP_SHIFT) g |= HOTKEY_GROUP_SHIFT;
  if (mod & HOTKEY_GROUP_CTRL) g |= HOTKEY_GROUP_CTRL;
  if (mod & HOTKEY_GROUP_ALT) g |= HOTKEY_GROUP_ALT;
  return g;
}

std::string trim(const std::string& s, const char* blanks = " \t\r\n") {
  const size_t a = s.find_first_not_of(blanks);
  // Text of blanks only returns here, because substr would throw on a start position of npos.
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

void add_binding(int action, const std::string& name, uint16_t groups) {
  const SDL_Keycode k = SDL_GetKeyFromName(name.c_str());
  if (k == SDLK_UNKNOWN) {
    std::fprintf(stderr, "host_keymap: unknown key '%s'\n", name.c_str());
    return;
  }
  Action& a = s_actions[action];
  // A fifth binding for an action is dropped without a message.
  if (a.count >= 4) return;
  // A name without a known scancode stores 0, which the matching functions skip; the keycode can
  // still match.
  a.bindings[a.count++] = {int32_t(k), int32_t(SDL_GetScancodeFromName(name.c_str())), groups};
}

// Reads a comma-separated list: "Ctrl+F, Alt+Return" adds two bindings. Since the comma separates
// entries, it cannot itself be written as a key.
void read_value(int action, std::string value) {
  if (value.size() > 255) value.resize(255);
  size_t pos = 0;
  // The position moves past each comma, or past the end after the last entry. For "F7,Tab" it goes
  // 0, 3, 7 and stops, as 7 exceeds the length 6. A trailing comma only yields an empty entry,
  // which is skipped.
  while (pos <= value.size()) {
    size_t comma = value.find(',', pos);
    if (comma == std::string::npos) comma = value.size();
    std::string tok = trim(value.substr(pos, comma - pos));
    pos = comma + 1;
    if (tok.empty() || strcasecmp(tok.c_str(), "(unbound)") == 0 || strcasecmp(tok.c_str(), "none") == 0) continue;
    uint16_t groups = 0;
    // Prefixes may come in any order: "Shift+Ctrl+F" sets both groups and leaves "F". A blank
    // after a prefix ends this loop, so in "Ctrl+ Alt+F" the remainder "Alt+F" is looked up as a
    // key name.
    for (;;) {
      if (strncasecmp(tok.c_str(), "Shift+", 6) == 0) groups |= HOTKEY_GROUP_SHIFT, tok.erase(0, 6);
      else if (strncasecmp(tok.c_str(), "Ctrl+", 5) == 0) groups |= HOTKEY_GROUP_CTRL, tok.erase(0, 5);
      else if (strncasecmp(tok.c_str(), "Alt+", 4) == 0) groups |= HOTKEY_GROUP_ALT, tok.erase(0, 4);
      else break;
    }
    tok = trim(tok);
    // A prefix with no key after it, such as "Ctrl+", adds nothing.
    if (tok.empty()) continue;
    add_binding(action, tok, groups);
  }
}

void read_file(const char* path, const std::string& text) {
  IniIgnoredLines ignored(path);
  bool in_keymap = false;
  ini_for_each_line(text, [&](int number, const std::string& raw) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without its closing bracket is accepted: "[KeyMap" still gives "KeyMap".
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      in_keymap = strcasecmp(name.c_str(), "KeyMap") == 0;
      return;
    }
    if (!in_keymap) return;
    // The line is split at the first equals sign, so "Turbo = =" has the value "=".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      ignored.note(number, raw, "it is not \"Action = Key\"");
      return;
    }
    // Actions of other systems the launcher writes here are not this game's.
    const std::string key = trim(line.substr(0, eq));
    for (int a = 0; a < HOTKEY_ACTIONS; ++a) {
      if (strcasecmp(key.c_str(), kActionNames[a]) != 0) continue;
      // The count is reset on every matching line, so when an action appears twice the last line
      // wins.
      s_actions[a].count = 0;  // the file replaces the action's bindings
      read_value(a, trim(line.substr(eq + 1)));
      break;
    }
  });
  ignored.report();
}

// Gives punctuation a word for the label, which shows characters above 'Z' as '?'; brackets and
// the backslash would be lost that way. Paired characters share one word. Null means the character
// is kept.
const char* punctuation_word(char c) {
  switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
  }
}

}  // namespace

// Starts from an empty table, so loading again does not add to the earlier bindings. The file is
// read first, and defaults then fill only the actions it left empty.
void host_keymap_load(const char* path) {
  for (Action& a : s_actions) a.count = 0;
  std::string text;
  if (path && path[0] && ini_read_file(path, "the default hotkeys are used", &text)) read_file(path, text);
  // Actions the file left without a binding (empty, "none", "(unbound)") take their defaults.
  bool empty[HOTKEY_ACTIONS];
  // Recorded before any default is added. Full screen has two defaults, and testing the live count
  // would stop after the first.
  for (int i = 0; i < HOTKEY_ACTIONS; ++i) empty[i] = s_actions[i].count == 0;
  for (const DefaultBinding& d : kDefaults) {
    if (!empty[d.action]) continue;
    Action& a = s_actions[d.action];
    a.bindings[a.count++] = {int32_t(SDL_GetKeyFromName(d.key)), d.scancode, d.groups};
  }
}

int host_keymap_match_event(int action, uint32_t keycode, uint32_t scancode, uint16_t mod) {
  if (!valid(action)) return 0;
  const uint16_t g = groups_of(mod);
  const Action& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const Binding& b = a.bindings[i];
    if (b.groups != g) continue;
    if (uint32_t(b.keycode) == keycode) return 1;
    // The scancode makes a binding work on layouts where the key gives another keycode.
    if (scancode > 0 && uint32_t(b.scancode) == scancode) return 1;
  }
  return 0;
}

// Compares keycodes only, for callers that have no scancode; the exact group rule is the same.
int host_keymap_match(int action, uint32_t keycode, uint16_t mod) {
  if (!valid(action)) return 0;
  const uint16_t g = groups_of(mod);
  const Action& a = s_actions[action];
  for (int i = 0; i < a.count; ++i)
    if (a.bindings[i].groups == g && uint32_t(a.bindings[i].keycode) == keycode) return 1;
  return 0;
}

int host_keymap_down(int action, const bool* keys, uint16_t mod) {
  if (!valid(action) || !keys) return 0;
  const uint16_t g = groups_of(mod);
  const Action& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const Binding& b = a.bindings[i];
    // Scancode 0 means no known key, and the upper limit keeps the index within a key state array
    // of 512 entries.
    if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] && b.groups == g) return 1;
  }
  return 0;
}

// Copies the key state to the output without the keys that hotkeys have claimed. The claims live
// in a static array between calls, so it has to be called for each new key state to notice
// releases.
void host_keymap_release_hotkey_keys(const bool* keys, bool* out) {
  // Keys taken by a hotkey stay taken until they are let go, so a chord released in any order
  // (Alt first, then Return) never ends as a pad press.
  static bool s_taken[HOTKEY_KEY_STATES];
  if (!keys || !out) return;
  const auto held = [keys](SDL_Scancode a, SDL_Scancode b) { return keys[a] || keys[b]; };
  // The modifiers are worked out from the same key snapshot, so keys and groups belong to the same
  // moment.
  uint16_t groups = 0;
  if (held(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT)) groups |= HOTKEY_GROUP_SHIFT;
  if (held(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL)) groups |= HOTKEY_GROUP_CTRL;
  if (held(SDL_SCANCODE_LALT, SDL_SCANCODE_RALT)) groups |= HOTKEY_GROUP_ALT;
  const struct {
    uint16_t group;
    SDL_Scancode left, right;
  } kModifierKeys[] = {{HOTKEY_GROUP_SHIFT, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT},
                       {HOTKEY_GROUP_CTRL, SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL},
                       {HOTKEY_GROUP_ALT, SDL_SCANCODE_LALT, SDL_SCANCODE_RALT}};
  for (const Action& a : s_actions) {
    for (int i = 0; i < a.count; ++i) {
      const Binding& b = a.bindings[i];
      if (b.scancode < 1 || b.scancode >= HOTKEY_KEY_STATES || !keys[b.scancode] || b.groups != groups) continue;
      s_taken[b.scancode] = true;
      for (const auto& m : kModifierKeys) {
        if (!(b.groups & m.group)) continue;
        // Only the side that is held gets claimed, and an earlier claim stays. With left Alt and
        // Return down, both are hidden; after Alt is let go the groups no longer match, but Return
        // stays claimed until its own release.
        s_taken[m.left] = s_taken[m.left] || keys[m.left];
        s_taken[m.right] = s_taken[m.right] || keys[m.right];
      }
    }
  }
  for (int k = 0; k < HOTKEY_KEY_STATES; ++k) {
    // A released key loses its claim, so its next press counts as a pad press again unless a
    // hotkey matches.
    if (!keys[k]) s_taken[k] = false;
    out[k] = keys[k] && !s_taken[k];
  }
}

// Writes the first binding into the caller's buffer and returns it: Alt with Return becomes
// "Alt+RETURN". Without a usable buffer it returns an empty literal.
const char* host_keymap_label(int action, char* buffer, size_t size) {
  if (!buffer || size == 0) return "";
  buffer[0] = '\0';
  if (!valid(action)) return buffer;
  const Action& a = s_actions[action];
  std::string text;
  if (a.count == 0) {
    // With no binding stored, as before the first load, these two actions still show their default
    // key.
    text = action == HOTKEY_REWIND ? "F8" : action == HOTKEY_SAVE_STATE_MENU ? "F7" : "";
  } else {
    const Binding& b = a.bindings[0];
    if (b.groups & HOTKEY_GROUP_CTRL) text += "Ctrl+";
    if (b.groups & HOTKEY_GROUP_ALT) text += "Alt+";
    if (b.groups & HOTKEY_GROUP_SHIFT) text += "Shift+";
    const char* n = SDL_GetKeyName(SDL_Keycode(b.keycode));
    std::string name = n && n[0] ? n : "?";
    // Only a one-character name is looked up, so "," becomes "COMMA" while "Keypad +" keeps its
    // sign.
    if (name.size() == 1)
      if (const char* w = punctuation_word(name[0])) name = w;
    for (char& c : name) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 'a' && u <= 'z') u = u - 'a' + 'A';
      c = u < 32 || u > 90 ? '?' : char(u);
    }
    text += name;
  }
  std::snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}

// Codes 1 to 26 mean Back plus button code - 1, so 1 is Back with button 0. Codes 100 to 111 mean
// Back plus an axis direction, and codes above 1000 carry a button mask. Other codes give 0, as
// does a missing gamepad.
int hotkey_pad_binding_down(int32_t code) {
  SDL_Gamepad* g = g_players[0].gamepad;
  if (code == 0 || !g) return 0;
  const auto button = [g](int b) { return SDL_GetGamepadButton(g, SDL_GamepadButton(b)) ? 1 : 0; };
  if (code >= 1 && code <= 26) return button(SDL_GAMEPAD_BUTTON_BACK) && button(code - 1);
  if (code >= 100 && code <= 111) {
    if (!button(SDL_GAMEPAD_BUTTON_BACK)) return 0;
    // Each axis has two codes, even for negative and odd for positive: 103 is axis 1 beyond 16000.
    const int16_t v = SDL_GetGamepadAxis(g, SDL_GamepadAxis((code - 100) / 2));
    return (code & 1) ? v > 16000 : v < -16000;
  }
  if (code > 1000) {
    // Each set bit names a button that must be down, and Back is not implied: 1005 gives mask 5,
    // buttons 0 and 2 together. Bits from 26 up are refused, since the loop would not test them.
    const uint32_t mask = uint32_t(code - 1000);
    if (mask >> 26) return 0;
    for (int b = 0; b < 26; ++b)
      if ((mask >> b & 1) && !button(b)) return 0;
    return 1;
  }
  return 0;
}
