// DMA controller. Only the clock-facing operations exist so far.
#pragma once

#include <stdint.h>

uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
void dma_advance(uint32_t cycles);
