// Data shards: the memoised effect of one call of a pure-enough guest function (the bytes it
// read before writing them, the bytes it wrote, the registers it left and the cycles it
// took), keyed by a caller's 32-bit key and a0..a3, replayed at a later call while its input
// bytes are still in memory. Each capture is also written as a "PDS1" .dss file. Off unless
// switched on; emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

extern int32_t g_ds_recording;  // data-shard recording: loads take the slow path

void ds_set_enabled(int flag);
void ds_init(const char* cache_dir, const char* game_id);
// 1 when a shard was replayed (pc = gpr[31]), 0 when the function must run.
int psx_datashard_enter(CPUState* ctx, uint32_t key);
void psx_datashard_ret(CPUState* ctx);

// Bus hooks while recording.
void ds_note_read(uint32_t addr, uint32_t size);
void ds_note_write(uint32_t addr, uint32_t size);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);
void ds_note_mmio(void);

// The statistics as JSON members without braces; -> the length written.
int ds_stats_json(char* buf, size_t size);

// Test access: drop every shard and statistic, switch off.
void ds_reset_for_tests(void);
const char* ds_shard_dir(void);  // "" until ds_init
