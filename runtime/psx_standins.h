// Services of other parts of the machine that the guest core consults. Their own modules
// declare and define them once they land; until then psx_standins.cpp holds weak stand-ins
// that do the least, and the real definitions replace them at link time. The signatures
// here are the ones those modules must keep.
#pragma once

#include <stdint.h>

struct CPUState;

extern int32_t g_precise_mode;  // precise slicing: a slice runs

int psx_netplay_active(void);
int psx_selfcheck_enabled(void);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);

// ---- Lockstep verifier and data shards (bus hooks) ----
extern int32_t g_ls_suppress_record;  // while above 0 the bus records nothing
uint32_t ls_read_hook(uint32_t addr, uint32_t size, uint32_t value);  // -> the value the bus returns
void ls_write_hook(uint32_t addr, uint32_t size, uint32_t value);
void ds_note_read(uint32_t addr, uint32_t size);
void ds_note_write(uint32_t addr, uint32_t size);
void ds_note_dma_write(void);

// ---- Run-time guest code (routing, precise slicing, VSync-query shortcut) ----
// Runs a game address through compiled game code, an overlay or the interpreter; -> 1 when
// handled (pc holds the successor), 0 when the caller must go on.
int dirty_ram_dispatch(CPUState* ctx, uint32_t addr, uint32_t return_pc);
extern int32_t g_exec_phase;        // 1 interpreter, 2 overlay code, 3 compiled game code, 4 GPU work
extern int32_t g_psx_precise_slice;  // compiled game blocks offer themselves to the slicer
// -> nonzero when the slicer ran the block itself.
int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t instruction_count, int force);
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t pc);  // -> nonzero when it took the call

// ---- Mods, translation, CD-ROM and save states at dispatch and game start ----
void mod_runtime_on_dispatch(uint32_t addr);
void text_xlate_on_dispatch(CPUState* ctx, uint32_t addr);
void cdrom_notify_game_started(void);
void boot_state_trigger_capture(CPUState* ctx);

// ---- Interpreter and overlay loader ----
extern uint32_t g_dirty_ram_exec_page_bitmap[16];      // bit per RAM page with executed code
extern uint32_t g_dirty_ram_exec_pc_bitmap[16384];     // bit per RAM word executed
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[16384];  // bit per RAM word entered
extern void (*g_overlay_flush_pending_cycles)(void);  // set while a compiled overlay runs
extern int32_t g_shadow_mmio_watch;
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t phys_off, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);

// ---- Front end ----
extern uint32_t g_overlay_region_floor;  // code at or above it never runs compiled
extern uint32_t g_text_image_lo;         // lowest address of the game's text image
extern uint64_t s_frame_count;           // presented frames

// ---- Diagnostics ----
typedef uint32_t (*ParityReadWordFn)(CPUState* ctx, uint32_t addr);
int parity_trace_is_armed(void);
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t word, ParityReadWordFn read_word,
                         CPUState* ctx);
void debug_server_trace_dispatch(uint32_t key);
void debug_server_log_thread_event(int kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb, uint32_t word);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
extern int32_t g_ram_read_watch_active;
extern CPUState* debug_cpu_ptr;
void debug_server_trace_ram_read_watch(uint32_t ram_off, uint32_t value);
void debug_server_trace_write_check(uint32_t addr, uint32_t old_value, uint32_t new_value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, uint32_t width);
void parity_trace_note_write(uint32_t ram_off, uint32_t length, uint32_t pc);
int card_data_writes_check(uint32_t ram_off, uint32_t value, uint32_t width);
void event_ring_record_aux(int kind, int detail, int aux);
void device_trace_note(uint32_t source, uint32_t detail);

// ---- Devices reached through the register map ----
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
void gpu_set_gp0_source(int32_t addr);
uint8_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

// ---- Interrupt controller and scheduler neighbours ----
extern int32_t g_call_unit_depth;         // synchronous call units of compiled overlays running
extern uint32_t g_dirty_safe_resume_pc;   // the interpreter's resume address for the check, else 0
extern int32_t g_dirty_interp_active;     // 1 while a routed dispatch runs
extern int32_t g_cosim_dirty_pump_site;   // the interpreter's kind of the current check site, 0 none
void sio_yxo_card_unstick_pump(void);
int sio_hold_present_for_card(void);        // a memory-card transfer holds the present back
void mod_runtime_on_vblank(void);          // the mods' per-VBlank hook
void gpu_vblank_tick(void);
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
void event_ring_record(int kind, int detail);
void debug_server_poll(void);
void debug_server_log_restore_event(int kind, uint32_t pc, int value);
void savestate_poll(CPUState* ctx, uint32_t pc);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
void psx_selfcheck_poll(CPUState* ctx, uint32_t pc);
void psx_rewind_poll(CPUState* ctx, uint32_t pc);
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* pc);  // -> nonzero with *pc to resume at
uint32_t psx_netplay_rb_sticky_bb_pc(void);  // netplay rollback's sticky block address, 0 none
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
int overlay_loader_shadow_native_thread_switch_bail(void);  // -> nonzero: no thread switch now
void overlay_loader_shadow_scheduler_escape_fixup(void);
void ls_note_exception_entry(void);
void ds_note_thread_switch(void);

// ---- Device ends of the DMA channels ----
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
int32_t cdrom_get_setloc_lba(void);  // negative when none
void gpu_ws_begin_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t start);
void gpu_ws_end_linked_list(void);
void gpu_ws_restore_linked_list_rank(uint32_t rank);
void gpu_set_gp0_linked_list_node(uint32_t node, uint32_t word_count);
void overlay_capture_before_dma(uint32_t addr, uint32_t bytes);
void overlay_capture_on_dma(uint32_t addr, uint32_t bytes, const uint8_t* data);
