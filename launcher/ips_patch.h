// IPS ("PATCH", 24-bit offsets, "EOF"), IPS32 ("IPS32", 32-bit offsets, "EEOF") and BPS ("BPS1",
// checked by source, target and patch CRC-32s) applied to a source held in memory. On success
// the result is a malloc'd buffer the caller frees; on failure nothing is returned or left
// allocated and the outputs are untouched.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { ROM_PATCH_UNKNOWN = 0, ROM_PATCH_IPS = 1, ROM_PATCH_IPS32 = 2, ROM_PATCH_BPS = 3 };

bool rom_patch_apply(const uint8_t* source, uint64_t source_len, const uint8_t* patch,
                     uint64_t patch_len, uint8_t** out, uint64_t* out_len);
bool ips_apply(const uint8_t* source, uint64_t source_len, const uint8_t* patch, uint64_t patch_len,
               uint8_t** out, uint64_t* out_len);
bool bps_apply(const uint8_t* source, uint64_t source_len, const uint8_t* patch, uint64_t patch_len,
               uint8_t** out, uint64_t* out_len);
int ips_detect_format(const uint8_t* patch, uint64_t patch_len);

#ifdef __cplusplus
}
#endif
