// The mod runtime's state and the file work its commit does, for the mod runtime's own files
// (start-up and commit, the hooks on the running game, the launcher's provider) and their
// tests. Nothing outside mods/ includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_plan.h"

namespace PSXTrelvikV4 {

// For each sector number (byte offset / sector size), positions in the active plan's writes or
// overlays, in plan order. Only sectors that carry something are present.
using ModSectorIndex = std::map<uint32_t, std::vector<std::size_t>>;

// The executable plan a guard turned down at the game's entry (in this run or the last one),
// kept in <mods>/rejected_plan.toml for the launcher until a run applies its plan.
struct ModEntryRejection {
  bool present = false;  // a rejection is known
  bool on_disk = false;  // the record file stands in the mods folder (read or not)
  std::string fingerprint;
  std::string package;
  std::string feature;
  uint32_t address = 0;  // the first guest address whose guard failed
};

// Everything the running program holds of its mods; one instance, made on first use.
struct RuntimeMods {
  ModPackageManager manager;
  ModResolution active_plan;   // the last successful commit: what the hooks apply
  ModResolution preview_plan;  // the last resolution, good or not: what the launcher shows
  // Rebuilt together with active_plan, so their indices always point into it.
  ModSectorIndex raw_write_sectors;     // disc_raw writes by 2,352-byte sector where they start
  ModSectorIndex user_write_sectors;    // disc_user writes by 2,048-byte sector where they start
  ModSectorIndex raw_overlay_sectors;   // disc_raw overlays under every sector they cover
  ModSectorIndex user_overlay_sectors;  // the other overlays, by 2,048-byte sector
  std::string game_id;
  std::string error;        // the message of the last failed operation
  std::string exe_sha256;   // empty when the executable could not be hashed
  std::string disc_sha256;  // of stock_disc_path; empty when it could not be hashed
  std::filesystem::path stock_disc_path;
  std::filesystem::path derived_disc_path;  // mounted instead of the stock disc when not empty
  // Derived discs that could not be made in this run, by plan fingerprint and stock disc: the
  // reason, so that the next commit of the same plan leaves the mod out without trying again.
  std::map<std::string, std::string> derived_disc_failures;
  uint32_t entry_address = 0;               // physical (masked with 0x1FFFFFFF)
  bool initialized = false;                 // every hook and query is idle while clear
  bool main_plan_done = false;              // the entry-point decision on the exe writes was taken
  bool main_plan_rejected = false;          // that decision was a failed guard: never applied
  bool disc_patches_enabled = false;
  bool disc_plan_rejected = false;
  const ModResolution::Plugin* current_plugin = nullptr;  // whose callback is running
  ModEntryRejection last_rejection;
};

RuntimeMods& state();

// Fills the four sector indexes from active_plan, from empty.
void rebuild_sector_indexes(RuntimeMods& mods);

// ---- A guard that failed ----

// Whose guard it was, in a line: "package <id>, feature <id>" ("package <id>" for a legacy
// package), and shorter for the on-screen message: "<id>/<feature>".
std::string mod_guard_owner(const std::string& package, const std::string& feature);
std::string mod_guard_short(const std::string& package, const std::string& feature);
// The entry point's rejection, remembered and written for the launcher's next start.
void record_entry_rejection(RuntimeMods& mods, const ModResolution::Write& failed, uint32_t at);
// A plan applied at the entry: the record of an earlier rejection goes.
void forget_entry_rejection(RuntimeMods& mods);
// Reads the record the last run may have left (start-up).
void load_entry_rejection(RuntimeMods& mods);

// ---- Disc images and derived discs ----

// SHA-256 as 64 lowercase hex digits: of a cue sheet's data track file, of a .chd's raw sectors
// in LBA order, of any other file whole. An empty path gives an empty hash and succeeds. On
// failure the hash stays empty and the message goes to error when given.
bool sha256_file(const std::filesystem::path& path, std::string& hash, std::string* error);
// The file holding the disc's bytes: a cue sheet's first FILE entry (beside the sheet), the
// path itself otherwise. Empty on failure, with the message in error.
std::filesystem::path raw_image_path(const std::filesystem::path& disc, std::string& error);
// Every overlay that names the SHA-256 of the stock bytes it covers is checked against the
// stock image; false at the first that fails, with its message in error.
bool check_stock_overlays(const ModResolution& plan, const std::filesystem::path& disc,
                          std::string& error);
// A regular file of exactly the derived disc's output size.
bool valid_cached_disc(const std::filesystem::path& path, const ModResolution::DerivedDisc& disc);
// The derived image of the plan in mods_dir/cache, reused when its SHA-256 is proven, else
// built from the stock image with the decoder and published by one rename.
bool build_derived_disc(const ModResolution::DerivedDisc& disc, const std::string& fingerprint,
                        const std::filesystem::path& mods_dir, const std::filesystem::path& stock,
                        std::string& error, std::filesystem::path& derived);
// Runs the decoder as a child (no shell) on source and patch into output; true when it ended
// normally with status 0.
bool run_xdelta_decode(const std::filesystem::path& decoder, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output,
                       std::string& error);

}  // namespace PSXTrelvikV4
