// The process's signal handling: a crash writes the crash report and ends as the signal
// would; an interrupt or termination request (SIGINT, SIGTERM, SIGUSR1) asks the run to stop,
// and the next VBlank's host work runs the ordered shut-down and the normal process exit
// (status 0), so the exit hooks (game options, memory cards) still run. A second request
// ends the process at once. The debug server's quit asks for the same stop.
// It lives with the front end until the diagnostics module takes it over.
#pragma once

void psx_crash_trace_install_handlers(void);

// Whether a stop was requested (by a signal or the debug server) and not yet acted on.
int psx_stop_requested(void);
// A stop the host asks for itself (a caller's frame limit): the next safe point leaves the
// guest, whose run then returns to its caller; nothing is shut down.
void psx_request_guest_stop(void);
// When a signal asked for a stop: runs the ordered shut-down and ends the process through
// exit(0). When the host asked: leaves the guest. Returns (doing nothing) otherwise. Only
// called where the guest may be left for good.
void psx_stop_if_requested(void);
// The signal's (or the debug server's) part of that alone, for the loops that hold the guest
// or run before it (the launcher, the save-state menu, the rewind strip): a pending stop runs
// the ordered shut-down and exit(0); the host's own guest stop waits for its safe point.
void psx_stop_if_signalled(void);
