// Non-blocking open, then a check of what was opened: O_NONBLOCK makes open() of a FIFO with no
// writer return at once, and a regular file ignores the flag, which is cleared again anyway.
#include "common/file_open.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void say(char* why, size_t why_size, const char* text) {
  if (why && why_size) snprintf(why, why_size, "%s", text);
}

// A path that does not open because nothing is there: a dangling link says where it points.
int missing(const char* path, char* why, size_t why_size) {
  struct stat st;
  // open() follows links, so its ENOENT also covers a link whose target is gone; lstat looks at
  // the link itself and tells the two cases apart.
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it; a failed call returns -1 and
    // leaves an empty target.
    const ssize_t n = readlink(path, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    if (why && why_size)
      snprintf(why, why_size, "is a link to %s, which does not exist", target);
    return FILE_OPEN_DANGLING_LINK;
  }
  say(why, why_size, "does not exist");
  return FILE_OPEN_MISSING;
}

}  // namespace

const char* file_kind_words(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

int file_open_regular(const char* path, int* fd_out, char* why, size_t why_size) {
  if (fd_out) *fd_out = -1;
  if (why && why_size) why[0] = '\0';
  if (!path || !*path) {
    say(why, why_size, "is an empty path");
    return FILE_OPEN_MISSING;
  }
  // O_NOCTTY keeps a terminal at the path from becoming the process's controlling one, and
  // O_CLOEXEC keeps the descriptor out of programs the process executes.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since the formatting calls below may change errno; it is put back for the
    // caller.
    const int err = errno;
    if (err == ENOENT) return missing(path, why, why_size);
    if (why && why_size) {
      if (err == ELOOP)
        snprintf(why, why_size, "is a link that loops and never reaches a file");
      else
        snprintf(why, why_size, "cannot be opened: %s", strerror(err));
    }
    errno = err;
    return FILE_OPEN_FAILED;
  }
  struct stat st;
  // Examines the open descriptor rather than the path, so the file checked is the one later read,
  // even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    if (why && why_size) snprintf(why, why_size, "cannot be examined: %s", strerror(err));
    errno = err;
    return FILE_OPEN_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (why && why_size) snprintf(why, why_size, "is %s", file_kind_words(st.st_mode));
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return FILE_OPEN_NOT_REGULAR;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // file_check_regular passes null here: it needs the result alone, so the descriptor is closed.
  if (fd_out)
    *fd_out = fd;
  else
    close(fd);
  return FILE_OPEN_OK;
}

FILE* file_fopen_regular(const char* path, int* result, char* why, size_t why_size) {
  int fd = -1;
  int r = file_open_regular(path, &fd, why, why_size);
  FILE* f = nullptr;
  if (r == FILE_OPEN_OK) {
    // On success the stream owns the descriptor and fclose closes it; on failure it still belongs
    // to this function, which must close it.
    f = fdopen(fd, "rb");
    if (!f) {
      const int err = errno;
      close(fd);
      if (why && why_size) snprintf(why, why_size, "cannot be opened: %s", strerror(err));
      r = FILE_OPEN_FAILED;
    }
  }
  if (result) *result = r;
  return f;
}

int file_check_regular(const char* path, char* why, size_t why_size) {
  return file_open_regular(path, nullptr, why, why_size);
}
