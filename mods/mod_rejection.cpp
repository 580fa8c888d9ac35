// The executable plan a guard turned down at the game's entry, kept for the launcher. The run
// that rejects it is already in the game window, so the player who next opens the launcher
// would otherwise never learn why the mods did nothing: the record stays in the mods folder
// until a later run applies its plan at the entry.
#include <cstdio>
#include <exception>

#include <sys/stat.h>
#include <unistd.h>

#include <toml.hpp>

#include "common/file_replace.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_selection_rules.h"
#include "mods/toml_error_text.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

constexpr const char* REJECTION_FILE = "rejected_plan.toml";

fs::path rejection_path(const RuntimeMods& mods) {
  return mods.manager.root / REJECTION_FILE;
}

}  // namespace

std::string mod_guard_owner(const std::string& package, const std::string& feature) {
  // A legacy package has one feature the player never sees by its name.
  if (feature.empty() || feature == "legacy") return "package " + package;
  return "package " + package + ", feature " + feature;
}

std::string mod_guard_short(const std::string& package, const std::string& feature) {
  if (feature.empty() || feature == "legacy") return package;
  return package + "/" + feature;
}

void record_entry_rejection(RuntimeMods& mods, const ModResolution::Write& failed, uint32_t at) {
  ModEntryRejection& r = mods.last_rejection;
  r.present = r.on_disk = true;
  r.fingerprint = mods.active_plan.fingerprint;
  r.package = failed.package;
  r.feature = failed.feature;
  r.address = at;
  if (mods.manager.root.empty()) return;
  const std::string text =
      "# The mod plan a guard turned down at the game's entry in the last run, for the\n"
      "# launcher's Mods page; removed when a run applies its plan.\n"
      "format_version = 1\n"
      "fingerprint = " + quote_toml(r.fingerprint) + "\n" +
      "address = " + std::to_string(r.address) + "\n" +
      "package = " + quote_toml(r.package) + "\n" +
      "feature = " + quote_toml(r.feature) + "\n";
  const fs::path path = rejection_path(mods);
  char why[1024];
  if (file_replace(path.c_str(), text.data(), text.size(), why, sizeof why) != FILE_REPLACE_OK)
    std::fprintf(stderr, "psxtrelvik: mods: the launcher will not show this rejection: %s\n", why);
}

void forget_entry_rejection(RuntimeMods& mods) {
  if (!mods.last_rejection.present && !mods.last_rejection.on_disk) return;
  mods.last_rejection = ModEntryRejection();
  // Only a file of ours goes; whatever else stands at the name is left alone.
  const fs::path path = rejection_path(mods);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

void load_entry_rejection(RuntimeMods& mods) {
  mods.last_rejection = ModEntryRejection();
  const fs::path path = rejection_path(mods);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  mods.last_rejection.on_disk = true;
  try {
    const toml::value doc = parse_mod_toml_file(path);
    ModEntryRejection r;
    if (toml::find<int64_t>(doc, "format_version") != 1)
      throw std::runtime_error("unsupported format_version");
    r.fingerprint = toml::find<std::string>(doc, "fingerprint");
    const int64_t address = toml::find<int64_t>(doc, "address");
    if (address < 0 || address > int64_t(UINT32_MAX)) throw std::runtime_error("address out of range");
    r.address = uint32_t(address);
    r.package = toml::find<std::string>(doc, "package");
    r.feature = toml::find<std::string>(doc, "feature");
    if (!valid_mod_id(r.package) || !valid_mod_id(r.feature))
      throw std::runtime_error("invalid package or feature id");
    r.present = r.on_disk = true;
    mods.last_rejection = r;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "psxtrelvik: mods: %s is not read (%s); the launcher shows no rejection\n",
                 path.string().c_str(), toml_error_line(e.what()).c_str());
  }
}

}  // namespace PSXTrelvikV4
