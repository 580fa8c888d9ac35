// Weak stand-ins for what the runtime library calls in modules not built yet. Each does the least, and the module's
// own definition replaces it at link time; a module that lands deletes its entries here and
// its lines in tests/house/weak_allowlist.txt.
#include "debug/debug_server.h"
#include "host/psx_netplay.h"
#include "host/psx_netplay_rb.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"
#include "state/psx_rewind.h"

#define WEAK __attribute__((weak))

// ---- Netplay and its rollback: never active ----
WEAK int psx_netplay_active(void) {
  return 0;
}
WEAK void psx_netplay_poll_snap(CPUState*, uint32_t) {}
WEAK int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) {
  return 0;
}
WEAK uint32_t psx_netplay_rb_sticky_bb_pc(void) {
  return 0;
}

// ---- Save states, boot state, rewind and self-check: nothing to poll or capture ----
WEAK void psx_rewind_poll(CPUState*, uint32_t) {}

// ---- Mods and translation: no plan, no tables ----
WEAK void mod_runtime_on_dispatch(uint32_t) {}
WEAK void mod_runtime_on_vblank(void) {}
WEAK void text_xlate_on_dispatch(CPUState*, uint32_t) {}

// ---- Debug server: the query server is never started ----
WEAK void debug_server_poll(void) {}

