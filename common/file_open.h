// Opening a file the user named (a disc image, a memory card, a save slot, a configuration
// file) for reading. A FIFO or a device at such a path would hold a plain open() or read()
// forever, so the file is opened without blocking and kept only when it is a regular file;
// anything else is refused with the reason, in words for the user's line.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum FileOpenResult {
  FILE_OPEN_OK = 0,
  FILE_OPEN_MISSING = -1,        // nothing at the path
  FILE_OPEN_NOT_REGULAR = -2,    // a directory, FIFO, device or socket
  FILE_OPEN_DANGLING_LINK = -3,  // a link whose target does not exist
  FILE_OPEN_FAILED = -4,         // exists but cannot be opened (permission, a link loop, ...)
};

// Opens `path` read-only. -> FILE_OPEN_OK with the descriptor in *fd (blocking mode restored),
// else a negative FileOpenResult, *fd = -1, and `why` (may be null) saying what is there or
// what failed, written to follow the path in a sentence: "is a directory", "is a FIFO",
// "is a link to /x/y, which does not exist", "cannot be opened: Permission denied".
int file_open_regular(const char* path, int* fd, char* why, size_t why_size);

// The same as a stdio stream ("rb"); null on refusal with *result (may be null) and `why` set.
FILE* file_fopen_regular(const char* path, int* result, char* why, size_t why_size);

// Checks without keeping the file open: the result file_open_regular would give.
int file_check_regular(const char* path, char* why, size_t why_size);

// "a directory", "a FIFO", "a character device", "a block device", "a socket" or "not a
// regular file", for a st_mode that is not a regular file's.
const char* file_kind_words(unsigned mode);

#ifdef __cplusplus
}
#endif
