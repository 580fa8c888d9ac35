/*
 * Test doubles for the host functions around presenting: on-screen images, cadence, screenshots,
 * sleeping and the interpolation schedule. A test sets the answers in the shared state g, and the
 * functions return them and record their calls there. When grabbing is on, the present-done hook
 * copies the window into g, and the pixel reader takes its colours from that copy, so a frame must
 * be presented first.
 */
#include "presenter_fakes.h"

#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/present_shot.h"
#include "render/gl_state.h"
#include "state/psx_rewind.h"
#include "state/savestate_menu.h"

#include <string.h>

namespace fake {

State g;

void reset() {
  g = State();
}

Image solid(int w, int h, uint32_t argb) {
  Image i;
  i.px.assign((size_t)w * h, argb);
  i.w = w, i.h = h, i.shown = true;
  return i;
}

// GL stores the bottom row first, so in a 240-line grab row 119 from the top is stored row 120.
// The position must lie inside the last grab.
uint32_t back_px(int x, int y_top) {
  const int y = g.grab_h - 1 - y_top;
  const uint8_t* p = &g.back[((size_t)y * g.grab_w + x) * 3];
  return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// A hidden image reports null and zero size even if it holds pixels. The pointer handed out is
// into the image's own storage and ends when that is reassigned or reset.
static int give(const Image& i, const uint32_t** px, int* w, int* h) {
  if (px) *px = i.shown ? i.px.data() : nullptr;
  if (w) *w = i.shown ? i.w : 0;
  if (h) *h = i.shown ? i.h : 0;
  return i.shown ? 1 : 0;
}

}  // namespace fake

using fake::g;

int host_osd_needs_present(void) {
  return g.osd_needs;
}
int host_osd_image(const uint32_t** px, int* w, int* h) {
  return fake::give(g.toast, px, w, h);
}
int host_osd_volume_image(const uint32_t** px, int* w, int* h) {
  return fake::give(g.volume, px, w, h);
}
int psx_rewind_overlay_image(const uint32_t** px, int* w, int* h) {
  return fake::give(g.rewind, px, w, h);
}
float psx_rewind_slide(void) {
  return g.slide;
}
int psx_savestate_menu_overlay_image(const uint32_t** px, int* w, int* h) {
  return fake::give(g.menu, px, w, h);
}

void host_osd_present_done(void) {
  ++g.present_done;
  g.done_at.push_back(SDL_GetPerformanceCounter());
  if (!g.grab) return;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(g_gl.window, &w, &h);
  g.grab_w = w, g.grab_h = h;
  g.back.assign((size_t)w * h * 3, 0);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  // RGB rows are stored unpadded: at alignment 4, a 322-pixel row of 966 bytes would take 968 and
  // overrun the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, g.back.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

int psx_present_vsync_owns_cadence(void) {
  return g.vsync_owns;
}

// A request is handed out once; a call without a usable buffer leaves it pending.
int present_shot_take(char* buf, int size) {
  if (!buf || size <= 0 || !g.shot_pending) return 0;
  strncpy(buf, g.shot_path.c_str(), (size_t)size - 1);
  buf[size - 1] = 0;
  g.shot_pending = false;
  return g.shot_target;
}
void present_shot_done(int ok) {
  g.shot_ok = ok;
  ++g.shot_done;
}

void psx_host_sleep_ms(uint32_t ms) {
  g.sleeps.push_back(ms);
  SDL_Delay(ms);
}

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
  ++g.resets;
  if (s) *s = FrameInterpolationSchedule{};
}
// Rewinds the list, so every begin replays the same fractions.
int frame_interpolation_schedule_begin(FrameInterpolationSchedule*, uint64_t, uint64_t, double,
                                       double) {
  ++g.begins;
  g.next_i = 0;
  return g.begin_result;
}
int frame_interpolation_schedule_next(FrameInterpolationSchedule*, uint64_t, uint64_t* deadline,
                                      float* fraction) {
  if (g.next_i >= g.fractions.size()) return 0;
  *deadline = g.next_i < g.deadlines.size() ? g.deadlines[g.next_i] : 0;
  *fraction = g.fractions[g.next_i++];
  return 1;
}
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule*) {
  return g.end_ticks;
}
