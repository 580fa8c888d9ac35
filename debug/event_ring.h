// The event ring: the last 65,536 interrupt, DMA and scheduler events of the machine, each stamped
// with the guest clock, the guest code position and the interrupt registers, for reading back a
// hang or a lost interrupt afterwards. Emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct EventRingRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t pc;
  uint32_t func;
  uint32_t ovl;
  uint32_t istat;
  uint32_t imask;
  uint32_t aux;
  uint16_t kind;
  uint8_t mode;
  uint8_t detail;
};

void event_ring_record(int kind, int detail);
void event_ring_record_aux(int kind, int detail, int aux);
// Count 0 and every record zeroed.
void event_ring_clear(void);
// Records ever written.
uint64_t event_ring_count(void);
// Writes the whole window as a JSON array to `path`, a name inside the working directory (null:
// "event_ring.json"), replacing the file whole -> the records written, -1 when the name is
// refused or the file cannot be created or written.
int event_ring_dump_file(const char* path);
// The newest n records (n <= 0: 256) as {"total":..,"events":[..]} -> the bytes written (never
// more than size - 1); records are left out while fewer than 600 bytes remain.
size_t event_ring_dump_json(char* buf, size_t size, int n);
