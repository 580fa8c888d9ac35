// Guest clock and cycle charging, the load-overlap scoreboard, multiply/divide and GTE
// interlocks, device service and idle skip.
//
// Generated code, the interpreter and a few runtime units include this header and carry
// their own copies of the inline functions below, which run for every guest instruction.
// Keep it C-style: plain functions and plain data, nothing with a destructor.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"
#include "runtime/dma.h"                     // g_dma_exec_depth
#include "runtime/guest_code/data_shards.h"  // g_ds_recording
#include "runtime/guest_code/lockstep.h"     // g_ls_mode, g_ls_replay_active
#include "runtime/memory.h"

// ---- Clock state (emulation thread only) ----
extern uint64_t psx_cycle_count;         // committed guest cycles since boot
extern uint32_t g_psx_cyc_batch;         // charged, not yet committed
extern uint32_t g_psx_cyc_batch_limit;   // outside generated code: commit once the batch would reach it
extern int32_t g_psx_cyc_bb_defer;       // generated functions on the host stack; > 0 lifts the limit
extern uint64_t psx_next_service_cycle;  // devices are serviced by the commit that reaches it; 0 = next commit
extern int32_t psx_in_device_service;    // 1 while a service runs (2: conservative stepping); not re-entered
extern int32_t g_event_step_conservative;  // PSX_EVENT_STEP_CONSERVATIVE: devices stepped cycle by cycle

// Flags of the lockstep verifier and the data shards that the charging path obeys.

// Out-of-line parts reached from the inline functions.
void psx_advance_cycles_slow(uint32_t n);
void psx_devices_service_to_now(void);

// ---- Inline cycle functions ----

static inline uint64_t psx_get_cycle_count(void) { return psx_cycle_count + g_psx_cyc_batch; }

// The common tail of every charge: add m to the clock and service the devices when due.
static inline void psx_cyc_commit(uint32_t m) {
  if (g_event_step_conservative | g_ls_replay_active) {
    psx_advance_cycles_slow(m);
    return;
  }
  psx_cycle_count += m;
  if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
    psx_devices_service_to_now();
}

// Merge the batch with n and commit at once.
static inline void psx_advance_cycles(uint32_t n) {
  uint32_t b = g_psx_cyc_batch;
  if (b == 0) {
    if (n) psx_cyc_commit(n);
    return;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  uint32_t s = b + n;
  if (s < b) {  // the 32-bit sum would wrap: commit in two parts
    psx_cyc_commit(b);
    psx_cyc_commit(n);
  } else {
    psx_cyc_commit(s);
  }
}

static inline void psx_cyc_charge(uint32_t n) {
  if (g_ls_replay_active | g_event_step_conservative) {
    psx_advance_cycles(n);
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += n;
    return;
  }
  uint32_t b = g_psx_cyc_batch;
  uint32_t s = b + n;
  if (s < b) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cyc_commit(b);
    psx_cyc_commit(n);
    return;
  }
  if (g_psx_cyc_bb_defer > 0) {
    g_psx_cyc_batch = s;
    return;
  }
  if (b != 0) {
    if (s < g_psx_cyc_batch_limit) {
      g_psx_cyc_batch = s;
    } else {
      g_psx_cyc_batch = 0;
      g_psx_cyc_batch_limit = 0;
      psx_cyc_commit(s);
    }
    return;
  }
  // An empty batch may grow up to 64 cycles, and never past the next device service.
  uint32_t limit = 1;
  if (psx_next_service_cycle > psx_cycle_count) {
    uint64_t d = psx_next_service_cycle - psx_cycle_count;
    limit = d < 64 ? (uint32_t)d : 64;
  }
  g_psx_cyc_batch_limit = limit;
  if (n < limit) {
    g_psx_cyc_batch = n;
  } else {
    g_psx_cyc_batch_limit = 0;
    psx_cyc_commit(n);
  }
}

static inline void psx_cyc_batch_flush(void) {
  uint32_t b = g_psx_cyc_batch;
  if (b) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cyc_commit(b);
  }
}

// Leaving a generated function: only the outermost one commits.
static inline void psx_cyc_bb_defer_cleanup(void) {
  if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
  if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

// The low byte of the pending load's credit, read as the whole word it was stored as. Read
// next to the target byte before it, the compiler merges the two into one load across both
// fields, which the processor cannot serve from the two separate stores that wrote them: it
// stalls until they reach the cache.
static inline __attribute__((always_inline)) uint32_t psx_cyc_pending_credit(const CPUState* ctx) {
  uint32_t c = ctx->pending_load_credit;
  __asm__("" : "+r"(c));
  return c & 0xFFu;
}

// Ends the credit of every register in m (bit r for register r; register 0 has none).
// Generated code passes constant masks: those become one store per register even inside
// the largest generated function, where the compiler would otherwise keep the loop.
static inline __attribute__((always_inline)) void psx_cyc_end_credits(CPUState* ctx, uint32_t m) {
  if (__builtin_constant_p(m)) {
#pragma GCC unroll 32
    for (uint32_t r = 1; r < 32; ++r)
      if ((m >> r) & 1u) ctx->scoreboard[r] = 0;
    return;
  }
  for (m &= ~1u; m; m &= m - 1) ctx->scoreboard[__builtin_ctz(m)] = 0;
}

// Per-instruction step. reg_mask: bit r for every register the instruction reads or writes.
// An instruction in a load's shadow draws on that load's credit instead of costing a cycle;
// touching a register ends its credit; the pending load's credit lands on its register.
static inline void psx_cyc_step(CPUState* ctx, uint32_t reg_mask) {
  uint8_t slot = ctx->cur_slot;
  if (ctx->scoreboard[slot] > 0) --ctx->scoreboard[slot];
  else psx_cyc_charge(1);
  psx_cyc_end_credits(ctx, reg_mask);
  uint8_t t = ctx->pending_load_target;
  ctx->scoreboard[t] = (uint8_t)ctx->pending_load_credit;
  ctx->last_load_target = t;
  ctx->cur_slot |= t & 31;
  ctx->pending_load_target = 32;
}

static inline void psx_cyc_step(CPUState* ctx) { psx_cyc_step(ctx, 0); }

// Steps charged in one piece. The recompiler groups the steps of up to four instructions of
// one cache line where none but the last can see the clock, the scoreboard or a pending
// load; m0..m3 are their register masks in order (0 past n). Inside generated
// code (outside replay, conservative stepping and device service) a charge only grows the
// batch, so the group is one add, worked out here in closed form for the two cases that
// decide nearly every group:
//   - no load pending: the credit c of the current slot s pays for the steps up to and
//     including the first one that touches s's register (all n when none does), at most c
//     of them; that touch ends the credit;
//   - the group opens in a load's delay slot (current slot 0 without credit): the first step
//     costs a cycle and retires the load, whose credit then pays in the same way for the
//     following steps up to the first one that touches the loaded register.
// Every other register a step touches ends its credit. Returns 0, having done nothing, where
// neither case holds: the caller then steps one by one.
// The closed form itself, for callers that know the batch only grows (see above); refuses a
// sum that would wrap.
static inline __attribute__((always_inline)) int psx_cyc_run_group_body(CPUState* ctx, uint32_t n,
                                                                        uint32_t m0, uint32_t m1,
                                                                        uint32_t m2, uint32_t m3) {
  const uint32_t b = g_psx_cyc_batch;
  if (__builtin_expect(b + n < b, 0)) return 0;
  m0 &= ~1u;
  m1 &= ~1u;
  m2 &= ~1u;
  m3 &= ~1u;
  const uint32_t t = ctx->pending_load_target;
  const uint32_t all = m0 | m1 | m2 | m3;
  if (t == 32) {
    const uint32_t s = ctx->cur_slot;
    const uint32_t c = ctx->scoreboard[s];
    const uint32_t touch = ((m0 >> s) & 1u) | (((m1 >> s) & 1u) << 1) | (((m2 >> s) & 1u) << 2) |
                           (((m3 >> s) & 1u) << 3);
    const uint32_t span = touch ? (uint32_t)__builtin_ctz(touch) + 1 : n;
    const uint32_t drawn = c < span ? c : span;
    g_psx_cyc_batch = b + n - drawn;
    psx_cyc_end_credits(ctx, all);
    ctx->scoreboard[s] = (uint8_t)(touch ? 0 : c - drawn);
    ctx->scoreboard[32] = (uint8_t)psx_cyc_pending_credit(ctx);
    ctx->last_load_target = 32;
    return 1;
  }
  if (ctx->cur_slot | ctx->scoreboard[0]) return 0;
  const uint32_t c = psx_cyc_pending_credit(ctx);
  const uint32_t touch = ((m1 >> t) & 1u) | (((m2 >> t) & 1u) << 1) | (((m3 >> t) & 1u) << 2);
  const uint32_t span = touch ? (uint32_t)__builtin_ctz(touch) + 1 : n - 1;
  const uint32_t drawn = c < span ? c : span;
  g_psx_cyc_batch = b + n - drawn;
  psx_cyc_end_credits(ctx, all);
  ctx->scoreboard[t] = (uint8_t)(touch ? 0 : c - drawn);
  ctx->cur_slot = (uint8_t)t;
  ctx->pending_load_target = 32;
  if (n > 1) {
    ctx->scoreboard[32] = (uint8_t)c;
    ctx->last_load_target = 32;
  } else {
    ctx->last_load_target = (uint8_t)t;
  }
  return 1;
}

static inline __attribute__((always_inline)) int psx_cyc_run_group(CPUState* ctx, uint32_t n,
                                                                   uint32_t m0, uint32_t m1,
                                                                   uint32_t m2, uint32_t m3) {
  if (__builtin_expect(((uint32_t)(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) |
                        (uint32_t)(g_psx_cyc_bb_defer <= 0)) != 0,
                       0))
    return 0;
  return psx_cyc_run_group_body(ctx, n, m0, m1, m2, m3);
}

// The same group as n steps with the register masks m0..m3 in order, exactly as one step after
// the other would charge them (the form the BIOS unit calls for every group).
void psx_cyc_run_steps(CPUState* ctx, uint32_t n, uint32_t m0, uint32_t m1, uint32_t m2, uint32_t m3);

// Timing of a main-RAM load: its own step, then 7 cycles (5 when it sits in another load's
// delay slot, whose credit it takes away: loads do not overlap loads).
static inline void psx_cyc_load_step_full(CPUState* ctx, uint32_t dest_reg, uint32_t reg_mask) {
  uint8_t slot = ctx->cur_slot;
  if (ctx->scoreboard[slot] > 0) --ctx->scoreboard[slot];
  else psx_cyc_charge(1);
  psx_cyc_end_credits(ctx, reg_mask);
  uint8_t p = ctx->pending_load_target;
  uint8_t t = (p == dest_reg) ? 0 : p;
  ctx->scoreboard[t] = (uint8_t)ctx->pending_load_credit;
  ctx->last_load_target = t;
  ctx->scoreboard[(t & 31) | ctx->cur_slot] = 0;
  ctx->cur_slot = 0;
  ctx->pending_load_target = 32;
  ctx->pending_load_credit = 5;
  psx_cyc_charge(5u | ((ctx->last_load_target >> 4) & 2u));
  ctx->pending_load_target = (uint8_t)dest_reg;
}

// The inline load step's work, once the batch is known to only grow and not to wrap.
static inline __attribute__((always_inline)) void psx_cyc_load_step_body(CPUState* ctx, uint32_t dest_reg,
                                                                         uint32_t reg_mask) {
  const uint32_t b = g_psx_cyc_batch;
  const uint32_t slot = ctx->cur_slot;
  const uint32_t c = ctx->scoreboard[slot];
  ctx->scoreboard[slot] = (uint8_t)(c ? c - 1 : 0);
  psx_cyc_end_credits(ctx, reg_mask);
  const uint32_t p = ctx->pending_load_target;
  const uint32_t t = (p == dest_reg) ? 0 : p;
  ctx->scoreboard[t] = (uint8_t)psx_cyc_pending_credit(ctx);
  ctx->last_load_target = (uint8_t)t;
  ctx->scoreboard[(t & 31) | slot] = 0;
  ctx->cur_slot = 0;
  ctx->pending_load_target = (uint8_t)dest_reg;
  ctx->pending_load_credit = 5;
  g_psx_cyc_batch = b + (c ? 0u : 1u) + (5u | ((t >> 4) & 2u));
}

// The same, small enough to sit in every load of generated code: there (outside replay,
// conservative stepping and device service) both charges only grow the batch, so they are
// added at once; anywhere else the full form above runs.
static inline __attribute__((always_inline)) void psx_cyc_load_step(CPUState* ctx,
                                                                    uint32_t dest_reg,
                                                                    uint32_t reg_mask) {
  if (__builtin_expect(
          ((uint32_t)(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) |
           (uint32_t)(g_psx_cyc_bb_defer <= 0) | (uint32_t)(g_psx_cyc_batch > 0xFFFFFFF7u)) != 0,
          0)) {
    psx_cyc_load_step_full(ctx, dest_reg, reg_mask);
    return;
  }
  psx_cyc_load_step_body(ctx, dest_reg, reg_mask);
}

// The bytes of a main-RAM load (little-endian) at p + off, read once its timing is charged
// (generated code that knows the load's cost when it is translated adds it to the batch
// itself). Generated loop copies form p where the copy is entered (psx_cyc_ram_k0 of the
// register the address was split at, when the loop leaves it alone; else of 0, the register
// added here): a pointer the compiler may keep or reload, but never has to build again on the
// chain.
static inline __attribute__((always_inline)) uint32_t psx_cyc_ram_word_at(const uint8_t* p,
                                                                          uint32_t off) {
  p += off;
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline __attribute__((always_inline)) uint16_t psx_cyc_ram_half_at(const uint8_t* p,
                                                                          uint32_t off) {
  p += off;
  return (uint16_t)(p[0] | (p[1] << 8));
}

static inline __attribute__((always_inline)) uint8_t psx_cyc_ram_byte_at(const uint8_t* p,
                                                                         uint32_t off) {
  return p[off];
}

// The same at a main-RAM address.
static inline __attribute__((always_inline)) uint32_t psx_cyc_ram_word(uint32_t addr) {
  return psx_cyc_ram_word_at(g_psx_ram, addr & 0x1FFFFFu);
}

static inline __attribute__((always_inline)) uint16_t psx_cyc_ram_half(uint32_t addr) {
  return psx_cyc_ram_half_at(g_psx_ram, addr & 0x1FFFFFu);
}

static inline __attribute__((always_inline)) uint8_t psx_cyc_ram_byte(uint32_t addr) {
  return psx_cyc_ram_byte_at(g_psx_ram, addr & 0x1FFFFFu);
}

// The same for an address in the first 2 MB of KSEG0 (0x80000000-0x801FFFFF, the whole access
// inside): indexed by the address itself, so that no mask lies on a chain of dependent loads.
static inline __attribute__((always_inline)) const uint8_t* psx_cyc_ram_k0(uint32_t addr) {
  return (const uint8_t*)((uintptr_t)g_psx_ram - 0x80000000u + addr);
}

static inline __attribute__((always_inline)) uint32_t psx_cyc_ram_word_k0(uint32_t addr) {
  return psx_cyc_ram_word_at(psx_cyc_ram_k0(addr), 0);
}

static inline __attribute__((always_inline)) uint16_t psx_cyc_ram_half_k0(uint32_t addr) {
  return psx_cyc_ram_half_at(psx_cyc_ram_k0(addr), 0);
}

static inline __attribute__((always_inline)) uint8_t psx_cyc_ram_byte_k0(uint32_t addr) {
  return *psx_cyc_ram_k0(addr);
}

// The same for an address given as base + off (mod 2^32), the two summed in 64 bits: a base
// that stays put over a loop then meets the RAM pointer once, outside the loop. Where the
// 64-bit sum lies in the 2 MB (psx_cyc_k0_split_in, last: the highest first byte the access
// may start at) it is the 32-bit address itself, whatever the split.
static inline __attribute__((always_inline)) int psx_cyc_k0_split_in(uint32_t base, uint32_t off, uint32_t last) {
  return (uint64_t)base + off - 0x80000000u <= last;
}

static inline __attribute__((always_inline)) const uint8_t* psx_cyc_ram_k0s(uint32_t base, uint32_t off) {
  return psx_cyc_ram_k0(base) + off;
}

static inline __attribute__((always_inline)) uint32_t psx_cyc_ram_word_k0s(uint32_t base, uint32_t off) {
  return psx_cyc_ram_word_at(psx_cyc_ram_k0(base), off);
}

static inline __attribute__((always_inline)) uint16_t psx_cyc_ram_half_k0s(uint32_t base, uint32_t off) {
  return psx_cyc_ram_half_at(psx_cyc_ram_k0(base), off);
}

static inline __attribute__((always_inline)) uint8_t psx_cyc_ram_byte_k0s(uint32_t base, uint32_t off) {
  return *psx_cyc_ram_k0s(base, off);
}

static inline uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  // The last three bytes of RAM go to the bus too, so a misaligned word never reads past it.
  if ((g_ls_mode | g_ds_recording) || (addr & 0x1F800000u) || (addr & 0x1FFFFFu) > 0x1FFFFCu)
    return psx_cyc_load_word_slow(ctx, addr, dest_reg, reg_mask);
  if (g_psx_load_delay < 0) psx_load_delay_enabled();
  if (g_psx_load_delay) psx_cyc_load_step(ctx, dest_reg, reg_mask);
  return psx_cyc_ram_word(addr);
}

static inline uint16_t psx_cyc_load_half(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  if ((g_ls_mode | g_ds_recording) || (addr & 0x1F800000u) || (addr & 0x1FFFFFu) > 0x1FFFFEu)
    return psx_cyc_load_half_slow(ctx, addr, dest_reg, reg_mask);
  if (g_psx_load_delay < 0) psx_load_delay_enabled();
  if (g_psx_load_delay) psx_cyc_load_step(ctx, dest_reg, reg_mask);
  return psx_cyc_ram_half(addr);
}

// A byte load from main RAM, timed inline like the word and half loads. Whatever else could
// tell the difference goes through psx_cyc_load_byte: another region, a lockstep run, data
// shard recording, a DMA in progress, or a per-load extra (PSX_POLL_PROOF) set or not yet read.
static inline uint8_t psx_cyc_load_byte_ram(CPUState* ctx, uint32_t addr, uint32_t dest_reg,
                                            uint32_t reg_mask) {
  if ((g_ls_mode | g_ls_replay_active | g_ds_recording | (int32_t)(g_dma_exec_depth > 0) |
       (int32_t)(g_psx_poll_proof_cycles != 0)) ||
      (addr & 0x1F800000u) || addr >= 0xC0000000u)
    return psx_cyc_load_byte(ctx, addr, dest_reg, reg_mask);
  if (g_psx_load_delay < 0) psx_load_delay_enabled();
  if (g_psx_load_delay) psx_cyc_load_step(ctx, dest_reg, reg_mask);
  return psx_cyc_ram_byte(addr);
}

// ---- Inline forms for a stretch of generated code ----
// The switches the inline cycle functions test on every step and load only change outside
// a stretch of generated code with no interrupt check, system call or call of another
// generated function in it (lockstep runs, data-shard recording, device service, a state
// load that resets the defer depth, the first read of a switch). Generated code reads them
// once where such a stretch begins (every block that a check or a resume enters, and after
// a system call) into this word, and the *_st forms below test its bits instead. A clear bit
// only sends an operation down the full path, which decides everything afresh.
enum : uint32_t {
  PSX_CYC_ST_BATCH = 1u,   // a charge only grows the batch (inside generated code, no replay,
                           // no conservative stepping, no device service)
  PSX_CYC_ST_LOADS = 2u,   // a main-RAM word or half load is timed inline (no lockstep, no
                           // data-shard recording, the load-delay model on)
  PSX_CYC_ST_BYTES = 4u,   // a main-RAM byte load too (and no replay, DMA or per-load extra)
  PSX_CYC_ST_ICACHE = 8u,  // the instruction cache is on and not under replay
  PSX_CYC_ST_ALL = 15u,    // every inline path open: where generated loop copies run
};
// The word itself: psx_cyc_inline_state (runtime/psx_generated_abi.h).

// Out-of-line copies of the full forms, where the *_st forms leave their fast path: the
// rare path costs a call instead of a copy of the whole charging logic in every load.
void psx_cyc_load_step_out(CPUState* ctx, uint32_t dest_reg, uint32_t reg_mask);
uint32_t psx_cyc_load_word_out(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask);
uint16_t psx_cyc_load_half_out(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask);
uint8_t psx_cyc_load_byte_ram_out(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask);
void psx_cyc_batch_flush_out(void);

// The batch flush of generated code, with add cycles charged on top first (0 where st lacks
// PSX_CYC_ST_BATCH): where the switches say a charge only grows the batch, neither replay nor
// conservative stepping nor a device service is running, so the commit is the plain one.
static inline __attribute__((always_inline)) void psx_cyc_batch_flush_st(uint32_t st, uint32_t add) {
  if (__builtin_expect(!(st & PSX_CYC_ST_BATCH), 0)) {
    g_psx_cyc_batch += add;
    psx_cyc_batch_flush();
    return;
  }
  const uint32_t b = g_psx_cyc_batch + add;
  if (b) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += b;
    if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
  }
}

static inline __attribute__((always_inline)) int psx_cyc_run_group_st(CPUState* ctx, uint32_t st, uint32_t n,
                                                                      uint32_t m0, uint32_t m1,
                                                                      uint32_t m2, uint32_t m3) {
  if (__builtin_expect(!(st & PSX_CYC_ST_BATCH), 0)) return 0;
  return psx_cyc_run_group_body(ctx, n, m0, m1, m2, m3);
}

static inline __attribute__((always_inline)) void psx_cyc_load_step_st(CPUState* ctx, uint32_t st,
                                                                       uint32_t dest_reg,
                                                                       uint32_t reg_mask) {
  if (__builtin_expect(!(st & PSX_CYC_ST_BATCH) || g_psx_cyc_batch > 0xFFFFFFF7u, 0)) {
    psx_cyc_load_step_out(ctx, dest_reg, reg_mask);
    return;
  }
  psx_cyc_load_step_body(ctx, dest_reg, reg_mask);
}

static inline __attribute__((always_inline)) uint32_t psx_cyc_load_word_st(CPUState* ctx, uint32_t st,
                                                                           uint32_t addr, uint32_t dest_reg,
                                                                           uint32_t reg_mask) {
  if (__builtin_expect((st & PSX_CYC_ST_LOADS) && !(addr & 0x1F800000u) && (addr & 0x1FFFFFu) <= 0x1FFFFCu, 1)) {
    psx_cyc_load_step_st(ctx, st, dest_reg, reg_mask);
    return psx_cyc_ram_word(addr);
  }
  return psx_cyc_load_word_out(ctx, addr, dest_reg, reg_mask);
}

static inline __attribute__((always_inline)) uint16_t psx_cyc_load_half_st(CPUState* ctx, uint32_t st,
                                                                           uint32_t addr, uint32_t dest_reg,
                                                                           uint32_t reg_mask) {
  if (__builtin_expect((st & PSX_CYC_ST_LOADS) && !(addr & 0x1F800000u) && (addr & 0x1FFFFFu) <= 0x1FFFFEu, 1)) {
    psx_cyc_load_step_st(ctx, st, dest_reg, reg_mask);
    return psx_cyc_ram_half(addr);
  }
  return psx_cyc_load_half_out(ctx, addr, dest_reg, reg_mask);
}

static inline __attribute__((always_inline)) uint8_t psx_cyc_load_byte_ram_st(CPUState* ctx, uint32_t st,
                                                                              uint32_t addr, uint32_t dest_reg,
                                                                              uint32_t reg_mask) {
  if (__builtin_expect((st & PSX_CYC_ST_BYTES) && !(addr & 0x1F800000u) && addr < 0xC0000000u, 1)) {
    psx_cyc_load_step_st(ctx, st, dest_reg, reg_mask);
    return psx_cyc_ram_byte(addr);
  }
  return psx_cyc_load_byte_ram_out(ctx, addr, dest_reg, reg_mask);
}

// Unaligned word loads and stores (little-endian MIPS I merges); the stores charge nothing,
// the instruction's own step does.
static inline uint32_t psx_lwl(CPUState* ctx, uint32_t addr, uint32_t old_value, uint32_t dest_reg, uint32_t reg_mask) {
  uint32_t w = psx_cyc_load_word(ctx, addr & ~3u, dest_reg, reg_mask);
  switch (addr & 3) {
    case 0: return (w << 24) | (old_value & 0x00FFFFFFu);
    case 1: return (w << 16) | (old_value & 0x0000FFFFu);
    case 2: return (w << 8) | (old_value & 0x000000FFu);
    default: return w;
  }
}

static inline uint32_t psx_lwr(CPUState* ctx, uint32_t addr, uint32_t old_value, uint32_t dest_reg, uint32_t reg_mask) {
  uint32_t w = psx_cyc_load_word(ctx, addr & ~3u, dest_reg, reg_mask);
  switch (addr & 3) {
    case 0: return w;
    case 1: return (w >> 8) | (old_value & 0xFF000000u);
    case 2: return (w >> 16) | (old_value & 0xFFFF0000u);
    default: return (w >> 24) | (old_value & 0xFFFFFF00u);
  }
}

static inline void psx_swl(CPUState* ctx, uint32_t addr, uint32_t value) {
  uint32_t a = addr & ~3u;
  uint32_t m = ctx->read_word(a);
  uint32_t w;
  switch (addr & 3) {
    case 0: w = (m & 0xFFFFFF00u) | (value >> 24); break;
    case 1: w = (m & 0xFFFF0000u) | (value >> 16); break;
    case 2: w = (m & 0xFF000000u) | (value >> 8); break;
    default: w = value; break;
  }
  ctx->write_word(a, w);
}

static inline void psx_swr(CPUState* ctx, uint32_t addr, uint32_t value) {
  uint32_t a = addr & ~3u;
  uint32_t m = ctx->read_word(a);
  uint32_t w;
  switch (addr & 3) {
    case 0: w = value; break;
    case 1: w = (m & 0x000000FFu) | (value << 8); break;
    case 2: w = (m & 0x0000FFFFu) | (value << 16); break;
    default: w = (m & 0x00FFFFFFu) | (value << 24); break;
  }
  ctx->write_word(a, w);
}

// ---- Multiply/divide and GTE interlocks ----
// Ready cycles and waits are measured against the whole clock, uncommitted batch included,
// so that where the batch happens to be committed (at block ends in generated code, every
// 64 cycles outside it) changes no result; a wait is committed together with the batch.

// Multiply latency by leading zeros of the operand: 0..11 -> 14, 12..20 -> 10, 21..23 -> 7.
inline constexpr uint8_t PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                               10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

// GTE command latency by the command's low six bits.
inline constexpr uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0, 0,  0,  7,  0,  0, 0, 0,  0,  5,  0, 0,  0,   // 0x00
    7,  7,  7, 18, 12, 0,  43, 0,  0, 0, 7,  16, 10, 0, 13, 0,  // 0x10
    29, 0,  0, 0,  0,  0,  0,  0,  4, 7, 16, 0,  0,  4, 4,  0,  // 0x20
    22, 0,  0, 0,  0,  0,  0,  0,  0, 0, 0,  0,  0,  4, 4,  38, // 0x30
};

static inline uint32_t psx_mult_latency_s(int32_t x) {
  uint32_t v = (uint32_t)(x ^ (x >> 31)) | 0x400u;
  return PSX_MULT_TAB24[__builtin_clz(v)];
}

static inline uint32_t psx_mult_latency_u(uint32_t x) { return PSX_MULT_TAB24[__builtin_clz(x | 0x400u)]; }

static inline uint64_t psx_muldiv_set(CPUState* ctx, uint32_t latency) {
  ctx->muldiv_ready_cycle = psx_get_cycle_count() + latency;
  return ctx->muldiv_ready_cycle;
}

// Before MFHI/MFLO. A one-cycle wait is absorbed; a longer one also eats the overlap credit
// the CPU is drawing on.
static inline void psx_muldiv_stall(CPUState* ctx) {
  uint64_t r = ctx->muldiv_ready_cycle;
  uint64_t c = psx_get_cycle_count();
  if (r <= c) return;
  if (r == c + 1) {
    ctx->muldiv_ready_cycle = r - 1;
    return;
  }
  uint32_t w = (uint32_t)(r - c);
  uint8_t* credit = &ctx->scoreboard[ctx->cur_slot];
  *credit = *credit > w ? (uint8_t)(*credit - w) : 0;
  psx_advance_cycles(w);
}

// The same where the current slot is known to hold no credit (generated code that follows the
// scoreboard itself, whose context may be behind on it): the wait eats no credit. 1 when the
// wait was committed (the clock moved, and the devices may have been serviced).
static inline __attribute__((always_inline)) int psx_muldiv_stall_nc(CPUState* ctx) {
  const uint64_t r = ctx->muldiv_ready_cycle;
  const uint64_t c = psx_get_cycle_count();
  if (r <= c) return 0;
  if (r == c + 1) {
    ctx->muldiv_ready_cycle = r - 1;
    return 0;
  }
  psx_advance_cycles((uint32_t)(r - c));
  return 1;
}

static inline uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 0x3F]; }

// Before MTC2, CTC2, LWC2 and SWC2.
static inline void psx_gte_stall(CPUState* ctx) {
  uint64_t c = psx_get_cycle_count();
  if (ctx->gte_ready_cycle > c) psx_advance_cycles((uint32_t)(ctx->gte_ready_cycle - c));
}

// At the end of every GTE command: wait for the previous one, then start this one's latency.
static inline void psx_gte_set(CPUState* ctx, uint32_t latency) {
  psx_gte_stall(ctx);
  ctx->gte_ready_cycle = psx_get_cycle_count() + latency;
}

// Before MFC2 and CFC2: behaves like a load whose data arrives when the GTE is ready.
static inline void psx_gte_read(CPUState* ctx, uint32_t dest_reg) {
  uint64_t c = psx_get_cycle_count();
  if (ctx->gte_ready_cycle <= c) {
    ctx->pending_load_credit = 0;
  } else {
    uint32_t w = (uint32_t)(ctx->gte_ready_cycle - c);
    ctx->pending_load_credit = w;
    psx_advance_cycles(w);
  }
  ctx->pending_load_target = (uint8_t)dest_reg;
}

// ---- Clock control (out of line) ----
int psx_cycle_replay_begin(uint64_t start_count);  // 1 when a window opened
uint64_t psx_cycle_replay_end(void);               // the count reached inside the window
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* ctx);  // ctx may be null
void psx_event_step_conservative_env_init(void);

// ---- Device service ----
// The post-load probe's switch: while it is 1 every service is counted, and every service that
// moves the devices forward counts as one advance of that many cycles (sum and largest).
extern int32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
extern uint64_t g_plp_adv_calls;
extern uint64_t g_plp_adv_sum;
extern uint32_t g_plp_adv_max_chunk;

// While set, the service takes none of its shortcuts: it asks every device for its horizon
// at every slice through the device table, as the plain algorithm does (the reference of the
// tests that compare the two).
extern int32_t g_psx_service_plain;

void psx_devices_mmio_sync(void);  // before every device-register access
// After every device-register access, once the device has seen it: a write (wrote 1) may have
// armed a counter, started a command, a transfer or a port byte, and a read may have done the
// same where a device says so (psx_devices_horizon_moved), so the next event may lie nearer
// than the horizon worked out before the access. The next service is worked out again from
// where the devices stand; else that event would wait for the service cap.
void psx_devices_mmio_done(int wrote);
// A device's next event may have moved other than through the bus's register accesses and
// the device service (a reset, a state load, a register written straight, the scheduled
// events raising a VBlank at an interrupt check, the debugger's reinsert): the next service
// asks every device afresh instead of starting from the horizon the last one ended with.
void psx_devices_horizon_moved(void);
// Before a read of a register that only device events change (the interrupt status and
// mask, the GPU status, the port status, a DMA channel's control word): commits the batch
// and steps the devices only when one of their events is due by now (asked afresh where
// another register access since the last horizon may have moved one) or they are not quiet
// between events; else they stay where they are, since stepping them would change nothing
// the read shows, and the next service catches them up from there.
void psx_devices_mmio_sync_poll(void);
// For a skip over a busy-wait: commits the batch, steps the devices to the clock where an event
// may lie on the way, and returns the cycles from the clock to their next event that can
// change the interrupt status bits in lines (the VBlank's always), with memory RAM (the
// DMA's), with port_status the controller port's status (with its line, bit 7); 0 when the
// devices are not quiet between events (a register's value may then change sooner) or are
// being stepped.
uint32_t psx_devices_cycles_to_event_on(uint32_t lines, int memory, int port_status);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

// ---- Idle skip (PSX_IDLE_SKIP beginning with "1") ----
extern int32_t g_idle_skip_enabled;   // -1 until read
extern int32_t g_idle_note_suppress;  // no observation while raised
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

// Checks the idle skip lets pass unwatched: after a long run of watched checks that found
// nothing to skip it rests, so that where there is nothing to skip (or another skip got there
// first) it costs next to nothing; each check with nothing pending counts the rest down.
extern uint32_t g_idle_skip_rest;
// Whether a check with nothing pending is the idle skip's to watch (counting a rest down).
static inline __attribute__((always_inline)) bool psx_idle_skip_watching(void) {
  if (g_idle_skip_enabled == 0) return false;
  if (g_idle_skip_rest == 0) return true;
  --g_idle_skip_rest;
  return false;
}

uint32_t psx_idle_cycles_to_next_observable_event(void);
int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState* ctx, uint32_t pc);  // at an interrupt check with nothing pending
