// The memory-card data-write watch. Not built yet: until it lands, each caller's library holds a
// weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

int card_data_writes_check(uint32_t ram_off, uint32_t value, uint32_t width);
