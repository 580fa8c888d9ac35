// Crash reports and the common fatal stop.
#pragma once

// Records the reason of the run's first fatal stop ("(fatal)" for null), writes the crash
// report and ends the process with exit status 1.
[[noreturn]] void psx_fatal_halt(const char* reason);

// Writes the crash report for the reason and returns.
void psx_crash_trace_dump(const char* reason);
