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
