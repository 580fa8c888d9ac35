// OpenGL backend: textured triangles and rectangles.
//
// Textures are read from the raw mirror only, so a page or CLUT the GPU drew into since the
// last pack is packed before it is sampled. Opaque primitives collect in one batch keyed by
// semi key, mask-set, filter, backdrop gate and texture window; a semi-transparent primitive
// draws at once in one pass (dual-source blending) or two (opaque texels, then blended ones).
#include <math.h>

#include "render/gl_backend.h"
#include "render/gl_state.h"
#include "render/sw_backend.h"

namespace {

// One triangle on its way through textured_path; a rectangle arrives as two of these. lim holds
// low u, low v, high u, high v in that order, inclusive. When has_lim is set, u and v have already
// had any mirror adjustment, so textured_path leaves them alone.
struct TexPrim {
  float x[3], y[3];
  int32_t u[3], v[3];
  float r[3], g[3], b[3];
  int32_t clut_x, clut_y, page;
  int32_t raw;
  int32_t lim[4];
  bool has_lim;  // rectangles bring their own limits
};

// Both boxes include their end coordinates, so sharing a single column or row counts as an
// overlap.
bool rects_overlap(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1, const GlRect& b) {
  return ax0 <= b.x1 && ax1 >= b.x0 && ay0 <= b.y1 && ay1 >= b.y0;
}

// Whether the pack region overlaps what this primitive samples (page, and CLUT for 4/8-bit).
bool samples_pack_region(int32_t page, int32_t clut_x, int32_t clut_y) {
  const GlRect& p = g_gl.pack;
  if (!p.valid) return false;
  int32_t depth = (page >> 7) & 3;
  // Depth 3 is treated as 2 here and again where textured_path fills the vertices; the two must
  // agree, or the test would cover a different area from the one sampled.
  if (depth == 3) depth = 2;
  const int32_t px = (page & 15) * 64, py = (page & 0x10) ? 256 : 0;
  // A page is 256 texels wide, which takes 64 VRAM words at 4 bits, 128 at 8 bits and 256 at 16
  // bits.
  const int32_t span = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
  const int32_t end = px + span - 1;
  if (rects_overlap(px, py, end < kGlVramW ? end : kGlVramW - 1, py + 255, p)) return true;
  // A page near the right edge continues at column 0. With a VRAM 1024 wide, a 16-bit page at x
  // 960 ends at 1215, so columns 0 to 191 are tested as well.
  if (end >= kGlVramW && rects_overlap(0, py, end - kGlVramW, py + 255, p)) return true;
  if (depth < 2) {
    const int32_t cx = clut_x & (kGlVramW - 1), cy = clut_y & (kGlVramH - 1);
    // The palette is one row of 16 or 256 words and wraps at the right edge in the same way as the
    // page.
    const int32_t cend = cx + (depth == 0 ? 16 : 256) - 1;
    if (rects_overlap(cx, cy, cend < kGlVramW ? cend : kGlVramW - 1, cy, p)) return true;
    if (cend >= kGlVramW && rects_overlap(0, cy, cend - kGlVramW, cy, p)) return true;
  }
  return false;
}

// Reducing to -1, 0 or 1 before narrowing matters: cutting a 64-bit gradient down to 32 bits could
// lose its sign or turn it into zero.
int32_t sign_of(int64_t g) {
  return g > 0 ? 1 : (g < 0 ? -1 : 0);
}

// Limits of one axis of a triangle and whether its coordinates move up by one.
void triangle_axis_limits(const int32_t* c, const int32_t* xs, const int32_t* ys, int64_t area2,
                          int32_t* lo, int32_t* hi, bool* bump) {
  // These are the x and y gradients of c multiplied by area2. The division is left out because the
  // sign is enough, and the products are 64-bit so that they don't overflow.
  const int64_t gx = (int64_t)c[0] * (ys[1] - ys[2]) + (int64_t)c[1] * (ys[2] - ys[0]) +
                     (int64_t)c[2] * (ys[0] - ys[1]);
  const int64_t gy = (int64_t)c[0] * (xs[2] - xs[1]) + (int64_t)c[1] * (xs[0] - xs[2]) +
                     (int64_t)c[2] * (xs[1] - xs[0]);
  // A direction counts when c changes along one screen axis alone. If it changes along both, g
  // becomes 0, and the limits stay at the plain minimum and maximum with no move.
  int64_t g = gx == 0 ? gy : (gy != 0 ? 0 : gx);
  int32_t sign = sign_of(g);
  // The gradients carry the factor area2, so the opposite winding flips their sign and has to be
  // undone.
  if (area2 < 0) sign = -sign;
  int32_t mn = c[0], mx = c[0];
  for (int i = 1; i < 3; ++i) mn = c[i] < mn ? c[i] : mn, mx = c[i] > mx ? c[i] : mx;
  // The far end of the range is exclusive. On the triangle (0,0), (16,0), (0,16), u of 0, 16, 0
  // rises with x and gives limits 0 to 15; u of 16, 0, 16 falls, gives 1 to 16 and asks for the
  // move by one.
  if (sign > 0 && mn < mx) --mx;
  if (sign < 0 && mn < mx) ++mn;
  // Limits in different 256-texel blocks cannot be one range inside a page, so the whole page is
  // allowed: 250 to 260 becomes 0 to 255. The test follows the trim, so a rising 240 to 256 has
  // already become 240 to 255 and keeps its tight range.
  if ((mx ^ mn) >= 256) mn = 0, mx = 255;
  *lo = mn, *hi = mx;
  *bump = sign < 0;
}

// The rectangle form of the same rule, where a belongs to the near edge and b to the far one. From
// a 16 and b 0 it gives limits 1 to 16 and changes a and b in place to 17 and 1; from a 0 and b 16
// it gives 0 to 15 and changes neither.
void rect_axis_limits(int32_t* a, int32_t* b, int32_t* lo, int32_t* hi) {
  int32_t mn = *a < *b ? *a : *b, mx = *a > *b ? *a : *b;
  if (*b > *a)
    --mx;
  else if (*b < *a && mn < mx)
    ++mn;
  // A far edge may lie past 255, so the limits are folded back into the page below: 256 to 271
  // becomes 0 to 15.
  if ((mx ^ mn) >= 256) mn = 0, mx = 255;
  *lo = mn & 255, *hi = mx & 255;
  if (*b < *a) ++*a, ++*b;
}

// glUniform writes to the program in use, so prog_tex must be current when this is called.
void set_tex_uniforms(int32_t semipass) {
  g_glp.Uniform1i(g_gl.tex_semipass, semipass);
}

// Draws the vertices uploaded by gl_flush_textured, so several passes and the wide redraw can
// share one upload.
void draw_tex_vertices(void) {
  glDrawArrays(GL_TRIANGLES, 0, g_gl.tex_n);
}

// The passes of the pending batch into the framebuffer bound now.
void run_tex_passes(void) {
  // The key picks the path: -1 is opaque, 0 to 3 is a blend mode drawn in two passes, and 4 is the
  // single dual-source pass.
  const int32_t key = g_gl.tex_key;
  if (key < 0) {
    gl_set_blend_mode(-1);
    gl_set_mask_rules(g_gl.tex_bmaskset, g_gl.mask_check);
    set_tex_uniforms(0);
    draw_tex_vertices();
    if (g_gl.mask_check) {
      // The first draw has already placed the colour, so this one runs with colour writes off and
      // can update the stencil without touching it. Colour writes must come back on afterwards or
      // later draws would leave no pixels.
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      gl_set_bit15_rule(1);
      set_tex_uniforms(2);
      draw_tex_vertices();
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else if (!g_gl.tex_bmaskset) {
      // Nothing here recorded the texels' bit 15 in the stencil, so it is marked as no longer
      // matching the colour target.
      g_gl.stencil_stale = true;
    }
  } else if (key <= 3) {
    gl_set_blend_mode(-1);
    gl_set_mask_rules(g_gl.tex_bmaskset, g_gl.mask_check);
    set_tex_uniforms(1);
    draw_tex_vertices();
    // The blended draw needs its own blend mode and stencil rule, so both are replaced between the
    // two draws.
    gl_set_blend_mode(key & 3);
    gl_set_bit15_rule(g_gl.mask_check);
    set_tex_uniforms(2);
    draw_tex_vertices();
  } else {
    glEnable(GL_BLEND);
    g_glp.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // The result is the first shader output plus the destination scaled by the second output's
    // alpha. That factor can differ per texel, which lets opaque and blended texels share one
    // draw. Alpha is replaced, not blended.
    g_glp.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    if (g_gl.tex_bmaskset) {
      glEnable(GL_STENCIL_TEST);
      glStencilMask(1);
      glStencilFunc(GL_ALWAYS, 1, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
      glDisable(GL_STENCIL_TEST);
      g_gl.stencil_stale = true;
    }
    set_tex_uniforms(0);
    draw_tex_vertices();
  }
}

}  // namespace

// Draws the pending batch into the colour target, then again into the wide target if that is
// wanted, and leaves tex_n at 0 so that textured_path can start a batch with new settings.
void gl_flush_textured(void) {
  if (g_gl.tex_n == 0 || !g_gl.raster_ok) {
    g_gl.tex_n = 0;
    return;
  }
  gl_bind_colour_target();
  gl_set_area_scissor();
  g_glp.UseProgram(g_gl.prog_tex);
  g_glp.ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
  g_glp.Uniform4i(g_gl.tex_twin, g_gl.tex_btw[0], g_gl.tex_btw[1], g_gl.tex_btw[2],
                  g_gl.tex_btw[3]);
  g_glp.Uniform1i(g_gl.tex_maskset, g_gl.tex_bmaskset);
  g_glp.Uniform1i(g_gl.tex_filter, g_gl.tex_bfilter);
  g_glp.Uniform1i(g_gl.tex_semimode, g_gl.tex_key > 0 ? g_gl.tex_key : 0);
  g_glp.BindVertexArray(g_gl.vao_tex);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, g_gl.vbo_tex);
  g_glp.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(g_gl.tex_n * sizeof(GlTexVertex)), g_gl_tex,
                   GL_STREAM_DRAW);
  run_tex_passes();
  bool skip = true;
  // The vertex buffer and batch uniforms stay in place for the repeat, which changes the target,
  // viewport, scissor and x mapping. tex_n must keep its value until this is over, because both
  // the centre test and the draws read it.
  gl_wide_tex_redraw_begin(&skip);
  if (!skip) {
    run_tex_passes();
    gl_wide_tex_redraw_end();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, 0);
  gl_restore_state();
  ++g_gl.tex_batches;
  g_gl.tex_n = 0;
}

static void textured_path(TexPrim& p) {
  // Limits and the backdrop gate work on whole pixels, so precise positions are cut towards zero:
  // 10.75 counts as 10.
  const int32_t xi[3] = {(int32_t)p.x[0], (int32_t)p.x[1], (int32_t)p.x[2]};
  const int32_t yi[3] = {(int32_t)p.y[0], (int32_t)p.y[1], (int32_t)p.y[2]};
  if (!p.has_lim) {
    const int64_t area2 =
        (int64_t)(xi[1] - xi[0]) * (yi[2] - yi[0]) - (int64_t)(xi[2] - xi[0]) * (yi[1] - yi[0]);
    // Without area there is no gradient, so the limits are the plain minimum and maximum,
    // untrimmed. An axis that crosses a 256-texel block keeps the full 0 to 255 set first.
    if (area2 == 0) {
      p.lim[0] = 0, p.lim[1] = 0, p.lim[2] = 255, p.lim[3] = 255;
      int32_t mn = p.u[0], mx = p.u[0];
      for (int i = 1; i < 3; ++i) mn = p.u[i] < mn ? p.u[i] : mn, mx = p.u[i] > mx ? p.u[i] : mx;
      if ((mx ^ mn) < 256) p.lim[0] = mn, p.lim[2] = mx;
      mn = p.v[0], mx = p.v[0];
      for (int i = 1; i < 3; ++i) mn = p.v[i] < mn ? p.v[i] : mn, mx = p.v[i] > mx ? p.v[i] : mx;
      if ((mx ^ mn) < 256) p.lim[1] = mn, p.lim[3] = mx;
    } else {
      bool bu = false, bv = false;
      triangle_axis_limits(p.u, xi, yi, area2, &p.lim[0], &p.lim[2], &bu);
      triangle_axis_limits(p.v, xi, yi, area2, &p.lim[1], &p.lim[3], &bv);
      // The move waits until both limits are known, since they describe the coordinates before it.
      for (int i = 0; i < 3; ++i) p.u[i] += bu ? 1 : 0, p.v[i] += bv ? 1 : 0;
    }
  }
  ++g_gl.tex_prims;
  gl_flush_cpu_upload();
  if (samples_pack_region(p.page, p.clut_x, p.clut_y)) {
    // Waiting batches may still have pixels to put into the region, so they are drawn before it is
    // packed; otherwise this primitive would sample older texels.
    gl_draw_batches();
    gl_pack_flush();
  }
  gl_mark_prim_dirty(p.x, p.y, 3);
  // Flat triangles submitted earlier are drawn first, which keeps them beneath this one.
  gl_flush_flat();
  const int32_t gate = g_gl.wide_w > 0 ? gl_wide_tex_gate(xi) : 0;
  const bool semi = g_gl.semi_on != 0;
  // The single pass adds, so blend mode 2, which subtracts on the PlayStation, takes the two-pass
  // path. Mask checking takes it too, because its stencil rule differs between opaque and blended
  // texels.
  const int32_t key = !semi ? -1 : ((g_gl.mask_check || g_gl.semi_mode == 2) ? g_gl.semi_mode : 4);
  const int32_t tw[4] = {g_gl.tw_mask_x, g_gl.tw_mask_y, g_gl.tw_off_x, g_gl.tw_off_y};
  if (g_gl.tex_n > 0) {
    // The reason indexes tex_breaks. When several settings differ, the first match in this order
    // is the one counted.
    int reason = -1;
    if (semi)
      reason = 0;
    else if (g_gl.tex_key != key)
      reason = 1;
    else if (g_gl.tex_bmaskset != g_gl.mask_set)
      reason = 2;
    else if (g_gl.tex_bfilter != g_gl.filter)
      reason = 3;
    else if (g_gl.tex_gate != gate)
      reason = 4;
    else if (tw[0] != g_gl.tex_btw[0] || tw[1] != g_gl.tex_btw[1] || tw[2] != g_gl.tex_btw[2] ||
             tw[3] != g_gl.tex_btw[3])
      reason = 5;
    if (reason >= 0) {
      ++g_gl.tex_breaks[reason];
      gl_flush_textured();
    } else if (g_gl.tex_n > kGlBatchFull) {
      ++g_gl.tex_full;
      gl_flush_textured();
    }
  }
  // The settings are taken when a batch starts; a triangle joining a pending batch has just been
  // shown to match them.
  if (g_gl.tex_n == 0) {
    g_gl.tex_key = key;
    g_gl.tex_bmaskset = g_gl.mask_set;
    g_gl.tex_bfilter = g_gl.filter;
    g_gl.tex_gate = gate;
    for (int i = 0; i < 4; ++i) g_gl.tex_btw[i] = tw[i];
  }
  int32_t depth = (p.page >> 7) & 3;
  if (depth == 3) depth = 2;
  const float page_x = (float)((p.page & 15) * 64), page_y = (p.page & 0x10) ? 256.0f : 0.0f;
  for (int i = 0; i < 3; ++i) {
    GlTexVertex& v = g_gl_tex[g_gl.tex_n++];
    v.x = p.x[i], v.y = p.y[i];
    v.u = (float)p.u[i], v.v = (float)p.v[i];
    v.r = p.r[i], v.g = p.g[i], v.b = p.b[i], v.a = 1.0f;
    v.page_x = page_x, v.page_y = page_y;
    v.clut_x = (float)p.clut_x, v.clut_y = (float)p.clut_y;
    v.depth = (float)depth;
    v.raw = (float)p.raw;
    for (int k = 0; k < 4; ++k) v.lim[k] = (float)p.lim[k];
    // Blend modes are stored plus one, so 0 is free to mean opaque.
    v.semi = semi ? (float)(g_gl.semi_mode + 1) : 0.0f;
    v.q = g_gl.persp_valid ? g_gl.persp_q[i] : 0.0f;
  }
  // Two semi-transparent triangles in one two-pass batch would have the opaque texels of both
  // drawn before the blended texels of either, which breaks their order where they overlap.
  if (semi) gl_flush_textured();
}

// precise holds x and y in pairs, so vertex 2 is at indexes 4 and 5. Without valid precise values
// the integer corners are used.
static void fill_positions(TexPrim& p, const int32_t* xs, const int32_t* ys) {
  for (int i = 0; i < 3; ++i) {
    p.x[i] = g_gl.precise_valid ? g_gl.precise[2 * i] : (float)xs[i];
    p.y[i] = g_gl.precise_valid ? g_gl.precise[2 * i + 1] : (float)ys[i];
  }
}

static void modulation_colours(TexPrim& p) {
  for (int i = 0; i < 3; ++i) {
    p.r[i] = (float)g_gl.mod_r / 255.0f;
    p.g[i] = (float)g_gl.mod_g / 255.0f;
    p.b[i] = (float)g_gl.mod_b / 255.0f;
  }
  p.raw = g_gl.mod_raw;
}

void glb_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                                int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                                int32_t page) {
  // In dual mode the software renderer draws the primitive as well as OpenGL; without a working
  // OpenGL raster it draws alone.
  if (g_gl.cpu_auth_dual || !g_gl.raster_ok)
    sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
  if (!g_gl.raster_ok) return;
  TexPrim p{};
  const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  fill_positions(p, xs, ys);
  p.u[0] = u0, p.u[1] = u1, p.u[2] = u2, p.v[0] = v0, p.v[1] = v1, p.v[2] = v2;
  modulation_colours(p);
  p.clut_x = clut_x, p.clut_y = clut_y, p.page = page;
  textured_path(p);
  // Precise positions and perspective values belong to one primitive. Left valid, they would be
  // applied to the next triangle.
  g_gl.precise_valid = false;
  g_gl.persp_valid = false;
}

void glb_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                       int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                       int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                       int32_t clut_x, int32_t clut_y, int32_t page, int32_t raw) {
  if (g_gl.cpu_auth_dual || !g_gl.raster_ok)
    sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                     clut_x, clut_y, page, raw);
  if (!g_gl.raster_ok) return;
  TexPrim p{};
  const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  fill_positions(p, xs, ys);
  p.u[0] = u0, p.u[1] = u1, p.u[2] = u2, p.v[0] = v0, p.v[1] = v1, p.v[2] = v2;
  const uint32_t cs[3] = {c0, c1, c2};
  for (int i = 0; i < 3; ++i) {
    // Red is in the low byte: 0x00FF8000 gives red 0, green 128 and blue 255 before scaling.
    p.r[i] = (float)(cs[i] & 0xFF) / 255.0f;
    p.g[i] = (float)((cs[i] >> 8) & 0xFF) / 255.0f;
    p.b[i] = (float)((cs[i] >> 16) & 0xFF) / 255.0f;
  }
  p.raw = raw != 0;
  p.clut_x = clut_x, p.clut_y = clut_y, p.page = page;
  textured_path(p);
  g_gl.precise_valid = false;
  g_gl.persp_valid = false;
}

// Splits the rectangle along the diagonal from top right to bottom left. Limits come from the
// whole rectangle, so both halves clamp alike: u 0 with width 16 gives an exclusive end of 16 and
// limits 0 to 15.
static void textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t ua, int32_t va,
                          int32_t ub, int32_t vb, int32_t clut_x, int32_t clut_y, int32_t page) {
  if (w <= 0 || h <= 0) return;
  int32_t lim[4];
  rect_axis_limits(&ua, &ub, &lim[0], &lim[2]);
  rect_axis_limits(&va, &vb, &lim[1], &lim[3]);
  const int32_t tri[2][3][4] = {{{x, y, ua, va}, {x + w, y, ub, va}, {x, y + h, ua, vb}},
                                {{x + w, y, ub, va}, {x, y + h, ua, vb}, {x + w, y + h, ub, vb}}};
  // The corners are whole pixels without perspective, and textured_path reads persp_valid, so the
  // flags are cleared before the halves are queued.
  g_gl.precise_valid = false;
  g_gl.persp_valid = false;
  for (const auto& t : tri) {
    TexPrim p{};
    for (int i = 0; i < 3; ++i) {
      p.x[i] = (float)t[i][0], p.y[i] = (float)t[i][1];
      p.u[i] = t[i][2], p.v[i] = t[i][3];
    }
    modulation_colours(p);
    p.clut_x = clut_x, p.clut_y = clut_y, p.page = page;
    for (int k = 0; k < 4; ++k) p.lim[k] = lim[k];
    p.has_lim = true;
    textured_path(p);
  }
}

void glb_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                            int32_t clut_x, int32_t clut_y, int32_t page) {
  if (g_gl.cpu_auth_dual || !g_gl.raster_ok)
    sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  if (!g_gl.raster_ok) return;
  // One texel per pixel, so the far coordinates are the start plus the size.
  textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page);
}

void glb_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                   int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                   int32_t clut_y, int32_t page) {
  if (g_gl.cpu_auth_dual || !g_gl.raster_ok)
    sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
  if (!g_gl.raster_ok) return;
  // u1 and v1 are exclusive ends, and an end below its start mirrors that axis.
  textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

void gl_renderer_batch_diag(GlBatchDiag* out) {
  if (!out) return;
  out->batches = g_gl.tex_batches;
  // Index 0 is a semi-transparent primitive, then key, mask-set, filter, backdrop gate and texture
  // window, as numbered in textured_path.
  for (int i = 0; i < 6; ++i) out->reasons[i] = g_gl.tex_breaks[i];
  out->full = g_gl.tex_full;
}

// A rectangle adds two to tex_prims, one for each half. With no primitives counted the result is 0
// instead of a division by zero.
void gl_renderer_perf_prim_split(double* out_fraction) {
  if (!out_fraction) return;
  *out_fraction = g_gl.prims ? (double)g_gl.tex_prims / (double)g_gl.prims : 0.0;
}
