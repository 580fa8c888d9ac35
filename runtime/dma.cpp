#include "runtime/dma.h"

// These do the least until the DMA controller lands: no transfer, no event.
uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
void dma_advance(uint32_t) {}
