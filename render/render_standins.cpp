// Weak stand-ins for what the renderer library calls in modules not built yet. Each does the
// least, and the module's own definition replaces it at link time; a module that lands
// deletes its entries here and its lines in tests/house/weak_allowlist.txt.
#include "gpu/ws_aspect_cone_math.h"

#define WEAK __attribute__((weak))

// ---- Widescreen backdrop (gpu/ws_aspect_cone_math.h): never a backdrop ----
WEAK int32_t g_ws_bd_stretch_on = 1;
WEAK int32_t g_ws_bd_stretch_pct = 0;
WEAK int psx_ws_prim_in_backdrop(void) {
  return 0;
}
WEAK int32_t g_ws_bd_phase_mode = 1;
WEAK int32_t g_ws_bd_phase_thresh = 24;
WEAK int32_t g_ws_tex_edge_pct = 0;
WEAK int gpu_ws_nw_flat_backdrop_enabled(void) {
  return 0;
}
