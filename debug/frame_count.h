// The guest frame count that every trace record, report and diagnostic line is stamped with.
// The front end's VBlank work increments it first thing every VBlank and sets it back to 0
// before a boot; everything else only reads it. Emulation thread only.
#pragma once

#include <stdint.h>

extern uint64_t s_frame_count;  // guest frames since the boot
