// The hook the dispatcher calls before it runs the code at an address: mods and the text
// translation see the guest's control flow here, small rings keep the recent dispatches,
// and the start of the game is noticed once per run.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

struct FntraceDispTail {  // one dispatch
  uint64_t cycle;         // guest cycle count including the uncommitted batch
  uint32_t pc;
  uint32_t ra;
  uint32_t sp;
};

struct FntraceSpdomRecord {  // the stack pointer moved to another 64 KB region
  uint64_t seq;
  uint64_t cycle;
  uint32_t prev_sp;
  uint32_t new_sp;
  uint32_t pc;
  uint32_t ra;
  uint32_t thread;  // the current-thread word of the BIOS's process control block
  uint32_t frame;
};

struct FntraceRecord {  // function-entry trace (armed targets or everything)
  uint32_t frame;
  uint32_t pc;
  uint32_t ra;
  uint32_t a0, a1, a2, a3;
  uint32_t s3;
  uint32_t sp;
};

inline constexpr uint32_t FNTRACE_DISP_TAIL_SIZE = 128;
inline constexpr uint32_t FNTRACE_SPDOM_SIZE = 512;
inline constexpr uint32_t FNTRACE_RING_SIZE = 4194304;

extern FntraceDispTail g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
extern FntraceSpdomRecord g_spdom_ring[FNTRACE_SPDOM_SIZE];
extern uint64_t g_spdom_seq;
extern FntraceRecord* g_fntrace_ring;  // allocated at the first record; null before
extern uint64_t g_fntrace_seq;
extern int32_t g_insn_log_frozen;  // set once a dispatch reached physical 0..0x3F

void fntrace_record(CPUState* ctx, uint32_t pc);

// Game start: main names the executable's entry once it is known (and not 0).
void fntrace_set_game_range(uint32_t game_entry);  // also forgets that the game has started
// Kept by fntrace.cpp alone; the inline queries read them on every dispatch.
extern bool g_fntrace_game_started;
extern uint32_t g_fntrace_game_entry_phys;  // 0 = unknown: the game never starts
static inline int fntrace_is_game_started(void) { return g_fntrace_game_started ? 1 : 0; }
// 1 while fntrace_maybe_mark_game_started may still start the game; 0 when it does nothing.
static inline int fntrace_game_start_pending(void) {
  return !g_fntrace_game_started && g_fntrace_game_entry_phys != 0;
}
void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t pc);
void fntrace_mark_game_started(CPUState* ctx);  // the game-start work, without the address test

// Armed targets of the function-entry trace: 0xFFFFFFFF records everything, 0 clears.
void fntrace_arm(uint32_t addr);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t index);  // 0 past the count
void fntrace_arm_from_env(const char* name);
void fntrace_clear(void);
