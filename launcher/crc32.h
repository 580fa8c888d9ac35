// The launcher's CRC-32 (the reflected IEEE 802.3 polynomial of zlib and PNG). The launcher keeps
// its own checksums so that the library needs nothing of the runtime.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A length of 0 gives 0 and never reads `data`, which may then be null.
uint32_t trelvikui_crc32_compute(const void* data, uint64_t length);

#ifdef __cplusplus
}
#endif
