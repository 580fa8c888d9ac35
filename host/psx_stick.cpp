/*
 * Scales both axes by one common factor, which keeps the direction, then takes each result's high
 * byte around 128, so 32767 becomes 127 + 128 = 255.
 */
#include "host/psx_stick.h"

#include <algorithm>
#include <cmath>

void psx_stick_to_dualshock(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x,
                            uint8_t* out_y) {
  const double a = std::clamp(anti_deadzone, 0, 32767);
  *out_x = *out_y = 128;
  if (deadzone > 32766) return;
  const double d = std::max(deadzone, 0);
  const double m = std::sqrt(double(x) * x + double(y) * y);
  // Also catches a centred stick with no dead zone, so m is above zero when it divides below.
  if (d >= m) return;
  const double t = std::clamp((std::min(m, 32767.0) - d) / (32767.0 - d), 0.0, 1.0);
  const double s = ((32767.0 - a) * t + a) / m;
  // std::lround rounds halves away from zero.
  const long vx = std::clamp(std::lround(x * s), -32768L, 32767L);
  const long vy = std::clamp(std::lround(y * s), -32768L, 32767L);
  *out_x = uint8_t((vx >> 8) + 128);
  *out_y = uint8_t((vy >> 8) + 128);
}
