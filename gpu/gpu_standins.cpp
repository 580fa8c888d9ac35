// Weak stand-ins for what the GPU library calls in modules not built yet: the translation
// hook after uploads. Each does the least, and the module's own
// definition replaces it at link time; a module that lands deletes its entries here and its
// lines in tests/house/weak_allowlist.txt.
#include "mods/text_xlate.h"

// ---- Translation (mods/text_xlate.h): no tables, uploads are left as they are ----
__attribute__((weak)) void text_xlate_vram_upload(int32_t, int32_t, int32_t, int32_t) {}
