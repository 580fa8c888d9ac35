// Weak stand-ins for what the runtime library calls in modules not built yet. Each does the least, and the module's
// own definition replaces it at link time; a module that lands deletes its entries here and
// its lines in tests/house/weak_allowlist.txt.
#include "debug/debug_server.h"
#include "host/psx_netplay.h"
#include "host/psx_netplay_rb.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/load_accel.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_loader.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

#define WEAK __attribute__((weak))

// ---- Data shards: never recording ----
WEAK int32_t g_ds_recording = 0;
WEAK void ds_note_read(uint32_t, uint32_t) {}
WEAK void ds_note_write(uint32_t, uint32_t) {}
WEAK void ds_note_dma_write(void) {}
WEAK void ds_note_thread_switch(void) {}

// ---- Load acceleration: no VSync query is ever shortcut ----
WEAK int psx_vsync_query_hle_try(CPUState*, uint32_t) {
  return 0;
}

// ---- Overlay capture: nothing captured around DMA ----
WEAK void overlay_capture_before_dma(uint32_t, uint32_t) {}
WEAK void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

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
WEAK void savestate_poll(CPUState*, uint32_t) {}
WEAK void psx_rewind_poll(CPUState*, uint32_t) {}
WEAK int psx_selfcheck_enabled(void) {
  return 0;
}
WEAK void psx_selfcheck_poll(CPUState*, uint32_t) {}

// ---- Mods and translation: no plan, no tables ----
WEAK void mod_runtime_on_dispatch(uint32_t) {}
WEAK void mod_runtime_on_vblank(void) {}
WEAK void text_xlate_on_dispatch(CPUState*, uint32_t) {}

// ---- Debug server: the query server is never started ----
WEAK void debug_server_poll(void) {}

