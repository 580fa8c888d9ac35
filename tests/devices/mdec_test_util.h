// Helpers of the MDEC tests: commands through the data port, output drained through it, and
// the decoder's section as bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/mdec.h"
#include "devices/mdec_diag.h"
#include "devices/mdec_state.h"

namespace mdec_test {

// The count is cut to 16 bits so that a larger one cannot spill into the flag and depth bits;
// 0x10000 words would be sent as 0.
inline constexpr uint32_t cmd_decode(uint8_t depth, uint32_t words, uint32_t flags = 0) {
  return MDEC_CMD_DECODE << MDEC_CMD_SHIFT | (uint32_t)depth << MDEC_CMD_DEPTH_SHIFT | flags |
         (words & 0xFFFFu);
}
// Bit 0 asks for both tables, so 128 bytes or 32 words must follow; without it only the luma table
// is expected.
inline constexpr uint32_t k_cmd_quant_both = MDEC_CMD_SET_QUANT << MDEC_CMD_SHIFT | 1u;
inline constexpr uint32_t k_cmd_quant_luma = MDEC_CMD_SET_QUANT << MDEC_CMD_SHIFT;
inline constexpr uint32_t k_cmd_idct = MDEC_CMD_SET_IDCT << MDEC_CMD_SHIFT;

inline void put(uint32_t word) {
  mdec_write(MDEC_PORT_DATA, word);
}
inline uint32_t status() {
  return mdec_read(MDEC_PORT_STATUS);
}

// Halfwords in pairs, low first; an odd count gets a 0xFE00 to fill the last word.
inline std::vector<uint32_t> words_of(std::vector<uint16_t> hw) {
  if (hw.size() % 2) hw.push_back(0xFE00);
  std::vector<uint32_t> w;
  // The high half is widened first, since shifting it as an int could run into the sign bit.
  for (size_t i = 0; i < hw.size(); i += 2) w.push_back(hw[i] | (uint32_t)hw[i + 1] << 16);
  return w;
}

inline void send(uint32_t command, const std::vector<uint32_t>& words) {
  put(command);
  for (uint32_t w : words) put(w);
}

inline void load_idct(const uint16_t table[64]) {
  std::vector<uint16_t> hw(table, table + 64);
  send(k_cmd_idct, words_of(hw));
}

inline void load_quant(const uint8_t luma[64], const uint8_t chroma[64]) {
  std::vector<uint16_t> hw;
  // Two table bytes to a halfword, the lower index in the low byte, and luma goes ahead of chroma.
  for (int i = 0; i < 64; i += 2) hw.push_back((uint16_t)(luma[i] | luma[i + 1] << 8));
  for (int i = 0; i < 64; i += 2) hw.push_back((uint16_t)(chroma[i] | chroma[i + 1] << 8));
  send(k_cmd_quant_both, words_of(hw));
}

// Reading uses up the decoder's output, so a second call returns nothing new. Bytes come out low
// first, and the length is a multiple of four.
inline std::vector<uint8_t> drain() {
  std::vector<uint8_t> out;
  while (mdec_dma_read_ready()) {
    const uint32_t w = mdec_read(MDEC_PORT_DATA);
    for (int b = 0; b < 4; ++b) out.push_back((uint8_t)(w >> (8 * b)));
  }
  return out;
}

inline std::vector<uint8_t> section() {
  // mdec_snapshot_write is given no length, so the buffer must be sized for the decoder's present
  // state right before the call.
  std::vector<uint8_t> s(mdec_snapshot_bytes());
  mdec_snapshot_write(s.data());
  return s;
}

inline MdecDebugState state() {
  MdecDebugState d{};
  mdec_debug_get_state(&d);
  return d;
}

}  // namespace mdec_test
