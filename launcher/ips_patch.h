// IPS ("PATCH", 24-bit offsets, "EOF"), IPS32 ("IPS32", 32-bit offsets, "EEOF") and BPS ("BPS1",
// checked by source, target and patch CRC-32s) applied to a source held in memory. On success
// the result is a malloc'd buffer the caller frees; on failure nothing is returned or left
// allocated and the outputs are untouched.
//
// Sizes come from the patch, so none is trusted: a result larger than ROM_PATCH_MAX_TARGET_BYTES
// is refused before anything that large is allocated, and an IPS or IPS32 patch that stops
// without its end marker is refused as cut short. Those two refusals print one "launcher: " line
// on standard error; every other refusal is silent, for the caller to report.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { ROM_PATCH_UNKNOWN = 0, ROM_PATCH_IPS = 1, ROM_PATCH_IPS32 = 2, ROM_PATCH_BPS = 3 };

// The largest patched result: above any cartridge ROM and a whole CD image of raw sectors.
#define ROM_PATCH_MAX_TARGET_BYTES (1ull << 30)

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
