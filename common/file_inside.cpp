// The walk from the folder's real path through the name's components: a part that exists is
// looked at without following it; a link is followed with realpath and must come out inside
// the folder; the first part that does not exist ends the walk (nothing below it can be a
// link), and the final name may be anything but a link.
#include "common/file_inside.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// `path` is `root` or lies below it (both real paths).
bool within(const char* root, const char* path) {
  const size_t n = strlen(root);
  if (n == 1 && root[0] == '/') return path[0] == '/';
  return strncmp(root, path, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// Appends "/part" (part of `len` bytes) to `at` -> false when it does not fit.
bool append(char* at, size_t size, const char* part, size_t len) {
  const size_t used = strlen(at);
  const bool slash = used == 0 || at[used - 1] != '/';
  if (used + (slash ? 1 : 0) + len + 1 > size) return false;
  if (slash) at[used] = '/';
  memcpy(at + used + (slash ? 1 : 0), part, len);
  at[used + (slash ? 1 : 0) + len] = '\0';
  return true;
}

}  // namespace

int file_name_inside(const char* name) {
  if (!name || !name[0] || name[0] == '/' || name[0] == '\\' || strchr(name, ':')) return 0;
  const char* p = name;
  while (*p) {
    const char* e = p;
    while (*e && *e != '/' && *e != '\\') ++e;
    if (e == p) return 0;
    if (e - p == 2 && p[0] == '.' && p[1] == '.') return 0;
    p = *e ? e + 1 : e;
  }
  return 1;
}

int file_path_inside(const char* folder, const char* name, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!out || out_size == 0 || !file_name_inside(name)) return 0;
  char root[PATH_MAX];
  if (!realpath(folder && folder[0] ? folder : ".", root)) return 0;
  char at[PATH_MAX];
  snprintf(at, sizeof at, "%s", root);
  bool gone = false;  // a part that does not exist: nothing below it is looked at
  const char* p = name;
  while (*p) {
    const char* e = strchr(p, '/');
    const size_t len = e ? (size_t)(e - p) : strlen(p);
    const bool last = !e;
    if (len == 1 && p[0] == '.' && !last) {
      p = e + 1;
      continue;
    }
    if (!append(at, sizeof at, p, len)) return 0;
    if (!gone) {
      struct stat st;
      if (lstat(at, &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return 0;
        gone = true;
      } else if (S_ISLNK(st.st_mode)) {
        if (last) return 0;  // the final name is replaced, never written through
        char real[PATH_MAX];
        if (!realpath(at, real) || !within(root, real)) return 0;
        snprintf(at, sizeof at, "%s", real);
      }
    }
    p = last ? p + len : e + 1;
  }
  if (strlen(at) + 1 > out_size) return 0;
  snprintf(out, out_size, "%s", at);
  return 1;
}

int file_replace_inside(const char* folder, const char* name, const struct FileReplacePart* parts,
                        size_t count, char* error, size_t error_size) {
  char path[PATH_MAX];
  if (!file_path_inside(folder, name, path, sizeof path)) {
    if (error && error_size)
      snprintf(error, error_size, "\"%s\" is not a name inside %s", name ? name : "",
               folder && folder[0] ? folder : "the working folder");
    return FILE_REPLACE_OUTSIDE;
  }
  return file_replace_parts_no_follow(path, parts, count, error, error_size);
}

int file_replace_inside_bytes(const char* folder, const char* name, const void* data, size_t size,
                              char* error, size_t error_size) {
  const FileReplacePart part = {data, size};
  return file_replace_inside(folder, name, &part, 1, error, error_size);
}
