// VRAM dirty rows: one bit per VRAM row so that the save-state mirror can copy only the rows
// written since its last refresh. Tracking is off by default; every query then answers that
// everything is dirty and marking does nothing.
#pragma once

#include <stdint.h>

extern int32_t g_psx_vram_dirty_tracking;  // writers test it before marking a row

void gpu_vram_dirty_set_tracking(int32_t on);
int32_t gpu_vram_dirty_tracking(void);
// Sets the row's bit (row & 511) without looking at the tracking flag.
void gpu_vram_dirty_mark_row_impl(uint32_t row);
void gpu_vram_dirty_mark_rows(uint32_t first_row, uint32_t count);
void gpu_vram_dirty_mark_rect(int32_t x, int32_t y, int32_t w, int32_t h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int32_t gpu_vram_dirty_any(void);
uint32_t gpu_vram_dirty_row_count(void);
const uint64_t* gpu_vram_dirty_mask(void);  // 8 words, bit r % 64 of word r / 64 is row r
// PSX_NET_VRAM_DIRTY_VERIFY: compare the row mirror with a full read-back (read once).
int32_t gpu_vram_dirty_verify_enabled(void);
