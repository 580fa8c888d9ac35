#include "runtime/psx_standins.h"

#include "runtime/psx_cycles.h"

// Each definition here is weak and does the least until the part that owns it lands:
// lockstep, data shards and precise slicing are never active, netplay and
// the self-check never run, the interpreter keeps no load or interrupt state, and the
// starvation hooks are empty.
__attribute__((weak)) int32_t g_ls_replay_active = 0;
__attribute__((weak)) int32_t g_ls_mode = 0;
__attribute__((weak)) int32_t g_ds_recording = 0;
__attribute__((weak)) int32_t g_precise_mode = 0;

__attribute__((weak)) int psx_netplay_active(void) { return 0; }
__attribute__((weak)) int psx_selfcheck_enabled(void) { return 0; }
__attribute__((weak)) void dirty_ram_ld_delay_discard(void) {}
__attribute__((weak)) void dirty_ram_irq_ambient_resync_after_restore(void) {}
__attribute__((weak)) void starvation_watchdog_check(void) {}
__attribute__((weak)) void starvation_ring_pc_sample(void) {}

// Lockstep and data shards record nothing; a replay would hand back what it was given.
__attribute__((weak)) int32_t g_ls_suppress_record = 0;
__attribute__((weak)) uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
__attribute__((weak)) void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_read(uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_write(uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_dma_write(void) {}

// Nothing routes game addresses, slices blocks or shortcuts VSync queries yet: every
// address goes to the BIOS table or the unknown-dispatch trap.
__attribute__((weak)) int dirty_ram_dispatch(CPUState*, uint32_t, uint32_t) { return 0; }
__attribute__((weak)) int32_t g_exec_phase = 0;
__attribute__((weak)) int32_t g_psx_precise_slice = 0;
__attribute__((weak)) int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, int) { return 0; }
__attribute__((weak)) int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }

// No mod plan, no translation and no boot-state capture yet.
__attribute__((weak)) void mod_runtime_on_dispatch(uint32_t) {}
__attribute__((weak)) void text_xlate_on_dispatch(CPUState*, uint32_t) {}
__attribute__((weak)) void boot_state_trigger_capture(CPUState*) {}

// The interpreter's bitmaps exist (the store path clears them); no overlay is ever loaded.
__attribute__((weak)) uint32_t g_dirty_ram_exec_page_bitmap[16] = {};
__attribute__((weak)) uint32_t g_dirty_ram_exec_pc_bitmap[16384] = {};
__attribute__((weak)) uint32_t g_dirty_ram_dispatch_pc_bitmap[16384] = {};
__attribute__((weak)) void (*g_overlay_flush_pending_cycles)(void) = nullptr;
__attribute__((weak)) int32_t g_shadow_mmio_watch = 0;
__attribute__((weak)) void overlay_loader_note_code_write(void) {}
__attribute__((weak)) void overlay_loader_active_write_check(uint32_t, uint32_t) {}
__attribute__((weak)) void overlay_loader_resync_validation_after_restore(void) {}

// The front end's built-in routing bounds, for programs without the front end (its own
// definitions, in host/, replace these).
__attribute__((weak)) uint32_t g_overlay_region_floor = 0x98000u;
__attribute__((weak)) uint32_t g_text_image_lo = 0x10000u;
__attribute__((weak)) uint64_t s_frame_count = 0;

// Diagnostics: no watch, no debug context, every trace hook empty.
__attribute__((weak)) int32_t g_ram_read_watch_active = 0;
__attribute__((weak)) CPUState* debug_cpu_ptr = nullptr;
__attribute__((weak)) void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
__attribute__((weak)) void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) int card_data_writes_check(uint32_t, uint32_t, uint32_t) { return 0; }
__attribute__((weak)) void event_ring_record_aux(int, int, int) {}
__attribute__((weak)) int parity_trace_is_armed(void) { return 0; }
__attribute__((weak)) void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, ParityReadWordFn,
                                               CPUState*) {}
__attribute__((weak)) void debug_server_trace_dispatch(uint32_t) {}
__attribute__((weak)) void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void device_trace_note(uint32_t, uint32_t) {}

// Devices not built yet answer as idle hardware does: a controller port with nothing
// plugged in. Writes are ignored.

__attribute__((weak)) int sio_card_should_hold_imask_bit7(void) { return 0; }
__attribute__((weak)) void sio_card_handoff_on_imask(uint32_t, uint32_t) {}

// The neighbours of the interrupt controller and the scheduler: no overlay call units, no
// interpreter state, a controller port that never progresses, a GPU with nothing to
// present, and no save state, netplay, self-check, rewind or debug server to poll.
__attribute__((weak)) int32_t g_call_unit_depth = 0;
__attribute__((weak)) uint32_t g_dirty_safe_resume_pc = 0;
__attribute__((weak)) int32_t g_dirty_interp_active = 0;
__attribute__((weak)) int32_t g_cosim_dirty_pump_site = 0;
__attribute__((weak)) void sio_yxo_card_unstick_pump(void) {}
__attribute__((weak)) int sio_hold_present_for_card(void) { return 0; }
__attribute__((weak)) void mod_runtime_on_vblank(void) {}
__attribute__((weak)) void event_ring_record(int, int) {}
__attribute__((weak)) void debug_server_poll(void) {}
__attribute__((weak)) void debug_server_log_restore_event(int, uint32_t, int) {}
__attribute__((weak)) void savestate_poll(CPUState*, uint32_t) {}
__attribute__((weak)) void psx_netplay_poll_snap(CPUState*, uint32_t) {}
__attribute__((weak)) void psx_selfcheck_poll(CPUState*, uint32_t) {}
__attribute__((weak)) void psx_rewind_poll(CPUState*, uint32_t) {}
__attribute__((weak)) int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
__attribute__((weak)) uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
__attribute__((weak)) void overlay_loader_shadow_escape_fixup(uint64_t) {}
__attribute__((weak)) int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
__attribute__((weak)) void overlay_loader_shadow_scheduler_escape_fixup(void) {}
__attribute__((weak)) void ls_note_exception_entry(void) {}
__attribute__((weak)) void ds_note_thread_switch(void) {}

// The device ends of the DMA channels do the least until their devices land: no widescreen
// engine watching linked lists and no overlay capture.
__attribute__((weak)) void gpu_ws_begin_linked_list(void) {}
__attribute__((weak)) void gpu_ws_prepass_linked_list(uint32_t) {}
__attribute__((weak)) void gpu_ws_end_linked_list(void) {}
__attribute__((weak)) void gpu_ws_restore_linked_list_rank(uint32_t) {}
__attribute__((weak)) void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
__attribute__((weak)) void overlay_capture_before_dma(uint32_t, uint32_t) {}
__attribute__((weak)) void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
