// Weak stand-ins for what the renderer library calls in modules not built yet. Each does the
// least, and the module's own definition replaces it at link time; a module that lands
// deletes its entries here and its lines in tests/house/weak_allowlist.txt.
#include "gpu/ws_aspect_cone_math.h"

#define WEAK __attribute__((weak))

// ---- Widescreen debug values (gpu/ws_aspect_cone_math.h): written, read by no one yet ----
WEAK int32_t g_bdg_applied = 0;
WEAK int32_t g_bdg_prims = 0;
WEAK int32_t g_bdg_clearx = 0;
WEAK int32_t g_bdg_cur = 0;
WEAK int32_t g_bdg_base = 0;
WEAK int32_t g_bdg_w = 0;
WEAK int32_t g_bdg_off = 0;
