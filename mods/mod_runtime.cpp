// The mod runtime's start-up and commit. Start-up points the package store at the mods folder,
// reads the selection and hashes the game executable; a commit resolves the selection for the
// disc about to run, checks the stock image ranges the plan names, builds or reuses its derived
// disc (or leaves the mod out when that cannot be done) and saves the selection, and only then
// replaces the plan in force together with its sector indexes. Everything runs on the main
// thread before the guest starts.
#include <cstdio>

#include "devices/disc_path.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

constexpr uint32_t PHYSICAL_ADDRESS_MASK = 0x1FFFFFFF;

bool fail_with(RuntimeMods& mods, std::string* error) {
  if (error) *error = mods.error;
  return false;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The resolution with one package switched off, the player's selection left as it was.
ModResolution resolve_without(RuntimeMods& mods, const std::string& package_id) {
  ModPackageManager& store = mods.manager;
  const auto had = store.selections.find(package_id);
  const bool existed = had != store.selections.end();
  const ModSelection kept = existed ? had->second : ModSelection();
  ModSelection& off = store.selections[package_id];
  off.enabled = false;
  if (const ModPackage* package = store.selected_package(package_id)) {
    for (const ModFeature& f : package->features) {
      off.features[f.id].enabled = false;
      off.features[f.id].enabled_explicit = true;
    }
  }
  ModResolution plan = store.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256);
  if (existed)
    store.selections[package_id] = kept;
  else
    store.selections.erase(package_id);
  return plan;
}

// A derived disc that cannot be made leaves its mod out of the run: one line says why, and the
// game starts with the rest of the plan on the stock disc. The reason is kept for the run, so
// the commit that follows the launcher's neither tries again nor says it twice.
bool leave_out_failed_derived_disc(RuntimeMods& mods, ModResolution& plan, fs::path& derived) {
  const std::string package = plan.derived_discs.front().package;
  const std::string key = plan.fingerprint + '\n' + mods.stock_disc_path.string();
  if (!mods.derived_disc_failures.count(key)) {
    std::string why;
    if (build_derived_disc(plan.derived_discs.front(), plan.fingerprint, mods.manager.root,
                           mods.stock_disc_path, why, derived))
      return true;
    mods.derived_disc_failures[key] = why;
    std::fprintf(stderr, "psxtrelvik: mod %s left out: %s; the game starts without it\n",
                 package.c_str(), why.c_str());
  }
  derived.clear();
  plan = resolve_without(mods, package);
  mods.preview_plan = plan;
  if (!plan.ok) {
    mods.error = joined_lines(plan.errors);
    return false;
  }
  return check_stock_overlays(plan, mods.stock_disc_path, mods.error);
}

// The choices no installed package takes are kept, and the player hears which they are: one
// line for all of them.
void tell_kept_selections(const ModPackageManager& store) {
  const std::vector<ModKeptSelection> kept = store.kept_selections();
  if (kept.empty()) return;
  std::string names;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) names += i + 1 == kept.size() ? " and " : ", ";
    names += kept[i].id + (kept[i].failed_to_load ? " (could not be loaded)" : " (not installed)");
  }
  std::fprintf(stderr,
               "psxtrelvik: mods: the choices for %s are kept in %s; they apply again once the "
               "package is installed or mended\n",
               names.c_str(), (store.root / "state.toml").string().c_str());
}

void clear_sector_indexes(RuntimeMods& mods) {
  mods.raw_write_sectors.clear();
  mods.user_write_sectors.clear();
  mods.raw_overlay_sectors.clear();
  mods.user_overlay_sectors.clear();
}

}  // namespace

RuntimeMods& state() {
  static RuntimeMods s_mods;
  return s_mods;
}

void rebuild_sector_indexes(RuntimeMods& mods) {
  clear_sector_indexes(mods);
  const ModResolution& plan = mods.active_plan;
  for (std::size_t i = 0; i < plan.writes.size(); ++i) {
    const ModResolution::Write& w = plan.writes[i];
    // A disc write never crosses a sector, so the sector it starts in is the only one.
    if (w.target == ModPatchTarget::disc_user)
      mods.user_write_sectors[uint32_t(w.offset / MOD_DISC_USER_SECTOR_BYTES)].push_back(i);
    else if (w.target == ModPatchTarget::disc_raw)
      mods.raw_write_sectors[uint32_t(w.offset / MOD_DISC_RAW_SECTOR_BYTES)].push_back(i);
  }
  for (std::size_t j = 0; j < plan.overlays.size(); ++j) {
    const ModResolution::Overlay& o = plan.overlays[j];
    if (o.payload.empty()) continue;
    const bool raw = o.target == ModPatchTarget::disc_raw;
    const uint64_t size = raw ? MOD_DISC_RAW_SECTOR_BYTES : MOD_DISC_USER_SECTOR_BYTES;
    ModSectorIndex& index = raw ? mods.raw_overlay_sectors : mods.user_overlay_sectors;
    const uint64_t last = (o.offset + o.payload.size() - 1) / size;
    for (uint64_t sector = o.offset / size; sector <= last; ++sector)
      index[uint32_t(sector)].push_back(j);
  }
}

bool mod_runtime_initialize(const fs::path& mods_dir, const std::string& game_id, uint32_t entry_pc,
                            const fs::path& exe_path, std::string* error) {
  RuntimeMods& mods = state();
  // The plans point into the store: they go first.
  mods.active_plan = ModResolution();
  mods.preview_plan = ModResolution();
  mods.manager.set_root(fs::path());
  clear_sector_indexes(mods);
  mods.game_id.clear();
  mods.error.clear();
  mods.exe_sha256.clear();
  mods.disc_sha256.clear();
  mods.stock_disc_path.clear();
  mods.derived_disc_path.clear();
  mods.derived_disc_failures.clear();
  mods.entry_address = 0;
  mods.initialized = mods.main_plan_done = mods.main_plan_rejected = false;
  mods.disc_patches_enabled = mods.disc_plan_rejected = false;
  mods.current_plugin = nullptr;
  mods.last_rejection = ModEntryRejection();

  mods.manager.set_root(mods_dir.lexically_normal());  // "app/./mods" named as "app/mods"
  mods.game_id = game_id;
  mods.entry_address = entry_pc & PHYSICAL_ADDRESS_MASK;
  mods.manager.remove_abandoned_installs();
  if (!mods.manager.scan(&mods.error) || !mods.manager.load_state(&mods.error))
    return fail_with(mods, error);
  for (const ModInvalidPackage& p : mods.manager.invalid)
    std::fprintf(stderr, "psxtrelvik: mods: package %s %s could not be loaded: %s (%s)\n",
                 p.id.c_str(), p.version.c_str(), p.problem.c_str(), p.manifest.string().c_str());
  tell_kept_selections(mods.manager);
  load_entry_rejection(mods);
  // Without the executable's hash only packages that name one stop matching.
  if (!sha256_file(exe_path, mods.exe_sha256, &mods.error)) {
    mods.exe_sha256.clear();
    mods.error.clear();
  }
  mods.initialized = true;
  return true;
}

bool mod_runtime_commit(const fs::path& chosen_disc, std::string* error) {
  RuntimeMods& mods = state();
  if (!mods.initialized) return true;
  // One disc, one path: the launcher names a cue sheet where the front end names the image the
  // sheet owns, and both must resolve the plan against the same disc.
  const fs::path disc_path =
      chosen_disc.empty() ? fs::path() : resolve_disc_path(chosen_disc).mount_path;
  // The launcher's commit and the front end's that follows it hash a large image once.
  if (disc_path != mods.stock_disc_path) {
    std::string hash;
    sha256_file(disc_path, hash, nullptr);
    mods.stock_disc_path = disc_path;
    mods.disc_sha256 = hash;
  }
  ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256);
  mods.preview_plan = plan;
  if (!plan.ok) {
    mods.error = joined_lines(plan.errors);
    return fail_with(mods, error);
  }
  mods.error.clear();
  if (!check_stock_overlays(plan, mods.stock_disc_path, mods.error)) return fail_with(mods, error);
  fs::path derived;
  if (!plan.derived_discs.empty() && !leave_out_failed_derived_disc(mods, plan, derived))
    return fail_with(mods, error);
  if (!mods.manager.save_state(&mods.error)) return fail_with(mods, error);
  mods.active_plan = std::move(plan);
  rebuild_sector_indexes(mods);
  mods.derived_disc_path = derived;
  mods.main_plan_done = mods.main_plan_rejected = false;
  mods.error.clear();
  return true;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
  RuntimeMods& mods = state();
  if (error) error->clear();
  if (!mods.initialized) return true;
  mods.active_plan = ModResolution();
  mods.preview_plan = ModResolution();
  clear_sector_indexes(mods);
  mods.derived_disc_path.clear();
  mods.main_plan_done = mods.main_plan_rejected = false;
  mods.disc_patches_enabled = mods.disc_plan_rejected = false;
  mods.error.clear();
  std::printf("psxtrelvik: mods cleared for netplay (vanilla session)\n");
  return true;
}

const std::string& mod_runtime_fingerprint(void) {
  return state().active_plan.fingerprint;
}

const fs::path& mod_runtime_effective_disc_path(void) {
  return state().derived_disc_path;
}

}  // namespace PSXTrelvikV4
