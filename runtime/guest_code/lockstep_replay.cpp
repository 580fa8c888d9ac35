// Block and function lockstep: a block or a compiled game function recorded while compiled
// code ran it is replayed in the interpreter against the trace, and the first divergence of
// each kind is kept with a copy of the trace around it.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "debug/frame_count.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep_internal.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_icache.h"
#include "runtime/guest_code/bounded_put.h"

namespace {

constexpr int kKeep = 48;
constexpr uint32_t kFuncStepCap = 250000;

struct Divergence {
  int found;
  int kind;
  uint32_t frame, where, pc, addr, expected, actual;
  int reg;
  uint32_t trace_ops, replay_ops, steps;
  uint32_t div_idx;
  uint32_t kept;
  LsRecord trace[kKeep];
};

struct BlockState {
  uint32_t low, high;
  int record_only;
  CPUState saved;
  uint32_t block;
  int waiting;
  uint64_t checked, unclocked;  // replays, and those of them checked without their clock
  Divergence div;
} s_blk;

struct FuncState {
  uint32_t low, high;
  int record_only;
  int active, recording, irq_seen;
  uint32_t entry, entry_k0, frame;
  CPUState saved;
  Divergence div;
  uint64_t checked, unclocked, skip_irq, skip_overflow, skip_unhandled, skip_conflict, skip_disabled;
} s_fn;

const char* const kBlockKinds[] = {"none",      "reg",       "hi",
                                   "lo",        "write-val", "read-addr",
                                   "write-addr", "trace-exhausted", "compiled-extra-ops",
                                   "path-cap",  "cycles"};
const char* const kFuncKinds[] = {"none",      "gpr",        "hi",         "lo",
                                  "pc",        "write-val",  "read-addr",  "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported",
                                  "cycles"};
constexpr int kBlockCycles = 10;
constexpr int kFuncCycles = 12;

uint32_t frame_now(void) {
  return (uint32_t)s_frame_count;
}

void keep_trace(Divergence* d) {
  d->kept = g_ls_trace.count < (uint32_t)kKeep ? g_ls_trace.count : (uint32_t)kKeep;
  memcpy(d->trace, g_ls_trace.rec, d->kept * sizeof(LsRecord));
  d->div_idx = g_ls_trace.index;
}

// The interpreter's own report of a refused instruction and the two debug addresses belong to
// the real run, not to the replay.
struct SavedInterp {
  uint8_t seen;
  uint32_t pc, insn;
  const char* reason;
  uint32_t store_pc, func_addr;
  void save() {
    seen = g_unsupported_seen;
    pc = g_unsupported_pc;
    insn = g_unsupported_insn;
    reason = g_unsupported_reason;
    store_pc = g_debug_last_store_pc;
    func_addr = g_debug_current_func_addr;
  }
  void restore() const {
    g_unsupported_seen = seen;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    g_debug_last_store_pc = store_pc;
    g_debug_current_func_addr = func_addr;
  }
};

void replay_on(void) {
  ls_trace_rewind();
  g_ls_mode = 2;
  g_ls_replay_active = 1;
}
void replay_off(void) {
  g_ls_mode = 0;
  g_ls_replay_active = 0;
}

// The instruction-cache tags as a recording starts, so that the replay meets the cache the
// recorded run met: the replay's clock can then be compared cycle by cycle. They are kept in
// the tag shadow (1), or where another user holds it, in a copy of the recording's own (2)
// that the replay hands to the shadow once it is free. A replay that still finds it taken is
// checked without its clock, and its result counts it so.
int s_tags_kept = 0;
uint32_t s_own_tags[1024];
void keep_tags(void) {
  if (psx_icache_shadow_record_begin()) {
    s_tags_kept = 1;
    return;
  }
  memcpy(s_own_tags, g_psx_icache_tv, sizeof s_own_tags);
  s_tags_kept = 2;
}
void drop_tags(void) {
  if (s_tags_kept == 1) psx_icache_shadow_abort();
  s_tags_kept = 0;
}

// The replay's own clock: from the recording's start, with the kept tags, the live clock and
// its open batch put aside (a replay never reaches the devices). -> 1 when it counts.
struct ReplayClock {
  uint32_t batch = 0, limit = 0;
  int counting = 0;
  void begin() {
    batch = g_psx_cyc_batch;
    limit = g_psx_cyc_batch_limit;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    counting = s_tags_kept && psx_cycle_replay_begin(g_ls_trace.cyc_start);
    if (counting && !(s_tags_kept == 1 ? psx_icache_shadow_replay_begin()
                                        : psx_icache_shadow_replay_begin_from(s_own_tags))) {
      psx_cycle_replay_end();
      counting = 0;
    }
    g_ls_trace.cyc_check = counting;
  }
  // -> the cycles the replay took since the recording's start (0 when it did not count).
  uint64_t end() {
    uint64_t used = 0;
    if (counting) {
      used = psx_cycle_replay_end() - g_ls_trace.cyc_start;
      psx_icache_shadow_replay_end();
    }
    drop_tags();
    g_ls_trace.cyc_check = 0;
    g_psx_cyc_batch = batch;
    g_psx_cyc_batch_limit = limit;
    return used;
  }
};

// One interpreted instruction at addr; -> 1 when control went elsewhere (*next = ctx->pc).
int step(CPUState* ctx, uint32_t addr, uint32_t* next, int* unsupported) {
  s_ls_cur_pc = addr;
  g_unsupported_seen = 0;
  const uint32_t word = fetch_word(addr & 0x1FFFFCu);
  const int r = exec_one_fetched(ctx, addr, word, next);
  *unsupported = g_unsupported_seen ? 1 : 0;
  if (r) *next = ctx->pc;
  return r;
}

int is_sequential_word(uint32_t word) {
  const uint32_t op = word >> 26;
  if (op == 0) {
    const uint32_t fn = word & 63;
    return !(fn == 8 || fn == 9 || fn == 12 || fn == 13);
  }
  return !(op >= 1 && op <= 7) && !(op >= 20 && op <= 23) && !(op >= 16 && op <= 19 &&
                                                               ((word >> 21) & 31) == 8);
}

void block_replay(uint32_t next_leader) {
  CPUState scratch = s_blk.saved;
  SavedInterp si;
  si.save();
  const uint64_t compiled_cycles = psx_get_cycle_count() - g_ls_trace.cyc_start;
  replay_on();
  ReplayClock clock;
  clock.begin();
  uint32_t pc = s_blk.block | 0x80000000u, next = 0;
  int unsupported = 0;
  const uint32_t first_word = fetch_word(pc & 0x1FFFFCu);
  int transfer = step(&scratch, pc, &next, &unsupported);
  if (!transfer && is_sequential_word(first_word)) {
    for (int n = 0; n < 511 && !unsupported && !g_ls_trace.mismatch && !g_ls_trace.past_end &&
                    (next & 0x1FFFFFFFu) != (next_leader & 0x1FFFFFFFu);
         ++n) {
      const uint32_t w = fetch_word(next & 0x1FFFFCu);
      transfer = step(&scratch, next, &next, &unsupported);
      if (transfer || !is_sequential_word(w)) break;
    }
  }
  const int counted = clock.counting;
  const uint64_t replay_cycles = clock.end();
  replay_off();
  si.restore();
  ++s_blk.checked;
  if (!counted) ++s_blk.unclocked;
  // The whole block took another number of cycles: noted at the block's last address.
  const bool cycles_differ =
      counted && !g_ls_trace.mismatch && !g_ls_trace.past_end && replay_cycles != compiled_cycles;
  if (s_blk.div.found || (!g_ls_trace.mismatch && !g_ls_trace.past_end && !cycles_differ)) return;
  Divergence& d = s_blk.div;
  d.found = 1;
  d.frame = frame_now();
  d.where = s_blk.block;
  d.reg = 0;
  if (cycles_differ) {
    d.kind = kBlockCycles;
    d.pc = next;
    d.addr = 0;
    d.expected = (uint32_t)replay_cycles;
    d.actual = (uint32_t)compiled_cycles;
  } else {
    const uint32_t k = g_ls_trace.mm_kind;
    d.kind = !g_ls_trace.mismatch ? 7 : k == 1 ? 5 : k == 2 ? 6 : k == 4 ? kBlockCycles : 4;
    d.pc = g_ls_trace.mm_pc;
    d.addr = g_ls_trace.mm_addr;
    d.expected = g_ls_trace.mm_expected;
    d.actual = g_ls_trace.mm_actual;
  }
  keep_trace(&d);
}

void func_diverge(int kind, uint32_t pc, uint32_t addr, uint32_t expected, uint32_t actual,
                  int reg, uint32_t steps) {
  if (s_fn.div.found) return;
  Divergence& d = s_fn.div;
  d.found = 1;
  d.kind = kind;
  d.frame = s_fn.frame;
  d.where = s_fn.entry;
  d.pc = pc;
  d.addr = addr;
  d.expected = expected;
  d.actual = actual;
  d.reg = reg;
  d.trace_ops = g_ls_trace.count;
  d.replay_ops = g_ls_trace.index;
  d.steps = steps;
  keep_trace(&d);
}

// Replays the recorded function in the interpreter and compares it with the compiled run.
// The compiled run either left a continuation address in pc, or returned normally (pc 0): then
// the replay ends successfully where the function returns to, the return address it was called
// with, once the whole trace is consumed.
void func_replay(const CPUState* compiled) {
  CPUState scratch = s_fn.saved;
  const uint32_t real_exit = compiled->pc;
  const uint32_t stop_at = real_exit ? real_exit : s_fn.saved.gpr[31];
  const uint64_t compiled_cycles = psx_get_cycle_count() - g_ls_trace.cyc_start;
  SavedInterp si;
  si.save();
  replay_on();
  ReplayClock clock;
  clock.begin();
  uint32_t cur = s_fn.entry_k0, steps = 0;
  int unsupported = 0, ok = 0;
  for (;;) {
    if (g_ls_trace.mismatch || g_ls_trace.past_end) break;
    if (stop_at && (cur & 0x1FFFFFFFu) == (stop_at & 0x1FFFFFFFu) &&
        g_ls_trace.index == g_ls_trace.count) {
      ok = 1;
      break;
    }
    if (steps >= kFuncStepCap) break;
    uint32_t next = 0;
    step(&scratch, cur, &next, &unsupported);
    ++steps;
    if (unsupported) break;
    cur = next;
  }
  const int counted = clock.counting;
  const uint64_t replay_cycles = clock.end();
  replay_off();
  si.restore();
  ++s_fn.checked;
  if (!counted) ++s_fn.unclocked;
  const LsTrace& t = g_ls_trace;
  if (t.mismatch) {
    const int kind = t.mm_kind == 1 ? 6 : t.mm_kind == 2 ? 7 : t.mm_kind == 4 ? kFuncCycles : 5;
    func_diverge(kind, t.mm_pc, t.mm_addr, t.mm_expected, t.mm_actual, 0, steps);
    return;
  }
  if (t.past_end) return func_diverge(8, cur, 0, 0, 0, 0, steps);
  if (unsupported) return func_diverge(11, cur, 0, 0, 0, 0, steps);
  if (!ok && steps >= kFuncStepCap) return func_diverge(10, cur, 0, 0, 0, 0, steps);
  if (t.index != t.count) return func_diverge(9, cur, 0, t.count, t.index, 0, steps);
  if (!ok) return func_diverge(4, cur, 0, stop_at, cur, 0, steps);
  for (int i = 0; i < 32; ++i) {
    if (scratch.gpr[i] != compiled->gpr[i])
      return func_diverge(1, cur, 0, scratch.gpr[i], compiled->gpr[i], i, steps);
  }
  if (scratch.hi != compiled->hi) return func_diverge(2, cur, 0, scratch.hi, compiled->hi, 0, steps);
  if (scratch.lo != compiled->lo) return func_diverge(3, cur, 0, scratch.lo, compiled->lo, 0, steps);
  // The same work in another number of cycles: the replay's and the compiled run's cycles
  // since the function's first leader.
  if (counted && replay_cycles != compiled_cycles)
    return func_diverge(kFuncCycles, cur, 0, (uint32_t)replay_cycles, (uint32_t)compiled_cycles, 0,
                        steps);
}

using guest_text::put;

size_t put_trace(char* buf, size_t size, size_t at, const Divergence& d) {
  at = put(buf, size, at, ",\"div_idx\":%u,\"trace\":[", d.div_idx);
  for (uint32_t i = 0; i < d.kept && size - at >= 48; ++i) {
    const LsRecord& r = d.trace[i];
    at = put(buf, size, at, "%s\"%c%u:%08X=%08X\"", i ? "," : "", r.kind ? 'W' : 'R',
             (unsigned)r.width, r.addr, r.value);
  }
  return put(buf, size, at, "]}");
}

}  // namespace

int ls_other_users_busy(void) {
  return s_fn.active || s_blk.waiting;
}

void ls_func_note_interrupt(void) {
  if (s_fn.active) s_fn.irq_seen = 1;
}

void ls_set_window(uint32_t low, uint32_t high) {
  s_blk.low = low;
  s_blk.high = high;
}
void ls_set_record_only(int flag) {
  s_blk.record_only = flag ? 1 : 0;
}
void ls_func_set_window(uint32_t low, uint32_t high) {
  s_fn.low = low;
  s_fn.high = high;
}
void ls_func_set_record_only(int flag) {
  s_fn.record_only = flag ? 1 : 0;
}

void ls_reset_for_boot(void) {
  drop_tags();
  memset(&s_blk, 0, sizeof s_blk);
  memset(&s_fn, 0, sizeof s_fn);
}

void ls_at_leader(uint32_t block_phys, const CPUState* ctx) {
  if (s_fn.active) {
    if (!s_fn.recording && ctx && !g_ls_mode && !g_ls_replay_active) {
      s_fn.saved = *ctx;
      s_fn.entry_k0 = (s_fn.entry & 0x1FFFFFFFu) | 0x80000000u;
      ls_trace_clear();
      keep_tags();
      g_ls_mode = 1;
      s_fn.recording = 1;
    }
    return;
  }
  if (!s_blk.high || g_ls_replay_active || s_blk.div.found || g_ls_shadow_owner) return;
  const uint32_t f = frame_now();
  if (f < s_blk.low || f > s_blk.high) {
    if (s_blk.waiting) {
      g_ls_mode = 0;
      drop_tags();
    }
    s_blk.waiting = 0;
    return;
  }
  if (s_blk.waiting) {
    g_ls_mode = 0;
    s_blk.waiting = 0;
    if (s_blk.record_only) {
      ++s_blk.checked;
      drop_tags();
    } else {
      block_replay(block_phys);
    }
  }
  const uint32_t p = block_phys & 0x1FFFFFFFu;
  if (ctx && p >= 0x10000u && p <= 0x1FFFFFu) {
    s_blk.saved = *ctx;
    s_blk.block = p;
    ls_trace_clear();
    keep_tags();
    g_ls_mode = 1;
    s_blk.waiting = 1;
  }
}

void ls_func_enter(uint32_t addr, int) {
  if (!s_fn.high || s_fn.div.found) return;
  if (g_ls_replay_active || g_ls_mode || s_fn.active) {
    ++s_fn.skip_conflict;
    return;
  }
  if (psx_get_in_exception()) {
    ++s_fn.skip_irq;
    return;
  }
  const uint32_t f = frame_now();
  if (f < s_fn.low || f > s_fn.high) {
    ++s_fn.skip_disabled;
    return;
  }
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (p < 0x10000u || p > 0x1FFFFFu) return;
  s_fn.entry = addr;
  s_fn.frame = f;
  s_fn.irq_seen = 0;
  s_fn.recording = 0;
  s_fn.active = 1;
}

void ls_func_exit(uint32_t addr, CPUState* ctx, int ran) {
  if (!s_fn.active) return;
  const int recorded = s_fn.recording;
  if (recorded) g_ls_mode = 0;
  s_fn.recording = 0;
  s_fn.active = 0;
  if (addr != s_fn.entry) {
    ++s_fn.skip_conflict;
  } else if (!recorded || !ctx || !ran) {
    ++s_fn.skip_unhandled;
  } else if (s_fn.irq_seen) {
    ++s_fn.skip_irq;
  } else if (g_ls_trace.overflow) {
    ++s_fn.skip_overflow;
  } else if (s_fn.record_only) {
    ++s_fn.checked;
  } else {
    func_replay(ctx);  // lets the kept tags go
    return;
  }
  if (recorded) drop_tags();
}

size_t ls_get_diverge_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  const Divergence& d = s_blk.div;
  size_t at = put(buf, size, 0,
                  "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\","
                  "\"reg\":0,\"blocks_checked\":%llu,\"without_cycles\":%llu,\"window\":[%u,%u]",
                  d.found, kBlockKinds[d.kind], d.frame, d.where, d.pc, d.addr, d.expected, d.actual,
                  (unsigned long long)s_blk.checked, (unsigned long long)s_blk.unclocked, s_blk.low,
                  s_blk.high);
  return put_trace(buf, size, at, d);
}

size_t ls_get_func_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  const Divergence& d = s_fn.div;
  size_t at = put(
      buf, size, 0,
      "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\","
      "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,"
      "\"segments_checked\":%llu,\"without_cycles\":%llu,\"skipped_irq\":%llu,\"skipped_overflow\":%llu,"
      "\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,\"skipped_disabled\":%llu,"
      "\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u",
      d.found, kFuncKinds[d.kind], d.frame, d.where, d.pc, d.addr, d.expected, d.actual, d.reg,
      (unsigned long long)s_fn.checked, (unsigned long long)s_fn.unclocked,
      (unsigned long long)s_fn.skip_irq,
      (unsigned long long)s_fn.skip_overflow, (unsigned long long)s_fn.skip_unhandled,
      (unsigned long long)s_fn.skip_conflict, (unsigned long long)s_fn.skip_disabled, s_fn.low,
      s_fn.high, d.trace_ops, d.replay_ops, d.steps);
  return put_trace(buf, size, at, d);
}
