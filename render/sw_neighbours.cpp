// The widescreen engine's backdrop answers and settings that the wide pass reads. They are
// weak and do the least (never backdrop) until the widescreen engine lands.
#include "render/sw_internal.h"

__attribute__((weak)) int32_t g_ws_bd_stretch_on = 1;
__attribute__((weak)) int32_t g_ws_bd_stretch_pct = 0;

__attribute__((weak)) int psx_ws_prim_in_backdrop(void) {
  return 0;
}
__attribute__((weak)) int32_t g_ws_bd_phase_mode = 1;
__attribute__((weak)) int32_t g_ws_bd_phase_thresh = 24;
__attribute__((weak)) int32_t g_ws_tex_edge_pct = 0;

__attribute__((weak)) int gpu_ws_nw_flat_backdrop_enabled(void) {
  return 0;
}
