#include "runtime/psx_cycles.h"

#include <stdlib.h>

#include "debug/starvation_ring.h"
#include "devices/sio.h"
#include "host/netplay_hooks.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_device_table.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_poll_skip.h"
#include "state/psx_selfcheck.h"

uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
uint64_t psx_next_service_cycle = 0;
int32_t psx_in_device_service = 0;
int32_t g_event_step_conservative = 0;

static bool s_cycle_replay_active = false;
static uint64_t s_cycle_replay_live = 0;

// ---- Device service state ----
static const uint32_t SERVICE_CAP = 16384;
// psx_in_device_service holds this while conservative stepping runs, so that cycles the
// devices charge meanwhile join that loop instead of starting a nested one.
static const int32_t SERVICE_CONSERVATIVE = 2;

static uint64_t s_devices_synced_cycle = 0;
static uint64_t s_next_watchdog = 0;
static uint64_t s_next_pc_sample = 0;
static uint64_t s_conservative_backlog = 0;
// A register access other than a poll came after the last horizon: it may have moved a
// device's next event (a write that arms a counter or starts a transfer), so
// psx_next_service_cycle no longer tells whether an event is due and the next poll must
// work it out again.
static bool s_access_since_horizon = false;
// The next service was put off to the next event because a card transfer holds a due VBlank
// back (set_next_service): the horizon the last service ended with is the held VBlank's.
static bool s_next_service_held = false;
// The horizon the last set_next_service worked out, with the devices' position, the clock
// (with the batch) and the table it was worked out for. The next service starts where the
// devices stood then and asks again first thing: the answer is this one unless a register
// access since may have moved an event, a device said that one moved (a reset, a state load,
// a change made other than through the bus: psx_devices_horizon_moved), or the clock or the
// devices moved.
static bool s_end_horizon_known = false;
static uint32_t s_end_horizon = 0;
static uint64_t s_end_horizon_synced = 0;
static uint64_t s_end_horizon_now = 0;
static const PsxDeviceTable* s_end_horizon_table = nullptr;
// A device said its next event moved (psx_devices_horizon_moved) since the last horizon: a
// register read that did so is followed by a horizon of its own (psx_devices_mmio_done).
static bool s_moved_since_horizon = false;
int32_t g_psx_service_plain = 0;
int32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
uint64_t g_plp_adv_calls = 0;
uint64_t g_plp_adv_sum = 0;
uint32_t g_plp_adv_max_chunk = 0;

// ---- Idle-skip state ----
int32_t g_idle_skip_enabled = -1;
int32_t g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

static uint32_t s_idle_pc = 0;
static bool s_idle_have_snap = false;
static uint32_t s_idle_gpr[32];
static uint32_t s_idle_hi = 0;
static uint32_t s_idle_lo = 0;
static uint64_t s_idle_last_stores = 0;
static uint64_t s_idle_last_mmio = 0;
static uint64_t s_idle_last_cycle = 0;
static uint32_t s_idle_quantum = 0;
static int32_t s_idle_progress_reg = -2;  // -2 no pattern, -1 nothing changes, 1..31 a countdown
static int32_t s_idle_progress_delta = 0;
static uint32_t s_idle_streak = 0;

static const uint32_t IDLE_MAX_QUANTUM = 32768;
// Watched checks without a skip before the idle skip rests, and its rests' lengths in checks:
// each fruitless rest doubles the next one, a skip brings it back to the shortest.
static const uint32_t IDLE_PATIENCE = 1024;
static const uint32_t IDLE_REST_MIN = 16384;
static const uint32_t IDLE_REST_MAX = 1u << 20;
uint32_t g_idle_skip_rest = 0;
static uint32_t s_idle_fruitless = 0;
static uint32_t s_idle_rest_len = IDLE_REST_MIN;
static const uint64_t IDLE_MAX_SKIP = 1200000;

static inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// ---- Device service ----

// A horizon of 1 cannot come any nearer (0 counts as 1), so once a source answers 1 or less
// the others need not be asked. VBlank answers 0 all the while a due VBlank is held back (an
// exception handler running, a card transfer in progress), and the DMA 1 while a transfer
// moves a word a cycle: they are asked first. The SPU sample events are always asked: they
// count their queries.
static inline __attribute__((always_inline)) uint32_t service_horizon(
    const PsxDeviceTable* d) {
  uint32_t h = d->vblank_cycles_to_next();
  if (h > 1) h = min_u32(h, d->dma_cycles_to_internal_event());
  if (h > 1) h = min_u32(h, d->timers_cycles_to_irq(0xFFFFFFFFu));
  if (h > 1) h = min_u32(h, d->sio_cycles_to_irq(0xFFFFFFFFu));
  if (h > 1) h = min_u32(h, d->cdrom_cycles_to_irq(0xFFFFFFFFu));
  h = min_u32(h, d->spu_sample_cycles_to_next());
  return h ? h : 1;
}

// The cycles a card transfer's hold on the machine's due VBlank has left (0: none held so).
static uint32_t held_vblank_hold(const PsxDeviceTable* d) {
  if (d->vblank_cycles_to_next != interrupts_cycles_to_vblank) return 0;
  return interrupts_vblank_card_hold_cycles();
}

// While a due VBlank is held back by a memory-card transfer, VBlank answers 0 and the slices
// would be a cycle each, though nothing changes before the nearest event of another device
// (one of which ends the transfer or moves its progress) or the hold's own end. With every
// device quiet between its events, the slices run up to those instead: the devices see the
// same events at the same cycles. A handler holding VBlank back keeps the single cycles.
static uint32_t held_vblank_horizon(const PsxDeviceTable* d) {
  const uint32_t hold = held_vblank_hold(d);
  if (hold <= 1 || !d->quiet_between_events()) return 1;
  uint32_t h = min_u32(hold, d->dma_cycles_to_internal_event());
  if (h > 1) h = min_u32(h, d->timers_cycles_to_irq(0xFFFFFFFFu));
  if (h > 1) h = min_u32(h, d->sio_cycles_to_irq(0xFFFFFFFFu));
  if (h > 1) h = min_u32(h, d->cdrom_cycles_to_irq(0xFFFFFFFFu));
  h = min_u32(h, d->spu_sample_cycles_to_next());
  return h ? h : 1;
}

static inline __attribute__((always_inline)) void step_devices(const PsxDeviceTable* d,
                                                               uint32_t n) {
  psx_cycle_count += n;
  d->sio_advance(n);
  d->cdrom_advance(n);
  d->dma_advance(n);
  d->timers_advance(n);
  d->vblank_advance(n);
  d->spu_sample_service();
}

// The next service falls on the nearest device event (h cycles on), measured from where the
// devices are.
static void set_next_service_at(const PsxDeviceTable* d, uint32_t h) {
  uint64_t base = s_devices_synced_cycle < psx_cycle_count ? s_devices_synced_cycle : psx_cycle_count;
  psx_next_service_cycle = base + min_u32(h, SERVICE_CAP);
  s_access_since_horizon = false;
  s_next_service_held = false;
  s_end_horizon_known = !g_psx_service_plain;
  s_end_horizon = h;
  s_end_horizon_synced = s_devices_synced_cycle;
  s_end_horizon_now = psx_get_cycle_count();
  s_end_horizon_table = d;
  s_moved_since_horizon = false;
}

// A held VBlank answers 0, which puts the next service at the next commit. Where the slices
// run on to the held horizon, the next service comes there instead: till then only a register
// access can let the VBlank through (a deselect or a port reset ends the transfer), and one
// brings the next service back to the next commit, where it would be without the hold
// (psx_devices_mmio_sync).
static void set_next_service(const PsxDeviceTable* d) {
  uint32_t h = service_horizon(d);
  const uint32_t held = h == 1 ? held_vblank_horizon(d) : 1;
  set_next_service_at(d, held > 1 ? held : h);
  s_next_service_held = held > 1;
}

// The horizon after a last slice of `step` cycles that ended short of the horizon h it was
// cut from, without asking again, where that is sure: the machine's devices, quiet between
// their events when the slice began (so it changed nothing but their counters, and every
// next event of theirs counts down with the clock: the counters' distances, the VBlank, the
// port's shift and /ACK, the drive's and the SPU events' due cycles, the DMA's list wait,
// delays and transfer pace; a held VBlank's hold too, which only a port byte moves), and no
// cycles charged meanwhile. 0 where it must be asked.
static inline uint32_t horizon_after_short_slice(const PsxDeviceTable* d, uint32_t h,
                                                 uint32_t step) {
  if (!g_psx_device_table_machine || g_psx_service_plain || !d->quiet_between_events()) return 0;
  return h == 0xFFFFFFFFu ? h : h - step;
}

// The horizon at the start of a service, with the devices where the last one left them;
// *held tells whether it is a held VBlank's.
static uint32_t first_horizon(const PsxDeviceTable* d, bool* held) {
  if (s_end_horizon_known && !s_access_since_horizon && s_end_horizon_table == d &&
      s_end_horizon_synced == s_devices_synced_cycle && s_end_horizon_now == psx_get_cycle_count()) {
    *held = s_next_service_held;
    return s_end_horizon;
  }
  *held = false;
  return service_horizon(d);
}

void psx_devices_service_to_now(void) {
  if (psx_in_device_service) return;
  if (g_plp_cycle_diag) ++g_plp_svc_calls;
  psx_in_device_service = 1;
  const PsxDeviceTable* d = g_psx_device_table;
  uint64_t target = psx_cycle_count;
  uint32_t end_h = 0;  // the horizon after the last slice, when it need not be asked
  bool end_held = false;
  if (s_devices_synced_cycle < target) {
    if (g_plp_cycle_diag) {
      const uint64_t chunk = target - s_devices_synced_cycle;
      ++g_plp_adv_calls;
      g_plp_adv_sum += chunk;
      const uint32_t c32 = chunk > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)chunk;
      if (c32 > g_plp_adv_max_chunk) g_plp_adv_max_chunk = c32;
    }
    // The slices follow the devices' own position. Cycles that devices charge while being
    // stepped only move the clock; they stay owed and are stepped by the next service.
    uint64_t stepped = s_devices_synced_cycle;
    psx_cycle_count = s_devices_synced_cycle;
    bool first = true;
    for (;;) {
      d->service_scheduled_events();
      if (stepped >= target) break;
      uint64_t left = target - stepped;
      uint32_t remaining = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
      bool held = false;
      uint32_t h = first ? first_horizon(d, &held) : service_horizon(d);
      first = false;
      if (h == 1 && stepped + 1 < target) {
        // A held VBlank is due all the while: the others' events and the hold's end count.
        h = held_vblank_horizon(d);
        held = h > 1;
      }
      uint32_t step = min_u32(h, remaining);
      if (step == h && step >= 2) {
        // End the slice exactly on the event: the device sees it in a 1-cycle slice of its own.
        step_devices(d, step - 1);
        step_devices(d, 1);
      } else {
        if (step < h) {  // the last slice
          end_h = horizon_after_short_slice(d, h, step);
          end_held = held;
        }
        step_devices(d, step);
      }
      stepped += step;
    }
    s_devices_synced_cycle = target;
  }
  if (end_h != 0 && psx_cycle_count == target) {
    set_next_service_at(d, end_h);
    s_next_service_held = end_held;
  } else {
    set_next_service(d);
  }
  psx_in_device_service = 0;
  psx_poll_skip_service_tick();
  if (target >= s_next_watchdog) {
    s_next_watchdog = target + 65536;
    psx_cycles_watchdog_fire();
  }
  if (target >= s_next_pc_sample) {
    s_next_pc_sample = target + 1048576;
    psx_cycles_pc_sample_fire();
  }
}

void psx_devices_horizon_moved(void) {
  s_end_horizon_known = false;
  s_moved_since_horizon = true;
}

static void sync_for_access(void) {
  psx_cyc_batch_flush();
  if (s_devices_synced_cycle != psx_cycle_count) {
    psx_devices_service_to_now();
    return;
  }
  // The access may move a device's next event.
  set_next_service(g_psx_device_table);
}

void psx_devices_mmio_sync(void) {
  sync_for_access();
  if (s_next_service_held) set_next_service_at(g_psx_device_table, 1);  // it may end the transfer
  s_access_since_horizon = true;
}

void psx_devices_mmio_done(int wrote) {
  if (g_event_step_conservative | g_ls_replay_active | psx_in_device_service) return;
  // A read that no device said moved an event leaves the horizon as the access found it.
  if (!wrote && !s_moved_since_horizon) return;
  const PsxDeviceTable* d = g_psx_device_table;
  set_next_service(d);
  // Not quiet, the devices' next events may still move at the next access: polls ask afresh.
  s_access_since_horizon = !d->quiet_between_events();
}

void psx_devices_mmio_sync_poll(void) {
  psx_cyc_batch_flush();
  const PsxDeviceTable* d = g_psx_device_table;
  if (!(g_event_step_conservative | g_ls_replay_active | psx_in_device_service) &&
      d->quiet_between_events()) {
    // An access since the last horizon may have moved an event. The devices stand where that
    // access left them and tell their next events from there without being stepped (what
    // they measure from the clock, which runs ahead, comes out sooner, never later).
    if (s_access_since_horizon) set_next_service(d);
    // psx_next_service_cycle never lies beyond the devices' nearest event, counted from where
    // they were last stepped and as the devices stand, so short of it no device has anything
    // to raise.
    if (psx_next_service_cycle != 0 && psx_cycle_count < psx_next_service_cycle) return;
  }
  sync_for_access();
  // The poll's own read leaves every next event where it is unless the devices say otherwise.
  s_access_since_horizon = !d->quiet_between_events();
}

uint32_t psx_devices_cycles_to_event_on(uint32_t lines, int memory, int port_status) {
  if (g_event_step_conservative | g_ls_replay_active | psx_in_device_service) return 0;
  psx_cyc_batch_flush();
  const PsxDeviceTable* d = g_psx_device_table;
  // Short of the next service, with nothing but polls since the horizon, the devices have no
  // event between where they stand and the clock: they answer from there, and the cycles
  // they lag come off (what they measure from the clock comes out sooner still).
  uint64_t lag = psx_cycle_count - s_devices_synced_cycle;
  if (lag != 0 && !(psx_next_service_cycle != 0 && psx_cycle_count < psx_next_service_cycle &&
                    !s_access_since_horizon && lag < 0xFFFFFFFFu && d->quiet_between_events())) {
    psx_devices_service_to_now();
    lag = psx_cycle_count - s_devices_synced_cycle;
    if (lag != 0) return 0;
  }
  if (!d->quiet_between_events()) return 0;
  // Passes that do not read the port's status see the machine's port only where it raises its
  // line or ends a card transaction.
  uint32_t (*const port)(uint32_t) =
      port_status || !g_psx_device_table_machine ? d->sio_cycles_to_irq : sio_cycles_to_line;
  uint32_t h = d->vblank_cycles_to_next();
  // A due VBlank that a card transfer holds back comes at the hold's end at the latest, or at
  // a port event that may end the transfer; a pass stores nothing, so no deselect comes.
  if (h == 0) h = min_u32(held_vblank_hold(d), port(0xFFFFFFFFu));
  h = min_u32(h, d->timers_cycles_to_irq(lines));
  h = min_u32(h, d->cdrom_cycles_to_irq(lines));
  h = min_u32(h, d->dma_cycles_to_deliverable_irq(lines));
  if (memory) h = min_u32(h, d->dma_cycles_to_internal_event());
  h = min_u32(h, port(lines));
  if (lines & (1u << 9)) h = min_u32(h, d->spu_sample_cycles_to_next());
  return h > lag ? h - (uint32_t)lag : 0;
}

// The steps of a group one by one, where the closed form does not apply.
static __attribute__((noinline)) void run_steps_one_by_one(CPUState* ctx, uint32_t n, uint32_t m0,
                                                           uint32_t m1, uint32_t m2, uint32_t m3) {
  const uint32_t masks[4] = {m0, m1, m2, m3};
  const uint32_t b = g_psx_cyc_batch;
  if ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service) || g_psx_cyc_bb_defer <= 0 || b + n < b) {
    for (uint32_t k = 0; k < n; ++k) psx_cyc_step(ctx, masks[k]);
    return;
  }
  // Inside generated code every charge of one cycle only grows the batch, which nothing in
  // between reads: count them and add once.
  uint32_t charged = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t slot = ctx->cur_slot;
    if (ctx->scoreboard[slot] > 0) --ctx->scoreboard[slot];
    else ++charged;
    for (uint32_t m = masks[k] & ~1u; m; m &= m - 1) ctx->scoreboard[__builtin_ctz(m)] = 0;
    uint8_t t = ctx->pending_load_target;
    ctx->scoreboard[t] = (uint8_t)ctx->pending_load_credit;
    ctx->last_load_target = t;
    ctx->cur_slot |= t & 31;
    ctx->pending_load_target = 32;
  }
  g_psx_cyc_batch = b + charged;
}

void psx_cyc_run_steps(CPUState* ctx, uint32_t n, uint32_t m0, uint32_t m1, uint32_t m2, uint32_t m3) {
  if (n == 0) return;
  if (n > 4) n = 4;
  if (n < 4) m3 = 0;
  if (n < 3) m2 = 0;
  if (n < 2) m1 = 0;
  if (psx_cyc_run_group(ctx, n, m0, m1, m2, m3)) return;
  run_steps_one_by_one(ctx, n, m0, m1, m2, m3);
}

void psx_cyc_load_step_out(CPUState* ctx, uint32_t dest_reg, uint32_t reg_mask) {
  psx_cyc_load_step_full(ctx, dest_reg, reg_mask);
}
uint32_t psx_cyc_load_word_out(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  return psx_cyc_load_word(ctx, addr, dest_reg, reg_mask);
}
uint16_t psx_cyc_load_half_out(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  return psx_cyc_load_half(ctx, addr, dest_reg, reg_mask);
}
uint8_t psx_cyc_load_byte_ram_out(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask) {
  return psx_cyc_load_byte_ram(ctx, addr, dest_reg, reg_mask);
}
void psx_cyc_batch_flush_out(void) { psx_cyc_batch_flush(); }

void psx_cycles_watchdog_fire(void) { starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire(void) { starvation_ring_pc_sample(); }

// Every cycle steps every device once, with the scheduled events after each.
static void conservative_step(uint32_t n) {
  const PsxDeviceTable* d = g_psx_device_table;
  psx_in_device_service = SERVICE_CONSERVATIVE;
  s_conservative_backlog = 0;
  d->service_scheduled_events();
  uint64_t todo = n;
  while (todo) {
    --todo;
    step_devices(d, 1);
    d->service_scheduled_events();
    todo += s_conservative_backlog;
    s_conservative_backlog = 0;
  }
  s_devices_synced_cycle = psx_cycle_count;
  psx_next_service_cycle = 0;
  s_next_service_held = false;
  psx_in_device_service = 0;
  s_end_horizon_known = false;
}

void psx_advance_cycles_slow(uint32_t n) {
  if (g_ls_replay_active) {
    if (s_cycle_replay_active) psx_cycle_count += n;
    return;
  }
  if (n == 0) return;
  if (g_event_step_conservative) {
    if (psx_in_device_service == SERVICE_CONSERVATIVE) {
      s_conservative_backlog += n;
    } else if (psx_in_device_service) {
      psx_cycle_count += n;
    } else {
      conservative_step(n);
    }
    return;
  }
  psx_cycle_count += n;
  if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
    psx_devices_service_to_now();
}

// ---- Replay window, reset, resynchronisation ----

int psx_cycle_replay_begin(uint64_t start_count) {
  if (!g_ls_replay_active || s_cycle_replay_active) return 0;
  s_cycle_replay_live = psx_cycle_count;
  psx_cycle_count = start_count;
  s_cycle_replay_active = true;
  return 1;
}

uint64_t psx_cycle_replay_end(void) {
  uint64_t reached = psx_cycle_count;
  if (s_cycle_replay_active) {
    psx_cycle_count = s_cycle_replay_live;
    s_cycle_replay_active = false;
  }
  return reached;
}

static void idle_forget(void) {
  s_idle_pc = 0;
  s_idle_have_snap = false;
  s_idle_streak = 0;
  s_idle_progress_reg = -2;
  s_idle_progress_delta = 0;
  s_idle_quantum = 0;
}

static void idle_rest_reset(void) {
  g_idle_skip_rest = 0;
  s_idle_fruitless = 0;
  s_idle_rest_len = IDLE_REST_MIN;
}

void psx_cycles_reset_for_boot(void) {
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_cycle_count = 0;
  s_devices_synced_cycle = 0;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  s_conservative_backlog = 0;
  s_access_since_horizon = false;
  s_next_service_held = false;
  s_end_horizon_known = false;
  s_moved_since_horizon = false;
  s_next_watchdog = 0;
  s_next_pc_sample = 0;
  idle_rest_reset();
  psx_poll_skip_reset();
}

void psx_cycles_resync_after_restore(CPUState* ctx) {
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  s_devices_synced_cycle = psx_cycle_count;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  s_conservative_backlog = 0;
  s_access_since_horizon = false;
  s_next_service_held = false;
  s_end_horizon_known = false;
  idle_forget();
  idle_rest_reset();
  s_idle_last_cycle = psx_cycle_count;
  psx_poll_skip_reset();
  if (ctx) {
    ctx->muldiv_ready_cycle = psx_cycle_count;
    ctx->gte_ready_cycle = psx_cycle_count;
    for (uint8_t& credit : ctx->scoreboard) credit = 0;
    ctx->cur_slot = 0;
    ctx->last_load_target = 32;
    ctx->pending_load_target = 32;
    ctx->pending_load_credit = 0;
  }
  dirty_ram_ld_delay_discard();
  dirty_ram_irq_ambient_resync_after_restore();
}

void psx_event_step_conservative_env_init(void) {
  const char* v = getenv("PSX_EVENT_STEP_CONSERVATIVE");
  if (v && v[0] == '1') g_event_step_conservative = 1;
}

// ---- Idle skip ----

static void read_idle_switch(void) {
  if (g_idle_skip_enabled < 0) {
    const char* v = getenv("PSX_IDLE_SKIP");
    g_idle_skip_enabled = (v && v[0] == '1') ? 1 : 0;
  }
}

int psx_idle_skip_is_enabled(void) {
  if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
  read_idle_switch();
  return g_idle_skip_enabled;
}

uint32_t psx_idle_cycles_to_next_observable_event(void) {
  const PsxDeviceTable* d = g_psx_device_table;
  uint32_t m = i_mask;
  uint32_t h = d->vblank_cycles_to_next();
  h = min_u32(h, d->timers_cycles_to_irq(m));
  h = min_u32(h, d->cdrom_cycles_to_irq(m));
  h = min_u32(h, d->dma_cycles_to_deliverable_irq(m));
  h = min_u32(h, d->sio_cycles_to_irq(m));
  // The devices answer from where they were last stepped, which may be up to a service
  // interval behind the clock; a skip starts from the clock, so count from there.
  if (h != 0xFFFFFFFFu && psx_cycle_count > s_devices_synced_cycle) {
    uint64_t lag = psx_cycle_count - s_devices_synced_cycle;
    h = h > lag ? (uint32_t)(h - lag) : 0;
  }
  if (m & (1u << 9)) h = min_u32(h, d->spu_sample_cycles_to_next());  // follows the clock itself
  return h ? h : 1;
}

static void idle_snapshot(const CPUState* ctx) {
  for (int r = 1; r < 32; ++r) s_idle_gpr[r] = ctx->gpr[r];
  s_idle_hi = ctx->hi;
  s_idle_lo = ctx->lo;
  s_idle_last_stores = g_guest_store_count;
  s_idle_last_mmio = g_mmio_access_count;
  s_idle_last_cycle = psx_cycle_count;
  s_idle_have_snap = true;
}

static void idle_no_pattern(const CPUState* ctx) {
  s_idle_streak = 0;
  s_idle_quantum = 0;
  s_idle_progress_reg = -2;
  s_idle_progress_delta = 0;
  idle_snapshot(ctx);
}

void psx_idle_note_check(CPUState* ctx, uint32_t pc) {
  if (g_ls_replay_active || psx_netplay_active() || psx_selfcheck_enabled()) return;
  read_idle_switch();
  if (!g_idle_skip_enabled || g_idle_note_suppress) return;
  if (g_idle_skip_rest) {  // a check of the full path while resting
    --g_idle_skip_rest;
    return;
  }
  if (++s_idle_fruitless >= IDLE_PATIENCE) {
    g_idle_skip_rest = s_idle_rest_len;
    s_idle_rest_len = s_idle_rest_len < IDLE_REST_MAX ? s_idle_rest_len * 2 : IDLE_REST_MAX;
    s_idle_fruitless = 0;
    idle_forget();
    return;
  }
  if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = false;
    return;
  }

  bool activity = g_guest_store_count != s_idle_last_stores || g_mmio_access_count != s_idle_last_mmio;
  if (pc != s_idle_pc || !s_idle_have_snap || activity) {
    bool only_snapshot_missing = pc == s_idle_pc && !s_idle_have_snap && !activity;
    s_idle_progress_reg = -2;
    s_idle_quantum = 0;
    s_idle_progress_delta = 0;
    s_idle_streak = 0;
    if (only_snapshot_missing) {
      idle_snapshot(ctx);
    } else {
      s_idle_pc = pc;
      s_idle_have_snap = false;
      s_idle_last_stores = g_guest_store_count;
      s_idle_last_mmio = g_mmio_access_count;
      s_idle_last_cycle = psx_cycle_count;
    }
    return;
  }

  // What changed over one iteration: nothing, or one register counting down by one.
  int32_t p = -2;
  int32_t d = 0;
  if (ctx->hi == s_idle_hi && ctx->lo == s_idle_lo) {
    int changed = 0;
    int r = 0;
    for (int i = 1; i < 32; ++i) {
      if (ctx->gpr[i] != s_idle_gpr[i]) {
        ++changed;
        r = i;
      }
    }
    if (changed == 0) {
      p = -1;
    } else if (changed == 1) {
      d = (int32_t)(ctx->gpr[r] - s_idle_gpr[r]);
      if (d == -1) p = r;
    }
  }

  uint32_t q = (uint32_t)(psx_cycle_count - s_idle_last_cycle);
  if (p == -2 || q < 1 || q > IDLE_MAX_QUANTUM) {
    idle_no_pattern(ctx);
    return;
  }
  if (q != s_idle_quantum || p != s_idle_progress_reg || d != s_idle_progress_delta) {
    s_idle_quantum = q;
    s_idle_progress_reg = p;
    s_idle_progress_delta = d;
    s_idle_streak = 1;
    idle_snapshot(ctx);
    return;
  }

  uint32_t streak_before = s_idle_streak;
  if (s_idle_streak <= 999999) ++s_idle_streak;
  idle_snapshot(ctx);
  if (streak_before < 3) return;  // skip only from the fourth identical iteration on

  uint32_t h = psx_idle_cycles_to_next_observable_event();
  if (h <= q) return;
  // In 64 bits: with no event in sight (h all ones) the 32-bit sum would wrap to a tiny count.
  uint64_t n = ((uint64_t)q + h - 1) / q;
  uint64_t skip;
  if (p == -1) {
    skip = (uint64_t)q * n;
    if (skip > IDLE_MAX_SKIP) return;
  } else {
    uint32_t c = ctx->gpr[p];
    uint64_t m = c == 0 ? 0 : (n < (uint64_t)c - 1 ? n : (uint64_t)c - 1);
    if (m == 0) return;
    skip = (uint64_t)q * m;
    if (skip > IDLE_MAX_SKIP) return;
    ctx->gpr[p] = c - (uint32_t)m;  // the counter never reaches 0 through a skip
  }

  ++g_idle_skip_count;
  g_idle_skip_cycles += skip;
  g_idle_skip_last_pc = pc;
  g_idle_skip_last_quantum = q;
  psx_advance_cycles((uint32_t)skip);
  s_idle_streak = 0;
  s_idle_fruitless = 0;
  s_idle_rest_len = IDLE_REST_MIN;
  idle_snapshot(ctx);
}
