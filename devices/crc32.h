// CRC-32 (reflected IEEE 802.3 polynomial, as zlib and PNG use it).
#pragma once

#include <cstddef>
#include <cstdint>

// Feeds bytes into a running register; no inversion on entry or exit, so a caller checksumming
// in pieces starts from 0xFFFFFFFF and inverts the final register.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

// The finished CRC-32 of one buffer.
uint32_t crc32_compute(const uint8_t* data, size_t size);

// The CD-ROM sector EDC (CRC-32 with polynomial 0xD8018001, reflected, starting at 0, no final
// inversion), as ECMA-130 and the Mode 2 forms of the CD-ROM XA format define it.
uint32_t cd_edc_compute(const uint8_t* data, size_t size);
// A raw 2,352-byte sector against its EDC: 1 it matches, 0 it does not, -1 nothing to check
// (no sync pattern, a mode other than 1 and 2, or a Form 2 sector that carries no EDC).
int cd_raw_sector_edc_check(const uint8_t* raw);
