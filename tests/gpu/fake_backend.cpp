/*
 * Records renderer calls so that tests can check what the GPU core sent. Most table entries pass
 * their op name and integer arguments to rec, which appends them to one shared list that the
 * accessors read back; drawing entries touch no pixels. Pixel access goes to the array adopted at
 * init or to a private VRAM, as chosen at the last reset. Getters, render calls, single-pixel
 * access and transfers out leave no record. State is static and shared, so a test resets it before
 * the calls it wants to see.
 */
#include "tests/gpu/fake_backend.h"

#include <algorithm>
#include <initializer_list>

#include "gpu/gpu.h"

namespace {

std::vector<FakeCall> s_calls;
uint64_t s_count = 0;
bool s_recording = true;
bool s_own_copy = false;
uint16_t* s_adopted = nullptr;
std::vector<uint16_t> s_own(512 * 1024);

// The count goes up before the recording flag is looked at, so it stays right with recording off.
// Arguments widen to 64 bits, which keeps a 32-bit colour or window word positive next to signed
// coordinates.
void rec(const char* op, std::initializer_list<int64_t> args) {
  ++s_count;
  if (s_recording) s_calls.push_back(FakeCall{op, std::vector<int64_t>(args), {}});
}

// Null in adopted mode until init has supplied an array, so callers test the result.
uint16_t* pixels(void) { return s_own_copy ? s_own.data() : s_adopted; }
// Wraps both axes, which keeps the index inside 1024 x 512: x -1 becomes column 1023, and (1025,
// 513) becomes 1 * 1024 + 1 = 1025.
uint32_t at(int32_t x, int32_t y) { return ((uint32_t)y & 511u) * 1024u + ((uint32_t)x & 1023u); }

void f_init(uint16_t* v) {
  s_adopted = v;
  rec("init", {});
}
int32_t s_scale = 1;
void f_set_scale(int32_t n) { s_scale = n; rec("set_scale", {n}); }
int32_t f_scale(void) { return s_scale; }
void f_set_texture_filter(int32_t on) { rec("set_texture_filter", {on}); }
int32_t f_texture_filter(void) { return 0; }
void f_set_semi(int32_t e, int32_t m) { rec("set_semi_transparency", {e, m}); }
void f_set_mask(int32_t s, int32_t c) { rec("set_mask_bits", {s, c}); }
void f_set_window(uint32_t v) { rec("set_texture_window", {v}); }
void f_set_mod(int32_t r, int32_t g, int32_t b, int32_t raw) {
  rec("set_color_modulation", {r, g, b, raw});
}
void f_precise(int32_t v, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  rec("set_precise_triangle", {v, x0, y0, x1, y1, x2, y2});
}
// The three floats are left out, as the record holds integers; a test sees only v.
void f_persp(int32_t v, float, float, float) { rec("set_perspective_triangle", {v}); }
void f_fill(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
  rec("fill_rect", {x, y, w, h, c});
}
void f_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  rec("copy_rect", {sx, sy, dx, dy, w, h});
}
void f_flat_tri(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                uint16_t c) {
  rec("draw_flat_triangle", {x0, y0, x1, y1, x2, y2, c});
}
void f_gouraud_tri(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1,
                   int32_t x2, int32_t y2, uint16_t c2) {
  rec("draw_gouraud_triangle", {x0, y0, c0, x1, y1, c1, x2, y2, c2});
}
void f_tex_tri(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t cx, int32_t cy,
               int32_t tp) {
  rec("draw_textured_triangle", {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp});
}
void f_shaded_tex_tri(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                      int32_t u2, int32_t v2, uint32_t c2, int32_t cx, int32_t cy, int32_t tp,
                      int32_t raw) {
  rec("draw_shaded_textured_triangle",
      {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw});
}
void f_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
  rec("draw_flat_rect", {x, y, w, h, c});
}
void f_tex_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t cx,
                int32_t cy, int32_t tp) {
  rec("draw_textured_rect", {x, y, w, h, u, v, cx, cy, tp});
}
void f_tex_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                       int32_t u1, int32_t v1, int32_t cx, int32_t cy, int32_t tp) {
  rec("draw_textured_rect_scaled", {x, y, w, h, u0, v0, u1, v1, cx, cy, tp});
}
void f_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c) {
  rec("draw_line", {x0, y0, x1, y1, c});
}
void f_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
  rec("draw_shaded_line", {x0, y0, c0, x1, y1, c1});
}
// Returns the pixel count of the requested size without writing to the output buffer; a zero or
// negative size gives 0.
int32_t f_render(uint32_t*, int32_t, int32_t, int32_t, int32_t w, int32_t h) {
  return w > 0 && h > 0 ? w * h : 0;
}
void f_vram_write(int32_t x, int32_t y, uint16_t v) {
  if (uint16_t* p = pixels()) p[at(x, y)] = v;
}
uint16_t f_vram_read(int32_t x, int32_t y) {
  const uint16_t* p = pixels();
  return p ? p[at(x, y)] : 0;
}
// Builds its record by hand because rec carries no pixels. The w * h source pixels are copied, so
// the record stays valid after the caller reuses its buffer.
void f_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src) {
  ++s_count;
  if (s_recording) {
    FakeCall c{"vram_transfer_in", {x, y, w, h}, std::vector<uint16_t>(src, src + w * h)};
    s_calls.push_back(std::move(c));
  }
  // With an adopted array the pixels are recorded but not stored. The private copy wraps pixel by
  // pixel: a rectangle 8 wide at x 1020 goes on at column 0 after 1023.
  if (s_own_copy)
    for (int32_t r = 0; r < h; ++r)
      for (int32_t col = 0; col < w; ++col) s_own[at(x + col, y + r)] = src[r * w + col];
}
// Goes through f_vram_read, so it follows the current mode, wraps at the edges and yields zeros
// when there is no array.
void f_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) dst[r * w + c] = f_vram_read(x + c, y + r);
}
int32_t s_area[4] = {0, 0, 1023, 511};
void f_set_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  s_area[0] = x1, s_area[1] = y1, s_area[2] = x2, s_area[3] = y2;
  rec("set_draw_area", {x1, y1, x2, y2});
}
void f_get_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  *x1 = s_area[0], *y1 = s_area[1], *x2 = s_area[2], *y2 = s_area[3];
}
void f_set_offset(int32_t x, int32_t y) { rec("set_draw_offset", {x, y}); }
void f_wide_configure(int32_t w, int32_t o) { rec("wide_configure", {w, o}); }
void* f_wide_set_target(int32_t b) {
  rec("wide_set_target", {b});
  return nullptr;
}
void f_wide_disable(void) { rec("wide_disable_target", {}); }
void f_wide_clear(int32_t b, int32_t y, int32_t h, uint16_t c) { rec("wide_clear", {b, y, h, c}); }
void f_wide_clear_margins(int32_t b, int32_t y, int32_t h, uint16_t c, int32_t s) {
  rec("wide_clear_margins", {b, y, h, c, s});
}
int32_t f_render_wide(uint32_t*, int32_t, int32_t, int32_t, int32_t) { return 7; }
int32_t f_wide_dump(uint32_t*, int32_t, uint32_t*, uint32_t*, int32_t) { return 9; }

}  // namespace

// Entries are positional and must follow the member order of GpuRenderBackend; f_render fills two
// neighbouring slots.
const GpuRenderBackend FAKE_BACKEND = {
    "fake",        f_init,          f_set_scale,      f_scale,         f_set_texture_filter,
    f_texture_filter, f_set_semi,   f_set_mask,       f_set_window,    f_set_mod,
    f_precise,     f_persp,         f_fill,           f_copy,          f_flat_tri,
    f_gouraud_tri, f_tex_tri,       f_shaded_tex_tri, f_flat_rect,     f_tex_rect,
    f_tex_rect_scaled, f_line,      f_shaded_line,    f_render,        f_render,
    f_vram_write,  f_vram_read,     f_transfer_in,    f_transfer_out,  f_set_area,
    f_get_area,    f_set_offset,    f_wide_configure, f_wide_set_target, f_wide_disable,
    f_wide_clear,  f_wide_clear_margins, f_render_wide, f_wide_dump,
};

const GpuRenderBackend FAKE_BACKEND_NO_WIDE = {
    "fake",        f_init,          f_set_scale,      f_scale,         f_set_texture_filter,
    f_texture_filter, f_set_semi,   f_set_mask,       f_set_window,    f_set_mod,
    nullptr,       nullptr,         f_fill,           f_copy,          f_flat_tri,
    f_gouraud_tri, f_tex_tri,       f_shaded_tex_tri, f_flat_rect,     f_tex_rect,
    f_tex_rect_scaled, f_line,      f_shaded_line,    f_render,        f_render,
    f_vram_write,  f_vram_read,     f_transfer_in,    f_transfer_out,  f_set_area,
    f_get_area,    f_set_offset,    nullptr,          nullptr,         nullptr,
    nullptr,       nullptr,         nullptr,          nullptr,
};

// Recording flag, scale, drawing area and adopted pointer survive a reset; a benchmark that turned
// recording off has to turn it on again itself.
void fake_backend_reset(bool own_copy) {
  s_calls.clear();
  s_count = 0;
  s_own_copy = own_copy;
  if (own_copy) std::fill(s_own.begin(), s_own.end(), 0);
}

void fake_backend_set_recording(bool on) { s_recording = on; }
// A reference to the live list: later calls extend it and a reset empties it, so copy what must
// last.
const std::vector<FakeCall>& fake_calls(void) { return s_calls; }
uint64_t fake_call_count(void) { return s_count; }

// rfind with position 0 is a prefix test, so set_draw_area and set_draw_offset do not count as
// drawing. The result is a copy that survives a reset.
std::vector<FakeCall> fake_draw_calls(void) {
  std::vector<FakeCall> out;
  for (const FakeCall& c : s_calls)
    if (c.op.rfind("draw_", 0) == 0 || c.op == "fill_rect" || c.op == "copy_rect")
      out.push_back(c);
  return out;
}

uint16_t fake_own_pixel(uint32_t x, uint32_t y) { return s_own[at((int32_t)x, (int32_t)y)]; }

// The table is registered before index 0 selects it, and the reset comes last so that calls made
// during gpu_init do not show up in a test.
void fake_backend_install(bool own_copy) {
  gr_register_backends(&FAKE_BACKEND, nullptr, nullptr);
  gr_set_backend(0);
  gpu_init();
  fake_backend_reset(own_copy);
}
