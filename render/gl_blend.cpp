// OpenGL presenter: temporal frame blending. When the display runs faster than the guest, each
// guest frame is captured into one of two textures and the presenter itself waits for and draws
// every output frame of that frame's interval, cross-fading from the previous capture to the
// current one (no motion estimation). While blending is active the presenter owns the present
// cadence; the output schedule comes from the front end's frame-interpolation schedule.
//
// Captures: valid 0 -> 1 -> 2 -> 2 ...; a capture of another size, source path or 4:3 flag
// starts again at 1. Any change of configuration or suspension, a CPU picture, a blank frame
// and every invalidation drop the captures and reset the schedule.
#include <stdio.h>
#include <stdlib.h>

#include "debug/latency_ring.h"
#include "host/present_cadence.h"
#include "render/gl_present.h"
#include "render/gl_state.h"

namespace {

// One copy of the blending state for the whole process. The configuration half is written by the
// setters at the end of the file; the capture half moves only through gl_blend_capture and
// gl_blend_drop.
struct BlendState {
  bool enabled = false, suspended = false;
  int mode = 0;  // 0 linear, 1 change-adaptive
  // target_hz and source_hz are both 0 while blending is disabled, so the setter can detect a
  // change by comparing them; host_hz keeps whatever was last passed in.
  double host_hz = 0.0, target_hz = 0.0, source_hz = 0.0;
  // valid counts the usable captures, 0 to 2. cur and prev index blend_tex and blend_fbo, and prev
  // means something only when valid is 2.
  int valid = 0, cur = 0, prev = 0;
  // Size in scaled pixels. A drop sets it to 0, which no real capture can match, so the next
  // capture has to rebuild the textures.
  int32_t cap_w = 0, cap_h = 0;
  int32_t path = GL_PATH_NONE;
  bool forced43 = false, linear = false;
  FrameInterpolationSchedule sched = {};
  // Running totals that a drop leaves alone; the diagnostics work on differences between them.
  uint64_t captures = 0, blended = 0;
  bool window_started = false;
  uint64_t window_start = 0, window_captures = 0, window_blended = 0;
  bool diag = false;
};
BlendState s_b;

bool diag_switch(void) {
  const char* v = getenv("PSX_GL_INTERP_DIAG");
  return v && v[0] && v[0] != '0';
}

// Gives both textures storage of the new size, reusing existing names and generating those that
// are 0. The old contents are lost, so the caller sets valid to 0 first. No filter is set here;
// draw_blended sets it before sampling.
bool realloc_captures(int32_t w, int32_t h) {
  for (int i = 0; i < 2; ++i) {
    if (!g_gl.blend_tex[i]) glGenTextures(1, &g_gl.blend_tex[i]);
    glBindTexture(GL_TEXTURE_2D, g_gl.blend_tex[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!g_gl.blend_fbo[i]) g_glp.GenFramebuffers(1, &g_gl.blend_fbo[i]);
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.blend_fbo[i]);
    g_glp.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               g_gl.blend_tex[i], 0);
    const bool ok = g_glp.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) return false;
  }
  return true;
}

// Sleeps until 1 ms before the deadline, then polls the counter.
void wait_until(uint64_t deadline, uint64_t f) {
  // A zero deadline or frequency means there is nothing to wait for; the frequency is also the
  // divisor below.
  if (!f || !deadline) return;
  for (;;) {
    const uint64_t now = SDL_GetPerformanceCounter();
    if (now >= deadline) return;
    // With a 10 MHz counter and 83000 ticks left this gives 8, so the thread sleeps 7 ms. About
    // 1.3 ms then remain, ms becomes 1, and the loop only polls until the deadline.
    const uint64_t ms = (deadline - now) * 1000 / f;
    if (ms >= 2) psx_host_sleep_ms((uint32_t)(ms - 1 > 1000000 ? 1000000 : ms - 1));
  }
}

// Draws one output frame from the captures and swaps. It changes no capture state, so it can run
// many times per guest frame with different fractions.
void draw_blended(float fraction) {
  int32_t ww, wh;
  gl_window_size(&ww, &wh);
  const GlRectI d = gl_present_display_rect(ww, wh, s_b.forced43);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, ww, wh);
  // The window is cleared only when the picture leaves part of it uncovered.
  if (!(d.x == 0 && d.y == 0 && d.w == ww && d.h == wh)) gl_present_clear_window(ww, wh);
  gl_present_draw_bezel(ww, wh, d.x, d.y, d.w, d.h);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(d.x, d.y, d.w, d.h);
  const GLint f = s_b.linear ? GL_LINEAR : GL_NEAREST;
  // With a single capture both samplers get the same texture, so the frame after a reset is
  // cross-faded with itself instead of with stale pixels.
  const GLuint prev = g_gl.blend_tex[s_b.valid == 2 ? s_b.prev : s_b.cur];
  const GLuint curr = g_gl.blend_tex[s_b.cur];
  g_glp.ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, prev);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
  g_glp.ActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, curr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
  const GlBlendUniforms& u = g_gl.blend_u;
  g_glp.UseProgram(g_gl.prog_blend);
  g_glp.Uniform1i(u.prev, 0);
  g_glp.Uniform1i(u.curr, 1);
  g_glp.Uniform1f(u.alpha, fraction);
  g_glp.Uniform1i(u.mode, s_b.mode);
  g_glp.Uniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
  gl_present_set_scanlines(u.scanline, u.scan_strength, u.scan_lines, u.scan_scale,
                           (float)s_b.cap_h, (float)d.h, (float)s_b.cap_h);
  g_glp.BindVertexArray(g_gl.vao_empty);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // Unit 1 is still active at this point. It is unbound first, then unit 0 is selected and
  // unbound, so later code that binds without choosing a unit works on unit 0.
  glBindTexture(GL_TEXTURE_2D, 0);
  g_glp.ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_restore_state();
  gl_pres_record(GL_PATH_BLEND, 0, 0, s_b.cap_w, s_b.cap_h, d.x, d.y, d.w, d.h);
  gl_swap_with_osd();
  ++s_b.blended;
}

// The first call only opens the window. Later calls print once at least five seconds have passed,
// dividing by the time really elapsed: 150 captures in 5.0 s print as 30.00. While the switch is
// off the window stays open, so the first report after turning it on averages over the whole time
// since then.
void cadence_diagnostics(uint64_t f) {
  const uint64_t now = SDL_GetPerformanceCounter();
  if (!s_b.window_started) {
    s_b.window_started = true;
    s_b.window_start = now, s_b.window_captures = s_b.captures, s_b.window_blended = s_b.blended;
    return;
  }
  if (!s_b.diag || !f || now - s_b.window_start < 5 * f) return;
  const double secs = (double)(now - s_b.window_start) / (double)f;
  printf(
      "psxtrelvik: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
      (double)(s_b.captures - s_b.window_captures) / secs,
      (double)(s_b.blended - s_b.window_blended) / secs);
  fflush(stdout);
  s_b.window_start = now, s_b.window_captures = s_b.captures, s_b.window_blended = s_b.blended;
}

}  // namespace

// Forgets the captured pictures but keeps the GL names and the configuration. The function makes
// no GL call of its own.
void gl_blend_drop(void) {
  s_b.valid = 0;
  s_b.cap_w = s_b.cap_h = 0;
  s_b.path = GL_PATH_NONE;
  frame_interpolation_schedule_reset(&s_b.sched);
}

// Zeroes the names without deleting the objects, so it belongs after the context that owned them
// is gone; with a live context they would leak.
void gl_blend_forget(void) {
  gl_blend_drop();
  g_gl.blend_tex[0] = g_gl.blend_tex[1] = 0;
  g_gl.blend_fbo[0] = g_gl.blend_fbo[1] = 0;
}

bool gl_blend_active(void) {
  return g_gl.ctx && s_b.enabled && !s_b.suspended;
}

// Copies a rectangle of src_fbo into the next capture texture. x, y, w and h are in unscaled units
// and are multiplied by the internal scale, so 320x240 at scale 4 gives a 1280x960 capture.
// Returns false, with nothing captured, when blending is inactive, the rectangle is empty or the
// textures cannot be made.
bool gl_blend_capture(GLuint src_fbo, int32_t x, int32_t y, int32_t w, int32_t h, bool linear,
                      bool forced43, int32_t path) {
  if (h < 1 || w < 1 || !src_fbo || !gl_blend_active()) return false;
  const int32_t S = g_gl.scale < 1 ? 1 : g_gl.scale;
  const int32_t cw = w * S, ch = h * S;
  if (cw != s_b.cap_w || ch != s_b.cap_h || path != s_b.path || forced43 != s_b.forced43) {
    s_b.valid = 0;
    s_b.cur = s_b.prev = 0;
    if (!realloc_captures(cw, ch)) {
      fprintf(stderr, "psxtrelvik: GL blend capture of %dx%d could not be made\n", cw, ch);
      gl_blend_drop();
      return false;
    }
    s_b.cap_w = cw, s_b.cap_h = ch;
  }
  // The first capture goes to texture 0, the second to the other one, and from then on the older
  // of the two is overwritten. The sequence is 0, 1, 0, 1, and the current picture always survives
  // as the next previous one.
  const int dst = s_b.valid == 0 ? 0 : (s_b.valid == 1 ? 1 - s_b.cur : s_b.prev);
  g_glp.BindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
  g_glp.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.blend_fbo[dst]);
  g_glp.BlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (s_b.valid) {
    // prev takes the old cur before cur moves to dst below; the other order would make both name
    // the new picture.
    s_b.prev = s_b.cur;
    s_b.valid = 2;
  } else {
    s_b.valid = 1;
  }
  s_b.cur = dst;
  s_b.linear = linear, s_b.forced43 = forced43, s_b.path = path;
  ++s_b.captures;
  return true;
}

// Blocks for the whole output interval of one guest frame: wait for each deadline, draw, then wait
// for the end of the schedule. When there is no capture to draw, the waits still happen, so the
// pacing holds.
void gl_blend_present_interval(void) {
  const uint64_t f = SDL_GetPerformanceFrequency();
  if (!frame_interpolation_schedule_begin(&s_b.sched, SDL_GetPerformanceCounter(), f, s_b.source_hz,
                                          s_b.target_hz))
    return;
  uint64_t deadline = 0;
  float fraction = 0.0f;
  while (frame_interpolation_schedule_next(&s_b.sched, SDL_GetPerformanceCounter(), &deadline,
                                           &fraction)) {
    wait_until(deadline, f);
    latency_ring_mark(2);
    if (gl_blend_active() && s_b.valid > 0) draw_blended(fraction);
    latency_ring_mark(3);
  }
  wait_until(frame_interpolation_schedule_end(&s_b.sched), f);
  cadence_diagnostics(f);
}

void gl_renderer_set_interpolation(int enabled, int mode, double host_hz, double target_hz,
                                   double source_hz) {
  // An explicit target wins over the display rate, and a target below the guest rate is raised to
  // it. Host 144 with no target and a source of 60 gives 144; host 50 with source 60 gives 60.
  double target = target_hz > 0.0 ? target_hz : host_hz;
  if (source_hz > target) target = source_hz;
  // A NaN rate fails these comparisons and so disables blending, as does a target above 1000.
  const bool on =
      enabled && source_hz >= 1.0 && source_hz <= 1000.0 && source_hz <= target && target <= 1000.0;
  const double new_target = on ? target : 0.0, new_source = on ? source_hz : 0.0;
  // Only a changed on/off state or rate drops the captures. Switching the mode alone keeps them,
  // and the next draw uses the new mode.
  if (on != s_b.enabled || new_source != s_b.source_hz || new_target != s_b.target_hz)
    gl_blend_drop();
  s_b.enabled = on;
  s_b.host_hz = host_hz;
  s_b.target_hz = new_target;
  s_b.source_hz = new_source;
  s_b.mode = mode == 1 ? 1 : 0;
  s_b.diag = diag_switch();
  if (on)
    printf(
        "psxtrelvik: GL temporal frame blending enabled: %.1f presents/s from %.3f guest "
        "frames/s on the render thread (%s blend; no motion vectors)\n",
        new_target, new_source, s_b.mode == 1 ? "change-adaptive" : "linear");
  else
    printf("psxtrelvik: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
  fflush(stdout);
}

void gl_renderer_set_interpolation_suspended(int on) {
  const bool s = on != 0;
  // Repeating the current state is harmless: the captures go only on a real change.
  if (s != s_b.suspended) gl_blend_drop();
  s_b.suspended = s;
}

int gl_renderer_interpolation_owns_cadence(void) {
  return gl_blend_active() ? 1 : 0;
}

// Any pointer may be null and is then skipped.
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz,
                                    double* target_hz, uint64_t* blended_swaps) {
  if (enabled) *enabled = s_b.enabled ? 1 : 0;
  if (suspended) *suspended = s_b.suspended ? 1 : 0;
  if (valid) *valid = s_b.valid;
  if (host_hz) *host_hz = s_b.host_hz;
  if (target_hz) *target_hz = s_b.target_hz;
  if (blended_swaps) *blended_swaps = s_b.blended;
}
