// Replacing a file that must survive a crash, a power loss or a full disk: memory cards, save
// slots, settings, binding files, sidecars. The new bytes go to a temporary file beside the
// file they replace, are synced, and are renamed over it, so the path holds the old bytes or
// the new ones at every moment, never a part of either.
//
// - Through a symbolic link the link's target is replaced and the link stays: the temporary
//   file is made beside the target, on its file system, and renamed there.
// - The replacement keeps the mode bits of the file it replaces.
// - Refused, with the old file untouched: a read-only file (no write bit, or not writable by
//   this process), anything that is not a regular file (a directory, a FIFO, a device), a link
//   whose target does not exist and a link that loops. Nothing is created in those cases.
// - On any failure the temporary file is removed, the old file is as it was and the result
//   is negative, with the reason in the caller's error buffer.
//
// The temporary file is "<target>.<pid>.tmp" (with "-<n>" after the pid when that name is
// taken); file_replace_remove_stale clears those left by a process that was killed.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum FileReplaceResult {
  FILE_REPLACE_OK = 0,
  FILE_REPLACE_FAILED = -1,         // could not create, write, sync or rename
  FILE_REPLACE_READ_ONLY = -2,      // the file has no write permission for this process
  FILE_REPLACE_NOT_REGULAR = -3,    // a directory, FIFO, device or socket stands there
  FILE_REPLACE_DANGLING_LINK = -4,  // a link to a file that does not exist
  FILE_REPLACE_LINK_LOOP = -5,      // a link that never reaches a file
  FILE_REPLACE_IS_LINK = -6,        // a link where no link may be followed
  FILE_REPLACE_OUTSIDE = -7,        // the name leads out of the folder it must stay in
};

// One piece of the new contents; the pieces are written in order.
struct FileReplacePart {
  const void* data;
  size_t size;
};

// Replaces the file at `path` with `size` bytes of `data` (size 0 makes an empty file).
// -> FILE_REPLACE_OK, or a negative FileReplaceResult with the reason in `error` (may be null).
int file_replace(const char* path, const void* data, size_t size, char* error,
                 size_t error_size);
int file_replace_parts(const char* path, const struct FileReplacePart* parts, size_t count,
                       char* error, size_t error_size);
// The same for a name that must not lead elsewhere: a link at `path` is refused
// (FILE_REPLACE_IS_LINK) instead of followed, and the rename replaces whatever stands at the
// name by then, never a link's target.
int file_replace_parts_no_follow(const char* path, const struct FileReplacePart* parts,
                                 size_t count, char* error, size_t error_size);

// Where a replacement of `path` would land: `path` itself when it is no link (existing or
// not), else the file its link names. -> FILE_REPLACE_OK with the target in `out`, or the
// refusal a replacement would meet at the path (FILE_REPLACE_DANGLING_LINK, _LINK_LOOP,
// _NOT_REGULAR, _READ_ONLY, _FAILED) with the target written as far as it is known.
int file_replace_check(const char* path, char* out, size_t out_size, char* error,
                       size_t error_size);

// Removes the temporary files of `path`'s target that processes no longer running left
// behind. -> the number removed.
int file_replace_remove_stale(const char* path);

#ifdef __cplusplus
}
#endif
