#include "host/runtime_paths.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_open.h"
#include "common/folder_path.h"
#include "common/file_replace.h"

namespace fs = std::filesystem;

namespace {

// Anything at the path counts, a link to nothing or a link that loops too: the reader that
// opens it then says what is wrong, where passing it over would say nothing at all.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

fs::path parent_of_absolute(const char* text) {
  std::error_code ec;
  const fs::path abs = fs::absolute(fs::path(text), ec);
  if (ec) return {};
  return abs.parent_path();
}

}  // namespace

fs::path exe_dir_from_argv(const char* argv0) {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage && *appimage) {
    fs::path dir = parent_of_absolute(appimage);
    if (!dir.empty()) return dir;
  }
  if (argv0 && *argv0) {
    fs::path dir = parent_of_absolute(argv0);
    if (!dir.empty()) return dir;
  }
  return ".";
}

fs::path find_upward(fs::path start, const fs::path& rel) {
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec);
  if (ec) dir = fs::current_path(ec);
  if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
  for (;;) {
    if (entry_exists(dir / rel)) return dir;
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return {};
}

fs::path resolve_existing_runtime_path(const char* rel, const char* argv0) {
  if (!rel || !*rel) return {};
  std::error_code ec;
  const fs::path r(rel);
  if (entry_exists(r)) {
    fs::path abs = fs::absolute(r, ec);
    return ec ? r : abs;
  }
  if (r.has_root_directory()) return {};
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  if (entry_exists(exe_dir / r)) {
    fs::path abs = fs::absolute(exe_dir / r, ec);
    return ec ? exe_dir / r : abs;
  }
  const fs::path found = find_upward(exe_dir, r);
  if (!found.empty()) {
    fs::path abs = fs::absolute(found / r, ec);
    return ec ? found / r : abs;
  }
  return {};
}

fs::path sidecar_cfg_path(const char* argv0, const char* name) { return exe_dir_from_argv(argv0) / name; }

fs::path read_cached_path(const char* argv0, const char* name) {
  const fs::path file = sidecar_cfg_path(argv0, name);
  char why[1024];
  int result = FILE_OPEN_OK;
  std::FILE* in = file_fopen_regular(file.c_str(), &result, why, sizeof why);
  if (!in) {
    if (result != FILE_OPEN_MISSING)
      std::fprintf(stderr, "psxtrelvik: %s %s; the path it remembers is not used\n", file.c_str(), why);
    return {};
  }
  // One path a line: the first line, read up to the longest path there can be.
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n' && line.size() <= size_t(PATH_MAX);)
    line.push_back(char(c));
  std::fclose(in);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return {};
  return folder_path_read(fs::path(line), file.parent_path());
}

void write_cached_path(const char* argv0, const char* name, const fs::path& path) {
  const fs::path target = sidecar_cfg_path(argv0, name);
  if (path.empty()) {
    // No choice to remember: no file stays (a link goes, its target stays as it is; whatever
    // else stands there is not this program's to remove).
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      ::unlink(target.c_str());
    return;
  }
  // A path inside the program's folder is kept relative to it, so a copy of the folder
  // remembers its own file and a moved folder still finds it.
  const std::string text = folder_path_to_write(path, target.parent_path()).native() + '\n';
  (void)file_replace(target.c_str(), text.data(), text.size(), nullptr, 0);
}

namespace {

bool all_digits(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The file whose temporary file `name` is, when it is a copy the launcher keeps aside of `file`
// ("<file>.bak" or "<file>.bak.<n>", written as "<that>.<pid>[-<k>].tmp"); empty otherwise.
std::string kept_copy_of_temp(const std::string& name, const std::string& file) {
  const std::string bak = file + ".bak";
  const std::string tmp = ".tmp";
  if (name.rfind(bak, 0) != 0 || name.size() <= bak.size() + tmp.size() ||
      name.compare(name.size() - tmp.size(), tmp.size(), tmp) != 0)
    return {};
  const std::string stem = name.substr(0, name.size() - tmp.size());  // "<target>.<pid>[-<k>]"
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot < bak.size()) return {};
  const std::size_t dash = stem.find('-', dot);
  if (!all_digits(stem, dot + 1, dash == std::string::npos ? stem.size() : dash)) return {};
  if (dash != std::string::npos && !all_digits(stem, dash + 1, stem.size())) return {};
  const std::string target = stem.substr(0, dot);
  if (target == bak) return target;
  if (target.size() > bak.size() + 1 && target[bak.size()] == '.' &&
      all_digits(target, bak.size() + 1, target.size()))
    return target;
  return {};
}

}  // namespace

int remove_stale_temp_files(const char* argv0) {
  // The files beside the program that are replaced through a temporary file: a run killed in
  // the middle of a write leaves its "<file>.<pid>.tmp" behind.
  static const char* const kBeside[] = {"settings.toml", "keybinds.ini", "input.ini",
                                        "config.ini",    "rom.cfg",      "disc.cfg",
                                        "bios.cfg",      "mods/state.toml",
                                        "mods/rejected_plan.toml"};
  const fs::path dir = exe_dir_from_argv(argv0);
  int removed = 0;
  for (const char* name : kBeside) removed += file_replace_remove_stale((dir / name).c_str());
  // The copies the launcher keeps of a binding file it cannot read are replaced through a
  // temporary file too; only their temporary files are found by name, never the copies.
  static const char* const kKeptAside[] = {"keybinds.ini", "input.ini"};
  std::vector<std::string> targets;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const char* file : kKeptAside) {
      const std::string target = kept_copy_of_temp(name, file);
      if (!target.empty() && std::find(targets.begin(), targets.end(), target) == targets.end())
        targets.push_back(target);
    }
  }
  for (const std::string& target : targets) removed += file_replace_remove_stale((dir / target).c_str());
  return removed;
}

std::string trim_copy(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}
