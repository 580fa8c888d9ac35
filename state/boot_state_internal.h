// What the container's writer and loader share: the VRAM mirror and the little-endian helpers.
// Included only by state/boot_state*.cpp and their tests.
#pragma once

#include <stdint.h>
#include <string.h>

#include "state/boot_state.h"

// The last VRAM image written into a raw snapshot; valid once it holds a whole picture.
extern uint16_t g_boot_state_vram_mirror[BOOT_STATE_VRAM_BYTES / 2];
extern int g_boot_state_vram_mirror_valid;
extern uint32_t g_boot_state_last_vram_dirty_rows;
extern int g_boot_state_last_vram_incremental;

static inline uint32_t bs_le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline uint64_t bs_le64(const uint8_t* p) {
  return (uint64_t)bs_le32(p) | (uint64_t)bs_le32(p + 4) << 32;
}
static inline void bs_put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}
static inline void bs_put64(uint8_t* p, uint64_t v) {
  bs_put32(p, (uint32_t)v);
  bs_put32(p + 4, (uint32_t)(v >> 32));
}
