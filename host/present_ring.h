// The front end's present ring: one record per presented frame, written by the present path
// (host/present.cpp) and read by the debug server's present_ring command.
#pragma once

#include <stdint.h>

// One record of the present ring.
struct PresentRecord {
  uint32_t frame;
  uint16_t src_w, src_h, out_w, ws_extra;
  uint8_t path;  // 0 blank, 1 native43, 2 wide, 3 canonical
  uint8_t fallback;
  uint8_t game_mode, native43;
  int32_t tag_age;
  uint16_t gte_verts, overhang;
};
inline constexpr uint32_t PRESENT_RING_SIZE = 4096;
PresentRecord* present_ring_commit(uint8_t path, uint16_t src_w, uint16_t src_h, uint16_t out_w);
uint64_t present_ring_total(void);
int present_ring_get(uint64_t seq, PresentRecord* out);
