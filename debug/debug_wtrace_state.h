// State of the write, read and I/O trace commands, for their family file and the tests: the
// range tables and the rings. The rings' recorders are the empty write and I/O hooks of
// debug_server.h, so the rings stay as start-up allocated them.
#pragma once

#include <stdint.h>

#include "debug/debug_ring_store.h"
#include "debug/debug_server.h"

inline constexpr int32_t DEBUG_WTRACE_MAX_RANGES = 64;
inline constexpr int32_t DEBUG_RTRACE_MAX_RANGES = 8;
inline constexpr int32_t DEBUG_WTRACE_START_RANGES = 22;

// Physical address ranges [lo, hi).
extern DebugTraceRange s_wtrace_ranges[DEBUG_WTRACE_MAX_RANGES];
extern int32_t s_wtrace_range_count;
extern uint8_t s_wtrace_boot_range_count;
extern uint8_t s_wtrace_trans_range_count;
extern DebugTraceRange s_mmio_rtrace_ranges[DEBUG_RTRACE_MAX_RANGES];
extern int32_t s_mmio_rtrace_range_count;
// The write ranges the server starts with.
extern const DebugTraceRange k_wtrace_start_ranges[DEBUG_WTRACE_START_RANGES];

extern DebugRingStore s_wtrace;        // 262,144 x 104 bytes
extern DebugRingStore s_wtrace_boot;   // 262,144 x 104
extern DebugRingStore s_wtrace_all;    // 4,194,304 x 32
extern DebugRingStore s_wtrace_trans;  // 1,048,576 x 72
extern DebugRingStore s_call_focus;    // 1,048,576 x 208
extern DebugRingStore s_mmio_trace;    // 262,144 x 80, I/O writes
extern DebugRingStore s_mmio_rtrace;   // 262,144 x 80, I/O reads
