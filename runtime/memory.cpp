#include "runtime/memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/sio.h"
#include "debug/card_data_writes.h"
#include "debug/debug_server.h"
#include "debug/frame_count.h"
#include "debug/parity_trace.h"
#include "devices/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "runtime/dma.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_poll_skip.h"
#include "runtime/psx_dispatch.h"
#include "runtime/timers.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "guest memory is copied to host words as is");

// ---- Memories and registers ----
static uint8_t ram[PSX_RAM_SIZE];
static uint8_t scratchpad[PSX_SCRATCHPAD_SIZE];
static uint8_t bios_rom[PSX_BIOS_SIZE];
static uint32_t mem_ctrl[16];
static uint32_t ram_size_reg = 0;
static uint32_t cache_ctrl = 0;
static uint32_t* sr_ptr = nullptr;
static uint32_t s_bios_checksum = 0;
static uint8_t s_post_code = 0;  // last byte the BIOS stored to the POST register
static bool s_ls_op_active = false;

static uint8_t mod_memory[PSX_MOD_WINDOW_SIZE];
static uint8_t mod_gpu_dma_memory[PSX_MOD_WINDOW_SIZE];
uint32_t mod_memory_used = 0;
uint32_t mod_gpu_dma_memory_used = 0;

uint8_t* g_psx_ram = ram;
int32_t g_psx_load_delay = -1;
uint32_t i_stat = 0;
uint32_t i_mask = 0;

uint64_t g_guest_store_count = 0;
uint64_t g_mmio_access_count = 0;
uint64_t g_mmio_poll_read_count = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_shadow_mmio_hits = 0;
uint64_t g_vblank_ack_count = 0;

static PsxImaskTraceRecord imask_trace[PSX_IMASK_TRACE_SIZE];
static int32_t imask_trace_idx = 0;
static uint32_t imask_trace_count = 0;
static uint32_t imask_bit7_set_count = 0;
static uint32_t imask_bit7_clear_count = 0;

PsxD44Record g_d44_ring[32];
uint64_t g_d44_seq = 0;

// ---- Tracking state (one bit or counter per 4 KB page of RAM) ----
uint32_t g_dirty_ram_code_gen = 0;
uint64_t g_text_guard_gen = 0;
static uint32_t dirty_ram_bitmap[16];
static uint32_t text_modified_bitmap[16];
static uint32_t text_diverged_bitmap[16];
static uint32_t overlay_watch_bitmap[16];
// Pages where a RAM store has tracking to do besides the executed-page bitmap: the kernel
// area (pages 0-15), pages the text image touches, overlay-watched pages. Kept by
// store_track_rebuild whenever the text image or the watch changes.
static uint32_t store_track_bitmap[16] = {0xFFFFu};
static uint32_t overlay_page_gen[PSX_RAM_PAGES];

static const uint32_t KBLESS_MAX_BODIES = 4096;
static int32_t kbless_enabled = -1;
static uint32_t s_kb_lo = 0;
static uint32_t s_kb_span = 0;
static uint32_t s_kb_rom_off = 0;
static uint8_t kbless_state[KBLESS_MAX_BODIES];
static uint64_t kbless_native_hits = 0;
static uint64_t kbless_verifies = 0;
static uint64_t kbless_mismatches = 0;
static uint64_t kbless_invalidations = 0;

static uint8_t* text_ref_image = nullptr;
static uint32_t text_ref_lo = 0;
static uint32_t text_ref_hi = 0;
uint64_t g_text_native_blocked = 0;
uint32_t g_text_diverged_pages = 0;
uint64_t g_text_exact_mismatches = 0;
static uint32_t g_text_exact_last_range_lo = 0;
static uint32_t g_text_exact_last_range_len = 0;
static uint32_t g_text_exact_last_mismatch = 0;
static uint32_t g_text_exact_last_live = 0;
static uint32_t g_text_exact_last_ref = 0;

// ---- Small helpers ----

static inline bool bit_test(const uint32_t* bm, uint32_t i) { return (bm[i >> 5] >> (i & 31)) & 1u; }
static inline void bit_set(uint32_t* bm, uint32_t i) { bm[i >> 5] |= 1u << (i & 31); }
static inline void bit_clear(uint32_t* bm, uint32_t i) { bm[i >> 5] &= ~(1u << (i & 31)); }

static inline uint32_t size_mask(uint32_t size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

// Little-endian access to a memory whose size is mask + 1. An access that would run past
// its end wraps to the start, as the RAM mirrors do, so no caller can leave the array.
static inline __attribute__((always_inline)) uint32_t peek(const uint8_t* mem, uint32_t mask,
                                                           uint32_t off, uint32_t size) {
  uint32_t v = 0;
  if (off <= mask + 1 - size) {
    // One fixed-size copy per width, so that no call to a general copy is made.
    if (size == 4) memcpy(&v, mem + off, 4);
    else if (size == 2) memcpy(&v, mem + off, 2);
    else v = mem[off];
    return v;
  }
  for (uint32_t i = 0; i < size; ++i) v |= (uint32_t)mem[(off + i) & mask] << (8 * i);
  return v;
}

static inline __attribute__((always_inline)) void poke(uint8_t* mem, uint32_t mask, uint32_t off,
                                                       uint32_t value, uint32_t size) {
  if (off <= mask + 1 - size) {
    if (size == 4) memcpy(mem + off, &value, 4);
    else if (size == 2) memcpy(mem + off, &value, 2);
    else mem[off] = (uint8_t)value;
    return;
  }
  for (uint32_t i = 0; i < size; ++i) mem[(off + i) & mask] = (uint8_t)(value >> (8 * i));
}

static inline uint32_t ram_peek(uint32_t off, uint32_t size) {
  return peek(ram, PSX_RAM_SIZE - 1, off, size);
}

// On only when set, not empty and not beginning with "0".
static bool env_on_when_set(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && v[0] != '0';
}

// Pages [first, last] of a range: the end is clamped to RAM, and a range whose end wraps
// the address space runs to the last page. False for an address beyond RAM or length 0.
static bool page_range(uint32_t addr, uint32_t length, uint32_t* first, uint32_t* last) {
  if (addr >= PSX_RAM_SIZE || length == 0) return false;
  uint32_t end = addr + length - 1;
  *first = addr >> 12;
  *last = end < addr ? PSX_RAM_PAGES - 1 : (end > PSX_RAM_SIZE - 1 ? PSX_RAM_SIZE - 1 : end) >> 12;
  return true;
}

static void store_track_rebuild(void) {
  for (uint32_t i = 0; i < 16; ++i) store_track_bitmap[i] = overlay_watch_bitmap[i];
  store_track_bitmap[0] |= 0xFFFFu;
  uint32_t first, last;
  if (text_ref_image && page_range(text_ref_lo, text_ref_hi - text_ref_lo, &first, &last))
    for (uint32_t p = first; p <= last; ++p) bit_set(store_track_bitmap, p);
}

// ---- Kernel bless ----

static bool kbless_active(void) {
  return kbless_enabled == 1 && psx_bios_kernel_bodies && psx_bios_kernel_body_count >= 1 &&
         psx_bios_kernel_body_count <= KBLESS_MAX_BODIES;
}

static void kbless_forget_all(void) {
  uint32_t n = psx_bios_kernel_body_count < KBLESS_MAX_BODIES ? psx_bios_kernel_body_count
                                                              : KBLESS_MAX_BODIES;
  for (uint32_t i = 0; i < n; ++i) {
    if (kbless_state[i]) {
      kbless_state[i] = 0;
      ++kbless_invalidations;
    }
  }
}

// Does [addr, addr + length) (end saturating) overlap the kernel window?
static bool kbless_range_overlaps(uint32_t addr, uint32_t length) {
  if (length == 0 || s_kb_span == 0) return false;
  uint64_t end = (uint64_t)addr + length;
  if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
  return addr < (uint64_t)s_kb_lo + s_kb_span && end > s_kb_lo;
}

static void kbless_forget_range(uint32_t addr, uint32_t length) {
  if (kbless_active() && kbless_range_overlaps(addr, length)) kbless_forget_all();
}

// A RAM store of `size` bytes at off: forget the verdict of every body it writes into.
static void kbless_note_store(uint32_t off, uint32_t size) {
  if (!kbless_active() || !kbless_range_overlaps(off, size)) return;
  const PsxKernelBody* bodies = psx_bios_kernel_bodies;
  for (uint32_t i = 0; i < psx_bios_kernel_body_count; ++i) {
    if (kbless_state[i] && off < bodies[i].body_hi && off + size > bodies[i].body_lo) {
      kbless_state[i] = 0;
      ++kbless_invalidations;
    }
  }
}

static void kbless_decide(void) {
  const char* v = getenv("PSX_KERNEL_BLESS");
  bool on = !(v && v[0] == '0') && psx_bios_kernel_body_count <= KBLESS_MAX_BODIES;
  s_kb_lo = psx_bios_image.kbless_ram_lo;
  s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
  s_kb_rom_off = psx_bios_image.kbless_rom_off;
  if (s_kb_span == 0) {
    kbless_enabled = 0;
    return;
  }
  if ((uint64_t)s_kb_span + s_kb_rom_off > PSX_BIOS_SIZE) {
    fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
            s_kb_rom_off, s_kb_span, PSX_BIOS_SIZE);
    exit(1);
  }
  kbless_enabled = on ? 1 : 0;
}

// A body must lie inside the window (and so inside RAM and the ROM) to be compared; one
// that does not can never be shown equal to its ROM copy.
static bool kbless_body_matches(const PsxKernelBody& b) {
  if (b.body_lo < s_kb_lo || b.body_hi < b.body_lo || b.body_hi - s_kb_lo > s_kb_span ||
      b.body_hi > PSX_RAM_SIZE)
    return false;
  return memcmp(ram + b.body_lo, bios_rom + s_kb_rom_off + (b.body_lo - s_kb_lo), b.body_hi - b.body_lo) == 0;
}

int psx_kernel_bless_dispatchable(uint32_t phys) {
  if (kbless_enabled < 0) kbless_decide();
  if (!kbless_active()) return 0;  // off, or no table whose verdicts fit
  if (phys - s_kb_lo >= s_kb_span) return 0;
  const PsxKernelBody* bodies = psx_bios_kernel_bodies;
  // The body table is constant: where an entry was last found (or not) is kept for the next
  // dispatch of it, which then skips the search.
  struct Memo {
    const PsxKernelBody* bodies;
    uint32_t count, phys, index;
  };
  static Memo s_memo[64];
  Memo& m = s_memo[(phys >> 2) & 63u];
  uint32_t lo;
  if (m.bodies == bodies && m.count == psx_bios_kernel_body_count && m.phys == phys) {
    lo = m.index;
  } else {
    lo = 0;
    uint32_t hi = psx_bios_kernel_body_count;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (bodies[mid].entry < phys) lo = mid + 1;
      else if (bodies[mid].entry > phys) hi = mid;
      else {
        lo = mid;
        hi = mid;
      }
    }
    m = Memo{bodies, psx_bios_kernel_body_count, phys, lo};
  }
  if (lo >= psx_bios_kernel_body_count || bodies[lo].entry != phys) return 0;
  switch (kbless_state[lo]) {
    case 2: return 0;
    case 1: ++kbless_native_hits; return 1;
    default:
      ++kbless_verifies;
      if (!kbless_body_matches(bodies[lo])) {
        kbless_state[lo] = 2;
        ++kbless_mismatches;
        return 0;
      }
      kbless_state[lo] = 1;
      ++kbless_native_hits;
      return 1;
  }
}

void psx_kernel_bless_note_range(uint32_t phys, uint32_t length) { kbless_forget_range(phys, length); }

void psx_kernel_bless_stats(PsxKernelBlessStats* out) {
  if (!out) return;
  uint32_t n = psx_bios_kernel_body_count < KBLESS_MAX_BODIES ? psx_bios_kernel_body_count
                                                              : KBLESS_MAX_BODIES;
  *out = PsxKernelBlessStats{};
  out->body_count = psx_bios_kernel_body_count;
  for (uint32_t i = 0; i < n; ++i) {
    if (kbless_state[i] == 1) ++out->verified;
    else if (kbless_state[i] == 2) ++out->mismatched;
  }
  out->native_hits = kbless_native_hits;
  out->verifies = kbless_verifies;
  out->invalidations = kbless_invalidations;
}

void psx_kernel_bless_resync_after_restore(void) { memset(kbless_state, 0, sizeof(kbless_state)); }

void psx_kernel_bless_reset_for_boot(void) {
  kbless_enabled = -1;
  s_kb_lo = 0;
  s_kb_span = 0;
  s_kb_rom_off = 0;
  memset(kbless_state, 0, sizeof(kbless_state));
}

// ---- Dirty RAM ----

// PSX_FORCE_INTERP: all code from 64 KB up runs in the interpreter, unchanged text included.
// PSX_SHELLWIN_INTERP: the shell's window too. Both are read once, at the first question.
static int8_t s_force_interp = -1;
static int8_t s_shellwin_interp = -1;

static __attribute__((noinline)) void read_interp_switches(void) {
  s_force_interp = env_on_when_set("PSX_FORCE_INTERP") ? 1 : 0;
  s_shellwin_interp = env_on_when_set("PSX_SHELLWIN_INTERP") ? 1 : 0;
}

static inline bool force_interp(void) {
  if (__builtin_expect(s_force_interp < 0, 0)) read_interp_switches();
  return s_force_interp != 0;
}

int dirty_ram_is_dirty(uint32_t phys) {
  if (phys > PSX_RAM_SIZE - 1) return 0;
  if (__builtin_expect(s_force_interp < 0, 0)) read_interp_switches();
  if (phys >= 0x10000u && s_force_interp) return 1;
  if (s_shellwin_interp && phys >= 0x30000u && phys <= 0x5AFFFu) return 1;
  if (phys >= g_overlay_region_floor) return 1;
  if (phys >= 0x10000u && phys < g_text_image_lo) return 1;
  return bit_test(dirty_ram_bitmap, phys >> 12) ? 1 : 0;
}

void dirty_ram_mark_executable_range(uint32_t phys, uint32_t length) {
  uint32_t first, last;
  if (!page_range(phys, length, &first, &last)) return;
  kbless_forget_range(phys, length);
  for (uint32_t p = first; p <= last; ++p) bit_set(dirty_ram_bitmap, p);
  ++g_dirty_ram_code_gen;
  ++g_text_guard_gen;
}

void dirty_ram_clear_image_baseline(void) {
  if (g_overlay_region_floor <= 0x10000u) return;
  uint32_t lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
  uint32_t end = g_overlay_region_floor < PSX_RAM_SIZE ? g_overlay_region_floor : PSX_RAM_SIZE;
  if (lo >= end) return;
  for (uint32_t p = lo >> 12; p <= (end - 1) >> 12; ++p) bit_clear(dirty_ram_bitmap, p);
  ++g_text_guard_gen;
}

uint32_t dirty_ram_get_bitmap(void) { return dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t index) { return index > 15 ? 0 : dirty_ram_bitmap[index]; }
uint32_t dirty_ram_get_bitmap_word_count(void) { return 16; }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n) {
  if (words && n > 0) memcpy(dirty_ram_bitmap, words, sizeof(uint32_t) * (n < 16 ? n : 16));
  ++g_dirty_ram_code_gen;
  ++g_text_guard_gen;
}

static void clear_text_bitmaps(void) {
  memset(text_modified_bitmap, 0, sizeof(text_modified_bitmap));
  memset(text_diverged_bitmap, 0, sizeof(text_diverged_bitmap));
  g_text_diverged_pages = 0;
  ++g_text_guard_gen;
}

void dirty_ram_reset_for_boot(void) {
  memset(dirty_ram_bitmap, 0, sizeof(dirty_ram_bitmap));
  clear_text_bitmaps();
  memset(overlay_watch_bitmap, 0, sizeof(overlay_watch_bitmap));
  store_track_rebuild();
  memset(overlay_page_gen, 0, sizeof(overlay_page_gen));
  memset(g_dirty_ram_exec_page_bitmap, 0, sizeof(g_dirty_ram_exec_page_bitmap));
  memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof(g_dirty_ram_exec_pc_bitmap));
  memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof(g_dirty_ram_dispatch_pc_bitmap));
  ++g_dirty_ram_code_gen;
  ++g_text_guard_gen;
}

// ---- Text-image guard ----

int dirty_ram_register_text_image(uint32_t phys, uint8_t* image, uint32_t size) {
  if (phys > PSX_RAM_SIZE - 1 || image == nullptr || size == 0) return 0;
  text_ref_image = image;
  ++g_text_guard_gen;
  text_ref_lo = phys;
  text_ref_hi = phys + (size < PSX_RAM_SIZE - phys ? size : PSX_RAM_SIZE - phys);
  store_track_rebuild();
  clear_text_bitmaps();
  g_text_native_blocked = 0;
  g_text_exact_mismatches = 0;
  g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
  g_text_exact_last_live = g_text_exact_last_ref = 0;
  return 1;
}

int dirty_ram_text_image_registered(void) { return text_ref_image != nullptr; }

static void mark_diverged(uint32_t page) {
  if (!bit_test(text_diverged_bitmap, page)) {
    bit_set(text_diverged_bitmap, page);
    ++g_text_diverged_pages;
  }
}

int dirty_ram_text_native_ok(uint32_t phys) {
  if (phys >= 0x10000u && phys < PSX_RAM_SIZE && force_interp()) return 0;
  if (!text_ref_image || phys < text_ref_lo || phys >= text_ref_hi) return !dirty_ram_is_dirty(phys);
  uint32_t page = phys >> 12;
  if (bit_test(text_diverged_bitmap, page)) {
    ++g_text_native_blocked;
    return 0;
  }
  if (!bit_test(text_modified_bitmap, page) && !dirty_ram_is_dirty(phys)) return 1;
  uint32_t n = text_ref_hi - phys < 256 ? text_ref_hi - phys : 256;
  if (memcmp(ram + phys, text_ref_image + (phys - text_ref_lo), n) == 0) return 1;
  mark_diverged(page);
  ++g_text_native_blocked;
  return 0;
}

int dirty_ram_text_ranges_verdict(const PsxGameCodeRange* ranges, uint32_t count) {
  if (count == 0 || ranges == nullptr || !text_ref_image) return 0;
  // Dirty pages of unchanged text would pass the comparison below: a forced interpreter
  // refuses compiled game code outright (the text image starts above 64 KB).
  if (force_interp()) return 0;
  int verdict = 2;
  for (uint32_t r = 0; r < count; ++r) {
    uint32_t start = ranges[r].start & 0x1FFFFFFFu;
    uint32_t len = ranges[r].len;
    if (len == 0 || start < text_ref_lo || start >= text_ref_hi || len > text_ref_hi - start) {
      ++g_text_native_blocked;
      return 0;
    }
    uint32_t first = start >> 12, last = (start + len - 1) >> 12;
    for (uint32_t p = first; p <= last; ++p) {
      if (!bit_test(text_modified_bitmap, p) && !dirty_ram_is_dirty(p << 12)) continue;
      verdict = 1;
      const uint8_t* live = ram + start;
      const uint8_t* ref = text_ref_image + (start - text_ref_lo);
      if (memcmp(live, ref, len) == 0) break;  // the whole range is equal: accepted
      uint32_t i = 0;
      while (live[i] == ref[i]) ++i;
      ++g_text_exact_mismatches;
      g_text_exact_last_range_lo = start;
      g_text_exact_last_range_len = len;
      g_text_exact_last_mismatch = start + i;
      g_text_exact_last_live = live[i];
      g_text_exact_last_ref = ref[i];
      ++g_text_native_blocked;
      return 0;
    }
  }
  return verdict;
}

int dirty_ram_text_native_ok_ranges_from(const PsxGameCodeRange* ranges, uint32_t count) {
  return dirty_ram_text_ranges_verdict(ranges, count) != 0;
}

int dirty_ram_text_native_ok_ranges(const PsxGameCodeRange* ranges, uint32_t count) {
  return dirty_ram_text_native_ok_ranges_from(ranges, count);
}

void dirty_ram_text_bless(uint32_t phys, const uint8_t* src, uint32_t length) {
  if (length == 0 || src == nullptr || !text_ref_image) return;
  uint64_t end = (uint64_t)phys + length;
  uint64_t lo = phys > text_ref_lo ? phys : text_ref_lo;
  uint64_t hi = end < text_ref_hi ? end : text_ref_hi;
  if (lo >= hi) return;
  uint8_t* ref = text_ref_image + (lo - text_ref_lo);
  const uint8_t* from = src + (lo - phys);
  size_t n = (size_t)(hi - lo);
  if (memcmp(ref, from, n) == 0) return;
  memcpy(ref, from, n);
  for (uint32_t p = (uint32_t)(lo >> 12); p <= (uint32_t)((hi - 1) >> 12); ++p)
    bit_clear(text_diverged_bitmap, p);
  ++g_text_guard_gen;
}

uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index) {
  return index > 15 ? 0 : text_modified_bitmap[index];
}
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index) {
  return index > 15 ? 0 : text_diverged_bitmap[index];
}

void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t out5[5]) {
  if (count) *count = g_text_exact_mismatches;
  if (out5) {
    out5[0] = g_text_exact_last_range_lo;
    out5[1] = g_text_exact_last_range_len;
    out5[2] = g_text_exact_last_mismatch;
    out5[3] = g_text_exact_last_live;
    out5[4] = g_text_exact_last_ref;
  }
}

void dirty_ram_text_guard_resync_after_restore(void) { clear_text_bitmaps(); }

// ---- Overlay watch ----

void overlay_watch_set_range(uint32_t phys, uint32_t length) {
  uint32_t first, last;
  if (!page_range(phys, length, &first, &last)) return;
  for (uint32_t p = first; p <= last; ++p) bit_set(overlay_watch_bitmap, p);
  store_track_rebuild();
}

void overlay_watch_clear_range(uint32_t phys, uint32_t length) {
  uint32_t first, last;
  if (!page_range(phys, length, &first, &last)) return;
  for (uint32_t p = first; p <= last; ++p) bit_clear(overlay_watch_bitmap, p);
  store_track_rebuild();
}

uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t length) {
  uint32_t first, last, sum = 0;
  if (!page_range(phys, length, &first, &last)) return 0;
  for (uint32_t p = first; p <= last; ++p) sum += overlay_page_gen[p];
  return sum;
}

void overlay_watch_invalidate_after_ram_restore(void) {
  for (uint32_t& g : overlay_page_gen) ++g;
  overlay_loader_note_code_write();
  clear_text_bitmaps();
  psx_kernel_bless_resync_after_restore();
  overlay_loader_resync_validation_after_restore();
}

void memory_clear_low_boot_scratch(void) { memset(ram, 0, 16); }

// ---- RAM store pipeline ----

static bool vesk_card_guard_on(void) {
  static int32_t s_on = -1;
  if (s_on < 0) {
    const char* v = getenv("PSX_VESK_CARD_EVCB_PROTECT");
    s_on = (v && v[0] == '1') ? 1 : 0;
  }
  return s_on == 1;
}

// Word stores that these exact instructions make once the game runs are dropped: BIOS
// clears of the low boot scratch words and a BIOS write that would re-enable a delivered
// memory-card event. Nothing else is ever filtered.
static bool word_store_filtered(uint32_t off, uint32_t value) {
  uint32_t pc = g_debug_last_store_pc;
  if (off <= 15 && pc == 0xBFC10A00u) return true;
  if (off == 0) {
    static const uint32_t k_clear_pcs[] = {0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u, 0xBFC3EEB4u,
                                           0xBFC405E4u, 0xBFC40788u, 0xBFC41C50u, 0x80012434u, 0x800125ACu};
    for (uint32_t p : k_clear_pcs)
      if (pc == p) return true;
  }
  if (value == 0x00002000u && pc == 0xBFC117E4u && off >= 4 && off <= 0x1FFFF7u && vesk_card_guard_on()) {
    uint32_t kind = ram_peek(off + 4, 4);
    if (ram_peek(off - 4, 4) == 0xF0000011u && ram_peek(off, 4) == 0x00004000u &&
        (kind == 0x4u || kind == 0x100u || kind == 0x200u || kind == 0x2000u || kind == 0x8000u) &&
        ram_peek(off + 8, 4) == 0x00002000u)
      return true;
  }
  return false;
}

static void d44_record(uint32_t old_value, uint32_t new_value) {
  PsxD44Record& r = g_d44_ring[g_d44_seq & 31];
  r.seq = g_d44_seq;
  r.new_value = new_value;
  r.old_value = old_value;
  r.store_pc = g_debug_last_store_pc;
  r.dma_depth = (uint32_t)g_dma_exec_depth;
  r.dma_channel = (uint32_t)g_dma_cur_ch;
  r.dma_madr = g_dma_cur_madr;
  r.dma_bcr = g_dma_cur_bcr;
  r.frame = (uint32_t)s_frame_count;
  ++g_d44_seq;
}

// What a store of `size` bytes at off means to the tracking: the kernel area, the text
// image, executed and overlay-watched pages. Made before the bytes change.
static __attribute__((noinline)) void ram_store_track(uint32_t off, uint32_t value, uint32_t size) {
  uint32_t end = off + size;  // exclusive; at most PSX_RAM_SIZE
  uint32_t first = off >> 12, last = (end - 1) >> 12;
  if (off <= 0xFFFFu) {
    for (uint32_t p = first; p <= last && p < 16; ++p) {
      if (!bit_test(dirty_ram_bitmap, p)) {
        bit_set(dirty_ram_bitmap, p);
        ++g_dirty_ram_code_gen;
        ++g_text_guard_gen;
      }
    }
    if (kbless_range_overlaps(off, size)) kbless_note_store(off, size);
  }
  // A store within one page whose modified bit is set already can set no bit.
  if (text_ref_image && off < text_ref_hi && end > text_ref_lo &&
      !(first == last && bit_test(text_modified_bitmap, first))) {
    uint32_t lo = off > text_ref_lo ? off : text_ref_lo;
    uint32_t hi = end < text_ref_hi ? end : text_ref_hi;
    for (uint32_t a = lo; a < hi; ++a)
      if ((uint8_t)(value >> (8 * (a - off))) != text_ref_image[a - text_ref_lo] &&
          !bit_test(text_modified_bitmap, a >> 12)) {
        bit_set(text_modified_bitmap, a >> 12);
        ++g_text_guard_gen;
      }
  }
  bool watched = false;
  for (uint32_t p = first; p <= last; ++p) {
    if (bit_test(g_dirty_ram_exec_page_bitmap, p)) {
      memset(&g_dirty_ram_exec_pc_bitmap[p * 32], 0, 128);
      memset(&g_dirty_ram_dispatch_pc_bitmap[p * 32], 0, 128);
      bit_clear(g_dirty_ram_exec_page_bitmap, p);
    }
    if (bit_test(overlay_watch_bitmap, p)) {
      ++overlay_page_gen[p];
      watched = true;
    }
  }
  if (watched) {
    overlay_loader_note_code_write();
    overlay_loader_active_write_check(off, size);
  }
}

// One store of `size` bytes that lies inside RAM: feed every tracker, then write. Most stores
// land on one page that is neither kernel area nor text, executed or watched; for them the
// tracking has nothing to do, and they only pay for finding that out.
static inline __attribute__((always_inline)) void ram_store_piece(uint32_t off, uint32_t value,
                                                                  uint32_t size) {
  value &= size_mask(size);
  uint32_t old_value = ram_peek(off, size);
  if (size == 4 && off == 0x79D44u) d44_record(old_value, value);
  debug_server_trace_write_check(off, old_value, value, size);
  uint32_t pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc != 0) ? g_dma_initiator_pc
                                                                  : g_debug_last_store_pc;
  parity_trace_note_write(off, size, pc);
  card_data_writes_check(off, value, size);

  const uint32_t page = off >> 12;
  if (page != (off + size - 1) >> 12 || bit_test(store_track_bitmap, page) ||
      bit_test(g_dirty_ram_exec_page_bitmap, page))
    ram_store_track(off, value, size);
  poke(ram, PSX_RAM_SIZE - 1, off, value, size);
}

static inline __attribute__((always_inline)) void ram_store(uint32_t off, uint32_t value, uint32_t size) {
  if (size == 4 && (off <= 15 || value == 0x00002000u) && fntrace_is_game_started() &&
      word_store_filtered(off, value))
    return;
  if (off + size <= PSX_RAM_SIZE) {
    ram_store_piece(off, value, size);
    return;
  }
  // Only a misaligned access reaches past the last byte: it continues at offset 0, as the
  // next mirror would.
  uint32_t head = PSX_RAM_SIZE - off;
  ram_store_piece(off, value, head);
  ram_store_piece(0, value >> (8 * head), size - head);
}

// ---- Register routing ----

static inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }
static inline bool in_expansion2(uint32_t a) { return in(a, 0x1F802000u, 0x1F802FFFu); }

static void mmio_enter(void) {
  psx_devices_mmio_sync();
  ++g_mmio_access_count;
  g_shadow_mmio_hits += (uint64_t)(int64_t)g_shadow_mmio_watch;
}

// Reads of the interrupt status and mask (any width), of the GPU status, of the port status
// and of a DMA channel's control word: registers that change only at device events, the
// accesses themselves and writes. Guests poll them in tight loops while waiting for VBlank,
// the GPU, a controller byte or the end of a transfer.
static inline bool polled_register(uint32_t a) {
  if (a - 0x1F801088u <= 0x60u && (a & 0xFu) == 8u) return true;  // CHCR of channels 0..6
  return (a & ~7u) == 0x1F801070u || a == 0x1F801814u || a == 0x1F801044u;
}

static inline __attribute__((always_inline)) void mmio_enter_read(uint32_t a) {
  if (polled_register(a)) {
    psx_devices_mmio_sync_poll();
    ++g_mmio_poll_read_count;
    // The busy-wait skip sees the next check where it can stand in for this read.
    if (g_psx_poll_skip_enabled && psx_poll_skip_serves(a)) g_psx_irq_gate |= PSX_IRQ_GATE_POLL;
  } else
    psx_devices_mmio_sync();
  ++g_mmio_access_count;
  g_shadow_mmio_hits += (uint64_t)(int64_t)g_shadow_mmio_watch;
}

static uint32_t open_bus_read(bool counted) {
  if (counted) ++g_io_openbus_reads;
  return 0;
}

static void open_bus_write(bool counted) {
  if (counted) ++g_io_openbus_writes;
}

static uint32_t read_istat(void) {
  sio_tick(0);
  return i_stat;
}

// A 0 bit in the stored lane acknowledges that interrupt; bits 11 and above stay.
static void istat_ack(uint32_t value, uint32_t lane_mask) {
  uint32_t old = i_stat;
  i_stat &= value | ~lane_mask | 0xFFFFF800u;
  if ((old & 1u) && !(i_stat & 1u)) ++g_vblank_ack_count;
  psx_irq_refresh_cause_ip2();
}

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width) {
  uint32_t old = i_mask;
  uint32_t nw = ((old & ~lane_mask) | (value & lane_mask)) & 0x7FFu;
  if ((old & 0x80u) && !(nw & 0x80u) && sio_card_should_hold_imask_bit7()) {
    nw |= 0x80u;
    i_stat |= 0x80u;
  }
  i_mask = nw;
  PsxImaskTraceRecord& r = imask_trace[imask_trace_idx];
  r.old_mask = old;
  r.new_mask = nw;
  r.func_addr = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.width = (uint8_t)width;
  r.bit7_on = !(old & 0x80u) && (nw & 0x80u);
  r.bit7_off = (old & 0x80u) && !(nw & 0x80u);
  r.in_exception = psx_get_in_exception() ? 1 : 0;
  if (r.bit7_on) ++imask_bit7_set_count;
  if (r.bit7_off) ++imask_bit7_clear_count;
  imask_trace_idx = (imask_trace_idx + 1) % (int32_t)PSX_IMASK_TRACE_SIZE;
  ++imask_trace_count;
  sio_card_handoff_on_imask(old, nw);
  psx_irq_refresh_cause_ip2();
}

static uint32_t* mem_ctrl_word(uint32_t a) { return &mem_ctrl[(a - 0x1F801000u) >> 2]; }

static void merge_lane(uint32_t* reg, uint32_t value, uint32_t lane_mask) {
  *reg = (*reg & ~lane_mask) | (value & lane_mask);
}

// The GP0 port is told where its words come from: the port itself, except for the one BIOS
// store that copies a buffer word by word (its source is then the word just read).
static void write_gp0(uint32_t v) {
  int32_t src = 0x1F801810;
  if (g_debug_last_store_pc == 0xBFC38B1Cu && debug_cpu_ptr)
    src = (int32_t)((debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFCu);
  gpu_set_gp0_source(src);
  gpu_write_gp0(v);
}

static inline __attribute__((always_inline)) uint32_t mmio_read32_at(uint32_t a) {
  mmio_enter_read(a);
  uint32_t v;
  // The DMA block first, where guests poll most; no other rule covers any of its addresses.
  if (in(a, 0x1F801080u, 0x1F8010FFu)) v = dma_read(a);
  else if (in(a, 0x1F801000u, 0x1F80103Cu)) v = *mem_ctrl_word(a);
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) v = sio_read(a);
  else if (a == 0x1F801060u) v = ram_size_reg;
  else if (a == 0x1F801070u) v = read_istat();
  else if (a == 0x1F801074u) v = i_mask;
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) v = timers_read(a);
  else if (in(a, 0x1F801800u, 0x1F801803u)) v = cdrom_read(a);
  else if (a == 0x1F801810u) v = gpu_read_gpuread();
  else if (a == 0x1F801814u) v = gpu_read_gpustat();
  else if ((a & 0x1F803FFBu) == 0x1F801820u) v = mdec_read(a);
  else if (in(a, 0x1F801C00u, 0x1F801FFFu)) v = spu_read(a);
  else v = open_bus_read(!in_expansion2(a));
  debug_server_trace_mmio_read(a, v, 4);
  psx_devices_mmio_done(0);
  return v;
}

uint32_t mmio_read32(uint32_t a) { return mmio_read32_at(a); }

uint16_t mmio_read16(uint32_t a) {
  mmio_enter_read(a);
  uint32_t s = (a & 2) * 8;
  uint32_t v;
  if (in(a, 0x1F801000u, 0x1F80103Fu)) v = *mem_ctrl_word(a) >> s;
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) v = sio_read(a);
  else if (in(a, 0x1F801060u, 0x1F801063u)) v = ram_size_reg >> s;
  else if (in(a, 0x1F801070u, 0x1F801072u)) v = read_istat() >> s;
  else if (in(a, 0x1F801074u, 0x1F801076u)) v = i_mask >> s;
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) v = dma_read(a & 0x1F8010FCu) >> s;
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) v = timers_read(a);
  else if (in(a, 0x1F801820u, 0x1F801827u)) v = mdec_read(a & 0x1F801824u) >> s;
  else if (in(a, 0x1F801C00u, 0x1F801FFFu)) v = spu_read(a);
  else v = open_bus_read(true);  // no device answers halfwords elsewhere (CD-ROM and GPU included)
  v &= 0xFFFFu;
  debug_server_trace_mmio_read(a, v, 2);
  psx_devices_mmio_done(0);
  return (uint16_t)v;
}

uint8_t mmio_read8(uint32_t a) {
  mmio_enter_read(a);
  uint32_t s = (a & 3) * 8;
  uint32_t v;
  if (in(a, 0x1F801000u, 0x1F80103Fu)) v = *mem_ctrl_word(a) >> s;
  else if (in(a, 0x1F801040u, 0x1F80104Fu)) v = sio_read(a & ~3u);  // each register's low byte
  else if (in(a, 0x1F801050u, 0x1F80105Fu)) v = open_bus_read(true);
  else if (in(a, 0x1F801060u, 0x1F801063u)) v = ram_size_reg >> s;
  else if (in(a, 0x1F801070u, 0x1F801073u)) v = read_istat() >> s;
  else if (in(a, 0x1F801074u, 0x1F801077u)) v = i_mask >> s;
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) v = dma_read(a & 0x1F8010FCu) >> s;
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) v = open_bus_read(true);
  else if (in(a, 0x1F801800u, 0x1F801803u)) v = cdrom_read(a);
  else if (in(a, 0x1F801810u, 0x1F801817u)) v = open_bus_read(true);
  else if (in(a, 0x1F801820u, 0x1F801827u)) v = mdec_read(a & 0x1F801824u) >> s;
  else if (in(a, 0x1F801C00u, 0x1F801FFFu)) v = open_bus_read(true);
  else v = open_bus_read(!in_expansion2(a));
  v &= 0xFFu;
  debug_server_trace_mmio_read(a, v, 1);
  psx_devices_mmio_done(0);
  return (uint8_t)v;
}

void mmio_write32(uint32_t a, uint32_t v) {
  mmio_enter();
  debug_server_trace_mmio_write(a, v, 4);
  if (in(a, 0x1F801000u, 0x1F80103Cu)) *mem_ctrl_word(a) = v;
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) sio_write(a, v, 4);
  else if (a == 0x1F801060u) ram_size_reg = v;
  else if (a == 0x1F801070u) istat_ack(v, 0xFFFFFFFFu);
  else if (a == 0x1F801074u) interrupt_write_mask_masked(v, 0xFFFFFFFFu, 32);
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) dma_write(a, v);
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) timers_write(a, v);
  else if (in(a, 0x1F801800u, 0x1F801803u)) cdrom_write(a, v);
  else if (a == 0x1F801810u) write_gp0(v);
  else if (a == 0x1F801814u) gpu_write_gp1(v);
  else if ((a & 0x1F803FFBu) == 0x1F801820u) mdec_write(a, v);
  else if (in(a, 0x1F801C00u, 0x1F801FFFu)) spu_write(a, v, 4);
  else open_bus_write(!in_expansion2(a));
  psx_devices_mmio_done(1);
}

void mmio_write16(uint32_t a, uint32_t v) {
  mmio_enter();
  v &= 0xFFFFu;
  debug_server_trace_mmio_write(a, v, 2);
  uint32_t s = (a & 2) * 8;
  uint32_t lane = 0xFFFFu << s;
  if (in(a, 0x1F801000u, 0x1F80103Fu)) merge_lane(mem_ctrl_word(a), v << s, lane);
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) sio_write(a, v, 2);
  else if (in(a, 0x1F801060u, 0x1F801063u)) merge_lane(&ram_size_reg, v << s, lane);
  else if (in(a, 0x1F801070u, 0x1F801072u)) istat_ack(v << s, lane);
  else if (in(a, 0x1F801074u, 0x1F801076u)) interrupt_write_mask_masked(v << s, lane, 16);
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) dma_write_masked(a & 0x1F8010FCu, v << s, lane);
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) timers_write(a, v);
  else if (in(a, 0x1F801820u, 0x1F801827u)) {
    uint32_t r = a & 0x1F801824u;
    mdec_write(r, (mdec_read(r) & ~lane) | (v << s));
  } else if (in(a, 0x1F801C00u, 0x1F801FFFu)) spu_write(a, v, 2);
  else open_bus_write(true);
  psx_devices_mmio_done(1);
}

void mmio_write8(uint32_t a, uint32_t v) {
  mmio_enter();
  v &= 0xFFu;
  debug_server_trace_mmio_write(a, v, 1);
  uint32_t s = (a & 3) * 8;
  uint32_t lane = 0xFFu << s;
  if (in(a, 0x1F801000u, 0x1F80103Fu)) merge_lane(mem_ctrl_word(a), v << s, lane);
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) sio_write(a & ~3u, v, 1);
  else if (in(a, 0x1F801060u, 0x1F801063u)) merge_lane(&ram_size_reg, v << s, lane);
  else if (in(a, 0x1F801070u, 0x1F801073u)) istat_ack(v << s, lane);
  else if (in(a, 0x1F801074u, 0x1F801077u)) interrupt_write_mask_masked(v << s, lane, 8);
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) dma_write_masked(a & 0x1F8010FCu, v << s, lane);
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) {
    uint32_t r = a & 0x1F80113Cu;
    timers_write(r, (timers_read(r) & ~lane) | (v << s));
  } else if (in(a, 0x1F801800u, 0x1F801803u)) cdrom_write(a, v);
  else if (in(a, 0x1F801810u, 0x1F801817u)) open_bus_write(true);
  else if (in(a, 0x1F801820u, 0x1F801827u)) {
    uint32_t r = a & 0x1F801824u;
    mdec_write(r, (mdec_read(r) & ~lane) | (v << s));
  } else if (in(a, 0x1F801C00u, 0x1F801FFFu)) open_bus_write(true);
  else {
    if (a == 0x1F802041u) s_post_code = (uint8_t)v;
    open_bus_write(!in_expansion2(a));
  }
  psx_devices_mmio_done(1);
}

// ---- Address decoding ----

static inline bool stores_isolated(void) { return sr_ptr && (*sr_ptr & 0x10000u); }

// Offset into a mod window when the access lies wholly in its used part.
static inline bool gpu_dma_window_hit(uint32_t addr, uint32_t size, uint32_t* off) {
  uint32_t lo24 = addr & 0xFFFFFFu;
  if (lo24 < 0xF00000u || lo24 - 0xF00000u + size > mod_gpu_dma_memory_used) return false;
  *off = lo24 - 0xF00000u;
  return true;
}

static inline bool mod_window_hit(uint32_t p, uint32_t size, uint32_t* off) {
  if (p < 0x1F000000u || p - 0x1F000000u + size > mod_memory_used) return false;
  *off = p - 0x1F000000u;
  return true;
}

static inline uint32_t ram_load(uint32_t addr, uint32_t size) {
  uint32_t off = addr & (PSX_RAM_SIZE - 1);
  uint32_t v = ram_peek(off, size);
  if (size == 4 && g_ram_read_watch_active) debug_server_trace_ram_read_watch(off, v);
  return v;
}

// Everything but main RAM (rules in order: cache control, KSEG2, the windows, expansion
// region 1, scratchpad, registers, ROM, unmapped).
static uint32_t load_other(uint32_t addr, uint32_t size) {
  if (size == 4 && addr == 0xFFFE0130u) return cache_ctrl;
  if (addr >= 0xC0000000u) {
    ++g_kseg2_ignored_reads;
    return 0;
  }
  uint32_t p = addr & 0x1FFFFFFFu;
  uint32_t off;
  if (gpu_dma_window_hit(addr, size, &off))
    return peek(mod_gpu_dma_memory, PSX_MOD_WINDOW_SIZE - 1, off, size);
  if (mod_window_hit(p, size, &off)) return peek(mod_memory, PSX_MOD_WINDOW_SIZE - 1, off, size);
  if ((p & 0x1F800000u) == 0x1F000000u) return size_mask(size);
  if ((p & 0x1FFFFC00u) == 0x1F800000u)
    return peek(scratchpad, PSX_SCRATCHPAD_SIZE - 1, p - 0x1F800000u, size);
  if (in(p, 0x1F801000u, 0x1F803FFFu)) {
    if (size == 4) return mmio_read32(p);
    if (size == 2) return mmio_read16(p);
    return mmio_read8(p);
  }
  if ((p & 0x1FF80000u) == 0x1FC00000u) return peek(bios_rom, PSX_BIOS_SIZE - 1, p - 0x1FC00000u, size);
  return 0;
}

static inline uint32_t load_raw(uint32_t addr, uint32_t size) {
  if (addr < 0xC0000000u && (addr & 0x1FFFFFFFu) < 0x800000u) return ram_load(addr, size);
  return load_other(addr, size);
}

// Inlined into each width's entry point, so that the width is a constant everywhere below.
static inline __attribute__((always_inline)) void store_raw(uint32_t addr, uint32_t value, uint32_t size) {
  ++g_guest_store_count;
  value &= size_mask(size);
  if (size == 4) {
    if (addr == 0xFFFE0130u) {
      cache_ctrl = value;
      return;
    }
    if (addr >= 0xC0000000u) {
      ++g_kseg2_ignored_writes;
      return;
    }
    if (stores_isolated()) return;
  } else {
    // An isolated store to KSEG2 is dropped before it is counted there.
    if (stores_isolated()) return;
    if (addr >= 0xC0000000u) {
      ++g_kseg2_ignored_writes;
      return;
    }
  }
  uint32_t p = addr & 0x1FFFFFFFu;
  if (p < 0x800000u) {
    ram_store(addr & (PSX_RAM_SIZE - 1), value, size);
    return;
  }
  uint32_t off;
  if (gpu_dma_window_hit(addr, size, &off)) {
    poke(mod_gpu_dma_memory, PSX_MOD_WINDOW_SIZE - 1, off, value, size);
    return;
  }
  if (mod_window_hit(p, size, &off)) {
    poke(mod_memory, PSX_MOD_WINDOW_SIZE - 1, off, value, size);
    return;
  }
  if ((p & 0x1F800000u) == 0x1F000000u) return;
  if ((p & 0x1FFFFC00u) == 0x1F800000u) {
    uint32_t so = p - 0x1F800000u;
    debug_server_trace_write_check(addr, peek(scratchpad, PSX_SCRATCHPAD_SIZE - 1, so, size), value, size);
    poke(scratchpad, PSX_SCRATCHPAD_SIZE - 1, so, value, size);
    return;
  }
  if (in(p, 0x1F801000u, 0x1F803FFFu)) {
    if (size == 4) mmio_write32(p, value);
    else if (size == 2) mmio_write16(p, value);
    else mmio_write8(p, value);
  }
  // The ROM and everything unmapped ignore stores.
}

// ---- Reads for diagnostics ----

int memory_is_device_address(uint32_t addr) {
  return addr < 0xC0000000u && in(addr & 0x1FFFFFFFu, 0x1F801000u, 0x1F802FFFu);
}

// One byte by load_raw's map, less what a read may set off: no device, no read watch, no
// counter. KSEG2 answers 0 (its one register, cache control, answers only whole words).
static uint8_t debug_peek_byte(uint32_t addr) {
  if (addr >= 0xC0000000u) return 0;
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (p < 0x800000u) return ram[p & (PSX_RAM_SIZE - 1)];
  uint32_t off;
  if (gpu_dma_window_hit(addr, 1, &off)) return mod_gpu_dma_memory[off];
  if (mod_window_hit(p, 1, &off)) return mod_memory[off];
  if ((p & 0x1F800000u) == 0x1F000000u) return 0xFF;
  if ((p & 0x1FFFFC00u) == 0x1F800000u) return scratchpad[p - 0x1F800000u];
  if ((p & 0x1FF80000u) == 0x1FC00000u) return bios_rom[p - 0x1FC00000u];
  return 0;  // open bus
}

int memory_debug_read(uint32_t addr, uint8_t* out, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (memory_is_device_address(addr + i)) return 0;
  for (uint32_t i = 0; i < len; ++i) out[i] = debug_peek_byte(addr + i);
  return 1;
}

const uint8_t* memory_code_bytes(uint32_t addr, uint32_t len) {
  if (addr >= 0xC0000000u || len == 0 || len > PSX_RAM_SIZE) return nullptr;
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (p < 0x800000u) {
    const uint32_t off = p & (PSX_RAM_SIZE - 1);
    return off + len <= PSX_RAM_SIZE ? ram + off : nullptr;
  }
  if ((p & 0x1FF80000u) == 0x1FC00000u) {
    const uint32_t off = p - 0x1FC00000u;
    return off + len <= PSX_BIOS_SIZE ? bios_rom + off : nullptr;
  }
  return nullptr;
}

uint32_t psx_read_word_raw(uint32_t addr) { return load_raw(addr, 4); }
uint16_t psx_read_half_raw(uint32_t addr) { return (uint16_t)load_raw(addr, 2); }
void psx_write_word_raw(uint32_t addr, uint32_t value) { store_raw(addr, value, 4); }
void psx_write_half_raw(uint32_t addr, uint32_t value) { store_raw(addr, value, 2); }
void psx_write_byte_raw(uint32_t addr, uint32_t value) { store_raw(addr, value, 1); }

// ---- Recording wrappers ----

static inline bool ls_may_record(void) {
  return g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0;
}

static inline __attribute__((always_inline)) uint32_t recorded_load(uint32_t addr, uint32_t size,
                                                                    bool note_shards) {
  if (g_ls_mode == 2) return ls_read_hook(addr, size, 0);
  if (note_shards && g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception())
    ds_note_read(addr, size);
  if (ls_may_record()) {
    s_ls_op_active = true;
    uint32_t v = load_raw(addr, size);
    s_ls_op_active = false;
    if (!psx_get_in_exception()) ls_read_hook(addr, size, v);
    return v;
  }
  return load_raw(addr, size);
}

static inline __attribute__((always_inline)) void recorded_store(uint32_t addr, uint32_t value,
                                                                 uint32_t size, bool note_shards) {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_ls_mode == 2) {
    ls_write_hook(addr, size, value);
    return;
  }
  if (note_shards && g_ds_recording) {
    if (g_dma_exec_depth > 0) ds_note_dma_write();
    else if (!psx_get_in_exception()) ds_note_write(addr, size);
  }
  if (ls_may_record()) {
    if (!psx_get_in_exception()) ls_write_hook(addr, size, value);
    s_ls_op_active = true;
    store_raw(addr, value, size);
    s_ls_op_active = false;
    return;
  }
  store_raw(addr, value, size);
}

static __attribute__((noinline)) uint32_t read_word_decoded(uint32_t addr) {
  if (!(g_ls_mode | g_ds_recording) && addr < 0xC0000000u && (addr & 0x1FFFFFFFu) < 0x800000u)
    return ram_load(addr, 4);
  return recorded_load(addr, 4, true);
}

// A RAM word with nothing recording or watching reads, and no wrap at the end of RAM, is read
// here without a frame; everything else is decoded as read_word_decoded says.
uint32_t psx_read_word(uint32_t addr) {
  const uint32_t off = addr & (PSX_RAM_SIZE - 1);
  if (__builtin_expect(!(g_ls_mode | g_ds_recording | g_ram_read_watch_active) && addr < 0xC0000000u &&
                           (addr & 0x1F800000u) == 0 && off <= PSX_RAM_SIZE - 4,
                       1)) {
    uint32_t v;
    memcpy(&v, ram + off, 4);
    return v;
  }
  return read_word_decoded(addr);
}

uint16_t psx_read_half(uint32_t addr) { return (uint16_t)recorded_load(addr, 2, true); }
uint8_t psx_read_byte(uint32_t addr) { return (uint8_t)recorded_load(addr, 1, false); }

// A store of size bytes at off, on one page not executed, that takes neither a filter nor
// ram_store_track's work on a page store_track_bitmap marks: a kernel page dirty already,
// outside the kernel window and the first 16 bytes; a text page already modified; no overlay
// watch.
static inline bool tracked_store_quiet(uint32_t off, uint32_t size) {
  const uint32_t page = off >> 12;
  if (bit_test(overlay_watch_bitmap, page)) return false;
  if (page < 16 &&
      (off <= 15 || !bit_test(dirty_ram_bitmap, page) || kbless_range_overlaps(off, size)))
    return false;
  return !(text_ref_image && off < text_ref_hi && off + size > text_ref_lo) ||
         bit_test(text_modified_bitmap, page);
}

// Every word store but the plain one below: the filters, the watched word, page ends, pages
// with tracking to do, isolated stores, other regions, recording.
static __attribute__((noinline)) void write_word_full(uint32_t addr, uint32_t value) {
  if (!g_overlay_flush_pending_cycles && !(g_ls_mode | g_ds_recording) && addr < 0xC0000000u &&
      (addr & 0x1F800000u) == 0) {
    ++g_guest_store_count;
    if (!stores_isolated()) ram_store(addr & (PSX_RAM_SIZE - 1), value, 4);
    return;
  }
  recorded_store(addr, value, 4, true);
}

// A store to RAM with nothing recording is what guest code does most. When it can meet no
// filter (a word of value 0x2000, or the first 16 bytes, in the kernel area), not the watched
// word 0x79D44, no page end (where it would cross a page or wrap RAM), no page with tracking to
// do, no DMA in progress and no armed write hook, the pipeline reduces to counting and writing
// (-> true); the caller takes the rest the way recorded_store and store_raw would.
template <uint32_t kSize>
static inline __attribute__((always_inline)) bool plain_ram_store(uint32_t addr, uint32_t value) {
  const uint32_t off = addr & (PSX_RAM_SIZE - 1), page = off >> 12;
  if (__builtin_expect(
          g_overlay_flush_pending_cycles || (g_ls_mode | g_ds_recording) || addr >= 0xC0000000u ||
              (addr & 0x1F800000u) || stores_isolated() ||
              (kSize == 4 && (value == 0x00002000u || off == 0x79D44u)) ||
              (off & 0xFFFu) > 0x1000u - kSize || g_dma_exec_depth > 0 ||
              (g_parity_write_watch | g_card_data_writes_armed) ||
              ((((store_track_bitmap[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5]) >>
                 (page & 31)) &
                1u) &&
               (bit_test(g_dirty_ram_exec_page_bitmap, page) || !tracked_store_quiet(off, kSize))),
          0))
    return false;
  ++g_guest_store_count;
  value &= size_mask(kSize);
  // The parity and card-data watches are off (above); the trace hook stays where it stands.
  debug_server_trace_write_check(off, ram_peek(off, kSize), value, kSize);
  poke(ram, PSX_RAM_SIZE - 1, off, value, kSize);
  return true;
}

void psx_write_word(uint32_t addr, uint32_t value) {
  if (!plain_ram_store<4>(addr, value)) write_word_full(addr, value);
}

static __attribute__((noinline)) void write_half_full(uint32_t addr, uint32_t value) {
  recorded_store(addr, value, 2, true);
}
void psx_write_half(uint32_t addr, uint32_t value) {
  if (!plain_ram_store<2>(addr, value)) write_half_full(addr, value);
}
// Byte stores are not reported to the data-shard recorder.
static __attribute__((noinline)) void write_byte_full(uint32_t addr, uint32_t value) {
  recorded_store(addr, value, 1, false);
}
void psx_write_byte(uint32_t addr, uint32_t value) {
  if (!plain_ram_store<1>(addr, value)) write_byte_full(addr, value);
}

uint32_t psx_guest_read_word(uint32_t addr) { return psx_read_word(addr); }
uint16_t psx_guest_read_half(uint32_t addr) { return psx_read_half(addr); }
uint8_t psx_guest_read_byte(uint32_t addr) { return psx_read_byte(addr); }

// ---- Timed loads ----

int psx_load_delay_enabled(void) {
  if (g_psx_load_delay < 0) {
    const char* v = getenv("PSX_LOAD_DELAY");
    g_psx_load_delay = (v && v[0] == '0') ? 0 : 1;
  }
  return g_psx_load_delay;
}

// Register wait states of a timed load, by 4-byte register slot of 0x1F801000-0x1F802FFF
// (every range starts and ends on a slot boundary): 0 none, 1 one cycle, the SPU's and the
// CD-ROM's waits depend on the access size.
enum : uint8_t { WAIT_NONE, WAIT_ONE, WAIT_SPU, WAIT_CDROM };
struct MmioWaitTable {
  uint8_t kind[0x2000 / 4];
};
static constexpr MmioWaitTable make_mmio_wait_table() {
  MmioWaitTable t{};
  struct Range {
    uint32_t lo, hi;
    uint8_t kind;
  };
  constexpr Range ranges[] = {
      {0x1F801C00u, 0x1F801FFFu, WAIT_SPU}, {0x1F801800u, 0x1F80180Fu, WAIT_CDROM},
      {0x1F801810u, 0x1F801817u, WAIT_ONE}, {0x1F801820u, 0x1F801827u, WAIT_ONE},
      {0x1F801040u, 0x1F80105Fu, WAIT_ONE}, {0x1F801070u, 0x1F801077u, WAIT_ONE},
      {0x1F801000u, 0x1F801023u, WAIT_ONE}, {0x1F801080u, 0x1F8010FFu, WAIT_ONE},
      {0x1F801100u, 0x1F80113Fu, WAIT_ONE},
  };
  for (const Range& r : ranges)
    for (uint32_t a = r.lo; a <= r.hi; a += 4)
      if (t.kind[(a - 0x1F801000u) >> 2] == WAIT_NONE) t.kind[(a - 0x1F801000u) >> 2] = r.kind;
  return t;
}
static constexpr MmioWaitTable k_mmio_wait = make_mmio_wait_table();

// PSX_MMIO_WAIT beginning with "0" turns the waits off; read once.
static int8_t s_mmio_wait_on = -1;

static inline uint32_t mmio_read_wait(uint32_t phys, uint32_t size) {
  if (__builtin_expect(s_mmio_wait_on < 0, 0)) {
    const char* v = getenv("PSX_MMIO_WAIT");
    s_mmio_wait_on = (v && v[0] == '0') ? 0 : 1;
  }
  if (!s_mmio_wait_on || phys - 0x1F801000u >= 0x2000u) return 0;
  const uint32_t kind = k_mmio_wait.kind[(phys - 0x1F801000u) >> 2];
  if (size == 4) {
    static constexpr uint8_t k_word[4] = {0, 1, 36, 24};
    return k_word[kind];
  }
  return kind == WAIT_ONE ? 1 : kind == WAIT_SPU ? 16 : kind == WAIT_CDROM ? 6 * size : 0;
}

uint32_t psx_mmio_read_wait(uint32_t phys, uint32_t size) { return mmio_read_wait(phys, size); }

// Extra cycles per main-RAM load (PSX_POLL_PROOF, decimal; 0 when unset or empty).
int64_t g_psx_poll_proof_cycles = -1;

static uint32_t poll_proof_cycles(void) {
  if (g_psx_poll_proof_cycles < 0) {
    const char* v = getenv("PSX_POLL_PROOF");
    int64_t c = (v && v[0]) ? strtoll(v, nullptr, 10) : 0;
    if (c < 0 || c > 0xFFFFFFFFll) c = 0;
    g_psx_poll_proof_cycles = c;
  }
  return (uint32_t)g_psx_poll_proof_cycles;
}

static inline __attribute__((always_inline)) void psx_cyc_readmem(CPUState* ctx, uint32_t phys,
                                                                  uint32_t size, uint32_t base,
                                                                  uint32_t dest_reg) {
  ctx->scoreboard[ctx->cur_slot] = 0;
  ctx->cur_slot = 0;
  if ((phys & 0x1FFFFC00u) == 0x1F800000u) {  // scratchpad: no wait, no overlap
    ctx->pending_load_credit = 0;
    ctx->pending_load_target = (uint8_t)dest_reg;
    return;
  }
  uint32_t wait = 0;
  if (phys < 0x00800000u) wait = 3;
  else if (in(phys, 0x1F801000u, 0x1F802FFFu)) wait = mmio_read_wait(phys, size);
  uint32_t cost = base + wait;
  ctx->pending_load_credit = cost;
  psx_advance_cycles(cost + (ctx->last_load_target == 32 ? 2 : 0));
  ctx->pending_load_target = (uint8_t)dest_reg;
  if (phys < 0x00800000u && !g_ls_replay_active) {
    uint32_t extra = poll_proof_cycles();
    if (extra) psx_advance_cycles(extra);
  }
}

static inline __attribute__((always_inline)) void psx_cyc_load_timing(CPUState* ctx, uint32_t addr,
                                                                      uint32_t size,
                                                                      uint32_t dest_reg,
                                                                      uint32_t reg_mask) {
  if (!psx_load_delay_enabled()) return;
  uint8_t slot = ctx->cur_slot;
  if (ctx->scoreboard[slot] > 0) --ctx->scoreboard[slot];
  else psx_cyc_charge(1);
  for (uint32_t m = reg_mask & ~1u; m; m &= m - 1) ctx->scoreboard[__builtin_ctz(m)] = 0;
  uint8_t t = ctx->pending_load_target;
  if (t == dest_reg) t = 0;
  ctx->scoreboard[t] = (uint8_t)ctx->pending_load_credit;
  ctx->last_load_target = t;
  ctx->cur_slot |= t & 31;
  ctx->pending_load_target = 32;
  psx_cyc_readmem(ctx, addr & 0x1FFFFFFFu, size, 2, dest_reg);
}

// May a timed load read RAM directly? Not while anything observes bus reads.
static inline bool direct_ram_read_ok(uint32_t addr) {
  return !g_ls_mode && !g_ls_replay_active && !(addr & 0x1F800000u) && addr < 0xC0000000u &&
         !g_ds_recording && !g_ram_read_watch_active && g_dma_exec_depth <= 0;
}

// psx_read_word for the loads that reach the timed path: device registers and the scratchpad,
// taken where the decoder would take them when nothing records (no window, expansion region
// or KSEG2 rule answers for these addresses first).
static inline __attribute__((always_inline)) uint32_t timed_read_word(uint32_t addr) {
  if (!(g_ls_mode | g_ds_recording) && addr < 0xC0000000u) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p - 0x1F801000u < 0x3000u) return mmio_read32_at(p);
    if ((p & 0x1FFFFC00u) == 0x1F800000u) return peek(scratchpad, PSX_SCRATCHPAD_SIZE - 1, p - 0x1F800000u, 4);
  }
  return psx_read_word(addr);
}

uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  psx_cyc_load_timing(ctx, addr, 4, dest_reg, reg_mask);
  return timed_read_word(addr);
}

uint16_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  psx_cyc_load_timing(ctx, addr, 2, dest_reg, reg_mask);
  return psx_read_half(addr);
}

void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  psx_cyc_load_timing(ctx, addr, 4, dest_reg, reg_mask);
}

uint8_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  psx_cyc_load_timing(ctx, addr, 1, dest_reg, reg_mask);
  if (direct_ram_read_ok(addr)) return ram[addr & (PSX_RAM_SIZE - 1)];
  return psx_read_byte(addr);
}

uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr) {
  psx_cyc_readmem(ctx, addr & 0x1FFFFFFFu, 4, 1, 32);
  if (direct_ram_read_ok(addr) && (addr & (PSX_RAM_SIZE - 1)) <= PSX_RAM_SIZE - 4)
    return ram_peek(addr & (PSX_RAM_SIZE - 1), 4);
  return psx_read_word(addr);
}

// ---- Start-up and accessors ----

void memory_init(const char* bios_path) {
  memset(ram, 0, sizeof(ram));
  memset(scratchpad, 0, sizeof(scratchpad));
  memset(mem_ctrl, 0, sizeof(mem_ctrl));
  ram_size_reg = 0;
  s_post_code = 0;
  i_stat = 0;
  i_mask = 0;
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();

  FILE* f = bios_path ? fopen(bios_path, "rb") : nullptr;
  if (!f) {
    fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path ? bios_path : "(null)");
    exit(1);
  }
  size_t got = fread(bios_rom, 1, sizeof(bios_rom), f);
  fclose(f);
  if (got < sizeof(bios_rom)) {
    fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got, (int)PSX_BIOS_SIZE);
    exit(1);
  }
  uint32_t sum = 0;
  for (uint32_t off = 0; off < PSX_BIOS_SIZE; off += 4) sum += peek(bios_rom, PSX_BIOS_SIZE - 1, off, 4);
  s_bios_checksum = sum;
}

uint8_t* memory_get_ram_ptr(void) { return ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return scratchpad; }
void memory_set_sr_ptr(uint32_t* sr) { sr_ptr = sr; }
uint32_t memory_get_sr(void) { return sr_ptr ? *sr_ptr : 0; }
uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
uint8_t memory_get_post_code(void) { return s_post_code; }

const PsxImaskTraceRecord* memory_get_imask_trace(int32_t* index, uint32_t* count) {
  if (index) *index = imask_trace_idx;
  if (count) *count = imask_trace_count;
  return imask_trace;
}

uint32_t memory_get_imask_bit7_set_count(void) { return imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count(void) { return imask_bit7_clear_count; }

// ---- Mod windows ----

// Bump allocation in a 1 MB window; a failure changes nothing, not even the padding.
static bool window_alloc(uint8_t* mem, uint32_t* used, uint32_t length, uint32_t alignment,
                         uint32_t* start_out) {
  if (length == 0 || alignment > 4096 || (alignment & (alignment - 1)) != 0) return false;
  uint32_t a = alignment ? alignment : 1;
  uint32_t start = (*used + a - 1) & ~(a - 1);
  if (start > PSX_MOD_WINDOW_SIZE || PSX_MOD_WINDOW_SIZE - start < length) return false;
  memset(mem + start, 0, length);
  *used = start + length;
  *start_out = start;
  return true;
}

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
  uint32_t start;
  if (!window_alloc(mod_memory, &mod_memory_used, length, alignment, &start)) return 0;
  return 0x9F000000u | start;
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
  uint32_t start;
  if (!window_alloc(mod_gpu_dma_memory, &mod_gpu_dma_memory_used, length, alignment, &start)) return 0;
  return start + 0x80F00000u;
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr) {
  uint32_t w = addr & 0xFFFFFCu;
  if (w >= 0xF00000u && w - 0xF00000u + 4 <= mod_gpu_dma_memory_used) return w;
  return addr & 0x1FFFFCu;
}
