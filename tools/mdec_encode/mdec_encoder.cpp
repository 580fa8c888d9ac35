/*
 * Turns RGB pixels into a Stream: the tables first, then the coded macroblocks. encode_picture
 * splits each 16x16 area into two half-resolution chroma blocks and four luma blocks and passes
 * the six to encode_block, which transforms, quantises and run-length codes one of them. The
 * zig-zag table links the two orders in use: coefficients lie in linear order, while quantisation
 * tables and output follow the zig-zag. make_picture stands apart and draws input pictures by
 * formula.
 */
#include "mdec_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mdec_encoder {

namespace {

// The decoder's zig-zag order: index -> linear position, coefficient rows being horizontal
// frequencies.
const uint8_t k_zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

constexpr uint16_t k_filler = 0xFE00;  // end of block, and padding
constexpr double k_pi = 3.14159265358979323846;
// With the usual matrix the decoder's two passes give samples = orthonormal IDCT / 16, so
// coefficients are the orthonormal DCT times 16.
constexpr double k_coef_scale = 16.0;

// The smaller factor for f = 0 gives all eight basis rows unit length, which makes the transform
// orthonormal.
double basis(int f, int x) {
  const double c = f == 0 ? std::sqrt(1.0 / 8.0) : std::sqrt(2.0 / 8.0);
  return c * std::cos((2 * x + 1) * f * k_pi / 16.0);
}

int clamp_int(long v, int lo, int hi) {
  return (int)std::min<long>(hi, std::max<long>(lo, v));
}

// The low 10 bits hold v10 in two's complement: word(1, -1) is 0x0400 | 0x03FF = 0x07FF.
uint16_t word(uint32_t top6, int v10) {
  return (uint16_t)((top6 << 10) | ((uint32_t)v10 & 0x3FFu));
}

}  // namespace

void standard_idct(uint16_t out[64]) {
  // The largest entry is 65536 * 0.5 * cos(pi / 16), about 32138, so the whole matrix fits in
  // int16_t.
  for (int f = 0; f < 8; ++f)
    for (int x = 0; x < 8; ++x)
      out[f * 8 + x] = (uint16_t)(int16_t)std::lround(65536.0 * basis(f, x));
}

void default_quant(uint8_t luma[64], uint8_t chroma[64]) {
  for (int i = 0; i < 64; ++i) {
    luma[i] = (uint8_t)(i == 0 ? 2 : 16 + i / 2);
    chroma[i] = (uint8_t)(i == 0 ? 2 : 16 + i);
  }
}

std::vector<uint16_t> encode_block(const int16_t samples[64], const uint8_t q[64], uint32_t scale) {
  double coef[64];
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) sum += samples[y * 8 + x] * basis(u, x) * basis(v, y);
      // The horizontal frequency u selects the row, as the zig-zag table expects. A flat block of
      // 10s gives coef[0] = 80 * 16 = 1280, and with q[0] = 2 a DC value of 40.
      coef[u * 8 + v] = sum * k_coef_scale;
    }
  }
  std::vector<uint16_t> out;
  // DC: v * Q[0] * 16. -512 with scale 63 would read as the end code, so it stays above.
  const int dc = clamp_int(std::lround(coef[0] / (16.0 * q[0])), -511, 511);
  out.push_back(word(scale, dc));
  int last = 0;
  for (int idx = 1; idx < 64; ++idx) {
    const double step = 2.0 * q[idx] * scale;  // the decoder's AC value is about v * 2 * Q * scale
    const int v = clamp_int(std::lround(coef[k_zigzag_to_linear[idx]] / step), -511, 511);
    if (v == 0) continue;
    // Zeros are carried as a run in the next word: values at idx 1 and 4 with nothing between give
    // runs 0 and 2.
    out.push_back(word((uint32_t)(idx - last - 1), v));
    last = idx;
  }
  // Written even when idx 63 was coded, so a flat block comes to two halfwords: DC and end code.
  out.push_back(k_filler);
  return out;
}

Stream encode_picture(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t scale) {
  Stream s;
  s.width = width;
  s.height = height;
  default_quant(s.quant, s.quant + 64);
  standard_idct(s.idct);
  auto px = [&](uint32_t x, uint32_t y, int c) { return (double)rgb[(y * width + x) * 3 + c]; };
  for (uint32_t mx = 0; mx < width / 16; ++mx) {
    for (uint32_t my = 0; my < height / 16; ++my) {
      int16_t cr[64], cb[64], luma[4][64];
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const uint32_t gx = mx * 16 + x, gy = my * 16 + y;
          const double r = px(gx, gy, 0), g = px(gx, gy, 1), b = px(gx, gy, 2);
          // The first index picks one of the four 8x8 quarters, the second the cell in it: x = 9,
          // y = 3 goes to luma[1][25].
          luma[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8] =
              (int16_t)clamp_int(std::lround(0.299 * r + 0.587 * g + 0.114 * b - 128.0), -128, 127);
        }
      }
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          double sb = 0, sr = 0;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              const uint32_t gx = mx * 16 + x * 2 + dx, gy = my * 16 + y * 2 + dy;
              const double r = px(gx, gy, 0), g = px(gx, gy, 1), b = px(gx, gy, 2);
              sb += -0.168736 * r - 0.331264 * g + 0.5 * b;
              sr += 0.5 * r - 0.418688 * g - 0.081312 * b;
            }
          }
          // Four pixels are averaged into one; pure blue averages 127.5, rounds to 128 and needs
          // the clamp to 127.
          cb[y * 8 + x] = (int16_t)clamp_int(std::lround(sb / 4), -128, 127);
          cr[y * 8 + x] = (int16_t)clamp_int(std::lround(sr / 4), -128, 127);
        }
      }
      // The chroma blocks must stay in the first two places, since b < 2 selects the chroma table
      // below.
      const int16_t* blocks[6] = {cr, cb, luma[0], luma[1], luma[2], luma[3]};
      for (int b = 0; b < 6; ++b) {
        const std::vector<uint16_t> hw =
            encode_block(blocks[b], b < 2 ? s.quant + 64 : s.quant, scale);
        s.data.insert(s.data.end(), hw.begin(), hw.end());
      }
    }
  }
  while (s.data.size() % 64) s.data.push_back(k_filler);
  return s;
}

bool make_picture(const char* name, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgb) {
  const bool test = std::strcmp(name, "test") == 0, demo = std::strcmp(name, "demo") == 0;
  if (!test && !demo) return false;
  const uint32_t w = test ? 32 : 96, h = test ? 32 : 64;
  rgb->assign((size_t)w * h * 3, 0);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      double r, g, b;
      if (test) {
        // Smooth ramps, a hard diagonal edge and a checker: every frequency gets some use.
        r = x * 8.0;
        g = y * 8.0;
        b = ((x / 4 + y / 4) & 1) ? 220 : 30;
        if (x + y > 40) r = 255 - r;
      } else {
        // An evening sky over hills, with a sun and its reflection on water.
        const double t = (double)y / h;
        r = 40 + 215 * t;
        g = 30 + 120 * t;
        b = 160 - 100 * t;
        const double dx = x - 62.0, dy = y - 30.0;
        if (dx * dx + dy * dy < 14.0 * 14.0) {
          r = 255;
          g = 220;
          b = 60;
        }
        const double hill = 38 + 6 * std::sin(x / 9.0) + 3 * std::sin(x / 3.7);
        // Layers are painted in order, so the hills hide the lower part of the sun and the water
        // replaces the hills from row 50 down.
        if (y > hill) {
          r = 50;
          g = 25 + 10 * std::sin(x / 5.0);
          b = 70;
        }
        if (y >= 50) {
          // The glint's half-width shrinks from 10 at row 50 to 5.2 at row 62, and rows divisible
          // by 3 stay dark.
          const bool glint = std::fabs(x - 62.0) < 10 - (y - 50) * 0.4 && (y % 3) != 0;
          r = glint ? 250 : 20;
          g = glint ? 180 : 40 + 2 * (y - 50);
          b = glint ? 80 : 110;
        }
      }
      uint8_t* p = &(*rgb)[(y * w + x) * 3];
      p[0] = (uint8_t)clamp_int(std::lround(r), 0, 255);
      p[1] = (uint8_t)clamp_int(std::lround(g), 0, 255);
      p[2] = (uint8_t)clamp_int(std::lround(b), 0, 255);
    }
  }
  *width = w;
  *height = h;
  return true;
}

}  // namespace mdec_encoder
