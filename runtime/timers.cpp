#include "runtime/timers.h"

// These do the least until the root counters land: no event, nothing to step.
uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void timers_advance(uint32_t) {}
