// The boot-state capture. Not built yet: until it lands, each caller's library holds a weak
// stand-in that does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

void boot_state_trigger_capture(CPUState* ctx);
