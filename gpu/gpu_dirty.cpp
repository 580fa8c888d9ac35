/*
 * Holds a 512-bit row mask in eight words plus a flag that says whether the mask may be believed.
 * Turning tracking on marks all rows, so a consumer must copy everything once and then call clear;
 * only from then on do the queries report single rows.
 */
#include "gpu/gpu_dirty.h"

#include <stdlib.h>

int32_t g_psx_vram_dirty_tracking = 0;

namespace {

uint64_t s_mask[8];
// 1 when s_mask is exact; 0 when every row counts as dirty whatever the mask holds.
uint8_t s_all = 0;
int32_t s_verify = -1;

void fill_mask(uint64_t value) {
  for (uint64_t& w : s_mask) w = value;
}

void mark_everything(void) {
  fill_mask(~0ull);
  s_all = 0;
}

}  // namespace

void gpu_vram_dirty_set_tracking(int32_t on) {
  if (on) {
    mark_everything();
    g_psx_vram_dirty_tracking = 1;
  } else {
    fill_mask(0);
    g_psx_vram_dirty_tracking = 0;
    s_all = 1;
  }
}

int32_t gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(uint32_t row) {
  row &= 511u;
  s_mask[row >> 6] |= 1ull << (row & 63u);
}

// Rows wrap at 512: first_row 510 with count 4 marks rows 510, 511, 0 and 1.
void gpu_vram_dirty_mark_rows(uint32_t first_row, uint32_t count) {
  if (count == 0 || !g_psx_vram_dirty_tracking) return;
  if (count >= 512u) {
    mark_everything();
    return;
  }
  for (uint32_t i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first_row + i);
}

// The column is ignored because dirtiness is kept for whole rows; an empty rectangle marks
// nothing.
void gpu_vram_dirty_mark_rect(int32_t, int32_t y, int32_t w, int32_t h) {
  if (h <= 0 || w <= 0 || !g_psx_vram_dirty_tracking) return;
  if (h >= 512) {
    mark_everything();
    return;
  }
  for (int32_t i = 0; i < h; ++i) gpu_vram_dirty_mark_row_impl((uint32_t)(y + i));
}

void gpu_vram_dirty_mark_all(void) {
  if (g_psx_vram_dirty_tracking) mark_everything();
}

void gpu_vram_dirty_clear(void) {
  if (!g_psx_vram_dirty_tracking) return;
  fill_mask(0);
  s_all = 1;
}

int32_t gpu_vram_dirty_any(void) {
  if (!g_psx_vram_dirty_tracking || !s_all) return 1;
  for (uint64_t w : s_mask)
    if (w) return 1;
  return 0;
}

uint32_t gpu_vram_dirty_row_count(void) {
  if (!g_psx_vram_dirty_tracking || !s_all) return 512u;
  uint32_t n = 0;
  for (uint64_t w : s_mask) n += (uint32_t)__builtin_popcountll(w);
  return n;
}

const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

int32_t gpu_vram_dirty_verify_enabled(void) {
  // -1 means not read yet. The variable must be non-empty and not begin with 0 to enable the
  // check.
  if (s_verify < 0) {
    const char* v = getenv("PSX_NET_VRAM_DIRTY_VERIFY");
    s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return s_verify;
}
