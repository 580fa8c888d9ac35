// OpenGL presenter: its settings and where the picture goes in the window.
#include "render/gl_present.h"

static int s_aspect_num = 4, s_aspect_den = 3;
static int s_scanlines_on = 0;
static float s_scanline_strength = 0.5f;

void gl_renderer_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  s_aspect_num = num, s_aspect_den = den;
}

void gl_renderer_set_scanlines(int on, float strength) {
  s_scanlines_on = on != 0;
  // Written so that NaN ends at 0 as well.
  s_scanline_strength = strength > 0.0f ? (strength < 1.0f ? strength : 1.0f) : 0.0f;
}

int gl_renderer_get_scanlines(float* strength) {
  if (strength) *strength = s_scanline_strength;
  return s_scanlines_on;
}

GlRectI gl_present_display_rect(int32_t ww, int32_t wh, int forced_43) {
  const int64_t num = forced_43 ? 4 : s_aspect_num, den = forced_43 ? 3 : s_aspect_den;
  int64_t w = ww, h = (int64_t)ww * den / num;
  if (wh < h) w = (int64_t)wh * num / den, h = wh;
  return GlRectI{(int32_t)((ww - w) / 2), (int32_t)((wh - h) / 2), (int32_t)w, (int32_t)h};
}

GlRectI gl_present_picture_rect(const GlRectI& d, int32_t picture_height) {
  if (picture_height <= 0 || picture_height >= 192) return d;
  int32_t h = (int32_t)((int64_t)picture_height * d.h / 240);
  if (h < 1) h = 1;
  return GlRectI{d.x, d.y + (d.h - h) / 2, d.w, h};
}
