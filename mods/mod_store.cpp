// The package store: installed versions below <mods>/packages/<id>/<version>.
#include <algorithm>
#include <system_error>

#include "mods/mod_packages.h"
#include "mods/mod_selection_rules.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

// Directories below dir (links followed); false with the system's message when listing fails.
bool list_directories(const fs::path& dir, std::vector<fs::path>& out, std::string* error) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An error from opening or advancing the iterator ends the loop and is reported below, so a
  // listing cut short is never taken for a complete one.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    bool is_dir = false;
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type == fs::file_type::directory)
      is_dir = true;
    else if (type == fs::file_type::symlink || type == fs::file_type::unknown || type_ec)
      is_dir = fs::is_directory(it->path(), type_ec);
    // An entry that vanished meanwhile or a link leading nowhere just counts as no directory. Any
    // other error, such as a link that loops, fails the whole listing.
    if (type_ec && type_ec != std::errc::no_such_file_or_directory) {
      ec = type_ec;
      break;
    }
    if (is_dir) out.push_back(it->path());
  }
  if (ec) {
    if (error) *error = "cannot scan packages: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

// This reads nothing from disk: the lists stay empty until scan runs.
void ModPackageManager::set_root(fs::path root_dir) {
  root = std::move(root_dir);
  packages.clear();
  selections.clear();
  invalid.clear();
}

// Selections are left alone, so a rescan keeps them. When false is returned, packages holds only
// what was loaded before the failure.
bool ModPackageManager::scan(std::string* error) {
  packages.clear();
  invalid.clear();
  const fs::path dir = root / "packages";
  std::error_code ec;
  // A missing packages directory is an empty store, not an error.
  if (!fs::exists(fs::status(dir, ec)) || ec) return true;
  std::vector<fs::path> ids;
  if (!list_directories(dir, ids, error)) return false;
  for (const fs::path& id_dir : ids) {
    std::vector<fs::path> versions;
    if (!list_directories(id_dir, versions, error)) return false;
    for (const fs::path& version_dir : versions) {
      const fs::path manifest = version_dir / "manifest.toml";
      // Anything standing at the name (a link that loops or leads nowhere included) is the
      // version's manifest and is read, so that one that cannot be is listed with why.
      if (!fs::exists(fs::symlink_status(manifest, ec))) continue;
      ModPackage package;
      std::string problem;
      // A version that does not load is kept on the list of those that failed, so that the
      // player hears of it; one misplaced version must not hide every other package.
      if (!read_manifest(manifest, package, &problem)) {
        // The list entry carries the manifest's path itself, so a message that opens with the same
        // path loses it here.
        const std::string prefix = manifest.string() + ": ";
        if (problem.rfind(prefix, 0) == 0) problem.erase(0, prefix.size());
      } else if (package.id != id_dir.filename().string() ||
                 package.version != version_dir.filename().string()) {
        // This match ties each id and version to one directory, so two manifests cannot claim the
        // same slot in packages: one saying 1.1 inside directory 1.0 is listed as invalid.
        problem = "package path does not match manifest id/version";
      }
      if (!problem.empty()) {
        invalid.push_back({id_dir.filename().string(), version_dir.filename().string(), manifest,
                           problem});
        continue;
      }
      packages[package.id][package.version] = std::move(package);
    }
  }
  // Directory order is unspecified, so sorting keeps the list stable. Versions compare as text:
  // "1.10" comes before "1.9".
  std::sort(invalid.begin(), invalid.end(), [](const ModInvalidPackage& a, const ModInvalidPackage& b) {
    return a.id != b.id ? a.id < b.id : a.version < b.version;
  });
  return true;
}

// Every refusal comes before the disk is touched, and the index changes only after the deletion
// succeeds.
bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version,
                                       std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  // selection_of returns references to this object, so it must outlive them.
  const ModSelection none;
  auto selection_of = [&](const std::string& id) -> const ModSelection& {
    const auto it = selections.find(id);
    return it == selections.end() ? none : it->second;
  };
  const ModSelection& own = selection_of(package_id);
  const ModPackage* in_use = find_selected(packages, package_id, own.version);
  if (in_use && in_use->version == version && has_enabled_feature(*in_use, own))
    return fail("cannot remove an active package version");
  for (const auto& [other_id, versions] : packages) {
    if (other_id == package_id) continue;
    const ModSelection& s = selection_of(other_id);
    const ModPackage* other = find_selected(packages, other_id, s.version);
    // A package with no enabled feature does not hold on to its dependencies.
    if (!other || !has_enabled_feature(*other, s)) continue;
    // Other installed versions are not considered: if 1.0 and 1.1 both satisfy an enabled
    // package's requirement, neither can be removed.
    for (const ModRequirement& dep : other->dependencies) {
      if (dep.id == package_id && version_satisfies(version, dep.version))
        return fail("cannot remove a version required by " + other_id);
    }
  }
  const auto id_it = packages.find(package_id);
  if (id_it == packages.end() || !id_it->second.count(version))
    return fail("package version is not installed");
  std::error_code ec;
  // A directory already gone is no error. A failure midway may leave some files deleted while the
  // version stays indexed.
  fs::remove_all(id_it->second.at(version).root, ec);
  if (ec) return fail("cannot remove package version: " + ec.message());
  id_it->second.erase(version);
  // An id without versions is dropped, as scan too creates an id only along with a version.
  if (id_it->second.empty()) packages.erase(id_it);
  return true;
}

}  // namespace PSXTrelvikV4
