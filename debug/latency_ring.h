// The frame latency ring. Not built yet: until it lands, each caller's library holds a weak
// stand-in that does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

uint64_t latency_ring_frame_begin(void);
// Stamps the current frame's latency record at mark 1..3 (2: swap begins, 3: swap ended).
void latency_ring_mark(int index);
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int swap_interval);
