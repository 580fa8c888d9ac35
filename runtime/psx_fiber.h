// Host fibers for the BIOS's threads, used when the deterministic scheduler is off.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

// ChangeThread to target outside an exception with host fibers; -> as psx_syscall.
int psx_fiber_change_thread(CPUState* ctx, uint32_t target);
