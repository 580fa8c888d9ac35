// Data shards: the guest data a run reads, recorded for later runs. Not built yet: until it lands,
// each caller's library holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

extern int32_t g_ds_recording;  // data-shard recording: loads take the slow path
void ds_note_read(uint32_t addr, uint32_t size);
void ds_note_write(uint32_t addr, uint32_t size);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);
