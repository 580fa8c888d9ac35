#include "launcher/crc32.h"

// Built on the first call; the launcher calls this from its main thread only, so no lock.
static uint32_t s_table[256];
static bool s_table_ready = false;

static void build_table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_table[i] = c;
  }
  s_table_ready = true;
}

extern "C" uint32_t trelvikui_crc32_compute(const void* data, uint64_t length) {
  if (length == 0) return 0;
  if (!s_table_ready) build_table();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < length; ++i) crc = s_table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}
