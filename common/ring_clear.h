// Clearing a diagnostic ring that is written from its first record on and cleared together
// with its sequence: only the records the sequence counted can hold anything, so only those
// are cleared, and a fresh process maps none of the pages the rest of a large ring takes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

template <typename T, size_t N>
inline void ring_clear_used(T (&ring)[N], uint64_t* seq) {
  memset(ring, 0, sizeof(T) * (size_t)(*seq < N ? *seq : N));
  *seq = 0;
}
