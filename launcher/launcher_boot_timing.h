// Start-up timing marks: with PSX_LAUNCHER_BOOT_TIMING (or else LNG_BOOT_TIMING) set to a value
// not starting with '0', each mark prints the milliseconds since the previous and the first mark
// on standard error. Null or empty labels print "?".
#pragma once

#include <stdint.h>

void launcher_boot_timing_mark(const char* name);
// What the environment says right now (the marks decide once, at the first mark).
bool launcher_boot_timing_wanted(void);
