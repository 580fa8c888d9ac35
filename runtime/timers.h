// The three 16-bit root counters at 0x1F801100..0x1F80112F: they count CPU cycles or a
// divided clock, compare with a target and raise interrupt lines 4, 5 and 6. The device
// service steps them; the bus reads and writes their registers.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t TIMERS_SECTION_BYTES = 48;

extern uint64_t g_timer_irq_fired[3];  // interrupts requested per counter since timers_init

void timers_init(void);

// Register access by guest address; anything outside the 48-byte block reads 0 and
// ignores writes. Reading a mode register clears its bits 11 and 12.
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);

void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t i_mask);  // cycles to the next interrupt of the masked counters

void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t toggle[3],
                         uint32_t frac[3]);
// Puts a state back after checking every field; returns 1, or 0 with a log line and the
// counters as they were when any field is not one the counters can be in.
int timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                        const uint32_t toggle[3], const uint32_t frac[3]);

// The 48-byte save-state section, little-endian: count[3] at 0, mode[3] at 6, target[3] at
// 18, toggle[3] at 24, frac[3] at 36. Loading refuses a section of another size or with
// any invalid field (1 or 0, as above).
void timers_save_section(uint8_t out[TIMERS_SECTION_BYTES]);
int timers_load_section(const uint8_t* data, size_t size);

// For index 0..2 fills the out-pointers that are not null; nothing for a larger index.
void timers_get_debug(uint32_t index, int16_t* count, int16_t* target, int32_t* mode, uint64_t* fired);
