// Fills, VRAM-to-VRAM copies, single words and CPU transfers. All VRAM addressing wraps at
// 1024 columns and 512 rows; the hi-res surface is kept in step block by block.
#include <stdlib.h>
#include <string.h>

#include "render/sw_backend.h"
#include "render/sw_internal.h"

static inline int64_t wrap(int64_t v, int64_t n) {
  const int64_t r = v % n;
  return r < 0 ? r + n : r;
}

static inline void mark_row(int32_t row) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl((uint32_t)(row & 511));
}

// Sets the s x s hi-res block of VRAM pixel (x, y) to one value.
static inline void hr_block_set(int32_t x, int32_t y, uint16_t value) {
  const int32_t s = g_scale;
  for (int32_t r = 0; r < s; ++r) {
    uint16_t* row = g_hr + (size_t)wrap((int64_t)(y & 511) * s + r, g_hr_h) * (size_t)g_hr_w;
    for (int32_t c = 0; c < s; ++c) row[wrap((int64_t)(x & 1023) * s + c, g_hr_w)] = value;
  }
}

// n copies of c from column x0 of a row `width` words wide, wrapping at its end.
static inline void fill_wrapped(uint16_t* row, int64_t width, int64_t x0, int64_t n, uint16_t c) {
  while (n > 0) {
    const int64_t run = n < width - x0 ? n : width - x0;
    if ((c >> 8) == (c & 0xFF))
      memset(row + x0, c & 0xFF, (size_t)run * sizeof(uint16_t));
    else
      sw_fill_span(row + x0, run, c);
    n -= run;
    x0 = 0;
  }
}

void sw_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
  if (!g_vram || w <= 0 || h <= 0) return;
  // Wider or taller fills only cover the same wrapped words again.
  if (w > 1024) w = 1024;
  if (h > 512) h = 512;
  // A fill inside the row is one span a row (memset still takes colours of two equal bytes).
  if ((x & 1023) + w <= 1024 && (colour >> 8) != (colour & 0xFF)) {
    for (int32_t j = 0; j < h; ++j)
      sw_fill_span(g_vram + (size_t)((y + j) & 511) * 1024 + (x & 1023), w, colour);
  } else {
    for (int32_t j = 0; j < h; ++j)
      fill_wrapped(g_vram + (size_t)((y + j) & 511) * 1024, 1024, x & 1023, w, colour);
  }
  gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
  if (g_hr) {
    // Hi-res rows and columns wrap at the surface's size: each one the fill covers is
    // written once.
    const int64_t s = g_scale;
    const int64_t r0 = (int64_t)(y & 511) * s, c0 = wrap((int64_t)(x & 1023) * s, g_hr_w);
    const int64_t rows = (int64_t)h * s, cols = (int64_t)w * s;
    const int64_t distinct = rows < g_hr_h ? rows : g_hr_h;
    for (int64_t i = 0; i < distinct; ++i)
      fill_wrapped(g_hr + (size_t)wrap(r0 + i, g_hr_h) * (size_t)g_hr_w, g_hr_w, c0,
                   cols < g_hr_w ? cols : g_hr_w, colour);
  }
}

// The row buffer holds one VRAM row; the width and height are clamped to VRAM so that no
// request, however wide, runs past it.
void sw_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  static uint16_t row_buf[1024];
  if (!g_vram || w <= 0 || h <= 0) return;
  if (w > 1024) w = 1024;
  if (h > 512) h = 512;
  const int32_t s = g_scale;
  uint16_t* hr_buf = nullptr;
  if (g_hr) hr_buf = (uint16_t*)malloc((size_t)w * (size_t)s * (size_t)s * sizeof(uint16_t));
  const uint16_t set = g_mask_set_bit ? 0x8000 : 0;
  for (int32_t j = 0; j < h; ++j) {
    const int32_t srow = (sy + j) & 511, drow = (dy + j) & 511;
    const uint16_t* src = g_vram + (size_t)srow * 1024;
    for (int32_t k = 0; k < w; ++k) row_buf[k] = src[(sx + k) & 1023];
    if (hr_buf) {
      // Block k occupies s x s words at k s s, row r of the block at + r s.
      for (int32_t k = 0; k < w; ++k)
        for (int32_t r = 0; r < s; ++r) {
          const uint16_t* hrow =
              g_hr + (size_t)wrap((int64_t)srow * s + r, g_hr_h) * (size_t)g_hr_w;
          for (int32_t c = 0; c < s; ++c)
            hr_buf[((size_t)k * s + r) * s + c] =
                hrow[wrap((int64_t)((sx + k) & 1023) * s + c, g_hr_w)];
        }
    }
    uint16_t* dst = g_vram + (size_t)drow * 1024;
    for (int32_t k = 0; k < w; ++k) {
      const int32_t col = (dx + k) & 1023;
      if (g_mask_check_bit && (dst[col] & 0x8000)) continue;
      dst[col] = row_buf[k] | set;
      if (hr_buf) {
        for (int32_t r = 0; r < s; ++r) {
          uint16_t* hrow = g_hr + (size_t)wrap((int64_t)drow * s + r, g_hr_h) * (size_t)g_hr_w;
          for (int32_t c = 0; c < s; ++c)
            hrow[wrap((int64_t)col * s + c, g_hr_w)] = hr_buf[((size_t)k * s + r) * s + c] | set;
        }
      }
    }
    mark_row(drow);
  }
  free(hr_buf);
}

void sw_vram_write(int32_t x, int32_t y, uint16_t value) {
  if (!g_vram) return;
  g_vram[(size_t)(y & 511) * 1024 + (size_t)(x & 1023)] = value;
  mark_row(y);
  if (g_hr) hr_block_set(x, y, value);
}

uint16_t sw_vram_read(int32_t x, int32_t y) {
  if (!g_vram) return 0;
  return g_vram[(size_t)(y & 511) * 1024 + (size_t)(x & 1023)];
}

// Every VRAM word becomes an s x s block: one hi-res row is built from a VRAM row and then
// repeated s times.
static void hr_rebuild(void) {
  const int32_t s = g_scale;
  for (int32_t y = 0; y < 512; ++y) {
    const uint16_t* src = g_vram + (size_t)y * 1024;
    uint16_t* first = g_hr + (size_t)y * s * (size_t)g_hr_w;
    for (int32_t x = 0; x < 1024; ++x)
      for (int32_t c = 0; c < s; ++c) first[(size_t)x * s + c] = src[x];
    for (int32_t r = 1; r < s; ++r)
      memcpy(first + (size_t)r * g_hr_w, first, (size_t)g_hr_w * sizeof(uint16_t));
  }
}

void sw_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src) {
  if (w <= 0 || h <= 0 || !src || !g_vram) return;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    memcpy(g_vram, src, (size_t)1024 * 512 * sizeof(uint16_t));
    gpu_vram_dirty_mark_all();
    if (g_hr && g_scale >= 2) hr_rebuild();
    return;
  }
  const int32_t x0 = x & 1023, y0 = y & 511;
  if (!g_hr && y0 + h <= 512 && x0 + w <= 1024) {
    for (int32_t j = 0; j < h; ++j)
      memcpy(g_vram + (size_t)(y0 + j) * 1024 + x0, src + (size_t)j * w,
             (size_t)w * sizeof(uint16_t));
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
    return;
  }
  for (int32_t j = 0; j < h; ++j) {
    const int32_t row = (y + j) & 511;
    uint16_t* dst = g_vram + (size_t)row * 1024;
    const uint16_t* line = src + (size_t)j * w;
    for (int32_t k = 0; k < w; ++k) {
      const int32_t col = (x + k) & 1023;
      dst[col] = line[k];
      if (g_hr) hr_block_set(col, row, line[k]);
    }
    mark_row(row);
  }
}

void sw_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
  if (w <= 0 || h <= 0 || !dst || !g_vram) return;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    memcpy(dst, g_vram, (size_t)1024 * 512 * sizeof(uint16_t));
    return;
  }
  for (int32_t j = 0; j < h; ++j) {
    const uint16_t* row = g_vram + (size_t)((y + j) & 511) * 1024;
    uint16_t* out = dst + (size_t)j * w;
    for (int32_t k = 0; k < w; ++k) out[k] = row[(x + k) & 1023];
  }
}
