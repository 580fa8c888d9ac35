#include "runtime/interrupts.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devices/spu.h"
#include "devices/sio.h"
#include "devices/sio_state.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "debug/frame_count.h"
#include "gpu/gpu_display.h"
#include "host/netplay_hooks.h"
#include "runtime/dma.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_poll_skip.h"
#include "runtime/psx_device_table.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_fiber.h"
#include "runtime/psx_scheduler.h"
#include "runtime/traps.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

static const uint32_t SR = 12, CAUSE = 13, EPC = 14;
static const uint32_t EXCEPTION_SENTINEL = 0x80000048u;
static const uint32_t POLL_PERIOD = 16384;

// ---- State ----

static uint32_t* s_cause_ptr = nullptr;

uint32_t vblank_cycles = 564480;
static uint32_t cycles_since_vblank = 0;
uint32_t g_port_seq_seen = 0;
static uint64_t last_sio_progress_cycle = 0;
static void (*s_midframe_audio_pump)(void) = nullptr;
static int32_t s_spu_sample_events = -1;  // -1 until PSX_SPU_SAMPLE_EVENTS is read
// The SPU control register's interrupt enable, as the SPU last told it (power-on: off).
static uint8_t s_spu_irq_enabled = 0;

static uint8_t in_exception = 0;
static int32_t exception_nest_depth = 0;
static uint64_t post_exception_cooldown_until = 0;
static uint32_t s_compiled_interrupt_resume_pc = 0;
static uint32_t s_last_interrupt_check_pc = 0;
static uint64_t s_last_interrupt_check_cycle = ~0ull;
int32_t g_rfe_escape_pending = 0;
uint32_t g_exc_escape_reason = 0;
uint32_t g_exception_real_epc = 0;
static jmp_buf exception_jmpbuf;
uint64_t g_exc_setjmp_epoch = 0;
void* g_exception_owner_fiber = nullptr;
int32_t g_pending_exception_longjmp = 0;
static uint8_t s_defer_switch_pending = 0;
static uint32_t s_defer_switch_from = 0, s_defer_switch_target = 0;
uint32_t g_psx_irq_fast_maint = 0;
uint8_t g_psx_irq_gate = 1;
uint64_t g_psx_irq_fast_none_inline = 0, g_psx_irq_fast_sr_inline = 0;
// Netplay as last seen: at every full check and after the polls (where a session starts).
// While it is off, a check with nothing to deliver and nothing waiting returns at its top.
static uint8_t s_netplay_seen = 1;
static uint64_t total_checks = 0;

// The inline check in the header takes its fast exits only while this is 0: no netplay, no
// handler running, no thread switch waiting. Kept in step wherever one of them changes.
static inline void refresh_gate(void) {
  g_psx_irq_gate =
      (uint8_t)(s_netplay_seen | in_exception | s_defer_switch_pending | (g_psx_irq_gate & PSX_IRQ_GATE_POLL));
}
static int32_t dispatch_count = 0;
static uint32_t s_last_outcome = 0;
static uint32_t s_last_pathb_istat = 0;

PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
uint64_t g_irqctx_seq = 0;

static uint64_t s_need_defer, s_need_irq, s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;
static uint64_t s_irq_path_entry, s_irq_path_fast_sr, s_irq_path_fast_none, s_irq_path_eval;
uint64_t g_irq_deliver_count = 0, g_vblank_deliver_count = 0, g_cdrom_deliver_count = 0;
uint64_t g_vblank_raise_count = 0;
static uint64_t exception_entries_total = 0, exception_reentry_blocks = 0;
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
uint64_t g_spu_sample_deadline_queries = 0, g_spu_sample_mode_rejects = 0,
         g_spu_sample_pump_null_rejects = 0, g_spu_sample_ctrl_rejects = 0,
         g_spu_sample_enabled_queries = 0, g_spu_sample_service_checks = 0,
         g_spu_sample_enabled_services = 0, g_spu_sample_raw_boundaries = 0,
         g_spu_sample_deferred_mismatches = 0, g_spu_sample_service_pumps = 0;
uint32_t g_spu_sample_last_query_phase = 0, g_spu_sample_last_query_delta = 0,
         g_spu_sample_last_service_phase = 0;

// ---- Interrupt lines ----

uint32_t* psx_irq_refresh_cause_ip2(void) {
  if (s_cause_ptr) {
    if (i_stat & i_mask & 0x7FFu)
      *s_cause_ptr |= 1u << 10;
    else
      *s_cause_ptr &= ~(1u << 10);
  }
  return s_cause_ptr;
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause_ptr = cause;
  psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(uint32_t irq, uint32_t source) {
  i_stat |= 1u << (irq & 31);
  psx_irq_refresh_cause_ip2();
  device_trace_note(irq, source);
}

int psx_get_in_exception(void) {
  return in_exception;
}

// ---- VBlank and SPU sample events ----

uint32_t interrupts_cycles_to_vblank(void) {
  return cycles_since_vblank >= vblank_cycles ? 0 : vblank_cycles - cycles_since_vblank;
}

// A memory-card transfer still making progress holds a due VBlank back, for ten periods at
// most: the cycles the hold has left at now, 0 when it holds nothing.
static uint64_t card_hold_left(uint64_t now) {
  const uint64_t since = now >= last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
  const uint64_t limit = 10ull * vblank_cycles;
  return since < limit && sio_card_protocol_active() ? limit - since : 0;
}

uint32_t interrupts_vblank_card_hold_cycles(void) {
  if (in_exception || cycles_since_vblank < vblank_cycles) return 0;
  const uint64_t left = card_hold_left(psx_get_cycle_count());
  return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
}

static void scheduled_events_due(uint32_t seq);

// Called after every slice: mostly no port byte since the last call and no VBlank due.
static inline __attribute__((always_inline)) void service_scheduled_events(void) {
  const uint32_t seq = g_sio_counters.byte_seq;
  if (__builtin_expect(seq == g_port_seq_seen && cycles_since_vblank < vblank_cycles, 1)) return;
  scheduled_events_due(seq);
}

void interrupts_advance_cycles(uint32_t cycles) {
  cycles_since_vblank += cycles;
  service_scheduled_events();
}

uint32_t interrupts_get_cycles_since_vblank(void) {
  return cycles_since_vblank;
}
void interrupts_set_cycles_since_vblank(uint32_t cycles) {
  cycles_since_vblank = cycles;
  psx_devices_horizon_moved();
}

void interrupts_service_scheduled_events(void) { service_scheduled_events(); }

// Mostly, while a card transfer holds a due VBlank back, nothing changes here at all: the
// devices' next events stay where they were.
static __attribute__((noinline)) void scheduled_events_due(uint32_t seq) {
  const uint64_t now = psx_get_cycle_count();
  if (seq != g_port_seq_seen) {
    g_port_seq_seen = seq;
    last_sio_progress_cycle = now;
    psx_devices_horizon_moved();  // the hold's end moves with it
  }
  if (in_exception) return;  // VBlank waits until the handler has returned
  while (cycles_since_vblank >= vblank_cycles) {
    if (card_hold_left(now)) return;
    psx_devices_horizon_moved();  // from an interrupt check too: a VBlank raised moves its own
    cycles_since_vblank -= vblank_cycles;
    dispatch_count = 0;
    const uint64_t c = psx_get_cycle_count();
    event_ring_record_aux(10, 16, (int)(uint32_t)c);
    event_ring_record_aux(9, 16, (int)(uint32_t)(c + vblank_cycles));
    i_stat |= 1u;
    psx_irq_refresh_cause_ip2();
    device_trace_note(0, 0);
    ++g_vblank_raise_count;
    event_ring_record(3, 0);
    gpu_vblank_tick();
    if (s_midframe_audio_pump) s_midframe_audio_pump();
  }
}

// Where a query that finds the sample events off counts itself, by the first reason it finds
// (the switch, then the pump, then the SPU's interrupt enable); null while they are on.
// Worked out again whenever one of the three changes.
static uint64_t s_spu_sample_unread;  // stands for "the switch is not read yet"
static uint64_t* s_spu_sample_off = &s_spu_sample_unread;

static void spu_sample_gate_update(void) {
  psx_devices_horizon_moved();
  if (s_spu_sample_events < 0)
    s_spu_sample_off = &s_spu_sample_unread;
  else if (s_spu_sample_events != 1)
    s_spu_sample_off = &g_spu_sample_mode_rejects;
  else if (!s_midframe_audio_pump)
    s_spu_sample_off = &g_spu_sample_pump_null_rejects;
  else if (!s_spu_irq_enabled)
    s_spu_sample_off = &g_spu_sample_ctrl_rejects;
  else
    s_spu_sample_off = nullptr;
}

void psx_set_midframe_audio_pump(void (*pump)(void)) {
  s_midframe_audio_pump = pump;
  spu_sample_gate_update();
}

void psx_spu_sample_event_note_ctrl(uint32_t ctrl) {
  s_spu_irq_enabled = (ctrl & SPU_CTRL_IRQ_ENABLE) ? 1 : 0;
  spu_sample_gate_update();
}

static __attribute__((noinline, cold)) void read_spu_sample_switch(void) {
  const char* v = getenv("PSX_SPU_SAMPLE_EVENTS");
  s_spu_sample_events = (v && strcmp(v, "0") == 0) ? 0 : 1;
  spu_sample_gate_update();
}

// Asked at every slice of every service, by the horizon and by the step.
static inline __attribute__((always_inline)) bool spu_sample_events_enabled(void) {
  if (__builtin_expect(s_spu_sample_off == &s_spu_sample_unread, 0)) read_spu_sample_switch();
  if (s_spu_sample_off) {
    ++*s_spu_sample_off;
    return false;
  }
  return true;
}

static const uint32_t SPU_SAMPLE_PERIOD = 768;

uint32_t psx_spu_sample_event_cycles_to_next(void) {
  ++g_spu_sample_deadline_queries;
  if (!spu_sample_events_enabled()) return 0xFFFFFFFFu;
  ++g_spu_sample_enabled_queries;
  const uint32_t phase = (uint32_t)(psx_get_cycle_count() % SPU_SAMPLE_PERIOD);
  g_spu_sample_last_query_phase = phase;
  g_spu_sample_last_query_delta = SPU_SAMPLE_PERIOD - phase;
  return SPU_SAMPLE_PERIOD - phase;
}

// An enabled service's part, out of line: mostly the events are off.
static __attribute__((noinline)) void spu_sample_event_service_on(void) {
  ++g_spu_sample_enabled_services;
  const uint32_t phase = (uint32_t)(psx_get_cycle_count() % SPU_SAMPLE_PERIOD);
  g_spu_sample_last_service_phase = phase;
  if (phase != 0) return;
  ++g_spu_sample_raw_boundaries;
  ++g_spu_sample_service_pumps;
  s_midframe_audio_pump();
}

void psx_spu_sample_event_service(void) {
  ++g_spu_sample_service_checks;
  if (spu_sample_events_enabled()) spu_sample_event_service_on();
}

uint32_t cycles_to_next_event(void) {
  uint32_t best = (i_mask & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
  const PsxDeviceTable* t = g_psx_device_table ? g_psx_device_table : psx_device_table_default();
  const uint32_t h[4] = {t->timers_cycles_to_irq(i_mask), t->cdrom_cycles_to_irq(i_mask),
                         t->dma_cycles_to_deliverable_irq(i_mask), t->sio_cycles_to_irq(i_mask)};
  for (uint32_t v : h)
    if (v < best) best = v;
  return best;
}

// ---- Reset ----

static void clear_exception_latches(void) {
  s_defer_switch_pending = 0;
  s_defer_switch_from = s_defer_switch_target = 0;
  s_compiled_interrupt_resume_pc = 0;
  s_last_interrupt_check_pc = 0;
  s_last_interrupt_check_cycle = ~0ull;
  g_exception_real_epc = 0;
  g_exc_escape_reason = 0;
  g_rfe_escape_pending = 0;
  g_pending_exception_longjmp = 0;
  g_psx_irq_fast_maint = 0;
  g_dirty_safe_resume_pc = 0;
  post_exception_cooldown_until = 0;
  dispatch_count = 0;
  in_exception = 0;
  exception_nest_depth = 0;
  total_checks = 0;
  g_port_seq_seen = sio_get_seq();
  last_sio_progress_cycle = psx_get_cycle_count();
  refresh_gate();
}

void interrupts_init(void) {
  clear_exception_latches();
  g_psx_dispatch_depth = 0;
  exception_entries_total = 0;
  exception_reentry_blocks = 0;
  cycles_since_vblank = 0;
  i_stat = 0;
  i_mask = 0;
  g_vblank_raise_count = 0;
  psx_irq_refresh_cause_ip2();
  psx_devices_horizon_moved();
}

void interrupts_resync_after_restore(void) {
  clear_exception_latches();
  g_ls_suppress_record = 0;
  gpu_vblank_clear_deferred_present();
}

// ---- Small queries ----

static uint32_t resume_pc(void) {
  return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}

static bool sr_allows(const CPUState* ctx) {
  return (ctx->cop0[SR] & 0x401u) == 0x401u;
}

static bool nested_blocked(const CPUState* ctx, bool count) {
  if (exception_nest_depth >= 2) {
    if (count) ++g_nestgate_depth;
    return true;
  }
  if (g_rfe_escape_pending) {
    if (count) ++g_nestgate_rfepend;
    return true;
  }
  if (g_exc_escape_reason != 0) {
    if (count) ++g_nestgate_escreason;
    return true;
  }
  if (!(ctx->cop0[SR] & 1u)) {
    if (count) ++g_nestgate_iec;
    return true;
  }
  return false;
}

int psx_interrupt_delivery_needed(CPUState* ctx) {
  if (s_defer_switch_pending) {
    ++s_need_defer;
    return 1;
  }
  if ((i_stat & i_mask) == 0) {
    ++s_skip_none;
    return 0;
  }
  if (!sr_allows(ctx)) {
    ++s_skip_sr;
    return 0;
  }
  if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) {
    ++s_skip_cooldown;
    return 0;
  }
  if (in_exception && nested_blocked(ctx, false)) {
    ++s_skip_nested;
    return 0;
  }
  ++s_need_irq;
  return 1;
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
  return s_last_interrupt_check_cycle == psx_get_cycle_count() &&
         (s_last_interrupt_check_pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu);
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
  if (pc != 0 && (pc & 3u) == 0) s_compiled_interrupt_resume_pc = s_last_interrupt_check_pc = pc;
}

void psx_irq_clear_resume_latches(void) {
  s_compiled_interrupt_resume_pc = 0;
  s_last_interrupt_check_pc = 0;
  s_last_interrupt_check_cycle = ~0ull;
}

uint64_t psx_exception_setjmp_epoch(void) {
  return g_exc_setjmp_epoch;
}
uint32_t psx_last_irq_check_pc(void) {
  return s_last_interrupt_check_pc;
}
uint32_t psx_compiled_irq_resume_pc(void) {
  return s_compiled_interrupt_resume_pc;
}
uint64_t psx_last_irq_check_cycle(void) {
  return s_last_interrupt_check_cycle;
}
uint64_t psx_interrupt_total_checks(void) {
  return total_checks;
}
uint32_t psx_interrupt_fast_maintenance(void) {
  return g_psx_irq_fast_maint;
}

void psx_get_freeze_diag(uint64_t* checks, uint32_t* dcount, uint32_t* in_exc,
                         uint32_t* cooldown_left, uint64_t* entries, uint64_t* blocks) {
  const uint64_t now = psx_get_cycle_count();
  if (checks) *checks = total_checks;
  if (dcount) *dcount = (uint32_t)dispatch_count;
  if (in_exc) *in_exc = in_exception;
  if (cooldown_left)
    *cooldown_left =
        post_exception_cooldown_until > now ? (uint32_t)(post_exception_cooldown_until - now) : 0;
  if (entries) *entries = exception_entries_total;
  if (blocks) *blocks = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e,
                                 uint64_t* f) {
  if (a) *a = s_need_defer;
  if (b) *b = s_need_irq;
  if (c) *c = s_skip_none;
  if (d) *d = s_skip_sr;
  if (e) *e = s_skip_cooldown;
  if (f) *f = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e,
                                   uint64_t* f) {
  if (a) *a = s_irq_path_entry + g_psx_irq_fast_none_inline + g_psx_irq_fast_sr_inline;
  if (b) *b = s_irq_path_fast_sr + g_psx_irq_fast_sr_inline;
  if (c) *c = s_irq_path_fast_none + g_psx_irq_fast_none_inline;
  if (d) *d = total_checks;
  if (e) *e = s_irq_path_eval;
  if (f) *f = g_irq_deliver_count;
}

uint64_t interrupts_cosim_hash(uint64_t seed) {
  uint64_t h = seed;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
  for (int i = 0; i < 4; ++i) mix((uint8_t)(cycles_since_vblank >> (8 * i)));
  for (int i = 0; i < 8; ++i) mix((uint8_t)(last_sio_progress_cycle >> (8 * i)));
  mix(in_exception);
  return h;
}

void interrupts_cosim_dump(uint32_t* csv, uint32_t* in_exc) {
  if (csv) *csv = cycles_since_vblank;
  if (in_exc) *in_exc = in_exception;
}

void interrupts_log_last_vblank_irqctx(const char* tag) {
  const uint64_t n = g_irqctx_seq < PSX_IRQCTX_RING_SIZE ? g_irqctx_seq : PSX_IRQCTX_RING_SIZE;
  for (uint64_t i = 1; i <= n; ++i) {
    const PsxIrqCtxRecord& r = g_irqctx_ring[(g_irqctx_seq - i) & (PSX_IRQCTX_RING_SIZE - 1)];
    if (!r.vblank) continue;
    fprintf(stderr,
            "psxtrelvik: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u "
            "exit_pc=%08x epc=%08x "
            "v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
            tag ? tag : "?", (unsigned long long)r.seq, (unsigned long long)r.cyc, r.restored,
            r.same_thr, r.reason, r.exit_pc, r.epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
    fflush(stderr);
    return;
  }
}

// ---- Escapes ----

void psx_rfe_mark_escape(void) {
  if (in_exception != 1) return;
  g_rfe_escape_pending = 1;
  if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
}

void psx_exception_jump(int value) {
  if (!in_exception) trap_crash("exception escape with no exception entry");
  longjmp(exception_jmpbuf, value);
}

// An escape must unwind the host stack that holds the entry's frame: from another fiber,
// hand it to the owner fiber, which performs the jump when it runs again.
[[noreturn]] static void escape_to_entry(int value) {
  overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  if (g_exception_owner_fiber && psx_fiber_current() != g_exception_owner_fiber) {
    g_pending_exception_longjmp = value;
    psx_fiber_switch((PsxFiber*)g_exception_owner_fiber);
    trap_crash("exception escape: owner fiber came back without unwinding");
  }
  psx_exception_jump(value);
}

void psx_rfe_escape_check(CPUState* ctx) {
  if (!g_rfe_escape_pending || !in_exception || ctx->pc == EXCEPTION_SENTINEL) return;
  if (psx_fiber_current() != g_exception_owner_fiber) return;
  g_rfe_escape_pending = 0;
  if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
  overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  psx_exception_jump(1);
}

static CPUState* s_entry_ctx = nullptr;  // the context of the innermost entry, for the logs

void psx_exception_longjmp(void) {
  debug_server_log_restore_event(2, s_entry_ctx ? s_entry_ctx->pc : 0, 1);
  escape_to_entry(1);
}

void psx_restore_state_escape(void) {
  if (in_exception != 1) return;
  // The return follows the guest's RFE, whose escape is already due: unwinding now resumes the
  // interrupted code once, at its own resume point. Dispatching the pc from the entry instead
  // would run one block there and then unwind anyway, and the interrupted code would repeat it.
  if (g_rfe_escape_pending && s_entry_ctx && s_entry_ctx->pc != EXCEPTION_SENTINEL &&
      psx_fiber_current() == g_exception_owner_fiber) {
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
    escape_to_entry(1);
  }
  debug_server_log_restore_event(1, s_entry_ctx ? s_entry_ctx->pc : 0, 2);
  escape_to_entry(2);
}

// ---- Thread switches made by the handler ----

static bool pc_dispatchable_aligned(uint32_t pc) {
  return pc != 0 && (pc & 3u) == 0 && psx_is_dispatchable(pc);
}

[[noreturn]] static void switch_now(uint32_t target) {
  s_compiled_interrupt_resume_pc = 0;
  g_dirty_interp_active = 0;
  psx_scheduler_escape(1, target, 0);
}

struct EntrySaved {
  uint32_t gpr[32];
  uint32_t hi, lo, sr;
  uint32_t tcb_before;
};

static uint32_t current_tcb_phys(void) {
  const uint32_t p = psx_read_word(0x108);
  return p ? psx_read_word(p & 0x1FFFFFFFu) : 0;
}

static void switch_after_delivery(CPUState* ctx, const EntrySaved* s, uint32_t tcb_after) {
  const uint32_t before = s->tcb_before;
  if (!psx_hle_scheduler_enabled() || tcb_after == before || before == 0 || tcb_after == 0) return;
  if (psx_read_word(tcb_after & 0x1FFFFFFFu) != 0x4000u) return;
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  static int s_defer_allowed = -1;
  if (s_defer_allowed < 0) {
    const char* v = getenv("PSX_DEFER_SWITCH");
    s_defer_allowed = (v && v[0] == '0') ? 0 : 1;
  }
  const uint32_t epc = g_exception_real_epc;
  if (s_defer_allowed && (epc & 0x1FFF0000u) && (g_call_unit_depth || g_psx_dispatch_depth) &&
      epc != EXCEPTION_SENTINEL && pc_dispatchable_aligned(epc)) {
    // Leave the interrupted code running on its own thread; the switch waits for a check
    // where nothing of it is left on the host stack.
    memcpy(ctx->gpr, s->gpr, sizeof(s->gpr));
    ctx->hi = s->hi;
    ctx->lo = s->lo;
    ctx->cop0[SR] = s->sr;
    ctx->pc = epc;
    psx_sched_set_current_tcb(ctx, before);
    s_defer_switch_from = before;
    s_defer_switch_target = tcb_after;
    s_defer_switch_pending = 1;
    refresh_gate();
    s_compiled_interrupt_resume_pc = 0;
    debug_server_log_thread_event(0x1F, ctx, before, tcb_after, ctx->pc);
    return;
  }
  debug_server_log_thread_event(0x1E, ctx, before, tcb_after, ctx->pc);
  switch_now(tcb_after);
}

// -> with the switch still pending when only the pc did not allow it yet.
static void try_deferred_switch(CPUState* ctx, uint32_t pc) {
  const uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
  if (from == 0 || target == 0 || psx_sched_current_tcb(ctx) != from) {
    s_defer_switch_pending = 0;
    refresh_gate();
    s_defer_switch_from = s_defer_switch_target = 0;
    debug_server_log_thread_event(0x21, ctx, from, target, pc);
    return;
  }
  if (g_cosim_dirty_pump_site != 0 || !pc_dispatchable_aligned(pc)) return;
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  s_defer_switch_pending = 0;
  refresh_gate();
  s_defer_switch_from = s_defer_switch_target = 0;
  psx_sched_save_context(ctx, from, pc);
  psx_sched_set_current_tcb(ctx, target);
  debug_server_log_thread_event(0x20, ctx, from, target, pc);
  switch_now(target);
}

// ---- Delivery ----

static int same_thread_restore_mode(void) {
  static int s_mode = -2;
  if (s_mode == -2) {
    s_mode = -1;
    const char* v = getenv("PSX_SAME_THREAD_RESTORE");
    if (v && v[0]) {
      char* end = nullptr;
      long m = strtol(v, &end, 10);
      if (end && *end == 0 && m >= -1 && m <= 3) s_mode = (int)m;
    }
  }
  if (s_mode != -1) return s_mode;
  return (psx_netplay_active() || psx_selfcheck_enabled()) ? 3 : 1;
}

static int clear_resume_latch_enabled(void) {
  static int s_on = -1;
  if (s_on < 0) {
    const char* v = getenv("PSX_EXC_CLEAR_RESUME_LATCH");
    s_on = (v && v[0]) ? (strtol(v, nullptr, 10) != 0) : 1;
  }
  return s_on;
}

static bool in_low_ram_or_rom(uint32_t pc) {
  return (pc & 0x1FE00000u) == 0 || (pc & 0x1FF80000u) == 0x1FC00000u;
}

// Runs the guest handler until it returns or escapes. The frame that arms the jump buffer
// stays live for the whole run, so a return-from-exception escape lands here again and
// carries on at the pc the guest BIOS set.
__attribute__((noinline)) static void run_handler(CPUState* ctx, uint32_t handler,
                                                  PsxIrqCtxRecord* rec) {
  jmp_buf saved;
  memcpy(saved, exception_jmpbuf, sizeof(jmp_buf));
  ++g_exc_setjmp_epoch;
  const int v = setjmp(exception_jmpbuf);
  if (v == 0) {
    psx_dispatch(ctx, handler);
  } else if (v == 2) {
    ++rec->restore_escapes;
    g_psx_dispatch_depth = 0;
    debug_server_log_restore_event(3, ctx->pc, 2);
    ++g_exc_setjmp_epoch;
    psx_dispatch(ctx, ctx->pc);
  } else {
    g_psx_dispatch_depth = 0;
    debug_server_log_restore_event(4, ctx->pc, 1);
  }
  memcpy(exception_jmpbuf, saved, sizeof(jmp_buf));
}

static void deliver(CPUState* ctx, int flag);

// How a check ended that had nothing pending and nothing else to do: QUIET_NONE as the
// common case (its counters and the safe-point count), QUIET_HANDLER inside a handler with
// interrupts disabled (its entry count alone); QUIET_NO otherwise.
enum { QUIET_NO, QUIET_NONE, QUIET_HANDLER };
static int s_check_ended_quiet = QUIET_NO;

void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc_arg) {
  psx_cyc_batch_flush();
  // Inside a handler with interrupts disabled a check is its entry count alone, as the full
  // check makes it: here where no netplay session, waiting switch or held record needs more
  // and the busy-wait skip has asked for nothing.
  if (in_exception && !(ctx->cop0[SR] & 1u) && !(g_psx_irq_gate & PSX_IRQ_GATE_POLL) &&
      !s_defer_switch_pending && g_ls_suppress_record <= 0 && g_idle_skip_enabled >= 0) {
    s_netplay_seen = psx_netplay_active() ? 1 : 0;
    refresh_gate();
    if (!s_netplay_seen) {
      ++s_irq_path_entry;
      return;
    }
  }
  const uint32_t prev = s_compiled_interrupt_resume_pc;
  s_compiled_interrupt_resume_pc = resume_pc_arg;
  for (;;) {
    s_check_ended_quiet = QUIET_NO;
    psx_check_interrupts(ctx);
    const int quiet = s_check_ended_quiet;
    if (quiet == QUIET_NO) {
      psx_poll_skip_break();
      break;
    }
    // A busy-wait may be moved forward to just before the next device event. The checks of
    // the passes it skips would have ended as this one did (nothing can become pending before
    // that event) and none of them may be one that runs the safe-point polls; the check at
    // the pass it lands on is made for real.
    const uint32_t left =
        quiet == QUIET_NONE ? POLL_PERIOD - 1u - g_psx_irq_fast_maint % POLL_PERIOD : 0xFFFFFFFEu;
    // Every check of its kind steps the count by one, inline or not: a check the skip did not
    // see between two it did shows as a gap.
    const uint32_t serial = quiet == QUIET_NONE ? g_psx_irq_fast_maint : (uint32_t)s_irq_path_entry;
    const uint32_t passes = psx_poll_skip_at_check(ctx, resume_pc_arg, left, serial, quiet);
    if (passes == 0) break;
    s_irq_path_entry += passes - 1;
    if (quiet == QUIET_NONE) {
      s_irq_path_fast_none += passes - 1;
      g_psx_irq_fast_maint += passes - 1;
    }
  }
  // The full checks the skip asked for: after a poll's read, or a few in a row.
  if (g_psx_poll_skip_handover) --g_psx_poll_skip_handover;
  else g_psx_irq_gate &= (uint8_t)~PSX_IRQ_GATE_POLL;
  s_compiled_interrupt_resume_pc = prev;
}

void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t resume_pc_arg) {
  if (psx_interrupts_checked_at_current_cycle(resume_pc_arg)) return;
  if (psx_check_interrupts_fast_try(ctx)) return;  // ends as the full check would
  psx_check_interrupts_at(ctx, resume_pc_arg);
}

static void run_polls(CPUState* ctx, uint32_t pc, bool with_debug) {
  savestate_poll(ctx, pc);
  psx_netplay_poll_snap(ctx, pc);
  psx_selfcheck_poll(ctx, pc);
  psx_rewind_poll(ctx, pc);
  if (with_debug) debug_server_poll();
  s_netplay_seen = psx_netplay_active() ? 1 : 0;
  refresh_gate();
}

static void outcome(uint32_t code, int event) {
  if (code != s_last_outcome && event) event_ring_record(2, event);
  s_last_outcome = code;
}

static void check_exit(int flag) {
  if (s_defer_switch_pending) flag = 1;
  if (flag == 0) gpu_vblank_flush_present();
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

static void record_check(uint32_t pc) {
  s_last_interrupt_check_pc = pc;
  s_last_interrupt_check_cycle = psx_get_cycle_count();
}

void psx_check_interrupts(CPUState* ctx) {
  psx_cyc_batch_flush();
  // The common case: nothing pending or masked off, no handler running, no switch waiting,
  // idle skip off or resting and no poll due at this check. It counts as the full path would.
  if (!s_netplay_seen && (i_stat & i_mask) == 0 && (ctx->cop0[SR] & ctx->cop0[CAUSE] & 0x300u) == 0 &&
      !in_exception && !s_defer_switch_pending && g_ls_suppress_record <= 0 &&
      (g_psx_irq_fast_maint + 1u) % POLL_PERIOD != 0 && !psx_idle_skip_watching()) {
    ++s_irq_path_entry;
    ++s_irq_path_fast_none;
    ++g_psx_irq_fast_maint;
    s_check_ended_quiet = QUIET_NONE;
    return;
  }
  int flag = 1;
  const uint32_t sr = ctx->cop0[SR];
  s_netplay_seen = psx_netplay_active() ? 1 : 0;
  refresh_gate();
  if (s_netplay_seen) {
    if (resume_pc()) s_last_interrupt_check_pc = resume_pc();
    if (!in_exception && !s_defer_switch_pending) {
      gpu_vblank_flush_present();
      if (psx_interrupt_delivery_needed(ctx)) flag = 0;
    }
    if (!in_exception &&
        (s_last_interrupt_check_pc == 0x8006CD54u || s_last_interrupt_check_pc == 0x800768C8u) &&
        (i_stat & i_mask) == 1u) {
      check_exit(flag);
      return;
    }
  }
  ++s_irq_path_entry;

  if (!in_exception && !s_defer_switch_pending && (i_stat & i_mask) && (sr & 0x401u) != 0x401u) {
    ++s_irq_path_fast_sr;
    if (++g_psx_irq_fast_maint % POLL_PERIOD == 0)
      run_polls(ctx, s_compiled_interrupt_resume_pc, true);
    check_exit(flag);
    return;
  }
  if (g_idle_skip_enabled < 0) psx_idle_skip_is_enabled();
  uint32_t sw = sr & ctx->cop0[CAUSE] & 0x300u;
  if (in_exception && !(sr & 1u)) {
    if (!s_netplay_seen && !s_defer_switch_pending && g_ls_suppress_record <= 0) s_check_ended_quiet = QUIET_HANDLER;
    check_exit(flag);
    return;
  }
  const uint32_t rpc = resume_pc();
  bool path_b = in_exception != 0;
  if (!in_exception && (i_stat & i_mask) == 0 && sw == 0 && !s_defer_switch_pending) {
    if (psx_idle_skip_is_enabled()) {
      record_check(rpc);
      psx_idle_note_check(ctx, rpc);
    }
    if ((i_stat & i_mask) == 0) {
      ++s_irq_path_fast_none;
      if (++g_psx_irq_fast_maint % POLL_PERIOD == 0)
        run_polls(ctx, s_compiled_interrupt_resume_pc, true);
      else
        s_check_ended_quiet =
            !s_netplay_seen && !s_defer_switch_pending && g_ls_suppress_record <= 0 ? QUIET_NONE : QUIET_NO;
      check_exit(flag);
      return;
    }
    sw = 0;
  }
  if (!in_exception) path_b = s_defer_switch_pending || (sw && (i_stat & i_mask) == 0);

  record_check(rpc);
  ++g_ls_suppress_record;
  ++total_checks;
  if (!path_b) {
    if (total_checks % POLL_PERIOD == 0) run_polls(ctx, rpc, true);
  } else {
    if (total_checks % POLL_PERIOD == 0) debug_server_poll();
    if (total_checks % 256 == 0) sio_yxo_card_unstick_pump();
    interrupts_service_scheduled_events();
    if ((i_stat & i_mask) == 0) psx_idle_note_check(ctx, rpc);
    if (!in_exception) {
      run_polls(ctx, rpc, false);
      if (s_defer_switch_pending) try_deferred_switch(ctx, rpc);
      if (!in_exception) ++dispatch_count;
    }
    if (i_stat != s_last_pathb_istat) {
      s_last_pathb_istat = i_stat;
      event_ring_record(4, 0);
    }
  }

  // Evaluation.
  ++s_irq_path_eval;
  const uint32_t pending_sw = ctx->cop0[SR] & ctx->cop0[CAUSE] & 0x300u;
  if ((i_stat & i_mask) == 0 && pending_sw == 0) {
    outcome(0, 0);
    check_exit(flag);
    return;
  }
  if (in_exception && nested_blocked(ctx, true)) {
    ++exception_reentry_blocks;
    outcome(0x201, 1);
    check_exit(flag);
    return;
  }
  if (post_exception_cooldown_until) {
    if (psx_get_cycle_count() < post_exception_cooldown_until) {
      outcome(0x202, 2);
      check_exit(flag);
      return;
    }
    post_exception_cooldown_until = 0;
  }
  if (!(ctx->cop0[SR] & 1u)) {
    outcome(0x203, 3);
    check_exit(flag);
    return;
  }
  if (!(((ctx->cop0[SR] & 0x400u) && (i_stat & i_mask)) || pending_sw)) {
    outcome(0x204, 4);
    check_exit(flag);
    return;
  }
  deliver(ctx, flag);
}

static void deliver(CPUState* ctx, int flag) {
  s_last_outcome = 0x100;
  const uint32_t r0 = resume_pc();
  event_ring_record_aux(1, 0, (int)r0);
  const uint32_t pending = i_stat & i_mask;
  ++g_irq_deliver_count;
  if (pending & 1u) ++g_vblank_deliver_count;
  if (pending & 4u) ++g_cdrom_deliver_count;

  PsxIrqCtxRecord* rec = &g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING_SIZE - 1)];
  memset(rec, 0, sizeof(*rec));
  rec->seq = g_irqctx_seq;
  rec->cyc = psx_get_cycle_count();
  rec->frame = (uint32_t)s_frame_count;
  rec->istat = i_stat;
  rec->imask = i_mask;
  rec->sr = ctx->cop0[SR];
  rec->probe = ctx->read_word(0x80079D44u);
  rec->cdrom_dma = (g_dma_cur_ch == 3) ? 1u : 0u;
  rec->vblank = (pending & 1u) ? 1u : 0u;
  rec->dma_depth = (uint32_t)g_dma_exec_depth;
  ++g_irqctx_seq;

  ls_note_exception_entry();
  const uint8_t prev = in_exception;
  ++exception_nest_depth;
  in_exception = 1;
  refresh_gate();
  ++exception_entries_total;
  const uint32_t st = i_stat;

  ctx->cop0[CAUSE] &= ~0x7Cu;
  psx_irq_refresh_cause_ip2();
  EntrySaved s;
  s.sr = ctx->cop0[SR];
  ctx->cop0[SR] = (s.sr & ~0x3Fu) | ((s.sr & 0xFu) << 2);
  g_rfe_escape_pending = 0;

  // EPC: the resume pc when the interrupted code can be entered there again, else the
  // sentinel, a no-operation word whose return the dispatcher treats specially.
  uint32_t r = r0;
  if (r == 0 && psx_scheduler_top_level_resume_active() && ctx->pc != 0 && (ctx->pc & 3u) == 0 &&
      in_low_ram_or_rom(ctx->pc))
    r = ctx->pc;
  const bool usable =
      r != 0 && (r & 3u) == 0 &&
      ((r & 0x1FE00000u) == 0 || ((r & 0x1FF80000u) == 0x1FC00000u && psx_is_dispatchable(r)));
  uint32_t epc;
  if (usable) {
    epc = r;
    g_exc_escape_reason = 0;
  } else {
    ctx->write_word(EXCEPTION_SENTINEL, 0);
    epc = EXCEPTION_SENTINEL;
    g_exc_escape_reason = 3;
  }
  ctx->cop0[EPC] = epc;
  g_exception_real_epc = epc;
  rec->resume_pc = r;
  rec->epc = epc;
  rec->sp = ctx->gpr[29];
  rec->pump_site = (uint32_t)g_cosim_dirty_pump_site;

  memcpy(s.gpr, ctx->gpr, sizeof(s.gpr));
  s.hi = ctx->hi;
  s.lo = ctx->lo;
  s.tcb_before = current_tcb_phys();

  uint32_t handler;
  if (ctx->cop0[SR] & (1u << 22)) {
    handler = 0xBFC00180u;
  } else {
    const uint32_t w0 = ctx->read_word(0x80000080u), w1 = ctx->read_word(0x80000084u);
    handler = (w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
    const uint32_t rt = (w1 >> 16) & 31u;
    if (rt) ctx->gpr[rt] = handler;
  }

  // What the handler must not inherit from the interrupted code; put back however it ends.
  void* const saved_owner = g_exception_owner_fiber;
  const int32_t saved_pending = g_pending_exception_longjmp;
  g_exception_owner_fiber = psx_fiber_current();
  g_pending_exception_longjmp = 0;
  if (g_psx_call_bail) {
    g_psx_call_bail = 0;
    ++g_psx_bail_anomaly;
  }
  const int32_t saved_interp = g_dirty_interp_active;
  g_dirty_interp_active = 0;
  const bool clear_latch = clear_resume_latch_enabled() != 0;
  const uint32_t saved_safe_pc = g_dirty_safe_resume_pc;
  if (clear_latch) g_dirty_safe_resume_pc = 0;
  const int32_t saved_phase = g_exec_phase;
  g_exec_phase = 3;
  const int32_t saved_depth = g_psx_dispatch_depth;
  g_psx_dispatch_depth = 0;
  CPUState* const saved_ctx = s_entry_ctx;
  s_entry_ctx = ctx;

  run_handler(ctx, handler, rec);

  s_entry_ctx = saved_ctx;
  g_psx_dispatch_depth = saved_depth;
  g_exec_phase = saved_phase;
  if (clear_latch) g_dirty_safe_resume_pc = saved_safe_pc;
  g_dirty_interp_active = saved_interp;
  g_pending_exception_longjmp = saved_pending;
  g_exception_owner_fiber = saved_owner;

  // Whether the interrupted code gets its registers back.
  const uint32_t tcb_after = current_tcb_phys();
  const bool same = s.tcb_before != 0 && s.tcb_before == tcb_after;
  const uint32_t reason = g_exc_escape_reason;
  const bool left = reason == 1 || reason == 2;
  const bool pc_back = epc != 0 && reason != 3 && (ctx->pc & 0x1FFFFFFFu) == (epc & 0x1FFFFFFFu);
  bool d = false;
  switch (same_thread_restore_mode()) {
    case 1:
      d = pc_back;
      break;
    case 2:
      d = pc_back && same;
      break;
    case 3:
      d = same && left;
      break;
    default:
      break;
  }
  if (same && epc == EXCEPTION_SENTINEL && left) {
    d = true;
    if (!psx_scheduler_top_level_resume_active())
      ctx->pc = 0;
    else if (s_compiled_interrupt_resume_pc)
      ctx->pc = s_compiled_interrupt_resume_pc;
    else if (s_last_interrupt_check_pc)
      ctx->pc = s_last_interrupt_check_pc;
  }
  rec->exit_pc = ctx->pc;
  rec->reason = reason;
  rec->same_thr = d ? 1u : 0u;
  rec->restored = (d || reason == 3) ? 1u : 0u;
  rec->v0_exit = ctx->gpr[2];
  rec->v0_saved = s.gpr[2];
  rec->v1_exit = ctx->gpr[3];
  rec->v1_saved = s.gpr[3];
  rec->ra_exit = ctx->gpr[31];
  rec->ra_saved = s.gpr[31];
  if (rec->restored) {
    memcpy(ctx->gpr, s.gpr, sizeof(s.gpr));
    ctx->hi = s.hi;
    ctx->lo = s.lo;
  }
  g_rfe_escape_pending = 0;
  g_exc_escape_reason = 0;
  if (!(ctx->cop0[SR] & 1u))
    ctx->cop0[SR] = (ctx->cop0[SR] & ~0x3Fu) | ((ctx->cop0[SR] >> 2) & 0xFu);
  in_exception = prev;
  refresh_gate();
  if (exception_nest_depth > 0) --exception_nest_depth;

  // A handler that acknowledged nothing would be entered again at once: hold it off longer.
  const uint64_t now = psx_get_cycle_count();
  const uint32_t live = i_stat & i_mask;
  if (live && i_stat == st)
    post_exception_cooldown_until = now + 8192;
  else if ((live | (st & ~i_stat)) & 0x80u)
    post_exception_cooldown_until = 0;
  else
    post_exception_cooldown_until = now + 128;
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;

  if (prev == 0) switch_after_delivery(ctx, &s, tcb_after);
  if (!flag && !s_defer_switch_pending) gpu_vblank_flush_present();
}

// ---- May a save state be taken here ----

uint32_t psx_irq_resume_context_snapshot_site(void) {
  return (uint32_t)g_cosim_dirty_pump_site;
}
uint32_t psx_irq_resume_context_snapshot_pc(void) {
  return g_dirty_safe_resume_pc;
}

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
  const uint32_t site = psx_irq_resume_context_snapshot_site();
  if (site == 0) return 1;
  if (in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1) return 0;
  if (pc == 0 || (pc & 3u) || (pc & 0x1FFFFFFFu) != (g_dirty_safe_resume_pc & 0x1FFFFFFFu))
    return 0;
  // Site 5 (after a native call returned) leaves part of the caller's state in host frames.
  return site >= 1 && site <= 6 && site != 5;
}

int psx_irq_resume_context_snapshot_safe(void) {
  return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
}
