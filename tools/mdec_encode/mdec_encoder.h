// Our MDEC encoder: pictures to the run-length coded macroblocks the decoder takes, with the
// quantisation tables and IDCT matrix to load first. Forward DCT in floating point,
// quantisation to the decoder's dequantisation steps, zig-zag run-length coding.
#pragma once

#include <cstdint>
#include <vector>

namespace mdec_encoder {

// The halfwords of one MDEC picture stream: what the guest sends after each command word.
struct Stream {
  uint32_t width = 0, height = 0;  // multiples of 16
  uint8_t quant[128] = {};         // luma then chroma, zig-zag order (command 2 with bit 0)
  uint16_t idct[64] = {};          // the matrix as command 3 takes it
  std::vector<uint16_t> data;      // macroblocks column by column, padded to 32-word units
  uint32_t macroblocks() const { return (width / 16) * (height / 16); }
  uint32_t data_words() const { return (uint32_t)data.size() / 2; }
};

// The usual IDCT matrix: the orthonormal DCT basis times 2^16, row k the frequency k.
void standard_idct(uint16_t out[64]);
// Quantisation tables this encoder uses (zig-zag order): DC step 2, AC steps rising with
// frequency.
void default_quant(uint8_t luma[64], uint8_t chroma[64]);

// One 8x8 block of samples -128..127 (row-major) as its DC word, run-length pairs and end
// code, with table q (zig-zag order) and quantiser scale 1..63.
std::vector<uint16_t> encode_block(const int16_t samples[64], const uint8_t q[64], uint32_t scale);

// A picture of 8-bit RGB (row-major, 3 bytes per pixel), width and height multiples of 16.
// Macroblocks go column by column, top to bottom, so each column's output is one 16-pixel
// wide strip. Ends padded with 0xFE00 halfwords to whole 32-word DMA blocks.
Stream encode_picture(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t scale);

// Procedural pictures the build encodes: "test" (32x32) and "demo" (96x64).
// -> false for an unknown name.
bool make_picture(const char* name, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgb);

}  // namespace mdec_encoder
