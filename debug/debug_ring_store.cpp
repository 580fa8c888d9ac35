/*
 * Allocates a ring's records on first request and wipes them on demand.
 */
#include "debug/debug_ring_store.h"

#include <stdlib.h>
#include <string.h>

int debug_ring_store_alloc(DebugRingStore* r) {
  if (!r->records) r->records = calloc(r->capacity, r->record_bytes);
  return r->records ? 1 : 0;
}

void debug_ring_store_clear(DebugRingStore* r) {
  if (!r->records || r->total == 0) return;
  // Widened first, since the product of two 32-bit fields could wrap.
  memset(r->records, 0, (size_t)r->capacity * r->record_bytes);
  r->total = 0;
}
