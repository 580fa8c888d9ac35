// Weak stand-ins for what the runtime library calls in modules not built yet. Each does the least, and the module's
// own definition replaces it at link time; a module that lands deletes its entries here and
// its lines in tests/house/weak_allowlist.txt.
#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/parity_trace.h"
#include "debug/starvation_ring.h"
#include "gpu/ws_ui_group.h"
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

// ---- Lockstep verifier: never records or replays; a replay would hand back its input ----
WEAK int32_t g_ls_mode = 0;
WEAK int32_t g_ls_replay_active = 0;
WEAK int32_t g_ls_suppress_record = 0;
WEAK uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) {
  return value;
}
WEAK void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
WEAK void ls_note_exception_entry(void) {}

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

// ---- Overlay loader: no overlay is ever loaded, no call unit runs, no shadow diff ----
WEAK void (*g_overlay_flush_pending_cycles)(void) = nullptr;
WEAK int32_t g_call_unit_depth = 0;
WEAK int32_t g_shadow_mmio_watch = 0;
WEAK void overlay_loader_note_code_write(void) {}
WEAK void overlay_loader_active_write_check(uint32_t, uint32_t) {}
WEAK void overlay_loader_resync_validation_after_restore(void) {}
WEAK void overlay_loader_shadow_escape_fixup(uint64_t) {}
WEAK int overlay_loader_shadow_native_thread_switch_bail(void) {
  return 0;
}
WEAK void overlay_loader_shadow_scheduler_escape_fixup(void) {}

// ---- Overlay capture: nothing captured around DMA ----
WEAK void overlay_capture_before_dma(uint32_t, uint32_t) {}
WEAK void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

// ---- Widescreen linked-list prepass: no list is watched ----
WEAK void gpu_ws_begin_linked_list(void) {}
WEAK void gpu_ws_prepass_linked_list(uint32_t) {}
WEAK void gpu_ws_end_linked_list(void) {}
WEAK void gpu_ws_restore_linked_list_rank(uint32_t) {}
WEAK void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}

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

// ---- Debug server: no watch, no context, every trace hook empty ----
WEAK int32_t g_ram_read_watch_active = 0;
WEAK void debug_server_poll(void) {}
WEAK void debug_server_trace_dispatch(uint32_t) {}
WEAK void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}
WEAK void debug_server_log_restore_event(int, uint32_t, int) {}
WEAK void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
WEAK void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
WEAK void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
WEAK void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
WEAK void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// ---- Event ring, parity and device traces, card-write watch and read summary, starvation watchdog: empty ----
WEAK int parity_trace_is_armed(void) {
  return 0;
}
WEAK void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, ParityReadWordFn,
                              CPUState*) {}
WEAK void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
WEAK void device_trace_note(uint32_t, uint32_t) {}
WEAK int card_data_writes_check(uint32_t, uint32_t, uint32_t) {
  return 0;
}
WEAK void card_data_writes_arm(uint8_t, uint16_t, uint8_t, uint8_t) {}
WEAK void card_read_summary_record(int, int, int, int, int, const uint8_t*) {}
WEAK void starvation_watchdog_check(void) {}
WEAK void starvation_ring_pc_sample(void) {}

