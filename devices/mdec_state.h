// The MDEC's internal state and its arithmetic kernels, shared by the decoder
// (mdec.cpp), the save-state section and diagnostics (mdec_snapshot.cpp) and their tests.
// Nothing else includes it.
#pragma once

#include <stdint.h>

#include "devices/mdec.h"

enum : uint32_t {
  MDEC_IN_MIN_HALFWORDS = 256,  // smallest input buffer; grown by doubling
  MDEC_OUT_MIN_BYTES = 4096,    // smallest output buffer; grown by doubling
  MDEC_BLOCK_START = 4,         // current block after every command word and reset
};

// Decode results: 1 complete; 2..7 the block of the macroblock that found no input (Cr, Cb,
// Y1..Y4); 4 also for a monochrome decode that ran out.
enum : uint32_t { MDEC_RESULT_COMPLETE = 1, MDEC_RESULT_MONO_SHORT = 4 };

// The buffers survive a reset (with their capacities), so they live beside the registers.
struct MdecBuffers {
  int16_t* in = nullptr;
  uint32_t in_cap = 0;  // halfwords
  uint8_t* out = nullptr;
  uint32_t out_cap = 0;  // bytes
};

// Everything a control-word reset clears, with its power-on values. The tables and the IDCT
// matrix survive a reset; mdec_init sets them as well.
struct MdecRegs {
  uint32_t command = 0;
  uint32_t expected = 0;  // input halfwords the command needs
  uint32_t received = 0;
  uint32_t out_len = 0, out_pos = 0;  // bytes
  uint8_t out_bit15 = 0, out_signed = 0, depth = MDEC_DEPTH_15, block = MDEC_BLOCK_START;
  uint8_t busy = 0;
  uint8_t pending = 0;  // cleared and saved, never set
  uint8_t dma_in = 0, dma_out = 0;
  uint32_t last_status = 0;
  // Counters.
  uint32_t macroblocks = 0, blocks = 0, result = 0, consumed = 0, input_total = 0;
  uint32_t dma_in_words = 0, reads = 0, reads_past_end = 0;
};

struct MdecTables {
  uint8_t quant_luma[64];    // zig-zag order
  uint8_t quant_chroma[64];  // zig-zag order
  int16_t idct[64];          // S[k][j] at k * 8 + j
};

extern MdecRegs g_mdec;
extern MdecTables g_mdec_tables;
extern MdecBuffers g_mdec_buf;

// -> false (buffer as it was) when the memory cannot be had.
bool mdec_grow_input(uint32_t halfwords);
bool mdec_grow_output(uint32_t bytes);

// ---- Kernels ----
// Dequantisation: coefficients are clamped to 15 bits and rounded 8 towards zero; a zero step
// takes the value times 32.
inline int32_t mdec_clamp_coef(int32_t v) {
  return v < -16384 ? -16384 : v > 16383 ? 16383 : v;
}
inline int32_t mdec_coef_bias(int32_t v) {
  return v < 0 ? 8 : v > 0 ? -8 : 0;
}
inline int16_t mdec_dequant_dc(int32_t v, int32_t q0) {
  return (int16_t)mdec_clamp_coef(q0 ? v * q0 * 16 + mdec_coef_bias(v) : v * 32);
}
inline int16_t mdec_dequant_ac(int32_t v, int32_t step) {
  return (int16_t)mdec_clamp_coef(step ? ((v * step) & ~7) * 2 + mdec_coef_bias(v) : v * 32);
}
// Inverse DCT of 64 coefficients (row-major) with the matrix s into 64 samples -128..127:
// the plain two-pass form, which takes the DC-only shortcut when coefficients 1..63 are zero,
// and the production form, which must agree with it bit for bit.
void mdec_idct_plain(const int16_t* s, const int16_t* coef, int8_t* out);
void mdec_idct_fast(const int16_t* s, const int16_t* coef, int8_t* out);
// Eight pixels of one row to 24-bit RGB: y[0..7], cb and cr[0..3] (one per pixel pair), 24
// bytes R, G, B per pixel; signed output keeps the values, unsigned adds 128.
void mdec_rgb24_plain(const int8_t* y, const int8_t* cb, const int8_t* cr, int out_signed,
                      uint8_t* out);
void mdec_rgb24_fast(const int8_t* y, const int8_t* cb, const int8_t* cr, int out_signed,
                     uint8_t* out);
// One pixel's three components (-128..127) as the 15-bit word the output holds.
uint16_t mdec_rgb15(int r, int g, int b, int out_bit15, int out_signed);
// The plain colour formulas for one pixel: components -128..127.
void mdec_yuv_plain(int y, int cb, int cr, int* r, int* g, int* b);

// The self-test: 0 when both fast paths agree with the plain ones; otherwise a message naming
// the failed check in msg. Leaves the IDCT matrix cleared, depth 15-bit and signed off.
int mdec_self_test(char* msg, uint32_t size);
