// Where a byte read from a memory card went: each data-register read during a card read's data
// phase arms a one-shot watch for that byte value, and the next raw guest RAM write whose low byte
// equals it is captured (address, value, width, code position). Emulation thread only.
#pragma once

#include <stdint.h>

static constexpr uint32_t k_card_data_writes_capacity = 4096;

struct CardDataWrite {
  uint64_t seq;
  uint64_t cycle;
  uint32_t address;
  uint32_t store_pc;
  uint32_t function;
  uint32_t value;
  uint16_t card_state;
  uint8_t card_index;
  uint8_t width;
  uint8_t slot;
};

// Arms the watch for `value` (a newer arm replaces an older one) with the card protocol's state,
// data index and slot at the read.
void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t index, uint8_t slot);
// Offered every raw RAM write (width 4, 2 or 1) -> 1 when it was captured (the watch disarms).
// While disarmed (the flag below 0) a write is let pass without a call.
extern int32_t g_card_data_writes_armed;
int card_data_writes_check_armed(uint32_t address, uint32_t value, uint32_t width);
inline int card_data_writes_check(uint32_t address, uint32_t value, uint32_t width) {
  return g_card_data_writes_armed ? card_data_writes_check_armed(address, value, width) : 0;
}
// Copies the ring, the capture count and the next slot (each may be null) -> min(count, 4,096).
uint32_t card_data_writes_get(CardDataWrite* ring, uint64_t* count, uint32_t* head);
// Zeroes the ring, the count and the head, and cancels a pending arm.
void card_data_writes_reset(void);
