#include "runtime/psx_standins.h"

#include "runtime/psx_cycles.h"

// Each definition here is weak and does the least until the part that owns it lands:
// lockstep and data shards are never active, netplay and the self-check never run, and
// the starvation hooks are empty.
__attribute__((weak)) int32_t g_ls_replay_active = 0;
__attribute__((weak)) int32_t g_ls_mode = 0;
__attribute__((weak)) int32_t g_ds_recording = 0;

__attribute__((weak)) int psx_netplay_active(void) { return 0; }
__attribute__((weak)) int psx_selfcheck_enabled(void) { return 0; }
__attribute__((weak)) void starvation_watchdog_check(void) {}
__attribute__((weak)) void starvation_ring_pc_sample(void) {}

// Lockstep and data shards record nothing; a replay would hand back what it was given.
__attribute__((weak)) int32_t g_ls_suppress_record = 0;
__attribute__((weak)) uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
__attribute__((weak)) void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_read(uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_write(uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_dma_write(void) {}

// No VSync query is ever shortcut.
__attribute__((weak)) int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }

// No mod plan, no translation and no boot-state capture yet.
__attribute__((weak)) void mod_runtime_on_dispatch(uint32_t) {}
__attribute__((weak)) void text_xlate_on_dispatch(CPUState*, uint32_t) {}
__attribute__((weak)) void boot_state_trigger_capture(CPUState*) {}

// No overlay is ever loaded.
__attribute__((weak)) void (*g_overlay_flush_pending_cycles)(void) = nullptr;
__attribute__((weak)) int32_t g_shadow_mmio_watch = 0;
__attribute__((weak)) void overlay_loader_note_code_write(void) {}
__attribute__((weak)) void overlay_loader_active_write_check(uint32_t, uint32_t) {}
__attribute__((weak)) void overlay_loader_resync_validation_after_restore(void) {}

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

// Devices not built yet answer as idle hardware does: a GPU ready for commands with the
// display off, an MDEC with nothing to decode, a silent SPU and a controller port with
// nothing plugged in. Writes are ignored.

__attribute__((weak)) uint32_t mdec_read(uint32_t addr) { return (addr & 7) ? 0x80040000u : 0; }
__attribute__((weak)) void mdec_write(uint32_t, uint32_t) {}

__attribute__((weak)) uint32_t spu_read(uint32_t) { return 0; }
__attribute__((weak)) void spu_write(uint32_t, uint32_t, uint32_t) {}

__attribute__((weak)) uint32_t sio_read(uint32_t addr) {
  if (addr == 0x1F801040u) return 0xFF;  // nothing answers: the data line floats high
  if (addr == 0x1F801044u) return 0x5;   // transmitter ready and idle
  return 0;
}
__attribute__((weak)) void sio_write(uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void sio_tick(uint32_t) {}
__attribute__((weak)) int sio_card_should_hold_imask_bit7(void) { return 0; }
__attribute__((weak)) void sio_card_handoff_on_imask(uint32_t, uint32_t) {}

// The neighbours of the interrupt controller and the scheduler: no overlay call units, a
// controller port and SPU that never progress or ask for sample
// events, a GPU with nothing to present, and no save state, netplay, self-check, rewind or
// debug server to poll.
__attribute__((weak)) int32_t g_call_unit_depth = 0;
__attribute__((weak)) uint32_t sio_get_seq(void) { return 0; }
__attribute__((weak)) int sio_card_protocol_active(void) { return 0; }
__attribute__((weak)) void sio_yxo_card_unstick_pump(void) {}
__attribute__((weak)) int sio_hold_present_for_card(void) { return 0; }
__attribute__((weak)) void mod_runtime_on_vblank(void) {}
__attribute__((weak)) uint32_t spu_ctrl_read(void) { return 0; }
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

// The device ends of the DMA channels do the least until their devices land: an MDEC that
// never takes or yields words, an SPU whose sound RAM reads 0, no widescreen engine watching
// linked lists and no overlay capture.
__attribute__((weak)) int mdec_dma_write_ready(void) { return 0; }
__attribute__((weak)) void mdec_dma_write_word(uint32_t) {}
__attribute__((weak)) uint32_t mdec_dma_write_words(const uint32_t*, uint32_t) { return 0; }
__attribute__((weak)) int mdec_dma_read_ready(void) { return 0; }
__attribute__((weak)) uint32_t mdec_dma_read_word(void) { return 0; }
__attribute__((weak)) void mdec_debug_dma_in_start(uint32_t) {}
__attribute__((weak)) void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
__attribute__((weak)) void mdec_debug_dma_out_start(uint32_t) {}
__attribute__((weak)) void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
__attribute__((weak)) void spu_dma_write(uint32_t) {}
__attribute__((weak)) uint32_t spu_dma_read(void) { return 0; }
__attribute__((weak)) void audio_trace_event(int, uint32_t, uint32_t) {}

// The SPU's CD audio input takes nothing until the SPU lands.
__attribute__((weak)) void spu_cd_audio_push(const int16_t*, int32_t) {}
__attribute__((weak)) void spu_cd_audio_reset(void) {}
__attribute__((weak)) void gpu_ws_begin_linked_list(void) {}
__attribute__((weak)) void gpu_ws_prepass_linked_list(uint32_t) {}
__attribute__((weak)) void gpu_ws_end_linked_list(void) {}
__attribute__((weak)) void gpu_ws_restore_linked_list_rank(uint32_t) {}
__attribute__((weak)) void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
__attribute__((weak)) void overlay_capture_before_dma(uint32_t, uint32_t) {}
__attribute__((weak)) void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
