// OpenGL backend: wide render targets for native-wide widescreen.
//
// One target per display buffer (up to four, keyed by the buffer's VRAM x, created lazily
// and released together when the wide width changes). A target is W VRAM pixels wide at the
// internal scale; wide x = VRAM x - base + O, so its centre [O, W - O) shows VRAM
// [base, base + W - 2O). Every primitive drawn while a target is current is drawn again into
// it, except those inside the centre when the wide-fast copy brings the centre in one blit.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "gpu/gpu.h"
#include "gpu/ws_aspect_cone_math.h"
#include "gpu/ws_ui_group.h"
#include "render/gl_backend.h"
#include "render/gl_state.h"
#include "render/sw_backend.h"
#include "render/sw_internal.h"

namespace {

bool stretch_on(void) {
  return g_ws_bd_stretch_on != 0;
}

// The first VRAM x past the centre: base 0, width 426 and offset 53 give 320.
int32_t centre_end(void) {
  return g_gl.wide_cur_base + g_gl.wide_w - 2 * g_gl.wide_off;
}

// No current target, a suppressed redraw or ablation mode 1 turns the repeat draws off.
bool redraw_wanted(void) {
  return g_gl.wide_cur >= 0 && !g_gl.wide_suppress && g_gl.ws_ablate != 1;
}

// Every x inside the centre window that the wide-fast copy fills.
template <typename V>
bool inside_centre(const V* v, int32_t n) {
  // Margins that use up the whole width leave no centre, and an empty list has no first vertex to
  // read.
  if (2 * g_gl.wide_off >= g_gl.wide_w || n <= 0) return false;
  float mn = v[0].x, mx = v[0].x;
  for (int32_t i = 1; i < n; ++i) mn = fminf(mn, v[i].x), mx = fmaxf(mx, v[i].x);
  // Rounding outward keeps partly covered pixels from passing as inside. With a centre of 0 to
  // 320, a maximum of 319 passes, while 319.5 rounds to 320 and fails, so the primitive is
  // redrawn.
  return floorf(mn) >= (float)g_gl.wide_cur_base && ceilf(mx) < (float)centre_end();
}

// Returns 1 when the whole range fits in the centre widened by the threshold on both sides: with a
// centre of 0 to 320 and a threshold of 8, that means -8 to 328. A tagged primitive gets 0
// wherever it lies.
int32_t range_gate(float mn, float mx) {
  if (2 * g_gl.wide_off >= g_gl.wide_w || psx_ws_prim_is_tagged()) return 0;
  const float t = (float)g_ws_bd_phase_thresh;
  return (mn >= (float)g_gl.wide_cur_base - t && mx <= (float)centre_end() + t) ? 1 : 0;
}

// Handles of zero are skipped, so a half-built slot can be passed in. The slot ends with fbo 0,
// which gl_wide_slot_for reads as free.
void delete_slot(GlWideSlot& s) {
  if (s.fbo) g_glp.DeleteFramebuffers(1, &s.fbo);
  if (s.tex) glDeleteTextures(1, &s.tex);
  if (s.rb) g_glp.DeleteRenderbuffers(1, &s.rb);
  s = GlWideSlot{0, 0, 0, kGlNoBase};
}

}  // namespace

// Forgets the handles without deleting them, so it suits slots that own no live objects;
// gl_wide_release_all is the one that frees them.
void gl_wide_reset(void) {
  for (GlWideSlot& s : g_gl.wide) s = GlWideSlot{0, 0, 0, kGlNoBase};
  g_gl.wide_w = g_gl.wide_off = 0;
  g_gl.wide_cur = -1;
  g_gl.wide_cur_base = 0;
}

void gl_wide_release_all(void) {
  for (GlWideSlot& s : g_gl.wide) delete_slot(s);
  // The current index would otherwise point at an emptied slot. A new target has to be set before
  // redraws resume.
  g_gl.wide_cur = -1;
}

// Finds the slot for this base or creates one, and returns -1 if there is no wide width, the slots
// are taken by other bases, or creation fails.
int32_t gl_wide_slot_for(int32_t base) {
  if (g_gl.wide_w <= 0) return -1;
  // The whole table is searched for a match before a free slot is used, so a gap ahead of an
  // existing slot cannot produce a second one for the same base.
  for (int32_t i = 0; i < kGlWideSlots; ++i)
    if (g_gl.wide[i].fbo && g_gl.wide[i].base == base) return i;
  for (int32_t i = 0; i < kGlWideSlots; ++i) {
    GlWideSlot& s = g_gl.wide[i];
    if (s.fbo) continue;
    // The target has the full VRAM height, so y needs no translation; x alone is shifted.
    const int32_t S = g_gl.scale, w = g_gl.wide_w * S, h = kGlVramH * S;
    glGenTextures(1, &s.tex);
    glBindTexture(GL_TEXTURE_2D, s.tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    g_glp.GenRenderbuffers(1, &s.rb);
    g_glp.BindRenderbuffer(GL_RENDERBUFFER, s.rb);
    // The stencil part is needed by the mask rules when primitives are drawn here again.
    g_glp.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    g_glp.BindRenderbuffer(GL_RENDERBUFFER, 0);
    g_glp.GenFramebuffers(1, &s.fbo);
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    g_glp.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex, 0);
    g_glp.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  s.rb);
    const GLenum st = g_glp.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (st != GL_FRAMEBUFFER_COMPLETE) {
      fprintf(stderr, "psxtrelvik: GL FBO incomplete (0x%X)\n", (unsigned)st);
      // Bindings are restored and the partial objects freed, so the slot stays free and a later
      // call can try again.
      gl_restore_state();
      delete_slot(s);
      return -1;
    }
    glViewport(0, 0, w, h);
    // Storage allocated without data has undefined contents, so it is cleared before use. glClear
    // obeys the stencil write mask, which is why that is opened fully first.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_restore_state();
    // The base is recorded once the target is complete, so a failed slot cannot match a later
    // search.
    s.base = base;
    return i;
  }
  return -1;
}

// ---- Redraws ----

void gl_wide_begin(float xshift, const GlStretchUniforms& u, GLuint prog) {
  const int32_t S = g_gl.scale;
  // Ablation mode 3 leaves the bound framebuffer in place, so the redraw still runs but does not
  // reach the wide target.
  if (g_gl.ws_ablate != 3) g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.wide[g_gl.wide_cur].fbo);
  glViewport(0, 0, g_gl.wide_w * S, kGlVramH * S);
  const int32_t y1 = g_gl.area_y1 < 0 ? 0 : g_gl.area_y1;
  const int32_t y2 = g_gl.area_y2 > kGlVramH - 1 ? kGlVramH - 1 : g_gl.area_y2;
  glEnable(GL_SCISSOR_TEST);
  // The drawing area limits rows alone; its left and right edges are not applied, so primitives
  // can reach the margins. An area with its end above its start becomes height 0, since OpenGL
  // rejects a negative height.
  glScissor(0, y1 * S, g_gl.wide_w * S, y2 < y1 ? 0 : (y2 - y1 + 1) * S);
  g_glp.UseProgram(prog);
  g_glp.Uniform1f(u.xoff, xshift);
  g_glp.Uniform1f(u.xhalf, (float)g_gl.wide_w / 2.0f);
}

// Puts back the mapping for the colour target, where 512 is half the VRAM width. Without this the
// next ordinary draw with prog would come out shifted or scaled.
void gl_wide_end(const GlStretchUniforms& u, GLuint prog) {
  g_glp.UseProgram(prog);
  g_glp.Uniform1f(u.xscale, 1.0f);
  g_glp.Uniform1f(u.xcenter, 0.0f);
  g_glp.Uniform1f(u.xoff, 0.0f);
  g_glp.Uniform1f(u.xhalf, 512.0f);
  if (g_gl.ws_ablate != 3) gl_bind_colour_target();
}

// Writes the scale and its centre for the next draw; when no stretch applies it writes 1 and 0,
// which clears an earlier one.
void gl_wide_set_stretch(const GlStretchUniforms& u, int32_t gate) {
  const int32_t W = g_gl.wide_w, O = g_gl.wide_off;
  float factor = 1.0f, centre = 0.0f;
  if (W > 0 && stretch_on() && gate != 0 && 2 * O < W) {
    // A percentage below 1 means stretching the centre to the full width: width 426 and offset 53
    // give 426 / 320, about 1.33. Otherwise 125 means 1.25.
    factor = g_ws_bd_stretch_pct < 1 ? (float)W / (float)(W - 2 * O)
                                     : (float)g_ws_bd_stretch_pct / 100.0f;
    // Gate 2 may use its own percentage and reaches the shader as a negative factor. Even a size
    // of 1 becomes -1, so it is counted as stretched below.
    if (gate == 2) {
      if (g_ws_tex_edge_pct >= 1) factor = (float)g_ws_tex_edge_pct / 100.0f;
      factor = -factor;
    }
    // The middle of the centre in VRAM x: 160 for base 0 with a centre 320 wide.
    centre = (float)(W - 2 * O) / 2.0f + (float)g_gl.wide_cur_base;
    if (factor != 1.0f) ++g_gl.bd_stretched_draws;
  }
  g_glp.Uniform1f(u.xscale, factor);
  g_glp.Uniform1f(u.xcenter, centre);
}

// Repeats the flat batch from the vertex state the caller still has bound, so flat_n and the
// buffer must be intact when this runs.
void gl_wide_flat_redraw(void) {
  if (!redraw_wanted()) return;
  if (g_gl.wide_fast && !stretch_on() && inside_centre(g_gl_flat, g_gl.flat_n)) return;
  gl_wide_begin((float)(g_gl.wide_off - g_gl.wide_cur_base), g_gl.geom_u, g_gl.prog_geom);
  // Ablation mode 2 does the setup and the restore but leaves out the draw itself.
  if (g_gl.ws_ablate != 2) glDrawArrays(GL_TRIANGLES, 0, g_gl.flat_n);
  gl_wide_end(g_gl.geom_u, g_gl.prog_geom);
}

// Expects the lines already uploaded and bound, with v as the same vertices for the range tests.
// With stretching off the gate stays 0.
void gl_wide_line_redraw(const GlFlatVertex* v, int32_t n) {
  if (!redraw_wanted()) return;
  int32_t gate = 0;
  if (stretch_on() || !g_gl.wide_fast) {
    if (stretch_on() && g_gl.wide_w > 0) {
      // The sources are tried in order: the flat backdrop setting forces the gate, phase mode asks
      // about the current primitive, and otherwise its x range decides.
      if (gpu_ws_nw_flat_backdrop_enabled()) {
        gate = 1;
      } else if (g_ws_bd_phase_mode) {
        gate = psx_ws_prim_in_backdrop();
      } else {
        float mn = v[0].x, mx = v[0].x;
        for (int32_t i = 1; i < n; ++i) mn = fminf(mn, v[i].x), mx = fmaxf(mx, v[i].x);
        gate = range_gate(mn, mx);
      }
    }
  }
  // The skip applies with stretching off, since a stretched line may extend beyond the centre that
  // the copy fills.
  if (g_gl.wide_fast && !stretch_on() && inside_centre(v, n)) return;
  gl_wide_begin((float)(g_gl.wide_off - g_gl.wide_cur_base), g_gl.geom_u, g_gl.prog_geom);
  gl_wide_set_stretch(g_gl.geom_u, gate);
  if (gate) ++g_gl.bd_prims;
  if (g_gl.ws_ablate != 2) glDrawArrays(GL_LINES, 0, n);
  gl_wide_end(g_gl.geom_u, g_gl.prog_geom);
}

// Evaluated as the triangle is queued, while the state of the current primitive still describes
// it. The result is kept as tex_gate and splits batches, so one stretch setting fits the whole
// batch.
int32_t gl_wide_tex_gate(const int32_t* xs) {
  if (g_gl.wide_w < 1 || !stretch_on() || g_gl.wide_cur < 0) return 0;
  if (g_ws_bd_phase_mode) return psx_ws_prim_in_backdrop();
  int32_t mn = xs[0], mx = xs[0];
  for (int i = 1; i < 3; ++i) mn = xs[i] < mn ? xs[i] : mn, mx = xs[i] > mx ? xs[i] : mx;
  return range_gate((float)mn, (float)mx);
}

void gl_wide_tex_redraw_begin(bool* skip) {
  *skip = true;
  if (!redraw_wanted()) return;
  // One vertex outside the centre is enough to redraw the whole batch. A gated batch is redrawn
  // even if it lies inside, because stretching may move it out.
  if (g_gl.wide_fast && g_gl.tex_gate == 0 && inside_centre(g_gl_tex, g_gl.tex_n)) return;
  gl_wide_begin((float)(g_gl.wide_off - g_gl.wide_cur_base), g_gl.tex_u, g_gl.prog_tex);
  gl_wide_set_stretch(g_gl.tex_u, g_gl.tex_gate);
  if (g_gl.tex_gate) ++g_gl.bd_prims;
  // The passes run again below; with ablation 2 they are prepared but left out.
  *skip = g_gl.ws_ablate == 2;
  // A skipping caller does not call gl_wide_tex_redraw_end, so the state is put back here.
  if (*skip) gl_wide_end(g_gl.tex_u, g_gl.prog_tex);
}

void gl_wide_tex_redraw_end(void) {
  gl_wide_end(g_gl.tex_u, g_gl.prog_tex);
}

// The rectangle must start at or before the base and reach the end of the centre. With base 320
// and a centre 320 wide, x 320 with width 320 covers it and width 319 does not.
bool gl_wide_flat_rect_covers(int32_t x, int32_t w) {
  if (!g_gl.raster_ok || g_gl.wide_cur < 0) return false;
  const int32_t W = g_gl.wide_w, O = g_gl.wide_off, base = g_gl.wide_cur_base;
  return 2 * O < W && x <= base && x + w - base >= W - 2 * O;
}

// Fills the rows across the whole target, margins included. The vertices are already in wide
// coordinates, so xoff is 0 here instead of offset minus base.
void gl_wide_full_width_rect(int32_t y, int32_t h, uint16_t colour) {
  if (g_gl.ws_ablate == 1 || g_gl.wide_cur < 0) return;
  const int32_t S = g_gl.scale, W = g_gl.wide_w;
  // The fourth colour value carries the mask bit into alpha.
  const float ms = g_gl.mask_set ? 1.0f : 0.0f;
  const float r = (float)((colour & 31) * 8) / 255.0f,
              g = (float)(((colour >> 5) & 31) * 8) / 255.0f,
              b = (float)(((colour >> 10) & 31) * 8) / 255.0f;
  const float x0 = 0.0f, x1 = (float)W, y0 = (float)y, y1 = (float)(y + h);
  const GlFlatVertex v[6] = {{x0, y0, r, g, b, ms}, {x1, y0, r, g, b, ms}, {x0, y1, r, g, b, ms},
                             {x1, y0, r, g, b, ms}, {x0, y1, r, g, b, ms}, {x1, y1, r, g, b, ms}};
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.wide[g_gl.wide_cur].fbo);
  glViewport(0, 0, W * S, kGlVramH * S);
  // With the scissor off, the drawing area does not cut the fill; y and h alone set its extent.
  glDisable(GL_SCISSOR_TEST);
  gl_set_blend_mode(g_gl.semi_on ? g_gl.semi_mode : -1);
  gl_set_mask_rules(g_gl.mask_set, g_gl.mask_check);
  g_glp.UseProgram(g_gl.prog_geom);
  g_glp.Uniform1f(g_gl.geom_u.xoff, 0.0f);
  g_glp.Uniform1f(g_gl.geom_u.xhalf, (float)W / 2.0f);
  g_glp.BindVertexArray(g_gl.vao_flat);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, g_gl.vbo_flat);
  g_glp.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  // xhalf goes back to its value for the colour target; xoff is already 0.
  g_glp.Uniform1f(g_gl.geom_u.xhalf, 512.0f);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, 0);
  gl_restore_state();
}

// ---- Table operations ----

void glb_wide_configure(int32_t wide_width, int32_t offset) {
  if (!g_gl.raster_ok) return;
  // The pending batch was queued under the old width and offset, so it is drawn before they
  // change.
  gl_flush_textured();
  if (wide_width <= 0) {
    gl_wide_release_all();
    g_gl.wide_w = g_gl.wide_off = 0;
    return;
  }
  // The textures are sized by width, so a new width makes them useless. A new offset alone keeps
  // the slots and their pixels.
  if (wide_width != g_gl.wide_w) gl_wide_release_all();
  g_gl.wide_w = wide_width;
  g_gl.wide_off = offset;
}

// The result is a handle that is null when no target is available. The batch is flushed first
// because its redraw belongs to the target being left.
void* glb_wide_set_target(int32_t base) {
  if (!g_gl.raster_ok) {
    g_gl.wide_cur = -1;
    return nullptr;
  }
  gl_flush_textured();
  g_gl.wide_cur = gl_wide_slot_for(base);
  g_gl.wide_cur_base = base;
  return g_gl.wide_cur >= 0 ? (void*)&g_gl.wide[g_gl.wide_cur] : nullptr;
}

void glb_wide_disable_target(void) {
  if (g_gl.raster_ok) gl_flush_textured();
  g_gl.wide_cur = -1;
}

// y and h are in VRAM rows and are scaled here, while x0 and x1 are already in target pixels. The
// slot is created if needed, even when the clipped range turns out empty.
static void clear_rows(int32_t base, int32_t y, int32_t h, uint16_t colour, int32_t x0,
                       int32_t x1) {
  const int32_t slot = gl_wide_slot_for(base);
  if (slot < 0) return;
  const int32_t S = g_gl.scale;
  const int32_t r0 = y * S, r1 = (y + h) * S < kGlVramH * S ? (y + h) * S : kGlVramH * S;
  if (r1 <= r0 || x1 <= x0) return;
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.wide[slot].fbo);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, r0 < 0 ? 0 : r0, x1 - x0, r1 - (r0 < 0 ? 0 : r0));
  // Bit 15 of the colour goes into both alpha and the stencil, so mask checks agree with the
  // cleared pixels.
  glClearColor((float)(colour & 31) / 31.0f, (float)((colour >> 5) & 31) / 31.0f,
               (float)((colour >> 10) & 31) / 31.0f, (colour & 0x8000) ? 1.0f : 0.0f);
  glClearStencil((colour & 0x8000) ? 1 : 0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  gl_restore_state();
}

void glb_wide_clear(int32_t base, int32_t y, int32_t h, uint16_t colour) {
  if (!g_gl.raster_ok || g_gl.ws_ablate == 1) return;
  gl_flush_textured();
  clear_rows(base, y, h, colour, 0, g_gl.wide_w * g_gl.scale);
}

// Bit 0 of sides selects the left margin and bit 1 the right. At width 426, offset 53 and scale 2,
// the left covers 0 to 106 and the right 746 to 852. Without margins, or without a centre between
// them, nothing is cleared.
void glb_wide_clear_margins(int32_t base, int32_t y, int32_t h, uint16_t colour, int32_t sides) {
  if (!g_gl.raster_ok || g_gl.ws_ablate == 1) return;
  const int32_t S = g_gl.scale, W = g_gl.wide_w * S, O = g_gl.wide_off * S;
  if (g_gl.wide_off <= 0 || 2 * O >= W) return;
  gl_flush_textured();
  if (sides & 1) clear_rows(base, y, h, colour, 0, O);
  if (sides & 2) clear_rows(base, y, h, colour, W - O, W);
}

// The centre of a slot from the colour target, before its contents are used.
void gl_wide_fast_copy(int32_t slot) {
  const int32_t W = g_gl.wide_w, O = g_gl.wide_off, S = g_gl.scale;
  if (!g_gl.wide_fast || W <= 0 || 2 * O >= W) return;
  const int32_t base = g_gl.wide[slot].base;
  g_glp.BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  g_glp.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.wide[slot].fbo);
  g_glp.BlitFramebuffer(base * S, 0, (base + W - 2 * O) * S, kGlVramH * S, O * S, 0, (W - O) * S,
                        kGlVramH * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rows [row0, row0 + rows) of a slot as 0xFFRRGGBB words, `stride` bytes apart.
static void read_slot_rows(int32_t slot, int32_t row0, int32_t rows, uint32_t* dst,
                           int32_t stride) {
  const int32_t w = g_gl.wide_w * g_gl.scale;
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.wide[slot].fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // The row length counts pixels, so the byte stride is divided by 4 and must be a multiple of 4.
  // It is reset after the read because it would affect later ones.
  glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
  glReadPixels(0, row0, w, rows, GL_BGRA, GL_UNSIGNED_BYTE, dst);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  for (int32_t r = 0; r < rows; ++r) {
    uint32_t* row = (uint32_t*)((uint8_t*)dst + (size_t)r * (size_t)stride);
    // Alpha held the mask bit, so it is forced to opaque for display.
    for (int32_t x = 0; x < w; ++x) row[x] |= 0xFF000000u;
  }
}

// Batches are drawn before the copy so that both the centre in the colour target and the margins
// in the slot are complete when it runs. Returns -1 when there is nothing to read.
static int32_t prepare_slot(int32_t base) {
  if (!g_gl.raster_ok || !g_gl.ctx || g_gl.wide_w <= 0) return -1;
  const int32_t slot = gl_wide_slot_for(base);
  if (slot < 0) return -1;
  gl_draw_batches();
  gl_flush_cpu_upload();
  gl_wide_fast_copy(slot);
  glFinish();
  return slot;
}

// Returns the number of pixels written, or 0 if there were none. dst must hold the clipped rows at
// the given stride.
int32_t glb_render_wide_display(uint32_t* dst, int32_t stride, int32_t base, int32_t y, int32_t h) {
  const int32_t slot = prepare_slot(base);
  if (slot < 0 || !dst) return 0;
  const int32_t S = g_gl.scale;
  const int32_t row0 = y * S < 0 ? 0 : y * S;
  // Rows past the bottom of VRAM are dropped: with a height of 512 and scale 1, y 480 and h 240
  // leave 32 rows.
  const int32_t rows = h * S < kGlVramH * S - y * S ? h * S : kGlVramH * S - y * S;
  if (rows <= 0) return 0;
  read_slot_rows(slot, row0, rows, dst, stride);
  return g_gl.wide_w * S * rows;
}

int32_t glb_wide_dump_full(uint32_t* dst, int32_t capacity, uint32_t* out_w, uint32_t* out_h,
                           int32_t base) {
  const int32_t slot = prepare_slot(base);
  if (slot < 0 || !dst) return 0;
  const int32_t S = g_gl.scale, w = g_gl.wide_w * S;
  int32_t rows = kGlVramH * S;
  // Capacity is in pixels and is cut to whole rows: 1000 at width 426 gives 2 rows, or 852 pixels.
  // Zero or less means no limit, so dst must then hold the full image.
  if (capacity > 0 && capacity < w * rows) rows = capacity / w;
  if (rows <= 0) return 0;
  read_slot_rows(slot, 0, rows, dst, w * 4);
  if (out_w) *out_w = (uint32_t)w;
  if (out_h) *out_h = (uint32_t)rows;
  return w * rows;
}

// While this is on, centre primitives can be missing from the slots; after switching it off, the
// centre is complete again once those primitives have been redrawn.
void gl_renderer_set_wide_fast(int on) {
  g_gl.wide_fast = on != 0;
}
int gl_renderer_get_wide_fast(void) {
  return g_gl.wide_fast ? 1 : 0;
}
void gl_renderer_set_ws_ablate(int mode) {
  // Mode 1 stops redraws, fills and clears, 2 leaves out the repeated batch draws, and 3 keeps
  // them away from the wide target. Other values fall back to 0, the normal path.
  g_gl.ws_ablate = (mode >= 0 && mode <= 3) ? mode : 0;
}
int gl_renderer_get_ws_ablate(void) {
  return g_gl.ws_ablate;
}
