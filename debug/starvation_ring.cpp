// The starvation watchdog: its call sites keep their shape, but nothing here records.
#include "debug/starvation_ring.h"

void starvation_ring_record(int, uint8_t, uint32_t, uint32_t, uint32_t, int) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
void starvation_ring_reset(void) {}
void starvation_ring_dump(void) {}
uint64_t starvation_ring_total(void) {
  return 0;
}
int starvation_ring_get(uint64_t, StarvationRingRecord*) {
  return 0;
}
