// Interrupt controller and exception entry: I_STAT/I_MASK and the CPU's interrupt line,
// VBlank and SPU sample events, the interrupt checks (the guest's only safe points) and
// the delivery that runs the guest's exception handler nested on the host stack.
//
// Generated code reaches this header through runtime/psx_dispatch.h: keep it C-style.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"
#include "runtime/guest_code/lockstep.h"  // g_ls_suppress_record
#include "runtime/memory.h"               // i_stat, i_mask
#include "runtime/psx_cycles.h"           // the batch, g_idle_skip_enabled
#include "runtime/psx_poll_skip.h"        // psx_poll_skip_loop_service

// ---- Clock-facing events ----
extern uint32_t vblank_cycles;  // VBlank period: 564,480 (NTSC) or 677,376 (PAL)
extern uint64_t g_vblank_raise_count;
void interrupts_init(void);
void interrupts_resync_after_restore(void);  // after a state load has put the registers back
uint32_t interrupts_cycles_to_vblank(void);
// Cycles until a due VBlank that a memory-card transfer holds back is let through for the
// transfer's silence alone; 0 when none is due or a handler holds it back.
uint32_t interrupts_vblank_card_hold_cycles(void);
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events(void);
// The ports' byte sequence number the scheduled events last saw: a port byte not yet seen is
// stamped with the clock of the next service (it holds VBlank back during a card transfer).
extern uint32_t g_port_seq_seen;
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t cycles);
uint32_t psx_spu_sample_event_cycles_to_next(void);  // all ones when the events are off
void psx_spu_sample_event_service(void);
// The SPU's control register, told by the SPU whenever it changes (a write, its reset, a
// state load): the sample events run only while its interrupt enable (bit 6) is set.
void psx_spu_sample_event_note_ctrl(uint32_t ctrl);
void psx_set_midframe_audio_pump(void (*pump)(void));
uint32_t cycles_to_next_event(void);  // nearest interrupt horizon of the enabled lines
int psx_get_in_exception(void);       // 1 while the guest's exception handler runs

// Interrupt lines (bits of i_stat and i_mask): 0 VBlank, 2 CD-ROM, 3 DMA, 4..6 root
// counters, 7 controller ports, 9 SPU. The CPU sees one line: Cause bit 10 (IP2), set while
// any enabled line is pending.
void psx_irq_raise(uint32_t irq, uint32_t source);
uint32_t* psx_irq_refresh_cause_ip2(void);  // -> the registered Cause word, null when none
void psx_irq_set_cause_ptr(uint32_t* cause);

// ---- Interrupt checks and exception escapes ----
extern int32_t g_rfe_escape_pending;  // the handler executed RFE: unwind to the exception entry
extern uint32_t
    g_exc_escape_reason;  // 0 real resume pc, 1 RFE, 2 system call in the handler, 3 sentinel
extern uint32_t g_exception_real_epc;
extern uint64_t g_exc_setjmp_epoch;
extern void* g_exception_owner_fiber;        // the fiber the innermost entry runs on
extern int32_t g_pending_exception_longjmp;  // escape value waiting for the owner fiber
extern uint64_t g_irq_deliver_count;
extern uint64_t g_vblank_deliver_count;
extern uint64_t g_cdrom_deliver_count;
// Checks the nested-exception gate refused, by the first reason it found: two entries deep,
// a return from exception pending, an escape reason set, interrupts disabled (IEc clear).
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

// Before every taken control transfer of generated code; resume_pc is its target.
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc);
void psx_check_interrupts(CPUState* ctx);  // at the end of every top-level dispatch
// The two common outcomes of a check, decided inline where generated code checks: nothing
// pending (with idle skip off or resting), or something pending that SR masks. Either ends the check
// after its counters, exactly as the full check would, unless a netplay session, a running
// handler or a waiting thread switch (g_psx_irq_gate), the lockstep recorder or a due
// safe-point poll needs the full one.
// PSX_IRQ_GATE_POLL in the gate also sends checks to the full one: set by a read of a register
// the busy-wait skip (runtime/psx_poll_skip.h) can stand in for, by the device service a loop's
// run of inline checks meets (and now and then by any service) and by the skip itself, so that
// it sees the checks of a loop that waits.
extern uint8_t g_psx_irq_gate;
inline constexpr uint8_t PSX_IRQ_GATE_POLL = 0x80u;
// Fast exits since init; every 16,384th runs the polls. Unsigned, so that it wraps (2^32 is a
// multiple of the period) where a game runs long enough to count past 2^31 (some 14 minutes).
extern uint32_t g_psx_irq_fast_maint;
extern uint64_t g_psx_irq_fast_none_inline, g_psx_irq_fast_sr_inline;
// The inline part of that check alone: 1 when it ended there; 0 when the full check must
// run (the caller then calls psx_check_interrupts_at itself). Nothing on the inline path (a
// commit of the batch and the device service it may run, the counters) changes a switch that
// generated code reads once per stretch, or the scoreboard, so a loop's back edge may go on
// with the switches and the timing state it had.
//
// *win: how many of the checks that follow end as this one did, if nothing but their own
// counters changes in between (see psx_check_interrupts_fast_loop_st): after "nothing
// pending" the checks up to the next safe-point poll, otherwise 0.
// gate: the gate's bits that apply (the busy-wait skip's PSX_IRQ_GATE_POLL only where the
// full check can hand the loop to the skip).
static inline __attribute__((always_inline)) int psx_check_interrupts_fast_tail_gw(CPUState* ctx,
                                                                                   uint32_t* win,
                                                                                   uint32_t gate) {
  const uint32_t pending = i_stat & i_mask;
  const uint32_t sr = ctx->cop0[12];
  *win = 0;
  if (__builtin_expect((gate | (uint32_t)(g_ls_suppress_record > 0) |
                        (uint32_t)(((g_psx_irq_fast_maint + 1u) & 16383u) == 0)) == 0,
                       1)) {
    if (pending == 0) {
      if ((sr & ctx->cop0[13] & 0x300u) == 0 && !psx_idle_skip_watching()) {
        ++g_psx_irq_fast_none_inline;
        ++g_psx_irq_fast_maint;
        *win = (0u - (g_psx_irq_fast_maint + 1u)) & 16383u;
        return 1;
      }
    } else if ((sr & 0x401u) != 0x401u) {
      ++g_psx_irq_fast_sr_inline;
      ++g_psx_irq_fast_maint;
      return 1;
    }
  }
  return 0;
}

static inline __attribute__((always_inline)) int psx_check_interrupts_fast_tail_w(CPUState* ctx,
                                                                                  uint32_t* win) {
  return psx_check_interrupts_fast_tail_gw(ctx, win, g_psx_irq_gate);
}

static inline __attribute__((always_inline)) int psx_check_interrupts_fast_tail(CPUState* ctx) {
  uint32_t win;
  return psx_check_interrupts_fast_tail_w(ctx, &win);
}

// The same for a check whose full form is psx_check_interrupts itself (the interpreter's),
// which never hands a loop to the busy-wait skip: the skip's asking for the full check does
// not apply there, and nothing there would clear it.
static inline __attribute__((always_inline)) int psx_check_interrupts_fast_tail_unwatched(
    CPUState* ctx) {
  uint32_t win;
  return psx_check_interrupts_fast_tail_gw(ctx, &win,
                                           g_psx_irq_gate & (uint32_t)(uint8_t)~PSX_IRQ_GATE_POLL);
}

static inline __attribute__((always_inline)) int psx_check_interrupts_fast_try(CPUState* ctx) {
  psx_cyc_batch_flush();
  return psx_check_interrupts_fast_tail(ctx);
}

// The same where generated code knows its switches st, with add cycles to charge first.
static inline __attribute__((always_inline)) int psx_check_interrupts_fast_try_st(CPUState* ctx, uint32_t st,
                                                                                  uint32_t add) {
  psx_cyc_batch_flush_st(st, add);
  return psx_check_interrupts_fast_tail(ctx);
}

// The back edge of a loop in generated code, as psx_check_interrupts_fast_try_st, with *win
// as the last check left it. Between two checks of a loop that runs nothing out of line
// (dyn == 0: no device access, fetch or slow load, and no store outside main RAM, where
// generated code zeroes *win) only the clock moves; while it stays short of the next device
// service and *win lasts, the check can only end as the last one did, so it is its counters:
// 2, the loop goes on as it was. batch_free: the loop's pass charges add and nothing else, so
// the batch and its limit, 0 where the window opened, are 0 still. open: a window may open
// (generated code that offers precise slices at block starts keeps none).
static inline __attribute__((always_inline)) int psx_check_interrupts_fast_loop_st(CPUState* ctx, uint32_t st,
                                                                                  uint32_t add, uint32_t* win,
                                                                                  uint32_t dyn, uint32_t open,
                                                                                  uint32_t batch_free) {
  if (__builtin_expect(((*win != 0) & (dyn == 0) & ((st & PSX_CYC_ST_BATCH) != 0)) != 0, 1)) {
    const uint32_t b = batch_free ? add : g_psx_cyc_batch + add;
    int quiet = 1;
    if (b) {
      if (!batch_free) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
      }
      psx_cycle_count += b;
      if (__builtin_expect(psx_cycle_count >= psx_next_service_cycle, 0)) {
        psx_poll_skip_loop_service();
        quiet = 0;
      }
    }
    if (__builtin_expect(quiet, 1)) {
      --*win;
      ++g_psx_irq_fast_none_inline;
      ++g_psx_irq_fast_maint;
      return 2;
    }
  } else {
    psx_cyc_batch_flush_st(st, add);
  }
  const int r = psx_check_interrupts_fast_tail_w(ctx, win);
  if (!open || (g_psx_cyc_batch | g_psx_cyc_batch_limit) != 0) *win = 0;
  return r;
}

// After such a check returned 2 for a pass that charges add and nothing else (batch_free), how
// many of the next passes, running nothing out of line either, are sure to end it the same way:
// as many as the window has left while the clock stays short of the next device service. Their
// checks may then be left out and their counters and clock moved on together afterwards.
static inline __attribute__((always_inline)) uint32_t psx_check_loop_quiet_passes(uint32_t add, uint32_t win) {
  const uint64_t next = psx_next_service_cycle, now = psx_cycle_count;
  if (next <= now) return 0;
  const uint64_t by_clock = add ? (next - 1 - now) / add : (uint64_t)win;
  return by_clock < win ? (uint32_t)by_clock : win;
}

// What the checks of the passes left out (*lim - *run of them, add cycles each) would have done;
// none are left out after it.
static inline __attribute__((always_inline)) void psx_check_loop_quiet_commit(uint32_t* run, uint32_t* lim,
                                                                             uint32_t add, uint32_t* win) {
  const uint32_t done = *lim - *run;
  psx_cycle_count += (uint64_t)done * add;
  g_psx_irq_fast_none_inline += done;
  g_psx_irq_fast_maint += done;
  *win -= done;
  *run = *lim = 0;
}

// The whole check, telling its caller which way it ended: 1 inline, 0 after the full check,
// which may have changed anything.
static inline __attribute__((always_inline)) int psx_check_interrupts_fast_r(CPUState* ctx,
                                                                             uint32_t resume_pc) {
  if (psx_check_interrupts_fast_try(ctx)) return 1;
  psx_check_interrupts_at(ctx, resume_pc);
  return 0;
}

static inline __attribute__((always_inline)) void psx_check_interrupts_fast_at(CPUState* ctx,
                                                                               uint32_t resume_pc) {
  (void)psx_check_interrupts_fast_r(ctx, resume_pc);
}

// As psx_check_interrupts_at, when the dispatcher enters compiled game code.
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t resume_pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
int psx_interrupt_delivery_needed(CPUState* ctx);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);
void psx_rfe_mark_escape(void);                 // after the guest's RFE
void psx_rfe_escape_check(CPUState* ctx);       // after each dispatched call returns
[[noreturn]] void psx_exception_longjmp(void);  // back to the innermost exception entry
void psx_restore_state_escape(void);            // after the BIOS's return-from-exception jump
// Jumps to the innermost entry with value (1 or 2); used by the fiber code once the owner runs.
[[noreturn]] void psx_exception_jump(int value);

// May a save state be taken with this resume pc (the interpreter's check sites allow it only
// at some kinds of site).
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);

uint64_t psx_exception_setjmp_epoch(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint32_t* cooldown_left, uint64_t* entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none,
                                 uint64_t* skip_sr, uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_sr, uint64_t* fast_none,
                                   uint64_t* total, uint64_t* evals, uint64_t* deliveries);
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception);
void interrupts_log_last_vblank_irqctx(const char* tag);

// One record per delivery, newest at (g_irqctx_seq - 1) & 0xFFF.
struct PsxIrqCtxRecord {
  uint64_t seq;
  uint64_t cyc;
  uint32_t frame, istat, imask, sr, probe, cdrom_dma, vblank, dma_depth;
  uint32_t resume_pc, epc, exit_pc, reason, same_thr, restored;
  uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
  uint32_t restore_escapes, sp, pump_site;
};
inline constexpr uint32_t PSX_IRQCTX_RING_SIZE = 4096;
extern PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
extern uint64_t g_irqctx_seq;
