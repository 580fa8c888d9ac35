// OpenGL backend: which copy of VRAM is the authority, and moving pixels between them.
//
// Regimes: GL-authoritative (raster_ok, dual off): drawing happens on the GPU only and sets
// gpu_dirty; the CPU copy is refreshed by read-back when the CPU side reads VRAM. Dual raster
// (raster_ok, dual on): the software rasteriser draws the CPU copy first, which stays the
// authority; nothing is read back. Software only (raster_ok false). CPU writes always land in
// the CPU copy first and are queued for upload in the first two regimes.
//
// Invariants: every queued rectangle lies inside VRAM; the pack region holds every colour
// target pixel drawn since the raw mirror was last packed from it; the raw mirror and the
// colour target agree outside that region. In 24-bit display mode the recorded band holds
// movie pixels that were never uploaded: the CPU copy is the authority there, so the band is
// uploaded before any read-back and when the display leaves 24-bit mode.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/frame_count.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "host/netplay_hooks.h"
#include "render/gl_backend.h"
#include "render/gl_state.h"
#include "render/sw_backend.h"

// ---- Coherence ring ----

static GlCoherenceRecord* s_coh = nullptr;  // allocated at the first record
// Counts all records ever stored and never wraps back to the ring size; the slot is this number
// modulo kGlCohRing.
static uint64_t s_coh_total = 0;

// Appends one event with inclusive corners. If the allocation fails the event is lost, the total
// does not advance, and the next call tries to allocate again.
void gl_coh_record(int kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!s_coh) {
    s_coh = (GlCoherenceRecord*)calloc(kGlCohRing, sizeof(GlCoherenceRecord));
    if (!s_coh) return;
  }
  GlCoherenceRecord& r = s_coh[s_coh_total % kGlCohRing];
  r.frame = (uint32_t)s_frame_count;
  r.kind = (uint8_t)kind;
  r.x0 = (int16_t)x0, r.y0 = (int16_t)y0, r.x1 = (int16_t)x1, r.y1 = (int16_t)y1;
  ++s_coh_total;
}

uint64_t gl_renderer_coh_total(void) {
  return s_coh_total;
}

// i is an absolute record number, not a slot. Only the newest kGlCohRing records can be read: with
// a ring of N and a total of N + 3, record 3 is the oldest available and 2 is refused because its
// slot has been reused.
int gl_renderer_coh_get(uint64_t i, GlCoherenceRecord* out) {
  if (!out || !s_coh || i >= s_coh_total || s_coh_total - i > (uint64_t)kGlCohRing) return 0;
  *out = s_coh[i % kGlCohRing];
  return 1;
}

// ---- Present-dirty tiles ----

void gl_mark_present_dirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Corners are inclusive and may lie outside VRAM; a rectangle wholly outside ends up inverted
  // and marks nothing.
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > kGlVramW - 1) x1 = kGlVramW - 1;
  if (y1 > kGlVramH - 1) y1 = kGlVramH - 1;
  if (x1 < x0 || y1 < y0) return;
  const int32_t c0 = x0 >> 4, c1 = x1 >> 4;
  // One bit per 16-pixel column and one word per 16-line row. x from 20 to 50 covers columns 1 to
  // 3, giving ((1 << 3) - 1) << 1 = 0xE. A full-width span is handled apart because shifting a
  // 64-bit value by 64 is undefined.
  const uint64_t bits = (c1 - c0 == 63) ? ~0ull : (((1ull << (c1 - c0 + 1)) - 1) << c0);
  for (int32_t r = y0 >> 4; r <= (y1 >> 4); ++r) g_gl.present_dirty[r] |= bits;
  ++g_gl.dirty_marks;
}

// Only asks and clears nothing. A hit means some tile touched by the rectangle is dirty, which may
// be due to a neighbouring pixel in the same 16x16 tile. Without the GL pipeline the answer is 0.
int gl_renderer_present_rect_dirty(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!g_gl.raster_ok || w <= 0 || h <= 0) return 0;
  int32_t x0 = x, y0 = y, x1 = x + w - 1, y1 = y + h - 1;
  if (x1 < 0 || y1 < 0 || x0 >= kGlVramW || y0 >= kGlVramH) return 0;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > kGlVramW - 1) x1 = kGlVramW - 1;
  if (y1 > kGlVramH - 1) y1 = kGlVramH - 1;
  const int32_t c0 = x0 >> 4, c1 = x1 >> 4;
  const uint64_t bits = (c1 - c0 == 63) ? ~0ull : (((1ull << (c1 - c0 + 1)) - 1) << c0);
  for (int32_t r = y0 >> 4; r <= (y1 >> 4); ++r)
    if (g_gl.present_dirty[r] & bits) return 1;
  return 0;
}

// Works on whole tiles: a rectangle that covers only part of a tile still clears that tile's bit,
// including marks made by pixels outside the rectangle.
void gl_clear_present_dirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > kGlVramW - 1) x1 = kGlVramW - 1;
  if (y1 > kGlVramH - 1) y1 = kGlVramH - 1;
  if (x1 < x0 || y1 < y0) return;
  const int32_t c0 = x0 >> 4, c1 = x1 >> 4;
  const uint64_t bits = (c1 - c0 == 63) ? ~0ull : (((1ull << (c1 - c0 + 1)) - 1) << c0);
  for (int32_t r = y0 >> 4; r <= (y1 >> 4); ++r) g_gl.present_dirty[r] &= ~bits;
}

// Rows here are tile rows of 16 lines, inclusive at both ends and clamped to the table.
void gl_clear_present_dirty_rows(int32_t row0, int32_t row1) {
  if (row0 < 0) row0 = 0;
  if (row1 > kGlTileRows - 1) row1 = kGlTileRows - 1;
  for (int32_t r = row0; r <= row1; ++r) g_gl.present_dirty[r] = 0;
}

bool gl_present_rows_dirty(int32_t row0, int32_t row1) {
  if (row0 < 0) row0 = 0;
  if (row1 > kGlTileRows - 1) row1 = kGlTileRows - 1;
  for (int32_t r = row0; r <= row1; ++r)
    if (g_gl.present_dirty[r]) return true;
  return false;
}

// Makes the next presents start from nothing: every tile is dirty, the remembered path and hold
// are cleared, and the blend captures are dropped so that no old picture is faded in.
void gl_present_invalidate(void) {
  for (uint64_t& row : g_gl.present_dirty) row = ~0ull;
  g_gl.last_present_path = GL_PATH_NONE;
  g_gl.forced_full_presents = 8;
  g_gl.hold_kind = 0;
  gl_blend_drop();
}

// ---- Pack region ----

void gl_pack_grow(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  GlRect& p = g_gl.pack;
  if (!p.valid) {
    p = GlRect{x0, y0, x1, y1, true};
    return;
  }
  if (x0 < p.x0) p.x0 = x0;
  if (y0 < p.y0) p.y0 = y0;
  if (x1 > p.x1) p.x1 = x1;
  if (y1 > p.y1) p.y1 = y1;
}

// Redraws the region of the raw mirror from the colour target, turning scaled colour back into
// 16-bit words at VRAM size. Code that reads raw_fbo calls this first, or it would see words from
// before the latest drawing.
void gl_pack_flush(void) {
  if (!g_gl.raster_ok || !g_gl.pack.valid) return;
  const GlRect r = g_gl.pack;
  gl_coh_record(GL_COH_PACK, r.x0, r.y0, r.x1, r.y1);
  g_gl.pack.valid = false;
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
  glViewport(0, 0, kGlVramW, kGlVramH);
  glEnable(GL_SCISSOR_TEST);
  // The triangle covers the full viewport; the scissor confines it to the region. The corners are
  // inclusive, hence the + 1.
  glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
  g_glp.UseProgram(g_gl.prog_pack);
  g_glp.ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.hr_tex);
  g_glp.BindVertexArray(g_gl.vao_empty);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_restore_state();
}

// ---- Upload queue ----

void gl_up_add(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x1 > kGlVramW - 1) x1 = kGlVramW - 1;
  if (y1 > kGlVramH - 1) y1 = kGlVramH - 1;
  if (x1 < x0 || y1 < y0) return;
  for (int32_t i = 0; i < g_gl.up_count; ++i) {
    GlUploadRect& e = g_gl.up[i];
    // Already covered by an entry, so nothing needs adding.
    if (e.x0 <= x0 && e.y0 <= y0 && e.x1 >= x1 && e.y1 >= y1) return;
    if (x0 <= e.x0 && y0 <= e.y0 && x1 >= e.x1 && y1 >= e.y1) {
      e = GlUploadRect{x0, y0, x1, y1, 1};
      return;
    }
    // Same rows and touching or overlapping: the entry grows sideways. {0,0,15,0} followed by
    // {16,0,31,0} becomes {0,0,31,0}, which keeps a run of single-word writes in one entry. The
    // next test does the same for equal columns.
    if (e.y0 == y0 && e.y1 == y1 && e.x1 >= x0 - 1 && x1 + 1 >= e.x0) {
      if (x0 < e.x0) e.x0 = x0;
      if (x1 > e.x1) e.x1 = x1;
      return;
    }
    if (e.x0 == x0 && e.x1 == x1 && e.y1 >= y0 - 1 && y1 + 1 >= e.y0) {
      if (y0 < e.y0) e.y0 = y0;
      if (y1 > e.y1) e.y1 = y1;
      return;
    }
  }
  // A full queue is emptied by uploading it. Without the pipeline a flush would do nothing, so the
  // entries collapse into one bounding box instead; the CPU copy is the only authority then, and
  // covering extra pixels does no harm.
  if (g_gl.up_count == kGlUploadMax) {
    if (g_gl.raster_ok) {
      gl_flush_cpu_upload();
    } else {
      GlUploadRect b{x0, y0, x1, y1, 1};
      for (const GlUploadRect& e : g_gl.up) {
        if (e.x0 < b.x0) b.x0 = e.x0;
        if (e.y0 < b.y0) b.y0 = e.y0;
        if (e.x1 > b.x1) b.x1 = e.x1;
        if (e.y1 > b.y1) b.y1 = e.y1;
      }
      g_gl.up[0] = b;
      g_gl.up_count = 1;
      return;
    }
  }
  g_gl.up[g_gl.up_count++] = GlUploadRect{x0, y0, x1, y1, 1};
}

// VRAM addresses wrap, so a transfer crossing the right or bottom edge is split into up to four
// rectangles. In a VRAM 1024 wide, x = 1000 and w = 64 give wa = 24 at the right edge and wb = 40
// starting at column 0.
void gl_up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  x &= kGlVramW - 1;
  y &= kGlVramH - 1;
  if (w > kGlVramW) w = kGlVramW;
  if (h > kGlVramH) h = kGlVramH;
  const int32_t wa = x + w > kGlVramW ? kGlVramW - x : w, wb = w - wa;
  const int32_t ha = y + h > kGlVramH ? kGlVramH - y : h, hb = h - ha;
  gl_up_add(x, y, x + wa - 1, y + ha - 1);
  if (wb > 0) gl_up_add(0, y, wb - 1, y + ha - 1);
  if (hb > 0) gl_up_add(x, 0, x + wa - 1, hb - 1);
  if (wb > 0 && hb > 0) gl_up_add(0, 0, wb - 1, hb - 1);
}

// The environment is read on the first call and the answer kept, so a later change of the variable
// has no effect.
static int perf_switch(void) {
  static int s_on = -1;
  if (s_on < 0) {
    const char* e = getenv("PSX_RUNTIME_PERF_DIAG");
    s_on = (e && e[0] && e[0] != '0') ? 1 : 0;
  }
  return s_on;
}

// Sends the queued rectangles to the GPU in two stages: first into the unscaled colour texture and
// the raw mirror, then from the colour texture into the scaled colour target. Writing both copies
// here keeps them in agreement without growing the pack region.
void gl_flush_cpu_upload(void) {
  if (g_gl.up_count == 0 || !g_gl.raster_ok) return;
  const bool perf = perf_switch() != 0;
  if (perf) {
    ++g_gl.perf_flushes;
    g_gl.perf_rects += (uint64_t)g_gl.up_count;
  }
  // Primitives batched before these CPU writes must reach the colour target first, or they would
  // be drawn over the newer pixels.
  gl_draw_batches();
  GlUploadRect q[kGlUploadMax];
  const int32_t n = g_gl.up_count;
  // Works on a copy with the live queue already emptied, so both stages below see the same
  // rectangles.
  memcpy(q, g_gl.up, sizeof q);
  g_gl.up_count = 0;

  const int32_t S = g_gl.scale;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  for (int32_t i = 0; i < n; ++i) {
    const GlUploadRect& r = q[i];
    const int32_t w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (perf) g_gl.perf_pixels += (uint64_t)w * (uint64_t)h;
    gl_coh_record(GL_COH_UPLOAD, r.x0, r.y0, r.x1, r.y1);
    gl_mark_present_dirty(r.x0, r.y0, r.x1, r.y1);
    const uint64_t t0 = perf ? SDL_GetPerformanceCounter() : 0;
    // conv has room for four bytes per VRAM pixel, so any rectangle inside VRAM fits.
    uint8_t* o = g_gl.conv;
    for (int32_t y = r.y0; y <= r.y1; ++y) {
      const uint16_t* row = g_gl.vram + (size_t)y * kGlVramW;
      for (int32_t x = r.x0; x <= r.x1; ++x, o += 4) {
        const uint16_t p = row[x];
        // Five-bit channels move to the top of a byte, and bit 15 becomes alpha: 0x801F gives
        // (248, 0, 0, 255) and 0x7FFF gives (248, 248, 248, 0).
        o[0] = (uint8_t)((p & 31) << 3);
        o[1] = (uint8_t)(((p >> 5) & 31) << 3);
        o[2] = (uint8_t)(((p >> 10) & 31) << 3);
        o[3] = (p & 0x8000) ? 255 : 0;
      }
    }
    const uint64_t t1 = perf ? SDL_GetPerformanceCounter() : 0;
    glBindTexture(GL_TEXTURE_2D, g_gl.up_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g_gl.conv);
    glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
    // The raw words are read in place from the CPU copy, whose lines are a full VRAM width apart.
    // The converted pixels above are tightly packed, so the row length returns to 0 for them.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, kGlVramW);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                    g_gl.vram + (size_t)r.y0 * kGlVramW + r.x0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (perf) {
      const uint64_t t2 = SDL_GetPerformanceCounter();
      g_gl.perf_conv_ticks += t1 - t0;
      g_gl.perf_upload_ticks += t2 - t1;
    }
  }

  const uint64_t tb = perf ? SDL_GetPerformanceCounter() : 0;
  gl_bind_colour_target();
  glDisable(GL_BLEND);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  g_glp.UseProgram(g_gl.prog_blit);
  g_glp.ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.up_tex);
  g_glp.Uniform1i(g_gl.blit_div, S);
  g_glp.Uniform2i(g_gl.blit_off, 0, 0);
  g_glp.Uniform1i(g_gl.blit_maskset, 0);
  for (int32_t i = 0; i < n; ++i) {
    const GlUploadRect& r = q[i];
    // The scissor is in scaled pixels while the quad below stays in VRAM units: at scale 4, x0 =
    // 10 starts at pixel 40.
    glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
    for (int pass = 1; pass <= 2; ++pass) {
      // Each rectangle is drawn twice, the first pass writing stencil 0 and the second 1, with the
      // pass number handed to the shader. Stencil bit 0 is thus rewritten together with the
      // colour.
      glStencilFunc(GL_ALWAYS, pass == 1 ? 0 : 1, 1);
      g_glp.Uniform1i(g_gl.blit_stp, pass);
      gl_full_quad((float)r.x0, (float)r.y0, (float)(r.x1 + 1), (float)(r.y1 + 1));
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_restore_state();
  if (perf) g_gl.perf_blit_ticks += SDL_GetPerformanceCounter() - tb;
}

// Unlike the plain flush, this draws pending batches even when the upload queue is empty.
void gl_renderer_flush_cpu_uploads(void) {
  if (!g_gl.raster_ok) return;
  gl_draw_batches();
  gl_flush_cpu_upload();
}

// ---- Read-back ----

// The movie band is the CPU copy's: put it on the GPU before the GPU's pixels come back.
static void upload_depth24_band(void) {
  if (!g_gl.d24_band.valid) return;
  const GlRect& b = g_gl.d24_band;
  gl_up_add(b.x0, b.y0, b.x1, b.y1);
}

// Refreshes the CPU copy if the GPU has drawn since the last read-back; otherwise it returns at
// once. The whole of VRAM is read, so a run of CPU reads with no drawing between them pays only
// for the first.
void gl_renderer_sync_cpu(void) {
  if (!g_gl.raster_ok || !g_gl.gpu_dirty) return;
  // With dual raster or netplay the CPU copy stays the authority, so the flag is cleared and no
  // pixels are fetched.
  if (g_gl.cpu_auth_dual || psx_netplay_active()) {
    g_gl.gpu_dirty = false;
    return;
  }
  // The order matters. Batches, movie band and queued writes must all be on the GPU and packed
  // into the raw mirror before the read, because the read overwrites every CPU word, including any
  // still waiting to be uploaded.
  gl_draw_batches();
  upload_depth24_band();
  gl_flush_cpu_upload();
  gl_pack_flush();
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, kGlVramW, kGlVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, g_gl.vram);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  g_gl.gpu_dirty = false;
  gl_coh_record(GL_COH_READBACK, 0, 0, kGlVramW - 1, kGlVramH - 1);
}

// Turning dual raster on also cancels a pending read-back, since the CPU copy is the authority
// from then on.
void gl_renderer_set_cpu_auth_dual(int on) {
  g_gl.cpu_auth_dual = on != 0;
  if (on) g_gl.gpu_dirty = false;
}

int gl_renderer_cpu_auth_dual(void) {
  return g_gl.cpu_auth_dual ? 1 : 0;
}

// ---- 24-bit display ----

static GlRect scanout_band(void) {
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int32_t x = di.display_x & (kGlVramW - 1), y = di.display_y & (kGlVramH - 1);
  // A 24-bit pixel takes three bytes and a VRAM word holds two, so the width in words is one and a
  // half times the pixel width, rounded up: 320 pixels need 480 words and 321 need 482. The result
  // may run past the VRAM edge; whoever stores it clamps it.
  int32_t w = (di.width * 3 + 1) / 2, h = di.height;
  if (w < 8) w = 8;
  if (h < 1) h = 1;
  return GlRect{x, y, x + w - 1, y + h - 1, true};
}

// An invalid band is replaced, a valid one grows to the bounding box. The new band is clamped
// first, so the stored one stays inside VRAM and can be queued as it is.
static void band_union(GlRect* into, const GlRect& b) {
  GlRect c = b;
  if (c.x1 > kGlVramW - 1) c.x1 = kGlVramW - 1;
  if (c.y1 > kGlVramH - 1) c.y1 = kGlVramH - 1;
  if (!into->valid) {
    *into = c;
    return;
  }
  if (c.x0 < into->x0) into->x0 = c.x0;
  if (c.y0 < into->y0) into->y0 = c.y0;
  if (c.x1 > into->x1) into->x1 = c.x1;
  if (c.y1 > into->y1) into->y1 = c.y1;
}

// Compares the display mode with the one seen at the last call and acts only on a change. It has
// to run before each CPU write so that the write is treated under the right mode.
void gl_depth24_upload_policy(void) {
  const bool d = gpu_display_is_depth24() != 0, f = g_gl.d24_flag;
  if (d && !f) {
    // The sync returns early when the GPU has drawn nothing new or the CPU copy is the authority,
    // which is why the flush below is called separately.
    gl_renderer_sync_cpu();
    // What was queued before the mode change is ordinary picture data: it goes up now
    // rather than being dropped, since the GPU copy would otherwise lack it for good.
    gl_flush_cpu_upload();
    g_gl.up_count = 0;
    g_gl.d24_band.valid = false;
  } else if (f && !d) {
    // Leaving 24-bit mode: movie pixels that were held back go up now, otherwise the GPU would
    // keep showing what lay there before the movie.
    if (g_gl.d24_band.valid) {
      gl_draw_batches();
      upload_depth24_band();
      const GlRect& b = g_gl.d24_band;
      gl_mark_present_dirty(b.x0, b.y0, b.x1, b.y1);
      g_gl.d24_band.valid = false;
    }
    gl_flush_cpu_upload();
    gpu_depth24_upload_span_reset();
    gl_present_invalidate();
  }
  g_gl.d24_flag = d;
}

// Returns true when a transfer is a movie frame whose upload can be left out, and records the band
// so it can be uploaded later. This applies only in 24-bit mode, and a transfer no larger than 256
// by 256 is uploaded as usual.
bool gl_depth24_skip_transfer(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!g_gl.d24_flag || !gpu_display_is_depth24() || w <= 0 || h <= 0) return false;
  if (w <= 256 && h <= 256) return false;
  const GlRect b = scanout_band();
  const int32_t bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
  if (x > b.x1 || x + w - 1 < b.x0 || y > b.y1 || y + h - 1 < b.y0) return false;
  // For a 320x240 movie the band is 480 by 240 words, so a height from 232 to 256 with a width of
  // at least 360 counts as a frame. Any other overlapping transfer must cover at least half the
  // band's area, here 57600 words; 480x120 just qualifies.
  const bool frame_like = h >= bh - 8 && h <= bh + 16 && w >= bw * 3 / 4;
  if (!frame_like && (int64_t)w * h < (int64_t)bw * bh / 2) return false;
  // A transfer of the whole VRAM is uploaded like ordinary data, and the recorded band starts
  // again from the current scan-out.
  if (w >= kGlVramW && h >= kGlVramH) {
    g_gl.d24_band.valid = false;
    band_union(&g_gl.d24_band, b);
    return false;
  }
  band_union(&g_gl.d24_band, b);
  return true;
}

// ---- CPU-side operations of the table ----

// The 24-bit policy runs before the software write: entering 24-bit mode may read the GPU's
// pixels back, which must not land over the words being written.
void glb_vram_write(int32_t x, int32_t y, uint16_t value) {
  if (g_gl.vram) gl_depth24_upload_policy();
  sw_vram_write(x, y, value);
  if (!g_gl.vram) return;
  // The coordinates wrap as VRAM addresses do, so the queued one-word rectangle lies inside VRAM.
  gl_up_add(x & (kGlVramW - 1), y & (kGlVramH - 1), x & (kGlVramW - 1), y & (kGlVramH - 1));
}

// The software reader sees only the CPU copy, so pixels drawn on the GPU are fetched first. The
// other reading operations below follow the same pattern.
uint16_t glb_vram_read(int32_t x, int32_t y) {
  gl_renderer_sync_cpu();
  return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src) {
  if (g_gl.vram) gl_depth24_upload_policy();
  sw_vram_transfer_in(x, y, w, h, src);
  if (!g_gl.vram) return;
  if (!gl_depth24_skip_transfer(x, y, w, h)) gl_up_add_transfer(x, y, w, h);
  // Recorded whether or not the upload was skipped, so the ring also shows movie frames.
  gl_coh_record(GL_COH_TRANSFER, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
  gl_renderer_sync_cpu();
  sw_vram_transfer_out(x, y, w, h, dst);
}

int32_t glb_render_display(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w,
                           int32_t h) {
  gl_renderer_sync_cpu();
  return sw_render_display(dst, stride, x, y, w, h);
}

int32_t glb_render_display_hires(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w,
                                 int32_t h) {
  gl_renderer_sync_cpu();
  return sw_render_display_hires(dst, stride, x, y, w, h);
}

// ---- State loads and resets ----

void gl_coherence_reset(void) {
  g_gl.pack.valid = false;
  g_gl.up_count = 0;
  g_gl.gpu_dirty = false;
  g_gl.stencil_stale = false;
  for (uint64_t& row : g_gl.present_dirty) row = ~0ull;
  g_gl.last_present_path = -1;
  g_gl.d24_flag = false;
  g_gl.d24_band.valid = false;
}

// Expects the loaded VRAM to be in the CPU copy already, and replaces everything on the GPU with
// it.
void gl_renderer_restage_vram_after_savestate(void) {
  if (!g_gl.raster_ok) return;
  // Primitives batched before the load are drawn now, so the upload covers them instead of the
  // reverse.
  gl_draw_batches();
  g_gl.up_count = 0;
  g_gl.d24_band.valid = false;
  g_gl.d24_flag = false;
  gl_up_add(0, 0, kGlVramW - 1, kGlVramH - 1);
  gl_flush_cpu_upload();
  // The whole colour target now mirrors the CPU copy, so nothing is left to pack.
  g_gl.pack.valid = false;
  g_gl.stencil_stale = false;
  if (gpu_display_is_depth24()) {
    // The flag is set directly so that the next policy call sees no change of mode. Otherwise it
    // would treat the load as entering 24-bit mode and could read GPU pixels back.
    g_gl.d24_flag = true;
    g_gl.d24_band = scanout_band();
    if (g_gl.d24_band.x1 > kGlVramW - 1) g_gl.d24_band.x1 = kGlVramW - 1;
    if (g_gl.d24_band.y1 > kGlVramH - 1) g_gl.d24_band.y1 = kGlVramH - 1;
  }
  if (g_gl.cpu_auth_dual) g_gl.gpu_dirty = false;
}

// ---- Debug read-backs ----

int gl_renderer_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
  if (!g_gl.raster_ok || !g_gl.ctx || !out) return 0;
  // Each bound against what is left of VRAM, so that no sum of a client's numbers can wrap.
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x > kGlVramW - w || y > kGlVramH - h) return 0;
  gl_draw_batches();
  gl_flush_cpu_upload();
  // Growing the region forces these pixels to be packed again, so the result reflects the colour
  // target and not just the mirror.
  gl_pack_grow(x, y, x + w - 1, y + h - 1);
  gl_pack_flush();
  gl_coh_record(GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
  // Rows are 2 * w bytes with no padding. At the default alignment of 4, an odd width such as 3
  // would be padded from 6 to 8 bytes a row and overrun the caller's buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

// Compares the GPU's VRAM with the CPU copy word by word and corrects neither. Returns 0 on
// failure, otherwise the number of samples plus one, so 1 means the two are identical.
int gl_renderer_vram_diff(uint32_t* count, int32_t bbox[4], int32_t sample_xy[16],
                          uint16_t sample_val[16]) {
  if (!g_gl.raster_ok || !g_gl.ctx) return 0;
  uint16_t* gpu = (uint16_t*)malloc((size_t)kGlVramW * kGlVramH * 2);
  if (!gpu) return 0;
  gl_draw_batches();
  gl_flush_cpu_upload();
  gl_pack_grow(0, 0, kGlVramW - 1, kGlVramH - 1);
  gl_pack_flush();
  gl_coh_record(GL_COH_DIFF, 0, 0, kGlVramW - 1, kGlVramH - 1);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(0, 0, kGlVramW, kGlVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  uint32_t n = 0;
  // Starts inverted, so the first difference sets all four sides. With no difference the caller
  // receives it still inverted, with -1 as the far corner.
  int32_t b[4] = {kGlVramW, kGlVramH, -1, -1};
  int samples = 0;
  for (int32_t y = 0; y < kGlVramH; ++y)
    for (int32_t x = 0; x < kGlVramW; ++x) {
      const size_t k = (size_t)y * kGlVramW + x;
      if (gpu[k] == g_gl.vram[k]) continue;
      ++n;
      if (x < b[0]) b[0] = x;
      if (y < b[1]) b[1] = y;
      if (x > b[2]) b[2] = x;
      if (y > b[3]) b[3] = y;
      // Samples are spread out: differences number 1, 978, 1955 and so on, eight at most. Each
      // fills two slots, x then y in one array and the GPU word then the CPU word in the other.
      if (n % 977 == 1 && samples < 8) {
        if (sample_xy) sample_xy[2 * samples] = x, sample_xy[2 * samples + 1] = y;
        if (sample_val)
          sample_val[2 * samples] = gpu[k], sample_val[2 * samples + 1] = g_gl.vram[k];
        ++samples;
      }
    }
  free(gpu);
  if (count) *count = n;
  if (bbox) memcpy(bbox, b, sizeof b);
  return samples + 1;
}

// ---- Diagnostics ----

void gl_renderer_diag(int* gpu_dirty, int32_t uploads[5], int32_t pack[5]) {
  if (gpu_dirty) *gpu_dirty = g_gl.gpu_dirty ? 1 : 0;
  if (uploads) {
    int32_t b[5] = {g_gl.up_count, 0, 0, 0, 0};
    for (int32_t i = 0; i < g_gl.up_count; ++i) {
      const GlUploadRect& e = g_gl.up[i];
      if (i == 0 || e.x0 < b[1]) b[1] = e.x0;
      if (i == 0 || e.y0 < b[2]) b[2] = e.y0;
      if (i == 0 || e.x1 > b[3]) b[3] = e.x1;
      if (i == 0 || e.y1 > b[4]) b[4] = e.y1;
    }
    memcpy(uploads, b, sizeof b);
  }
  if (pack) {
    pack[0] = g_gl.pack.valid ? 1 : 0;
    pack[1] = g_gl.pack.x0, pack[2] = g_gl.pack.y0, pack[3] = g_gl.pack.x1, pack[4] = g_gl.pack.y1;
  }
}
