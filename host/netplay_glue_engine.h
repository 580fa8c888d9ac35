// What the netplay glue's files share: the engine record in force and the barrier's timing.
#pragma once

#include "host/netplay_glue.h"

// The engine record in force (every member set).
const NetplayGlueEngine& netplay_glue_engine(void);
// The barrier's timing counters (performance-counter ticks and frames).
void netplay_timing_add(uint64_t admit_ticks, uint64_t guest_ticks);
// Forgets the barrier's own state (its last admission time, the timing counters).
void netplay_barrier_reset(void);
