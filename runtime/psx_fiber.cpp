#include "runtime/psx_fiber.h"

#include "runtime/traps.h"

// Does the least until host fibers land: the same checks and outcome as a deterministic switch.
int psx_fiber_change_thread(CPUState* ctx, uint32_t target) { return psx_sched_change_thread(ctx, target); }
