// Root counters. Only the clock-facing operations exist so far.
#pragma once

#include <stdint.h>

uint32_t timers_cycles_to_irq(uint32_t i_mask);
void timers_advance(uint32_t cycles);
