// Weak stand-ins for what the routing and the interpreter call in modules not built yet.
// Each does the least, and the module's own definition replaces it at link time; a module
// that lands deletes its entries here and its lines in tests/house/weak_allowlist.txt.
#include "mods/mod_runtime.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"

// ---- Mods: no function-entry plugins ----
__attribute__((weak)) void psx_mod_function_entry(CPUState*, uint32_t) {}

