// The whole-file replacement. Order of work: find the target (following a link at the path),
// refuse what must not be replaced, write the temporary file beside the target with the
// target's mode, sync it, rename it over the target, sync the folder. Every failure before the
// rename removes the temporary file; the rename is the only step that touches the target.
#include "common/file_replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_open.h"

namespace {

constexpr int kTempNameTries = 64;

void say(char* error, size_t error_size, const char* format, const char* a, const char* b = "") {
  if (error && error_size) snprintf(error, error_size, format, a, b);
}

void copy_text(char* out, size_t out_size, const char* text) {
  if (out && out_size) snprintf(out, out_size, "%s", text);
}

// The folder of a path ("." for a bare name, "/" for a file at the root).
void folder_of(const char* path, char* out, size_t out_size) {
  snprintf(out, out_size, "%s", path);
  char* slash = strrchr(out, '/');
  if (!slash)
    snprintf(out, out_size, ".");
  else if (slash == out)
    out[1] = '\0';
  else
    *slash = '\0';
}

// Makes the rename itself durable. A file system that cannot sync folders says so (EINVAL);
// the file is in place either way.
void sync_folder(const char* path) {
  char dir[PATH_MAX];
  folder_of(path, dir, sizeof dir);
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

bool read_only(const char* path, const struct stat& st) {
  // No write bit at all is read-only for everyone, the superuser included; otherwise the
  // process's own permission decides.
  if ((st.st_mode & 0222) == 0) return true;
  return access(path, W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

// Resolves the target and checks it. *exists and *st describe the target when it is there.
int resolve(const char* path, char* target, size_t target_size, bool* exists, struct stat* st,
            char* error, size_t error_size, bool follow = true) {
  *exists = false;
  copy_text(target, target_size, path ? path : "");
  if (!path || !*path) {
    say(error, error_size, "%s", "no file name was given");
    return FILE_REPLACE_FAILED;
  }
  struct stat lst;
  if (lstat(path, &lst) != 0) {
    if (errno == ENOENT) return FILE_REPLACE_OK;  // a new file, made at the path
    say(error, error_size, "%s cannot be examined: %s", path, strerror(errno));
    return FILE_REPLACE_FAILED;
  }
  if (S_ISLNK(lst.st_mode) && !follow) {
    say(error, error_size, "%s is a link, which is not followed here", path);
    return FILE_REPLACE_IS_LINK;
  }
  if (S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) {
      const int err = errno;
      char link[PATH_MAX];
      const ssize_t n = readlink(path, link, sizeof link - 1);
      link[n > 0 ? n : 0] = '\0';
      if (err == ENOENT) {
        copy_text(target, target_size, link);
        say(error, error_size, "%s is a link to %s, which does not exist", path, link);
        return FILE_REPLACE_DANGLING_LINK;
      }
      if (err == ELOOP) {
        say(error, error_size, "%s is a link that loops and never reaches a file", path);
        return FILE_REPLACE_LINK_LOOP;
      }
      say(error, error_size, "%s is a link that cannot be followed: %s", path, strerror(err));
      return FILE_REPLACE_FAILED;
    }
    copy_text(target, target_size, resolved);
    if (strlen(resolved) >= target_size) {
      say(error, error_size, "%s is a link to a path too long to write beside", path);
      return FILE_REPLACE_FAILED;
    }
    if (stat(resolved, &lst) != 0) {
      say(error, error_size, "%s cannot be examined: %s", resolved, strerror(errno));
      return FILE_REPLACE_FAILED;
    }
  }
  *st = lst;
  *exists = true;
  if (!S_ISREG(lst.st_mode)) {
    say(error, error_size, "%s is %s", target, file_kind_words(lst.st_mode));
    return FILE_REPLACE_NOT_REGULAR;
  }
  if (read_only(target, lst)) {
    say(error, error_size, "%s is read-only", target);
    return FILE_REPLACE_READ_ONLY;
  }
  return FILE_REPLACE_OK;
}

// "<target>.<pid>.tmp", then "<target>.<pid>-<n>.tmp" while the name is taken.
int create_temp(const char* target, char* temp, size_t temp_size) {
  const long pid = (long)getpid();
  for (int n = 0; n < kTempNameTries; ++n) {
    if (n == 0)
      snprintf(temp, temp_size, "%s.%ld.tmp", target, pid);
    else
      snprintf(temp, temp_size, "%s.%ld-%d.tmp", target, pid, n);
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

// name is "<base>.<digits>.tmp" or "<base>.<digits>-<digits>.tmp": -> the pid, else 0.
long temp_pid(const char* name, const char* base) {
  const size_t len = strlen(base);
  if (strncmp(name, base, len) != 0 || name[len] != '.') return 0;
  const char* p = name + len + 1;
  char* end = nullptr;
  const long pid = strtol(p, &end, 10);
  if (end == p || pid <= 0) return 0;
  if (*end == '-') {
    const char* q = end + 1;
    strtol(q, &end, 10);
    if (end == q) return 0;
  }
  return strcmp(end, ".tmp") == 0 ? pid : 0;
}

}  // namespace

int file_replace_check(const char* path, char* out, size_t out_size, char* error,
                       size_t error_size) {
  char target[PATH_MAX];
  bool exists = false;
  struct stat st;
  const int r = resolve(path, target, sizeof target, &exists, &st, error, error_size);
  copy_text(out, out_size, target);
  return r;
}

namespace {

int replace_parts(const char* path, const struct FileReplacePart* parts, size_t count, char* error,
                  size_t error_size, bool follow) {
  if (error && error_size) error[0] = '\0';
  char target[PATH_MAX];
  bool exists = false;
  struct stat st;
  const int r = resolve(path, target, sizeof target, &exists, &st, error, error_size, follow);
  if (r != FILE_REPLACE_OK) return r;
  if (!parts && count) {
    say(error, error_size, "%s: nothing to write", target);
    return FILE_REPLACE_FAILED;
  }
  char temp[PATH_MAX + 32];
  const int fd = create_temp(target, temp, sizeof temp);
  if (fd < 0) {
    char dir[PATH_MAX];
    folder_of(target, dir, sizeof dir);
    say(error, error_size, "cannot create a temporary file in %s: %s", dir, strerror(errno));
    return FILE_REPLACE_FAILED;
  }
  const char* step = nullptr;
  int err = 0;
  auto failed = [&](const char* what) {
    step = what;
    err = errno;
  };
  // The replacement keeps the permissions of the file it replaces.
  if (exists && fchmod(fd, st.st_mode & 07777) != 0) failed("cannot set the mode of");
  for (size_t i = 0; !step && i < count; ++i)
    if (parts[i].size && !write_all(fd, parts[i].data, parts[i].size)) failed("cannot write");
  if (!step && fsync(fd) != 0) failed("cannot sync");
  if (close(fd) != 0 && !step) failed("cannot close");
  if (!step && rename(temp, target) != 0) failed("cannot rename");
  if (step) {
    unlink(temp);
    if (error && error_size) snprintf(error, error_size, "%s %s: %s", step, temp, strerror(err));
    return FILE_REPLACE_FAILED;
  }
  sync_folder(target);
  return FILE_REPLACE_OK;
}

}  // namespace

int file_replace_parts(const char* path, const struct FileReplacePart* parts, size_t count,
                       char* error, size_t error_size) {
  return replace_parts(path, parts, count, error, error_size, true);
}

int file_replace_parts_no_follow(const char* path, const struct FileReplacePart* parts,
                                 size_t count, char* error, size_t error_size) {
  return replace_parts(path, parts, count, error, error_size, false);
}

int file_replace(const char* path, const void* data, size_t size, char* error,
                 size_t error_size) {
  const FileReplacePart part = {data, size};
  return file_replace_parts(path, &part, 1, error, error_size);
}

int file_replace_remove_stale(const char* path) {
  char target[PATH_MAX];
  bool exists = false;
  struct stat st;
  if (resolve(path, target, sizeof target, &exists, &st, nullptr, 0) == FILE_REPLACE_FAILED)
    return 0;
  char dir[PATH_MAX];
  folder_of(target, dir, sizeof dir);
  const char* slash = strrchr(target, '/');
  const char* base = slash ? slash + 1 : target;
  DIR* d = opendir(dir);
  if (!d) return 0;
  int removed = 0;
  const long self = (long)getpid();
  while (struct dirent* e = readdir(d)) {
    const long pid = temp_pid(e->d_name, base);
    if (pid == 0 || pid == self) continue;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // its writer may still run
    char stale[PATH_MAX + 256];
    snprintf(stale, sizeof stale, "%s/%s", dir, e->d_name);
    struct stat sst;
    if (lstat(stale, &sst) == 0 && S_ISREG(sst.st_mode) && unlink(stale) == 0) ++removed;
  }
  closedir(d);
  return removed;
}
