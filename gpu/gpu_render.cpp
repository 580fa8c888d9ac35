/*
 * Routes renderer calls from the GPU core to one active backend table and decides which table that
 * is. The software lookup tries a registered table, then a weakly linked one, then an inert table
 * defined here, so it cannot come back empty; the OpenGL and Vulkan lookups can, and selection
 * then falls back to software. Every forwarder goes through g_b, so switching backends is one
 * pointer assignment. Selecting only swaps that pointer, so the caller still has to initialise the
 * new table through gr_init.
 */
#include "gpu/gpu_render.h"

#include <stdio.h>

// The renderer library's tables. They are weak references because the GPU library may not
// link the renderer library (the dependency runs the other way); the executable links both,
// so there they resolve, while the GPU's unit tests link none and install a table of their own.
extern const GpuRenderBackend SW_BACKEND __attribute__((weak));
// An undefined weak function has a null address, so it must be tested before it is called, as the
// lookups below do.
const GpuRenderBackend* gl_backend_get(void) __attribute__((weak));
const GpuRenderBackend* vk_backend_get(void) __attribute__((weak));

namespace {

// ---- Inert table: used only while no renderer exists in the program ----
// It keeps VRAM in the adopted array (so uploads and reads stay consistent) and draws nothing.
uint16_t* s_inert_vram = nullptr;

// Keeps the caller's pointer without copying or owning it, so the array must outlive its use here.
// Until this runs, writes are dropped and reads give 0.
void inert_init(uint16_t* v) { s_inert_vram = v; }
void inert_set_scale(int32_t) {}
int32_t inert_scale(void) { return 1; }
void inert_set_texture_filter(int32_t) {}
int32_t inert_texture_filter(void) { return 0; }
void inert_set_semi(int32_t, int32_t) {}
void inert_set_mask(int32_t, int32_t) {}
void inert_set_window(uint32_t) {}
void inert_set_mod(int32_t, int32_t, int32_t, int32_t) {}
// Fills and copies are ignored too, so under this table VRAM changes only through inert_vram_write
// and inert_transfer_in.
void inert_fill(int32_t, int32_t, int32_t, int32_t, uint16_t) {}
void inert_copy(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void inert_flat_tri(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t) {}
void inert_gouraud_tri(int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t, int32_t, int32_t,
                       uint16_t) {}
void inert_tex_tri(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                   int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void inert_shaded_tex_tri(int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t,
                          int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t,
                          int32_t, int32_t, int32_t) {}
void inert_flat_rect(int32_t, int32_t, int32_t, int32_t, uint16_t) {}
void inert_tex_rect(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                    int32_t) {}
void inert_tex_rect_scaled(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t) {}
void inert_line(int32_t, int32_t, int32_t, int32_t, uint16_t) {}
void inert_shaded_line(int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t) {}
// Fills both display slots of the table. It returns 0 and leaves dst untouched, so the caller must
// not expect a cleared picture.
int32_t inert_render(uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
void inert_vram_write(int32_t x, int32_t y, uint16_t value) {
  // Coordinates wrap at 1024 columns and 512 rows, which keeps the index inside the array: x =
  // 1030, y = 513 lands on column 6 of row 1, index 1030, and x = -1 lands on column 1023.
  if (s_inert_vram) s_inert_vram[((uint32_t)y & 511u) * 1024u + ((uint32_t)x & 1023u)] = value;
}
uint16_t inert_vram_read(int32_t x, int32_t y) {
  return s_inert_vram ? s_inert_vram[((uint32_t)y & 511u) * 1024u + ((uint32_t)x & 1023u)] : 0;
}
// src is tightly packed, w pixels per row with no padding. Each pixel wraps on its own, so a
// rectangle crossing the right or bottom edge continues at the opposite one; a zero or negative
// size copies nothing.
void inert_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src) {
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) inert_vram_write(x + c, y + r, src[r * w + c]);
}
// Mirror of inert_transfer_in with the same packing and wrapping, so reading back a rectangle no
// larger than VRAM returns what was uploaded there.
void inert_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) dst[r * w + c] = inert_vram_read(x + c, y + r);
}
// Inclusive corners that start out covering all of VRAM. They are kept, although nothing is drawn,
// so that inert_get_area can return what was last set.
int32_t s_inert_area[4] = {0, 0, 1023, 511};
void inert_set_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  s_inert_area[0] = x1, s_inert_area[1] = y1, s_inert_area[2] = x2, s_inert_area[3] = y2;
}
void inert_get_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  // A caller may pass null for any corner it does not need.
  if (x1) *x1 = s_inert_area[0];
  if (y1) *y1 = s_inert_area[1];
  if (x2) *x2 = s_inert_area[2];
  if (y2) *y2 = s_inert_area[3];
}
void inert_set_offset(int32_t, int32_t) {}

// The entries are positional and must follow the field order of GpuRenderBackend. Neighbouring
// slots of the same type, such as the two display ones, can be swapped without a compile error.
// The null entries are the slots whose forwarders test for null; a null anywhere else would crash
// on the first call.
const GpuRenderBackend s_inert = {
    "none",
    inert_init,
    inert_set_scale,
    inert_scale,
    inert_set_texture_filter,
    inert_texture_filter,
    inert_set_semi,
    inert_set_mask,
    inert_set_window,
    inert_set_mod,
    nullptr,
    nullptr,
    inert_fill,
    inert_copy,
    inert_flat_tri,
    inert_gouraud_tri,
    inert_tex_tri,
    inert_shaded_tex_tri,
    inert_flat_rect,
    inert_tex_rect,
    inert_tex_rect_scaled,
    inert_line,
    inert_shaded_line,
    inert_render,
    inert_render,
    inert_vram_write,
    inert_vram_read,
    inert_transfer_in,
    inert_transfer_out,
    inert_set_area,
    inert_get_area,
    inert_set_offset,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- Registered tables (take precedence over the weak references) ----
const GpuRenderBackend* s_reg_software = nullptr;
// Null here means that nothing is registered and the lookup goes on to the weak reference.
GpuBackendGetter s_reg_opengl = nullptr;
GpuBackendGetter s_reg_vulkan = nullptr;
bool s_selected = false;  // a selection was made: registration no longer changes g_b

const GpuRenderBackend* software_table(void) {
  if (s_reg_software) return s_reg_software;
  // The address is null when the program defines no SW_BACKEND, so this tests whether the table
  // was linked in, not what it contains.
  if (&SW_BACKEND) return &SW_BACKEND;
  return &s_inert;
}

const GpuRenderBackend* opengl_table(void) {
  // A registered getter has the last word: if it returns null the backend counts as unavailable,
  // and the weak reference is not tried.
  if (s_reg_opengl) return s_reg_opengl();
  return gl_backend_get ? gl_backend_get() : nullptr;
}

const GpuRenderBackend* vulkan_table(void) {
  if (s_reg_vulkan) return s_reg_vulkan();
  return vk_backend_get ? vk_backend_get() : nullptr;
}

}  // namespace

// This initialiser runs at program start. A registration made earlier by another file's static
// constructor is not lost, because software_table() finds the registered pointer again. From then
// on g_b is not null, since selection assigns it only tables it has checked or the software
// result.
const GpuRenderBackend* g_b = software_table();
int32_t g_effective = 0;

void gr_register_backends(const GpuRenderBackend* software, GpuBackendGetter opengl,
                          GpuBackendGetter vulkan) {
  // All three registrations are replaced together; passing null clears an entry, and its lookup
  // goes back to the weak reference.
  s_reg_software = software;
  s_reg_opengl = opengl;
  s_reg_vulkan = vulkan;
  // Until a selection is made the software table is the active one.
  if (!s_selected) {
    g_b = software_table();
    g_effective = 0;
  }
}

void gr_set_backend(int32_t n) {
  // Set even when the request ends in the software fallback. Tables registered later then take
  // effect only at the next call of this function.
  s_selected = true;
  if (n == 2) {
    // The lookup comes before any assignment, so g_b and g_effective change together and only for
    // a table that exists. g_effective records what was obtained, not what was asked for.
    if (const GpuRenderBackend* t = vulkan_table()) {
      g_b = t;
      g_effective = 2;
      printf("psxtrelvik: renderer = vulkan (%s)\n", t->name);
      // Flushed so that the message appears at once even when stdout is buffered, for instance
      // into a pipe.
      fflush(stdout);
      return;
    }
    printf("psxtrelvik: renderer = vulkan requested but unavailable — falling back to software\n");
    fflush(stdout);
  } else if (n == 1) {
    if (const GpuRenderBackend* t = opengl_table()) {
      g_b = t;
      g_effective = 1;
      printf("psxtrelvik: renderer = opengl (%s)\n", t->name);
      fflush(stdout);
      return;
    }
    printf("psxtrelvik: renderer = opengl requested but unavailable — falling back to software\n");
    fflush(stdout);
  }
  // Reached by a failed OpenGL or Vulkan request as well as by every other n; both leave
  // g_effective at 0.
  g_b = software_table();
  g_effective = 0;
}

int32_t gr_backend(void) { return g_effective; }

// Only the presenting slot is tested; the other wide slots are checked one by one in their
// forwarders.
int32_t gr_wide_supported(void) { return g_b->render_wide_display ? 1 : 0; }

// ---- Forwarders ----

void gr_init(uint16_t* v) { g_b->init(v); }
void gr_set_scale(int32_t n) { g_b->set_scale(n); }
int32_t gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int32_t on) { g_b->set_texture_filter(on); }
int32_t gr_texture_filter(void) { return g_b->texture_filter(); }
void gr_set_semi_transparency(int32_t enabled, int32_t mode) {
  g_b->set_semi_transparency(enabled, mode);
}
void gr_set_mask_bits(int32_t set, int32_t check) { g_b->set_mask_bits(set, check); }
void gr_set_texture_window(uint32_t value) { g_b->set_texture_window(value); }
void gr_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw) {
  g_b->set_color_modulation(r, g, b, raw);
}
void gr_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
  // An optional hint: a backend without this slot simply never sees the precise coordinates, and
  // the draw calls themselves are unaffected.
  if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void gr_set_perspective_triangle(int32_t valid, float q0, float q1, float q2) {
  if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
}
void gr_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
  g_b->fill_rect(x, y, w, h, colour);
}
void gr_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  g_b->copy_rect(sx, sy, dx, dy, w, h);
}
void gr_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour) {
  g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}
void gr_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2) {
  g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
// There is no colour parameter, so any modulation has to be set beforehand through
// gr_set_color_modulation.
void gr_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                               int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                               int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                               int32_t texpage) {
  g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                              texpage);
}
// Unlike the Gouraud call, which takes 16-bit colours, this one takes a 32-bit colour per vertex,
// and raw is passed with the call instead of being set beforehand.
void gr_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                      int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                      int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                      int32_t clut_x, int32_t clut_y, int32_t texpage,
                                      int32_t raw) {
  g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                     clut_x, clut_y, texpage, raw);
}
void gr_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
  g_b->draw_flat_rect(x, y, w, h, colour);
}
void gr_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                           int32_t clut_x, int32_t clut_y, int32_t texpage) {
  g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}
void gr_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                  int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                  int32_t clut_y, int32_t texpage) {
  g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}
void gr_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
  g_b->draw_line(x0, y0, x1, y1, colour);
}
void gr_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                         uint16_t c1) {
  g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
// The stride counts bytes although dst points to 32-bit pixels: a tightly packed row of 320 pixels
// needs 1280.
int32_t gr_render_display(uint32_t* dst, int32_t stride_bytes, int32_t vram_x, int32_t vram_y,
                          int32_t w, int32_t h) {
  return g_b->render_display(dst, stride_bytes, vram_x, vram_y, w, h);
}
int32_t gr_render_display_hires(uint32_t* dst, int32_t stride_bytes, int32_t vram_x,
                                int32_t vram_y, int32_t w, int32_t h) {
  return g_b->render_display_hires(dst, stride_bytes, vram_x, vram_y, w, h);
}
void gr_vram_write(int32_t x, int32_t y, uint16_t value) { g_b->vram_write(x, y, value); }
uint16_t gr_vram_read(int32_t x, int32_t y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src) {
  g_b->vram_transfer_in(x, y, w, h, src);
}
void gr_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
  g_b->vram_transfer_out(x, y, w, h, dst);
}
void gr_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  g_b->set_draw_area(x1, y1, x2, y2);
}
void gr_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  g_b->get_draw_area(x1, y1, x2, y2);
}
void gr_set_draw_offset(int32_t x, int32_t y) { g_b->set_draw_offset(x, y); }

void gr_wide_configure(int32_t wide_width, int32_t offset) {
  if (g_b->wide_configure) g_b->wide_configure(wide_width, offset);
}
// Null is also the answer when the slot is missing, so callers must test the result before using
// it.
void* gr_wide_set_target(int32_t display_base_x) {
  return g_b->wide_set_target ? g_b->wide_set_target(display_base_x) : nullptr;
}
void gr_wide_disable_target(void) {
  if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour) {
  if (g_b->wide_clear) g_b->wide_clear(display_base_x, y, h, colour);
}
void gr_wide_clear_margins(int32_t display_base_x, int32_t y, int32_t h, uint16_t colour,
                           int32_t sides) {
  if (g_b->wide_clear_margins) g_b->wide_clear_margins(display_base_x, y, h, colour, sides);
}
// A missing slot returns 0 with dst unwritten, in agreement with gr_wide_supported().
int32_t gr_render_wide_display(uint32_t* dst, int32_t stride_bytes, int32_t display_base_x,
                               int32_t vram_y, int32_t h) {
  return g_b->render_wide_display
             ? g_b->render_wide_display(dst, stride_bytes, display_base_x, vram_y, h)
             : 0;
}
// Without the slot, out_w and out_h are not written either, so check for a 0 result before reading
// them.
int32_t gr_wide_dump_full(uint32_t* dst, int32_t capacity, uint32_t* out_w, uint32_t* out_h,
                          int32_t display_base_x) {
  return g_b->wide_dump_full ? g_b->wide_dump_full(dst, capacity, out_w, out_h, display_base_x)
                             : 0;
}
