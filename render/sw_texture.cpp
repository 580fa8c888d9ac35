// Texel fetch (15-bit, and 8- and 4-bit through a CLUT) with the texture window, the
// bilinear filter and its limits, and the store of one textured pixel.
#include <math.h>

#include "render/sw_internal.h"

uint16_t texel_fetch(int32_t u, int32_t v, int32_t tpage, int32_t clut_x, int32_t clut_y) {
  if (g_tw_mask_x || g_tw_mask_y) {
    u = (u & ~(g_tw_mask_x * 8)) | ((g_tw_off_x & g_tw_mask_x) * 8);
    v = (v & ~(g_tw_mask_y * 8)) | ((g_tw_off_y & g_tw_mask_y) * 8);
  }
  const int32_t page_x = (tpage & 15) * 64;
  const int32_t page_y = (tpage & 0x10) ? 256 : 0;
  const uint16_t* row = g_vram + (size_t)((page_y + v) & 511) * 1024;
  const int32_t depth = (tpage >> 7) & 3;
  if (depth >= 2) return row[(page_x + u) & 1023];
  const uint16_t* clut = g_vram + (size_t)(clut_y & 511) * 1024;
  int32_t index;
  if (depth == 1)
    index = (row[(page_x + u / 2) & 1023] >> ((u & 1) * 8)) & 0xFF;
  else
    index = (row[(page_x + u / 4) & 1023] >> ((u & 3) * 4)) & 0xF;
  return clut[(clut_x + index) & 1023];
}

// Whole floats to integers, kept inside the i32 range (and NaN at 0) so that wild texture
// coordinates stay defined.
static inline int32_t whole_to_i32(float f) {
  if (!(f == f)) return 0;
  if (f < -1073741824.0f) return -1073741824;
  if (f > 1073741824.0f) return 1073741824;
  return (int32_t)f;
}

uint16_t texel_fetch_bilinear(float u, float v, int32_t tpage, int32_t clut_x, int32_t clut_y) {
  const float fu0 = floorf(u), fv0 = floorf(v);
  int32_t bu = whole_to_i32(fu0) & 0xFF, bv = whole_to_i32(fv0) & 0xFF;
  const int32_t fu = whole_to_i32((u - fu0) * 256.0f) & 0xFF;
  const int32_t fv = whole_to_i32((v - fv0) * 256.0f) & 0xFF;
  int32_t nu = (fu < 128 ? bu - 1 : bu + 1) & 0xFF;
  int32_t nv = (fv < 128 ? bv - 1 : bv + 1) & 0xFF;
  if (!g_tw_mask_x && !g_tw_mask_y) {
    auto clamp = [](int32_t a, int32_t lo, int32_t hi) { return a < lo ? lo : (a > hi ? hi : a); };
    bu = clamp(bu, g_uv_lim[0], g_uv_lim[2]), nu = clamp(nu, g_uv_lim[0], g_uv_lim[2]);
    bv = clamp(bv, g_uv_lim[1], g_uv_lim[3]), nv = clamp(nv, g_uv_lim[1], g_uv_lim[3]);
  }
  const uint16_t t0 = texel_fetch(bu, bv, tpage, clut_x, clut_y);
  if (t0 == 0) return 0;
  const uint16_t t[4] = {t0, texel_fetch(nu, bv, tpage, clut_x, clut_y),
                         texel_fetch(bu, nv, tpage, clut_x, clut_y),
                         texel_fetch(nu, nv, tpage, clut_x, clut_y)};
  const int32_t gu = fu > 128 ? fu - 128 : 128 - fu;
  const int32_t gv = fv > 128 ? fv - 128 : 128 - fv;
  int32_t w[4] = {(256 - gu) * (256 - gv), gu * (256 - gv), (256 - gu) * gv, gu * gv};
  int32_t sum = 0, sr = 0, sg = 0, sb = 0, semi = 0;
  for (int k = 0; k < 4; ++k) {
    if (t[k] == 0) w[k] = 0;
    sum += w[k];
    sr += (t[k] & 31) * w[k];
    sg += ((t[k] >> 5) & 31) * w[k];
    sb += ((t[k] >> 10) & 31) * w[k];
    if (t[k] & 0x8000) semi += w[k];
  }
  // The base texel is non-zero and its weight is at least 128 x 128, so sum > 0.
  const int32_t r = sr / sum, g = sg / sum, b = sb / sum;
  return (uint16_t)(r | (g << 5) | (b << 10) | (2 * semi >= sum ? 0x8000 : 0));
}

void put_textured(const SwRenderTarget& t, int32_t x, int32_t y, uint16_t texel, int32_t mr,
                  int32_t mg, int32_t mb, bool raw) {
  if (texel == 0) return;
  sw_put(t, x, y, sw_modulate(texel, raw, mr, mg, mb), g_semi_trans_enabled && (texel & 0x8000));
}

// Low 8 bits of each limit, or the whole page when the range crosses a multiple of 256.
static void store_limits(int32_t lo, int32_t hi, int32_t* out_lo, int32_t* out_hi) {
  if ((lo >> 8) != (hi >> 8)) {
    *out_lo = 0, *out_hi = 255;
  } else {
    *out_lo = lo & 0xFF, *out_hi = hi & 0xFF;
  }
}

void sw_range_limits(int32_t a, int32_t b, int32_t* lo, int32_t* hi) {
  const int32_t d = b - a;
  int32_t mx = a > b ? a : b, mn = a < b ? a : b;
  if (d > 0) mx -= 1;
  if (d < 0 && mn < mx) mn += 1;
  store_limits(mn, mx, lo, hi);
}
