// CRC-32 (reflected IEEE 802.3 polynomial, as zlib and PNG use it).
#pragma once

#include <cstddef>
#include <cstdint>

// Feeds bytes into a running register; no inversion on entry or exit, so a caller checksumming
// in pieces starts from 0xFFFFFFFF and inverts the final register.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

// The finished CRC-32 of one buffer.
uint32_t crc32_compute(const uint8_t* data, size_t size);
