// CPU traps and fatal exits. Only the crash line exists so far.
#pragma once

// Writes the reason as one line to "psx_crash.txt" in the working directory (truncating it),
// then stops the machine through psx_fatal_halt. Never returns.
[[noreturn]] void trap_crash(const char* reason);
