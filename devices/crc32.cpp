/*
 * Computes the reflected CRC-32 and the EDC of raw CD-ROM sectors, each from tables built on first
 * use behind its own once flag. crc32_update works on the bare register, so a long buffer can go
 * in by pieces, and crc32_compute adds the inversions before and after. cd_raw_sector_edc_check
 * picks the sector layout and compares the computed EDC with the stored one.
 */
#include "devices/crc32.h"

#include <mutex>

static uint32_t s_table[256];
static uint32_t s_table8[8][256];
static bool s_table_ready = false;
static bool s_table8_ready = false;
static std::once_flag s_table_once;

static void crc32_build_tables() {
  if (!s_table_ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
      s_table[i] = c;
    }
    s_table_ready = true;
  }
  if (!s_table8_ready) {
    for (int i = 0; i < 256; ++i) s_table8[0][i] = s_table[i];
    for (int k = 1; k < 8; ++k) {
      for (int i = 0; i < 256; ++i) {
        const uint32_t prev = s_table8[k - 1][i];
        // Row k holds the effect of a byte with k zero bytes after it, so each row comes from the
        // one before and row 0 must be filled first.
        s_table8[k][i] = (prev >> 8) ^ s_table8[0][prev & 0xFFu];
      }
    }
    s_table8_ready = true;
  }
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
  // The tables are built once; the guard lets threads other than the main one checksum safely.
  std::call_once(s_table_once, crc32_build_tables);
  if (data == nullptr) return crc;
  while (size >= 8) {
    const uint32_t lo = crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                               uint32_t(data[3]) << 24);
    // data[0] has seven bytes after it and takes row 7; data[7] has none and takes row 0.
    crc = s_table8[7][lo & 0xFFu] ^ s_table8[6][(lo >> 8) & 0xFFu] ^ s_table8[5][(lo >> 16) & 0xFFu] ^
          s_table8[4][lo >> 24] ^ s_table8[3][data[4]] ^ s_table8[2][data[5]] ^ s_table8[1][data[6]] ^
          s_table8[0][data[7]];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) crc = (crc >> 8) ^ s_table[(crc ^ *data++) & 0xFFu];
  return crc;
}

uint32_t crc32_compute(const uint8_t* data, size_t size) { return ~crc32_update(0xFFFFFFFFu, data, size); }

// ---- CD-ROM sector EDC ----

static uint32_t s_edc_table[256];
static std::once_flag s_edc_once;

static void edc_build_table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t x = i;
    for (int bit = 0; bit < 8; ++bit) x = (x >> 1) ^ ((x & 1u) ? 0xD8018001u : 0u);
    s_edc_table[i] = x;
  }
}

uint32_t cd_edc_compute(const uint8_t* data, size_t size) {
  std::call_once(s_edc_once, edc_build_table);
  uint32_t x = 0;
  while (size-- > 0) x = (x >> 8) ^ s_edc_table[(x ^ *data++) & 0xFFu];
  return x;
}

// Returns 1 on a match, 0 on a mismatch and -1 when there is nothing to compare; raw must hold all
// 2352 bytes.
int cd_raw_sector_edc_check(const uint8_t* raw) {
  static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (int i = 0; i < 12; ++i)
    if (raw[i] != sync[i]) return -1;
  auto stored = [&](size_t at) {
    return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 |
           uint32_t(raw[at + 3]) << 24;
  };
  // Mode 1 covers 12 sync, 4 header and 2048 data bytes: 2064, where the EDC starts.
  if (raw[15] == 1) return cd_edc_compute(raw, 2064) == stored(2064) ? 1 : 0;
  if (raw[15] != 2) return -1;
  // Mode 2: the submode's form bit (0x20) chooses the layout; Form 2 may leave its EDC at 0.
  if (raw[18] & 0x20) {
    const uint32_t edc = stored(2348);
    if (edc == 0) return -1;
    return cd_edc_compute(raw + 16, 2332) == edc ? 1 : 0;
  }
  return cd_edc_compute(raw + 16, 2056) == stored(2072) ? 1 : 0;
}
