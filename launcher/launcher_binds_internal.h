// Text helpers shared by the launcher's binding files (launcher_binds*, psx_binds, psx_pad_binds,
// n64_binds, nes_binds, genesis_binds, gb_binds, keybinds) and their tests. Nothing outside the
// binding files includes this.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The pieces of a text as a line reader with a fixed buffer sees them: up to and including the
// next line feed, at most limit - 1 bytes (256 unless said otherwise, 512 at most); a longer line
// comes in several pieces. Each piece is a C string, so it ends early at a NUL byte.
struct LbChunks {
  const char* at;
  const char* end;
  size_t limit;
  char line[512];
};
void lb_chunks_begin(LbChunks* c, const char* text, size_t size, size_t limit = 256);
// False at the end of the text; else `c->line` holds the next piece.
bool lb_chunks_next(LbChunks* c);

// Removes trailing white space (line feeds and carriage returns included) in place and returns
// the text after the leading white space.
char* lb_trim(char* s);
// Removes trailing white space in place.
void lb_trim_end(char* s);
// Lower-cases ASCII letters in place.
void lb_lower(char* s);
// Copies at most size - 1 bytes and terminates; null reads as empty.
void lb_copy(char* dst, size_t size, const char* src);
// The text after leading blanks and tabs.
const char* lb_skip_blanks(const char* s);

// The file as lines: split at line feeds, a carriage return ending a line dropped, a last piece
// after the final line feed kept only when it holds something.
std::vector<std::string> lb_split_lines(const std::string& text);
// Each line followed by a line feed.
std::string lb_join_lines(const std::vector<std::string>& lines);
// A line that, after leading blanks and tabs, sets `key` (letter case counts): the key, optional
// blanks and tabs, then "=".
bool lb_line_sets(const std::string& line, const char* key);

// A key name of the simpler binding files -> SDL scancode: SDL's own names, then a few aliases
// ("enter", "lshift", "esc" ...); 0 for an empty or unknown name.
uint32_t lb_key_name_to_scancode(const char* name);
// SDL's name of a scancode as those files write it; "None" for 0 or a code without a name.
const char* lb_scancode_name(uint32_t code);

// The current bytes of a file about to be replaced: true with them (empty for a missing file);
// false, with a line on standard error, when the file exists but cannot be read, so that the
// caller writes nothing over lines it could not see.
bool lb_read_for_rewrite(const char* path, std::string* out);
// A store's file as it loads: the whole text (to be freed), or null. A missing file sets
// *missing; one that exists but cannot be read gets a line on standard error saying that
// `what_holds` hold meanwhile, and the store must then never write over it.
char* lb_read_store(const char* path, uint64_t* size, bool* missing, const char* what_holds);
// Replaces the file's bytes through the project's temporary-file-and-rename helper; false, with
// a line on standard error, when that fails (the old file is then whole).
bool lb_replace_file(const char* path, const std::string& bytes);
// Keeps a file the store cannot read whole under the first free name of <path>.bak,
// <path>.bak.1, ... with its bytes, before the store writes it afresh, with one line:
// "launcher: <path> <reason>; it is kept as <name> and written afresh". False (with a line)
// when no copy was made: the file must then not be written.
bool lb_keep_aside(const char* path, const char* bytes, size_t size, const char* reason);

// SNES screen position (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) -> position in
// the gamepad order of config.ini.
extern const int32_t kSnesUiToGamepadConfig[12];

// The host's path of the keyboard bindings file (may be null), kept by launcher_binds_keep_paths.
extern const char* g_launcher_keybinds_path;

// input.ini beside the keyboard bindings file the host named (or in the working directory),
// computed afresh on every call into one buffer.
const char* psx_input_ini_path(void);
