// Crash reports and the common fatal stop.
//
// Every fault the emulation cannot continue from ends in psx_fatal_halt: it writes the crash
// report "psx_last_run_report.json" and the freeze dump once, then ends the process with status 1.
// The crash-signal handlers and the exit hook write the report too, so the file always describes
// the last run. The report is built in a static buffer with signal-safe calls only.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The reason of the first fatal stop, or of a crash signal when none came first; null before.
extern const char* g_psx_fatal_reason;

// The recent-function ring of the report (slot = count & 63) and the recursing function found.
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;
extern uint32_t g_psx_recursion_func;

// Records the reason of the run's first fatal stop ("(fatal)" for null), writes the crash
// report and the freeze dump, and ends the process with exit status 1. With the debug server
// listening it stays halted instead, serving requests, until a stop request ends it (status 1).
[[noreturn]] void psx_fatal_halt(const char* reason);

// Writes the crash report "psx_last_run_report.json" in the working directory for the
// reason and returns; -> 1 when it was written, 0 when it could not be.
int psx_crash_trace_dump(const char* reason);

// Builds the crash report for `reason` into `buf` (at most cap - 1 bytes and a NUL); the text is
// always a complete JSON object: a member that does not fit is left out whole. -> the bytes
// written (0 when cap is too small for even the reason).
size_t crash_trace_format_report(char* buf, size_t cap, const char* reason);

// ---- Stop requests ----
// A stop asked for from outside the emulation: SIGINT, SIGTERM or SIGUSR1 (by their number) or
// the debug server's quit. The front end acts on it at its next safe point with the ordered
// shut-down and exit status 0; a fatal stop halted for the debug server ends with status 1.
inline constexpr int PSX_STOP_DEBUG_QUIT = -1;
// Async-signal-safe. -> the request already pending (0 none), which is kept.
int psx_stop_request(int origin);
// -> the pending request (0 none).
int psx_stop_pending(void);

// Names why the process leaves ("sdl_window_close", ...); the text must outlive the process; null
// is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);

// Installs the SIGSEGV and SIGABRT handlers (on an alternate signal stack, so a stack overflow is
// reported too) and registers the exit hook that writes the report with the reason "atexit" when
// no fatal stop came first. -> the exit-hook registration's result (0 on success).
int crash_trace_install_crash_handlers(void);

// The dispatch-tail ring of the reports (slot = sequence & 0xFFFF).
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
