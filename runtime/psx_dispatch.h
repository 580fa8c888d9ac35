// The dispatcher: the loop that runs guest code through the BIOS table, the shortcuts and
// the routing of game addresses, with its call-bail bookkeeping; and the lookups of the game
// unit's tables. Everything a unit provides is in runtime/psx_generated_abi.h. Every window
// constant used here comes from the unit's own records (the active BIOS descriptor, the game
// unit's text window), never from numbers written into the runtime.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"
#include "runtime/psx_bios_backend.h"

// ---- Game unit records ----

// A shared body of a code range with several entry points; entry selects the entry.
typedef void (*PsxAliasBodyFn)(CPUState* ctx, uint32_t entry);

// Element of k_psx_game_code_ranges: the code a compiled function was translated from.
struct PsxGameCodeRange {
  uint32_t start;  // KSEG0 address of its first byte
  uint32_t len;    // bytes
};

// Element of k_psx_game_dispatch, sorted strictly by addr & 0x1FFFFFFF.
struct PsxGameDispatchEntry {
  uint32_t addr;         // KSEG0 address; lookups compare addr & 0x1FFFFFFF
  uint32_t resume_pc;    // 0 for a function start, else addr: stored in pc before fn runs
  uint32_t range_index;  // first code range the function was built from
  uint32_t range_count;  // 0 = never runs natively
  PsxGeneratedFn fn;
};

// What the runtime needs to know of the game unit besides its two tables.
struct PsxGameUnit {
  const PsxGameDispatchEntry* dispatch;  // k_psx_game_dispatch
  uint32_t dispatch_count;
  const PsxGameCodeRange* code_ranges;  // k_psx_game_code_ranges
  uint32_t code_range_count;
  uint32_t text_lo;    // physical address of the first 2 KB page of the executable's text
  uint32_t text_size;  // bytes of text from text_lo, whole 2 KB pages
  // SHA-256 (64 lower-case hex digits) of the executable's text, the bytes after its header,
  // that the unit was made from; empty when not known. The unit runs over no other text.
  const char* exe_sha256;
};

// ---- Runtime globals that generated code touches ----
extern uint32_t g_psx_last_fn_entry;    // start address of the function last entered
extern uint32_t g_debug_last_store_pc;  // guest pc of the store being executed
extern int32_t g_psx_cps_mode;          // 1 once a dispatch unit's initialiser ran

// ---- Dispatcher state ----
extern int32_t g_psx_dispatch_depth;  // dispatcher activations on the host stack
extern int32_t g_psx_call_bail;       // 1 while a call bail unwinds nested activations
extern uint64_t g_psx_bail_first;     // bails started
extern uint64_t g_psx_bail_resolved;  // bails that found their activation
extern uint64_t g_psx_bail_flattened;  // bails turned into a plain jump by the outermost activation
extern uint64_t g_psx_bail_anomaly;    // bails still pending when an interrupt was delivered
extern uint64_t g_dispatch_static_hits;     // calls made through the BIOS table
extern uint64_t g_psx_game_native_calls;    // compiled game functions run through the dispatcher
extern uint32_t g_debug_current_func_addr;  // key of the last BIOS table function called

// The BIOS call emulation hook: (ctx, physical address) -> nonzero when it took the call.
typedef int (*PsxBiosHleHookFn)(CPUState* ctx, uint32_t phys);
extern PsxBiosHleHookFn g_psx_bios_hle_hook;

// The game unit the lookups search; k_psx_game_unit when one is linked, else null.
extern const PsxGameUnit* g_psx_game_unit;

// ---- Dispatcher ----
// Runs guest code from pc. return_pc 0: until pc becomes 0. Otherwise a nested call that
// ends when the guest comes back to return_pc on the stack it was called with.
void psx_dispatch_impl(CPUState* ctx, uint32_t pc, uint32_t return_pc);
// The BIOS table key of an address: RAM mirrors folded, the kernel's ROM image onto its RAM
// copy and the shell's RAM copy onto its ROM image (windows of the active descriptor).
uint32_t psx_dispatch_key(uint32_t pc);
// 1 when pc is neither 0 nor the exception-return sentinel 0x80000048.
int psx_is_dispatchable(uint32_t pc);

// ---- Game lookups ----
int psx_game_address_in_text(uint32_t addr);  // the 2 KB page lies in the game's text
int psx_game_text_native_ok(uint32_t addr);   // compiled code at addr may run now
int psx_game_text_native_ok_full(uint32_t addr);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t pc);  // 1 handled, 0 the caller interprets
// The two halves of psx_dispatch_game_compiled, for a caller that asks first and runs later
// with nothing changed between: the entry at addr when its compiled code may run now (the
// question psx_game_text_native_ok answers, counted as it counts), else null; and the run of
// that entry (0 when it has no function).
const PsxGameDispatchEntry* psx_game_native_entry(uint32_t addr);
int psx_dispatch_game_entry(CPUState* ctx, uint32_t pc, const PsxGameDispatchEntry* e);
int psx_game_is_function_entry(uint32_t addr);  // a function start or a resume point
