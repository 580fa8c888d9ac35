/* Fixed-point helpers: angles in 1/256 of a turn, results in 1.3.12 (4096 = 1.0). */
#ifndef DEMO_FIXMATH_H
#define DEMO_FIXMATH_H

#include "gte.h"

s32 fx_sin(u32 angle);
s32 fx_cos(u32 angle);
/* Rotation about X by ax, then about Y by ay: out = Ry * Rx. */
void fx_rotation(mat3 *out, u32 ax, u32 ay);

#endif /* DEMO_FIXMATH_H */
