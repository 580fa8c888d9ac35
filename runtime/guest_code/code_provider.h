// The code provider: where run-time guest code comes from. Not built yet: until it lands, each
// caller's library holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

void code_provider_init(const char* preferred, int toolchain_available);
