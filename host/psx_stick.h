// Two signed 16-bit stick axes into DualShock stick bytes (0..255, 128 centre).
#pragma once

#include <stdint.h>

// Radial dead zone with rescaling: magnitudes from `deadzone` to 32767 map linearly onto
// `anti_deadzone` to 32767 (which removes the game's own dead zone); the direction is kept and
// inputs beyond the unit circle saturate.
void psx_stick_to_dualshock(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x,
                            uint8_t* out_y);
