// The frame latency ring. Not built yet: until it lands, each caller's library holds a weak
// stand-in that does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

uint64_t latency_ring_frame_begin(void);
