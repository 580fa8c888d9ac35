// The parity trace. Not built yet: until it lands, each caller's library holds a weak stand-in that
// does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

typedef uint32_t (*ParityReadWordFn)(CPUState* ctx, uint32_t addr);
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count);
void parity_trace_arm(int on);
int parity_trace_is_armed(void);
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t word,
                         ParityReadWordFn read_word, CPUState* ctx);
void parity_trace_note_write(uint32_t ram_off, uint32_t length, uint32_t pc);
