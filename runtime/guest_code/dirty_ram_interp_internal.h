// Shared between the routing (dirty_ram_interp.cpp) and the interpreter with its block
// dispatch (dirty_ram_interp_exec.cpp); nothing outside those two files includes it.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/psx_dispatch.h"

// Interpreted instructions run (g_dirty_ram_insns_run) when interrupts were last checked.
extern uint64_t g_last_dirty_irq_pump_insns;

// Compiled game code at addr (its entry e) run from the routing: nested in the mixed-depth
// count, in the compiled phase and between the function lockstep's enter and exit.
// -> 1 ran, 0 did not.
static inline int interp_run_compiled_entry(CPUState* ctx, uint32_t addr,
                                            const PsxGameDispatchEntry* e) {
  ++g_mixed_depth;
  ls_func_enter(addr, 0);
  const int32_t saved_phase = g_exec_phase;
  g_exec_phase = 3;
  const int ran = psx_dispatch_game_entry(ctx, addr, e);
  g_exec_phase = saved_phase;
  ls_func_exit(addr, ctx, ran);
  --g_mixed_depth;
  return ran;
}

// Two guest addresses that differ in their physical 29 bits.
// DIV and DIVU into HI/LO, with the processor's answers for a zero divisor and for
// 0x80000000 / -1 (no trap).
static inline void mips_div(CPUState* ctx, uint32_t a, uint32_t b) {
  const int32_t s = (int32_t)a, t = (int32_t)b;
  if (t == 0) {
    ctx->lo = s >= 0 ? 0xFFFFFFFFu : 1u;
    ctx->hi = a;
  } else if (a == 0x80000000u && t == -1) {
    ctx->lo = 0x80000000u;
    ctx->hi = 0;
  } else {
    ctx->lo = (uint32_t)(s / t);
    ctx->hi = (uint32_t)(s % t);
  }
}
static inline void mips_divu(CPUState* ctx, uint32_t a, uint32_t b) {
  if (b == 0) {
    ctx->lo = 0xFFFFFFFFu;
    ctx->hi = a;
  } else {
    ctx->lo = a / b;
    ctx->hi = a % b;
  }
}

static inline int masked_ne(uint32_t a, uint32_t b) {
  return ((a ^ b) & 0x1FFFFFFFu) != 0;
}

// The entry of addr in the table of interpreted entry points; claim: take a free slot when
// there is none yet. Null for address 0 and when the probe run is full.
DirtyRamPcEntry* pc_table_slot(uint32_t addr, int claim);

// The interrupt check at a place where the guest goes on at addr. The caller reads the
// outcome from pc and the bail flag; a check that cleared pc is taken back to addr.
void irq_check_at(CPUState* ctx, uint32_t addr, int site);
