// OpenGL backend: render state, fills, copies and untextured primitives, and the blending,
// mask and scissor rules textured drawing shares.
//
// Mask bits live in stencil bit 0 of the colour target (alpha mirrors bit 15 too). The stencil
// goes stale when textured pixels may carry bit 15 without the stencil saying so; it is rebuilt
// from alpha when mask checking is switched on. Flat and Gouraud triangles collect in one batch
// keyed by semi mode and mask-set; every other untextured operation draws at once. Each draw
// leaves the neutral GL state behind.
#include <math.h>

#include "render/gl_backend.h"
#include "render/gl_state.h"
#include "render/sw_backend.h"

// ---- Shared rules ----

void gl_set_blend_mode(int32_t mode) {
  // A negative mode means opaque; callers pass -1 when semi-transparency is off.
  if (mode < 0) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  switch (mode & 3) {
    case 0:
      g_glp.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      // Half the old colour plus half the new. In all four modes the alpha factors are ONE and
      // ZERO, so the source alpha, which carries the mask bit, replaces the old one and is never
      // blended.
      g_glp.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
      g_glp.BlendColor(0.5f, 0.5f, 0.5f, 0.5f);
      break;
    case 1:
      g_glp.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      g_glp.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    case 2:
      // Reverse subtract gives old minus new, clamped at zero by a normalised target: 0.75 under
      // 0.5 leaves 0.25. Alpha stays on ADD, or the mask bit would be subtracted as well.
      g_glp.BlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
      g_glp.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    default:
      g_glp.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      // Old colour plus a quarter of the new: 0.5 under 0.5 gives 0.625.
      g_glp.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
      g_glp.BlendColor(0.25f, 0.25f, 0.25f, 0.25f);
      break;
  }
}

// Sets how a draw tests and updates the mask bit in the stencil. glStencilMask(1) confines writes
// to bit 0.
void gl_set_mask_rules(int32_t mask_set, int32_t mask_check) {
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  if (!mask_check) {
    // Without checking every pixel passes and takes the reference value, so drawing with mask-set
    // off also clears an earlier mask bit.
    glStencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  } else {
    glStencilFunc(GL_EQUAL, 0, 1);
    // Only pixels whose bit is 0 get this far, so inverting turns it into 1. REPLACE would write
    // the reference, which has to be 0 here for the test.
    glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
  }
}

// Variant for pixels known to carry bit 15: whichever branch is taken, a pixel that is drawn ends
// with its stencil bit at 1. glb_copy_rect uses it for its second pass.
void gl_set_bit15_rule(int32_t mask_check) {
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  if (mask_check) {
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
  } else {
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
}

void gl_set_area_scissor(void) {
  const int32_t S = g_gl.scale;
  // Area edges are inclusive, hence the + 1: 0 to 319 at scale 2 is 640 wide. An inverted area
  // becomes an empty scissor that draws nothing, because GL rejects a negative size and would keep
  // the previous box.
  const int32_t w = g_gl.area_x2 < g_gl.area_x1 ? 0 : (g_gl.area_x2 - g_gl.area_x1 + 1) * S;
  const int32_t h = g_gl.area_y2 < g_gl.area_y1 ? 0 : (g_gl.area_y2 - g_gl.area_y1 + 1) * S;
  glEnable(GL_SCISSOR_TEST);
  glScissor(g_gl.area_x1 * S, g_gl.area_y1 * S, w, h);
}

// Draws the rectangle as two triangles with whatever program, uniforms, blending and stencil rules
// the caller has set. The far edges x1 and y1 are exclusive.
void gl_full_quad(float x0, float y0, float x1, float y1) {
  const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
  g_glp.BindVertexArray(g_gl.vao_blit);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, g_gl.vbo_blit);
  g_glp.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Reports the pixels a primitive may touch to the pack, present and coherence tracking. It needs
// at least one vertex, since the box starts from the first.
void gl_mark_prim_dirty(const float* xs, const float* ys, int32_t n) {
  ++g_gl.prims;
  float mnx = xs[0], mxx = xs[0], mny = ys[0], mxy = ys[0];
  for (int32_t i = 1; i < n; ++i) {
    mnx = fminf(mnx, xs[i]), mxx = fmaxf(mxx, xs[i]);
    mny = fminf(mny, ys[i]), mxy = fmaxf(mxy, ys[i]);
  }
  int32_t x0 = (int32_t)floorf(mnx), y0 = (int32_t)floorf(mny);
  int32_t x1 = (int32_t)ceilf(mxx), y1 = (int32_t)ceilf(mxy);
  // Rounding outwards turns 10.25 to 20.5 into 10 to 21; a precise triangle gets one more pixel on
  // the far edges, here 22.
  if (g_gl.precise_valid) ++x1, ++y1;
  // The box is cut to the part of the drawing area inside VRAM, matching the scissor applied at
  // draw time.
  const int32_t ax0 = g_gl.area_x1 > 0 ? g_gl.area_x1 : 0;
  const int32_t ay0 = g_gl.area_y1 > 0 ? g_gl.area_y1 : 0;
  const int32_t ax1 = g_gl.area_x2 < kGlVramW - 1 ? g_gl.area_x2 : kGlVramW - 1;
  const int32_t ay1 = g_gl.area_y2 < kGlVramH - 1 ? g_gl.area_y2 : kGlVramH - 1;
  if (x0 < ax0) x0 = ax0;
  if (y0 < ay0) y0 = ay0;
  if (x1 > ax1) x1 = ax1;
  if (y1 > ay1) y1 = ay1;
  // Nothing visible is touched, so only the primitive count changes.
  if (x1 < x0 || y1 < y0) return;
  gl_pack_grow(x0, y0, x1, y1);
  gl_mark_present_dirty(x0, y0, x1, y1);
  // In dual raster the software renderer has already drawn the same primitive into the CPU copy,
  // so the GPU does not hold newer data.
  if (!g_gl.cpu_auth_dual) g_gl.gpu_dirty = true;
  gl_coh_record(GL_COH_PRIM, x0, y0, x1, y1);
}

// Stencil bit 0 becomes alpha >= 0.5 of whatever colour the framebuffer bound now holds.
static void rebuild_stencil_of(GLuint fbo, int32_t w, int32_t h, GLuint colour_tex) {
  (void)colour_tex;
  // The colour is copied to the scratch target first because sampling a texture while it is
  // attached to the framebuffer being drawn gives undefined results.
  g_glp.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  g_glp.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.scratch_fbo);
  g_glp.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, w, h);
  // The scissor also limits glClear, so it has to be off for the whole stencil to be rebuilt.
  glDisable(GL_SCISSOR_TEST);
  glStencilMask(1);
  // Everything starts at 0 and each fragment the stencil program lets through writes 1; colour
  // writes are masked off so the picture stays as it was.
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  g_glp.UseProgram(g_gl.prog_stencil);
  g_glp.ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
  g_glp.BindVertexArray(g_gl.vao_empty);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_restore_state();
}

void gl_rebuild_stencil_if_stale(void) {
  if (!g_gl.stencil_stale) return;
  const int32_t S = g_gl.scale;
  rebuild_stencil_of(g_gl.hr_fbo, kGlVramW * S, kGlVramH * S, g_gl.hr_tex);
  // A wide target is at most as wide as the scratch texture when W <= 1024.
  for (const GlWideSlot& s : g_gl.wide)
    if (s.fbo && g_gl.wide_w <= kGlVramW)
      rebuild_stencil_of(s.fbo, g_gl.wide_w * S, kGlVramH * S, s.tex);
  // Cleared only once the main target and the eligible wide targets have been rebuilt.
  g_gl.stencil_stale = false;
}

// ---- Render state ----

void gl_render_state_reset(void) {
  g_gl.semi_on = 0, g_gl.semi_mode = 0;
  g_gl.mask_set = 0, g_gl.mask_check = 0;
  g_gl.tw_mask_x = g_gl.tw_mask_y = g_gl.tw_off_x = g_gl.tw_off_y = 0;
  g_gl.mod_r = g_gl.mod_g = g_gl.mod_b = 128, g_gl.mod_raw = 0;
  g_gl.area_x1 = 0, g_gl.area_y1 = 0, g_gl.area_x2 = kGlVramW - 1, g_gl.area_y2 = kGlVramH - 1;
  g_gl.precise_valid = false;
  g_gl.persp_valid = false;
}

void glb_init(uint16_t* vram) {
  // Pending triangles belong to the old VRAM and state, so they are drawn before either is
  // replaced.
  if (g_gl.raster_ok) gl_draw_batches();
  g_gl.vram = vram;
  sw_renderer_init(vram);
  gl_render_state_reset();
}

void glb_set_scale(int32_t n) {
  // Only the request is stored, held to 1 to 4; g_gl.scale, which the drawing code uses, does not
  // change here. The software renderer stays at native size.
  g_gl.requested_scale = n < 1 ? 1 : (n > 4 ? 4 : n);
  sw_renderer_set_scale(1);
}

int32_t glb_scale(void) {
  return g_gl.scale;
}

void glb_set_texture_filter(int32_t on) {
  g_gl.filter = on != 0;
  sw_set_texture_filter(on);
}

int32_t glb_texture_filter(void) {
  return g_gl.filter;
}

void glb_set_semi_transparency(int32_t enabled, int32_t mode) {
  g_gl.semi_on = enabled != 0;
  g_gl.semi_mode = mode & 3;
  sw_set_semi_transparency(enabled, mode);
}

// Batches are drawn with the mask-check setting in force when they flush, so a pending batch
// is drawn before that setting changes in either direction.
void glb_set_mask_bits(int32_t set, int32_t check) {
  // Compared as on or off, so going from 1 to 2 flushes nothing. A change of mask-set needs no
  // flush here because the flat batch is keyed by it.
  if (g_gl.raster_ok && (check != 0) != (g_gl.mask_check != 0)) {
    gl_draw_batches();
    if (check) {
      // Pending uploads go in before the rebuild, so that the stencil is derived from colour that
      // already includes them.
      gl_flush_cpu_upload();
      gl_rebuild_stencil_if_stale();
    }
  }
  g_gl.mask_set = set != 0;
  g_gl.mask_check = check != 0;
  sw_set_mask_bits(set, check);
}

void glb_set_texture_window(uint32_t value) {
  // Four 5-bit fields, lowest first: 0x20C41 gives mask x 1, mask y 2, offset x 3 and offset y 4.
  g_gl.tw_mask_x = (int32_t)(value & 31);
  g_gl.tw_mask_y = (int32_t)((value >> 5) & 31);
  g_gl.tw_off_x = (int32_t)((value >> 10) & 31);
  g_gl.tw_off_y = (int32_t)((value >> 15) & 31);
  sw_set_texture_window(value);
}

void glb_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw) {
  g_gl.mod_r = r & 0xFF, g_gl.mod_g = g & 0xFF, g_gl.mod_b = b & 0xFF;
  g_gl.mod_raw = raw != 0;
  sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2) {
  g_gl.precise_valid = valid != 0;
  const int32_t p[6] = {x0, y0, x1, y1, x2, y2};
  // Coordinates arrive as 16.16 fixed point: 688128 becomes 10.5.
  for (int i = 0; i < 6; ++i) g_gl.precise[i] = (float)p[i] / 65536.0f;
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int32_t valid, float q0, float q1, float q2) {
  // Perspective is used only if all three q values are positive; one zero or negative value turns
  // it off for the whole triangle.
  g_gl.persp_valid = valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
  g_gl.persp_q[0] = q0, g_gl.persp_q[1] = q1, g_gl.persp_q[2] = q2;
  sw_set_perspective_triangle(valid, q0, q1, q2);
}

void glb_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The scissor is read when a batch is flushed, so triangles collected under the old area must be
  // drawn before it changes.
  if (g_gl.raster_ok) gl_draw_batches();
  sw_set_draw_area(x1, y1, x2, y2);
  // The area is read back from the software renderer rather than taken from the arguments, so both
  // renderers clip to the same one.
  sw_get_draw_area(&g_gl.area_x1, &g_gl.area_y1, &g_gl.area_x2, &g_gl.area_y2);
}

void glb_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  sw_get_draw_area(x1, y1, x2, y2);
}

void glb_set_draw_offset(int32_t x, int32_t y) {
  if (g_gl.raster_ok) gl_draw_batches();
  sw_set_draw_offset(x, y);
}

// ---- Batches ----

void gl_draw_batches(void) {
  gl_flush_flat();
  gl_flush_textured();
}

void gl_flush_flat(void) {
  if (g_gl.flat_n == 0 || !g_gl.raster_ok) {
    // Without a pipeline the collected vertices are dropped, not kept for later.
    g_gl.flat_n = 0;
    return;
  }
  gl_bind_colour_target();
  gl_set_area_scissor();
  gl_set_blend_mode(g_gl.flat_semi);
  // Mask-set comes from the batch's key, but mask-check is the current setting; glb_set_mask_bits
  // flushes before changing it so that the two agree.
  gl_set_mask_rules(g_gl.flat_maskset, g_gl.mask_check);
  g_glp.UseProgram(g_gl.prog_geom);
  g_glp.BindVertexArray(g_gl.vao_flat);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, g_gl.vbo_flat);
  g_glp.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(g_gl.flat_n * sizeof(GlFlatVertex)), g_gl_flat,
                   GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, g_gl.flat_n);
  // Runs while the batch is still in the vertex buffer and flat_n still holds its length.
  gl_wide_flat_redraw();
  g_glp.BindBuffer(GL_ARRAY_BUFFER, 0);
  gl_restore_state();
  g_gl.flat_n = 0;
}

// Expands a 15-bit colour to floats. Each 5-bit channel is multiplied by 8 without filling the low
// bits, so 31 becomes 248/255, about 0.973. Alpha carries the mask bit.
static GlFlatVertex flat_vertex(float x, float y, uint16_t c, int32_t maskset) {
  return GlFlatVertex{x,
                      y,
                      (float)((c & 31) * 8) / 255.0f,
                      (float)(((c >> 5) & 31) * 8) / 255.0f,
                      (float)(((c >> 10) & 31) * 8) / 255.0f,
                      maskset ? 1.0f : 0.0f};
}

// Runs the software operation first where the CPU copy is the authority (dual raster) or the
// only copy (no pipeline); -> true when the GPU has nothing more to do.
#define GL_SOFTWARE_FIRST(call)                      \
  do {                                               \
    if (g_gl.cpu_auth_dual || !g_gl.raster_ok) call; \
    if (!g_gl.raster_ok) return;                     \
  } while (0)

static void flat_triangle(const int32_t* xs, const int32_t* ys, const uint16_t* cs) {
  // Textured triangles and CPU uploads issued earlier must land first, or this triangle would end
  // up beneath them.
  gl_flush_textured();
  gl_flush_cpu_upload();
  float fx[3], fy[3];
  for (int i = 0; i < 3; ++i) {
    fx[i] = g_gl.precise_valid ? g_gl.precise[2 * i] : (float)xs[i];
    fy[i] = g_gl.precise_valid ? g_gl.precise[2 * i + 1] : (float)ys[i];
  }
  gl_mark_prim_dirty(fx, fy, 3);
  const int32_t semi = g_gl.semi_on ? g_gl.semi_mode : -1;
  // A batch is drawn with one blend mode and one mask-set value, so a change in either closes it.
  if (g_gl.flat_n > 0 && (g_gl.flat_semi != semi || g_gl.flat_maskset != g_gl.mask_set))
    gl_flush_flat();
  // Tested before three vertices are added, so the count can reach kGlBatchFull + 3 and g_gl_flat
  // must have room for that many.
  if (g_gl.flat_n > kGlBatchFull) gl_flush_flat();
  g_gl.flat_semi = semi;
  g_gl.flat_maskset = g_gl.mask_set;
  for (int i = 0; i < 3; ++i)
    g_gl_flat[g_gl.flat_n++] = flat_vertex(fx[i], fy[i], cs[i], g_gl.mask_set);
}

// Precise and perspective data describe a single triangle; left valid, they would be applied to
// the next one.
static void end_triangle(void) {
  g_gl.precise_valid = false;
  g_gl.persp_valid = false;
}

void glb_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            uint16_t colour) {
  GL_SOFTWARE_FIRST(sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour));
  const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const uint16_t cs[3] = {colour, colour, colour};
  flat_triangle(xs, ys, cs);
  end_triangle();
}

void glb_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                               uint16_t c1, int32_t x2, int32_t y2, uint16_t c2) {
  GL_SOFTWARE_FIRST(sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2));
  const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const uint16_t cs[3] = {c0, c1, c2};
  flat_triangle(xs, ys, cs);
  end_triangle();
}

void glb_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
  GL_SOFTWARE_FIRST(sw_draw_flat_rect(x, y, w, h, colour));
  if (w <= 0 || h <= 0) return;
  // When the wide backend reports that the rectangle covers its width, the wide copy is drawn
  // separately at full width instead of by the usual redraw.
  const bool covers = gl_wide_flat_rect_covers(x, w);
  if (covers) {
    // Earlier triangles keep their own wide redraw; this rectangle gets a full-width one.
    gl_flush_flat();
    g_gl.wide_suppress = true;
  }
  // Two triangles share the diagonal from top right to bottom left. For x 10 and w 4 the vertices
  // lie at 10 and 14, and the fill rule covers columns 10 to 13.
  const int32_t xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
  const int32_t xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
  const uint16_t cs[3] = {colour, colour, colour};
  // The rectangle's own vertices, not a precise triangle's.
  g_gl.precise_valid = false;
  flat_triangle(xa, ya, cs);
  flat_triangle(xb, yb, cs);
  if (covers) {
    // The batch has to be flushed while wide_suppress is still set; otherwise the rectangle would
    // reach the wide target through the batch redraw as well.
    gl_flush_flat();
    g_gl.wide_suppress = false;
    gl_wide_full_width_rect(y, h, colour);
  }
}

static void draw_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
  gl_flush_textured();
  gl_flush_cpu_upload();
  const float fx[2] = {(float)x0, (float)x1}, fy[2] = {(float)y0, (float)y1};
  const bool precise = g_gl.precise_valid;
  // Cleared only while the dirty box is computed, so a line does not get the extra pixel meant for
  // precise triangles, then put back for the triangle it belongs to.
  g_gl.precise_valid = false;
  gl_mark_prim_dirty(fx, fy, 2);
  g_gl.precise_valid = precise;
  // A line is drawn at once, so earlier flat triangles go first to keep the order, and before
  // their shared vertex buffer is refilled.
  gl_flush_flat();
  const GlFlatVertex v[2] = {flat_vertex(fx[0], fy[0], c0, g_gl.mask_set),
                             flat_vertex(fx[1], fy[1], c1, g_gl.mask_set)};
  gl_bind_colour_target();
  gl_set_area_scissor();
  gl_set_blend_mode(g_gl.semi_on ? g_gl.semi_mode : -1);
  gl_set_mask_rules(g_gl.mask_set, g_gl.mask_check);
  g_glp.UseProgram(g_gl.prog_geom);
  g_glp.BindVertexArray(g_gl.vao_flat);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, g_gl.vbo_flat);
  g_glp.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  // One VRAM pixel is scale target pixels thick. The width is global GL state, so it returns to 1
  // after the wide redraw has used it too.
  glLineWidth((float)g_gl.scale);
  glDrawArrays(GL_LINES, 0, 2);
  gl_wide_line_redraw(v, 2);
  glLineWidth(1.0f);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, 0);
  gl_restore_state();
}

void glb_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
  GL_SOFTWARE_FIRST(sw_draw_line(x0, y0, x1, y1, colour));
  draw_line(x0, y0, colour, x1, y1, colour);
}

void glb_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                          uint16_t c1) {
  GL_SOFTWARE_FIRST(sw_draw_shaded_line(x0, y0, c0, x1, y1, c1));
  draw_line(x0, y0, c0, x1, y1, c1);
}

// ---- Fills and copies ----

void glb_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
  GL_SOFTWARE_FIRST(sw_fill_rect(x, y, w, h, colour));
  if (w < 1 || h < 1) return;
  gl_draw_batches();
  gl_flush_cpu_upload();
  // The start wraps round VRAM, which relies on power-of-two sizes: x 1030 becomes 6 in a width of
  // 1024.
  const int32_t x0 = x & (kGlVramW - 1), y0 = y & (kGlVramH - 1);
  if (w > kGlVramW) w = kGlVramW;
  if (h > kGlVramH) h = kGlVramH;
  const int32_t S = g_gl.scale;
  gl_bind_colour_target();
  glEnable(GL_SCISSOR_TEST);
  // A clear bypasses blending and the stencil test, so a fill overwrites masked pixels. Alpha and
  // stencil are both cleared to 0, which removes the mask bit in both places.
  glClearColor((float)(colour & 31) / 31.0f, (float)((colour >> 5) & 31) / 31.0f,
               (float)((colour >> 10) & 31) / 31.0f, 0.0f);
  glClearStencil(0);
  glStencilMask(0xFF);
  const int32_t wa = x0 + w > kGlVramW ? kGlVramW - x0 : w;
  const int32_t ha = y0 + h > kGlVramH ? kGlVramH - y0 : h;
  // A fill running over the right or bottom edge continues from the opposite one, giving up to
  // four pieces. With x0 1000, w 50 and width 1024, 24 columns go at 1000 and 26 at 0; empty
  // pieces are skipped.
  const int32_t seg[4][4] = {
      {x0, y0, wa, ha}, {0, y0, w - wa, ha}, {x0, 0, wa, h - ha}, {0, 0, w - wa, h - ha}};
  for (const auto& s : seg) {
    if (s[2] <= 0 || s[3] <= 0) continue;
    glScissor(s[0] * S, s[1] * S, s[2] * S, s[3] * S);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_pack_grow(s[0], s[1], s[0] + s[2] - 1, s[1] + s[3] - 1);
    gl_mark_present_dirty(s[0], s[1], s[0] + s[2] - 1, s[1] + s[3] - 1);
  }
  gl_restore_state();
  if (!g_gl.cpu_auth_dual) g_gl.gpu_dirty = true;
  gl_coh_record(GL_COH_FILL, x0, y0, x0 + w - 1, y0 + h - 1);
}

void glb_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  GL_SOFTWARE_FIRST(sw_copy_rect(sx, sy, dx, dy, w, h));
  if (w < 1 || h < 1) return;
  gl_draw_batches();
  gl_flush_cpu_upload();
  if (sx < 0) sx = 0;
  if (sy < 0) sy = 0;
  if (dx < 0) dx = 0;
  if (dy < 0) dy = 0;
  // Unlike a fill, a copy does not wrap: the size shrinks until source and destination both fit.
  // With sx 1000 and w 64, 24 columns remain.
  if (sx + w > kGlVramW) w = kGlVramW - sx;
  if (dx + w > kGlVramW) w = kGlVramW - dx;
  if (sy + h > kGlVramH) h = kGlVramH - sy;
  if (dy + h > kGlVramH) h = kGlVramH - dy;
  if (w < 1 || h < 1) return;
  const int32_t S = g_gl.scale;
  g_glp.BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  g_glp.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.scratch_fbo);
  // The source goes through the scratch target at the same position, since the two rectangles may
  // overlap and hr_fbo cannot be sampled while it is being drawn to.
  g_glp.BlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, sx * S, sy * S, (sx + w) * S,
                        (sy + h) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl_bind_colour_target();
  glEnable(GL_SCISSOR_TEST);
  glScissor(dx * S, dy * S, w * S, h * S);
  glDisable(GL_BLEND);
  g_glp.UseProgram(g_gl.prog_blit);
  g_glp.ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
  g_glp.Uniform1i(g_gl.blit_div, 1);
  // Added to a destination pixel this gives its source pixel. With sx 100, dx 20 and scale 2 the
  // offset is 160, so target column 40 reads column 200.
  g_glp.Uniform2i(g_gl.blit_off, S * (sx - dx), S * (sy - dy));
  g_glp.Uniform1i(g_gl.blit_maskset, g_gl.mask_set);
  g_glp.Uniform1i(g_gl.blit_stp, 1);
  gl_set_mask_rules(g_gl.mask_set, g_gl.mask_check);
  gl_full_quad((float)dx, (float)dy, (float)(dx + w), (float)(dy + h));
  // The stencil reference is fixed for a whole draw and cannot follow each pixel's bit 15, so the
  // copy is drawn twice: first under the ordinary mask rules, then with blit_stp at 2 under the
  // rule that sets the bit.
  g_glp.Uniform1i(g_gl.blit_stp, 2);
  gl_set_bit15_rule(g_gl.mask_check);
  gl_full_quad((float)dx, (float)dy, (float)(dx + w), (float)(dy + h));
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_restore_state();
  // The tracking calls take inclusive corners, hence the - 1, while the quad above takes exclusive
  // ones.
  gl_pack_grow(dx, dy, dx + w - 1, dy + h - 1);
  gl_mark_present_dirty(dx, dy, dx + w - 1, dy + h - 1);
  if (!g_gl.cpu_auth_dual) g_gl.gpu_dirty = true;
  // Source and destination are recorded separately, as the copy reads one and writes the other.
  gl_coh_record(GL_COH_COPY_SRC, sx, sy, sx + w - 1, sy + h - 1);
  gl_coh_record(GL_COH_COPY_DST, dx, dy, dx + w - 1, dy + h - 1);
}
