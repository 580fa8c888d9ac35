// Scan-out of VRAM and of the hi-res surface to 0xFFRRGGBB, and the four widescreen surfaces
// keyed by the VRAM x of their framebuffer: creation, clears, scan-out and dumps.
#include <stdlib.h>

#include "render/sw_backend.h"
#include "render/sw_internal.h"

// Scan-out expands 15-bit pixels row by row into the caller's buffer and returns the number of
// pixels written, or 0 when it draws nothing. A wide surface can exist only after
// sw_wide_configure has set a positive width. Choosing a target or clearing then allocates one of
// the four slots on first use of a key, while wide scan-out and dumps only look a key up and never
// allocate. A change of width frees every surface and its contents.
uint16_t* g_wide_surf[4] = {nullptr, nullptr, nullptr, nullptr};
int32_t g_wide_base[4] = {-1, -1, -1, -1};
uint16_t* g_wide_cur = nullptr;
int32_t g_wide_cur_base = 0;
int32_t g_wide_w = 0, g_wide_off = 0;

// The stride counts bytes, so the step is taken on a byte pointer before the cast back to pixels.
static inline uint32_t* out_row(uint32_t* dst, int32_t stride_bytes, int64_t i) {
  return (uint32_t*)((uint8_t*)dst + (ptrdiff_t)i * stride_bytes);
}

// The % operator keeps the dividend's sign, so a negative remainder is lifted: wrap(-3, 1024)
// gives 1021.
static inline int64_t wrap(int64_t v, int64_t n) {
  const int64_t r = v % n;
  return r < 0 ? r + n : r;
}

int32_t sw_render_display(uint32_t* dst, int32_t stride_bytes, int32_t x, int32_t y, int32_t w,
                          int32_t h) {
  if (w <= 0 || h <= 0 || !dst || !g_vram) return 0;
  for (int32_t i = 0; i < h; ++i) {
    // Coordinates wrap at VRAM's edges: y 510 with i 4 reads row 2.
    const uint16_t* src = g_vram + (size_t)((y + i) & 511) * 1024;
    uint32_t* out = out_row(dst, stride_bytes, i);
    for (int32_t j = 0; j < w; ++j) out[j] = sw_to_rgb32(src[(x + j) & 1023]);
  }
  return w * h;
}

int32_t sw_render_display_hires(uint32_t* dst, int32_t stride_bytes, int32_t x, int32_t y,
                                int32_t w, int32_t h) {
  // This fallback returns w * h, not the scaled count.
  if (!g_hr || g_scale <= 1) return sw_render_display(dst, stride_bytes, x, y, w, h);
  const int64_t s = g_scale, ws = (int64_t)w * s, hs = (int64_t)h * s;
  if (ws <= 0 || hs <= 0 || !dst) return 0;
  for (int64_t i = 0; i < hs; ++i) {
    const uint16_t* src = g_hr + (size_t)wrap((int64_t)y * s + i, g_hr_h) * (size_t)g_hr_w;
    uint32_t* out = out_row(dst, stride_bytes, i);
    // Wrapping the start once keeps c0 + j non-negative, so a plain % is enough in the loop.
    const int64_t c0 = wrap((int64_t)x * s, g_hr_w);
    for (int64_t j = 0; j < ws; ++j) out[j] = sw_to_rgb32(src[(c0 + j) % g_hr_w]);
  }
  return (int32_t)(ws * hs);
}

// ---- Wide surfaces ----

void sw_wide_drop_all(void) {
  for (int k = 0; k < 4; ++k) {
    free(g_wide_surf[k]);
    g_wide_surf[k] = nullptr;
    g_wide_base[k] = -1;
  }
  // The current target points into one of the freed surfaces, so it has to go with them.
  g_wide_cur = nullptr;
}

int32_t sw_wide_width(void) {
  return g_wide_w;
}

void sw_wide_configure(int32_t wide_width, int32_t offset) {
  if (wide_width <= 0) {
    sw_wide_drop_all();
    g_wide_w = 0, g_wide_off = 0;
    return;
  }
  // The offset plays no part in a surface's size, so the surfaces and their pixels survive.
  if (wide_width == g_wide_w) {
    g_wide_off = offset;
    return;
  }
  sw_wide_drop_all();
  g_wide_w = wide_width, g_wide_off = offset;
}

static uint16_t* wide_find(int32_t key) {
  if (g_wide_w <= 0) return nullptr;
  for (int k = 0; k < 4; ++k)
    if (g_wide_surf[k] && g_wide_base[k] == key) return g_wide_surf[k];
  return nullptr;
}

uint16_t* wide_surf_for(int32_t key) {
  if (g_wide_w <= 0) return nullptr;
  if (uint16_t* found = wide_find(key)) return found;
  for (int k = 0; k < 4; ++k) {
    if (g_wide_surf[k]) continue;
    // Width and scale fix the size here, and later accesses recompute it from the current values,
    // so surfaces must be dropped before either changes. Width 400 at scale 2 takes 800 x 1024
    // words.
    const size_t words = (size_t)g_wide_w * (size_t)g_scale * 512 * (size_t)g_scale;
    g_wide_surf[k] = (uint16_t*)calloc(words, sizeof(uint16_t));
    if (!g_wide_surf[k]) return nullptr;
    // The key is set only after the allocation succeeds, so a failure leaves the slot free.
    g_wide_base[k] = key;
    return g_wide_surf[k];
  }
  return nullptr;  // all four slots are in use until the next reconfiguration
}

void* sw_wide_set_target(int32_t display_base_x) {
  // A null result makes sw_target_wide return false, which leaves primitives without a wide
  // target.
  g_wide_cur = wide_surf_for(display_base_x);
  g_wide_cur_base = display_base_x;
  return g_wide_cur;
}

void sw_wide_disable_target(void) {
  g_wide_cur = nullptr;
}

// Rows max(y s, 0) .. min((y + h) s, 512 s) - 1 of a surface, columns c0 .. c1 - 1.
static void wide_fill(uint16_t* surf, int32_t y, int32_t h, int64_t c0, int64_t c1,
                      uint16_t colour) {
  const int64_t s = g_scale, ws = (int64_t)g_wide_w * s;
  int64_t r0 = (int64_t)y * s, r1 = ((int64_t)y + h) * s;
  if (r0 < 0) r0 = 0;
  if (r1 > 512 * s) r1 = 512 * s;
  for (int64_t r = r0; r < r1; ++r) {
    uint16_t* row = surf + (size_t)(r * ws);
    for (int64_t c = c0; c < c1; ++c) row[c] = colour;
  }
}

void sw_wide_clear(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour) {
  uint16_t* surf = wide_surf_for(display_base_x);
  if (!surf) return;
  wide_fill(surf, y, h, 0, (int64_t)g_wide_w * g_scale, colour);
}

void sw_wide_clear_margins(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour,
                           int32_t sides) {
  uint16_t* surf = wide_surf_for(display_base_x);
  if (!surf) return;
  const int64_t m = (int64_t)g_wide_off * g_scale, ws = (int64_t)g_wide_w * g_scale;
  // Margins that would meet leave no middle to preserve. Width 400, offset 40 and scale 2 give m =
  // 80: columns 0..79 and 720..799.
  if (m <= 0 || 2 * m >= ws) return;
  if (sides & 1) wide_fill(surf, y, h, 0, m, colour);
  if (sides & 2) wide_fill(surf, y, h, ws - m, ws, colour);
}

int32_t sw_render_wide_display(uint32_t* dst, int32_t stride_bytes, int32_t display_base_x,
                               int32_t y, int32_t h) {
  const uint16_t* surf = wide_find(display_base_x);
  if (!surf || !dst || h <= 0) return 0;
  const int64_t s = g_scale, ws = (int64_t)g_wide_w * s, hs = (int64_t)h * s;
  for (int64_t i = 0; i < hs; ++i) {
    int64_t r = (int64_t)y * s + i;
    // Rows outside the surface repeat its edge row instead of wrapping as VRAM scan-out does.
    if (r < 0) r = 0;
    if (r > 512 * s - 1) r = 512 * s - 1;
    const uint16_t* src = surf + (size_t)(r * ws);
    uint32_t* out = out_row(dst, stride_bytes, i);
    for (int64_t j = 0; j < ws; ++j) out[j] = sw_to_rgb32(src[j]);
  }
  return (int32_t)(ws * hs);
}

int32_t sw_wide_dump_full(uint32_t* dst, int32_t capacity, uint32_t* out_w, uint32_t* out_h,
                          int32_t display_base_x) {
  const uint16_t* surf = wide_find(display_base_x);
  if (!surf || !dst) return 0;
  const int64_t s = g_scale, ws = (int64_t)g_wide_w * s, hs = 512 * s;
  // Capacity counts pixels, and a short buffer gets nothing, with out_w and out_h left untouched.
  if ((int64_t)capacity < ws * hs) return 0;
  for (int64_t k = 0; k < ws * hs; ++k) dst[k] = sw_to_rgb32(surf[k]);
  if (out_w) *out_w = (uint32_t)ws;
  if (out_h) *out_h = (uint32_t)hs;
  return (int32_t)(ws * hs);
}
