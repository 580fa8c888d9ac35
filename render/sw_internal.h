// State and helpers shared by the software rasteriser's own files; nothing outside render/
// includes this header.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "gpu/gpu_dirty.h"           // VRAM row tracking
#include "gpu/ws_aspect_cone_math.h"  // the backdrop answers of the wide pass

// ---- Module state ----
extern uint16_t* g_vram;
extern int32_t g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int32_t g_semi_trans_enabled, g_semi_trans_mode;
extern int32_t g_mask_set_bit, g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern uint8_t g_mod_r, g_mod_g, g_mod_b;
extern int32_t g_raw_texture;
extern int32_t g_texture_filter;
extern int32_t g_precise_valid;
extern int32_t g_precise_x16[3], g_precise_y16[3];
extern int32_t g_perspective_valid;
extern float g_perspective_q[3];
extern int32_t g_uv_lim[4];  // u min, v min, u max, v max
extern uint16_t* g_hr;
extern int32_t g_scale;
extern int32_t g_hr_w, g_hr_h;
extern uint16_t* g_wide_surf[4];
extern int32_t g_wide_base[4];
extern uint16_t* g_wide_cur;
extern int32_t g_wide_cur_base;
extern int32_t g_wide_w, g_wide_off;

// One buffer a raster routine draws into, with its clip rectangle (inclusive, own pixels).
struct SwRenderTarget {
  uint16_t* buf;
  int32_t w, h;
  int32_t scale;
  int32_t x1, y1, x2, y2;
};

// The three targets, asked for by every primitive.
inline SwRenderTarget sw_target_vram(void) {
  return SwRenderTarget{g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

inline bool sw_target_hires(SwRenderTarget* t) {
  if (!g_hr) return false;
  const int32_t s = g_scale;
  *t = SwRenderTarget{g_hr,          g_hr_w,        g_hr_h,
                      s,             s * g_clip_x1, s * g_clip_y1,
                      s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1};
  return true;
}

inline bool sw_target_wide(SwRenderTarget* t) {
  if (!g_wide_cur || g_wide_w <= 0) return false;
  const int32_t s = g_scale;
  *t = SwRenderTarget{g_wide_cur, s * g_wide_w,  s * 512, s, 0, s * g_clip_y1,
                      s * g_wide_w - 1, s * g_clip_y2 + s - 1};
  return true;
}

// Asks the widescreen engine, once per primitive, whether this one is stretched as backdrop
// on the wide pass.
bool sw_backdrop_stretch_active(void);
int32_t sw_backdrop_stretch_x(int32_t x);
// A 16.16 coordinate at scale s, halves rounded away from zero.
int32_t sw_precise_scaled(int32_t p16, int32_t s);

// Rows of VRAM (never of the hi-res or wide surfaces) are marked dirty while tracking is on.
inline void sw_mark_row(const SwRenderTarget& t, int32_t y) {
  if (g_psx_vram_dirty_tracking && t.buf == g_vram) gpu_vram_dirty_mark_row_impl((uint32_t)y);
}

inline uint16_t blend_pixels(uint16_t b, uint16_t f, int32_t mode) {
  const int32_t br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
  const int32_t fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  int32_t r, g, bl;
  switch (mode & 3) {
    case 0:
      r = (br + fr) >> 1, g = (bg + fg) >> 1, bl = (bb + fb) >> 1;
      break;
    case 1:
      r = br + fr, g = bg + fg, bl = bb + fb;
      r = r > 31 ? 31 : r, g = g > 31 ? 31 : g, bl = bl > 31 ? 31 : bl;
      break;
    case 2:
      r = br - fr, g = bg - fg, bl = bb - fb;
      r = r < 0 ? 0 : r, g = g < 0 ? 0 : g, bl = bl < 0 ? 0 : bl;
      break;
    default:
      r = br + (fr >> 2), g = bg + (fg >> 2), bl = bb + (fb >> 2);
      r = r > 31 ? 31 : r, g = g > 31 ? 31 : g, bl = bl > 31 ? 31 : bl;
      break;
  }
  return (uint16_t)(r | (g << 5) | (bl << 10));
}

// Stores one pixel already known to lie inside the target and its clip rectangle; returns
// whether it was written (the mask check may keep it). Rows are marked by the caller.
inline bool sw_put_unchecked(uint16_t* p, uint16_t f, bool semi) {
  const uint16_t b = *p;
  if (g_mask_check_bit && (b & 0x8000)) return false;
  uint16_t out = semi ? blend_pixels(b, f, g_semi_trans_mode) : f;
  if (g_mask_set_bit) out |= 0x8000;
  *p = out;
  return true;
}

// Stores n copies of c from p: 128 bytes at a time, then sixty-four, then sixteen, since
// plain word loops of unknown length are not vectorised at the optimisation level of the
// build. A span of eight or more ends with one store that finishes at its end, over words
// already set.
inline void sw_fill_span(uint16_t* p, int64_t n, uint16_t c) {
  const uint64_t pattern = c * 0x0001000100010001ull;
  const uint64_t wide[2] = {pattern, pattern};
  if (n >= 8) {
    uint16_t* const end = p + n;
    for (; n >= 64; n -= 64, p += 64) {
      memcpy(p, wide, 16);
      memcpy(p + 8, wide, 16);
      memcpy(p + 16, wide, 16);
      memcpy(p + 24, wide, 16);
      memcpy(p + 32, wide, 16);
      memcpy(p + 40, wide, 16);
      memcpy(p + 48, wide, 16);
      memcpy(p + 56, wide, 16);
    }
    if (n >= 32) {
      memcpy(p, wide, 16);
      memcpy(p + 8, wide, 16);
      memcpy(p + 16, wide, 16);
      memcpy(p + 24, wide, 16);
      n -= 32, p += 32;
    }
    for (; n > 8; n -= 8, p += 8) memcpy(p, wide, 16);
    memcpy(end - 8, wide, 16);
    return;
  }
  if (n >= 4) {
    memcpy(p, &pattern, sizeof pattern);
    memcpy(p + n - 4, &pattern, sizeof pattern);
    return;
  }
  for (; n > 0; --n) *p++ = c;
}

// The full pixel store rule for one pixel of a target.
inline void sw_put(const SwRenderTarget& t, int32_t x, int32_t y, uint16_t f, bool semi) {
  if (x < 0 || y < 0 || x >= t.w || y >= t.h) return;
  if (x < t.x1 || x > t.x2 || y < t.y1 || y > t.y2) return;
  if (sw_put_unchecked(t.buf + (size_t)y * (size_t)t.w + (size_t)x, f, semi)) sw_mark_row(t, y);
}

// ---- Texturing, shared by triangles and rectangles ----
uint16_t texel_fetch(int32_t u, int32_t v, int32_t tpage, int32_t clut_x, int32_t clut_y);
uint16_t texel_fetch_bilinear(float u, float v, int32_t tpage, int32_t clut_x, int32_t clut_y);
// Modulates (unless raw), blends by the texel's flag and stores one textured pixel; a texel
// of 0 is transparent. m* are 5-bit modulation factors, 16 neutral.
void put_textured(const SwRenderTarget& t, int32_t x, int32_t y, uint16_t texel, int32_t mr,
                  int32_t mg, int32_t mb, bool raw);
// Rows i0..i1 x columns j0..j1 (inside the target's bounds) of an unfiltered textured
// rectangle in row-wise form, for the cases it covers: scale 1, no window on u, neither
// semi-transparency nor the mask check, 4-bit or raw 15-bit texels, and no pixel drawn onto
// the texture page's columns of a row it reads nor onto the CLUT. -> false, with nothing
// drawn, for every other case.
bool sw_textured_rect_fast(const SwRenderTarget& t, int32_t x, int32_t y, int64_t i0,
                           int64_t i1, int64_t j0, int64_t j1, int32_t u, int32_t v,
                           int32_t clut_x, int32_t clut_y, int32_t tpage);
// A raw texture, or a neutral modulation (16 of 16 on each channel), which leaves the colour
// as a raw texture does.
inline bool sw_modulation_raw() {
  return g_raw_texture != 0 || (g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16);
}
// A texel's colour after the modulation by mr, mg, mb (raw: as it is), without its
// semi-transparency bit.
inline uint16_t sw_modulate(uint16_t texel, bool raw, int32_t mr, int32_t mg, int32_t mb) {
  if (raw) return texel & 0x7FFF;
  int32_t r = ((texel & 31) * mr) >> 4, g = (((texel >> 5) & 31) * mg) >> 4,
          b = (((texel >> 10) & 31) * mb) >> 4;
  r = r > 31 ? 31 : r, g = g > 31 ? 31 : g, b = b > 31 ? 31 : b;
  return (uint16_t)(r | (g << 5) | (b << 10));
}
// The settings part of what the row-wise form covers, asked before calling it.
inline bool sw_textured_rect_fast_mode(const SwRenderTarget& t, int32_t tpage) {
  if (t.scale != 1 || g_tw_mask_x || g_semi_trans_enabled || g_mask_check_bit) return false;
  const int32_t depth = (tpage >> 7) & 3;
  if (depth == 0) return true;
  return depth >= 2 && sw_modulation_raw();
}
// The filter's texel limits of one axis range a..b (rectangles).
void sw_range_limits(int32_t a, int32_t b, int32_t* lo, int32_t* hi);

inline uint32_t sw_to_rgb32(uint16_t c) {
  const uint32_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
  return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) |
         ((b << 3) | (b >> 2));
}

// ---- Wide surfaces ----
uint16_t* wide_surf_for(int32_t key);
void sw_wide_drop_all(void);
