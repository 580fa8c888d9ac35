// The OpenGL presenter's settings and the geometry of the picture in the window.
#pragma once

#include <stdint.h>

struct GlRectI {
  int32_t x, y, w, h;  // GL window coordinates, origin bottom left
};

void gl_renderer_set_display_aspect(int num, int den);   // either not positive: 4:3
void gl_renderer_set_scanlines(int on, float strength);  // strength clamped to 0..1
int gl_renderer_get_scanlines(float* strength);

// The display rectangle in a window of ww x wh pixels: forced 4:3 or the display aspect,
// as large as fits, centred (integer arithmetic).
GlRectI gl_present_display_rect(int32_t ww, int32_t wh, int forced_43);
// A CPU picture lower than 192 lines keeps its height relative to 240 lines, centred in the
// display rectangle; taller pictures fill it.
GlRectI gl_present_picture_rect(const GlRectI& display, int32_t picture_height);
