// The renderer backend interface: one constant table of operations per backend, reached by
// the GPU core only through the gr_ forwarders, which call the active table g_b.
#pragma once

#include <stdint.h>

struct GpuRenderBackend {
  const char* name;
  void (*init)(uint16_t* vram);
  void (*set_scale)(int32_t n);
  int32_t (*scale)(void);
  void (*set_texture_filter)(int32_t on);
  int32_t (*texture_filter)(void);
  void (*set_semi_transparency)(int32_t enabled, int32_t mode);
  void (*set_mask_bits)(int32_t set, int32_t check);
  void (*set_texture_window)(uint32_t value);
  void (*set_color_modulation)(int32_t r, int32_t g, int32_t b, int32_t raw);
  void (*set_precise_triangle)(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               int32_t x2,
                               int32_t y2);                                       // may be null
  void (*set_perspective_triangle)(int32_t valid, float q0, float q1, float q2);  // may be null
  void (*fill_rect)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
  void (*copy_rect)(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
  void (*draw_flat_triangle)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             uint16_t colour);
  void (*draw_gouraud_triangle)(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                                uint16_t c1, int32_t x2, int32_t y2, uint16_t c2);
  void (*draw_textured_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                 int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                                 int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                                 int32_t texpage);
  void (*draw_shaded_textured_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                        int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                        int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                        int32_t clut_x, int32_t clut_y, int32_t texpage,
                                        int32_t raw);
  void (*draw_flat_rect)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
  void (*draw_textured_rect)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                             int32_t clut_x, int32_t clut_y, int32_t texpage);
  void (*draw_textured_rect_scaled)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                    int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                    int32_t clut_y, int32_t texpage);
  void (*draw_line)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
  void (*draw_shaded_line)(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                           uint16_t c1);
  int32_t (*render_display)(uint32_t* dst, int32_t stride_bytes, int32_t vram_x, int32_t vram_y,
                            int32_t w, int32_t h);
  int32_t (*render_display_hires)(uint32_t* dst, int32_t stride_bytes, int32_t vram_x,
                                  int32_t vram_y, int32_t w, int32_t h);
  void (*vram_write)(int32_t x, int32_t y, uint16_t value);
  uint16_t (*vram_read)(int32_t x, int32_t y);
  void (*vram_transfer_in)(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src);
  void (*vram_transfer_out)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);
  void (*set_draw_area)(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void (*get_draw_area)(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
  void (*set_draw_offset)(int32_t x, int32_t y);
  // The wide slots may be null.
  void (*wide_configure)(int32_t wide_width, int32_t offset);
  void* (*wide_set_target)(int32_t display_base_x);
  void (*wide_disable_target)(void);
  void (*wide_clear)(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour);
  void (*wide_clear_margins)(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour,
                             int32_t sides);
  int32_t (*render_wide_display)(uint32_t* dst, int32_t stride_bytes, int32_t display_base_x,
                                 int32_t vram_y, int32_t h);
  int32_t (*wide_dump_full)(uint32_t* dst, int32_t capacity, uint32_t* out_w, uint32_t* out_h,
                            int32_t display_base_x);
};

// ---- Selection ----
// The active backend table. Before any selection it is the software table; while no
// renderer library is linked into the program it is an inert table that keeps VRAM in the
// core's array and draws nothing (unit tests of the core install their own table).
extern const GpuRenderBackend* g_b;
extern int32_t g_effective;  // 0 software, 1 OpenGL, 2 Vulkan

// The GPU library must not depend on the renderer library (which links it), so the tables
// reach the selection in two ways: the renderer library's symbols are weak references here
// (present whenever the executable links render), and the renderer library or the front end
// may register them explicitly, which takes precedence. A null getter means unavailable.
typedef const GpuRenderBackend* (*GpuBackendGetter)(void);
void gr_register_backends(const GpuRenderBackend* software, GpuBackendGetter opengl,
                          GpuBackendGetter vulkan);
// n = 1 OpenGL, 2 Vulkan (each falling back to software with a message when unavailable),
// anything else software. Neither initialises the table nor copies VRAM.
void gr_set_backend(int32_t n);
int32_t gr_backend(void);
int32_t gr_wide_supported(void);  // 1 when the active table can present a wide surface

// ---- Forwarders: one per slot, to the active table ----
void gr_init(uint16_t* vram);
void gr_set_scale(int32_t n);
int32_t gr_scale(void);
void gr_set_texture_filter(int32_t on);
int32_t gr_texture_filter(void);
void gr_set_semi_transparency(int32_t enabled, int32_t mode);
void gr_set_mask_bits(int32_t set, int32_t check);
void gr_set_texture_window(uint32_t value);
void gr_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw);
void gr_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int32_t valid, float q0, float q1, float q2);
void gr_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void gr_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void gr_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour);
void gr_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2);
void gr_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                               int32_t texpage);
void gr_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                      int32_t clut_x, int32_t clut_y, int32_t texpage,
                                      int32_t raw);
void gr_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void gr_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           int32_t clut_x, int32_t clut_y, int32_t texpage);
void gr_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                  int32_t clut_y, int32_t texpage);
void gr_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
void gr_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                         uint16_t c1);
int32_t gr_render_display(uint32_t* dst, int32_t stride_bytes, int32_t vram_x, int32_t vram_y,
                          int32_t w, int32_t h);
int32_t gr_render_display_hires(uint32_t* dst, int32_t stride_bytes, int32_t vram_x,
                                int32_t vram_y, int32_t w, int32_t h);
void gr_vram_write(int32_t x, int32_t y, uint16_t value);
uint16_t gr_vram_read(int32_t x, int32_t y);
void gr_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src);
void gr_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);
void gr_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
void gr_set_draw_offset(int32_t x, int32_t y);
// The wide forwarders do nothing (and return 0) when the active table leaves the slot null.
void gr_wide_configure(int32_t wide_width, int32_t offset);
void* gr_wide_set_target(int32_t display_base_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour);
void gr_wide_clear_margins(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour,
                           int32_t sides);
int32_t gr_render_wide_display(uint32_t* dst, int32_t stride_bytes, int32_t display_base_x,
                               int32_t vram_y, int32_t h);
int32_t gr_wide_dump_full(uint32_t* dst, int32_t capacity, uint32_t* out_w, uint32_t* out_h,
                          int32_t display_base_x);
