/* Sine from a quarter-wave table, so the same angle gives the same value on every run
 * and no floating point is needed (the console has none). */
#include "fixmath.h"

/* round(4096 * sin(i * 90 / 64 degrees)), i = 0..64 */
static const u16 s_quarter[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189,
    1285, 1380, 1474, 1567, 1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359,
    2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967, 3035, 3102, 3166, 3229, 3290,
    3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857, 3889,
    3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096,
};

s32 fx_sin(u32 angle)
{
    u32 a = angle & 255;
    u32 i = a & 63;
    switch (a >> 6) {
    case 0:
        return s_quarter[i];
    case 1:
        return s_quarter[64 - i];
    case 2:
        return -(s32)s_quarter[i];
    default:
        return -(s32)s_quarter[64 - i];
    }
}

s32 fx_cos(u32 angle)
{
    return fx_sin(angle + 64);
}

void fx_rotation(mat3 *out, u32 ax, u32 ay)
{
    s32 sx = fx_sin(ax), cx = fx_cos(ax);
    s32 sy = fx_sin(ay), cy = fx_cos(ay);
    /* Ry = [cy 0 sy; 0 1 0; -sy 0 cy], Rx = [1 0 0; 0 cx -sx; 0 sx cx] */
    out->m[0][0] = (s16)cy;
    out->m[0][1] = (s16)((sy * sx) >> 12);
    out->m[0][2] = (s16)((sy * cx) >> 12);
    out->m[1][0] = 0;
    out->m[1][1] = (s16)cx;
    out->m[1][2] = (s16)(-sx);
    out->m[2][0] = (s16)(-sy);
    out->m[2][1] = (s16)((cy * sx) >> 12);
    out->m[2][2] = (s16)((cy * cx) >> 12);
}
