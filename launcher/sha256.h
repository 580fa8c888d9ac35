// The launcher's SHA-256 over one whole buffer (FIPS 180-4).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void trelvikui_sha256_compute(const void* data, uint64_t length, uint8_t out[32]);

#ifdef __cplusplus
}
#endif
