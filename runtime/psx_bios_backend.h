// One BIOS image compiled into the build: the descriptor of its image file and the records
// its generated dispatch unit provides (dispatch table, kernel bodies, entry points), and the
// two calls that run guest code through the active backend.
//
// Generated code reaches this header through runtime/psx_dispatch.h: keep it C-style.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

// A generated function: the context is its only parameter; it leaves its successor in pc.
typedef void (*PsxGeneratedFn)(CPUState* ctx);
typedef void (*PsxDispatchFn)(CPUState* ctx, uint32_t pc);
typedef void (*PsxDispatchCallFn)(CPUState* ctx, uint32_t pc, uint32_t return_pc);

// Element of a BIOS unit's dispatch table, sorted by key, keys unique.
struct PsxDispatchEntry {
  uint32_t key;  // physical address; kernel code by its RAM address, the shell by its ROM address
  PsxGeneratedFn fn;
};

// Element of a BIOS unit's kernel-body table, sorted by entry (one per kernel key).
struct PsxKernelBody {
  uint32_t entry;    // kernel key (RAM address of a function start or resume point)
  uint32_t body_lo;  // first RAM byte of the function containing it
  uint32_t body_hi;  // one past its last byte
};

// Descriptor of one image file. The values come from the built image, never typed in.
struct PsxBiosImage {
  uint32_t kbless_ram_lo;  // RAM window the BIOS copies its kernel into
  uint32_t kbless_ram_hi;
  uint32_t kbless_rom_off;     // where in the ROM that copy comes from
  uint32_t shell_entry_phys;   // RAM address of the shell's copy and entry; 0 = no boot skip
  uint32_t deliver_event_ret;  // return address for emulated event handlers; 0 = no call emulation
  uint32_t size;
  uint32_t crc32;
  uint32_t image_wordsum;  // wrapping sum of the little-endian words; keys save states
  const char* sha256;      // 64 lower-case hexadecimal digits
  const char* image_id;
  uint32_t bundled;  // 1 = the image expected next to the executable
  // The shell's ROM image, copied to shell_entry_phys: the dispatcher keys the shell's code
  // by its ROM address, so RAM addresses inside the copy fold onto it.
  uint32_t shell_rom_off;
  uint32_t shell_size;  // bytes; 0 = no shell window
};

// One registered image with its generated code.
struct PsxBiosBackend {
  const PsxBiosImage* image;
  PsxDispatchFn dispatch;            // runs guest code from pc until it ends
  PsxDispatchCallFn dispatch_call;   // runs guest code from pc as a nested call
  const PsxKernelBody* kernel_bodies;
  uint32_t kernel_body_count;
  const PsxDispatchEntry* dispatch_table;  // the table the dispatcher searches
  uint32_t dispatch_table_count;
};

// The active backend and copies of what the dispatcher and the kernel check read; all zero
// until psx_bios_activate (runtime/psx_bios_registry.h).
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxDispatchEntry* psx_bios_dispatch_table;
extern uint32_t psx_bios_dispatch_table_count;

// Run guest code through the active backend; nothing happens while none is active or its
// slot is empty.
void psx_dispatch(CPUState* ctx, uint32_t pc);
void psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_pc);
