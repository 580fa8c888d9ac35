// The memory-card data-write watch. Not built yet: until it lands, each caller's library holds a
// weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

// Arms the watch for `value` (a newer arm replaces an older one) with the card protocol's state,
// data index and slot at the read.
void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t index, uint8_t slot);
int card_data_writes_check(uint32_t ram_off, uint32_t value, uint32_t width);
