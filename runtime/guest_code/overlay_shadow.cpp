// Shadow diff: the interpreter runs a candidate's guest code for real while its bus traffic,
// instruction-cache events and clock are recorded; the compiled function then runs on a copy of
// the starting state against that record, and the two end states are compared. 32 clean runs
// let a candidate run natively without the check; any divergence takes it out of native use.
#include <stdio.h>
#include <string.h>

#include "gpu/gte.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader_internal.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_icache.h"
#include "runtime/guest_code/bounded_put.h"

// Controls when a candidate is run twice and keeps the results of the comparison. shadow_run saves
// the globals it disturbs in T.saved, lets the interpreter advance the guest's own context, then
// replays the compiled function on a copy, so the guest goes on from the interpreter's result
// whatever is found. S carries the switches other loader code can see, and T the bookkeeping of
// the one run in progress. When control jumps out of shadow_run, the escape fixups do the
// restoring that its normal end would have done. The last functions report counters and recorded
// differences as JSON.
int32_t g_shadow_mmio_watch = 0;

namespace ovl {

Shadow S;

namespace {

constexpr uint32_t kPromote = 32;
constexpr int kMaxRecords = 512;
constexpr int kMaxPerEntry = 16;

// One slot is enough because S.active keeps shadow runs from nesting.
struct Saved {
  int irq_suppress;
  int native_exec;
  int32_t mmio_watch;
  int32_t phase;
  int32_t call_bail;
  uint32_t func_addr;
  uint64_t irq_calls, irq_suppressed;
};

struct Record {
  uint64_t seq;
  uint32_t entry;
  // kind is the number returned by compare, or 16 when the compiled side did not run or did not
  // follow the record, or 18 when a thread switch was requested during an otherwise equal run.
  // index is -1 where no array element applies.
  int32_t kind, index;
  uint64_t cyc_native, cyc_interp;
  uint32_t trace_ops, replay_ops, trace_kind, trace_pc, trace_addr, trace_expected, trace_actual;
  int32_t reg;
  uint32_t v_native, v_interp;
  int32_t hi, lo;
};

// Holds the first divergence since the last reset, and later ones do not overwrite it.
struct Detail {
  int captured;
  uint32_t entry;
  uint32_t native[34], interp[34];  // gpr, hi, lo
};

struct State {
  // Exception setjmp epoch at the start of the run, used to tell whether a later jump leaves it.
  uint64_t epoch;
  int sched_bail;
  // 1 while the compiled side executes, which separates its escapes from those of the interpreted
  // side.
  int native_side;
  Saved saved;
  uint64_t calls, divergences, skipped_device, interior_gated;
  uint32_t escapes, escapes_native;
  Record rec[kMaxRecords];
  int nrec;
  Detail detail;
} T;

void save_values(Saved* s) {
  s->irq_suppress = L.irq_suppress;
  s->native_exec = L.native_exec;
  s->mmio_watch = g_shadow_mmio_watch;
  s->phase = g_exec_phase;
  s->call_bail = g_psx_call_bail;
  s->func_addr = g_debug_current_func_addr;
  s->irq_calls = L.irq_calls;
  s->irq_suppressed = L.irq_suppressed;
}

// Puts back just the switches the run sets for itself. The interrupt counters, call bail and
// function address are restored elsewhere, so a skipped comparison keeps what the interpreted run
// did to them.
void restore_run_flags(void) {
  L.native_exec = T.saved.native_exec;
  L.irq_suppress = T.saved.irq_suppress;
  g_shadow_mmio_watch = T.saved.mmio_watch;
  S.active = 0;
}

// Expects a physical address. Subtracting after the lower-bound test avoids forming an end address
// that could wrap.
int in_candidate(const Candidate& c, uint32_t p) {
  for (int r = 0; r < c.rc; ++r)
    if (p >= c.rs[r] && p - c.rs[r] < c.rl[r]) return 1;
  return 0;
}

int ranges_overlap(const Candidate& a, const Candidate& b) {
  for (int i = 0; i < a.rc; ++i)
    for (int j = 0; j < b.rc; ++j)
      if (a.rs[i] < b.rs[j] + b.rl[j] && b.rs[j] < a.rs[i] + a.rl[i]) return 1;
  return 0;
}

// The first difference of the two end states, in the order of the kinds table.
int compare(const CPUState& n, const CPUState& i, uint64_t cn, uint64_t cyc_i, int* index,
            uint32_t* vn, uint32_t* vi) {
  *index = -1;
  auto arr = [&](const uint32_t* a, const uint32_t* b, int count, int kind) {
    for (int k = 0; k < count; ++k)
      if (a[k] != b[k]) {
        *index = k;
        *vn = a[k];
        *vi = b[k];
        return kind;
      }
    return 0;
  };
  int k;
  // The comma expression stores both values and then yields the kind, here 1.
  if (n.pc != i.pc) return *vn = n.pc, *vi = i.pc, 1;
  if ((k = arr(n.gpr, i.gpr, 32, 2))) return k;
  if (n.hi != i.hi) return *vn = n.hi, *vi = i.hi, 3;
  if (n.lo != i.lo) return *vn = n.lo, *vi = i.lo, 4;
  if ((k = arr(n.cop0, i.cop0, 32, 5))) return k;
  if ((k = arr(n.cop2_data, i.cop2_data, 32, 6))) return k;
  if ((k = arr(n.cop2_ctrl, i.cop2_ctrl, 32, 7))) return k;
  // From here on no values are stored, so the caller's zeros stay in the record.
  if (n.muldiv_ready_cycle != i.muldiv_ready_cycle) return 8;
  if (n.gte_ready_cycle != i.gte_ready_cycle) return 9;
  for (int s = 0; s < 33; ++s)
    if (n.scoreboard[s] != i.scoreboard[s]) return *index = s, 10;
  if (n.cur_slot != i.cur_slot) return 11;
  if (n.last_load_target != i.last_load_target) return 12;
  if (n.pending_load_target != i.pending_load_target) return 13;
  if (n.pending_load_credit != i.pending_load_credit) return 14;
  // Elapsed cycles come last, so a pure timing difference is reported only when all the compared
  // state agrees.
  if (cn != cyc_i) return 15;
  return 0;
}

}  // namespace

void shadow_reset(void) {
  memset(&S, 0, sizeof S);
  // Zero is a valid candidate index, so the cleared struct needs -1 here to mean none.
  S.shadow_cand = -1;
  memset(&T, 0, sizeof T);
  g_shadow_mmio_watch = 0;
}

// A candidate is selected when the address is its entry, lies in one of its ranges, or is the
// entry of another candidate whose ranges overlap it. The last case catches code that was
// registered under several entries.
int shadow_targeted(int ci) {
  const Candidate& c = L.cand[ci];
  const uint32_t d = S.diff_addr & 0x1FFFFFFFu;
  if (c.entry == d) return 1;
  for (int r = 0; r < c.rc; ++r)
    if (d >= c.rs[r] && d - c.rs[r] < c.rl[r]) return 1;
  for (int k = 0; k < L.ncand; ++k)
    if (L.cand[k].entry == d && ranges_overlap(c, L.cand[k])) return 1;
  return 0;
}

// Addresses up to 0xFFFF are not compared. Without a target address a candidate qualifies while it
// has fewer than 32 clean runs, so 31 still asks for a comparison and 32 does not.
int shadow_wants_run(int ci, uint32_t h) {
  if (S.diff_addr) return shadow_targeted(ci) && h > 0xFFFFu && !S.active;
  return h > 0xFFFFu && !S.active && L.cand[ci].diff_passes < kPromote;
}

// Follows the same conditions as shadow_wants_run except for S.active, so an unproven candidate is
// kept from an interior entry during a shadow run as well.
int shadow_interior_gate(int ci, uint32_t h) {
  int gate;
  if (S.diff_addr) gate = shadow_targeted(ci) && h > 0xFFFFu;
  else gate = !(h <= 0xFFFFu || L.cand[ci].diff_passes >= kPromote);
  if (gate) ++T.interior_gated;
  return gate;
}

int shadow_run(CPUState* ctx, int ci, uint32_t h) {
  Candidate& c = L.cand[ci];
  // Tested before anything is saved or changed, so this return has nothing to restore.
  if (psx_get_in_exception()) {
    ++T.interior_gated;
    ++L.c.interp;
    return 0;
  }
  S.active = 1;
  T.epoch = psx_exception_setjmp_epoch();
  // Has to come before the two assignments below, or the later restore would bring back the shadow
  // settings instead of the caller's.
  save_values(&T.saved);
  L.irq_suppress = 1;
  L.native_exec = 0;
  T.sched_bail = 0;

  // Taken before the interpreter touches ctx. It is the compiled side's starting state, as t0 is
  // its starting clock.
  const CPUState start = *ctx;
  const uint32_t ra = ctx->gpr[31];
  const uint64_t t0 = psx_get_cycle_count();

  // The interpreted run, for real.
  int recorded = 0, exception_seen = 0;
  uint32_t trace_ops = 0;
  const uint64_t mmio_before = g_shadow_mmio_hits;
  g_shadow_mmio_watch = 1;
  const int icache_rec = psx_icache_shadow_record_begin();
  // The bus recorder starts only if the instruction-cache recorder did. If either fails, recorded
  // stays 0 and the run counts as skipped.
  const int ls_rec = icache_rec && ls_shadow_record_begin();
  ctx->pc = 0;
  dirty_ram_dispatch(ctx, h, ra);
  if (ls_rec) recorded = ls_shadow_record_end(&trace_ops, &exception_seen);
  g_shadow_mmio_watch = T.saved.mmio_watch;
  // Device accesses show as a change in the hit counter. Such a run, or one that met an exception,
  // is not replayed.
  const int device = exception_seen || g_shadow_mmio_hits != mmio_before;
  ++T.calls;
  const CPUState interp = *ctx;
  const uint64_t t1 = psx_get_cycle_count();
  // The interpreter has already advanced the guest, so the call still succeeds. The candidate
  // neither gains nor loses clean runs.
  if (!recorded || device) {
    ++T.skipped_device;
    if (icache_rec) psx_icache_shadow_abort();
    restore_run_flags();
    return 1;
  }

  // The compiled function on a copy, against the record.
  CPUState copy = start;
  int ran = 0;
  uint64_t t2 = t0;
  // All three are started without short-circuiting, and each result is kept so that the code below
  // can close exactly those that began.
  const int ls_rep = ls_shadow_replay_begin();
  const int ic_rep = psx_icache_shadow_replay_begin();
  const int cy_rep = psx_cycle_replay_begin(t0);
  if (ls_rep && ic_rep && cy_rep) {
    if (gte_replay_side_effects_begin()) {
      T.native_side = 1;
      S.shadow_cand = ci;
      const int32_t phase = g_exec_phase;
      ran = call_candidate(&copy, ci);
      // Where the compiled code left a continuation, the run goes on until the function
      // returns: inside the candidate's own ranges by resuming it, elsewhere (a call it made)
      // through the dispatcher as a call that comes back to the candidate. The dispatcher
      // counts a call as returned only at the stack it started with, so a call is made from
      // where the candidate made it, not for the whole rest of the function.
      for (int n = 0; n < 8192 && ran && copy.pc && !g_psx_call_bail &&
                      (copy.pc & 0x1FFFFFFFu) != (ra & 0x1FFFFFFFu);
           ++n) {
        const uint32_t pc = copy.pc;
        if (in_candidate(c, pc & 0x1FFFFFFFu)) {
          ran = call_candidate(&copy, ci);
          continue;
        }
        // The compiled code left for a call, and its ra names the place to come back to. If it
        // left for 0x80020000 with ra 0x80010010, the callee is dispatched, and a pc of 0
        // afterwards means it returned, so pc becomes 0x80010010 and the next pass resumes the
        // candidate there. Clearing pc before the dispatch is what makes that 0 meaningful.
        const uint32_t back = copy.gpr[31];
        copy.pc = 0;
        g_exec_phase = 3;
        psx_dispatch_call(&copy, pc, back);
        if (g_psx_call_bail) break;
        if (!copy.pc) copy.pc = back;
      }
      S.shadow_cand = -1;
      T.native_side = 0;
      g_exec_phase = phase;
      gte_replay_side_effects_end();
    }
    t2 = psx_cycle_replay_end();
  } else if (cy_rep) {
    // The clock replay began but another part did not, so it is closed and its result dropped.
    psx_cycle_replay_end();
  }
  if (ic_rep) psx_icache_shadow_replay_end();
  uint32_t replay_ops = 0, tk = 0, tpc = 0, taddr = 0, texp = 0, tact = 0;
  int matched = 0;
  if (ls_rep) matched = ls_shadow_replay_end(&replay_ops, &tk, &tpc, &taddr, &texp, &tact);
  else ls_shadow_abort();
  psx_icache_shadow_abort();
  // Undoes what the compiled run did to these globals, since guest time and state come from the
  // interpreter alone.
  L.irq_calls = T.saved.irq_calls;
  L.irq_suppressed = T.saved.irq_suppressed;
  g_psx_call_bail = T.saved.call_bail;
  g_debug_current_func_addr = T.saved.func_addr;

  int kind = 16, index = -1;
  uint32_t vn = 0, vi = 0;
  if (ran && matched) {
    // Compiled code that returned leaves pc 0; the interpreter may leave the return address
    // itself. Both say the same: the guest goes on at ra.
    CPUState n = copy, i = interp;
    if ((n.pc & 0x1FFFFFFFu) == (ra & 0x1FFFFFFFu)) n.pc = 0;
    if ((i.pc & 0x1FFFFFFFu) == (ra & 0x1FFFFFFFu)) i.pc = 0;
    kind = compare(n, i, t2 - t0, t1 - t0, &index, &vn, &vi);
  }
  // A requested thread switch outweighs equal end states, because the compiled run was cut short
  // by it.
  if (kind == 0 && T.sched_bail) kind = 18;
  if (kind == 0) {
    if (c.diff_passes < kPromote) ++c.diff_passes;
    restore_run_flags();
    return 1;
  }
  ++T.divergences;
  // Starting again from 0 keeps the candidate under comparison. Blacklisting below is reserved for
  // the thread-switch case and is not repeated for state 2.
  c.diff_passes = 0;
  c.device_touch = 1;
  if (T.sched_bail && c.state != 2) blacklist(ci, "blacklist shadow scheduler divergence 0x%08X", 0);
  if (!T.detail.captured) {
    T.detail.captured = 1;
    T.detail.entry = c.entry | 0x80000000u;
    for (int r = 0; r < 32; ++r) {
      T.detail.native[r] = copy.gpr[r];
      T.detail.interp[r] = interp.gpr[r];
    }
    T.detail.native[32] = copy.hi;
    T.detail.interp[32] = interp.hi;
    T.detail.native[33] = copy.lo;
    T.detail.interp[33] = interp.lo;
  }
  int per_entry = 0;
  // At most 16 records per entry, so one function that keeps diverging cannot fill all 512.
  // Divergences beyond the limits are still counted above.
  for (int r = 0; r < T.nrec; ++r) per_entry += T.rec[r].entry == c.entry;
  if (T.nrec < kMaxRecords && per_entry < kMaxPerEntry) {
    Record& r = T.rec[T.nrec++];
    r = {};
    // The number of the shadow run, which also counts skipped ones, so gaps between records are
    // normal.
    r.seq = T.calls;
    r.entry = c.entry;
    r.kind = kind;
    r.index = index;
    r.cyc_native = t2 - t0;
    r.cyc_interp = t1 - t0;
    r.trace_ops = trace_ops;
    r.replay_ops = replay_ops;
    r.trace_kind = tk;
    r.trace_pc = tpc;
    r.trace_addr = taddr;
    r.trace_expected = texp;
    r.trace_actual = tact;
    r.reg = kind == 2 ? index : -1;
    r.v_native = vn;
    r.v_interp = vi;
    r.hi = kind == 3;
    r.lo = kind == 4;
  }
  restore_run_flags();
  return 1;
}

// Stands in for the end of shadow_run when a jump bypasses it. It cannot know how far the run got,
// so it closes the recorders and replays without asking which are open.
static void escape_cleanup(void) {
  // The index is set just while the compiled side runs, so an escape from the interpreted side
  // does not cost the candidate its clean runs.
  if (S.shadow_cand >= 0) {
    L.cand[S.shadow_cand].diff_passes = 0;
    L.cand[S.shadow_cand].device_touch = 1;
  }
  gte_replay_side_effects_end();
  psx_cycle_replay_end();
  psx_icache_shadow_abort();
  ls_shadow_abort();
  ++T.escapes;
  if (T.native_side) ++T.escapes_native;
  T.native_side = 0;
  S.shadow_cand = -1;
  g_exec_phase = T.saved.phase;
  g_psx_call_bail = T.saved.call_bail;
  g_debug_current_func_addr = T.saved.func_addr;
  L.irq_calls = T.saved.irq_calls;
  L.irq_suppressed = T.saved.irq_suppressed;
  restore_run_flags();
}

}  // namespace ovl

using namespace ovl;

void overlay_loader_set_diff_mode(int on) {
  S.diff_mode = on ? 1 : 0;
}
void overlay_loader_set_diff_addr(uint32_t addr) {
  S.diff_addr = addr;
}

static void flush_pending(void) {
  if (g_overlay_flush_pending_cycles) {
    void (*f)(void) = g_overlay_flush_pending_cycles;
    // Cleared before the call, so the function does not find itself still pending if it comes back
    // here.
    g_overlay_flush_pending_cycles = nullptr;
    f();
  }
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
  flush_pending();
  // A run is cleaned up when it began at or after the epoch being returned to. With T.epoch 5, a
  // jump to epoch 5 or lower ends it, while one to epoch 6 leaves it running.
  if (S.active && T.epoch >= epoch) escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
  flush_pending();
  // No epoch is compared here: a scheduler escape ends whatever run is active.
  if (S.active) escape_cleanup();
}

// A thread switch during the compiled side would act on the copied state, so it becomes a call
// bail that leads back into shadow_run, where sched_bail gets the candidate blacklisted. The
// result is 0 outside the compiled side, and nothing is changed then.
int overlay_loader_shadow_native_thread_switch_bail(void) {
  if (!S.active || !T.native_side) return 0;
  T.sched_bail = 1;
  g_psx_call_bail = 1;
  return 1;
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* entry) {
  if (calls) *calls = T.calls;
  if (divergences) *divergences = T.divergences;
  // Reports 0 until a first divergence has been captured.
  if (entry) *entry = T.detail.captured ? T.detail.entry : 0;
}

using guest_text::put;

size_t overlay_loader_dump_shadow(char* buf, size_t size) {
  if (!buf || !size) return 0;
  size_t at = put(buf, size, 0,
                  "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
                  "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,"
                  "\"escapes_native\":%u,\"records\":[",
                  S.diff_mode, (unsigned long long)T.calls, (unsigned long long)T.divergences,
                  (unsigned long long)T.skipped_device, (unsigned long long)T.interior_gated, S.active,
                  L.native_exec, T.escapes, T.escapes_native);
  // Stops when fewer than 200 bytes remain, so a small buffer loses the later records while the
  // closing brackets are still attempted.
  for (int i = 0; i < T.nrec && size - at >= 200; ++i) {
    const Record& r = T.rec[i];
    // The ram fields are fixed text because Record holds no RAM difference.
    at = put(buf, size, at,
             "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,"
             "\"reg_native\":\"0x%08X\",\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":-1,"
             "\"ram_native\":\"0x00000000\",\"ram_interp\":\"0x00000000\",\"cycle_native\":%llu,"
             "\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":%u,"
             "\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
             "\"trace_actual\":\"0x%08X\"}",
             i ? "," : "", (unsigned long long)r.seq, r.entry | 0x80000000u, r.kind, r.index, r.reg,
             r.v_native, r.v_interp, r.hi, r.lo, (unsigned long long)r.cyc_native,
             (unsigned long long)r.cyc_interp, r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc,
             r.trace_addr, r.trace_expected, r.trace_actual);
  }
  return put(buf, size, at, "]}");
}

size_t overlay_loader_dump_shadow_detail(char* buf, size_t size) {
  static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                         "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                         "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                         "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  if (!buf || !size) return 0;
  const Detail& d = T.detail;
  size_t at = put(buf, size, 0, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", d.captured, d.entry);
  // Counts printed registers for the comma, since the first one that differs need not be register
  // 0.
  int n = 0;
  for (int r = 0; r < 32; ++r) {
    if (d.native[r] == d.interp[r]) continue;
    at = put(buf, size, at, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}",
             n++ ? "," : "", r, kNames[r], d.native[r], d.interp[r]);
  }
  // hi and lo are printed even when equal, unlike the general registers.
  return put(buf, size, at,
             "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\","
             "\"interp\":\"0x%08X\"}}",
             d.native[32], d.interp[32], d.native[33], d.interp[33]);
}
