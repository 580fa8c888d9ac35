// Load acceleration: the VSync-query shortcut during disc loads. Not built yet: until it lands,
// each caller's library holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

int psx_vsync_query_hle_try(CPUState* ctx, uint32_t pc);  // -> nonzero when it took the call
