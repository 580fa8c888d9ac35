// Routing of dispatched game addresses to compiled code, overlay code or the interpreter: the
// routing state, the table of interpreted entry points, the interrupt checks at hand-off
// points and the call contract; and precise slicing of generated blocks around interrupt
// points. The interpreter itself and its block dispatch are in dirty_ram_interp_exec.cpp.
//
// Emulation thread only; all state is plain static data.
#include "runtime/guest_code/dirty_ram_interp.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "gpu/ws_aspect_cone_math.h"
#include "mods/mod_runtime.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp_diag.h"
#include "runtime/guest_code/dirty_ram_interp_internal.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_icache.h"
#include "runtime/traps.h"

// ---- Routing state ----
int32_t g_dirty_interp_active = 0;
int32_t g_exec_phase = 0;
int32_t g_mixed_depth = 0;
uint32_t g_dirty_interp_chain_target = 0;
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_async_rfe_resume_pc = 0;
int32_t g_cosim_dirty_pump_site = 0;
int32_t g_nl_exit_code = 0;
uint32_t g_overlay_region_floor = 0x98000u;
uint32_t g_text_image_lo = 0x10000u;

uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_dirty_ram_quick_insns = 0;
uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_ram_native_handoffs = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;
uint64_t g_async_rfe_fire_count = 0;
uint64_t g_pczero_count = 0;
uint32_t g_pczero_addr = 0, g_pczero_ra = 0, g_pczero_in_exc = 0, g_pczero_async_rfe = 0,
         g_pczero_dirty_safe = 0;
uint64_t g_sentinel_reach_dirty = 0;
uint32_t g_sentinel_reach_async = 0;

uint32_t g_dirty_ram_last_unsupported_entry = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint32_t g_dirty_ram_last_unsupported_insns = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = "";

DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];

// Value of g_dirty_ram_insns_run when a hand-off or slice last reached its interrupt check.
// irq_check_at moves it even if the check itself is then skipped because this cycle was already
// checked.
uint64_t g_last_dirty_irq_pump_insns = 0;

// ---- Precise slicing state ----
int32_t g_psx_precise_slice = 0;
int32_t g_precise_mode = 0;
uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
uint32_t g_slice_entry_deliverable = 0;
uint32_t g_slice_last_block = 0;
uint32_t g_slice_last_first_pc = 0;
uint32_t g_slice_last_first_insn = 0;
uint64_t g_slice_last_committed = 0;
uint32_t g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0;
uint32_t g_slice_exit_pc = 0, g_slice_exit_reason = 0, g_slice_exit_iter = 0;
uint32_t g_slice_exit_dispatchable = 0, g_slice_exit_dirty = 0, g_slice_exit_in_text = 0,
         g_slice_exit_want = 0;
// Both stay at -1 until the environment has been read, which happens once, in the first slice
// request that passes the early exits of psx_slice_block_impl.
static int32_t s_precise_always = -1;
static int32_t s_precise_margin = -1;

// ---- Small helpers ----

static int env_begins_with_one(const char* name) {
  // Looks at the first character alone: "1" and "10" switch on, while "true", an empty value or an
  // unset variable leave it off.
  const char* v = getenv(name);
  return v && v[0] == '1';
}

// Tells whether the CPU would take an interrupt right now. cop0[12] is SR and cop0[13] is Cause; a
// software interrupt needs the same bit of 0x300 set in both. A hardware one needs a bit common to
// i_stat and i_mask plus SR bit 0x400. Either way SR bit 0 must be on and no exception may be in
// progress. With i_stat = i_mask = 1, SR 0x401 gives 1 and SR 0x001 gives 0.
static int irq_deliverable(const CPUState* ctx) {
  uint32_t sr = ctx->cop0[12];
  uint32_t soft = sr & ctx->cop0[13] & 0x300u;
  if (!soft && !(i_stat & i_mask)) return 0;
  if (!(sr & 1u) || psx_get_in_exception()) return 0;
  return (sr & 0x400u) || soft;
}

// ---- Routing ----

int dirty_ram_interp_is_active(void) {
  return g_dirty_interp_active;
}
uint32_t psx_exec_phase(void) {
  return (uint32_t)g_exec_phase;
}

// Finds the slot by linear probing, and with claim set takes the first empty one. The home index
// keeps the low 18 bits of the product, so the segment bits drop out: 0x80010000 and 0xA0010000
// both start at slot 0x10000 and share one entry. An empty slot ends the search, so entries must
// not be removed singly. Physical address 0 marks an empty slot and therefore cannot be stored.
DirtyRamPcEntry* pc_table_slot(uint32_t addr, int claim) {
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys == 0) return nullptr;
  uint32_t home = (addr * 227761u) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
  for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_PROBE; ++i) {
    DirtyRamPcEntry* e = &g_dirty_ram_pc_table[(home + i) & (DIRTY_RAM_PC_TABLE_SIZE - 1)];
    if (e->phys == phys) return e;
    if (e->phys == 0) {
      if (!claim) return nullptr;
      e->phys = phys;
      return e;
    }
  }
  // The probe limit is used up, which can happen even when claiming, so callers have to accept
  // null.
  return nullptr;
}

const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t addr) {
  return pc_table_slot(addr, 0);
}

// The interrupt check at a place where the guest goes on at addr. The caller reads the
// outcome from pc and the bail flag; a check that cleared pc is taken back to addr.
void irq_check_at(CPUState* ctx, uint32_t addr, int site) {
  g_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  ctx->pc = addr;
  if (!psx_interrupts_checked_at_current_cycle(addr)) {
    // A load still in its delay slot is committed first, so that an interrupt taken here finds the
    // finished register.
    dirty_ram_ld_delay_flush(ctx);
    // Saved and put back rather than cleared, so that a check made inside another one leaves the
    // outer resume address and site intact.
    uint32_t saved_safe = g_dirty_safe_resume_pc;
    int32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = addr;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = saved_safe;
    g_cosim_dirty_pump_site = saved_site;
  }
  // A pc of 0 means "the callee returned" to the callers, so a check that leaves 0 without a bail
  // must not be passed on as it is.
  if (!g_psx_call_bail && ctx->pc == 0 && addr != 0) {
    ctx->pc = addr;
    ++g_async_rfe_fire_count;
  }
}

int dirty_ram_pump_boundary(CPUState* ctx, uint32_t addr, int site) {
  irq_check_at(ctx, addr, site);
  if (g_psx_call_bail) return 1;
  if (ctx->pc != 0 && masked_ne(ctx->pc, addr)) return 1;
  // The test above ignores whatever masked_ne masks off, so pc is rewritten to the exact form of
  // addr the caller asked for.
  ctx->pc = addr;
  return 0;
}

int dirty_ram_finish_call_return(CPUState* ctx, uint32_t return_addr, uint32_t* next) {
  // irq_check_at overwrites pc with the return address. When nothing was redirected the earlier pc
  // is put back, and the caller learns where to go on from *next alone.
  uint32_t kept = ctx->pc;
  irq_check_at(ctx, return_addr, 5);
  if (g_psx_call_bail) return 1;
  if (ctx->pc != 0 && masked_ne(ctx->pc, return_addr)) return 1;
  ctx->pc = kept;
  *next = return_addr;
  return 0;
}

int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t return_addr, uint32_t* next) {
  // Cleared so that pc tells the outcome afterwards: still 0 means the target returned, anything
  // else is an address left for the dispatcher.
  ctx->pc = 0;
  int32_t saved_phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(ctx, target, return_addr);
  g_exec_phase = saved_phase;
  if (g_psx_call_bail) {
    g_nl_exit_code = 11;
    return 1;
  }
  if (ctx->pc != 0) {
    g_nl_exit_code = 12;
    return 1;
  }
  // Set before the interrupt check, so 13 also stands when the call returned but the check then
  // redirected the guest and the result is 1.
  g_nl_exit_code = 13;
  irq_check_at(ctx, return_addr, 5);
  if (g_psx_call_bail) return 1;
  if (!masked_ne(ctx->pc, return_addr)) {
    ctx->pc = 0;
    *next = return_addr;
    return 0;
  }
  return 1;
}

// A call counts as returned when both sp and ra match what the caller expects. Otherwise a bail
// starts, and each compiled caller is expected to leave in turn until one recognises pc as its own
// return address with its own sp. For example, a callee that ends with ra = 0x80030000 where
// 0x80012348 was expected sets pc = 0x80030000; the outer call made with return address 0x80030000
// and the current sp then clears the bail and goes on normally.
int psx_call_contract(CPUState* ctx, uint32_t return_addr, uint32_t sp_before) {
  if (g_psx_call_bail) {
    // The stack pointer is compared too, because a recursive function has the same return address
    // in several frames and only one of them is the right one.
    if (!masked_ne(ctx->pc, return_addr) && ctx->gpr[29] == sp_before) {
      ++g_psx_bail_resolved;
      g_psx_call_bail = 0;
      ctx->pc = 0;
      return 0;
    }
    return 1;
  }
  if (ctx->gpr[29] == sp_before && !masked_ne(ctx->gpr[31], return_addr)) return 0;
  g_psx_call_bail = 1;
  ++g_psx_bail_first;
  psx_bail_record(return_addr, sp_before, ctx->gpr[31], ctx->gpr[29]);
  ctx->pc = ctx->gpr[31];
  return 1;
}

int interp_enter_compiled(CPUState* ctx, uint32_t addr) {
  if (addr == 0x8001A954u) dirty_ram_site_note(&g_site_interp);
  // An accepted text check counts nothing, so the entry it finds is the one to run.
  const PsxGameDispatchEntry* e = psx_game_native_entry(addr);
  return e ? interp_run_compiled_entry(ctx, addr, e) : 0;
}

// ---- Precise slicing ----

void psx_precise_slice_init_from_env(void) {
  g_psx_precise_slice = env_begins_with_one("PSX_PRECISE_SLICE");
}

// Tells whether the dispatcher can start at a: outside the game text, on a dirty page, or at a
// function entry. An address in the middle of an unchanged compiled function fails all three, so a
// slice has to keep interpreting there.
static int slice_dispatchable(uint32_t a) {
  return !psx_game_address_in_text(a) || dirty_ram_is_dirty(a & 0x1FFFFFFFu) ||
         psx_game_is_function_entry(a);
}

// Takes the deliverable interrupt with the guest about to run at a; -> where it goes on.
static uint32_t slice_take_interrupt(CPUState* ctx, uint32_t a) {
  // The cycle and interrupt registers are recorded before the check, since taking the interrupt
  // can change them.
  g_slice_last_committed = psx_cycle_count;
  g_slice_last_istat = i_stat;
  g_slice_last_imask = i_mask;
  g_slice_last_sr = ctx->cop0[12];
  g_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  dirty_ram_ld_delay_flush(ctx);
  ctx->pc = a;
  uint32_t saved_safe = g_dirty_safe_resume_pc;
  int32_t saved_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = a;
  g_cosim_dirty_pump_site = 7;
  psx_check_interrupts(ctx);
  g_dirty_safe_resume_pc = saved_safe;
  g_cosim_dirty_pump_site = saved_site;
  if (ctx->pc == 0) {
    ctx->pc = a;
    ++g_async_rfe_fire_count;
  }
  ++g_slice_irq_taken;
  return ctx->pc;
}

int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t instruction_count, int force) {
  // g_precise_mode is set while a slice runs, so generated code reached from inside it cannot
  // start a second one.
  if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
  if (s_precise_always < 0) {
    s_precise_always = env_begins_with_one("PSX_PRECISE_ALWAYS");
    // A missing, negative or non-numeric margin becomes 0, and a huge one is held at the largest
    // int32_t.
    const char* v = getenv("PSX_PRECISE_MARGIN");
    long m = v ? strtol(v, nullptr, 10) : 0;
    s_precise_margin = m < 0 ? 0 : (m > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)m);
  }
  int deliverable = irq_deliverable(ctx);
  // The block runs natively when no event can fall inside it. With 20 instructions and no margin,
  // an event 35 cycles away returns 0, while one exactly 20 cycles away is sliced.
  if (!deliverable && !s_precise_always && !force) {
    uint32_t sum = instruction_count + (uint32_t)s_precise_margin;
    // A sum that wrapped would look small and let a long block run natively across an event, so it
    // is held at the maximum.
    if (sum < instruction_count) sum = 0xFFFFFFFFu;
    if (cycles_to_next_event() > sum) return 0;
  }

  g_slice_entry_deliverable = (uint32_t)deliverable;
  ++g_slice_fired;
  ctx->pc = block_pc;
  const int32_t saved_precise = g_precise_mode;
  const int32_t saved_active = g_dirty_interp_active;
  const int32_t saved_phase = g_exec_phase;
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  g_slice_last_block = block_pc;
  g_slice_last_first_pc = block_pc;
  g_slice_last_first_insn = fetch_word(block_pc & 0x1FFFFFFFu);
  g_slice_exit_pc = block_pc;
  g_slice_exit_reason = 0;
  g_slice_exit_iter = 0;
  g_slice_exit_want = 0;
  g_slice_exit_dispatchable = 0;
  g_slice_exit_dirty = (uint32_t)dirty_ram_is_dirty(block_pc & 0x1FFFFFFFu);
  g_slice_exit_in_text = (uint32_t)psx_game_address_in_text(block_pc);

  uint32_t cur = block_pc;
  uint32_t iter = 0;
  int taken = 0;
  for (;;) {
    // Handles an interrupt already due before the first instruction; later passes have tested for
    // one after the instruction before. At most one interrupt is taken per slice, which taken
    // enforces.
    if (!taken && irq_deliverable(ctx)) {
      cur = slice_take_interrupt(ctx, cur);
      if (slice_dispatchable(cur)) {
        g_slice_exit_reason = 1;
        g_slice_exit_want = 1;
        break;
      }
      taken = 1;
      if (++iter >= 200000u) {
        g_slice_exit_reason = 4;
        iter = 200000u;
        break;
      }
      continue;
    }

    // Cleared before each instruction, because the test after the call must see a refusal of this
    // one only.
    g_unsupported_seen = 0;
    uint32_t next;
    int res = exec_one_fetched(ctx, cur, fetch_word(cur & 0x1FFFFFFFu), &next);
    ++g_dirty_ram_insns_run;
    if (g_unsupported_seen) {
      g_unsupported_seen = 0;
      g_slice_exit_reason = 2;
      // A plain instruction that was refused leaves pc where it was: it is passed over.
      cur = (res && ctx->pc != cur) ? ctx->pc : next;
      break;
    }
    cur = res ? ctx->pc : next;
    // The instruction may have moved the clock or changed the interrupt registers, so the test is
    // repeated at the exact address where the guest would go on.
    if (!taken && irq_deliverable(ctx)) {
      uint32_t to = slice_take_interrupt(ctx, cur);
      if (to) cur = to;
      g_slice_exit_want = 1;
      taken = 1;
    }
    ctx->pc = cur;

    if (g_psx_call_bail) {
      g_slice_exit_reason = 3;
      break;
    }
    // Straight-line code goes on even over dispatchable addresses until a control transfer or an
    // interrupt has happened. After that, the first address the dispatcher accepts ends the slice.
    // A jump to a function entry therefore stops at once, while a branch inside a clean compiled
    // function keeps interpreting.
    if ((!taken && !res) || !slice_dispatchable(cur)) {
      if (++iter >= 200000u) {
        if (!g_slice_exit_reason) g_slice_exit_reason = 4;
        iter = 200000u;
        break;
      }
      continue;
    }
    g_slice_exit_reason = 1;
    g_slice_exit_want = 1;
    break;
  }

  ctx->pc = cur;
  g_slice_exit_pc = cur;
  g_slice_exit_iter = iter;
  g_slice_exit_dispatchable = (uint32_t)slice_dispatchable(cur);
  g_slice_exit_dirty = (uint32_t)dirty_ram_is_dirty(cur & 0x1FFFFFFFu);
  g_slice_exit_in_text = (uint32_t)psx_game_address_in_text(cur);
  // Compiled code may run next and knows nothing of the interpreter's delayed load, so it is
  // committed before leaving.
  dirty_ram_ld_delay_flush(ctx);
  g_precise_mode = saved_precise;
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
  return 1;
}
