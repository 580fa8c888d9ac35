// The launcher's SHA-1 over one whole buffer (FIPS 180-4).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void trelvikui_sha1_compute(const void* data, uint64_t length, uint8_t out[20]);
// Writes exactly 41 bytes: 40 lower-case hex digits, high nibble first, and a NUL.
void trelvikui_sha1_hex(const uint8_t digest[20], char out[41]);

#ifdef __cplusplus
}
#endif
