// The device-event trace. Not built yet: until it lands, each caller's library holds a weak
// stand-in that does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

void device_trace_arm(int on);
void device_trace_note(uint32_t source, uint32_t detail);
