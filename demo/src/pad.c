/* Pad input through the BIOS's pad buffers (InitPAD/StartPAD). A buffer holds the status
 * byte (0 when the pad answered), the pad's ID byte, then its data: the button word, low
 * byte first, active low; for an analog pad (ID 73h) also right X, right Y, left X, left Y. */
#include "pad.h"
#include "bios.h"
#include "cube.h"
#include "font.h"
#include "gfx.h"

#define PAD_BUF_SIZE 0x22
#define PAD_ID_ANALOG 0x73

#define BTN_SELECT   0x0001
#define BTN_START    0x0008
#define BTN_UP       0x0010
#define BTN_RIGHT    0x0020
#define BTN_DOWN     0x0040
#define BTN_LEFT     0x0080

#define TURN_STEP 4       /* 1/256 turn per frame while a direction is held */
#define STICK_DEAD 32     /* stick travel from the centre that counts as rest */
#define DEPTH_PAD_TEXT 0  /* nearest, with the other text */


static volatile u8 s_buf[2][PAD_BUF_SIZE];
static u32 s_started;
static u16 s_prev_held;
static u32 s_paused;       /* 1 while paused */
static u32 s_paused_total; /* frames spent paused */

/* Held buttons as a 1-bit-per-button mask (1 = held); 0 when the pad did not answer. */
static u16 held_buttons(void)
{
    if (s_buf[0][0] != 0)
        return 0;
    return (u16)~(s_buf[0][2] | (s_buf[0][3] << 8));
}

/* The left stick's turn along one axis: -TURN_STEP, 0 or TURN_STEP. */
static s32 stick_turn(u8 v)
{
    s32 d = (s32)v - 0x80;
    if (d > STICK_DEAD)
        return TURN_STEP;
    if (d < -STICK_DEAD)
        return -TURN_STEP;
    return 0;
}

static const char *const s_names[16] = {
    "SEL", "L3", "R3", "START", "UP", "RIGHT", "DOWN", "LEFT",
    "L2", "R2", "L1", "R1", "TRI", "CIRCLE", "X", "SQUARE",
};

static void draw_held(u16 held)
{
    char line[41];
    u32 n = 0;
    for (u32 b = 0; b < 16; b++) {
        if (!(held & (1u << b)))
            continue;
        const char *name = s_names[b];
        u32 len = 0;
        while (name[len])
            len++;
        if (n + len + (n ? 1 : 0) > 40)
            break;
        if (n)
            line[n++] = ' ';
        for (u32 i = 0; i < len; i++)
            line[n++] = name[i];
    }
    line[n] = 0;
    if (n)
        font_draw(line, 8, SCREEN_H - 32, DEPTH_PAD_TEXT, 0xC0C0C0, 0, 0);
}

void pad_start(void)
{
    bios_InitPAD((u8 *)s_buf[0], PAD_BUF_SIZE, (u8 *)s_buf[1], PAD_BUF_SIZE);
    bios_StartPAD();
}

u32 pad_frame(u32 frame)
{
    if (!s_started) {
        pad_start();
        s_started = 1;
    }
    const u16 held = held_buttons();
    if ((held & BTN_START) && !(s_prev_held & BTN_START))
        s_paused ^= 1;
    s_prev_held = held;
    if (s_paused)
        s_paused_total++;

    s32 dx = 0, dy = 0;
    if (held & BTN_UP)
        dx -= TURN_STEP;
    if (held & BTN_DOWN)
        dx += TURN_STEP;
    if (held & BTN_LEFT)
        dy -= TURN_STEP;
    if (held & BTN_RIGHT)
        dy += TURN_STEP;
    if (s_buf[0][0] == 0 && s_buf[0][1] == PAD_ID_ANALOG) {
        dy += stick_turn(s_buf[0][6]);
        dx += stick_turn(s_buf[0][7]);
    }
    cube_turn(dx, dy);

    draw_held(held);
    if (s_paused)
        font_draw("PAUSED", (SCREEN_W - 6 * 8) / 2, SCREEN_H / 2 + 80, DEPTH_PAD_TEXT, 0x40C0C0, 0, 0);
    return frame - s_paused_total;
}
