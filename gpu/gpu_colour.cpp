/*
 * Turns 15-bit console colours into 8-bit RGB through a table with one entry for each of the 32768
 * colours. color_lut_create fills it once, either by plain bit expansion or by modelling a screen:
 * gamma, conversion of the primaries, raised black, sRGB encoding. color_lut_map555 then only
 * reads it. The table's last byte records which way it was filled. The caller owns the table and
 * returns it to color_lut_destroy.
 */
#include "gpu/gpu_colour.h"

#include <math.h>
#include <new>
#include <string.h>

namespace {

// CIE xy chromaticity; y is used as a divisor and must not be 0.
struct Chroma {
  double x, y;
};

// peak scales each channel's level before the conversion; lift is the linear light left in black.
struct ScreenModel {
  Chroma r, g, b, white;
  double gamma_base;     // gamma = base + slope * min(1, s)
  double gamma_slope;
  double default_strength;
  double peak;
  double lift;
};

constexpr Chroma kD65 = {0.3127, 0.329};

// Indexed by kind, in the order of kNames below.
const ScreenModel kModels[4] = {
    {},  // raw: never converted
    {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, kD65, 2.4, 0.4, 0.0, 0.92, 0.004},
    {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, kD65, 2.4, 0.4, 0.25, 0.90, 0.012},
    {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}, kD65, 2.35, 0.0, 0.0, 0.95, 0.002},
};

using Mat3 = double[3][3];

// Cofactors over the determinant. inv must be a different array from m, whose elements are read
// throughout, and m must not be singular.
void invert(const Mat3 m, Mat3 inv) {
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// Linear RGB -> XYZ for the primaries, scaled so that RGB (1, 1, 1) is the white at Y = 1.
void rgb_to_xyz(const Chroma& r, const Chroma& g, const Chroma& b, const Chroma& w, Mat3 out) {
  const Chroma p[3] = {r, g, b};
  Mat3 m;
  for (int k = 0; k < 3; k++) {
    m[0][k] = p[k].x / p[k].y;
    m[1][k] = 1.0;
    m[2][k] = (1.0 - p[k].x - p[k].y) / p[k].y;
  }
  const double wv[3] = {w.x / w.y, 1.0, (1.0 - w.x - w.y) / w.y};
  Mat3 inv;
  invert(m, inv);
  // s holds how much of each primary is needed to reach the white; scaling the columns by it maps
  // RGB (1, 1, 1) to that white.
  double s[3];
  for (int i = 0; i < 3; i++) s[i] = inv[i][0] * wv[0] + inv[i][1] * wv[1] + inv[i][2] * wv[2];
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) out[i][k] = m[i][k] * s[k];
}

uint8_t encode_srgb(double w) {
  if (w > 1.0) w = 1.0;
  w = w <= 0.0031308 ? 12.92 * w : 1.055 * pow(w, 1.0 / 2.4) - 0.055;
  if (w > 1.0) w = 1.0;
  if (w < 0.0) return 0;
  return (uint8_t)(w * 255.0 + 0.5);
}

// Repeats the top bits below the value so the full range is reached: 16 becomes 132 and 31 becomes
// 255.
void fill_passthrough(ColorLut* lut) {
  for (uint32_t i = 0; i < 0x8000u; i++) {
    const uint32_t c[3] = {i & 0x1Fu, (i >> 5) & 0x1Fu, (i >> 10) & 0x1Fu};
    for (int k = 0; k < 3; k++) lut->bytes[3 * i + k] = (uint8_t)((c[k] << 3) | (c[k] >> 2));
  }
  lut->bytes[COLOR_LUT_BYTES - 1] = 1;
}

void fill_converted(ColorLut* lut, const ScreenModel& sm, double strength, int32_t gamut) {
  Mat3 src, dst, dst_inv, conv;
  rgb_to_xyz(sm.r, sm.g, sm.b, sm.white, src);
  // Gamut 1 targets the P3 primaries, any other value those of sRGB. Both share the models' white,
  // so greys stay neutral.
  if (gamut == 1)
    rgb_to_xyz({0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, kD65, dst);
  else
    rgb_to_xyz({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65, dst);
  invert(dst, dst_inv);
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++)
      conv[i][k] = dst_inv[i][0] * src[0][k] + dst_inv[i][1] * src[1][k] + dst_inv[i][2] * src[2][k];

  // A negative strength selects the model's default. Strength alters only gamma and stops counting
  // at 1: composite's 0.25 gives 2.4 + 0.4 * 0.25 = 2.5.
  const double s = strength < 0.0 ? sm.default_strength : strength;
  const double gamma = sm.gamma_base + sm.gamma_slope * (s < 1.0 ? s : 1.0);
  // Each channel's linear level depends only on its 5-bit value.
  double level[32];
  for (int c = 0; c < 32; c++) {
    double v = pow(c / 31.0, gamma) * sm.peak;
    level[c] = v > 1.0 ? 1.0 : v;
  }
  for (uint32_t i = 0; i < 0x8000u; i++) {
    const double v[3] = {level[i & 0x1Fu], level[(i >> 5) & 0x1Fu], level[(i >> 10) & 0x1Fu]};
    for (int k = 0; k < 3; k++) {
      double w = conv[k][0] * v[0] + conv[k][1] * v[1] + conv[k][2] * v[2];
      // Colours outside the target gamut are clipped before the lift. With composite's lift of
      // 0.012, black encodes to 29.
      w = w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w);
      w = w * (1.0 - sm.lift) + sm.lift;
      lut->bytes[3 * i + k] = encode_srgb(w);
    }
  }
  lut->bytes[COLOR_LUT_BYTES - 1] = 0;
}

}  // namespace

// Matching is exact and case-sensitive; on failure *kind is left untouched.
int screen_kind_from_name(const char* name, int32_t* kind) {
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  if (!name || !kind) return 0;
  for (int32_t k = 0; k < 4; k++) {
    if (strcmp(name, kNames[k]) == 0) {
      *kind = k;
      return 1;
    }
  }
  return 0;
}

// Returns null when memory runs out; a null config or a kind outside 1 to 3 gives the plain table.
ColorLut* color_lut_create(const ColorLutConfig* config) {
  ColorLut* lut = new (std::nothrow) ColorLut;
  if (!lut) return nullptr;
  if (!config || config->kind < 1 || config->kind > 3)
    fill_passthrough(lut);
  else
    fill_converted(lut, kModels[config->kind], config->strength, config->gamut);
  return lut;
}

void color_lut_destroy(ColorLut* lut) { delete lut; }

uint8_t color_lut_is_passthrough(const ColorLut* lut) {
  return lut ? lut->bytes[COLOR_LUT_BYTES - 1] : 0;
}

// Ignores bit 15; lut must not be null.
void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
  const uint32_t i = 3u * (colour & 0x7FFFu);
  *r = lut->bytes[i];
  *g = lut->bytes[i + 1];
  *b = lut->bytes[i + 2];
}
