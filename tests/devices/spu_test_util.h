// Small helpers of the SPU tests: blocks of ADPCM written straight into sound RAM, register
// writes by name and rendering a few frames.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "devices/spu.h"
#include "devices/spu_state.h"

namespace spu_test {

inline void w(uint32_t addr, uint32_t value) {
  spu_write(addr, value, 2);
}
inline uint32_t r(uint32_t addr) {
  return spu_read(addr);
}
inline uint32_t vreg(int v, uint32_t off) {
  return SPU_REG_BASE + 16u * (uint32_t)v + off;
}

// A 16-byte block: header (shift | filter << 4), flags and 28 nibbles all `nibble`.
inline void put_block(uint32_t addr, uint8_t header, uint8_t flags, uint8_t nibble) {
  uint8_t* b = &spu_ram[addr];
  b[0] = header;
  b[1] = flags;
  memset(b + 2, (nibble & 0xF) | ((nibble & 0xF) << 4), 14);
}

// A block whose samples count 1, 2, 3 ... (shift 12 on filter 0: nibble n plays as n).
inline void put_counting_block(uint32_t addr, uint8_t flags) {
  uint8_t* b = &spu_ram[addr];
  b[0] = 12;
  b[1] = flags;
  for (int i = 0; i < 14; ++i) b[2 + i] = (uint8_t)(((2 * i + 1) & 7) | (((2 * i + 2) & 7) << 4));
}

inline std::vector<int16_t> render(int32_t frames) {
  std::vector<int16_t> out((size_t)frames * 2, 0x5555);
  spu_render(out.data(), frames);
  return out;
}

// The SPU on, voice v set to play the block at addr with a fixed envelope at full level
// (attack rate 0 reaches the top in a frame) and full fixed volume.
inline void voice_at(int v, uint32_t addr, uint16_t pitch, uint16_t adsr_lo = 0x000F,
                     uint16_t adsr_hi = 0x0000) {
  w(vreg(v, SPU_V_START), addr / 8);
  w(vreg(v, SPU_V_PITCH), pitch);
  w(vreg(v, SPU_V_ADSR_LO), adsr_lo);
  w(vreg(v, SPU_V_ADSR_HI), adsr_hi);
  w(vreg(v, SPU_V_VOL_L), 0x3FFF);
  w(vreg(v, SPU_V_VOL_R), 0x3FFF);
}

}  // namespace spu_test
