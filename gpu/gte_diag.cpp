// The GTE's diagnostic queries for the debug server. The GTE keeps no command count and no
// history rings, so every total is 0 and every dump empty; apart from the GTE itself so that
// a program asking them does not link the whole coprocessor.
#include <stddef.h>
#include <stdint.h>

#include "gpu/gte.h"

uint64_t gte_get_exec_count(void) {
  return 0;
}
uint64_t gte_rtp_ring_total(void) {
  return 0;
}
uint64_t gte_latch_total(void) {
  return 0;
}
uint64_t gte_intpl_ring_total(void) {
  return 0;
}

static int empty_dump(char* buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = 0;
  return 0;
}

int gte_rtp_ring_dump_json(char* buffer, size_t capacity, int) {
  return empty_dump(buffer, capacity);
}
int gte_latch_dump_json(char* buffer, size_t capacity, int) {
  return empty_dump(buffer, capacity);
}
int gte_intpl_ring_dump_json(char* buffer, size_t capacity, int) {
  return empty_dump(buffer, capacity);
}
int gte_fstat_dump_json(char* buffer, size_t capacity, int) {
  return empty_dump(buffer, capacity);
}
