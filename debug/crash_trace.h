// Crash reports and the common fatal stop.
#pragma once

#include <stdint.h>

// Records the reason of the run's first fatal stop ("(fatal)" for null), writes the crash
// report and ends the process with exit status 1.
[[noreturn]] void psx_fatal_halt(const char* reason);

// Writes the crash report "psx_last_run_report.json" in the working directory for the
// reason and returns; -> 1 when it was written, 0 when it could not be.
int psx_crash_trace_dump(const char* reason);

// The dispatch-tail ring of the reports; nothing feeds it yet, so it is always empty.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
