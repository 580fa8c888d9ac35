// Rectangles (flat, textured, scaled textured) on the three targets, and lines drawn at 1x
// with their points copied as blocks onto the hi-res and wide surfaces.
#include "render/sw_backend.h"
#include "render/sw_internal.h"

namespace {

// The part of a target's clip rectangle that lies inside its buffer, inclusive.
struct Bounds {
  int32_t x1, y1, x2, y2;
};

// A clip rectangle that misses the buffer comes out with x1 > x2 or y1 > y2; nothing is rejected
// here, because span_range turns such bounds into an empty range.
Bounds bounds_of(const SwRenderTarget& t) {
  Bounds b{t.x1 > 0 ? t.x1 : 0, t.y1 > 0 ? t.y1 : 0, t.x2 < t.w - 1 ? t.x2 : t.w - 1,
           t.y2 < t.h - 1 ? t.y2 : t.h - 1};
  return b;
}

// Offsets i in 0..n-1 for which start + i lies in lo..hi.
void span_range(int64_t start, int64_t n, int64_t lo, int64_t hi, int64_t* first, int64_t* end) {
  // With start -5, n 10 and lo..hi 0..1023 this gives 5..10, so offsets 5 to 9 are drawn. Without
  // overlap, first ends up at or above end (start 2000 gives 0 and -976), so callers must compare
  // the two and not treat end as a count. The 64-bit arithmetic keeps start + n from overflowing.
  int64_t a = lo - start, b = hi - start + 1;
  if (a < 0) a = 0;
  if (b > n) b = n;
  *first = a, *end = b;
}

void raster_flat_rect(const SwRenderTarget& t, int32_t x, int32_t y, int32_t w, int32_t h,
                      uint16_t colour) {
  if (w <= 0 || h <= 0) return;
  const Bounds b = bounds_of(t);
  int64_t i0, i1, j0, j1;
  span_range(y, h, b.y1, b.y2, &i0, &i1);
  span_range(x, w, b.x1, b.x2, &j0, &j1);
  // An empty row range ends the loop below by itself, but an empty column range would still form a
  // pointer outside the row and pass a count of zero or less to the span fill.
  if (j0 >= j1) return;
  const bool semi = g_semi_trans_enabled != 0;
  // Without blending or a mask check, the stored value does not depend on what the buffer holds,
  // so a row can be filled with one constant.
  const bool fast = !semi && !g_mask_check_bit;
  const uint16_t fast_c = (uint16_t)(colour | (g_mask_set_bit ? 0x8000 : 0));
  for (int64_t i = i0; i < i1; ++i) {
    const int32_t row = (int32_t)(y + i);
    uint16_t* p = t.buf + (size_t)row * (size_t)t.w + (size_t)((int64_t)x + j0);
    bool any = false;
    if (fast) {
      sw_fill_span(p, j1 - j0, fast_c);
      any = true;
    } else {
      // The |= form calls the store for every pixel; a short-circuiting || would stop drawing
      // after the first true result.
      for (int64_t j = j0; j < j1; ++j) any |= sw_put_unchecked(p++, colour, semi);
    }
    // A row is marked when at least one store in it reported true, so a row masked out completely
    // stays unmarked.
    if (any) sw_mark_row(t, row);
  }
}

// One texel of a row of the page at window-applied column u: 15-bit direct, 8- and 4-bit
// through the CLUT row (depth 3 reads like 15-bit).
template <int Depth>
inline uint16_t page_texel(const uint16_t* trow, const uint16_t* clut, int32_t page_x,
                           int32_t clut_x, int32_t u) {
  // Columns wrap within the 1024-word row, so a page at the right edge of VRAM continues at column
  // 0 of the same row.
  if (Depth >= 2) return trow[(page_x + u) & 1023];
  int32_t index;
  // An 8-bit word holds two texels and a 4-bit word four, lowest bits first: u = 5 in 8-bit reads
  // word 2 shifted by 8, and u = 7 in 4-bit reads word 1 shifted by 12.
  if (Depth == 1)
    index = (trow[(page_x + u / 2) & 1023] >> ((u & 1) * 8)) & 0xFF;
  else
    index = (trow[(page_x + u / 4) & 1023] >> ((u & 3) * 4)) & 0xF;
  return clut[(clut_x + index) & 1023];
}

// Rows i0..i1 x columns j0..j1 of an unfiltered textured rectangle, already inside the
// target's bounds: texture page, window, modulation and store rule are taken once, while
// texels and CLUT entries are read as the pixels are drawn, since a rectangle may draw over
// its own texture. Plain: no semi-transparency and no mask check, every texel stored.
template <int Depth, bool Plain>
void textured_rect_nearest(const SwRenderTarget& t, int32_t x, int32_t y, int64_t i0, int64_t i1,
                           int64_t j0, int64_t j1, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t tpage) {
  // Kept in 64 bits so that the divisions and remainders of i and j below need no narrowing.
  const int64_t s = t.scale;
  // The window replaces the masked bits of a coordinate (no mask: no change).
  const int32_t keep_u = ~(g_tw_mask_x * 8), put_u = (g_tw_off_x & g_tw_mask_x) * 8;
  // Mask and offset count in steps of 8 texels. With mask 1 and offset 1, bit 3 is forced on: v =
  // 3 becomes 11 and v = 20 becomes 28. Five bits times 8 is at most 248, so the result stays
  // within 0..255.
  const int32_t keep_v = ~(g_tw_mask_y * 8), put_v = (g_tw_off_y & g_tw_mask_y) * 8;
  // The low four bits select a column in steps of 64 words and bit 4 the lower half: tpage 0x15
  // gives page_x 320 and page_y 256.
  const int32_t page_x = (tpage & 15) * 64, page_y = (tpage & 0x10) ? 256 : 0;
  const uint16_t* clut = g_vram + (size_t)(clut_y & 511) * 1024;
  const bool raw = sw_modulation_raw();
  const bool semi_on = g_semi_trans_enabled != 0;
  const bool check = g_mask_check_bit != 0;
  const uint16_t set = g_mask_set_bit ? 0x8000 : 0;
  const int32_t mode = g_semi_trans_mode;
  const int32_t mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
  for (int64_t i = i0; i < i1; ++i) {
    // At scale s, s target rows share one texel row: with s = 3, i = 7 adds 2. span_range keeps i
    // at zero or above, so the division rounds down. The wrap at 256 comes before the window, as
    // it does for u.
    const int32_t tv = ((int32_t)((v + i / s) & 0xFF) & keep_v) | put_v;
    const uint16_t* trow = g_vram + (size_t)((page_y + tv) & 511) * 1024;
    const int32_t row = (int32_t)(y + i);
    uint16_t* p = t.buf + (size_t)row * (size_t)t.w + (size_t)(int32_t)(x + j0);
    bool any = false;
    // A rectangle clipped on the left starts in the middle of a texel: j0 = 5 at s = 2 gives q = 2
    // and r = 1, so one more pixel uses that texel before q moves on.
    int64_t q = j0 / s, r = j0 % s;  // j / s and j % s, stepped along the row
    for (int64_t j = j0; j < j1; ++j, ++p) {
      const int32_t tu = ((int32_t)((u + q) & 0xFF) & keep_u) | put_u;
      // This step must stay above the transparency test below, whose continue would otherwise
      // leave the texel column behind the pixel column.
      if (++r == s) r = 0, ++q;
      const uint16_t texel = page_texel<Depth>(trow, clut, page_x, clut_x, tu);
      // Only the value 0 is transparent; 0x8000 is black with bit 15 set and is drawn.
      if (texel == 0) continue;
      const uint16_t c = sw_modulate(texel, raw, mr, mg, mb);
      if (Plain) {
        *p = (uint16_t)(c | set);
        any = true;
        continue;
      }
      // The old pixel is read before the store because both the mask check and the blend need it.
      // Blending also requires bit 15 of the texel itself, tested on the fetched value and not on
      // the modulated one.
      const uint16_t b = *p;
      if (check && (b & 0x8000)) continue;
      *p = (uint16_t)((semi_on && (texel & 0x8000) ? blend_pixels(b, c, mode) : c) | set);
      any = true;
    }
    if (any) sw_mark_row(t, row);
  }
}

// Clips once, then takes one of three routes: the fast routine if it accepts the job, a
// textured_rect_nearest variant, or, with the filter on, a bilinear fetch per pixel. Widths and
// heights are in target pixels, while u and v stay in texels.
void raster_textured_rect(const SwRenderTarget& t, int32_t x, int32_t y, int32_t w, int32_t h,
                          int32_t u, int32_t v, int32_t clut_x, int32_t clut_y, int32_t tpage) {
  if (w <= 0 || h <= 0) return;
  const Bounds b = bounds_of(t);
  int64_t i0, i1, j0, j1;
  span_range(y, h, b.y1, b.y2, &i0, &i1);
  span_range(x, w, b.x1, b.x2, &j0, &j1);
  const int32_t s = t.scale;
  const bool filter = g_texture_filter != 0;
  if (!filter) {
    // The routines called below receive ranges that are already clipped and non-empty; the
    // filtered loops further down need no such test, as they do nothing on an empty range.
    if (i0 >= i1 || j0 >= j1) return;
    const bool plain = !g_semi_trans_enabled && !g_mask_check_bit;
    // A false from either call falls through to the table, which then draws the whole range.
    if (sw_textured_rect_fast_mode(t, tpage) &&
        sw_textured_rect_fast(t, x, y, i0, i1, j0, j1, u, v, clut_x, clut_y, tpage))
      return;
    using Nearest = void (*)(const SwRenderTarget&, int32_t, int32_t, int64_t, int64_t, int64_t,
                             int64_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    // Indexed by texel depth, then by whether every non-transparent texel can be stored without
    // looking at the buffer.
    static const Nearest k_nearest[3][2] = {
        {textured_rect_nearest<0, false>, textured_rect_nearest<0, true>},
        {textured_rect_nearest<1, false>, textured_rect_nearest<1, true>},
        {textured_rect_nearest<2, false>, textured_rect_nearest<2, true>}};
    // Bits 7 and 8 hold the depth; 3 is folded onto the 15-bit entry when the table is indexed.
    const int32_t depth = (tpage >> 7) & 3;
    const Nearest draw = k_nearest[depth < 2 ? depth : 2][plain ? 1 : 0];
    return draw(t, x, y, i0, i1, j0, j1, u, v, clut_x, clut_y, tpage);
  }
  // Half a target pixel in texel units, less 1/64: 0.484375 at scale 1 and 0.234375 at scale 2. At
  // scale 1 the fraction becomes 124 of 256, so the sample stays almost entirely on its own texel.
  const float off = 0.5f / (float)s - 0.015625f;
  const bool raw = g_raw_texture != 0;
  for (int64_t i = i0; i < i1; ++i) {
    for (int64_t j = j0; j < j1; ++j) {
      const uint16_t texel =
          texel_fetch_bilinear((float)j / (float)s + (float)u + off,
                               (float)i / (float)s + (float)v + off, tpage, clut_x, clut_y);
      put_textured(t, (int32_t)(x + j), (int32_t)(y + i), texel, g_mod_r, g_mod_g, g_mod_b, raw);
    }
  }
}

// Spreads u0..u1 and v0..v1 over w x h target pixels, the end values being exclusive. It suits
// sizes that are not a whole multiple of the texel count, where raster_textured_rect's division by
// the scale would pick wrong texels.
void raster_textured_rect_scaled(const SwRenderTarget& t, int32_t x, int32_t y, int32_t w,
                                 int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1,
                                 int32_t clut_x, int32_t clut_y, int32_t tpage) {
  if (w <= 0 || h <= 0) return;
  const Bounds b = bounds_of(t);
  int64_t i0, i1, j0, j1;
  span_range(y, h, b.y1, b.y2, &i0, &i1);
  span_range(x, w, b.x1, b.x2, &j0, &j1);
  const bool filter = g_texture_filter != 0;
  const float off = 0.5f / (float)t.scale - 0.015625f;
  const bool raw = g_raw_texture != 0;
  // A negative difference mirrors the texture. 64 bits keep the products with i and j from
  // overflowing.
  const int64_t du = (int64_t)u1 - u0, dv = (int64_t)v1 - v0;
  for (int64_t i = i0; i < i1; ++i) {
    // With dv = 16 and h = 48, row 5 gives 80 / 48 = 1. The offset is computed from the unclipped
    // i, so clipping the top does not shift the texture.
    const int64_t row_off = (dv * i) / h;
    const float vf = (float)i * (float)dv / (float)h + (float)v0;
    for (int64_t j = j0; j < j1; ++j) {
      uint16_t texel;
      if (filter) {
        texel = texel_fetch_bilinear((float)j * (float)du / (float)w + (float)u0 + off, vf + off,
                                     tpage, clut_x, clut_y);
      } else {
        const int64_t col_off = (du * j) / w;
        // The mask also wraps negative sums: -1 becomes 255.
        texel = texel_fetch((int32_t)((u0 + col_off) & 0xFF), (int32_t)((v0 + row_off) & 0xFF),
                            tpage, clut_x, clut_y);
      }
      put_textured(t, (int32_t)(x + j), (int32_t)(y + i), texel, g_mod_r, g_mod_g, g_mod_b, raw);
    }
  }
}

// Multiplies in 64 bits and keeps the low 32, so an out-of-range coordinate wraps instead of
// overflowing a signed multiplication.
inline int32_t mul_s(int64_t v, int32_t s) {
  return (int32_t)(uint32_t)(v * s);
}

// Wide-pass placement of a rectangle's x and width (1x values in, surface values out); the
// flat kind also spans whole rows when it covers the native picture.
struct WidePlace {
  int32_t x, w;
  // Set when the width no longer equals the texel count times the scale; a textured caller must
  // then use the scaled routine.
  bool stretched;
};

WidePlace wide_place(int32_t x, int32_t w, bool whole_rows_allowed) {
  const int32_t s = g_scale, W = g_wide_w, m = g_wide_off, base = g_wide_cur_base;
  // The width of the native picture between the two margins: a surface 428 wide with margins of 54
  // leaves 320.
  const int32_t n = W - 2 * m;
  // Tested before the stretch, so a fill covering base .. base + n - 1 takes the full surface,
  // margins included. For base 0 and n 320, x = 0 with w = 320 qualifies and w = 319 does not.
  if (whole_rows_allowed && n >= 1 && x <= base && (int64_t)x + w - base >= n)
    return WidePlace{0, s * W, false};
  if (sw_backdrop_stretch_active()) {
    // Both edges are stretched and the width is their difference, so two rectangles that share an
    // edge at 1x still share it after rounding.
    const int32_t l = sw_backdrop_stretch_x(x), r = sw_backdrop_stretch_x(x + w);
    return WidePlace{mul_s((int64_t)m + l - base, s), mul_s((int64_t)r - l, s), true};
  }
  // The shift into the surface happens in 1x units, before scaling: x = 10 with margin 54, base 0
  // and s = 2 lands on column 128.
  return WidePlace{mul_s((int64_t)m + x - base, s), mul_s(w, s), false};
}

// ---- Lines ----

// One line point at 1x: the VRAM pixel, then its s x s blocks on the hi-res and wide surfaces.
struct LinePlot {
  SwRenderTarget vram, hr, wide;
  // hr and wide may be used only when their flag is true.
  bool has_hr, has_wide;
  bool semi;

  LinePlot() {
    vram = sw_target_vram();
    has_hr = sw_target_hires(&hr);
    has_wide = sw_target_wide(&wide);
    semi = g_semi_trans_enabled != 0;
  }

  // Stores through sw_put pixel by pixel, so blending works against this surface's own contents
  // rather than against the 1x result.
  void block(const SwRenderTarget& t, int64_t bx, int64_t by, uint16_t c) const {
    const int32_t s = g_scale;
    for (int32_t r = 0; r < s; ++r)
      for (int32_t k = 0; k < s; ++k) {
        const int64_t px = bx + k, py = by + r;
        // Coordinates outside the int32 range are skipped, because the cast could otherwise wrap
        // them back to a visible position.
        if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX) continue;
        sw_put(t, (int32_t)px, (int32_t)py, c, semi);
      }
  }

  void plot(int64_t x, int64_t y, uint16_t c) const {
    // The VRAM range is tested in 64 bits before the narrowing casts, for the same reason as in
    // block.
    if (x >= 0 && x <= 1023 && y >= 0 && y <= 511) sw_put(vram, (int32_t)x, (int32_t)y, c, semi);
    const int32_t s = g_scale;
    if (has_hr) block(hr, x * s, y * s, c);
    if (has_wide) block(wide, (x - g_wide_cur_base + g_wide_off) * s, y * s, c);
  }
};

// Bresenham on 1x coordinates; both end points are plotted. colour_at(k) gives the k-th
// point's colour.
template <class F>
void line_walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1, F&& colour_at) {
  // Built once per line, so the targets and the blend flag are looked up once and not per point.
  const LinePlot lp;
  const int64_t dx = x1 > x0 ? (int64_t)x1 - x0 : (int64_t)x0 - x1;
  const int64_t dy = y1 > y0 ? (int64_t)y1 - y0 : (int64_t)y0 - y1;
  const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // For (0,0) to (3,1), err starts at 2 and the points are (0,0), (1,0), (2,1), (3,1).
  int64_t err = dx - dy, x = x0, y = y0;
  for (int64_t k = 0;; ++k) {
    // The second argument is the larger distance, which equals k at the last point, so a gradient
    // ends exactly on its end colour.
    lp.plot(x, y, colour_at(k, dx > dy ? dx : dy));
    // Tested after plotting, so the end point is drawn and a line of zero length still gives one
    // point.
    if (x == x1 && y == y1) break;
    // Taken once, before either step changes err; both tests below must see the same value, and
    // when both pass the line moves diagonally.
    const int64_t e2 = 2 * err;
    if (e2 >= -dy) err -= dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
}

}  // namespace

// ---- Rectangles ----

void sw_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
  if (!g_vram) return;
  raster_flat_rect(sw_target_vram(), x, y, w, h, colour);
  const int32_t s = g_scale;
  SwRenderTarget t;
  if (sw_target_hires(&t)) raster_flat_rect(t, mul_s(x, s), mul_s(y, s), mul_s(w, s), mul_s(h, s), colour);
  if (sw_target_wide(&t)) {
    // A flat colour can be widened into the margins; the textured calls pass false, since a wider
    // rectangle would read texels beyond its own.
    const WidePlace p = wide_place(x, w, true);
    raster_flat_rect(t, p.x, mul_s(y, s), p.w, mul_s(h, s), colour);
  }
}

void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           int32_t clut_x, int32_t clut_y, int32_t texpage) {
  if (!g_vram) return;
  // The limits must be set before the first pass because texel_fetch_bilinear reads them. They are
  // in texels, so one setting serves all three targets: u = 0 with w = 16 gives 0..15.
  if (g_texture_filter && w > 0 && h > 0) {
    sw_range_limits(u, u + w, &g_uv_lim[0], &g_uv_lim[2]);
    sw_range_limits(v, v + h, &g_uv_lim[1], &g_uv_lim[3]);
  }
  raster_textured_rect(sw_target_vram(), x, y, w, h, u, v, clut_x, clut_y, texpage);
  const int32_t s = g_scale;
  SwRenderTarget t;
  if (sw_target_hires(&t))
    raster_textured_rect(t, mul_s(x, s), mul_s(y, s), mul_s(w, s), mul_s(h, s), u, v, clut_x,
                         clut_y, texpage);
  if (sw_target_wide(&t)) {
    const WidePlace p = wide_place(x, w, false);
    // The stretched width has no whole-number relation to w, so the texture is spread over it with
    // u + w and v + h as exclusive ends.
    if (p.stretched)
      raster_textured_rect_scaled(t, p.x, mul_s(y, s), p.w, mul_s(h, s), u, v, u + w, v + h,
                                  clut_x, clut_y, texpage);
    else
      raster_textured_rect(t, p.x, mul_s(y, s), p.w, mul_s(h, s), u, v, clut_x, clut_y, texpage);
  }
}

void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                  int32_t clut_y, int32_t texpage) {
  if (!g_vram) return;
  if (g_texture_filter && w > 0 && h > 0) {
    // Reversed coordinates work too: u0 = 16 and u1 = 0 give limits 1..16, the texels a mirrored
    // 16-pixel row visits.
    sw_range_limits(u0, u1, &g_uv_lim[0], &g_uv_lim[2]);
    sw_range_limits(v0, v1, &g_uv_lim[1], &g_uv_lim[3]);
  }
  raster_textured_rect_scaled(sw_target_vram(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y,
                              texpage);
  const int32_t s = g_scale;
  SwRenderTarget t;
  if (sw_target_hires(&t))
    raster_textured_rect_scaled(t, mul_s(x, s), mul_s(y, s), mul_s(w, s), mul_s(h, s), u0, v0, u1,
                                v1, clut_x, clut_y, texpage);
  if (sw_target_wide(&t)) {
    // The stretched flag can be ignored here, as the scaled routine maps by width in either case.
    const WidePlace p = wide_place(x, w, false);
    raster_textured_rect_scaled(t, p.x, mul_s(y, s), p.w, mul_s(h, s), u0, v0, u1, v1, clut_x,
                                clut_y, texpage);
  }
}

// Draws one 16 x 16 tile on the wide surface alone, without the backdrop stretch. The modulation
// and semi-transparency set here remain in force after the call.
void sw_wide_emit_tile(int32_t clip_top, int32_t x, int32_t y, int32_t u, int32_t v,
                       int32_t clut_x, int32_t clut_y, int32_t texpage, uint32_t colour,
                       int32_t semi, int32_t mode, int32_t raw) {
  SwRenderTarget t;
  // Returns before any setting is touched when there is no wide surface.
  if (!g_vram || !sw_target_wide(&t)) return;
  sw_set_color_modulation((int32_t)(colour & 0xFF), (int32_t)((colour >> 8) & 0xFF),
                          (int32_t)((colour >> 16) & 0xFF), raw);
  sw_set_semi_transparency(semi, mode);
  const int32_t s = g_scale;
  // Replaces the vertical clip in the local copy of the target. With clip_top 0 and s = 2 the rows
  // are 0..479; the s - 1 takes in the whole block of the last 1x row.
  t.y1 = mul_s(clip_top, s);
  t.y2 = mul_s((int64_t)clip_top + 239, s) + s - 1;
  raster_textured_rect(t, mul_s((int64_t)x + g_wide_off - g_wide_cur_base, s), mul_s(y, s),
                       16 * s, 16 * s, u, v, clut_x, clut_y, texpage);
}

// ---- Lines ----

void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
  if (!g_vram) return;
  line_walk(x0, y0, x1, y1, [&](int64_t, int64_t) { return colour; });
}

void sw_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                         uint16_t c1) {
  if (!g_vram) return;
  // Bit 15 of both colours is dropped here. The 64-bit type keeps k times a channel difference
  // from overflowing on long lines.
  const int64_t r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
  const int64_t r1 = c1 & 31, g1 = (c1 >> 5) & 31, b1 = (c1 >> 10) & 31;
  line_walk(x0, y0, x1, y1, [&](int64_t k, int64_t n) {
    // A single-point line has n = 0; dividing by 1 with k = 0 gives the start colour.
    if (n == 0) n = 1;
    // From 0 to 31 over n = 10, point 5 gives 155 / 10 = 15. As k stays within 0..n, each channel
    // stays between its two ends and needs no clamp.
    const int64_t r = r0 + (k * (r1 - r0)) / n, g = g0 + (k * (g1 - g0)) / n,
                  b = b0 + (k * (b1 - b0)) / n;
    return (uint16_t)(r | (g << 5) | (b << 10));
  });
}
