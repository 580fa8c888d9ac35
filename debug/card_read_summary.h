// The first 32 completed memory-card sector reads of the run (or since the last reset): slot,
// command, sector, checksum, code position and the first 16 data bytes. A table that fills and
// then stops, not a ring. Emulation thread only.
#pragma once

#include <stdint.h>

static constexpr uint32_t k_card_read_summary_capacity = 32;

struct CardReadSummary {
  uint64_t seq;
  uint64_t cycle;
  uint32_t current_function;
  uint32_t last_store_pc;
  uint16_t sector;
  uint8_t slot;
  uint8_t command;
  uint8_t checksum;
  uint8_t data_index;
  uint32_t destination;
  uint8_t data[16];
};

// Appends one completed read while fewer than 32 are held; `data` (at least 16 bytes) may be null.
void card_read_summary_record(int slot, int command, int sector, int checksum, int data_index,
                              const uint8_t* data);
// Sets the newest entry's guest RAM destination; nothing when the table is empty.
void card_read_summary_set_dest(uint32_t address);
// Copies the table into `out` (32 entries, may be null) -> the count held.
uint32_t card_read_summary_get(CardReadSummary* out);
// Zeroes the table, its count and its sequence counter.
void card_read_summary_reset(void);
