// GP0 command execution: drawing environment, fills, copies, transfer set-up and primitives.
// The backend never sees a quad: quads become two triangles, or one rectangle for the three
// recognised rectangle shapes.
#include <stdio.h>
#include <stdlib.h>

#include "gpu/gpu.h"
#include "gpu/ws_aspect_cone_math.h"
#include "gpu/ws_ui_group.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gp0.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"
#include "runtime/traps.h"

namespace {

// Ends the program path through trap_crash for opcodes that the dispatch below gives no handler:
// 0x1F, 0x48 to 0x4F, 0x58 to 0x5F and 0xF0 to 0xFE.
[[noreturn]] void unimplemented_command(uint32_t cmd, uint32_t word) {
  char msg[96];
  snprintf(msg, sizeof msg, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", cmd, word);
  trap_crash(msg);
}

// Packs the draw mode back into the nine-bit page layout that textured polygons carry, for
// rectangles, whose packets have no page field. Page x 5, page y 1, blend mode 2 and colour mode 1
// give 5 + 16 + 64 + 128 = 0xD5.
inline int32_t current_texpage(void) {
  return (texpage_x & 0xF) | (texpage_y & 1) << 4 | (semi_transparency & 3) << 5 |
         (texpage_colors & 3) << 7;
}

inline int32_t displayed_height(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  return info.height ? info.height : 240;
}

// True when the triangle a, b, c spans at most 1023 pixels across and 511 down; a larger one is
// dropped. x from -512 to 511 spans 1023 and passes, one pixel more fails.
inline bool fits(const int32_t* x, const int32_t* y, int a, int b, int c) {
  const int32_t x0 = x[a] < x[b] ? (x[a] < x[c] ? x[a] : x[c]) : (x[b] < x[c] ? x[b] : x[c]);
  const int32_t x1 = x[a] > x[b] ? (x[a] > x[c] ? x[a] : x[c]) : (x[b] > x[c] ? x[b] : x[c]);
  const int32_t y0 = y[a] < y[b] ? (y[a] < y[c] ? y[a] : y[c]) : (y[b] < y[c] ? y[b] : y[c]);
  const int32_t y1 = y[a] > y[b] ? (y[a] > y[c] ? y[a] : y[c]) : (y[b] > y[c] ? y[b] : y[c]);
  return x1 - x0 <= 1023 && y1 - y0 <= 511;
}

// Smallest and largest of n values; n must be at least 1 because v[0] is read first.
inline void bounds(const int32_t* v, int n, int32_t* lo, int32_t* hi) {
  *lo = *hi = v[0];
  for (int i = 1; i < n; ++i) {
    if (v[i] < *lo) *lo = v[i];
    if (v[i] > *hi) *hi = v[i];
  }
}

// The bounding box against the drawing area (host x bounds, which differ only in native wide).
bool outside_draw_area(int32_t min_x, int32_t max_x, int32_t min_y, int32_t max_y) {
  // The area's right and bottom edges are inclusive, so a box that merely touches an edge counts
  // as inside and still goes to the renderer.
  int32_t left, right;
  draw_area_host_x_bounds(&left, &right);
  return max_x < left || min_x > right || max_y < draw_area_top || min_y > draw_area_bottom;
}

// Moves the whole primitive by one shift, worked out from its left edge and width, so its shape is
// kept. Rectangles call ws_nw_hud_shift themselves and so do not pass through the anchor test
// here.
void hud_shift(int32_t* x, int n) {
  if (ws_anchor_addr) return;
  int32_t lo, hi;
  bounds(x, n, &lo, &hi);
  const int32_t shift = ws_nw_hud_shift(lo, hi - lo);
  if (shift)
    for (int i = 0; i < n; ++i) x[i] += shift;
}

// ---- Polygons ----

void draw_polygon(uint32_t cmd) {
  const uint32_t* p = gp0_cmd_buf;
  const bool quad = cmd & 0x08, gouraud = cmd & 0x10, textured = cmd & 0x04;
  const int n = quad ? 4 : 3;
  // Words per vertex: position, plus one for a colour and one for texture coordinates. A shaded
  // textured quad has stride 3, with positions in words 1, 4, 7, 10, texture words in 2, 5, 8, 11
  // and colours in 0, 3, 6, 9. The first colour always shares word 0 with the command.
  const int stride = 1 + (gouraud ? 1 : 0) + (textured ? 1 : 0);
  int vi[4], uvi[4], ci[4];
  int32_t x[4], y[4];
  for (int i = 0; i < n; ++i) {
    vi[i] = 1 + i * stride;
    ci[i] = gouraud ? i * stride : 0;
    // Meaningful for textured polygons only; otherwise this index points at the next vertex or
    // past the packet and must not be used.
    uvi[i] = vi[i] + 1;
    x[i] = gp0_vertex_x(p[vi[i]]);
    y[i] = gp0_vertex_y(p[vi[i]]);
  }
  int32_t clut_x = 0, clut_y = 0, tpage = 0;
  if (textured) {
    const uint32_t uv0 = p[uvi[0]], uv1 = p[uvi[1]];
    // The palette position sits in the upper half of the first texture word, with x in steps of
    // 16. An upper half of 0x7810 gives x = 0x10 * 16 = 256 and y = 0x1E0 = 480. The page comes
    // from the second vertex's texture word.
    clut_x = (int32_t)((uv0 >> 16) & 0x3Fu) * 16;
    clut_y = (int32_t)((uv0 >> 22) & 0x1FFu);
    tpage = (int32_t)((uv1 >> 16) & 0x1FFu);
    // The packet's page becomes the draw mode even when the polygon is rejected below.
    texpage_x = tpage & 0xF;
    texpage_y = (tpage >> 4) & 1;
    semi_transparency = (tpage >> 5) & 3;
    texpage_colors = (tpage >> 7) & 3;
  }

  // Size limits are judged on the decoded coordinates, before any widescreen change, so widening
  // cannot make a legal triangle vanish. Each half of a quad is judged alone: one may be dropped
  // and the other drawn.
  bool tri_ok[2] = {fits(x, y, 0, 1, 2), quad && fits(x, y, 1, 2, 3)};
  if (!tri_ok[0] && !tri_ok[1]) return;

  const uint32_t semi = (p[0] >> 25) & 1u;
  const uint16_t flat_colour = gp0_bgr555(p[0]);
  // The mask drops the two lowest opcode bits, semi-transparency and the texture flag, so 0x28 to
  // 0x2B all count as flat quads.
  const bool flat_quad = (cmd & 0xFC) == 0x28;
  const bool textured_quad = (cmd & 0xFC) == 0x2C;

  // Coordinates are still relative to the drawing offset here. The quad must start at or before
  // the origin on both axes and reach the full display size: with a 320x240 display, 0,0 to
  // 320,240 qualifies and 0,0 to 319,240 does not.
  if (flat_quad && x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3] && x[1] > x[0] &&
      y[2] > y[0] && x[0] <= 0 && y[0] <= 0 && x[1] >= ws_disp_w() && y[2] >= displayed_height()) {
    // A full-screen backdrop: one rectangle, drawn whatever the drawing area says.
    int32_t rx = x[0], rw = x[1] - x[0];
    const int32_t rh = y[2] - y[0];
    ws_expand_fullscreen_rect(&rx, y[0], &rw, rh);
    gr_set_semi_transparency((int32_t)semi, semi_transparency);
    gr_draw_flat_rect(rx + draw_offset_x, y[0] + draw_offset_y, rw, rh, flat_colour);
    return;
  }

  // Kept because the hooks below receive y and may change it; the sprite test and the sprite's
  // height work from the decoded rows.
  const int32_t decoded_y0 = y[0], decoded_y1 = y[1], decoded_y2 = y[2];
  const int32_t decoded_y3 = quad ? y[3] : 0;
  // The hooks edit the arrays in place, so each sees the result of the one before and their order
  // matters. The HUD shift comes last, and the drawing offset is added only after all of them.
  if (quad) {
    if (textured_quad) {
      ws_tagged_squash_quad(x);
      ws_auto_ui_transform_quad(x, y);
    } else if ((cmd & 0xFC) == 0x3C) ws_auto_ui_transform_quad(x, y);
    if (flat_quad || textured_quad || (cmd & 0xFC) == 0x38) ws_nw_backdrop_stretch_quad(x, y);
  }
  hud_shift(x, n);
  const int32_t sprite_x[4] = {x[0], x[1], x[2], quad ? x[3] : 0};  // before the offset

  for (int i = 0; i < n; ++i) {
    x[i] += draw_offset_x;
    y[i] += draw_offset_y;
  }
  int32_t min_x, max_x, min_y, max_y;
  bounds(x, n, &min_x, &max_x);
  bounds(y, n, &min_y, &max_y);
  // Rejected before any renderer state is set, but after the texture page has been stored.
  if (outside_draw_area(min_x, max_x, min_y, max_y)) return;

  if ((cmd & 0xFC) == 0x38 && sq_cap_armed) {
    const uint32_t colours[4] = {p[0] & 0xFFFFFFu, p[2] & 0xFFFFFFu, p[4] & 0xFFFFFFu,
                                 p[6] & 0xFFFFFFu};
    gpu_diag_shaded_quad(x, y, colours);
  }

  // Shaded textured triangles skip this because they pass their vertex colours and the flag of bit
  // 24 with each draw call.
  if (textured && !gouraud)
    gr_set_color_modulation((int32_t)(p[0] & 0xFF), (int32_t)((p[0] >> 8) & 0xFF),
                            (int32_t)((p[0] >> 16) & 0xFF), (int32_t)((p[0] >> 24) & 1));
  gr_set_semi_transparency((int32_t)semi, semi_transparency);

  // Only blended quads take this path; opaque ones continue as triangles. The size test keeps
  // empty quads out.
  if (flat_quad && semi && ws_axis_aligned_quad(x, y) && max_x > min_x && max_y > min_y) {
    // Two triangles would blend their shared edge twice.
    gr_draw_flat_rect(min_x, min_y, max_x - min_x, max_y - min_y, flat_colour);
    return;
  }

  int32_t u[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
  if (textured)
    for (int i = 0; i < n; ++i) {
      u[i] = (int32_t)(p[uvi[i]] & 0xFF);
      v[i] = (int32_t)((p[uvi[i]] >> 8) & 0xFF);
    }

  // Recognises an upright sprite: columns share x and u, rows share y and v, and neither side is
  // empty. The x values are those after the widescreen hooks, so a squashed sprite still qualifies
  // and is drawn at its new width. Mirrored sprites qualify too.
  if (textured_quad && decoded_y0 == decoded_y1 && decoded_y2 == decoded_y3 &&
      sprite_x[0] == sprite_x[2] && sprite_x[1] == sprite_x[3] && u[0] == u[2] && u[1] == u[3] &&
      v[0] == v[1] && v[2] == v[3] && sprite_x[2] != sprite_x[3] && decoded_y0 != decoded_y2) {
    // A sprite drawn as a quad: one textured rectangle, no seam and no affine warp.
    const int32_t w = abs(sprite_x[3] - sprite_x[2]);
    const int32_t h = abs(decoded_y2 - decoded_y0);
    // Picks the texture edge that belongs to the left and top of the screen. For a mirrored sprite
    // with x[2] = 100, x[3] = 84, u[0] = 0 and u[1] = 16, left_u is 16 and right_u is 0; the span
    // of -16 differs from the width 16, so the scaled call draws it reversed.
    const int32_t left_u = sprite_x[2] < sprite_x[3] ? u[0] : u[1];
    const int32_t right_u = sprite_x[2] < sprite_x[3] ? u[1] : u[0];
    const int32_t top_v = decoded_y0 < decoded_y2 ? v[0] : v[2];
    const int32_t bottom_v = decoded_y0 < decoded_y2 ? v[2] : v[0];
    // The unscaled call needs one texel per pixel in both directions and in forward order. A width
    // of 16 with u from 32 to 48 fits; u from 32 to 47 spans 15 and is scaled.
    if (right_u - left_u == w && bottom_v - top_v == h)
      gr_draw_textured_rect(min_x, min_y, w, h, left_u, top_v, clut_x, clut_y, tpage);
    else
      gr_draw_textured_rect_scaled(min_x, min_y, w, h, left_u, top_v, right_u, bottom_v, clut_x,
                                   clut_y, tpage);
    return;
  }

  // Both halves share the edge between vertices 1 and 2. Listing the second as 2, 1, 3 gives it
  // the same winding as the first.
  static const int kTri[2][3] = {{0, 1, 2}, {2, 1, 3}};
  for (int t = 0; t < (quad ? 2 : 1); ++t) {
    if (!tri_ok[t]) continue;
    const int a = kTri[t][0], b = kTri[t][1], c = kTri[t][2];
    const int32_t tx[3] = {x[a], x[b], x[c]}, ty[3] = {y[a], y[b], y[c]};
    // Needed before each draw call: it receives the packet words of these three vertices with
    // their final positions, in the same order as the call below. The texture step must follow it.
    prepare_precise_triangle(vi[a], vi[b], vi[c], tx, ty);
    if (textured) prepare_texture_triangle(vi[a], vi[b], vi[c]);
    if (!textured && !gouraud) {
      gr_draw_flat_triangle(tx[0], ty[0], tx[1], ty[1], tx[2], ty[2], flat_colour);
    } else if (!textured) {
      gr_draw_gouraud_triangle(tx[0], ty[0], gp0_bgr555(p[ci[a]]), tx[1], ty[1],
                               gp0_bgr555(p[ci[b]]), tx[2], ty[2], gp0_bgr555(p[ci[c]]));
    } else if (!gouraud) {
      gr_draw_textured_triangle(tx[0], ty[0], u[a], v[a], tx[1], ty[1], u[b], v[b], tx[2], ty[2],
                                u[c], v[c], clut_x, clut_y, tpage);
    } else {
      // This call takes 24-bit vertex colours, while the untextured ones take colours reduced to
      // 15 bits.
      gr_draw_shaded_textured_triangle(tx[0], ty[0], u[a], v[a], p[ci[a]] & 0xFFFFFFu, tx[1],
                                       ty[1], u[b], v[b], p[ci[b]] & 0xFFFFFFu, tx[2], ty[2],
                                       u[c], v[c], p[ci[c]] & 0xFFFFFFu, clut_x, clut_y, tpage,
                                       (int32_t)((p[0] >> 24) & 1));
    }
  }
}

// ---- Lines ----

void draw_single_line(uint32_t cmd) {
  const uint32_t* p = gp0_cmd_buf;
  const bool shaded = cmd & 0x10;
  // A shaded line has its second colour in word 2, which pushes the second vertex to word 3.
  const uint32_t w0 = p[1], w1 = shaded ? p[3] : p[2];
  int32_t x[2] = {gp0_vertex_x(w0), gp0_vertex_x(w1)};
  int32_t y[2] = {gp0_vertex_y(w0), gp0_vertex_y(w1)};
  // Same span limits as for triangles, applied before the HUD shift and the offset.
  if (abs(x[1] - x[0]) > 1023 || abs(y[1] - y[0]) > 511) return;
  hud_shift(x, 2);
  for (int i = 0; i < 2; ++i) {
    x[i] += draw_offset_x;
    y[i] += draw_offset_y;
  }
  int32_t min_x, max_x, min_y, max_y;
  bounds(x, 2, &min_x, &max_x);
  bounds(y, 2, &min_y, &max_y);
  if (outside_draw_area(min_x, max_x, min_y, max_y)) return;
  gr_set_semi_transparency((int32_t)((p[0] >> 25) & 1), semi_transparency);
  if (shaded)
    gr_draw_shaded_line(x[0], y[0], gp0_bgr555(p[0]), x[1], y[1], gp0_bgr555(p[2]));
  else
    gr_draw_line(x[0], y[0], x[1], y[1], gp0_bgr555(p[0]));
}

// ---- Rectangles ----

void draw_rectangle(uint32_t cmd) {
  const uint32_t* p = gp0_cmd_buf;
  const bool textured = cmd & 0x04;
  const uint32_t size_kind = (cmd >> 3) & 3;  // 0 variable, 1 dot, 2 8x8, 3 16x16
  int32_t x = gp0_vertex_x(p[1]);
  const int32_t y = gp0_vertex_y(p[1]);
  // w stays the width in texels, while drawn_w is the width on screen when a hook changed it; 0
  // means both are the same.
  int32_t w = 1, h = 1, drawn_w = 0;
  bool area_test = true;

  if (size_kind == 0) {
    if (!textured) {
      // Untextured sizes are clamped but textured ones below are masked: a width of 0x400 becomes
      // 1023 here and 0 there. Width is tested only after the hooks, which may change it.
      w = (int32_t)(p[2] & 0xFFFFu);
      h = (int32_t)(p[2] >> 16);
      if (w > 1023) w = 1023;
      if (h > 511) h = 511;
      if (h == 0) return;
      ws_expand_fullscreen_rect(&x, y, &w, h);
      if (w > 0) ws_auto_ui_transform_rect(&x, y, &w, h);
      x += ws_nw_hud_shift(x, w);
      if (w <= 0) return;
    } else {
      w = (int32_t)(p[3] & 0x3FFu);
      h = (int32_t)((p[3] >> 16) & 0x1FFu);
      // The squash result goes to drawn_w and not to w, because the texture span u to u + w must
      // stay whole.
      drawn_w = ws_textured_rect_squash(&x, y, w, h);
      x += ws_nw_hud_shift(x, w);
      if (h == 0 || (drawn_w ? drawn_w : w) == 0) return;
    }
  } else {
    const int32_t size = size_kind == 1 ? 1 : size_kind == 2 ? 8 : 16;
    w = h = size;
    // The hook may also move x, so it is called for dots too, though a dot's new width is ignored
    // and it stays one pixel wide.
    const int32_t fixed_w = ws_sprt_fixed_transform(&x, y, size);
    if (size != 1) drawn_w = fixed_w;
    const bool shift = !(size == 1 && textured);
    if (shift) x += ws_nw_hud_shift(x, size);
    // Textured dots and untextured 16x16 blocks reach the renderer without the early rejection
    // below; textured dots also get no HUD shift.
    area_test = !(size == 1 && textured) && !(size == 16 && !textured);
  }
  // An unchanged width is folded back to 0 so that the unscaled call is used.
  if (drawn_w == w) drawn_w = 0;
  const int32_t dw = drawn_w ? drawn_w : w;

  x += draw_offset_x;
  const int32_t fy = y + draw_offset_y;
  if (area_test) {
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    // Unlike polygon bounds, x + dw is one past the last pixel, hence <=. With left = 0, a
    // rectangle at x = -8 and 8 wide ends at 0 and is rejected.
    if (x + dw <= left || x > right || fy + h <= draw_area_top || fy > draw_area_bottom) return;
  }

  if (!textured) {
    gr_set_semi_transparency((int32_t)((p[0] >> 25) & 1), semi_transparency);
    gr_draw_flat_rect(x, fy, dw, h, gp0_bgr555(p[0]));
    return;
  }
  const int32_t u = (int32_t)(p[2] & 0xFF), v = (int32_t)((p[2] >> 8) & 0xFF);
  const int32_t clut_x = (int32_t)((p[2] >> 16) & 0x3Fu) * 16;
  const int32_t clut_y = (int32_t)((p[2] >> 22) & 0x1FFu);
  gr_set_color_modulation((int32_t)(p[0] & 0xFF), (int32_t)((p[0] >> 8) & 0xFF),
                          (int32_t)((p[0] >> 16) & 0xFF), (int32_t)((p[0] >> 24) & 1));
  gr_set_semi_transparency((int32_t)((p[0] >> 25) & 1), semi_transparency);
  // The scaled call squeezes all w texels into drawn_w pixels: u = 64, w = 32 and drawn_w = 24
  // show texels 64 to 96 across 24 pixels. The page is whatever the last draw-mode command or
  // textured polygon left.
  if (!drawn_w)
    gr_draw_textured_rect(x, fy, w, h, u, v, clut_x, clut_y, current_texpage());
  else
    gr_draw_textured_rect_scaled(x, fy, drawn_w, h, u, v, u + w, v + h, clut_x, clut_y,
                                 current_texpage());
}

// ---- Fills, copies and transfers ----

inline int32_t size_w(uint32_t word) {
  // For copies and transfers a size field of 0 means the full 1024 pixels, and likewise 512 rows
  // in size_h. Fills do not use these helpers, so 0 stays 0 there.
  const int32_t w = (int32_t)(word & 0x3FFu);
  return w ? w : 1024;
}
inline int32_t size_h(uint32_t word) {
  const int32_t h = (int32_t)((word >> 16) & 0x1FFu);
  return h ? h : 512;
}

// Fills work in absolute VRAM coordinates, without the drawing offset, and in 16-pixel columns: x
// is rounded down and width up. x = 0x13 becomes 0x10, width 0x11 becomes 0x20.
void fill_rectangle(void) {
  const uint32_t* p = gp0_cmd_buf;
  const int32_t x = (int32_t)(p[1] & 0x3F0u);
  const int32_t y = (int32_t)((p[1] >> 16) & 0x1FFu);
  const int32_t w = (int32_t)(((p[2] & 0x3FFu) + 15u) & ~15u);
  const int32_t h = (int32_t)((p[2] >> 16) & 0x1FFu);
  const uint16_t colour = gp0_bgr555(p[0]);
  gr_fill_rect(x, y, w, h, colour);
  int32_t base = 0;
  // In native wide the picture also lives on a separate surface, which would keep its old contents
  // without this second clear.
  if (ws_native_wide_active() && ws_fill_wide_base(x, &base)) gr_wide_clear(base, y, h, colour);
}

// Word 1 is the source, word 2 the destination and word 3 the size.
void copy_rectangle(void) {
  const uint32_t* p = gp0_cmd_buf;
  gr_copy_rect((int32_t)(p[1] & 0x3FFu), (int32_t)((p[1] >> 16) & 0x1FFu),
               (int32_t)(p[2] & 0x3FFu), (int32_t)((p[2] >> 16) & 0x1FFu), size_w(p[3]),
               size_h(p[3]));
}

void start_upload(void) {
  const uint32_t* p = gp0_cmd_buf;
  vram_write_x = (uint16_t)(p[1] & 0x3FFu);
  vram_write_y = (uint16_t)((p[1] >> 16) & 0x1FFu);
  vram_write_w = (uint16_t)size_w(p[2]);
  vram_write_h = (uint16_t)size_h(p[2]);
  gpu_diag_upload_open(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
  vram_write_col = vram_write_row = 0;
  // Counted in GP0 words of two pixels, rounded up: 3x3 pixels are 9, so 5 words, the last one
  // half used.
  vram_write_remaining = ((int32_t)vram_write_w * vram_write_h + 1) / 2;
  gp0_state = 2;
}

// Only sets the rectangle and rewinds the cursor; the pixels leave later through GPUREAD reads.
void start_download(void) {
  const uint32_t* p = gp0_cmd_buf;
  vram_read_x = (uint16_t)(p[1] & 0x3FFu);
  vram_read_y = (uint16_t)((p[1] >> 16) & 0x1FFu);
  vram_read_w = (uint16_t)size_w(p[2]);
  vram_read_h = (uint16_t)size_h(p[2]);
  gpu_diag_download_open(vram_read_x, vram_read_y, vram_read_w, vram_read_h);
  vram_read_col = vram_read_row = 0;
  vram_read_active = 1;
}

// ---- Environment ----

void environment(uint32_t cmd, uint32_t word) {
  switch (cmd) {
    case 0xE1:
      texpage_x = (int32_t)(word & 0xF);
      texpage_y = (int32_t)((word >> 4) & 1);
      semi_transparency = (int32_t)((word >> 5) & 3);
      texpage_colors = (int32_t)((word >> 7) & 3);
      dither_enabled = (int32_t)((word >> 9) & 1);
      draw_to_display = (int32_t)((word >> 10) & 1);
      texture_disable = (int32_t)((word >> 11) & 1);
      break;
    case 0xE2:
      texture_window_value = word & 0xFFFFFu;
      gr_set_texture_window(texture_window_value);
      break;
    case 0xE3:
    case 0xE4:
      // Each command replaces one corner, so between the two the area mixes a new corner with an
      // old one. The full area is sent on every time, and the native-wide target is synchronised
      // after the renderer knows it.
      if (cmd == 0xE3) {
        draw_area_left = (int32_t)(word & 0x3FF);
        draw_area_top = (int32_t)((word >> 10) & 0x3FF);
      } else {
        draw_area_right = (int32_t)(word & 0x3FF);
        draw_area_bottom = (int32_t)((word >> 10) & 0x3FF);
      }
      split_trace_note_draw_area();
      gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
      ws_nw_sync_target();
      break;
    case 0xE5:
      draw_offset_x = gp0_sext11(word);
      draw_offset_y = gp0_sext11(word >> 11);
      // Tracks the range of vertical offsets and how many were set.
      if (draw_offset_y < g_doff_min_this) g_doff_min_this = draw_offset_y;
      if (draw_offset_y > g_doff_max_this) g_doff_max_this = draw_offset_y;
      ++g_doff_cnt_this;
      gr_set_draw_offset(draw_offset_x, draw_offset_y);
      break;
    case 0xE6:
      set_mask_bit = (int32_t)(word & 1);
      check_mask_bit = (int32_t)((word >> 1) & 1);
      gr_set_mask_bits(set_mask_bit, check_mask_bit);
      break;
    default:
      break;
  }
}

}  // namespace

// Expects a complete packet of gp0_words_needed words in gp0_cmd_buf. Counting, recording and the
// widescreen bookkeeping come first, so they also cover packets that are later rejected or do
// nothing.
void gp0_execute_command(void) {
  const uint32_t word = gp0_cmd_buf[0];
  const uint32_t cmd = word >> 24;
  ++gp0_opcode_count[cmd];
  gp0_ring_record(gp0_cmd_buf, gp0_words_needed);
  gpu_ws_before_gp0_command(gp0_cmd_buf, gp0_words_needed);

  // Counted by opcode range and not by handler: uploads and downloads count as copies, as do 0x03
  // to 0x1F, while 0xE0 and everything from 0xE7 up enter no group.
  if (cmd <= 0x01) ++gp0_nop_count;
  else if (cmd == 0x02) ++gp0_fill_count;
  else if (cmd >= 0x20 && cmd <= 0x7F) ++gp0_draw_count;
  else if (cmd >= 0xE1 && cmd <= 0xE6) ++gp0_env_count;
  else if (cmd <= 0x1F || (cmd >= 0x80 && cmd <= 0xDF)) ++gp0_copy_count;

  // Tested first because 0x02 lies inside the no-operation range of the next branch.
  if (cmd == 0x02) {
    fill_rectangle();
  } else if (cmd <= 0x1E || cmd == 0xE0 || (cmd >= 0xE7 && cmd <= 0xEF) || cmd == 0xFF) {
    // no operation
  } else if (cmd >= 0x20 && cmd <= 0x3F) {
    draw_polygon(cmd);
  } else if ((cmd >= 0x40 && cmd <= 0x47) || (cmd >= 0x50 && cmd <= 0x57)) {
    draw_single_line(cmd);
  } else if (cmd >= 0x60 && cmd <= 0x7F) {
    draw_rectangle(cmd);
  } else if (cmd >= 0x80 && cmd <= 0x9F) {
    copy_rectangle();
  } else if (cmd >= 0xA0 && cmd <= 0xBF) {
    start_upload();
  } else if (cmd >= 0xC0 && cmd <= 0xDF) {
    start_download();
  } else if (cmd >= 0xE1 && cmd <= 0xE6) {
    environment(cmd, word);
  } else {
    unimplemented_command(cmd, word);
  }
}

// Reports the values as the guest set them, without the native-wide adjustment of the x bounds.
void gpu_get_draw_area(int32_t out[6]) {
  out[0] = draw_area_left;
  out[1] = draw_area_top;
  out[2] = draw_area_right;
  out[3] = draw_area_bottom;
  out[4] = draw_offset_x;
  out[5] = draw_offset_y;
}
