// Programs built on the core without the front end or the interpreter (the core, GPU,
// renderer and device tests, the benchmarks) still read a few of their values. These weak
// defaults are what those programs see: no routing, no slicing, empty bitmaps, the built-in
// routing bounds and frame 0. A program that links the interpreter or the front end gets
// their own definitions instead. The program itself never links this file.
#include "host/engine_tables.h"
#include "host/vblank_host.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"

#define WEAK __attribute__((weak))

// ---- Interpreter: nothing is routed, nothing is sliced ----
WEAK int32_t g_dirty_interp_active = 0;
WEAK int32_t g_exec_phase = 0;
WEAK uint32_t g_dirty_safe_resume_pc = 0;
WEAK int32_t g_cosim_dirty_pump_site = 0;
WEAK uint32_t g_dirty_ram_exec_page_bitmap[16] = {};
WEAK uint32_t g_dirty_ram_exec_pc_bitmap[16384] = {};
WEAK uint32_t g_dirty_ram_dispatch_pc_bitmap[16384] = {};
WEAK int32_t g_psx_precise_slice = 0;
WEAK int32_t g_precise_mode = 0;
WEAK int dirty_ram_dispatch(CPUState*, uint32_t, uint32_t) {
  return 0;
}
WEAK void dirty_ram_ld_delay_discard(void) {}
WEAK void dirty_ram_irq_ambient_resync_after_restore(void) {}
WEAK int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, int) {
  return 0;
}

// ---- Front end: the built-in routing bounds and no frames yet ----
WEAK uint32_t g_overlay_region_floor = 0x98000u;
WEAK uint32_t g_text_image_lo = 0x10000u;
WEAK uint64_t s_frame_count = 0;

// ---- Lockstep verifier: never records or replays; a replay would hand back its input ----
WEAK int32_t g_ls_mode = 0;
WEAK int32_t g_ls_replay_active = 0;
WEAK int32_t g_ls_suppress_record = 0;
WEAK uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) {
  return value;
}
WEAK void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
WEAK void ls_note_exception_entry(void) {}

// ---- Overlay loader: no overlay is ever loaded, no call unit runs, no shadow diff ----
WEAK void (*g_overlay_flush_pending_cycles)(void) = nullptr;
WEAK int32_t g_call_unit_depth = 0;
WEAK int32_t g_shadow_mmio_watch = 0;
WEAK void overlay_loader_note_code_write(void) {}
WEAK int overlay_loader_active_write_check(uint32_t, uint32_t) {
  return 0;
}
WEAK void overlay_loader_resync_validation_after_restore(void) {}
WEAK void overlay_loader_shadow_escape_fixup(uint64_t) {}
WEAK int overlay_loader_shadow_native_thread_switch_bail(void) {
  return 0;
}
WEAK void overlay_loader_shadow_scheduler_escape_fixup(void) {}
