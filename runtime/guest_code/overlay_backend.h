// The overlay compile tier: which toolchain tier ("gcc" or "tcc") the front end uses for
// compiled overlays. These codes are not the cache's backend codes (2 gcc, 1 tcc).
#pragma once

#include <stdint.h>

// Backend codes: 1 "gcc", 2 "auto", 3 "tcc", 4 "auto-no-gcc".
int overlay_backend_resolve(const char* preferred, int toolchain_available);  // 1 gcc, 3 tcc
const char* overlay_backend_name(int backend);  // "auto" for any other code
int overlay_backend_active(void);
const char* overlay_backend_last_msg(void);
