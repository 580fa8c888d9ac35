// Weak stand-ins for what the front end calls in modules not built yet. Each does the least,
// and the module's own definition replaces it at link time; a module that lands deletes its
// entries here and its lines in tests/house/weak_allowlist.txt.

#include "host/mod_services.h"
#include "launcher/launcher_boot_timing.h"
#include "mods/mod_runtime.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/overlay_backend.h"
#include "runtime/guest_code/overlay_loader.h"

#define WEAK __attribute__((weak))

// Launcher: timing marks are not printed until the launcher lands.
WEAK void launcher_boot_timing_mark(const char*) {}

namespace PSXTrelvikV4 {
// Mods: no plugins to run until the mod runtime's hooks land.
WEAK void mod_runtime_activate_plugins(void) {}
}  // namespace PSXTrelvikV4
// Mods: no disc patches until the mod runtime lands.
WEAK void mod_runtime_enable_disc_patches(void) {}
// Mods: no executable writes to apply again after a state load until the mod runtime lands.
WEAK void mod_runtime_on_savestate_loaded(void) {}

// Mod services: no projection to refresh until the widescreen services land.
WEAK void refresh_widescreen_projection(void) {}
