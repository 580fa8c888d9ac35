// The binding layer's INI work: one key of one section set in a file that keeps everything
// else, the hotkey labels and keys of config.ini [KeyMap], and the SNES family's gamepad order
// under [GamepadMap]. Files are replaced whole through the shared temporary-file helper, so a
// crash or a full disk leaves the old file as it was.
#include "launcher/launcher_binds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>
#include <sys/stat.h>

#include "common/file_open.h"
#include "config/config_loader.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_model.h"

// The host's paths, kept as pointers (the host keeps the texts alive).
const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

namespace {

// Longest "key = value" line that launcher_ini_kv_write puts in a file, in bytes; a longer one is
// cut to this length.
constexpr size_t kIniLineMax = 767;
constexpr size_t kSectionNameMax = 95;
// Longest hotkey text in bytes. launcher_binds_set_hotkey builds it in a larger buffer and ends it
// here, so the file and the label are made from the same cut text.
constexpr size_t kHotkeyTextMax = 63;
constexpr const char* kUnbound = "(unbound)";

// SDL's modifier groups, each covering the left and the right key.
constexpr uint32_t kModShift = 0x0003;
constexpr uint32_t kModCtrl = 0x00C0;
constexpr uint32_t kModAlt = 0x0300;

// One hotkey. Its position in kHotkeys is the index that the screens pass in and the index of its
// label in the model, so reordering the table moves both.
struct Hotkey {
  const char* name;           // shown by the screens
  const char* key;            // written under [KeyMap]
  const char* default_label;  // shown until config.ini says otherwise
};

// The screen name and the file key may differ: "Fast-forward" is stored as "Turbo". Changing a key
// here makes the loader ignore lines already saved under the old one. An empty default label
// leaves the label blank until config.ini has a line for it.
const Hotkey kHotkeys[LAUNCHER_HOTKEYS] = {
    {"Fullscreen", "Fullscreen", "Alt+Return"},
    {"Reset", "Reset", "Ctrl+R"},
    {"Pause", "Pause", "Shift+P"},
    {"Pause (dimmed)", "PauseDimmed", "P"},
    {"Fast-forward", "Turbo", "Tab"},
    {"Window bigger", "WindowBigger", ""},
    {"Window smaller", "WindowSmaller", ""},
    {"Volume up", "VolumeUp", "Keypad +"},
    {"Volume down", "VolumeDown", "Keypad -"},
    {"FPS readout", "DisplayPerf", "F"},
    {"Toggle renderer", "ToggleRenderer", "R"},
    {"Solar level up", "SolarBrighter", ""},
    {"Solar level down", "SolarDimmer", ""},
    {"Resume live solar", "SolarLive", ""},
    {"Rewind", "Rewind", "F8"},
    {"Save states menu", "SaveStateMenu", "F7"},
};

// The SNES inputs in file order: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R. The
// SNES A button sits on the pad's east button by default.
const char* const kSnesDefaultOrder[LAUNCHER_SNES_GAMEPAD_INPUTS] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb",
};

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// The section name of a line whose first character after blanks is "[": the text up to the
// first "]" (or to the end). False for any other line.
bool section_name(const std::string& line, std::string* name) {
  // Blanks inside the brackets stay part of the name, so "[ KeyMap]" gives " KeyMap", which does
  // not compare equal to "KeyMap". Text after the "]" is ignored.
  const char* p = lb_skip_blanks(line.c_str());
  if (*p != '[') return false;
  ++p;
  const char* close = std::strchr(p, ']');
  *name = close ? std::string(p, size_t(close - p)) : std::string(p);
  return true;
}

// Equality apart from ASCII case. The lengths are compared first, so a name that is a mere prefix
// of the other does not match.
bool same_ci(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// A line that sets `key`, also one commented out with "#": blanks, an optional "#" with blanks,
// the key (case aside), blanks, "=".
bool line_sets_key(const std::string& line, const char* key, size_t key_len) {
  const char* p = lb_skip_blanks(line.c_str());
  // Accepting one "#" lets a write turn a commented-out sample line into the live setting where it
  // stands.
  if (*p == '#') p = lb_skip_blanks(p + 1);
  if (strncasecmp(p, key, key_len) != 0) return false;
  // The "=" test rejects longer keys that begin the same way: looking for "Pause" in "PauseDimmed
  // = P" stops at "D" and gives false. Reading at p + key_len stays inside the text because the
  // comparison before it has matched that many characters.
  return *lb_skip_blanks(p + key_len) == '=';
}

// True when the line has something other than spaces and tabs; launcher_ini_kv_write uses it to
// find the last written line of a section.
bool holds_text(const std::string& line) {
  for (char c : line)
    if (!blank(c)) return true;
  return false;
}

// The lines of config.ini with blanks trimmed on both sides (and carriage returns at the end),
// empty ones and "#" comments left out; none when the file cannot be read (a file that is there
// but cannot be read is told, with `what_holds` instead).
std::vector<std::string> config_lines(const char* what_holds) {
  std::vector<std::string> out;
  uint64_t size = 0;
  bool missing = false;
  char* text = lb_read_store(launcher_binds_config_path(), &size, &missing, what_holds);
  if (!text) return out;
  const std::string whole(text, size_t(size));
  std::free(text);
  size_t pos = 0;
  // When the text ends without a line feed, lf becomes the size and pos goes one past it, which
  // ends the loop. A final line feed gives one more empty piece, dropped below.
  while (pos <= whole.size()) {
    size_t lf = whole.find('\n', pos);
    if (lf == std::string::npos) lf = whole.size();
    std::string line = whole.substr(pos, lf - pos);
    pos = lf + 1;
    size_t a = 0;
    while (a < line.size() && blank(line[a])) ++a;
    size_t b = line.size();
    while (b > a && (blank(line[b - 1]) || line[b - 1] == '\r' || line[b - 1] == '\n')) --b;
    line = line.substr(a, b - a);
    // With empty lines dropped here, the callers can look at line[0] without a length check.
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  return out;
}

std::string trim_blanks(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && (blank(s[b - 1]) || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// Players count from 0 here, unlike the 1 and 2 of keybinds.ini; any number other than 0 selects
// the second player's line.
const char* snes_order_key(int32_t player) {
  return player == 0 ? "Controls" : "ControlsP2";
}

}  // namespace

// For each position on the screen, the position of that input in the file order. The first four
// agree; then screen position 4 takes file position 6 (A), and the last two take 5 (Start) and 4
// (Select). It must name each of the twelve positions once, or an input would be shown twice and
// another not at all.
const int32_t kSnesUiToGamepadConfig[LAUNCHER_SNES_GAMEPAD_INPUTS] = {0, 1, 2,  3,  6, 7,
                                                                      8, 9, 10, 11, 5, 4};

// ---- Shared text helpers ----

void lb_chunks_begin(LbChunks* c, const char* text, size_t size, size_t limit) {
  c->at = text;
  c->end = text + size;
  // At least 2 leaves room for one character and the terminator, so every call to lb_chunks_next
  // moves forward; the upper bound keeps it inside the line buffer.
  c->limit = limit < 2 ? 2 : limit > sizeof c->line ? sizeof c->line : limit;
  c->line[0] = '\0';
}

// Copies the next piece into c->line, up to and including a line feed. A line longer than limit -
// 1 characters comes out in several pieces, and the caller sees each as a line of its own. The
// text itself is not changed, so callers may cut up c->line freely.
bool lb_chunks_next(LbChunks* c) {
  if (c->at >= c->end) return false;
  size_t n = 0;
  while (c->at < c->end && n < c->limit - 1) {
    const char ch = *c->at++;
    c->line[n++] = ch;
    if (ch == '\n') break;
  }
  c->line[n] = '\0';
  return true;
}

void lb_trim_end(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = '\0';
}

// Trims in place and returns a pointer into the same buffer, which may lie past its start; the
// result must not be freed and lives as long as the buffer. Carriage returns and line feeds count
// as space.
char* lb_trim(char* s) {
  lb_trim_end(s);
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  return s;
}

void lb_lower(char* s) {
  // The cast matters: a plain char may be negative for bytes above 127, and tolower is undefined
  // for such values.
  for (; *s; ++s) *s = char(std::tolower(static_cast<unsigned char>(*s)));
}

// Copies at most size - 1 bytes and always terminates what it writes. A null source counts as
// empty; a null target or a size of 0 does nothing. The cut is by bytes, so it can fall inside a
// multi-byte character.
void lb_copy(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  const size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

const char* lb_skip_blanks(const char* s) {
  while (blank(*s)) ++s;
  return s;
}

// Splits without the line ends. A closing line feed adds no empty line: "a\n" and "a" both give
// one line, while "a\n\n" gives "a" and an empty one.
std::vector<std::string> lb_split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return lines;
}

// Each line gets a line feed, the last one too. As lb_split_lines drops the carriage returns, a
// file with CRLF line ends comes back with plain line feeds.
std::string lb_join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Stricter than line_sets_key: the case must match and a line commented out with "#" does not
// count.
bool lb_line_sets(const std::string& line, const char* key) {
  const char* p = lb_skip_blanks(line.c_str());
  const size_t n = std::strlen(key);
  return std::strncmp(p, key, n) == 0 && *lb_skip_blanks(p + n) == '=';
}

uint32_t lb_key_name_to_scancode(const char* name) {
  if (!name || !name[0]) return 0;
  // SDL's own names come first, so the names written by lb_scancode_name are read back through
  // SDL; the aliases serve spellings such as "lshift". A name neither knows, "None" among them,
  // gives 0, which is unbound.
  const SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return uint32_t(sc);
  char low[32];
  // Longer names are cut to 31 characters, which cannot make one equal to an alias, as the aliases
  // are all much shorter.
  lb_copy(low, sizeof low, name);
  lb_lower(low);
  struct Alias {
    const char* name;
    uint32_t code;
  };
  static const Alias kAliases[] = {
      {"enter", 40},     {"return", 40},  {"tab", 43},    {"space", 44},
      {"lshift", 225},   {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},
      {"backslash", 49}, {"esc", 41},     {"escape", 41}, {"backspace", 42},
  };
  for (const Alias& a : kAliases)
    if (std::strcmp(low, a.name) == 0) return a.code;
  return 0;
}

const char* lb_scancode_name(uint32_t code) {
  // 0 is the store's mark for unbound, and the upper bound keeps numbers outside SDL's range from
  // reaching SDL.
  if (code == 0 || code >= SDL_SCANCODE_COUNT) return "None";
  const char* name = SDL_GetScancodeName(SDL_Scancode(code));
  return name && name[0] ? name : "None";
}

// Returns a malloc'd text for the caller to free. On null, `missing` separates a file that is not
// there, which the caller may create, from one that cannot be read, which must not be written
// over; trelvikui_keybinds_init saves its defaults in the first case alone.
char* lb_read_store(const char* path, uint64_t* size, bool* missing, const char* what_holds) {
  *missing = false;
  char why[1024];
  char* text = read_whole_why(path, size, why, sizeof why);
  if (text) return text;
  if (errno == ENOENT) {
    *missing = true;
    return nullptr;
  }
  std::fprintf(stderr, "launcher: %s cannot be read (it %s); it is left as it is and %s hold\n", path,
               why, what_holds);
  return nullptr;
}

// Reads a file that is about to be replaced. A missing one counts as empty and gives true, so the
// write that follows creates it. False means the content is unknown, and the caller must give up
// the write or it would lose what the file holds.
bool lb_read_for_rewrite(const char* path, std::string* out) {
  uint64_t size = 0;
  char why[1024];
  char* text = read_whole_why(path, &size, why, sizeof why);
  if (text) {
    out->assign(text, size_t(size));
    std::free(text);
    return true;
  }
  out->clear();
  if (errno == ENOENT) return true;
  std::fprintf(stderr, "launcher: %s cannot be read (it %s); it is left as it is\n", path, why);
  return false;
}

bool lb_replace_file(const char* path, const std::string& bytes) {
  std::string error;
  if (PSXTrelvikV4::replace_file_contents(path, bytes, error)) return true;
  std::fprintf(stderr, "launcher: cannot write %s: %s\n", path, error.c_str());
  return false;
}

// Copies the given bytes to the first free name: path.bak, then path.bak.1 up to path.bak.9999.
// False means no copy was made, so the original must not be overwritten on the strength of this
// call.
bool lb_keep_aside(const char* path, const char* bytes, size_t size, const char* reason) {
  for (int n = 0; n < 10000; ++n) {
    const std::string name =
        std::string(path) + (n == 0 ? std::string(".bak") : ".bak." + std::to_string(n));
    struct stat st;
    // lstat does not follow links, so even a dangling link counts as a taken name. An error other
    // than ENOENT leaves it unknown whether the name is free, and the name is skipped.
    if (::lstat(name.c_str(), &st) == 0 || errno != ENOENT) continue;
    if (!lb_replace_file(name.c_str(), std::string(bytes, size))) return false;
    std::fprintf(stderr, "launcher: %s %s; it is kept as %s and written afresh\n", path, reason,
                 name.c_str());
    return true;
  }
  std::fprintf(stderr, "launcher: no free name to keep %s aside; it is left as it is\n", path);
  return false;
}

// ---- Files ----

char* read_whole(const char* path, uint64_t* out_size) {
  return read_whole_why(path, out_size, nullptr, 0);
}

// Returns the whole file in a malloc'd buffer with a zero byte after it that out_size does not
// count. On null, errno is ENOENT when there is no file to read and another value otherwise;
// lb_read_store and lb_read_for_rewrite decide by that whether the file may be created.
char* read_whole_why(const char* path, uint64_t* out_size, char* why, size_t why_size) {
  if (out_size) *out_size = 0;
  if (why && why_size) why[0] = '\0';
  if (!path || !path[0]) {
    errno = ENOENT;
    return nullptr;
  }
  // Only a regular file, opened without blocking: a FIFO here would hold the launcher for good.
  int result = FILE_OPEN_OK;
  std::FILE* f = file_fopen_regular(path, &result, why, why_size);
  if (!f) {
    // A dangling link is treated as a missing file. Any other failure must not leave ENOENT
    // behind, or the callers would take an existing file for an absent one and write over it.
    if (result == FILE_OPEN_MISSING || result == FILE_OPEN_DANGLING_LINK) errno = ENOENT;
    else if (errno == ENOENT || errno == 0) errno = EINVAL;
    return nullptr;
  }
  // Read to the end rather than trusting a size: the file may change while it is read.
  size_t cap = 4096, len = 0;
  // The extra byte, here and in the realloc, is kept for the terminator, so a file of exactly 4096
  // bytes still has room for it.
  char* buf = static_cast<char*>(std::malloc(cap + 1));
  int err = 0;
  while (buf) {
    if (len == cap) {
      // The old buffer stays in buf until the growth succeeds, so a failure can still free it
      // below.
      char* grown = static_cast<char*>(std::realloc(buf, cap * 2 + 1));
      if (!grown) {
        err = ENOMEM;
        break;
      }
      buf = grown;
      cap *= 2;
    }
    const size_t n = std::fread(buf + len, 1, cap - len, f);
    len += n;
    // A short read is not taken as the end; the loop goes on until a read brings nothing, and then
    // ferror tells an error from the end of the file.
    if (n == 0) {
      if (std::ferror(f)) err = errno ? errno : EIO;
      break;
    }
  }
  if (!buf) err = ENOMEM;
  std::fclose(f);
  // The error was saved in err because fclose and free may change errno, which the callers read
  // after the return.
  if (err) {
    std::free(buf);
    if (why && why_size) std::snprintf(why, why_size, "cannot be read: %s", std::strerror(err));
    errno = err;
    return nullptr;
  }
  buf[len] = '\0';
  if (out_size) *out_size = len;
  return buf;
}

// Reads the whole file, changes one line in memory and replaces the file. The key's first line in
// the section is overwritten where it stands, commented out or not; without one the entry goes
// after the section's last non-blank line, and without the section both are added at the end. A
// null value is written as empty. If the file exists but cannot be read, nothing is written.
void launcher_ini_kv_write(const char* path, const char* section, const char* key,
                           const char* value) {
  if (!path || !path[0] || !section || !key) return;
  std::string text;
  if (!lb_read_for_rewrite(path, &text)) return;
  std::vector<std::string> lines = lb_split_lines(text);

  std::string entry = std::string(key) + " = " + (value ? value : "");
  if (entry.size() > kIniLineMax) entry.resize(kIniLineMax);

  // The first section of that name is the one written; a later one of the same name is not.
  size_t start = lines.size();
  std::string name;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (section_name(lines[i], &name) && same_ci(name, section)) {
      start = i;
      break;
    }
  }
  if (start < lines.size()) {
    // The section runs to the next line that opens with "[" or to the end of the file, so the same
    // key in another section is not touched.
    size_t end = start + 1;
    while (end < lines.size() && !section_name(lines[end], &name)) ++end;
    const size_t key_len = std::strlen(key);
    size_t insert_at = start + 1;
    bool replaced = false;
    for (size_t i = start + 1; i < end; ++i) {
      if (line_sets_key(lines[i], key, key_len)) {
        lines[i] = entry;
        replaced = true;
        break;
      }
      if (holds_text(lines[i])) insert_at = i + 1;
    }
    // Blank lines closing the section stay after the new line.
    if (!replaced) lines.insert(lines.begin() + long(insert_at), entry);
  } else {
    // Sets the new section off with an empty line, unless the file is empty or already ends with
    // one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section).substr(0, kSectionNameMax) + "]");
    lines.push_back(entry);
  }

  lb_replace_file(path, lb_join_lines(lines));
}

void launcher_binds_keep_paths(const char* config_path, const char* keybinds_path) {
  g_launcher_config_path = config_path;
  g_launcher_keybinds_path = keybinds_path;
}

// A null or empty path falls back to config.ini in the working directory, so the result is never
// null.
const char* launcher_binds_config_path(void) {
  return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path
                                                             : "config.ini";
}

// ---- Hotkeys ----

const char* launcher_hotkey_name(int32_t index) {
  return index >= 0 && index < LAUNCHER_HOTKEYS ? kHotkeys[index].name : "?";
}

// Fills every label with its default, then lays the lines of [KeyMap] over them. Keys match
// without regard to case, unknown ones are ignored, and when a key appears twice the later line
// wins.
void launcher_binds_load_hotkey_labels(LauncherModel* m) {
  if (!m) return;
  for (int i = 0; i < LAUNCHER_HOTKEYS; ++i)
    lb_copy(m->hotkey_label[i], LAUNCHER_LABEL_SIZE, kHotkeys[i].default_label);
  const std::vector<std::string> lines = config_lines("the default hotkeys");
  bool in_keymap = false;
  for (const std::string& line : lines) {
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // The length of the name between the brackets: "[KeyMap]" has its "]" at 7, which gives 6.
      // Without a "]" the rest of the line is the name, so "[KeyMap" gives 6 as well.
      const size_t len = close == std::string::npos ? line.size() - 1 : close - 1;
      in_keymap = len == 6 && strncasecmp(line.c_str() + 1, "KeyMap", 6) == 0;
      continue;
    }
    if (!in_keymap) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = trim_blanks(line.substr(0, eq));
    std::string v = line.substr(eq + 1);
    // Text from a "#" on is a remark: "Tab # hold" leaves "Tab" after the trim.
    const size_t hash = v.find('#');
    if (hash != std::string::npos) v.resize(hash);
    v = trim_blanks(v);
    for (int i = 0; i < LAUNCHER_HOTKEYS; ++i) {
      if (same_ci(k, kHotkeys[i].key)) {
        lb_copy(m->hotkey_label[i], LAUNCHER_LABEL_SIZE, v.c_str());
        break;
      }
    }
  }
}

// `key` is an SDL keycode, not a scancode as in keybinds.ini. The modifiers are written in the
// fixed order Ctrl, Alt, Shift, as in "Ctrl+Shift+P". A key of 0, or one without a name, writes an
// empty value, and the label then shows "(unbound)", a text that does not go into the file. The
// model may be null; the file is written all the same.
void launcher_binds_set_hotkey(LauncherModel* m, int32_t index, uint32_t key, uint32_t mods) {
  if (index < 0 || index >= LAUNCHER_HOTKEYS) return;
  char text[96] = "";
  const char* name = key ? SDL_GetKeyName(SDL_Keycode(key)) : nullptr;
  if (name && name[0]) {
    std::snprintf(text, sizeof text, "%s%s%s%s", (mods & kModCtrl) ? "Ctrl+" : "",
                  (mods & kModAlt) ? "Alt+" : "", (mods & kModShift) ? "Shift+" : "", name);
    text[kHotkeyTextMax] = '\0';
  }
  launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kHotkeys[index].key, text);
  if (m) lb_copy(m->hotkey_label[index], LAUNCHER_LABEL_SIZE, text[0] ? text : kUnbound);
}

// ---- SNES gamepad order ----

void snes_gamepad_read_config_order(
    int32_t player, char out[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE]) {
  if (!out) return;
  for (int i = 0; i < LAUNCHER_SNES_GAMEPAD_INPUTS; ++i)
    lb_copy(out[i], LAUNCHER_SNES_TOKEN_SIZE, kSnesDefaultOrder[i]);
  const std::vector<std::string> lines = config_lines("the default gamepad order");
  const char* want = snes_order_key(player);
  bool in_map = false;
  for (const std::string& line : lines) {
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // The "]" of "[GamepadMap]" stands at position 11; a heading without it gives npos and does
      // not match.
      in_map = close == 11 && strncasecmp(line.c_str() + 1, "GamepadMap", 10) == 0;
      continue;
    }
    if (!in_map) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!same_ci(trim_blanks(line.substr(0, eq)), want)) continue;
    std::string value = line.substr(eq + 1);
    const size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    // Pieces between commas; an empty piece between two commas takes no position.
    int pos = 0;
    size_t at = 0;
    // A list of fewer than twelve names leaves the defaults in the remaining positions; names
    // after the twelfth are ignored.
    while (pos < LAUNCHER_SNES_GAMEPAD_INPUTS && at <= value.size()) {
      size_t comma = value.find(',', at);
      if (comma == std::string::npos) comma = value.size();
      // "A,,B" puts B at position 1. In "A, ,B" the blank is a piece of its own, so position 1
      // becomes an empty token and B goes to 2.
      if (comma > at) {
        const std::string token = trim_blanks(value.substr(at, comma - at));
        lb_copy(out[pos++], LAUNCHER_SNES_TOKEN_SIZE, token.c_str());
      }
      at = comma + 1;
    }
    // The first matching line decides, unlike the hotkeys, where a later one wins.
    return;
  }
}

void snes_gamepad_write_config_order(
    int32_t player, const char order[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE]) {
  if (!order) return;
  std::string value;
  for (int i = 0; i < LAUNCHER_SNES_GAMEPAD_INPUTS; ++i) {
    // The blank after the comma carries meaning: an empty token in the middle is written as ", ,"
    // and the reader gives that blank piece a position. Without it the tokens that follow would
    // move up by one.
    if (i) value += ", ";
    value.append(order[i], strnlen(order[i], LAUNCHER_SNES_TOKEN_SIZE - 1));
  }
  launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", snes_order_key(player),
                        value.c_str());
}

// Gives the player's tokens in screen order, while snes_gamepad_read_config_order and the writer
// use file order; a result of this function must not be passed to the writer as it is.
void snes_gamepad_read_controls(int32_t player,
                                char out[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE]) {
  if (!out) return;
  char order[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE];
  snes_gamepad_read_config_order(player, order);
  for (int k = 0; k < LAUNCHER_SNES_GAMEPAD_INPUTS; ++k)
    lb_copy(out[k], LAUNCHER_SNES_TOKEN_SIZE, order[kSnesUiToGamepadConfig[k]]);
}

// Writes the full default list to config.ini at once instead of removing the line; the other
// player's line is kept.
void snes_gamepad_reset_player(int32_t player) {
  char order[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE];
  for (int i = 0; i < LAUNCHER_SNES_GAMEPAD_INPUTS; ++i)
    lb_copy(order[i], LAUNCHER_SNES_TOKEN_SIZE, kSnesDefaultOrder[i]);
  snes_gamepad_write_config_order(player, order);
}

// Compares without regard to case. A null never matches, not even another null.
int token_eq(const char* a, const char* b) {
  if (!a || !b) return 0;
  const size_t n = std::strlen(a);
  return n == std::strlen(b) && strncasecmp(a, b, n) == 0 ? 1 : 0;
}

void snes_gamepad_label(const char* token, char out[32]) {
  if (!out) return;
  struct Label {
    const char* token;
    const char* label;
  };
  static const Label kLabels[] = {
      {"DpadUp", "D-Pad Up"},
      {"DpadDown", "D-Pad Down"},
      {"DpadLeft", "D-Pad Left"},
      {"DpadRight", "D-Pad Right"},
      {"Back", "Back"},
      {"Guide", "Guide"},
      {"Start", "Start"},
      {"L1", "L1"},
      {"Lb", "L1"},
      {"R1", "R1"},
      {"Rb", "R1"},
      {"L2", "L2"},
      {"R2", "R2"},
      {"L3", "L3"},
      {"R3", "R3"},
  };
  // An empty token means no button, so it gets the same text as an unbound hotkey.
  if (!token || !token[0]) {
    lb_copy(out, 32, kUnbound);
    return;
  }
  for (const Label& l : kLabels) {
    if (token_eq(token, l.token)) {
      lb_copy(out, 32, l.label);
      return;
    }
  }
  // Tokens outside the table, such as "A" or "Y", are their own label, cut to 31 bytes.
  lb_copy(out, 32, token);
}
