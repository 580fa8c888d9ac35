// Services of other parts of the machine that the guest core consults. Their own modules
// declare and define them once they land; until then psx_standins.cpp holds weak stand-ins
// that do the least, and the real definitions replace them at link time. The signatures
// here are the ones those modules must keep.
#pragma once

#include <stdint.h>

struct CPUState;

extern int32_t g_psx_call_bail;  // dispatcher: a call bail is unwinding
extern int32_t g_precise_mode;   // precise slicing: a slice runs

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

// ---- Dispatcher and generated code ----
extern uint32_t g_debug_last_store_pc;       // guest pc of the store being executed
extern uint32_t g_debug_current_func_addr;   // physical key of the last function dispatched

// ---- Game-start detection ----
int fntrace_is_game_started(void);
void fntrace_set_game_range(uint32_t game_entry);  // forgets that the game has started
void fntrace_mark_game_started(CPUState* ctx);

// ---- BIOS image registry ----
struct PsxKernelBody {
  uint32_t entry;    // kernel key (RAM address of a function start or resume point)
  uint32_t body_lo;  // first RAM byte of the function containing it
  uint32_t body_hi;  // one past its last byte
};

struct PsxBiosImage {
  uint32_t kbless_ram_lo;  // RAM window the BIOS copies its kernel into
  uint32_t kbless_ram_hi;
  uint32_t kbless_rom_off;  // where in the ROM that copy comes from
  uint32_t shell_entry_phys;
  uint32_t deliver_event_ret;
  uint32_t size;
  uint32_t crc32;
  uint32_t image_wordsum;
  const char* sha256;
  const char* image_id;
  uint32_t bundled;
};

extern PsxBiosImage psx_bios_image;  // the active image's descriptor; all zero until activation
extern const PsxKernelBody* psx_bios_kernel_bodies;  // sorted by entry
extern uint32_t psx_bios_kernel_body_count;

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
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value, uint32_t width);
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value, uint32_t width);
void sio_tick(uint32_t cycles);
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
