// The Genesis part of settings.ini: "[input.pN]" sections of twelve "key.<Button> = <scancode>"
// lines and twelve "pad.<Button> = button:<n> | axis:<n>:<+|-> | none" lines. A write changes
// only those lines of the player's first section (or adds the section at the end); every other
// line, the game's settings and comments included, stays as it is. The file is replaced whole
// or not at all, and one that exists but cannot be read is never written over.
#include "launcher/genesis_binds.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"

namespace {

// direction is -1 or 1 for an axis and 0 for a button. A kind that is neither button nor axis is
// written to the file as "none".
struct PadBind {
  int32_t kind;
  int32_t index;
  int32_t direction;
};

// The position here is the button number that indexes every table below, and the spelling is the
// one used in the file, matched case-sensitively.
const char* const kGenKeyName[GENESIS_BINDS_BUTTONS] = {
    "Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode",
};
// Button 4 is "A", so its default is 29 for player one and 17 for player two.
const int32_t kGenDefaultKeyP1[GENESIS_BINDS_BUTTONS] = {82, 81, 80, 79, 29, 27,
                                                         6,  40, 4,  22, 7,  42};
const int32_t kGenDefaultKeyP2[GENESIS_BINDS_BUTTONS] = {12, 14,  13, 15, 17, 16,
                                                         54, 229, 24, 18, 19, 56};
// The d-pad, A east, B south, C west, Start, X north, Y and Z on the shoulders, Mode on Back.
const PadBind kGenDefaultPad[GENESIS_BINDS_BUTTONS] = {
    {1, 11, 0}, {1, 12, 0}, {1, 13, 0}, {1, 14, 0}, {1, 1, 0},  {1, 0, 0},
    {1, 2, 0},  {1, 6, 0},  {1, 3, 0},  {1, 9, 0},  {1, 10, 0}, {1, 4, 0},
};

struct Store {
  bool loaded;
  int32_t keys[GENESIS_BINDS_PLAYERS][GENESIS_BINDS_BUTTONS];
  PadBind pads[GENESIS_BINDS_PLAYERS][GENESIS_BINDS_BUTTONS];
};
Store s_store;

bool in_range(int32_t player, int32_t button) {
  return player >= 0 && player < GENESIS_BINDS_PLAYERS && button >= 0 &&
         button < GENESIS_BINDS_BUTTONS;
}

// Both key tables have the same length, so the one sizeof fits either player.
void set_player_defaults(int player) {
  std::memcpy(s_store.keys[player], player == 0 ? kGenDefaultKeyP1 : kGenDefaultKeyP2,
              sizeof kGenDefaultKeyP1);
  std::memcpy(s_store.pads[player], kGenDefaultPad, sizeof kGenDefaultPad);
}

int gen_button_by_name(const char* name) {
  for (int b = 0; b < GENESIS_BINDS_BUTTONS; ++b)
    if (std::strcmp(name, kGenKeyName[b]) == 0) return b;
  return -1;
}

// Clamps where long is wider than 32 bits: "3000000000" becomes 2147483647. Parsing stops at the
// first character that is not a digit, so "2:-" gives 2, and text without a number gives 0.
int32_t to_int(const char* s) {
  const long v = std::strtol(s, nullptr, 10);
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

bool blank_or_tab(char c) {
  return c == ' ' || c == '\t';
}

void trim_blanks_end(char* s, bool line_ends_too) {
  size_t n = std::strlen(s);
  while (n > 0 &&
         (blank_or_tab(s[n - 1]) || (line_ends_too && (s[n - 1] == '\r' || s[n - 1] == '\n'))))
    s[--n] = '\0';
}

// Clears the binding first, so a value with neither prefix, "none" included, leaves all three
// fields zero.
void read_pad(PadBind* pad, const char* value) {
  *pad = PadBind{};
  if (std::strncmp(value, "button:", 7) == 0) {
    *pad = {GENESIS_PAD_BUTTON, to_int(value + 7), 0};
  } else if (std::strncmp(value, "axis:", 5) == 0) {
    // The prefix guarantees that a colon is found. In "axis:2:-" the last one precedes the sign
    // and gives -1; in "axis:2" it is the prefix's own, the next character is '2', and the
    // direction becomes 1.
    const char* last = std::strrchr(value, ':');
    *pad = {GENESIS_PAD_AXIS, to_int(value + 5), last[1] == '-' ? -1 : 1};
  }
}

// player carries the current section from line to line. It is -1 before the first header and in
// foreign sections, whose keys are ignored even when they look like bindings.
void read_lines(const char* text, size_t size) {
  LbChunks c;
  lb_chunks_begin(&c, text, size, 512);
  int player = -1;
  while (lb_chunks_next(&c)) {
    char* line = const_cast<char*>(lb_skip_blanks(c.line));
    trim_blanks_end(line, true);
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      char* close = std::strchr(line, ']');
      if (!close) continue;
      *close = '\0';
      // The line was cut at ']', so "[input.p2] ; note" still selects player 1, counted from 0. A
      // section of another name resets player to -1.
      player = std::strcmp(line + 1, "input.p1") == 0   ? 0
               : std::strcmp(line + 1, "input.p2") == 0 ? 1
                                                        : -1;
      continue;
    }
    char* eq = std::strchr(line, '=');
    if (!eq || player < 0) continue;
    *eq = '\0';
    // Key and value are trimmed separately, so "key.A = 29" and "key.A=29" read alike.
    char* key = const_cast<char*>(lb_skip_blanks(line));
    trim_blanks_end(key, false);
    char* value = const_cast<char*>(lb_skip_blanks(eq + 1));
    trim_blanks_end(value, true);
    if (std::strncmp(key, "key.", 4) == 0) {
      const int b = gen_button_by_name(key + 4);
      if (b >= 0) s_store.keys[player][b] = to_int(value);
    } else if (std::strncmp(key, "pad.", 4) == 0) {
      const int b = gen_button_by_name(key + 4);
      if (b >= 0) read_pad(&s_store.pads[player][b], value);
    }
  }
}

void ensure_loaded(const char* path) {
  if (!s_store.loaded) rui_genesis_binds_init(path);
}

// The inverse of read_pad: an axis with index 2 and direction -1 becomes "axis:2:-", which reads
// back to the same binding.
std::string pad_text(const PadBind& p) {
  char text[48];
  if (p.kind == GENESIS_PAD_BUTTON)
    std::snprintf(text, sizeof text, "button:%d", p.index);
  else if (p.kind == GENESIS_PAD_AXIS)
    std::snprintf(text, sizeof text, "axis:%d:%c", p.index, p.direction < 0 ? '-' : '+');
  else
    std::snprintf(text, sizeof text, "none");
  return text;
}

bool is_section_line(const std::string& line) {
  return *lb_skip_blanks(line.c_str()) == '[';
}

bool holds_text(const std::string& line) {
  return *lb_skip_blanks(line.c_str()) != '\0';
}

// Lines are taken whole, however long: a foreign line is written back as it was read.
void gen_write_player(const char* path, int player) {
  std::string current;
  if (!path || !lb_read_for_rewrite(path, &current)) return;
  std::vector<std::string> lines = lb_split_lines(current);

  // prefix is the key searched for in the existing lines; line is the full text that replaces or
  // joins them.
  struct Entry {
    std::string prefix;
    std::string line;
  };
  // Twelve keys, then twelve pad lines. A new section lists them in this order.
  std::vector<Entry> entries;
  char text[96];
  for (int b = 0; b < GENESIS_BINDS_BUTTONS; ++b) {
    std::snprintf(text, sizeof text, "key.%s = %d", kGenKeyName[b], s_store.keys[player][b]);
    entries.push_back({std::string("key.") + kGenKeyName[b], text});
  }
  for (int b = 0; b < GENESIS_BINDS_BUTTONS; ++b)
    entries.push_back(
        {std::string("pad.") + kGenKeyName[b],
         std::string("pad.") + kGenKeyName[b] + " = " + pad_text(s_store.pads[player][b])});

  char header[24];
  // The comparison runs through the closing bracket, so "[input.p1]" does not match a line that
  // starts with "[input.p10]".
  std::snprintf(header, sizeof header, "[input.p%d]", player + 1);
  // lines.size() stands for "no such section".
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (std::strncmp(lb_skip_blanks(lines[i].c_str()), header, std::strlen(header)) == 0) {
      start = i;
      break;
    }
  }
  if (start == lines.size()) {
    // A blank line separates the new section from preceding text; an empty file starts directly
    // with the header.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    for (const Entry& e : entries) lines.push_back(e.line);
  } else {
    // One past the section's last line: the next section header, or the end of the file.
    size_t end = start + 1;
    while (end < lines.size() && !is_section_line(lines[end])) ++end;
    for (const Entry& e : entries) {
      // A missing entry goes after the last line that holds text, or after the header in an empty
      // section, which keeps the blank lines before the next section in place. With the header at
      // 3, text at 4 and 5, a blank at 6 and the next header at 7, it is inserted at 6.
      size_t last_text = start;
      bool replaced = false;
      for (size_t i = start + 1; i < end; ++i) {
        if (lb_line_sets(lines[i], e.prefix.c_str())) {
          lines[i] = e.line;
          replaced = true;
          break;
        }
        if (holds_text(lines[i])) last_text = i;
      }
      if (!replaced) {
        lines.insert(lines.begin() + long(last_text + 1), e.line);
        // The section has grown by one line. Without this, the search for the next entry would
        // stop one line short of its end.
        ++end;
      }
    }
  }
  lb_replace_file(path, lb_join_lines(lines));
}

}  // namespace

void rui_genesis_binds_init(const char* path) {
  // Both players get defaults before the file is read, so a button the file does not mention keeps
  // its default.
  s_store.loaded = true;
  set_player_defaults(0);
  set_player_defaults(1);
  uint64_t size = 0;
  char* text = read_whole(path, &size);
  if (!text) return;
  read_lines(text, size_t(size));
  std::free(text);
}

int32_t rui_genesis_binds_get_key(const char* path, int32_t player, int32_t button) {
  ensure_loaded(path);
  return in_range(player, button) ? s_store.keys[player][button] : 0;
}

// Each out pointer may be null. A player or button out of range yields zeros.
void rui_genesis_binds_get_pad(const char* path, int32_t player, int32_t button, int32_t* out_kind,
                               int32_t* out_index, int32_t* out_direction) {
  ensure_loaded(path);
  const PadBind p = in_range(player, button) ? s_store.pads[player][button] : PadBind{};
  if (out_kind) *out_kind = p.kind;
  if (out_index) *out_index = p.index;
  if (out_direction) *out_direction = p.direction;
}

// The store is loaded before the change because the write puts out all 24 of the player's lines;
// from an unloaded store the others would be written as zeros.
void rui_genesis_binds_set_key(const char* path, int32_t player, int32_t button, int32_t code) {
  ensure_loaded(path);
  if (!in_range(player, button)) return;
  s_store.keys[player][button] = code;
  gen_write_player(path, player);
}

void rui_genesis_binds_set_pad(const char* path, int32_t player, int32_t button, int32_t kind,
                               int32_t index, int32_t direction) {
  ensure_loaded(path);
  if (!in_range(player, button)) return;
  // Reduces the direction to the values the file can express: for an axis -5 becomes -1 and 0
  // becomes 1, while other kinds get 0.
  const int32_t dir = kind == GENESIS_PAD_AXIS ? (direction < 0 ? -1 : 1) : 0;
  s_store.pads[player][button] = {kind, index, dir};
  gen_write_player(path, player);
}

// Restores keys and pad bindings of this player alone; the other player's section is not
// rewritten.
void rui_genesis_binds_reset(const char* path, int32_t player) {
  ensure_loaded(path);
  if (player < 0 || player >= GENESIS_BINDS_PLAYERS) return;
  set_player_defaults(player);
  gen_write_player(path, player);
}
