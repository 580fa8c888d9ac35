// The process's signal handling: a crash writes the crash report and ends as the signal
// would; an interrupt or termination request ends the run normally (status 0).
// It lives with the front end until the diagnostics module takes it over.
#pragma once

void psx_crash_trace_install_handlers(void);
