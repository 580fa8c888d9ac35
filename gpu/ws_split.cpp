// Split-screen detection from the drawing-area commands, the registry of display bases, the
// netplay local viewport, and the native-wide target: which wide surface receives the
// drawing and how far primitives may reach into its margins.
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_internal.h"

namespace {

// Detects a left/right split screen and steers drawing into the widened surface.
// split_trace_note_draw_area marks the halves that draw areas cover, ws_split_vblank_age turns the
// marks into ages and clears them, and gpu_last_frame_vertical_split_screen reads those ages. A
// registry remembers up to four display bases. Together with the live display info it lets
// ws_nw_sync_target pick the target base, and draw_area_host_x_bounds uses much the same tests to
// decide whether clipping may reach into the margins.
struct SplitTrace {
  uint8_t left, right;
  int16_t w, h;
};

SplitTrace split_trace_this = {0, 0, 0, 0};
// Ages count calls of ws_split_vblank_age; 255 stands for not seen and is where counting stops.
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;
int16_t split_recent_display_w = 0, split_recent_display_h = 0;

int32_t ws_fb_base[4] = {0, 0, 0, 0};
int32_t ws_fb_n = 0;

bool display_shown(const GpuDisplayInfo& info) {
  return !info.depth24 && !info.disabled && info.width > 0 && info.height > 0;
}

// The draw area's right and bottom are inclusive, the display's exclusive: with a display at 0 and
// 320 columns, an area starting at 320 does not meet it.
bool area_meets_display(const GpuDisplayInfo& info) {
  return draw_area_right >= info.display_x && draw_area_left < info.display_x + info.width &&
         draw_area_bottom >= info.display_y && draw_area_top < info.display_y + info.height;
}

}  // namespace

// ---- Split screen ----

void split_trace_note_draw_area(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int32_t x = info.display_x, y = info.display_y, width = info.width, height = info.height;
  if (width < 256 || height < 128 || (width & 1) || info.depth24 || info.disabled) return;
  if (x + width > 1024 || y + height > 512) return;
  if (!((uint32_t)draw_area_right > (uint32_t)draw_area_left &&
        (uint32_t)draw_area_bottom > (uint32_t)draw_area_top))
    return;
  // The slack is 8 pixels below 288 columns and width / 32 from there on. At x 0 and 320 columns
  // it is 10: a left half must end between 149 and 169, a right half start between 150 and 170 and
  // end at 309 or later. Areas 0-159 and 160-319 thus set both marks, and a full-width area sets
  // neither.
  const int32_t f = width < 288 ? 8 : width / 32;
  const int32_t mid = x + width / 2;
  if (split_trace_this.w != 0 && (split_trace_this.w != width || split_trace_this.h != height)) {
    split_trace_this.left = split_trace_this.right = 0;
  }
  split_trace_this.w = (int16_t)width;
  split_trace_this.h = (int16_t)height;
  const int32_t l = draw_area_left, r = draw_area_right;
  if (l <= x + f && r >= mid - 1 - f && r <= mid + f - 1) split_trace_this.left = 1;
  if (l >= mid - f && l <= mid + f && r >= x + width - f - 1) split_trace_this.right = 1;
}

// Ages are voided on a size change before the marks are applied, so both halves must be seen again
// in the new size. Stopping at 255 keeps the byte from wrapping to 0, which would look like a half
// just drawn.
void ws_split_vblank_age(void) {
  if (split_trace_this.w != 0 && (split_trace_this.w != split_recent_display_w ||
                                  split_trace_this.h != split_recent_display_h)) {
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_trace_this.w;
    split_recent_display_h = split_trace_this.h;
  }
  if (split_trace_this.left)
    split_recent_left_age = 0;
  else if (split_recent_left_age != 255)
    ++split_recent_left_age;
  if (split_trace_this.right)
    split_recent_right_age = 0;
  else if (split_recent_right_age != 255)
    ++split_recent_right_age;
  split_trace_this = {0, 0, 0, 0};
}

void ws_split_reset(void) {
  split_trace_this = {0, 0, 0, 0};
  split_recent_left_age = split_recent_right_age = 255;
  split_recent_display_w = split_recent_display_h = 0;
}

// Both halves need an age of at most 8, so the split outlasts a few vblanks in which a half is not
// redrawn.
int gpu_last_frame_vertical_split_screen(void) {
  return (split_recent_left_age <= 8 && split_recent_right_age <= 8) ? 1 : 0;
}

void gpu_vertical_split_debug(int32_t* split, int32_t* left_age, int32_t* right_age) {
  if (split) *split = gpu_last_frame_vertical_split_screen();
  if (left_age) *left_age = split_recent_left_age;
  if (right_age) *right_age = split_recent_right_age;
}

// ---- Display bases ----

void ws_register_display_base(int32_t x) {
  for (int i = 0; i < ws_fb_n; ++i)
    if (ws_fb_base[i] == x) return;
  // A full registry drops its oldest entry: {0, 256, 512, 768} plus 320 becomes {256, 512, 768,
  // 320}. Registering a known base again does not renew its place.
  if (ws_fb_n == 4) {
    for (int i = 0; i < 3; ++i) ws_fb_base[i] = ws_fb_base[i + 1];
    ws_fb_base[3] = x;
    return;
  }
  ws_fb_base[ws_fb_n++] = x;
}

int32_t ws_is_registered_base(int32_t x) {
  for (int i = 0; i < ws_fb_n; ++i)
    if (ws_fb_base[i] == x) return 1;
  return 0;
}

int32_t ws_registered_bases(int32_t out[4]) {
  for (int i = 0; i < ws_fb_n; ++i) out[i] = ws_fb_base[i];
  return ws_fb_n;
}

void ws_clear_reveal_on_display_off(void) {
  if (!g_ws.clear_reveal || g_ws.mode != 2) return;
  for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

// ---- Local viewport ----

void gpu_ws_set_netplay_local_viewport(int32_t on, int32_t slot) {
  g_ws.local_viewport_cfg = on != 0 ? 1 : 0;
  g_ws.local_viewport_slot = slot == 1 ? 1 : 0;
  ws_nw_sync_target();
}

int32_t gpu_ws_netplay_local_viewport_base_x(void) {
  const WsLocalHalf h = ws_local_half();
  return h.on ? h.base : 0;
}

// Halving extra first keeps both margins equal: a half of 160 with an extra of 267 gives 160 + 266
// = 426.
int32_t gpu_ws_netplay_local_viewport_width(void) {
  const WsLocalHalf h = ws_local_half();
  return h.on ? h.half + 2 * (h.extra / 2) : 0;
}

int32_t ws_local_viewport_draw_target(int32_t* out) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const WsLocalHalf h = ws_local_half(info);
  if (!h.on || info.width <= 1 || info.height <= 0) return 0;
  const int32_t g = h.base, half = info.width / 2;
  if (draw_area_right >= g && draw_area_left < g + half && draw_area_bottom >= info.display_y &&
      draw_area_top < info.display_y + info.height) {
    if (out) *out = g;
    return 1;
  }
  return 0;
}

// ---- Native-wide target ----

int32_t ws_nw_present_width(void) {
  if (g_ws.local_viewport_cfg && g_ws.mode == 2) {
    const WsLocalHalf h = ws_local_half();
    if (h.on) return h.half + 2 * (h.extra / 2);
  }
  const int32_t W = ws_disp_w();
  if (g_ws.mode != 2 || gpu_ws_present_native_43()) return W;
  return W + 2 * ws_nw_configured_offset();
}

void ws_nw_sync_target(void) {
  if (g_ws.mode != 2 || gpu_ws_present_native_43()) {
    gr_wide_disable_target();
    return;
  }
  gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
  int32_t g = 0;
  if (ws_local_viewport_draw_target(&g)) {
    gr_wide_set_target(g);
    return;
  }
  // With the local viewport configured, only its own half gets a wide target. Otherwise the
  // displayed area comes first, then a registered base, which catches drawing into a buffer that
  // is not on screen at the moment.
  if (!g_ws.local_viewport_cfg) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (display_shown(info) && area_meets_display(info)) {
      gr_wide_set_target(info.display_x);
      return;
    }
    if (ws_is_registered_base(draw_area_left)) {
      gr_wide_set_target(draw_area_left);
      return;
    }
  }
  gr_wide_disable_target();
}

void draw_area_host_x_bounds(int32_t* left, int32_t* right) {
  int32_t l = draw_area_left, r = draw_area_right;
  if (g_ws.mode == 2 && !gpu_ws_present_native_43()) {
    const int32_t O = ws_nw_configured_offset();
    bool reach = false;
    int32_t g = 0;
    if (ws_local_viewport_draw_target(&g)) {
      reach = true;
    } else {
      GpuDisplayInfo info;
      gpu_get_display_info(&info);
      reach = (display_shown(info) && area_meets_display(info)) ||
              ws_is_registered_base(draw_area_left);
    }
    if (reach && O > 0) {
      const int32_t W = ws_disp_w();
      l = draw_area_left - O;
      // Left 0, right 319, 320 columns and an offset of 53 give the range -53 to 372; a right edge
      // already farther out is kept.
      const int32_t far = draw_area_left + O + W - 1;
      r = draw_area_right > far ? draw_area_right : far;
    }
  }
  if (left) *left = l;
  if (right) *right = r;
}

// A fill clears the margins of the wide surface of the display base it covers.
int32_t ws_fill_wide_base(int32_t x, int32_t* base) {
  int32_t g = 0;
  if (ws_local_viewport_draw_target(&g) && x == g) {
    if (base) *base = g;
    return 1;
  }
  if (ws_is_registered_base(x)) {
    if (base) *base = x;
    return 1;
  }
  return 0;
}
