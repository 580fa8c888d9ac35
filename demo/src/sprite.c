/* The ball texture is computed once at start-up with integer arithmetic and uploaded to
 * VRAM (704, 0), a 15-bit texture page of its own. Texels outside the ball are 0x0000,
 * which textured drawing leaves out. */
#include "sprite.h"
#include "gfx.h"

#define BALL_VRAM_X 704
#define BALL_VRAM_Y 0
#define BALL_SIZE 32

static u16 s_ball[BALL_SIZE * BALL_SIZE];

static u16 rgb15(u32 r, u32 g, u32 b)
{
    return (u16)((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
}

void sprite_upload(void)
{
    /* Twice the radius, so the centre falls between texels 15 and 16. */
    const s32 r2 = 31 * 31;
    for (s32 y = 0; y < BALL_SIZE; y++) {
        for (s32 x = 0; x < BALL_SIZE; x++) {
            s32 dx = 2 * x - 31, dy = 2 * y - 31;
            s32 d2 = dx * dx + dy * dy;
            u16 texel = 0;
            if (d2 <= r2) {
                /* Brightest towards the upper left, like a light from there. */
                s32 lx = dx + 12, ly = dy + 12;
                s32 l2 = lx * lx + ly * ly;
                s32 shade = 255 - l2 * 200 / (4 * r2);
                if (shade < 40)
                    shade = 40;
                /* Chequered bands make the motion easy to see. */
                u32 band = ((u32)(x / 8) + (u32)(y / 8)) & 1;
                texel = band ? rgb15((u32)shade, (u32)shade * 3 / 4, 40)
                             : rgb15((u32)shade, 60, (u32)shade / 2);
            }
            s_ball[y * BALL_SIZE + x] = texel;
        }
    }
    gfx_upload(BALL_VRAM_X, BALL_VRAM_Y, BALL_SIZE, BALL_SIZE, s_ball);
}

/* A triangle wave: 0 up to span and back, one step per unit of t. */
static s32 bounce(u32 t, s32 span)
{
    s32 p = (s32)(t % (u32)(2 * span));
    return p < span ? p : 2 * span - p;
}

void sprite_draw(u32 frame, u32 z)
{
    s32 x = bounce(frame * 2, SCREEN_W - BALL_SIZE);
    s32 y = 40 + bounce(frame * 3, SCREEN_H - 56 - BALL_SIZE);
    u32 *p = gfx_add(z, 5);
    if (!p)
        return;
    *p++ = GP0_DRAW_MODE(BALL_VRAM_X, BALL_VRAM_Y, TEX_15BIT, 0);
    *p++ = 0x65808080u; /* variable-size textured rectangle, raw texture */
    *p++ = XY(x, y);
    *p++ = 0; /* U = V = 0 at the page's corner; no CLUT for 15-bit texels */
    *p++ = XY(BALL_SIZE, BALL_SIZE);
}
