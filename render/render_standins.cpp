// Weak stand-ins for what the renderer library calls in modules not built yet. Each does the
// least, and the module's own definition replaces it at link time; a module that lands
// deletes its entries here and its lines in tests/house/weak_allowlist.txt.
#include "gpu/ws_aspect_cone_math.h"
#include "state/psx_rewind.h"

#define WEAK __attribute__((weak))

// ---- Widescreen debug values (gpu/ws_aspect_cone_math.h): written, read by no one yet ----
WEAK int32_t g_bdg_applied = 0;
WEAK int32_t g_bdg_prims = 0;
WEAK int32_t g_bdg_clearx = 0;
WEAK int32_t g_bdg_cur = 0;
WEAK int32_t g_bdg_base = 0;
WEAK int32_t g_bdg_w = 0;
WEAK int32_t g_bdg_off = 0;

// ---- Rewind strip (state/psx_rewind.h): never shown ----
WEAK int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
WEAK float psx_rewind_slide(void) {
  return 0.0f;
}
