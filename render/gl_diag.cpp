// OpenGL backend: the present ring, the counters read by the debug server and the front end's
// periodic log line, and the backdrop statistics published at every VRAM or wide present.
#include <stdlib.h>
#include <string.h>

#include "debug/frame_count.h"
#include "gpu/ws_aspect_cone_math.h"
#include "render/gl_backend.h"
#include "render/gl_state.h"

// Backdrop statistics of the last present, read by the widescreen debug commands.
int32_t g_bdg_applied = 0;
int32_t g_bdg_prims = 0;
int32_t g_bdg_clearx = 0;
int32_t g_bdg_cur = 0;
int32_t g_bdg_base = 0;
int32_t g_bdg_w = 0;
int32_t g_bdg_off = 0;

// ---- Present ring ----

static GlPresentRecord* s_pres = nullptr;  // allocated at the first record
// Counts every record made, so it is also the absolute index of the next one; its value modulo
// kGlPresRing picks the slot.
static uint64_t s_pres_total = 0;
static int s_probe = -1;  // PSX_GL_PRESENT_PROBE, read at the first record

// Reads one pixel of the framebuffer bound at the call, in GL coordinates with y counted from the
// bottom. The buffer starts at zero, so a read that GL rejects yields black.
static void read_rgb(int32_t x, int32_t y, uint8_t out[3]) {
  uint8_t px[4] = {0, 0, 0, 0};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  out[0] = px[0], out[1] = px[1], out[2] = px[2];
}

void gl_pres_record(int32_t path, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t vx,
                    int32_t vy, int32_t vw, int32_t vh) {
  // If the allocation fails the present goes unrecorded, and the next call tries again.
  if (!s_pres) {
    s_pres = (GlPresentRecord*)calloc(kGlPresRing, sizeof(GlPresentRecord));
    if (!s_pres) return;
  }
  if (s_probe < 0) {
    const char* v = getenv("PSX_GL_PRESENT_PROBE");
    s_probe = (v && v[0] == '1') ? 1 : 0;
  }
  GlPresentRecord r;
  // Clearing the record first makes the probe fields read as zero when the probe is off.
  memset(&r, 0, sizeof r);
  r.frame = (uint32_t)s_frame_count;
  r.time_ms = (uint32_t)SDL_GetTicks();
  r.path = (uint8_t)path;
  r.src_x = (int16_t)sx, r.src_y = (int16_t)sy, r.src_w = (int16_t)sw, r.src_h = (int16_t)sh;
  r.vp_x = (int16_t)vx, r.vp_y = (int16_t)vy, r.vp_w = (int16_t)vw, r.vp_h = (int16_t)vh;
  if (s_probe == 1 && g_gl.ctx) {
    // The error is fetched before the probe issues its own GL calls, so it stems from earlier
    // work.
    r.gl_error = (uint16_t)glGetError();
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
    read_rgb(vx + vw / 2, vy + vh / 2, r.win);
    // Only path 0 also samples the high-resolution target; target_valid tells a real black sample
    // from one never taken.
    if (path == 0 && sw > 0 && sh > 0 && g_gl.hr_fbo) {
      const int32_t S = g_gl.scale;
      g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
      // The source centre is in VRAM pixels and is scaled up: sx 0, sw 320 and scale 2 read column
      // 320.
      read_rgb((sx + sw / 2) * S, (sy + sh / 2) * S, r.target);
      r.target_valid = 1;
    }
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  s_pres[s_pres_total % kGlPresRing] = r;
  ++s_pres_total;
}

uint64_t gl_renderer_pres_total(void) {
  return s_pres_total;
}

int gl_renderer_pres_get(uint64_t i, GlPresentRecord* out) {
  // An index is absolute, and a record older than the ring's length has been overwritten. With
  // kGlPresRing + 5 records made, index 5 is the oldest still readable and index 4 is refused.
  if (!out || !s_pres || i >= s_pres_total || s_pres_total - i > (uint64_t)kGlPresRing) return 0;
  *out = s_pres[i % kGlPresRing];
  return 1;
}

// ---- Backdrop statistics ----

void gl_publish_backdrop_stats(void) {
  g_bdg_applied = (int32_t)g_gl.bd_stretched_draws;
  g_bdg_prims = (int32_t)g_gl.bd_prims;
  g_bdg_clearx = -999999;
  g_bdg_cur = g_gl.wide_cur >= 0 ? 1 : 0;
  g_bdg_base = g_gl.wide_cur_base;
  g_bdg_w = g_gl.wide_w;
  g_bdg_off = g_gl.wide_off;
  // Zeroed after being copied out, so each publish covers only the draws since the one before.
  g_gl.bd_stretched_draws = g_gl.bd_prims = 0;
  psx_ws_dbg_gate_frame_snapshot();
}

// ---- Counters ----

void gl_renderer_runtime_diag(uint64_t out[6]) {
  if (!out) return;
  out[0] = g_gl.perf_flushes, out[1] = g_gl.perf_rects, out[2] = g_gl.perf_pixels;
  out[3] = g_gl.perf_conv_ticks, out[4] = g_gl.perf_upload_ticks, out[5] = g_gl.perf_blit_ticks;
}

int gl_renderer_perf_aggregate(int, GlPerfAggregate* out) {
  if (out) memset(out, 0, sizeof *out);
  return 0;
}

void gl_renderer_present_probe_reset(void) {
  g_gl.present_skips = g_gl.swaps = g_gl.dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks,
                                    int32_t* forced) {
  // The comma keeps the reset under the if, so a counter whose pointer is null keeps counting. The
  // forced count is reported without being reset.
  if (skips) *skips = g_gl.present_skips, g_gl.present_skips = 0;
  if (swaps) *swaps = g_gl.swaps, g_gl.swaps = 0;
  if (marks) *marks = g_gl.dirty_marks, g_gl.dirty_marks = 0;
  if (forced) *forced = g_gl.forced_full_presents;
}
