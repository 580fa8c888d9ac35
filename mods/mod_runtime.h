// The mod runtime: start-up with the package store and the selection, the commit that turns the
// selection into the plan the game runs with (and the derived disc it mounts), and the hooks
// that apply that plan to the running game (and do nothing while the runtime is not started).
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

struct CPUState;
struct TrelvikLauncherCModProvider;  // launcher/launcher_ng_capi.h

extern "C" {
// Every dispatched guest address: the first dispatch of the entry point after a commit applies
// the plan's guarded writes to the game executable in RAM.
void mod_runtime_on_dispatch(uint32_t addr);
void mod_runtime_on_vblank(void);                           // the plugins' per-VBlank callbacks
void psx_mod_function_entry(CPUState* ctx, uint32_t addr);  // function-entry plugins
// Sector reads from now on pass through the plan's disc writes and overlays.
void mod_runtime_enable_disc_patches(void);
void mod_runtime_on_savestate_loaded(void);  // applies the executable writes again after a load
// One sector just read (raw non-zero: 2,352 bytes, else 2,048 bytes of user data), patched in
// place.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, void* buffer, uint32_t length);
}

namespace PSXTrelvikV4 {
// Error texts may be null; a message is written only on failure.

// Scans mods_dir/packages, loads mods_dir/state.toml and hashes the executable (a file that
// cannot be hashed only leaves its hash unknown). Every installed version that could not be
// loaded gets one line on standard error. Starts from a clean state every time.
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id,
                            uint32_t entry_pc, const std::filesystem::path& exe_path,
                            std::string* error);
// Resolves the selection for this disc, checks the stock ranges the plan depends on, builds or
// reuses its derived disc and saves the selection; only then does the plan take effect. A disc
// image and the cue sheet that owns it are one disc. A derived disc that cannot be made leaves
// its mod out of the run with one line on standard error, and the rest of the plan commits. A
// failed commit keeps the plan in force before it. Without a successful start-up it succeeds
// and does nothing.
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string* error);
// A netplay game runs without mods: the plans are dropped and disc patching is off.
bool mod_runtime_clear_for_netplay(std::string* error);
// Runs the plan's activation plugins once, after a successful commit.
void mod_runtime_activate_plugins(void);
// The front end's on-screen message (null: none): the hooks tell the player there when the
// plan is left out at the game's entry. Kept across start-ups.
void mod_runtime_set_notice_hook(void (*notice)(const char* text, int32_t duration_ms));
const std::string& mod_runtime_fingerprint(void);  // of the committed plan; empty without one
// The derived disc to mount instead of the stock disc; empty when the plan built none.
const std::filesystem::path& mod_runtime_effective_disc_path(void);
// The launcher's mod screens list and change the selection, and commit it, through this table;
// it is one static object that never changes.
const TrelvikLauncherCModProvider* mod_runtime_launcher_provider(void);
}  // namespace PSXTrelvikV4
