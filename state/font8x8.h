// The basic Latin set of the public-domain font8x8, for the on-screen display and the overlay
// panels: 95 glyphs for codes 0x20..0x7E, one byte per row from the top, bit 0 the leftmost pixel.
#pragma once

#include <stdint.h>

extern const uint8_t FONT8X8[95][8];
