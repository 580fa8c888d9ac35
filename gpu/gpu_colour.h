// Display colour model: a table that maps each of the 32,768 frame-buffer colours through a
// television's phosphors, gamma, peak and black level into 8-bit sRGB.
#pragma once

#include <stdint.h>

// Screen kinds: 0 raw (no conversion), 1 crt, 2 composite, 3 trinitron.
struct ColorLutConfig {
  int32_t kind;
  double strength;  // negative: the kind's default
  int32_t gamut;    // 1 DCI-P3 primaries, anything else sRGB
};

// 3 bytes (r, g, b) per 15-bit colour, then a pass-through flag byte.
inline constexpr uint32_t COLOR_LUT_BYTES = 98305;
struct ColorLut {
  uint8_t bytes[COLOR_LUT_BYTES];
};

// "raw", "crt", "composite", "trinitron" (exact, lower case) -> 1 with *kind set; else 0 and
// *kind unchanged.
int screen_kind_from_name(const char* name, int32_t* kind);
// Null config or kind 0 gives the pass-through table. -> null only when memory runs out.
ColorLut* color_lut_create(const ColorLutConfig* config);
void color_lut_destroy(ColorLut* lut);
uint8_t color_lut_is_passthrough(const ColorLut* lut);
// Bit 15 of the colour is ignored.
void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b);
