// The lockstep verifier's trace, its bus hooks and the shadow check's four phases. Block and
// function lockstep (lockstep_replay.cpp) share the trace.
#include "runtime/guest_code/lockstep.h"

#include <string.h>

#include "runtime/guest_code/lockstep_internal.h"
#include "runtime/psx_cycles.h"

// The mode decides what each bus access does: 1 appends it to the trace, 2 checks it against the
// record at the index, 0 lets it pass. A shadow check goes record begin, record end, replay begin,
// replay end, and each phase returns the mode to 0 before the next may start. The single trace
// must survive between recording and replay, so no other user may clear it in between.
int32_t g_ls_mode = 0;
int32_t g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;
uint32_t s_ls_cur_pc = 0;

LsTrace g_ls_trace;
int32_t g_ls_shadow_owner = 0;  // 0 none, 1 shadow recording, 2 shadow replay
int32_t g_ls_shadow_exception = 0;

uint32_t ls_trace_count(void) {
  return g_ls_trace.count;
}
uint32_t ls_trace_index(void) {
  return g_ls_trace.index;
}
int ls_trace_overflowed(void) {
  return g_ls_trace.overflow;
}
const LsRecord* ls_trace_records(void) {
  return g_ls_trace.rec;
}

// Takes the cycle origin now, so it must run right where the recording starts. Clock comparison is
// left off until a replay turns it on.
void ls_trace_clear(void) {
  g_ls_trace.count = 0;
  g_ls_trace.index = 0;
  g_ls_trace.overflow = 0;
  g_ls_trace.cyc_start = psx_get_cycle_count();
  g_ls_trace.cyc_check = 0;
  ls_trace_rewind();
}

// Count, overflow and the cycle origin stay, so the same recording can be replayed again.
void ls_trace_rewind(void) {
  g_ls_trace.index = 0;
  g_ls_trace.mismatch = 0;
  g_ls_trace.past_end = 0;
  g_ls_trace.mm_kind = 0;
  g_ls_trace.mm_pc = 0;
  g_ls_trace.mm_addr = 0;
  g_ls_trace.mm_expected = 0;
  g_ls_trace.mm_actual = 0;
}

// The difference is cut to 32 bits, as are the stored cycles it is compared with.
static inline uint32_t cycles_since_start(void) {
  return (uint32_t)(psx_get_cycle_count() - g_ls_trace.cyc_start);
}

static inline void append(uint8_t kind, uint32_t addr, uint32_t size, uint32_t value) {
  // A full trace keeps its first 65536 records and drops the rest; the flag marks it unusable for
  // replay.
  if (g_ls_trace.count >= LS_TRACE_CAP) {
    g_ls_trace.overflow = 1;
    return;
  }
  g_ls_trace.cyc[g_ls_trace.count] = cycles_since_start();
  LsRecord& r = g_ls_trace.rec[g_ls_trace.count++];
  r.kind = kind;
  r.width = (uint8_t)size;
  r.addr = addr;
  r.value = value;
}

// Keeps only the first difference, since later ones may merely follow from it. Expected is the
// replay's side, actual the recorded one.
static inline void first_mismatch(uint32_t kind, uint32_t addr, uint32_t expected,
                                  uint32_t actual) {
  if (g_ls_trace.mismatch) return;
  g_ls_trace.mismatch = 1;
  g_ls_trace.mm_kind = kind;
  g_ls_trace.mm_pc = s_ls_cur_pc;
  g_ls_trace.mm_addr = addr;
  g_ls_trace.mm_expected = expected;
  g_ls_trace.mm_actual = actual;
}

// A replayed access at the recorded place: with the clocks compared, it must also come at the
// recorded cycle.
static inline void check_cycle(uint32_t addr) {
  if (!g_ls_trace.cyc_check) return;
  const uint32_t now = cycles_since_start(), then = g_ls_trace.cyc[g_ls_trace.index];
  if (now != then) first_mismatch(4, addr, now, then);
}

uint32_t ls_read_hook(uint32_t addr, uint32_t size, uint32_t value) {
  if (g_ls_mode == 1) {
    append(0, addr, size, value);
    return value;
  }
  if (g_ls_mode == 2) {
    if (g_ls_trace.index >= g_ls_trace.count) {
      g_ls_trace.past_end = 1;
      return 0;
    }
    const LsRecord& r = g_ls_trace.rec[g_ls_trace.index];
    if (r.kind == 0 && r.width == size && r.addr == addr) {
      check_cycle(addr);
      ++g_ls_trace.index;
      // The replay gets the recorded value, not the current one, so memory changed since the
      // recording cannot mislead it.
      return r.value;
    }
    // The index stays here, so later accesses meet the same record. Both values are addresses: a
    // difference in width or kind alone shows two equal ones.
    first_mismatch(1, addr, addr, r.addr);
    return 0;
  }
  return value;
}

void ls_write_hook(uint32_t addr, uint32_t size, uint32_t value) {
  if (g_ls_mode == 1) {
    append(1, addr, size, value);
    return;
  }
  if (g_ls_mode != 2) return;
  if (g_ls_trace.index >= g_ls_trace.count) {
    g_ls_trace.past_end = 1;
    return;
  }
  const LsRecord& r = g_ls_trace.rec[g_ls_trace.index];
  if (r.kind == 1 && r.width == size && r.addr == addr) {
    // A wrong value is noted before the cycle is checked, so it wins when both differ. The index
    // still advances, as the access itself was in place.
    if (r.value != value) first_mismatch(3, addr, value, r.value);
    check_cycle(addr);
    ++g_ls_trace.index;
    return;
  }
  first_mismatch(2, addr, addr, r.addr);
}

// The shadow flag is raised only while a shadow recording runs; function lockstep is told every
// time and decides for itself.
void ls_note_exception_entry(void) {
  if (g_ls_shadow_owner == 1) g_ls_shadow_exception = 1;
  ls_func_note_interrupt();
}

// A counter rather than a flag, so pairs may nest and only the outermost end lifts the
// suppression.
void ls_suppress_begin(void) {
  ++g_ls_suppress_record;
}
void ls_suppress_end(void) {
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

// ---- Shadow check ----

int ls_shadow_record_begin(void) {
  // Refuses before touching anything, so another user's trace stays intact.
  if (g_ls_shadow_owner || g_ls_mode || g_ls_replay_active || ls_other_users_busy()) return 0;
  ls_trace_clear();
  g_ls_shadow_exception = 0;
  g_ls_shadow_owner = 1;
  g_ls_mode = 1;
  return 1;
}

int ls_shadow_record_end(uint32_t* out_ops, int* out_exception) {
  if (g_ls_shadow_owner != 1) return 0;
  g_ls_mode = 0;
  g_ls_shadow_owner = 0;
  if (out_ops) *out_ops = g_ls_trace.count;
  if (out_exception) *out_exception = g_ls_shadow_exception;
  // After an overflow the outputs are still filled in, but the result is 0.
  return g_ls_trace.overflow ? 0 : 1;
}

// The trace is taken as it stands, so the recording must have ended and its result been checked
// first.
int ls_shadow_replay_begin(void) {
  if (g_ls_shadow_owner || g_ls_mode || g_ls_replay_active || g_ls_trace.overflow) return 0;
  ls_trace_rewind();
  s_ls_cur_pc = 0;  // compiled code has no instruction address to report
  g_ls_shadow_owner = 2;
  g_ls_mode = 2;
  g_ls_replay_active = 1;
  return 1;
}

int ls_shadow_replay_end(uint32_t* out_index, uint32_t* out_kind, uint32_t* out_pc,
                         uint32_t* out_addr, uint32_t* out_expected, uint32_t* out_actual) {
  if (g_ls_shadow_owner != 2) return 0;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  g_ls_shadow_owner = 0;
  if (out_index) *out_index = g_ls_trace.index;
  if (out_kind) *out_kind = g_ls_trace.mm_kind;
  if (out_pc) *out_pc = g_ls_trace.mm_pc;
  if (out_addr) *out_addr = g_ls_trace.mm_addr;
  if (out_expected) *out_expected = g_ls_trace.mm_expected;
  if (out_actual) *out_actual = g_ls_trace.mm_actual;
  // All three are needed. Against 10 records, 8 matching accesses leave the index short, and an
  // 11th sets past_end without counting as a mismatch.
  return g_ls_trace.index == g_ls_trace.count && !g_ls_trace.past_end && !g_ls_trace.mismatch;
}

// Ends either phase early; the records and the first mismatch remain readable.
void ls_shadow_abort(void) {
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  g_ls_shadow_owner = 0;
  g_ls_shadow_exception = 0;
}
