// The card read summary: a table that fills with the first 32 completed reads and then stops,
// so a long run keeps the reads its start made.
#include "debug/card_read_summary.h"

#include <string.h>

#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

namespace {
CardReadSummary s_table[k_card_read_summary_capacity];
uint32_t s_count = 0;
uint64_t s_seq = 0;
}  // namespace

void card_read_summary_record(int slot, int command, int sector, int checksum, int data_index,
                              const uint8_t* data) {
  if (s_count >= k_card_read_summary_capacity) return;
  CardReadSummary& e = s_table[s_count++];
  e.seq = s_seq++;
  e.cycle = psx_get_cycle_count();
  e.current_function = g_debug_current_func_addr;
  e.last_store_pc = g_debug_last_store_pc;
  e.sector = (uint16_t)sector;
  e.slot = (uint8_t)slot;
  e.command = (uint8_t)command;
  e.checksum = (uint8_t)checksum;
  e.data_index = (uint8_t)data_index;
  e.destination = 0;
  if (data)
    memcpy(e.data, data, sizeof(e.data));
  else
    memset(e.data, 0, sizeof(e.data));
}

void card_read_summary_set_dest(uint32_t address) {
  if (s_count) s_table[s_count - 1].destination = address;
}

uint32_t card_read_summary_get(CardReadSummary* out) {
  if (out) memcpy(out, s_table, sizeof(s_table));
  return s_count;
}

void card_read_summary_reset(void) {
  memset(s_table, 0, sizeof(s_table));
  s_count = 0;
  s_seq = 0;
}
