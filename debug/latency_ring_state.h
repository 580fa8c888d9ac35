// The latency ring's time source, for its tests: the host's performance counter unless replaced.
#pragma once

#include <stdint.h>

struct LatencyClock {
  uint64_t (*now)(void);        // ticks
  uint64_t (*frequency)(void);  // ticks per second; 0 is read as one tick per second
};

// Replaces the time source; null (or a table with a null entry) restores the performance counter.
void latency_ring_use_clock(const LatencyClock* clock);
