// The mod runtime: the guarded plan applied to the running game and its hooks. Not built yet: until
// it lands, each caller's library holds a weak stand-in that does the least (see the *_standins.cpp
// files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

struct CPUState;

void mod_runtime_on_dispatch(uint32_t addr);
void mod_runtime_on_vblank(void);                           // the mods' per-VBlank hook
void psx_mod_function_entry(CPUState* ctx, uint32_t addr);  // function-entry plugins
void mod_runtime_enable_disc_patches(void);
void mod_runtime_on_savestate_loaded(void);  // applies the executable writes again after a load

namespace PSXTrelvikV4 {
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id,
                            uint32_t entry_pc, const std::filesystem::path& exe_path,
                            std::string& error);
bool mod_runtime_clear_for_netplay(std::string& error);
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string& error);
void mod_runtime_activate_plugins(void);
std::string mod_runtime_effective_disc_path(void);  // empty when no mod built a disc
}  // namespace PSXTrelvikV4
