// A diagnostic ring that the debug server's start-up allocates zero-filled and that only its
// recorder writes (in this program the recorders of the write, I/O and function-entry traces
// record nothing). calloc hands out untouched pages, so a ring costs address space only until
// something writes it, and a clear of a ring nothing wrote leaves it that way.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct DebugRingStore {
  void* records;  // null until allocated
  uint32_t capacity;
  uint32_t record_bytes;
  uint64_t total;  // records ever written since the last clear
};

// Allocates the zero-filled records once (a ring that has them keeps them) -> 1, or 0 when
// there is no memory for them (the ring stays null and its commands say it is missing).
int debug_ring_store_alloc(DebugRingStore* r);
// Zeroes the records and the count of a ring that was written; a ring nothing wrote, or one
// not allocated, is left as it is.
void debug_ring_store_clear(DebugRingStore* r);
