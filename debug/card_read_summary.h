// The first 32 completed memory-card sector reads of the run. Not built yet: until it lands,
// each caller's library holds a weak stand-in that does the least (see the *_standins.cpp
// files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

// Appends one completed read while fewer than 32 are held; `data` (at least 16 bytes) may be null.
void card_read_summary_record(int slot, int command, int sector, int checksum, int data_index,
                              const uint8_t* data);
