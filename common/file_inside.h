// Files written under a name someone else chose (a debug client, a script, a user's setting)
// that must stay inside one folder. The name is checked as text first: relative, not empty, no
// colon, and no empty or ".." component between '/' or '\' separators. Then every part of it
// that exists is followed as the system would: a link on the way must lead to a place inside
// the folder, and the final name must not be a link at all (it is replaced, never written
// through), so nothing a link leads to outside the folder is ever written.
#pragma once

#include <stddef.h>

#include "common/file_replace.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when `name` passes the text rule, else 0 (null too).
int file_name_inside(const char* name);

// The file `name` would write inside `folder` (null or "": the working folder), with every
// link on the way followed. -> 1 with the path in `out` (the folder's real path joined with
// the rest); 0 when the name breaks the text rule, a link on the way leads out of the folder
// or cannot be followed, the final name is a link, the folder cannot be resolved, or the path
// does not fit `out`.
int file_path_inside(const char* folder, const char* name, char* out, size_t out_size);

// Replaces the file `name` names inside `folder` with the parts, as file_replace_parts_no_follow
// does. -> FILE_REPLACE_OK, FILE_REPLACE_OUTSIDE when file_path_inside refuses the name
// (nothing is created), or the replacement's own failure; the reason goes to `error`.
int file_replace_inside(const char* folder, const char* name, const struct FileReplacePart* parts,
                        size_t count, char* error, size_t error_size);
int file_replace_inside_bytes(const char* folder, const char* name, const void* data, size_t size,
                              char* error, size_t error_size);

#ifdef __cplusplus
}
#endif
