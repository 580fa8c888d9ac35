// How a run ends: the ordered teardown every road out shares, the post-mortem file the
// normal exit writes, and the normal exit itself.
#pragma once

#include <stdint.h>

#include <cstdio>

#include "runtime/cpu_state.h"

// The interpreter's slice counters printed with the completion line.
struct ShutdownSliceDiag {
  uint64_t slice_fired, slice_irq_taken, dirty_insns;
  uint32_t exit_pc, reason, iter, dispatchable, dirty, in_text, want;
};

// The exit line that says how much of the game ran as compiled code: the compiled game
// functions the dispatcher ran (0 when the interpreter ran all of it).
void shutdown_print_game_native_calls(void);
// Netplay, rewind, memory cards, overlay capture, audio, gamepads, debug server, in that
// order. Safe when any of them never started.
void shutdown_runtime(void);
// The exit trace: final registers, the newest function entries (at most 128, oldest first)
// and 40 stack words around sp read through the context's bus. Returns 1 when written.
int shutdown_write_exit_trace(std::FILE* out, const CPUState* ctx);
// The same into "psx_cps_exit_trace.json" in the working directory; skipped silently when the
// file cannot be created.
void shutdown_write_exit_trace_file(const CPUState* ctx);
// After the guest's top-level dispatch returned: the exit trace, the fatal stop when
// PSX_EXIT_HALT is on, the completion lines, the teardown. Returns main's status: 0, or 1
// with a line when the guest left through PC 0 without a stop having been asked for.
int shutdown_normal_exit(const CPUState* ctx, const ShutdownSliceDiag& diag);
