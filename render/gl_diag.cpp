// OpenGL backend: counters read by the debug server and the front end's periodic log line.
#include "render/gl_backend.h"
#include "render/gl_state.h"

void gl_renderer_runtime_diag(uint64_t out[6]) {
  if (!out) return;
  out[0] = g_gl.perf_flushes, out[1] = g_gl.perf_rects, out[2] = g_gl.perf_pixels;
  out[3] = g_gl.perf_conv_ticks, out[4] = g_gl.perf_upload_ticks, out[5] = g_gl.perf_blit_ticks;
}

void gl_renderer_present_probe_reset(void) {
  g_gl.present_skips = g_gl.swaps = g_gl.dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks,
                                    int32_t* forced) {
  if (skips) *skips = g_gl.present_skips, g_gl.present_skips = 0;
  if (swaps) *swaps = g_gl.swaps, g_gl.swaps = 0;
  if (marks) *marks = g_gl.dirty_marks, g_gl.dirty_marks = 0;
  if (forced) *forced = g_gl.forced_full_presents;
}
