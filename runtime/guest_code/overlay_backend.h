// The overlay compiler backend choice. Not built yet: until it lands, each caller's library holds a
// weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

int overlay_backend_resolve(const char* preferred, int toolchain_available);  // 1 gcc, 3 tcc
const char* overlay_backend_name(int backend);
