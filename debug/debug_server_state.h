// State of the debug server's recorders, for the module's own files, the commands that arm and
// read them, and the tests. Everything is zero-initialised unless an initial value is given.
#pragma once

#include <stdint.h>

#include "debug/debug_server.h"

inline constexpr uint32_t DEBUG_UNKNOWN_RING_SIZE = 65536;
inline constexpr uint32_t DEBUG_UNKNOWN_UNIQUE_SIZE = 1024;
inline constexpr uint32_t DEBUG_BIOSCALL_RING_SIZE = 65536;
inline constexpr uint32_t DEBUG_BIOSCALL_UNIQUE_SIZE = 2048;
inline constexpr uint32_t DEBUG_REC_BUF_SIZE = 400000;
inline constexpr uint32_t DEBUG_CYC_WATCH_RING_SIZE = 1024;

// A slot is in use while its count is non-zero, so address 0 keeps its counts too.
struct UnknownUniqueSlot {
  uint32_t phys;
  uint64_t count;
};
struct BiosCallUniqueSlot {
  uint32_t table;
  uint32_t index;
  uint64_t count;  // 0 = free
};

extern CPUState* s_cpu;

// RAM read watch and the frame access record store.
extern uint32_t s_rwatch_lo, s_rwatch_hi;  // RAM offsets, [lo, hi)
extern int64_t s_rec_frame;                // -1 = off
extern uint32_t s_rec_count, s_rec_overflow;
extern MemAccessRecord s_rec_buf[DEBUG_REC_BUF_SIZE];

extern UnknownDispatchRecord s_unknown_ring[DEBUG_UNKNOWN_RING_SIZE];
extern uint64_t s_unknown_seq;
extern UnknownUniqueSlot s_unknown_unique[DEBUG_UNKNOWN_UNIQUE_SIZE];
extern uint32_t s_unknown_unique_count;

extern BiosCallRecord s_bioscall_ring[DEBUG_BIOSCALL_RING_SIZE];
extern uint64_t s_bioscall_seq;
extern BiosCallUniqueSlot s_bioscall_unique[DEBUG_BIOSCALL_UNIQUE_SIZE];
extern uint32_t s_bioscall_unique_count;

extern uint64_t s_tcp_send_stall_ms;

// Cycle watch.
extern int32_t s_cyc_watch_armed;
extern uint32_t s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys;
extern uint32_t s_cyc_watch_end_raw, s_cyc_watch_end_phys;  // 0 = single-address mode
extern uint8_t s_cyc_watch_in_region;
extern uint64_t s_cyc_watch_region_start;
extern uint32_t s_cyc_watch_max_hits;  // initially 16, at most 1,024
extern uint32_t s_cyc_watch_hits;
extern uint32_t s_cyc_watch_last_phys;   // initially 0xFFFFFFFF
extern uint64_t s_cyc_watch_last_cycle;  // initially all ones
extern CycWatchHit s_cyc_watch_ring[DEBUG_CYC_WATCH_RING_SIZE];

// Dirty break.
extern int32_t s_dirty_break_active;
extern uint32_t s_dirty_break_lo, s_dirty_break_hi;
extern uint64_t s_dirty_break_hits;
extern uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1,
    s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

// Movie silence: the flag and the cached environment decision (-1 unresolved).
extern int32_t s_fmv_quiet;
extern int32_t s_fmv_quiet_env;
