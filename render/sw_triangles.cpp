// Triangles: exact 32.32 edge stepping with a top-left fill rule, Gouraud shading, affine and
// perspective-correct texturing, each run on the 1x, hi-res and wide targets.
#include "render/sw_backend.h"
#include "render/sw_internal.h"

namespace {

// Coordinate differences can approach 2^32, and shifted up by 32 bits they no longer fit 64.
typedef __int128 i128;

// Edge positions rounded up: 0xFFFFF800 is 1 - 2^-21 in 32.32, so an edge passing exactly
// through an integer x yields that x. I is int64_t when every coordinate is small enough for
// the 32.32 values to fit (the usual case), else __int128; both give the same positions.
template <class I>
struct Edge {
  I base;  // xa in 32.32 plus the rounding bias
  I step;
  int64_t ya;

  // Needs yb > ya_, since the height is the divisor; scan_rows sets up an edge only when that
  // holds.
  void setup(int64_t xa, int64_t ya_, int64_t xb, int64_t yb) {
    const int64_t h = yb - ya_, d = xb - xa;
    // The bias rounds the slope away from zero: d = 1 over h = 3 gives 1431655766, one above the
    // truncated quotient.
    const int64_t e = d > 0 ? h - 1 : (d < 0 ? -(h - 1) : 0);
    step = ((I)d * ((I)1 << 32) + e) / h;
    base = (I)xa * ((I)1 << 32) + 0xFFFFF800;
    ya = ya_;
  }
  // The shift rounds down, and with the bias in base the result is the first integer x at or right
  // of the edge: 5 stays 5 and 5.25 gives 6.
  int32_t at(int64_t y) const {
    return (int32_t)(uint32_t)(uint64_t)((base + step * (I)(y - ya)) >> 32);
  }
};

// One row of the walk. xl and xr are kept next to the clipped lo and hi because interpolation must
// run over the whole span, or clipping would shift the gradient.
struct Row {
  int32_t y;
  int32_t xl, xr;  // unclipped positions; pixels xl .. xr - 1
  bool long_left;  // the long edge gives xl
  bool upper;      // the short edge is T-M (else M-B)
  float U, R;      // parameters along the long and the short edge
  int32_t lo, hi;  // the visited columns after clipping: lo .. hi - 1
};

// Walks the rows of a triangle, vertices in the order o[] (top, middle, bottom), that lie
// inside the target, and hands each row's clipped span to row_fn.
template <class I, bool kParams, class F>
void scan_rows(const SwRenderTarget& t, const int32_t X[3], const int32_t Y[3], const int o[3],
               F&& row_fn) {
  const int64_t yt = Y[o[0]], ym = Y[o[1]], yb = Y[o[2]];
  Edge<I> lng, up{}, lo{};
  lng.setup(X[o[0]], yt, X[o[2]], yb);
  // An edge without height is left unset, as its slope would divide by zero. No row asks for it: y
  // < ym needs ym > yt, and y >= ym needs yb > ym.
  if (ym > yt) up.setup(X[o[0]], yt, X[o[1]], ym);
  if (yb > ym) lo.setup(X[o[1]], ym, X[o[2]], yb);

  // The bottom row is excluded, so corners at y 0 and 10 cover rows 0..9 and a triangle starting
  // at y 10 does not draw the shared row again.
  int64_t y0 = yt, y1 = yb - 1;
  const int64_t cy1 = t.y1 > 0 ? t.y1 : 0, cy2 = t.y2 < t.h - 1 ? t.y2 : t.h - 1;
  if (y0 < cy1) y0 = cy1;
  if (y1 > cy2) y1 = cy2;
  const int32_t cx1 = t.x1 > 0 ? t.x1 : 0;
  // Made exclusive here to match xr, while the target's own x2 is inclusive.
  const int32_t cx2 = (t.x2 < t.w - 1 ? t.x2 : t.w - 1) + 1;
  // Parameters are true quotients (not products with a reciprocal), so every backend that
  // follows these rules rounds them alike.
  const float h_long = (float)(yb - yt);
  // The 1 stands in for a missing edge, so the divisor is valid even when no row uses it.
  const float h_up = (float)(ym - yt > 1 ? ym - yt : 1);
  const float h_lo = (float)(yb - ym > 1 ? yb - ym : 1);
  for (int64_t y = y0; y <= y1; ++y) {
    Row r;
    r.y = (int32_t)y;
    r.upper = y < ym;
    const int32_t pl = lng.at(y), ps = r.upper ? up.at(y) : lo.at(y);
    // Decided anew for each row from the rounded positions, so spans come out ordered for either
    // winding.
    r.long_left = pl <= ps;
    r.xl = r.long_left ? pl : ps;
    r.xr = r.long_left ? ps : pl;
    r.lo = r.xl > cx1 ? r.xl : cx1;
    r.hi = r.xr < cx2 ? r.xr : cx2;
    // row_fn receives only non-empty spans, so it may divide by xr - xl and fill without a test.
    if (r.lo >= r.hi) continue;
    if (kParams) {
      r.U = (float)(y - yt) / h_long;
      r.R = r.upper ? (float)(y - yt) / h_up : (float)(y - ym) / h_lo;
    } else {
      r.U = r.R = 0.0f;
    }
    row_fn(r);
  }
}

// Orders the vertices by y into o[] and walks the rows; kParams = false skips the edge
// parameters that only shaded and textured spans use.
template <bool kParams = true, class F>
void scan_triangle(const SwRenderTarget& t, const int32_t X[3], const int32_t Y[3], int o[3],
                   F&& row_fn) {
  // Three compare-and-swap steps sort by y. The strict comparison keeps vertices of equal y in the
  // order given.
  o[0] = 0, o[1] = 1, o[2] = 2;
  if (Y[o[1]] < Y[o[0]]) { int k = o[0]; o[0] = o[1]; o[1] = k; }
  if (Y[o[2]] < Y[o[1]]) { int k = o[1]; o[1] = o[2]; o[2] = k; }
  if (Y[o[1]] < Y[o[0]]) { int k = o[0]; o[0] = o[1]; o[1] = k; }
  // A triangle without height covers no rows and would make the long edge divide by zero.
  if ((int64_t)Y[o[2]] - Y[o[0]] <= 0) return;
  // Below 2^29 in size, a difference stays under 2^30 and its 32.32 form under 2^62, which leaves
  // room in int64_t for the bias.
  const int32_t lim = 1 << 29;
  bool small = true;
  for (int k = 0; k < 3; ++k)
    small = small && X[k] > -lim && X[k] < lim && Y[k] > -lim && Y[k] < lim;
  if (small)
    scan_rows<int64_t, kParams>(t, X, Y, o, row_fn);
  else
    scan_rows<i128, kParams>(t, X, Y, o, row_fn);
}

inline int32_t clamp31(int32_t c) {
  return c < 0 ? 0 : (c > 31 ? 31 : c);
}

// Float to integer toward zero, kept inside the i32 range so that wild values stay defined.
inline int32_t trunc_i(float f) {
  // Written as a negated comparison so that NaN also takes this branch; the result then masks to
  // texel 0 and clamps to shade 0.
  if (!(f > -1073741824.0f)) return -1073741824;
  if (f > 1073741824.0f) return 1073741824;
  return (int32_t)f;
}

void raster_flat_triangle(const SwRenderTarget& t, const int32_t X[3], const int32_t Y[3],
                          uint16_t colour) {
  int o[3];
  const bool semi = g_semi_trans_enabled != 0;
  const bool fast = !semi && !g_mask_check_bit;
  if (fast) {
    // Every span is stored whole: a lambda this small is inlined into the row walk.
    const uint16_t c = (uint16_t)(colour | (g_mask_set_bit ? 0x8000 : 0));
    scan_triangle<false>(t, X, Y, o, [&](const Row& r) {
      sw_fill_span(t.buf + (size_t)r.y * (size_t)t.w + r.lo, r.hi - r.lo, c);
      sw_mark_row(t, r.y);
    });
    return;
  }
  scan_triangle<false>(t, X, Y, o, [&](const Row& r) {
    uint16_t* p = t.buf + (size_t)r.y * (size_t)t.w;
    bool any = false;
    for (int32_t x = r.lo; x < r.hi; ++x) any |= sw_put_unchecked(p + x, colour, semi);
    if (any) sw_mark_row(t, r.y);
  });
}

void raster_gouraud_triangle(const SwRenderTarget& t, const int32_t X[3], const int32_t Y[3],
                             const uint16_t C[3]) {
  int o[3];
  const bool semi = g_semi_trans_enabled != 0;
  int32_t ch[3][3];
  for (int k = 0; k < 3; ++k)
    ch[k][0] = C[k] & 31, ch[k][1] = (C[k] >> 5) & 31, ch[k][2] = (C[k] >> 10) & 31;
  scan_triangle(t, X, Y, o, [&](const Row& r) {
    const int T = o[0], M = o[1], B = o[2];
    int32_t cl[3], cs[3];
    for (int c = 0; c < 3; ++c) {
      // The edge colours are cut to whole steps before the span is interpolated: 0 to 31 at U =
      // 0.5 gives 15. Keeping floats here would change the shades.
      cl[c] = ch[T][c] + (int32_t)(r.U * (float)(ch[B][c] - ch[T][c]));
      cs[c] = r.upper ? ch[T][c] + (int32_t)(r.R * (float)(ch[M][c] - ch[T][c]))
                      : ch[M][c] + (int32_t)(r.R * (float)(ch[B][c] - ch[M][c]));
    }
    // U belongs to the long edge and R to the short one, so the two sets are assigned to left and
    // right by long_left.
    const int32_t* left = r.long_left ? cl : cs;
    const int32_t* right = r.long_left ? cs : cl;
    const float span = (float)(r.xr - r.xl);
    uint16_t* p = t.buf + (size_t)r.y * (size_t)t.w;
    bool any = false;
    for (int32_t x = r.lo; x < r.hi; ++x) {
      // Measured from the unclipped xl: a span from -10 to 10 starts at 0.5 in column 0. It stays
      // below 1, because xr itself is not drawn.
      const float tt = (float)(x - r.xl) / span;
      const int32_t cr = clamp31(left[0] + (int32_t)(tt * (float)(right[0] - left[0])));
      const int32_t cg = clamp31(left[1] + (int32_t)(tt * (float)(right[1] - left[1])));
      const int32_t cb = clamp31(left[2] + (int32_t)(tt * (float)(right[2] - left[2])));
      any |= sw_put_unchecked(p + x, (uint16_t)(cr | (cg << 5) | (cb << 10)), semi);
    }
    if (any) sw_mark_row(t, r.y);
  });
}

// What one textured triangle needs on every target. uv is in texels and rgb in 0..31, neither
// depending on the scale.
struct TexArgs {
  float uv[3][2];
  float rgb[3][3];  // shaded kind only
  bool shaded;
  bool raw;
  int32_t clut_x, clut_y, tpage;
};

// The order matters: unshaded triangles interpolate the entries before A_R only, so the colours
// must come last.
enum { A_U, A_V, A_Q, A_UQ, A_VQ, A_R, A_G, A_B, A_COUNT };

void raster_textured_common(const SwRenderTarget& t, const int32_t X[3], const int32_t Y[3],
                            const TexArgs& a) {
  int o[3];
  const bool persp = g_perspective_valid != 0;
  const bool filter = g_texture_filter != 0;
  // The same sampling offset as for filtered rectangles; the nearest fetch does not use it.
  const float off = 0.5f / (float)t.scale - 0.015625f;
  const int n = a.shaded ? A_COUNT : A_R;
  float attr[3][A_COUNT] = {};
  for (int k = 0; k < 3; ++k) {
    attr[k][A_U] = a.uv[k][0], attr[k][A_V] = a.uv[k][1];
    if (persp) {
      const float q = g_perspective_q[k];
      // u * q and v * q change linearly across the screen where u and v do not, so they are
      // interpolated and divided by q at each pixel.
      attr[k][A_Q] = q, attr[k][A_UQ] = a.uv[k][0] * q, attr[k][A_VQ] = a.uv[k][1] * q;
    }
    if (a.shaded)
      attr[k][A_R] = a.rgb[k][0], attr[k][A_G] = a.rgb[k][1], attr[k][A_B] = a.rgb[k][2];
  }
  scan_triangle(t, X, Y, o, [&](const Row& r) {
    const int T = o[0], M = o[1], B = o[2];
    float el[A_COUNT], es[A_COUNT];
    for (int i = 0; i < n; ++i) {
      el[i] = attr[T][i] + (attr[B][i] - attr[T][i]) * r.U;
      // The short side changes edge at the middle vertex, and R starts again from 0 there.
      es[i] = r.upper ? attr[T][i] + (attr[M][i] - attr[T][i]) * r.R
                      : attr[M][i] + (attr[B][i] - attr[M][i]) * r.R;
    }
    const float* left = r.long_left ? el : es;
    const float* right = r.long_left ? es : el;
    const float span = (float)(r.xr - r.xl);
    for (int32_t x = r.lo; x < r.hi; ++x) {
      const float tt = (float)(x - r.xl) / span;
      float u = left[A_U] + (right[A_U] - left[A_U]) * tt;
      float v = left[A_V] + (right[A_V] - left[A_V]) * tt;
      if (persp) {
        const float q = left[A_Q] + (right[A_Q] - left[A_Q]) * tt;
        // With q 1 at u = 0 and q 0.5 at u = 100, the midpoint is 25 / 0.75, about 33, where the
        // affine value is 50. If q is almost zero, the affine u and v are kept.
        if (q > 1e-12f) {
          u = (left[A_UQ] + (right[A_UQ] - left[A_UQ]) * tt) / q;
          v = (left[A_VQ] + (right[A_VQ] - left[A_VQ]) * tt) / q;
        }
      }
      const uint16_t texel =
          filter ? texel_fetch_bilinear(u + off, v + off, a.tpage, a.clut_x, a.clut_y)
                 : texel_fetch(trunc_i(u) & 0xFF, trunc_i(v) & 0xFF, a.tpage, a.clut_x,
                               a.clut_y);
      // Leaves before the colour work for transparent texels.
      if (texel == 0) continue;
      // Flat modulation is the default; a shaded triangle replaces all three factors with its
      // interpolated ones.
      int32_t mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
      if (a.shaded) {
        mr = clamp31(trunc_i(left[A_R] + (right[A_R] - left[A_R]) * tt));
        mg = clamp31(trunc_i(left[A_G] + (right[A_G] - left[A_G]) * tt));
        mb = clamp31(trunc_i(left[A_B] + (right[A_B] - left[A_B]) * tt));
      }
      put_textured(t, x, r.y, texel, mr, mg, mb, a.raw);
    }
  });
}

void raster_textured_triangle(const SwRenderTarget& t, const int32_t X[3], const int32_t Y[3],
                              const TexArgs& a) {
  raster_textured_common(t, X, Y, a);
}

void raster_shaded_textured_triangle(const SwRenderTarget& t, const int32_t X[3],
                                     const int32_t Y[3], const TexArgs& a) {
  raster_textured_common(t, X, Y, a);
}

inline int32_t mul_s(int32_t v, int32_t s) {
  return (int32_t)(uint32_t)((int64_t)v * s);
}

// Runs one raster routine on every target in order: 1x, hi-res, wide.
template <class F>
void triangle_passes(const int32_t x[3], const int32_t y[3], F&& raster) {
  // The 1x pass uses the integer vertices even when precise ones are valid, so the contents of
  // VRAM do not depend on them.
  raster(sw_target_vram(), x, y);
  const int32_t s = g_scale;
  SwRenderTarget t;
  if (sw_target_hires(&t)) {
    int32_t X[3], Y[3];
    for (int k = 0; k < 3; ++k) {
      // Precise positions are rounded after scaling, so they keep sub-pixel detail that
      // multiplying the integer vertex cannot give.
      X[k] = g_precise_valid ? sw_precise_scaled(g_precise_x16[k], s) : mul_s(x[k], s);
      Y[k] = g_precise_valid ? sw_precise_scaled(g_precise_y16[k], s) : mul_s(y[k], s);
    }
    raster(t, X, Y);
  }
  if (sw_target_wide(&t)) {
    // Precise positions take precedence over the backdrop stretch.
    const bool stretch = sw_backdrop_stretch_active() && !g_precise_valid;
    int32_t X[3], Y[3];
    for (int k = 0; k < 3; ++k) {
      if (g_precise_valid) {
        // The margin shift is a whole number of 1x pixels, so adding it after rounding gives the
        // same sub-pixel placement as on the hi-res target.
        X[k] = sw_precise_scaled(g_precise_x16[k], s) + s * (g_wide_off - g_wide_cur_base);
        Y[k] = sw_precise_scaled(g_precise_y16[k], s);
      } else {
        const int32_t xs = stretch ? sw_backdrop_stretch_x(x[k]) : x[k];
        X[k] = mul_s(xs - g_wide_cur_base + g_wide_off, s);
        Y[k] = mul_s(y[k], s);
      }
    }
    raster(t, X, Y);
  }
}

// Precise positions and perspective weights describe one triangle. Each drawing call must reach
// this on every way out, even when nothing was drawn, or the next triangle would use them.
inline void end_triangle(void) {
  g_precise_valid = 0;
  g_perspective_valid = 0;
}

// The filter's texel limits of a triangle, from its 1x vertices: the end towards which the
// texture coordinate grows is pulled in by one texel.
void sw_tri_uv_limits(const int32_t x[3], const int32_t y[3], const int32_t u[3],
                      const int32_t v[3]) {
  const int64_t x0 = x[0], x1 = x[1], x2 = x[2], y0 = y[0], y1 = y[1], y2 = y[2];
  // P - Q is twice the signed area, so its sign gives the winding; equal values leave the slope at
  // 0.
  const int64_t P = (x1 - x0) * (y2 - y0), Q = (x2 - x0) * (y1 - y0);
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t* c = axis == 0 ? u : v;
    const int64_t c0 = c[0], c1 = c[1], c2 = c[2];
    int64_t slope = 0;
    if (P != Q) {
      // dx and dy are the coordinate's change along screen x and y, times P - Q. The slope is used
      // only when one of them is zero; a texture turned against the screen axes gets 0 and keeps
      // its full range.
      const int64_t dx = c0 * (y1 - y2) + c1 * (y2 - y0) + c2 * (y0 - y1);
      const int64_t dy = c0 * (x2 - x1) + c1 * (x0 - x2) + c2 * (x1 - x0);
      slope = dx == 0 ? dy : (dy == 0 ? dx : 0);
      // The division by P - Q is left out because only the sign is needed, so a negative area has
      // to flip it.
      if (P < Q) slope = -slope;
    }
    int32_t mx = c[0], mn = c[0];
    for (int k = 1; k < 3; ++k) {
      if (c[k] > mx) mx = c[k];
      if (c[k] < mn) mn = c[k];
    }
    // For u from 0 to 16, growth along the screen gives 0..15 and a mirrored texture 1..16, as
    // sw_range_limits does for rectangles.
    if (slope > 0 && mn < mx) mx -= 1;
    if (slope < 0 && mn < mx) mn += 1;
    int32_t* lo = &g_uv_lim[axis];
    int32_t* hi = &g_uv_lim[axis + 2];
    // A range such as 250..260 wraps within the page and cannot be held as low and high bytes, so
    // the whole page is allowed.
    if ((mn >> 8) != (mx >> 8)) {
      *lo = 0, *hi = 255;
    } else {
      *lo = mn & 0xFF, *hi = mx & 0xFF;
    }
  }
}

// True for zero area, which includes repeated vertices.
bool collinear(const int32_t x[3], const int32_t y[3]) {
  return ((int64_t)x[1] - x[0]) * ((int64_t)y[2] - y[0]) ==
         ((int64_t)x[2] - x[0]) * ((int64_t)y[1] - y[0]);
}

void textured_triangle(const int32_t x[3], const int32_t y[3], const int32_t u[3],
                       const int32_t v[3], TexArgs& a) {
  // Nothing is drawn for these, but the per-triangle state must still be cleared.
  if (!g_vram || collinear(x, y)) {
    end_triangle();
    return;
  }
  // Must come before the passes. The limits are taken from the 1x vertices, so every target is
  // filtered within the same texels.
  if (g_texture_filter) sw_tri_uv_limits(x, y, u, v);
  for (int k = 0; k < 3; ++k) a.uv[k][0] = (float)u[k], a.uv[k][1] = (float)v[k];
  triangle_passes(x, y, [&](const SwRenderTarget& t, const int32_t* X, const int32_t* Y) {
    if (a.shaded)
      raster_shaded_textured_triangle(t, X, Y, a);
    else
      raster_textured_triangle(t, X, Y, a);
  });
  end_triangle();
}

}  // namespace

void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour) {
  // No collinear test is needed here: scan_triangle drops a triangle without height, and empty
  // rows are skipped.
  if (g_vram) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    triangle_passes(x, y, [&](const SwRenderTarget& t, const int32_t* X, const int32_t* Y) {
      raster_flat_triangle(t, X, Y, colour);
    });
  }
  // Outside the test, so the per-triangle state is cleared without VRAM as well.
  end_triangle();
}

void sw_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2) {
  if (g_vram) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const uint16_t c[3] = {c0, c1, c2};
    triangle_passes(x, y, [&](const SwRenderTarget& t, const int32_t* X, const int32_t* Y) {
      raster_gouraud_triangle(t, X, Y, c);
    });
  }
  end_triangle();
}

void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                               int32_t texpage) {
  const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const int32_t u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  TexArgs a{};
  a.shaded = false;
  // The plain kind takes the raw setting from the shared state, while the shaded kind below gets
  // it as an argument.
  a.raw = g_raw_texture != 0;
  a.clut_x = clut_x, a.clut_y = clut_y, a.tpage = texpage;
  textured_triangle(x, y, u, v, a);
}

void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                      int32_t clut_x, int32_t clut_y, int32_t texpage,
                                      int32_t raw) {
  const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const int32_t u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  const uint32_t c[3] = {c0, c1, c2};
  TexArgs a{};
  a.shaded = true;
  a.raw = raw != 0;
  a.clut_x = clut_x, a.clut_y = clut_y, a.tpage = texpage;
  for (int k = 0; k < 3; ++k) {
    // Vertex colours are packed with red in the low byte and cut to five bits, so 128 becomes 16,
    // the same scale as g_mod_r.
    a.rgb[k][0] = (float)((c[k] & 0xFF) >> 3);
    a.rgb[k][1] = (float)(((c[k] >> 8) & 0xFF) >> 3);
    a.rgb[k][2] = (float)(((c[k] >> 16) & 0xFF) >> 3);
  }
  textured_triangle(x, y, u, v, a);
}
