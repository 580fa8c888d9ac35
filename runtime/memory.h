// Guest memory map and bus: main RAM, scratchpad, BIOS ROM, the hardware registers and the
// two mod windows; the RAM tracking bitmaps that decide when compiled code may run; the
// timed out-of-line loads that generated code falls back to.
//
// Generated code reaches this header through psx_cycles.h: keep it C-style.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

inline constexpr uint32_t PSX_RAM_SIZE = 2u * 1024u * 1024u;
inline constexpr uint32_t PSX_SCRATCHPAD_SIZE = 1024u;
inline constexpr uint32_t PSX_BIOS_SIZE = 512u * 1024u;
inline constexpr uint32_t PSX_MOD_WINDOW_SIZE = 1024u * 1024u;
inline constexpr uint32_t PSX_RAM_PAGES = 512u;  // 4 KB tracking pages

extern uint8_t* g_psx_ram;  // the 2 MB of main RAM; generated code reads it directly
extern int32_t g_psx_load_delay;  // -1 undecided, 0 off, 1 load-delay model on

// Interrupt status and mask registers (their meaning belongs to the interrupt controller).
extern uint32_t i_stat;
extern uint32_t i_mask;

// Access counters, never reset. The idle skip compares the store and register counts
// between two interrupt checks; the others are diagnostics.
extern uint64_t g_guest_store_count;  // every store that reaches the decoder
extern uint64_t g_mmio_access_count;  // every device-register access
extern uint64_t g_mmio_poll_read_count;  // of those, reads of the registers guests poll
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_io_openbus_reads;  // register accesses that no device answers
extern uint64_t g_io_openbus_writes;
extern uint64_t g_shadow_mmio_hits;
extern uint64_t g_vblank_ack_count;  // I_STAT writes that clear a pending VBlank

// ---- Bus operations (the CPU context points at the first six) ----
uint32_t psx_read_word(uint32_t addr);
uint16_t psx_read_half(uint32_t addr);
uint8_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);

// The same accesses without the lockstep and data-shard recording.
uint32_t psx_read_word_raw(uint32_t addr);
uint16_t psx_read_half_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint32_t value);
void psx_write_byte_raw(uint32_t addr, uint32_t value);

uint32_t psx_guest_read_word(uint32_t addr);
uint16_t psx_guest_read_half(uint32_t addr);
uint8_t psx_guest_read_byte(uint32_t addr);

// ---- Reads for diagnostics: the bus's map without its side effects ----
// 1 when a read at addr reaches a device's registers (physical 0x1F801000-0x1F802FFF in
// any segment below KSEG2), where a read may change the device (FIFOs, receive data).
int memory_is_device_address(uint32_t addr);
// Copies len bytes from addr upwards (the address wraps at 4 GiB) as the bus reads them:
// RAM and its mirrors, the scratchpad, the BIOS ROM, the mod windows and the open regions,
// with nothing recorded or counted. -> 1, or 0 with nothing copied when any of the bytes is
// a device register.
int memory_debug_read(uint32_t addr, uint8_t* out, uint32_t len);
// Where len bytes from addr lie wholly in main RAM (one mirror, below KSEG2) or the BIOS ROM:
// the host bytes, else null. For code that reads guest instructions where it cares for speed.
const uint8_t* memory_code_bytes(uint32_t addr, uint32_t len);

// ---- Device registers (physical addresses; called by the raw operations) ----
uint32_t mmio_read32(uint32_t phys);
uint16_t mmio_read16(uint32_t phys);
uint8_t mmio_read8(uint32_t phys);
void mmio_write32(uint32_t phys, uint32_t value);
void mmio_write16(uint32_t phys, uint32_t value);
void mmio_write8(uint32_t phys, uint32_t value);
// I_MASK write: the bits of lane_mask come from value; width 8, 16 or 32 for the trace.
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width);

// ---- Timed loads ----
// Wait cycles of a timed load of `size` bytes from the register at phys (0 outside
// 0x1F801000-0x1F802FFF, and for every register when PSX_MMIO_WAIT begins with "0").
uint32_t psx_mmio_read_wait(uint32_t phys, uint32_t size);
// Reads PSX_LOAD_DELAY once (on unless it begins with "0"); returns the model's state.
int psx_load_delay_enabled(void);
// PSX_POLL_PROOF: extra cycles per main-RAM load; -1 until read (the first main-RAM load
// through the bus path reads it).
extern int64_t g_psx_poll_proof_cycles;
// The load step with the region's wait states, then the bus read.
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask);
uint16_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask);
uint8_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask);
void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask);
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr);

// ---- Start-up and accessors ----
// Clears the machine's memory and tracking state and loads the BIOS image (its first
// 524,288 bytes). A file that cannot be opened or is shorter stops the program.
void memory_init(const char* bios_path);
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
void memory_set_sr_ptr(uint32_t* sr);  // stores are dropped while its bit 16 is set
uint32_t memory_get_sr(void);          // 0 while no pointer is set
uint32_t memory_get_bios_checksum(void);  // wrapping sum of the ROM's little-endian words
// The last byte stored to the POST register (0x1F802041); 0 after memory_init. Our BIOS
// leaves a boot-problem code there when it cannot start the disc.
uint8_t memory_get_post_code(void);

struct PsxImaskTraceRecord {
  uint32_t old_mask;
  uint32_t new_mask;
  uint32_t func_addr;  // physical address of the function last dispatched
  uint32_t store_pc;
  uint8_t width;       // 8, 16 or 32
  uint8_t bit7_on;
  uint8_t bit7_off;
  uint8_t in_exception;
};
inline constexpr uint32_t PSX_IMASK_TRACE_SIZE = 4096;
// -> the ring; *index is the next slot, *count the records ever written (null pointers skipped).
const PsxImaskTraceRecord* memory_get_imask_trace(int32_t* index, uint32_t* count);
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);

// Watch ring of the RAM word at 0x00079D44 (slot = sequence & 31).
struct PsxD44Record {
  uint64_t seq;
  uint32_t new_value;
  uint32_t old_value;
  uint32_t store_pc;
  uint32_t dma_depth;
  uint32_t dma_channel;
  uint32_t dma_madr;
  uint32_t dma_bcr;
  uint32_t frame;
};
extern PsxD44Record g_d44_ring[32];
extern uint64_t g_d44_seq;

// ---- Kernel bless: compiled kernel bodies run only while RAM still equals their ROM copy ----
int psx_kernel_bless_dispatchable(uint32_t phys);  // 1 when the compiled body may run
void psx_kernel_bless_note_range(uint32_t phys, uint32_t length);  // forget all verdicts on overlap
struct PsxKernelBlessStats {
  uint64_t body_count;
  uint64_t verified;
  uint64_t mismatched;
  uint64_t native_hits;
  uint64_t verifies;
  uint64_t invalidations;
};
void psx_kernel_bless_stats(PsxKernelBlessStats* out);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);

// ---- Dirty RAM: pages whose code must be interpreted ----
extern uint32_t g_dirty_ram_code_gen;  // changes whenever the dirty set may have grown
int dirty_ram_is_dirty(uint32_t phys);
void dirty_ram_mark_executable_range(uint32_t phys, uint32_t length);
void dirty_ram_clear_image_baseline(void);
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t index);  // 0 for index > 15
uint32_t dirty_ram_get_bitmap_word_count(void);      // 16
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);
void dirty_ram_reset_for_boot(void);

// ---- Text-image guard: compiled game code runs only while its text matches the image ----
struct PsxGameCodeRange;  // runtime/psx_dispatch.h
extern uint64_t g_text_native_blocked;  // refusals of compiled game code
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_exact_mismatches;
// The image is kept, not copied: it must outlive its registration, and blessing writes into it.
// 1 when the image is taken (the guard then reads it until the next one), 0 when refused.
int dirty_ram_register_text_image(uint32_t phys, uint8_t* image, uint32_t size);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_native_ok(uint32_t phys);
int dirty_ram_text_native_ok_ranges_from(const PsxGameCodeRange* ranges, uint32_t count);
// The same check, telling how it accepted: 2 when every range lies in the image on pages
// neither modified nor dirty, an answer that no byte of RAM enters and that holds while
// g_text_guard_gen, g_overlay_region_floor and g_text_image_lo keep their values; 1 when
// accepted by comparing bytes; 0 refused (counted as the check counts it).
int dirty_ram_text_ranges_verdict(const PsxGameCodeRange* ranges, uint32_t count);
// Changes whenever the modified or dirty bitmaps, the image or its registration change.
extern uint64_t g_text_guard_gen;
int dirty_ram_text_native_ok_ranges(const PsxGameCodeRange* ranges, uint32_t count);
// Accepts a change of the game text made by the system itself (copied into the image).
void dirty_ram_text_bless(uint32_t phys, const uint8_t* src, uint32_t length);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
// out5: last failed range start, its length, the differing address, RAM byte, image byte.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t out5[5]);
void dirty_ram_text_guard_resync_after_restore(void);

// ---- Overlay watch ----
void overlay_watch_set_range(uint32_t phys, uint32_t length);
void overlay_watch_clear_range(uint32_t phys, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t length);
void overlay_watch_invalidate_after_ram_restore(void);
void memory_clear_low_boot_scratch(void);  // zeroes RAM bytes 0..15

// ---- Mod windows: guest memory the game does not know about, handed out by bump allocators ----
extern uint32_t mod_memory_used;          // bytes handed out of the window at physical 0x1F000000
extern uint32_t mod_gpu_dma_memory_used;  // bytes handed out of the window at physical 0x00F00000
// -> the guest address of `length` zeroed bytes (0x9F000000 / 0x80F00000 + offset), or 0 when
// the length is 0, the alignment is above 4,096 or not 0 or a power of two, or it does not fit.
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
// The address a GPU linked-list walk reads: a window address for allocated GPU-DMA words,
// otherwise the RAM offset.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr);
