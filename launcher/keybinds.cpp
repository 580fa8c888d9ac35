// The generic keybinds.ini: a comment header, then "[player1]" and "[player2]" sections of
// sixteen "row = <SDL key name>" lines. Reading lays the file's rows over the store (rows it does
// not name keep their values). The file is replaced whole or not at all, and one that exists but
// cannot be read is never written over.
#include "launcher/keybinds.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"

namespace {

constexpr size_t kPathSize = 512;
constexpr size_t kDirMax = 498;

const char* const kRowName[TRELVIKUI_KEYBINDS_ROWS] = {
    "a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
    "up", "down", "left", "right", "l2", "r2", "l3",    "r3",
};

// X, Z, S, A, C, V, Return, Right Shift, the arrows, Q and E; player 2 starts unbound.
const uint32_t kPlayer1Defaults[TRELVIKUI_KEYBINDS_ROWS] = {
    27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0,
};

const char* const kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
    "# keyboard player.\n"
    "\n";

// Bit of each row in the SNES pad's serial order; -1 for the rows the pad does not have.
const int kSnesBit[TRELVIKUI_KEYBINDS_ROWS] = {3, 11, 2, 10, 1,  0,  8,  9,
                                               7, 6,  5, 4,  -1, -1, -1, -1};

TrelvikuiKeybinds s_binds = [] {
  TrelvikuiKeybinds b{};
  std::memcpy(b.player[0], kPlayer1Defaults, sizeof kPlayer1Defaults);
  return b;
}();
char s_path[kPathSize] = "keybinds.ini";

int player_index(int32_t player) {
  return player == 2 ? 1 : 0;
}

void read_lines(const char* text, size_t size) {
  LbChunks c;
  lb_chunks_begin(&c, text, size);
  int player = -1;
  while (lb_chunks_next(&c)) {
    char* line = lb_trim(c.line);
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      if (char* close = std::strchr(line, ']')) *close = '\0';
      player = std::strcmp(line + 1, "player1") == 0   ? 0
               : std::strcmp(line + 1, "player2") == 0 ? 1
                                                       : -1;
      continue;
    }
    char* eq = std::strchr(line, '=');
    if (!eq || player < 0) continue;
    *eq = '\0';
    char* key = lb_trim(line);
    lb_lower(key);
    for (int r = 0; r < TRELVIKUI_KEYBINDS_ROWS; ++r) {
      if (std::strcmp(key, kRowName[r]) == 0) {
        s_binds.player[player][r] = lb_key_name_to_scancode(lb_trim(eq + 1));
        break;
      }
    }
  }
}

std::string file_text(void) {
  std::string out = kHeader;
  char line[96];
  for (int p = 0; p < TRELVIKUI_KEYBINDS_PLAYERS; ++p) {
    out += p == 0 ? "[player1]\n" : "[player2]\n";
    for (int r = 0; r < TRELVIKUI_KEYBINDS_ROWS; ++r) {
      std::snprintf(line, sizeof line, "%-7s = %s\n", kRowName[r],
                    lb_scancode_name(s_binds.player[p][r]));
      out += line;
    }
    out += "\n";
  }
  return out;
}

}  // namespace

void trelvikui_keybinds_init(const char* path) {
  // The folder part of the path (up to its last '/' or '\'), when it fits.
  size_t dir_len = 0;
  if (path) {
    for (size_t i = 0; path[i]; ++i)
      if (path[i] == '/' || path[i] == '\\') dir_len = i + 1;
  }
  if (dir_len > kDirMax) dir_len = 0;
  std::snprintf(s_path, sizeof s_path, "%.*s%s", int(dir_len), path ? path : "", "keybinds.ini");

  uint64_t size = 0;
  bool missing = false;
  char* text = lb_read_store(s_path, &size, &missing, "the keys in memory");
  if (!text) {
    if (missing) trelvikui_keybinds_save();
    return;
  }
  read_lines(text, size_t(size));
  std::free(text);
  std::printf("[Keybinds] Loaded %s\n", s_path);
}

void trelvikui_keybinds_save(void) {
  std::string current;
  if (!lb_read_for_rewrite(s_path, &current)) return;
  if (lb_replace_file(s_path, file_text())) std::printf("[Keybinds] Wrote %s\n", s_path);
}

const TrelvikuiKeybinds* trelvikui_keybinds_get(void) {
  return &s_binds;
}

int32_t trelvikui_keybinds_button_count(void) {
  return TRELVIKUI_KEYBINDS_ROWS;
}

const char* trelvikui_keybinds_button_name(int32_t row) {
  return row >= 0 && row < TRELVIKUI_KEYBINDS_ROWS ? kRowName[row] : "?";
}

uint32_t trelvikui_keybinds_get_button(int32_t player, int32_t row) {
  if (row < 0 || row >= TRELVIKUI_KEYBINDS_ROWS) return 0;
  return s_binds.player[player_index(player)][row];
}

void trelvikui_keybinds_set_button(int32_t player, int32_t row, uint32_t code) {
  if (row < 0 || row >= TRELVIKUI_KEYBINDS_ROWS) return;
  s_binds.player[player_index(player)][row] = code;
}

void trelvikui_keybinds_reset_player(int32_t player) {
  if (player == 2)
    std::memset(s_binds.player[1], 0, sizeof s_binds.player[1]);
  else
    std::memcpy(s_binds.player[0], kPlayer1Defaults, sizeof kPlayer1Defaults);
}

uint32_t trelvikui_keybinds_read_player(const uint8_t* keyboard_state, int32_t player) {
  if (!keyboard_state) return 0;
  uint32_t mask = 0;
  const uint32_t* rows = s_binds.player[player_index(player)];
  for (int r = 0; r < TRELVIKUI_KEYBINDS_ROWS; ++r) {
    const uint32_t code = rows[r];
    if (kSnesBit[r] < 0 || code == 0 || code >= SDL_SCANCODE_COUNT) continue;
    if (keyboard_state[code]) mask |= 1u << kSnesBit[r];
  }
  return mask;
}
