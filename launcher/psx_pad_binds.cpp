// input.ini as the launcher reads and writes it. The launcher owns [gamepads], [mapping] and
// every [mapping.<guid>]; the rest of the file (the game's [controller] section, the player's own
// sections) is carried over line by line whenever the file is rewritten, and the file is
// replaced whole or not at all.
#include "launcher/psx_pad_binds.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/psx_binds.h"

namespace {

constexpr int kInputs = PSX_BINDS_INPUTS;
constexpr size_t kPathSize = 1024;
constexpr size_t kSectionMax = 95;
constexpr size_t kKeyMax = 31;

using Mapping = char[kInputs][PSX_PAD_ENTRY_SIZE];

// Triangle north, Circle east, Cross south, Square west; a stick's up is its negative y half.
const char* const kPsxPadDefaults[kInputs] = {
    "dpup",
    "dpdown",
    "dpleft",
    "dpright",
    "y",
    "b",
    "a",
    "x",
    "leftshoulder",
    "lefttrigger",
    "rightshoulder",
    "righttrigger",
    "leftstick",
    "rightstick",
    "start",
    "back",
    "lefty-",
    "lefty+",
    "leftx-",
    "leftx+",
    "righty-",
    "righty+",
    "rightx-",
    "rightx+",
};

const char* const kDpadOwn[4] = {"dpup", "dpdown", "dpleft", "dpright"};

// Written when the file keeps nothing of its own: the game's section with its defaults.
const char* const kDefaultText =
    "; PSXTrelvik input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

struct Profile {
  char guid[PSX_PAD_GUID_SIZE];
  char name[PSX_PAD_NAME_SIZE];
  int32_t name_custom;
  int32_t deadzone;
  Mapping mapping;
  int32_t used;
};

struct Store {
  bool loaded;
  bool keep_file;   // not readable, or not kept aside: never written
  bool write_fresh;  // the file was kept aside as no input.ini: its lines are not carried over
  char path[kPathSize];
  Mapping global;
  Profile profiles[PSX_PAD_PROFILES];
};
Store s_store;

int32_t clamp_percent(long v) {
  return v < 0 ? 0 : v > 100 ? 100 : int32_t(v);
}

bool empty(const char* s) {
  return !s || !s[0];
}

void set_defaults(Mapping m) {
  for (int i = 0; i < kInputs; ++i) lb_copy(m[i], PSX_PAD_ENTRY_SIZE, kPsxPadDefaults[i]);
}

Profile* find_map(const char* guid) {
  if (empty(guid)) return nullptr;
  char key[PSX_PAD_GUID_SIZE];
  lb_copy(key, sizeof key, guid);
  for (Profile& p : s_store.profiles)
    if (p.used && std::strcmp(p.guid, key) == 0) return &p;
  return nullptr;
}

// The pad's profile, made when it has none: the defaults with the global mapping's entries over
// them. Null when all slots are taken.
Profile* alloc_map(const char* guid) {
  if (empty(guid)) return nullptr;
  if (Profile* p = find_map(guid)) return p;
  for (Profile& p : s_store.profiles) {
    if (p.used) continue;
    p = Profile{};
    lb_copy(p.guid, sizeof p.guid, guid);
    p.deadzone = PSX_PAD_DEFAULT_DEADZONE;
    set_defaults(p.mapping);
    for (int i = 0; i < kInputs; ++i)
      if (s_store.global[i][0]) lb_copy(p.mapping[i], PSX_PAD_ENTRY_SIZE, s_store.global[i]);
    p.used = 1;
    return &p;
  }
  return nullptr;
}

// Two d-pad directions bound to the same d-pad button: the one that does not own the button
// gets its own back. Each step sees the entries as the steps before left them.
bool heal_dpad_cardinal_collisions(Mapping m) {
  bool changed = false;
  for (int d = 0; d < 4; ++d) {
    if (!m[d][0] || std::strcmp(m[d], kDpadOwn[d]) == 0) continue;
    for (int o = 0; o < 4; ++o) {
      if (o == d || std::strcmp(m[d], kDpadOwn[o]) != 0 || std::strcmp(m[o], kDpadOwn[o]) != 0)
        continue;
      lb_copy(m[d], PSX_PAD_ENTRY_SIZE, kDpadOwn[d]);
      changed = true;
      break;
    }
  }
  return changed;
}

// "key = source[, more]" -> the first source, lower-cased; "none" and "disabled" unbind.
void parse_mapping_line(Mapping m, const char* key_text, const char* value_text) {
  char key[kKeyMax + 1];
  lb_copy(key, sizeof key, key_text);
  lb_lower(key);
  int input = -1;
  for (int i = 0; i < kInputs; ++i)
    if (std::strcmp(key, kPsxKbKeyName[i]) == 0) input = i;
  if (input < 0) return;
  char value[PSX_PAD_ENTRY_SIZE];
  lb_copy(value, sizeof value, value_text);
  if (char* comma = std::strchr(value, ',')) *comma = '\0';
  char* v = lb_trim(value);
  lb_lower(v);
  if (std::strcmp(v, "none") == 0 || std::strcmp(v, "disabled") == 0) v[0] = '\0';
  lb_copy(m[input], PSX_PAD_ENTRY_SIZE, v);
}

bool owned_section(const std::string& name) {
  return name == "gamepads" || name == "mapping" || name.compare(0, 8, "mapping.") == 0;
}

// SECTION_SKIPPED: a section of the launcher's the store cannot hold (kept aside with the file).
enum Section { SECTION_OTHER, SECTION_MAPPING, SECTION_PROFILE, SECTION_GAMEPADS, SECTION_SKIPPED };

// Reads the file into the store; true when some line begins with "ls_" or "rs_". `unparsed`
// names the first part of the launcher's sections that the store cannot hold as written (the
// file is then kept aside before it is written afresh), or stays null. `input_ini` tells whether
// any section of input.ini's (the game's [controller] or one of the launcher's) was seen.
bool read_lines(const char* text, size_t size, std::string* unparsed, bool* input_ini) {
  LbChunks c;
  lb_chunks_begin(&c, text, size);
  Section section = SECTION_OTHER;
  Profile* profile = nullptr;
  bool stick_lines = false;
  bool piece_of_line = false;  // the previous piece did not end its line
  const auto cannot = [&](const std::string& why) {
    if (unparsed->empty()) *unparsed = why;
  };
  while (lb_chunks_next(&c)) {
    const bool continued = piece_of_line;
    const size_t piece = std::strlen(c.line);
    piece_of_line = piece > 0 && c.line[piece - 1] != '\n' && c.at < c.end;
    char* line = lb_trim(c.line);
    if (continued) {
      // The rest of a line longer than the reader holds: in a section of the launcher's it is
      // lost to the store, anywhere else it is carried over with the file's own lines.
      if (line[0] && section != SECTION_OTHER && section != SECTION_SKIPPED)
        cannot("has a line longer than the launcher reads");
      continue;
    }
    if (std::strncmp(line, "ls_", 3) == 0 || std::strncmp(line, "rs_", 3) == 0) stick_lines = true;
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      char name[kSectionMax + 1];
      lb_copy(name, sizeof name, line + 1);
      char* close = std::strchr(name, ']');
      if (close) *close = '\0';
      lb_lower(name);
      section = SECTION_OTHER;
      profile = nullptr;
      const size_t guid_length = std::strlen(name) > 8 ? std::strlen(name) - 8 : 0;
      if (std::strcmp(name, "controller") == 0 || owned_section(name)) *input_ini = true;
      if (std::strcmp(name, "mapping") == 0) {
        section = SECTION_MAPPING;
      } else if (std::strncmp(name, "mapping.", 8) == 0) {
        if (!close || guid_length >= PSX_PAD_GUID_SIZE) {
          section = SECTION_SKIPPED;
          cannot("has a [mapping.<gamepad>] section whose gamepad id is longer than " +
                 std::to_string(PSX_PAD_GUID_SIZE - 1) + " characters");
        } else if ((profile = alloc_map(name + 8)) != nullptr) {
          section = SECTION_PROFILE;
        } else {
          section = SECTION_SKIPPED;
          cannot("has more than " + std::to_string(PSX_PAD_PROFILES) + " gamepads");
        }
      } else if (std::strcmp(name, "gamepads") == 0) {
        section = SECTION_GAMEPADS;
      }
      continue;
    }
    if (section == SECTION_OTHER || section == SECTION_SKIPPED) continue;
    char* eq = std::strchr(line, '=');
    if (!eq) continue;
    *eq = '\0';
    lb_trim_end(line);
    const char* value = lb_trim(eq + 1);
    if (section == SECTION_MAPPING) {
      parse_mapping_line(s_store.global, line, value);
    } else if (section == SECTION_GAMEPADS) {
      if (std::strlen(line) >= PSX_PAD_GUID_SIZE) {
        cannot("lists a gamepad whose id is longer than " + std::to_string(PSX_PAD_GUID_SIZE - 1) +
               " characters");
        continue;
      }
      char guid[PSX_PAD_GUID_SIZE];
      lb_copy(guid, sizeof guid, line);
      lb_lower(guid);
      if (std::strlen(value) >= PSX_PAD_NAME_SIZE)
        cannot("names a gamepad with more than " + std::to_string(PSX_PAD_NAME_SIZE - 1) + " characters");
      if (Profile* p = alloc_map(guid))
        lb_copy(p->name, sizeof p->name, value);
      else
        cannot("has more than " + std::to_string(PSX_PAD_PROFILES) + " gamepads");
    } else {
      char key[kKeyMax + 1];
      lb_copy(key, sizeof key, line);
      lb_lower(key);
      if (std::strcmp(key, "deadzone") == 0) {
        profile->deadzone = clamp_percent(std::strtol(value, nullptr, 10));
      } else if (std::strcmp(key, "name_custom") == 0) {
        profile->name_custom = std::strtol(value, nullptr, 10) != 0 ? 1 : 0;
      } else if (std::strcmp(key, "name") == 0) {
        if (!profile->name[0]) lb_copy(profile->name, sizeof profile->name, value);
      } else {
        parse_mapping_line(profile->mapping, line, value);
      }
    }
  }
  return stick_lines;
}

// A name goes on one line of the file: a line break in it would start a line of its own.
std::string one_line(const char* s) {
  std::string out = s;
  for (char& ch : out)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return out;
}

void append_mapping(std::string& out, const Mapping m) {
  char line[96];
  for (int i = 0; i < kInputs; ++i) {
    std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxKbKeyName[i], m[i][0] ? m[i] : "none");
    out += line;
  }
}

// The file rewritten: its own lines outside the launcher's sections first (empty lines
// dropped), or the default text when it keeps none, then the launcher's sections.
void write_file(const char* path) {
  if (s_store.keep_file) return;
  std::string current;
  if (!lb_read_for_rewrite(path, &current)) return;
  if (s_store.write_fresh) current.clear();
  std::string out;
  bool owned = false;
  size_t pos = 0;
  while (pos < current.size()) {
    size_t lf = current.find('\n', pos);
    if (lf == std::string::npos) lf = current.size();
    const std::string line = current.substr(pos, lf - pos);
    pos = lf + 1;
    if (line.empty()) continue;
    const size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string::npos && line[lead] == '[') {
      std::string name = line.substr(lead + 1);
      const size_t close = name.find(']');
      if (close != std::string::npos) name.resize(close);
      if (name.size() > kSectionMax) name.resize(kSectionMax);
      for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      owned = owned_section(name);
    }
    if (!owned) out += line + "\n";
  }
  if (out.empty()) out = kDefaultText;

  bool any_name = false;
  for (const Profile& p : s_store.profiles) any_name = any_name || (p.used && p.name[0]);
  if (any_name) {
    out += "[gamepads]\n";
    for (const Profile& p : s_store.profiles)
      if (p.used && p.name[0]) out += std::string(p.guid) + " = " + one_line(p.name) + "\n";
    out += "\n";
  }
  out += "[mapping]\n";
  append_mapping(out, s_store.global);
  out += "\n";
  char line[96];
  for (const Profile& p : s_store.profiles) {
    if (!p.used) continue;
    out += "[mapping." + std::string(p.guid) + "]\n";
    std::snprintf(line, sizeof line, "%-9s = %d\n", "deadzone", clamp_percent(p.deadzone));
    out += line;
    std::snprintf(line, sizeof line, "%-9s = %d\n", "name_custom", p.name_custom ? 1 : 0);
    out += line;
    append_mapping(out, p.mapping);
    out += "\n";
  }
  if (lb_replace_file(path, out)) s_store.write_fresh = false;
}

// Only blanks and line ends: nothing a player could want back.
bool blank_text(const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
  return true;
}

void load(const char* path) {
  lb_copy(s_store.path, sizeof s_store.path, path);
  set_defaults(s_store.global);
  for (Profile& p : s_store.profiles) p = Profile{};
  uint64_t size = 0;
  bool missing = false;
  char* text = lb_read_store(path, &size, &missing, "the default gamepad mapping and no profiles");
  if (!text && !missing) {
    // There but not readable (a FIFO, no permission): never written over.
    s_store.loaded = true;
    s_store.keep_file = true;
    return;
  }
  s_store.keep_file = false;
  s_store.write_fresh = false;
  bool stick_lines = false;
  bool input_ini = false;
  std::string unparsed;
  if (text) stick_lines = read_lines(text, size_t(size), &unparsed, &input_ini);
  // A file without any section of input.ini's is not one (random bytes, one endless line, a
  // file saved over it by mistake): its bytes are kept aside and it is written afresh, never
  // carried into the new file as lines of the player's.
  if (text && !input_ini && blank_text(text, size_t(size))) {
    s_store.write_fresh = true;  // nothing to keep, and nothing to carry over
  } else if (text && !input_ini) {
    unparsed = "holds no section of input.ini";
    if (lb_keep_aside(path, text, size_t(size), unparsed.c_str()))
      s_store.write_fresh = true;
    else
      s_store.keep_file = true;
  } else if (text && !unparsed.empty() &&
             !lb_keep_aside(path, text, size_t(size), unparsed.c_str())) {
    // Sections the store cannot hold would be lost to the next rewrite: the file is kept first,
    // and when no copy can be made it is not written at all.
    s_store.keep_file = true;
  }
  std::free(text);
  bool healed = heal_dpad_cardinal_collisions(s_store.global);
  for (Profile& p : s_store.profiles)
    if (p.used) healed = heal_dpad_cardinal_collisions(p.mapping) || healed;
  s_store.loaded = true;
  // A file from before the stick entries gains them with their defaults.
  if (missing || healed || !stick_lines || !unparsed.empty()) write_file(path);
}

const char* ensure_loaded(const char* path) {
  if (!path) {
    load("input.ini");
    return "input.ini";
  }
  if (!s_store.loaded || std::strcmp(path, s_store.path) != 0) load(path);
  return path;
}

}  // namespace

void rui_psx_pad_binds_init(const char* path) {
  s_store.loaded = false;
  ensure_loaded(path);
}

void rui_psx_pad_binds_remember(const char* path, const char* guid, const char* name,
                                int32_t deadzone) {
  path = ensure_loaded(path);
  if (empty(guid)) return;
  Profile* p = alloc_map(guid);
  if (!p) return;
  // A name the player chose is not replaced by what the pad reports.
  if (!empty(name) && std::strcmp(name, "Gamepad") != 0 && (!p->name_custom || !p->name[0]))
    lb_copy(p->name, sizeof p->name, name);
  if (deadzone >= 0) p->deadzone = deadzone > 100 ? 100 : deadzone;
  write_file(path);
}

void rui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name,
                                    int32_t custom, int32_t deadzone) {
  path = ensure_loaded(path);
  Profile* p = alloc_map(guid);
  if (!p) return;
  if (!empty(name)) lb_copy(p->name, sizeof p->name, name);
  p->name_custom = custom != 0 ? 1 : 0;
  p->deadzone = deadzone < 0 ? PSX_PAD_DEFAULT_DEADZONE : deadzone > 100 ? 100 : deadzone;
  write_file(path);
}

void rui_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
  path = ensure_loaded(path);
  if (empty(name)) return;
  Profile* p = alloc_map(guid);
  if (!p) return;
  lb_copy(p->name, sizeof p->name, name);
  p->name_custom = 1;
  write_file(path);
}

void rui_psx_pad_binds_delete(const char* path, const char* guid) {
  path = ensure_loaded(path);
  Profile* p = find_map(guid);
  if (!p) return;
  *p = Profile{};
  write_file(path);
}

void rui_psx_pad_binds_set(const char* path, const char* guid, int32_t input, int32_t kind,
                           int32_t code, int32_t direction) {
  path = ensure_loaded(path);
  if (input < 0 || input >= kInputs) return;
  Profile* p = alloc_map(guid);
  if (!p) return;
  char* entry = p->mapping[input];
  if (kind == PSX_PAD_KIND_AXIS) {
    const char* axis = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(code));
    std::snprintf(entry, PSX_PAD_ENTRY_SIZE, "%s%s", axis ? axis : "axis",
                  direction < 0 ? "-" : "+");
  } else if (kind == PSX_PAD_KIND_BUTTON) {
    lb_copy(entry, PSX_PAD_ENTRY_SIZE, SDL_GetGamepadStringForButton(SDL_GamepadButton(code)));
  } else {
    entry[0] = '\0';
  }
  write_file(path);
}

void rui_psx_pad_binds_reset(const char* path, const char* guid) {
  path = ensure_loaded(path);
  Profile* p = alloc_map(guid);
  if (!p) return;
  set_defaults(p->mapping);
  write_file(path);
}

void rui_psx_pad_binds_label(const char* path, const char* guid, int32_t input, char* out,
                             int32_t size) {
  ensure_loaded(path);
  if (!out || size <= 0) return;
  if (input < 0 || input >= kInputs) {
    lb_copy(out, size_t(size), "(unbound)");
    return;
  }
  const Profile* p = find_map(guid);
  const char* text = kPsxPadDefaults[input];
  if (p && p->mapping[input][0])
    text = p->mapping[input];
  else if (s_store.global[input][0])
    text = s_store.global[input];
  lb_copy(out, size_t(size), text);
}

int32_t rui_psx_pad_binds_known_count(const char* path) {
  ensure_loaded(path);
  int32_t n = 0;
  for (const Profile& p : s_store.profiles) n += p.used ? 1 : 0;
  return n;
}

int32_t rui_psx_pad_binds_known_at(const char* path, int32_t index, char* guid_out,
                                   int32_t guid_size, char* name_out, int32_t name_size) {
  ensure_loaded(path);
  if (index < 0) return 0;
  const Profile* found = nullptr;
  int32_t n = 0;
  for (const Profile& p : s_store.profiles) {
    if (p.used && n++ == index) {
      found = &p;
      break;
    }
  }
  if (!found) return 0;
  if (guid_out && guid_size > 0) lb_copy(guid_out, size_t(guid_size), found->guid);
  if (name_out && name_size > 0) {
    if (found->name[0] && std::strcmp(found->name, "Gamepad") != 0) {
      lb_copy(name_out, size_t(name_size), found->name);
    } else {
      // "Controller …" with the GUID's last eight digits; the ellipsis is U+2026 in UTF-8.
      const size_t len = std::strlen(found->guid);
      char text[PSX_PAD_NAME_SIZE];
      if (len >= 8)
        std::snprintf(text, sizeof text, "Controller \xE2\x80\xA6%s", found->guid + len - 8);
      else
        std::snprintf(text, sizeof text, "Controller");
      lb_copy(name_out, size_t(name_size), text);
    }
  }
  return 1;
}

void rui_psx_pad_binds_name(const char* path, const char* guid, char* out, int32_t size) {
  ensure_loaded(path);
  if (!out || size <= 0) return;
  out[0] = '\0';
  if (const Profile* p = find_map(guid)) lb_copy(out, size_t(size), p->name);
}

int32_t rui_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
  ensure_loaded(path);
  const Profile* p = find_map(guid);
  return p && p->name_custom ? 1 : 0;
}

int32_t rui_psx_pad_binds_deadzone(const char* path, const char* guid) {
  ensure_loaded(path);
  const Profile* p = find_map(guid);
  return p ? clamp_percent(p->deadzone) : PSX_PAD_DEFAULT_DEADZONE;
}
