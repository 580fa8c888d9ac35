// What the lockstep files share: the trace and its replay state.
#pragma once

#include <stdint.h>

#include "runtime/guest_code/lockstep.h"

struct LsTrace {
  LsRecord rec[LS_TRACE_CAP];
  // The guest clock at each record, in cycles since the recording began (cyc_start).
  uint32_t cyc[LS_TRACE_CAP];
  uint64_t cyc_start;
  // The replay runs on a clock of its own from cyc_start (a cycle replay window), so each of
  // its accesses must come at the recorded cycle as well.
  int32_t cyc_check;
  uint32_t count;
  uint32_t index;
  int32_t overflow;
  int32_t mismatch;
  int32_t past_end;
  // 1 read elsewhere, 2 write elsewhere, 3 write of another value, 4 an access at another
  // cycle (expected: the replay's cycles since the start, actual: the recorded ones)
  uint32_t mm_kind;
  uint32_t mm_pc, mm_addr, mm_expected, mm_actual;
};
extern LsTrace g_ls_trace;
extern int32_t g_ls_shadow_owner;
extern int32_t g_ls_shadow_exception;

void ls_trace_clear(void);   // no records, index and mismatch state cleared, the clock noted
void ls_trace_rewind(void);  // index and mismatch state cleared, records kept
int ls_other_users_busy(void);  // function lockstep active or a block recording waits
void ls_func_note_interrupt(void);
