// Weak stand-ins for what the runtime library calls in modules not built yet. Each does the least, and the module's
// own definition replaces it at link time; a module that lands deletes its entries here and
// its lines in tests/house/weak_allowlist.txt.
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"

#define WEAK __attribute__((weak))

// ---- Mods and translation: no plan, no tables ----
WEAK void mod_runtime_on_dispatch(uint32_t) {}
WEAK void mod_runtime_on_vblank(void) {}
WEAK void text_xlate_on_dispatch(CPUState*, uint32_t) {}
WEAK int text_xlate_debug_json(const char*, char*, int32_t) {
  return 0;
}

