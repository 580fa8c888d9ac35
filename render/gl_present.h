// The OpenGL presenter: one frame into the window per present of the front end, from the
// colour target, a wide target, a CPU picture or black; its settings, temporal frame blending,
// the on-screen images and screenshots, and the geometry of the picture in the window.
#pragma once

#include <stdint.h>

struct GlRectI {
  int32_t x, y, w, h;  // GL window coordinates, origin bottom left
};

// ---- Settings ----
void gl_renderer_set_display_aspect(int num, int den);   // either not positive: 4:3
void gl_renderer_set_scanlines(int on, float strength);  // strength clamped to 0..1
int gl_renderer_get_scanlines(float* strength);
// Movie filter for CPU pictures shown with the filter flag: 0 nearest, 1 bilinear, 2 sharp
// bilinear, 3 bicubic; other values are ignored.
void gl_renderer_set_fmv_filter(uint32_t mode);
// RGBA8 rows, top first. Always drops the old bezel; no pixels or an empty size -> 1 (no
// bezel); no context or no pipeline -> 0.
int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height);
int gl_renderer_has_bezel(void);
// Screenshots are written inside this folder ("." until set); a requested path must be a
// relative name inside it.
void gl_renderer_set_screenshot_dir(const char* dir);

// ---- Presents ----
// VRAM rectangle [x, x+w) x [y, y+h) of the colour target, at the display aspect or forced 4:3.
void gl_renderer_present_vram(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int linear,
                              int forced_43);
// Rows [y, y+h) of the wide target of the display buffer at base x -> 1 shown or skipped, 0
// when it cannot (no context, no pipeline, no wide width, no slot).
int gl_renderer_present_wide_fbo(uint32_t base_x, uint32_t y, uint32_t h, int linear);
// A CPU picture of 0xAARRGGBB words, row 0 on top; when 0 < active_width < width only the first
// active_width columns are shown.
void gl_renderer_present(const uint32_t* pixels, int32_t width, int32_t height, int linear,
                         int forced_43, int32_t active_width);
void gl_renderer_present_blank(void);
// Shows the held frame again -> 1, or 0 when nothing is held or there is no context or window.
int gl_renderer_present_hold_last(void);
// The next eight presents are drawn in full; the held frame and the blend capture are dropped.
void gl_renderer_invalidate_present(void);

// ---- Temporal frame blending ----
void gl_renderer_set_interpolation(int enabled, int mode, double host_hz, double target_hz,
                                   double source_hz);
void gl_renderer_set_interpolation_suspended(int on);
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz,
                                    double* target_hz, uint64_t* blended_swaps);

// ---- Geometry (integer arithmetic) ----
// The display rectangle in a window of ww x wh pixels: forced 4:3 or the display aspect,
// as large as fits, centred.
GlRectI gl_present_display_rect(int32_t ww, int32_t wh, int forced_43);
// A CPU picture lower than 192 lines keeps its height relative to 240 lines, centred in the
// display rectangle; taller pictures fill it.
GlRectI gl_present_picture_rect(const GlRectI& display, int32_t picture_height);
// The held window copy (tw x th) fitted into the window by its own aspect.
GlRectI gl_present_hold_rect(int32_t tw, int32_t th, int32_t ww, int32_t wh);

// ---- On-screen images ----
struct GlOsdPlace {
  int32_t x, y_top, w, h;  // drawn position (y from the top) and size
};
// Integer enlargement of the on-screen images for a window wh lines high: wh / 480, 1..8.
int32_t gl_osd_scale(int32_t wh);
GlOsdPlace gl_osd_place_toast(int32_t iw, int32_t ih, int32_t ww, int32_t wh);
GlOsdPlace gl_osd_place_volume(int32_t iw, int32_t ih, int32_t ww, int32_t wh);
GlOsdPlace gl_osd_place_rewind(int32_t iw, int32_t ih, int32_t ww, int32_t wh, float slide);
