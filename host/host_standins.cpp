// Weak stand-ins for what the front end calls in modules not built yet. Each does the least,
// and the module's own definition replaces it at link time; a module that lands deletes its
// entries here and its lines in tests/house/weak_allowlist.txt.
#include "host/host_standins.h"

#include <cstring>

#include "debug/debug_server.h"
#include "host/host_keymap.h"
#include "host/mod_services.h"
#include "launcher/launcher_boot_timing.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/overlay_backend.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_loader.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"
#include "state/savestate_menu.h"

#define WEAK __attribute__((weak))

// Launcher: timing marks are not printed until the launcher lands.
WEAK void launcher_boot_timing_mark(const char*) {}
// Debug server: nothing to stop until it lands.
WEAK void debug_server_shutdown(void) {}
// Debug server: no one reads the context until it lands.
// Diagnostics: no freeze dumps to name until the heartbeat lands.

// Pads: the developer input switch is off until pad input lands.
WEAK int dev_any_input_enabled(void) { return 0; }
// Pads: no gamepad is open to close until pad input lands.
WEAK void close_controller(void) {}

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

// Overlays: no capture runs until the overlay machinery lands.
WEAK void overlay_autocapture_shutdown(void) {}
// Overlays: no capture write is pending until the overlay machinery lands.
WEAK void overlay_capture_wait_pending(void) {}
// Overlays: no capture list to write until the overlay machinery lands.
WEAK uint64_t overlay_capture_write_json(void) { return 0; }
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
// Overlays: no automatic capture until the overlay machinery lands.
WEAK void overlay_autocapture_tick(void) {}
// Overlay capture: auto-capture off and nothing captured until the capture store lands.
WEAK void overlay_autocapture_get_status(uint32_t* enabled, int32_t* triggers, uint64_t* last_dispatch_delta) {
  if (enabled) *enabled = 0;
  if (triggers) *triggers = 0;
  if (last_dispatch_delta) *last_dispatch_delta = 0;
}
WEAK uint32_t overlay_capture_count(void) { return 0; }
// Overlays: the capture path is accepted below the run-time limit and not used until the
// overlay machinery lands.
WEAK int overlay_capture_set_path(const char* path) { return path && std::strlen(path) < 768 ? 1 : 0; }
// Overlays: no capture until the overlay machinery lands.
WEAK void overlay_capture_set_enabled(int) {}
// Overlays: no capture history until the overlay machinery lands.
WEAK void overlay_capture_configure_history(int, const char*, const char*) {}
// Overlays: no automatic capture until the overlay machinery lands.
WEAK void overlay_autocapture_set_enabled(int) {}
// Hotkeys: the defaults stay until the hotkey map lands.
WEAK void host_keymap_load(const char*) {}
// Save states: nothing to scope until save states land.
WEAK void savestate_set_disc_scope(int) {}
// Save states: unconfigured until save states land.
WEAK void savestate_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) {}
// Save states: every load request is refused until save states land.
WEAK int savestate_request_load(int) { return 0; }
// Self-check: off until the self-check lands.
WEAK void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}
// Self-check: never replays input until the self-check lands.
WEAK int psx_selfcheck_replay_input(void) { return 0; }
// Self-check: never mashes pads until the self-check lands.
WEAK int psx_selfcheck_mash_override(uint16_t*) { return 0; }
// Self-check: no per-frame bookkeeping until the self-check lands.
WEAK void psx_selfcheck_finish_frame(int) {}
// Self-check: no snapshot load pending until the self-check lands.
WEAK void psx_selfcheck_flush_load(void) {}


// Pads: no pad is sampled until pad input lands (the ports keep what bring-up set).
WEAK void sample_pad_into_sio(void) {}
// Pads: no gamepad is opened until pad input lands.
WEAK void refresh_player_devices(void) {}
// Hotkeys: no key is bound until the hotkey map lands.
WEAK int host_keymap_match_event(int, uint32_t, uint32_t, uint16_t) { return 0; }
// Hotkeys: no key is bound, so none is held, until the key map lands.
WEAK int host_keymap_down(int, const bool*, uint16_t) { return 0; }
// Rewind: nothing captured until rewind lands.
WEAK void psx_rewind_note_frame(void) {}
// Rewind: no strip to animate until rewind lands.
WEAK void psx_rewind_present_tick(uint64_t) {}
// Rewind: no strip to show until rewind lands.
WEAK int psx_rewind_needs_present(void) { return 0; }
// Save-state menu: no panel to show until the menu lands.
WEAK int psx_savestate_menu_needs_present(void) { return 0; }
// Self-check: never locks input until the self-check lands.
WEAK int psx_selfcheck_input_locked(void) { return 0; }
// Mod services: no projection to refresh until the widescreen services land.
WEAK void refresh_widescreen_projection(void) {}
