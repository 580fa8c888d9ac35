// What generated code is compiled against: the records and symbols each generated unit
// provides, and (through the runtime headers included here) every runtime function and
// global that generated code calls or touches. Every generated file includes this header.
//
// Two units, each a set of function files plus one dispatch unit with its tables:
//   BIOS unit: OpenBIOS_func_XXXXXXXX (physical key: 1FC0xxxx ROM code, 0000xxxx kernel code
//     run from RAM) and OpenBIOS_func_XXXXXXXX_cont_YYYYYYYY continuation stubs (YYYYYYYY the
//     resume address in KSEG1 ROM form, also for kernel code), with the tables below.
//   Game unit: func_XXXXXXXX (KSEG0 address) and psx_alias_body_XXXXXXXX, with its tables.
// A unit's dispatch file defines its tables and records; the BIOS unit's two entry points
// call psx_dispatch_impl (the dispatcher is the runtime's), and each unit has a start-up
// initialiser that sets g_psx_cps_mode to 1 before main runs.
//
// The runtime refers to the units' records weakly, so that a program without a game unit
// (everything then runs in the interpreter) still links. A weak reference never pulls a
// member out of a static library: link the generated units as object files.
//
// Plain C-style data and functions only.
#pragma once

#include <stdint.h>

#include "gpu/gte.h"  // gte_execute and the COP2 transfers
#include "runtime/cpu_state.h"
#include "runtime/guest_code/data_shards.h"  // g_ds_recording: loads take the slow path
#include "runtime/guest_code/dirty_ram_interp.h"  // g_psx_precise_slice, psx_slice_block_impl
#include "runtime/guest_code/lockstep.h"     // g_ls_mode: loads take the slow path
#include "runtime/interrupts.h"  // psx_check_interrupts_at, psx_rfe_mark_escape, psx_restore_state_escape
#include "runtime/memory.h"      // g_psx_ram, g_psx_load_delay, the out-of-line timed loads
#include "runtime/psx_bios_backend.h"  // PsxDispatchEntry, PsxKernelBody, PsxBiosImage, PsxBiosBackend
#include "runtime/psx_cycles.h"        // the inline cycle functions, mul/div and GTE interlocks
#include "runtime/psx_dispatch.h"      // game records, dispatcher, game lookups, g_psx_last_fn_entry
#include "runtime/psx_icache.h"        // psx_icache_fetch
#include "runtime/traps.h"             // psx_syscall, psx_break, psx_arith_overflow, ...

// ---- BIOS unit ----
// Sorted by key, keys unique; a key for every function start and resume point.
extern const PsxDispatchEntry dispatch_table[];
// Sorted by entry, one per kernel key.
extern const PsxKernelBody OpenBIOS_psx_bios_kernel_bodies[];
// The descriptor of the image the unit was made from (values from the built image).
extern const PsxBiosImage OpenBIOS_psx_bios_image;
// {&OpenBIOS_psx_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,
//  OpenBIOS_psx_bios_kernel_bodies, its count, dispatch_table, its count}
extern const PsxBiosBackend OpenBIOS_psx_bios_backend;
void OpenBIOS_psx_dispatch(CPUState* ctx, uint32_t pc);                         // psx_dispatch_impl(ctx, pc, 0)
void OpenBIOS_psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_pc);  // psx_dispatch_impl(ctx, pc, return_pc)
void psx_cps_mark_bios_ctor(void);

// ---- Game unit ----
// Sorted strictly by addr & 0x1FFFFFFF; an entry for every function start and resume point.
extern const PsxGameDispatchEntry k_psx_game_dispatch[];
extern const PsxGameCodeRange k_psx_game_code_ranges[];
// {k_psx_game_dispatch, its count, k_psx_game_code_ranges, its count, text window}
extern const PsxGameUnit k_psx_game_unit;
void psx_cps_mark_game_ctor(void);

// ---- Inline helpers ----
// (The *_st constant loads leave their fast path through psx_cyc_load_word_out and
// psx_cyc_load_half_out: for an address whose whole access lies in main RAM those decide
// exactly as psx_gen_load_word_const and psx_gen_load_half_const do.)

// The switches generated code reads once where a stretch of it begins (psx_cycles.h).
static inline __attribute__((always_inline)) uint32_t psx_cyc_inline_state(void) {
  if (g_psx_load_delay < 0) psx_load_delay_enabled();
  uint32_t st = 0;
  if (!(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) && g_psx_cyc_bb_defer > 0)
    st |= PSX_CYC_ST_BATCH;
  if (!(g_ls_mode | g_ds_recording) && g_psx_load_delay > 0) {
    st |= PSX_CYC_ST_LOADS;
    if (!(g_ls_replay_active | (int32_t)(g_dma_exec_depth > 0) | (int32_t)(g_psx_poll_proof_cycles != 0)))
      st |= PSX_CYC_ST_BYTES;
  }
  if (g_psx_icache_active > 0 && !g_ls_replay_active) st |= PSX_CYC_ST_ICACHE;
  return st;
}

// 0 where a block may follow the scoreboard itself from here (the recompiler's plain entry,
// tools/recompiler/cycle_model.h): a charge only grows the batch, which the block's own adds
// cannot wrap, no load is pending, the last one was handed on to no register, and neither the
// current slot nor slot 0 (the current one after the next load) holds credit, so that every
// step costs one cycle until the next load. 1 otherwise: the block then takes the ordinary
// step forms. The two target bytes are read one by one, not as one 16-bit load that two
// separate byte stores just before could not serve.
static inline __attribute__((always_inline)) uint32_t psx_cyc_plain_dyn(const CPUState* ctx, uint32_t st) {
  uint32_t pending = ctx->pending_load_target;
  __asm__("" : "+r"(pending));
  const uint32_t quiet = (pending ^ 32u) | (ctx->last_load_target ^ 32u) | ctx->scoreboard[ctx->cur_slot] |
                         ctx->scoreboard[0];
  return (uint32_t)(((st & PSX_CYC_ST_BATCH) == 0) | (quiet != 0) | (g_psx_cyc_batch >= 0x80000000u));
}


// A load from a main-RAM address known when the code was translated: the inline timing, then
// the bytes straight from g_psx_ram, unless lockstep or data-shard recording wants the bus.
// Only for addresses whose whole access lies inside the 2 MB.
static inline uint32_t psx_gen_load_word_const(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  if (g_ls_mode | g_ds_recording) return psx_cyc_load_word_slow(ctx, addr, dest_reg, reg_mask);
  if (g_psx_load_delay < 0) psx_load_delay_enabled();
  if (g_psx_load_delay) psx_cyc_load_step(ctx, dest_reg, reg_mask);
  return psx_cyc_ram_word(addr);
}

static inline uint16_t psx_gen_load_half_const(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  if (g_ls_mode | g_ds_recording) return psx_cyc_load_half_slow(ctx, addr, dest_reg, reg_mask);
  if (g_psx_load_delay < 0) psx_load_delay_enabled();
  if (g_psx_load_delay) psx_cyc_load_step(ctx, dest_reg, reg_mask);
  return psx_cyc_ram_half(addr);
}

static inline __attribute__((always_inline)) uint32_t psx_gen_load_word_const_st(CPUState* ctx, uint32_t st, uint32_t addr,
                                                                               uint32_t dest_reg, uint32_t reg_mask) {
  if (__builtin_expect(!(st & PSX_CYC_ST_LOADS), 0)) return psx_cyc_load_word_out(ctx, addr, dest_reg, reg_mask);
  psx_cyc_load_step_st(ctx, st, dest_reg, reg_mask);
  return psx_cyc_ram_word(addr);
}

static inline __attribute__((always_inline)) uint16_t psx_gen_load_half_const_st(CPUState* ctx, uint32_t st, uint32_t addr,
                                                                               uint32_t dest_reg, uint32_t reg_mask) {
  if (__builtin_expect(!(st & PSX_CYC_ST_LOADS), 0)) return psx_cyc_load_half_out(ctx, addr, dest_reg, reg_mask);
  psx_cyc_load_step_st(ctx, st, dest_reg, reg_mask);
  return psx_cyc_ram_half(addr);
}
