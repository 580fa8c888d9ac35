// Text helpers shared by the launcher's binding files (launcher_binds, psx_binds, psx_pad_binds)
// and their tests. Nothing outside the binding files includes this.
#pragma once

#include <stddef.h>

#include <string>

// The pieces of a text as a line reader with a 256-byte buffer sees them: up to and including
// the next line feed, at most 255 bytes; a longer line comes in several pieces. Each piece is a
// C string, so it ends early at a NUL byte.
struct LbChunks {
  const char* at;
  const char* end;
  char line[256];
};
void lb_chunks_begin(LbChunks* c, const char* text, size_t size);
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

// The current bytes of a file about to be replaced: true with them (empty for a missing file);
// false, with a line on standard error, when the file exists but cannot be read, so that the
// caller writes nothing over lines it could not see.
bool lb_read_for_rewrite(const char* path, std::string* out);
// Replaces the file's bytes through the project's temporary-file-and-rename helper; false, with
// a line on standard error, when that fails (the old file is then whole).
bool lb_replace_file(const char* path, const std::string& bytes);
