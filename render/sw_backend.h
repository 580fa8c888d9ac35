// The software rasteriser: the renderer backend named "software". It draws every primitive
// into the GPU core's VRAM, and again into a scaled surface and a widescreen surface when
// those are in use. The OpenGL backend calls these operations directly where it keeps the
// CPU copy of VRAM exact.
#pragma once

#include <stdint.h>

#include "gpu/gpu_render.h"

extern const GpuRenderBackend SW_BACKEND;

// Registers SW_BACKEND, the OpenGL table and the Vulkan slot with the GPU core's backend
// selection.
void sw_backend_register(void);

// Perspective-weight triangles accepted since start.
uint32_t sw_perspective_triangle_count(void);

// ---- Settings ----
void sw_renderer_init(uint16_t* vram);
void sw_renderer_set_scale(int32_t n);
int32_t sw_renderer_scale(void);
void sw_set_texture_filter(int32_t on);
int32_t sw_texture_filter(void);
void sw_set_semi_transparency(int32_t enabled, int32_t mode);
void sw_set_mask_bits(int32_t set, int32_t check);
void sw_set_texture_window(uint32_t value);
void sw_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw);
void sw_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int32_t valid, float q0, float q1, float q2);
void sw_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
void sw_set_draw_offset(int32_t x, int32_t y);

// ---- Fills, copies, single words and CPU transfers ----
void sw_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void sw_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void sw_vram_write(int32_t x, int32_t y, uint16_t value);
uint16_t sw_vram_read(int32_t x, int32_t y);
void sw_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src);
void sw_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);

// ---- Triangles (colours 15-bit, except the shaded textured kind: 24-bit 0xBBGGRR) ----
void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour);
void sw_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2);
void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                               int32_t texpage);
void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                      int32_t clut_x, int32_t clut_y, int32_t texpage, int32_t raw);

// ---- Rectangles and lines ----
void sw_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           int32_t clut_x, int32_t clut_y, int32_t texpage);
void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                  int32_t clut_y, int32_t texpage);
void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
void sw_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                         uint16_t c1);

// ---- Scan-out (0xFFRRGGBB pixels, rows stride_bytes apart) ----
int32_t sw_render_display(uint32_t* dst, int32_t stride_bytes, int32_t x, int32_t y, int32_t w,
                          int32_t h);
int32_t sw_render_display_hires(uint32_t* dst, int32_t stride_bytes, int32_t x, int32_t y,
                                int32_t w, int32_t h);

// ---- Widescreen surfaces, keyed by the VRAM x of their framebuffer ----
void sw_wide_configure(int32_t wide_width, int32_t offset);
void* sw_wide_set_target(int32_t display_base_x);
void sw_wide_disable_target(void);
void sw_wide_clear(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour);
void sw_wide_clear_margins(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour,
                           int32_t sides);
int32_t sw_render_wide_display(uint32_t* dst, int32_t stride_bytes, int32_t display_base_x,
                               int32_t y, int32_t h);
int32_t sw_wide_dump_full(uint32_t* dst, int32_t capacity, uint32_t* out_w, uint32_t* out_h,
                          int32_t display_base_x);
int32_t sw_wide_width(void);
// One 16 x 16 textured tile straight into the current wide surface, clipped to the 240 rows
// from clip_top.
void sw_wide_emit_tile(int32_t clip_top, int32_t x, int32_t y, int32_t u, int32_t v,
                       int32_t clut_x, int32_t clut_y, int32_t texpage, uint32_t colour,
                       int32_t semi, int32_t mode, int32_t raw);
