// What the debug server reads of the MDEC: a snapshot of the decoder's registers and counters.
// The MDEC keeps no event log in this system, so the event queries are always empty.
#pragma once

#include <stdint.h>

struct MdecDebugState {
  uint32_t command, expected, received, out_len, out_pos;
  uint32_t depth, out_signed, out_bit15, busy, pending, dma_in, dma_out;
  uint32_t last_status, macroblocks, blocks, result, consumed, input_total;
  uint32_t dma_in_words, reads, reads_past_end;
};

void mdec_debug_get_state(MdecDebugState* out);  // nothing for null
uint32_t mdec_debug_get_event_total(void);       // always 0
uint32_t mdec_debug_copy_events(uint64_t first_seq, uint32_t count, void* out,
                                uint32_t capacity);  // always 0
void mdec_debug_clear(void);
