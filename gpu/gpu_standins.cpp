// Weak stand-ins for what the GPU library calls in modules not built yet: the widescreen
// engine's hooks (widescreen off: every one of them an identity, nothing moves, nothing is
// counted) and the translation hook after uploads. Each does the least, and the module's own
// definition replaces it at link time; a module that lands deletes its entries here and its
// lines in tests/house/weak_allowlist.txt.
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_aspect_cone_math.h"
#include "gpu/ws_ui_group.h"
#include "mods/text_xlate.h"

__attribute__((weak)) uint32_t ws_anchor_addr = 0;

__attribute__((weak)) int32_t ws_disp_w(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  return info.width ? info.width : 320;
}

__attribute__((weak)) int32_t ws_native_wide_active(void) {
  return 0;
}
__attribute__((weak)) void gpu_ws_before_gp0_command(const uint32_t*, int32_t) {}
__attribute__((weak)) void gpu_ws_on_gpu_reset(void) {}

__attribute__((weak)) void draw_area_host_x_bounds(int32_t* left, int32_t* right) {
  *left = draw_area_left;
  *right = draw_area_right;
}

__attribute__((weak)) void split_trace_note_draw_area(void) {}
__attribute__((weak)) void ws_nw_sync_target(void) {}
__attribute__((weak)) int32_t ws_fill_wide_base(int32_t, int32_t*) {
  return 0;
}
__attribute__((weak)) int32_t psx_ws_prim_is_tagged(void) {
  return 0;
}

// The real test: the four vertices are the four corners of their bounding box, each once.
__attribute__((weak)) int32_t ws_axis_aligned_quad(const int32_t x[4], const int32_t y[4]) {
  int32_t x0 = x[0], x1 = x[0], y0 = y[0], y1 = y[0];
  for (int i = 1; i < 4; ++i) {
    if (x[i] < x0) x0 = x[i];
    if (x[i] > x1) x1 = x[i];
    if (y[i] < y0) y0 = y[i];
    if (y[i] > y1) y1 = y[i];
  }
  if (x0 == x1 || y0 == y1) return 0;
  int seen = 0;
  for (int i = 0; i < 4; ++i) {
    if ((x[i] != x0 && x[i] != x1) || (y[i] != y0 && y[i] != y1)) return 0;
    seen |= 1 << ((x[i] == x1 ? 1 : 0) | (y[i] == y1 ? 2 : 0));
  }
  return seen == 15 ? 1 : 0;
}

__attribute__((weak)) void ws_auto_ui_transform_quad(int32_t*, int32_t*) {}
__attribute__((weak)) int32_t ws_auto_ui_transform_rect(int32_t*, int32_t, int32_t*, int32_t) {
  return 0;
}
__attribute__((weak)) int32_t ws_sprt_fixed_transform(int32_t*, int32_t, int32_t) {
  return 0;
}
__attribute__((weak)) int32_t ws_nw_hud_shift(int32_t, int32_t) {
  return 0;
}
__attribute__((weak)) void ws_expand_fullscreen_rect(int32_t*, int32_t, int32_t*, int32_t) {}
__attribute__((weak)) void ws_nw_backdrop_stretch_quad(int32_t*, int32_t*) {}

// ---- Translation (mods/text_xlate.h): no tables, uploads are left as they are ----
__attribute__((weak)) void text_xlate_vram_upload(int32_t, int32_t, int32_t, int32_t) {}
