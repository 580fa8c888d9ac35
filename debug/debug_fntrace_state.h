// State of the function-trace commands, for their family file and the tests: the server's own
// entry and exit rings (no recorder fills them in this program) and their address filter.
#pragma once

#include <stdint.h>

#include "debug/debug_ring_store.h"

inline constexpr uint32_t DEBUG_FN_RING_SIZE = 262144;

extern DebugRingStore s_fn_entry;      // 72-byte records
extern DebugRingStore s_fn_exit;       // 40-byte records
extern uint32_t s_fn_trace_filter_lo;  // initially 0
extern uint32_t s_fn_trace_filter_hi;  // initially 0xFFFFFFFF
extern uint8_t s_fn_trace_active;
