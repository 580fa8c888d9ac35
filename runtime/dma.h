// DMA controller. Only the clock-facing operations, the register file and the execution
// markers that the bus reads exist so far.
#pragma once

#include <stdint.h>

extern int32_t g_dma_exec_depth;     // stores made while above 0 are DMA stores
extern uint32_t g_dma_initiator_pc;  // store pc that started the channel being executed
extern int32_t g_dma_cur_ch;         // channel being executed, -1 when none
extern uint32_t g_dma_cur_madr;      // MADR and BCR of the step being executed
extern uint32_t g_dma_cur_bcr;

void dma_init(void);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
void dma_advance(uint32_t cycles);

// Register access at physical 0x1F801080..0x1F8010FF; a masked write takes the bits of
// lane_mask from value (the address word-aligned).
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lane_mask);
