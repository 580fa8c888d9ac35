// Weak stand-ins for what the routing and the interpreter call in modules not built yet.
// Each does the least, and the module's own definition replaces it at link time; a module
// that lands deletes its entries here and its lines in tests/house/weak_allowlist.txt.
#include "debug/debug_server.h"
#include "mods/mod_runtime.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"

// ---- Mods: no function-entry plugins ----
__attribute__((weak)) void psx_mod_function_entry(CPUState*, uint32_t) {}

// ---- Debug server: never paused ----
__attribute__((weak)) void debug_server_wait_if_paused(void) {}

// ---- Lockstep: no function window is ever set ----
__attribute__((weak)) void ls_func_enter(uint32_t, int) {}
__attribute__((weak)) void ls_func_exit(uint32_t, CPUState*, int) {}

// ---- Overlay loader: no library is loaded, the call log is off ----
__attribute__((weak)) int overlay_loader_dispatch(CPUState*, uint32_t) {
  return 0;
}
__attribute__((weak)) int overlay_loader_call_native(CPUState*, uint32_t) {
  return 0;
}
__attribute__((weak)) int overlay_loader_is_candidate(uint32_t) {
  return 0;
}
__attribute__((weak)) int overlay_fp_enabled(void) {
  return 0;
}
__attribute__((weak)) void overlay_regs_snap(uint32_t snapshot[34], const CPUState* ctx) {
  for (int i = 0; i < 32; ++i) snapshot[i] = ctx->gpr[i];
  snapshot[32] = ctx->hi;
  snapshot[33] = ctx->lo;
}
__attribute__((weak)) void overlay_fp_log(uint32_t, const uint32_t*, const CPUState*, int) {}
