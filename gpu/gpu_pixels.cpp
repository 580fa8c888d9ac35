/*
 * Turns VRAM into display pixels and tracks how much of a 24-bit picture may be shown. Fifteen-bit
 * reads go through a lookup table built on first use, or plain shifts when there is none; 24-bit
 * reads take packed byte triples from a row. Upload and display-height notifications maintain a
 * span and a hold counter, which the presenter consults through the limit and tick functions.
 */
#include "gpu/gpu_pixels.h"

#include <stdlib.h>

#include "gpu/gpu_colour.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_state.h"

namespace {

int32_t s_d24_upload_x1 = 0;     // right edge of the widest 24-bit upload since the last reset
int32_t s_d24_present_hold = 0;  // frames the presenter keeps its previous picture
int32_t s_d24_prev_disp_h = 0;   // displayed height of the last GP1(07) with y1 < y2

int32_t s_screen_kind_cfg = 0;
ColorLut* s_screen_lut = nullptr;
// Zero makes the next 15-bit read rebuild the table; a null table with this set means plain
// shifts.
uint8_t s_screen_lut_init = 0;

// The VRAM row as the 2048 little-endian bytes of its 1024 pixels.
inline uint8_t row_byte(uint32_t row, uint32_t offset) {
  uint16_t p = vram[(row & 511u) * 1024u + (offset >> 1)];
  return (offset & 1u) ? (uint8_t)(p >> 8) : (uint8_t)p;
}

void rebuild_screen_lut(void) {
  s_screen_lut_init = 1;
  color_lut_destroy(s_screen_lut);
  s_screen_lut = nullptr;
  int32_t kind = s_screen_kind_cfg;
  // kind already holds the configured value, so that stands unless this call changes it.
  screen_kind_from_name(getenv("PSX_SCREEN"), &kind);
  if (kind == 0) return;
  ColorLutConfig cfg = {kind, -1.0, 0};
  s_screen_lut = color_lut_create(&cfg);
  // A passthrough table is dropped so that reads take the cheaper shift path.
  if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
  }
}

}  // namespace

int32_t gpu_display_is_depth24(void) { return display_depth & 1; }

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g,
                           uint8_t* b) {
  if (info->depth24) {
    uint32_t row = (uint32_t)info->display_y + y;
    uint64_t o = ((uint32_t)info->display_x & 0x3FFu) * 2ull + 3ull * x;
    // A pixel whose third byte falls past the 2048-byte row is black, not wrapped: from column 0,
    // x = 681 ends at byte 2045, while x = 682 would need byte 2048.
    if (o + 2 >= 2048) {
      *r = *g = *b = 0;
      return;
    }
    *r = row_byte(row, (uint32_t)o);
    *g = row_byte(row, (uint32_t)o + 1);
    *b = row_byte(row, (uint32_t)o + 2);
    return;
  }
  uint16_t p = vram[(((uint32_t)info->display_y + y) & 511u) * 1024u + (((uint32_t)info->display_x + x) & 1023u)];
  if (!s_screen_lut_init) rebuild_screen_lut();
  if (s_screen_lut) {
    color_lut_map555(s_screen_lut, p, r, g, b);
    return;
  }
  *r = (uint8_t)((p & 0x1Fu) << 3);
  *g = (uint8_t)(((p >> 5) & 0x1Fu) << 3);
  *b = (uint8_t)(((p >> 10) & 0x1Fu) << 3);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y) {
  uint8_t r, g, b;
  gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
  return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out, uint32_t count) {
  const uint32_t b = ((uint32_t)info->display_x * 2u) & 0x7FEu;
  const uint32_t vrow = row + (uint32_t)info->display_y;
  uint32_t decoded = 0;
  // At b = 2046 the unsigned 2045 - b would wrap to a huge count. With b = 0 the row holds 2045 /
  // 3 + 1 = 682 whole pixels.
  if (b != 2046) {
    decoded = (2045 - b) / 3 + 1;
    if (decoded > count) decoded = count;
  }
  for (uint32_t i = 0; i < decoded; i++) {
    const uint32_t o = b + 3 * i;
    out[i] = 0xFF000000u | (uint32_t)row_byte(vrow, o) << 16 | (uint32_t)row_byte(vrow, o + 1) << 8 |
             row_byte(vrow, o + 2);
  }
  for (uint32_t i = decoded; i < count; i++) out[i] = 0xFF000000u;
}

uint32_t gpu_depth24_rgb_limit(uint32_t vram_x, uint32_t n) {
  if (n == 0 || !gpu_display_is_depth24()) return n;
  if (s_d24_upload_x1 == 0) return 0;
  const int32_t xm = (int32_t)(vram_x & 0x3FFu);
  if (xm >= s_d24_upload_x1) return 0;
  // Columns are two bytes wide and pixels three: a span ending at 320 read from column 0 gives 640
  // bytes, so 213 whole pixels.
  const uint32_t bytes = (uint32_t)(s_d24_upload_x1 - xm) * 2u;
  if (bytes <= 3) return 0;
  return bytes / 3 < n ? bytes / 3 : n;
}

void gpu_depth24_upload_span_reset(void) { s_d24_upload_x1 = 0; }

int32_t gpu_depth24_present_hold_tick(void) {
  if (s_d24_present_hold > 0) {
    s_d24_present_hold--;
    return 1;
  }
  return 0;
}

void gpu_depth24_on_savestate_loaded(void) { s_d24_present_hold = 0; }

void gpu_set_screen_kind(uint32_t kind) {
  int32_t k = kind > 3 ? 0 : (int32_t)kind;
  // Setting the same kind again keeps the table already built.
  if (k != s_screen_kind_cfg) {
    s_screen_kind_cfg = k;
    s_screen_lut_init = 0;
  }
}

void gpu_depth24_reset(void) {
  s_d24_upload_x1 = 0;
  s_d24_present_hold = 0;
  s_d24_prev_disp_h = 0;
}

void gpu_depth24_note_upload(int32_t x, int32_t w) {
  // Uploads made during a hold are not counted, so a span cleared by a height change stays empty
  // until the hold has run out.
  if (!gpu_display_is_depth24() || w < 256 || s_d24_present_hold >= 1) return;
  int32_t right = x + w < 1024 ? x + w : 1024;
  if (right > s_d24_upload_x1) s_d24_upload_x1 = right;
}

void gpu_depth24_note_display_height(int32_t height, int32_t y1_below_y2) {
  // Compared before the new height is stored. A height of 0 from y1 >= y2 can start a hold but is
  // not remembered, so returning to the earlier height is no change.
  if (gpu_display_is_depth24() && s_d24_prev_disp_h != 0 && s_d24_prev_disp_h != height) {
    s_d24_upload_x1 = 0;
    s_d24_present_hold = 3;
  }
  if (y1_below_y2) s_d24_prev_disp_h = height;
}

void gpu_depth24_get_state(int32_t out[3]) {
  out[0] = s_d24_upload_x1;
  out[1] = s_d24_present_hold;
  out[2] = s_d24_prev_disp_h;
}

void gpu_depth24_set_state(const int32_t in[3]) {
  s_d24_upload_x1 = in[0];
  s_d24_present_hold = in[1];
  s_d24_prev_disp_h = in[2];
}
