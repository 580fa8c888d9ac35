// runtime_prefs.ini as the launcher edits it: its own eight "keyboard.<action>.0" lines are
// replaced where they stand (or appended), every other line is written back as it was. The file
// is replaced whole or not at all, and one that exists but cannot be read is never written over.
#include "launcher/gb_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"

namespace {

const char* const kGbActionName[GB_BINDS_ACTIONS] = {"up", "down", "left",  "right",
                                                     "a",  "b",    "start", "select"};
// Indexed like kGbActionName, so both tables must keep the same order. Action 4 is "a" with
// default 29, stored as "keyboard.a.0=key:29".
const uint32_t kGbDefaults[GB_BINDS_ACTIONS] = {82, 81, 80, 79, 29, 27, 40, 42};

// A key of 0 means unbound and is written as "none".
struct Store {
  bool loaded;
  uint32_t keys[GB_BINDS_ACTIONS];
};
Store s_store;

std::string action_key(int action) {
  return std::string("keyboard.") + kGbActionName[action] + ".0";
}

// Overlays the file's bindings on what the store already holds, cutting each line in place at its
// '='. Comments, lines without '=' and unknown keys are skipped.
void read_lines(const char* text, size_t size) {
  LbChunks c;
  lb_chunks_begin(&c, text, size);
  while (lb_chunks_next(&c)) {
    char* line = const_cast<char*>(lb_skip_blanks(c.line));
    if (line[0] == '#' || line[0] == ';') continue;
    char* eq = std::strchr(line, '=');
    if (!eq) continue;
    *eq = '\0';
    lb_trim_end(line);
    char* value = const_cast<char*>(lb_skip_blanks(eq + 1));
    lb_trim_end(value);
    for (int a = 0; a < GB_BINDS_ACTIONS; ++a) {
      if (action_key(a) != line) continue;
      char* end = nullptr;
      const unsigned long code =
          std::strncmp(value, "key:", 4) == 0 ? std::strtoul(value + 4, &end, 10) : 0;
      // end stays null without the "key:" prefix and equals value + 4 when no digits follow. So
      // "key:29" stores 29, "none" stores 0, and "key:" or "key:abc" leaves the binding as it was.
      if (end && end != value + 4)
        s_store.keys[a] = uint32_t(code);
      else if (std::strcmp(value, "none") == 0)
        s_store.keys[a] = 0;
      break;
    }
  }
}

void ensure_loaded(const char* path) {
  if (!s_store.loaded) rui_gb_binds_init(path);
}

// Writes all eight bindings from the store, so the store must be loaded first. When the path is
// null or the read fails, it returns before touching the file, and the change lives in memory
// only.
void gb_write_prefs(const char* path) {
  std::string current;
  if (!path || !lb_read_for_rewrite(path, &current)) return;
  std::vector<std::string> lines = lb_split_lines(current);
  for (int a = 0; a < GB_BINDS_ACTIONS; ++a) {
    const std::string key = action_key(a);
    const std::string entry =
        s_store.keys[a] ? key + "=key:" + std::to_string(s_store.keys[a]) : key + "=none";
    bool replaced = false;
    for (std::string& line : lines) {
      if (lb_line_sets(line, key.c_str())) {
        line = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines.push_back(entry);
  }
  lb_replace_file(path, lb_join_lines(lines));
}

}  // namespace

void rui_gb_binds_init(const char* path) {
  // Set before the file is read, so that a file that yields no text leaves the defaults in force
  // instead of being tried again on every access.
  s_store.loaded = true;
  std::memcpy(s_store.keys, kGbDefaults, sizeof kGbDefaults);
  if (!path) return;
  uint64_t size = 0;
  char* text = read_whole(path, &size);
  if (!text) return;
  read_lines(text, size_t(size));
  std::free(text);
}

uint32_t rui_gb_binds_get(const char* path, int32_t action) {
  ensure_loaded(path);
  return action >= 0 && action < GB_BINDS_ACTIONS ? s_store.keys[action] : 0;
}

// A code of 0 unbinds the action. Loading has to precede the assignment: a later load would put
// the defaults and the file's values over the new key.
void rui_gb_binds_set(const char* path, int32_t action, uint32_t code) {
  if (action < 0 || action >= GB_BINDS_ACTIONS) return;
  ensure_loaded(path);
  s_store.keys[action] = code;
  gb_write_prefs(path);
}

void rui_gb_binds_reset(const char* path) {
  ensure_loaded(path);
  std::memcpy(s_store.keys, kGbDefaults, sizeof kGbDefaults);
  gb_write_prefs(path);
}
