#include "common/folder_path.h"

#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Absolute, without "." and ".." and without a separator at the end.
fs::path plain(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return {};
  std::string text = abs.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// `path` relative to `folder` when it lies at or below it (both plain); empty otherwise.
fs::path below(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return {};
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return {};
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest.empty() ? fs::path(".") : rest;
}

// The folder part of a path with its links followed; the last name stays as it is, since a
// card or disc inside the folder may itself be a link to somewhere else.
fs::path real_parent(const fs::path& p) {
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) return {};
  return plain(parent / p.filename());
}

}  // namespace

fs::path folder_path_to_write(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return path;
  const fs::path abs = plain(path), dir = plain(folder);
  if (abs.empty() || dir.empty()) return path;
  fs::path rel = below(abs, dir);
  if (rel.empty()) {
    std::error_code ec;
    const fs::path real_dir = fs::weakly_canonical(dir, ec);
    if (!ec) rel = below(real_parent(abs), plain(real_dir));
  }
  if (!rel.empty()) return rel;
  return path.is_relative() ? abs : path;
}

fs::path folder_path_read(const fs::path& path, const fs::path& folder) {
  if (path.empty() || path.is_absolute() || folder.empty()) return path;
  fs::path joined = (folder / path).lexically_normal();
  std::string text = joined.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}
