// Guest memory map and bus. Only main RAM, the interrupt registers' storage, the access
// counters and the timed out-of-line loads exist so far.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

inline constexpr uint32_t PSX_RAM_SIZE = 2u * 1024u * 1024u;

extern uint8_t* g_psx_ram;  // the 2 MB of main RAM; generated code reads it directly
extern int32_t g_psx_load_delay;  // -1 undecided, 0 off, 1 load-delay model on
extern uint32_t i_stat;
extern uint32_t i_mask;
extern uint64_t g_guest_store_count;  // every store that reaches the decoder
extern uint64_t g_mmio_access_count;  // every device-register access

// Bus operations (the CPU context points at these).
uint32_t psx_read_word(uint32_t addr);
uint16_t psx_read_half(uint32_t addr);
uint8_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);

uint8_t* memory_get_ram_ptr(void);

// Reads PSX_LOAD_DELAY once (on unless it begins with "0"); returns the model's state.
int psx_load_delay_enabled(void);

// Timed loads that the inline fast loads fall back to: the load step with the region's
// wait states, then the bus read.
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask);
uint16_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t dest_reg, uint32_t reg_mask);
