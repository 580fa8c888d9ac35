// The starvation watchdog and its ring. The controller port, the cycle model, the debug server and
// the front end call these hooks, but none of them records anything in this program: the total
// is always 0 and the getter never returns a record. Only the record shape is fixed.
#pragma once

#include <stdint.h>

struct StarvationRingRecord {
  uint64_t seq;
  uint64_t cycle;
  uint64_t us;
  uint32_t func;
  uint32_t store_pc;
  uint8_t unused[6];
  uint8_t kind;
  uint8_t in_exc;
};

void starvation_ring_record(int kind, uint8_t byte, uint32_t data, uint32_t control,
                            uint32_t status, int active);
void starvation_watchdog_heartbeat(void);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
void starvation_ring_reset(void);
void starvation_ring_dump(void);
uint64_t starvation_ring_total(void);
// -> 1 with the record of `seq` copied, 0 when there is none (always: nothing is recorded).
int starvation_ring_get(uint64_t seq, StarvationRingRecord* out);
