/* The cube: eight corners, six faces as two triangles each. Per frame the rotation goes
 * into the GTE's RT matrix; per triangle RTPT projects its corners, NCLIP drops the
 * faces turned away, AVSZ3 gives the depth for the ordering table. Each visible face's
 * colour comes from NCCS: the face normal lit by one light fixed in view space (the
 * light matrix is the light direction times the rotation), plus an ambient part. */
#include "cube.h"
#include "fixmath.h"
#include "gfx.h"
#include "gte.h"

#define HALF 64        /* half the edge length, in model units */
#define DISTANCE 460   /* model centre on the view axis */
#define PROJECTION 256 /* H: distance of the projection plane */

/* Corner i has x, y, z = -HALF or +HALF by bits 0, 1, 2 of i. */
static const s16 s_corners[8][3] = {
    {-HALF, -HALF, -HALF}, {HALF, -HALF, -HALF}, {-HALF, HALF, -HALF}, {HALF, HALF, -HALF},
    {-HALF, -HALF, HALF},  {HALF, -HALF, HALF},  {-HALF, HALF, HALF},  {HALF, HALF, HALF},
};

/* Corners a, b, c, d of each face: triangles (a, b, c) and (b, d, c), both clockwise on
 * screen when the face looks at the viewer (X right, Y down, Z into the screen). */
struct face {
    u8 corner[4];
    s16 normal[3]; /* outward, 4096 = 1.0 */
    u32 colour;    /* face colour (R, G, B in the low bytes) */
};

static const struct face s_faces[6] = {
    {{0, 1, 2, 3}, {0, 0, -4096}, 0xC04040},
    {{5, 4, 7, 6}, {0, 0, 4096}, 0x40C040},
    {{4, 0, 6, 2}, {-4096, 0, 0}, 0x4040C0},
    {{1, 5, 3, 7}, {4096, 0, 0}, 0xC0C040},
    {{4, 5, 0, 1}, {0, -4096, 0}, 0x40C0C0},
    {{2, 3, 6, 7}, {0, 4096, 0}, 0xC040C0},
};

/* Turn added by the pad, in 1/256 of a turn about X and Y. */
static s32 s_turn_x, s_turn_y;

/* Light from the upper left, in front of the cube: a unit vector towards the light. */
static const s16 s_light[3] = {-2365, -2365, -2365};

void cube_init(void)
{
    gte_set_ctrl(GTE_OFX, (SCREEN_W / 2) << 16);
    gte_set_ctrl(GTE_OFY, (SCREEN_H / 2) << 16);
    gte_set_ctrl(GTE_H, PROJECTION);
    gte_set_ctrl(GTE_DQA, 0);
    gte_set_ctrl(GTE_DQB, 0);
    /* OTZ = (SZ1 + SZ2 + SZ3) / 12: a quarter of the mean depth, about 87..143 here. */
    gte_set_ctrl(GTE_ZSF3, 4096 / 12);
    gte_set_ctrl(GTE_ZSF4, 4096 / 16);
    gte_set_ctrl(GTE_TRX, 0);
    gte_set_ctrl(GTE_TRY, 0);
    gte_set_ctrl(GTE_TRZ, DISTANCE);
    /* Ambient light: a quarter of full intensity. */
    gte_set_ctrl(GTE_RBK, 0x400);
    gte_set_ctrl(GTE_GBK, 0x400);
    gte_set_ctrl(GTE_BBK, 0x400);
    gte_set_ctrl(GTE_RFC, 0);
    gte_set_ctrl(GTE_GFC, 0);
    gte_set_ctrl(GTE_BFC, 0);
    /* Light colour: the one light is white and feeds all three channels. */
    static const mat3 colour = {{{3200, 0, 0}, {3200, 0, 0}, {3200, 0, 0}}};
    gte_set_matrix(GTE_LC0, &colour);
}

static void add_triangle(u32 a, u32 b, u32 c, u32 colour_cmd)
{
    const s16 *va = s_corners[a], *vb = s_corners[b], *vc = s_corners[c];
    gte_set_data(GTE_VXY0, (u16)va[0] | ((u32)(u16)va[1] << 16));
    gte_set_data(GTE_VZ0, va[2]);
    gte_set_data(GTE_VXY1, (u16)vb[0] | ((u32)(u16)vb[1] << 16));
    gte_set_data(GTE_VZ1, vb[2]);
    gte_set_data(GTE_VXY2, (u16)vc[0] | ((u32)(u16)vc[1] << 16));
    gte_set_data(GTE_VZ2, vc[2]);
    gte_command(GTE_RTPT);
    gte_command(GTE_NCLIP);
    if ((s32)gte_get_data(GTE_MAC0) <= 0)
        return; /* turned away (or edge-on) */
    gte_command(GTE_AVSZ3);
    u32 z = gte_get_data(GTE_OTZ);
    u32 *p = gfx_add(z, 4);
    if (!p)
        return;
    p[0] = colour_cmd; /* GP0(20h): flat triangle with this colour */
    p[1] = gte_get_data(GTE_SXY0);
    p[2] = gte_get_data(GTE_SXY1);
    p[3] = gte_get_data(GTE_SXY2);
}

void cube_turn(s32 dx, s32 dy)
{
    s_turn_x += dx;
    s_turn_y += dy;
}

void cube_draw(u32 frame)
{
    mat3 rot, light;
    fx_rotation(&rot, frame * 1 + (u32)s_turn_x, frame * 2 + (u32)s_turn_y);
    gte_set_matrix(GTE_RT0, &rot);

    /* Light row = light direction times the rotation, so that the light stays put while
     * the normals turn with the cube. */
    for (u32 j = 0; j < 3; j++) {
        s32 sum = 0;
        for (u32 i = 0; i < 3; i++)
            sum += s_light[i] * rot.m[i][j];
        light.m[0][j] = (s16)(sum >> 12);
        light.m[1][j] = 0;
        light.m[2][j] = 0;
    }
    gte_set_matrix(GTE_L0, &light);

    for (u32 f = 0; f < 6; f++) {
        const struct face *face = &s_faces[f];
        gte_set_data(GTE_VXY0, (u16)face->normal[0] | ((u32)(u16)face->normal[1] << 16));
        gte_set_data(GTE_VZ0, face->normal[2]);
        /* The command byte rides along in RGBC's code and comes out in RGB2. */
        gte_set_data(GTE_RGBC, 0x20000000u | face->colour);
        gte_command(GTE_NCCS);
        u32 colour_cmd = gte_get_data(GTE_RGB2);
        add_triangle(face->corner[0], face->corner[1], face->corner[2], colour_cmd);
        add_triangle(face->corner[1], face->corner[3], face->corner[2], colour_cmd);
    }
}
