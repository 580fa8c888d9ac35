// The software rasteriser's state, its settings operations, the three render targets every
// drawing operation goes through, and the backend table.
#include <stdlib.h>

#include "gpu/ws_aspect_cone_math.h"
#include "render/sw_backend.h"
#include "render/sw_internal.h"
#include "render/gl_backend.h"
#include "render/vk_backend.h"

// Null until sw_renderer_init supplies the memory. The buffer belongs to the caller and is not
// freed here.
uint16_t* g_vram = nullptr;
// Inclusive, in 1x pixels.
int32_t g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int32_t g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int32_t g_mask_set_bit = 0, g_mask_check_bit = 0;
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
// Five-bit factors; 16 is what sw_set_color_modulation makes of the 8-bit value 128.
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
int32_t g_raw_texture = 0;
int32_t g_texture_filter = 0;
int32_t g_precise_valid = 0;
// Vertex positions in 16.16 fixed point, at 1x scale.
int32_t g_precise_x16[3] = {0, 0, 0}, g_precise_y16[3] = {0, 0, 0};
int32_t g_perspective_valid = 0;
float g_perspective_q[3] = {0.0f, 0.0f, 0.0f};
// Low u, low v, high u, high v, all inclusive; an axis therefore uses entries axis and axis + 2.
int32_t g_uv_lim[4] = {0, 0, 255, 255};
uint16_t* g_hr = nullptr;
int32_t g_scale = 1;
int32_t g_hr_w = 1024, g_hr_h = 512;

static uint32_t s_perspective_triangles = 0;

uint32_t sw_perspective_triangle_count(void) {
  return s_perspective_triangles;
}

// ---- Settings ----

// The texture filter is a user setting applied once after start-up, so a guest GPU reset
// leaves it as it is.
void sw_renderer_init(uint16_t* vram) {
  g_vram = vram;
  g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
  g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
  g_mask_set_bit = 0, g_mask_check_bit = 0;
  g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
  g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
  g_raw_texture = 0;
}

// Limits the scale to 1..4 and rebuilds the hi-res buffer empty, so its former contents are lost
// even if the scale is unchanged.
void sw_renderer_set_scale(int32_t n) {
  free(g_hr);
  g_hr = nullptr;
  // Done before g_scale changes, because positions on the wide surfaces are multiplied by it.
  sw_wide_drop_all();
  g_scale = n < 1 ? 1 : (n > 4 ? 4 : n);
  g_hr_w = 1024, g_hr_h = 512;
  // Scale 1 has no hi-res buffer; g_hr stays null and the sizes stay 1024 x 512. At scale 4 the
  // allocation is 16 MiB.
  if (g_scale >= 2) {
    g_hr = (uint16_t*)calloc((size_t)1024 * 512 * (size_t)g_scale * (size_t)g_scale,
                             sizeof(uint16_t));
    if (g_hr) {
      g_hr_w = 1024 * g_scale, g_hr_h = 512 * g_scale;
    } else {
      // On a failed allocation the renderer continues at 1x, so callers should read the scale back
      // rather than assume the one requested.
      g_scale = 1;
    }
  }
}

int32_t sw_renderer_scale(void) {
  return g_scale;
}

void sw_set_texture_filter(int32_t on) {
  g_texture_filter = on != 0;
}

int32_t sw_texture_filter(void) {
  return g_texture_filter;
}

void sw_set_semi_transparency(int32_t enabled, int32_t mode) {
  g_semi_trans_enabled = enabled;
  g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int32_t set, int32_t check) {
  g_mask_set_bit = set;
  g_mask_check_bit = check;
}

void sw_set_texture_window(uint32_t value) {
  // Four 5-bit fields, from the lowest: mask x, mask y, offset x, offset y, each in steps of 8
  // texels.
  g_tw_mask_x = (uint8_t)(value & 31);
  g_tw_mask_y = (uint8_t)((value >> 5) & 31);
  g_tw_off_x = (uint8_t)((value >> 10) & 31);
  g_tw_off_y = (uint8_t)((value >> 15) & 31);
}

void sw_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw) {
  // Drops the low three bits, so 255 becomes 31.
  g_mod_r = (uint8_t)((r & 0xFF) >> 3);
  g_mod_g = (uint8_t)((g & 0xFF) >> 3);
  g_mod_b = (uint8_t)((b & 0xFF) >> 3);
  g_raw_texture = raw;
}

void sw_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
  // Applies to the next triangle only: the drawing calls clear the flag when they finish.
  g_precise_valid = valid != 0;
  g_precise_x16[0] = x0, g_precise_y16[0] = y0;
  g_precise_x16[1] = x1, g_precise_y16[1] = y1;
  g_precise_x16[2] = x2, g_precise_y16[2] = y2;
}

void sw_set_perspective_triangle(int32_t valid, float q0, float q1, float q2) {
  g_perspective_q[0] = q0, g_perspective_q[1] = q1, g_perspective_q[2] = q2;
  // Written as "greater than" so that a NaN weight leaves the state invalid.
  g_perspective_valid = valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
  if (g_perspective_valid) ++s_perspective_triangles;
}

static int32_t clampi(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Each edge is clamped by itself and the ends are not swapped, so x2 < x1 remains an empty area in
// which nothing is drawn.
void sw_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  g_clip_x1 = clampi(x1, 0, 1023), g_clip_y1 = clampi(y1, 0, 511);
  g_clip_x2 = clampi(x2, 0, 1023), g_clip_y2 = clampi(y2, 0, 511);
}

void sw_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  // Null pointers are allowed for values the caller does not want.
  if (x1) *x1 = g_clip_x1;
  if (y1) *y1 = g_clip_y1;
  if (x2) *x2 = g_clip_x2;
  if (y2) *y2 = g_clip_y2;
}

// The GPU core adds the drawing offset to every vertex itself.
void sw_set_draw_offset(int32_t, int32_t) {}

// Rounds halves away from zero, alike for both signs: 1.25 at scale 2 gives 3, and -1.25 gives -3.
int32_t sw_precise_scaled(int32_t p16, int32_t s) {
  const int64_t prod = (int64_t)s * (int64_t)p16;
  if (prod >= 0) return (int32_t)((prod + 0x8000) >> 16);
  return (int32_t)(-((0x8000 - prod) >> 16));
}

bool sw_backdrop_stretch_active(void) {
  if (!g_ws_bd_stretch_on || g_wide_w <= 0) return false;
  // Asked only here: the engine also records which packets it has seen.
  if (psx_ws_prim_in_backdrop() == 0) return false;
  // Also guarantees a positive native width, which sw_backdrop_stretch_x divides by; call that
  // function only after this one has returned true.
  return g_wide_w > 2 * g_wide_off;
}

int32_t sw_backdrop_stretch_x(int32_t x) {
  const int32_t n = g_wide_w - 2 * g_wide_off;
  // A percentage below 1 means stretching to fit the surface: 428 over 320 gives 1.3375.
  const float f = g_ws_bd_stretch_pct < 1 ? (float)g_wide_w / (float)n
                                          : (float)g_ws_bd_stretch_pct / 100.0f;
  // The centre of the native picture stays in place. For base 0 and the widths above, x = 0 maps
  // to -54 and x = 320 to 374, which the margin of 54 moves to 0 and 428.
  const float c = (float)n * 0.5f + (float)g_wide_cur_base;
  const float v = ((float)x - c) * f + c;
  // The cast truncates toward zero, so negative values need -0.5; adding 0.5 would turn -54 into
  // -53.
  return v >= 0.0f ? (int32_t)(v + 0.5f) : (int32_t)(v - 0.5f);
}

// ---- The table ----

const GpuRenderBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
};

// Hands the renderer library's tables to the GPU core's selection explicitly, so that they
// are linked even where nothing else refers to them.
void sw_backend_register(void) {
  gr_register_backends(&SW_BACKEND, gl_backend_get, vk_backend_get);
}
