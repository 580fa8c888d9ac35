// Weak stand-ins for what the front end calls in modules not built yet. Each does the least,
// and the module's own definition replaces it at link time; a module that lands deletes its
// entries here and its lines in tests/house/weak_allowlist.txt.

#include "debug/debug_server.h"
#include "host/mod_services.h"
#include "launcher/launcher_boot_timing.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/overlay_backend.h"
#include "runtime/guest_code/overlay_loader.h"
#include "state/psx_rewind.h"

#define WEAK __attribute__((weak))

// Launcher: timing marks are not printed until the launcher lands.
WEAK void launcher_boot_timing_mark(const char*) {}
// Debug server: nothing to stop until it lands.
WEAK void debug_server_shutdown(void) {}
// Debug server: no one reads the context until it lands.
// Diagnostics: no freeze dumps to name until the heartbeat lands.


// Translation: no tables to load until the translation module lands.
WEAK void text_xlate_init(const char*, const char*) {}
// Translation: the language is not switched until the translation module lands.
WEAK void text_xlate_set_language(const char*) {}

namespace PSXTrelvikV4 {
// Mods: there are no mods to load until the mod runtime lands.
WEAK bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t,
                                 const std::filesystem::path&, std::string&) {
  return true;
}
// Mods: nothing to clear until the mod runtime lands.
WEAK bool mod_runtime_clear_for_netplay(std::string&) { return true; }
// Mods: nothing to commit until the mod runtime lands.
WEAK bool mod_runtime_commit(const std::filesystem::path&, std::string&) { return true; }
// Mods: no plugins to run until the mod runtime lands.
WEAK void mod_runtime_activate_plugins(void) {}
// Mods: no derived disc until the mod runtime lands.
WEAK std::string mod_runtime_effective_disc_path(void) { return std::string(); }
}  // namespace PSXTrelvikV4
// Mods: no disc patches until the mod runtime lands.
WEAK void mod_runtime_enable_disc_patches(void) {}

// Rewind: no ring to free until rewind lands.
WEAK void psx_rewind_shutdown(void) {}
// Rewind: stays off until rewind lands.
WEAK void psx_rewind_set_enabled(int) {}
// Rewind: no ring to size until rewind lands.
WEAK void psx_rewind_set_depth(int) {}
// Rewind: no captures to space until rewind lands.
WEAK void psx_rewind_set_interval(int) {}
// Rewind: nothing to key until rewind lands.
WEAK void psx_rewind_configure(uint32_t, uint32_t) {}


// Rewind: nothing captured until rewind lands.
WEAK void psx_rewind_note_frame(void) {}
// Rewind: no strip to animate until rewind lands.
WEAK void psx_rewind_present_tick(uint64_t) {}
// Rewind: no strip to show until rewind lands.
WEAK int psx_rewind_needs_present(void) { return 0; }
// Mod services: no projection to refresh until the widescreen services land.
WEAK void refresh_widescreen_projection(void) {}
