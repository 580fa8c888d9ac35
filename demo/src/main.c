/* The bundled demo: a console program that boots from its disc through the BIOS and
 * draws, every frame, a waving title in a bitmap font, a bouncing textured sprite and a
 * rotating lit cube, with the frame number at the bottom, to a looping tune (sound.c).
 * Memory card 1 counts the boots (card.c): the count found there at start-up is shown at
 * the bottom right, "NO CARD" when there is no usable card.
 * Everything it shows and plays is a function of the frame count, so the picture of a given
 * frame is the same on every run.
 *
 * Frame loop: build the ordering table for the hidden buffer, send it by DMA, wait for
 * the GPU, wait for the VBlank event, then show the buffer just drawn. */
#include "bios.h"
#include "card.h"
#include "cube.h"
#include "font.h"
#include "gfx.h"
#include "movie.h"
#include "sound.h"
#include "pad.h"
#include "sprite.h"

#define DEPTH_TEXT 0               /* nearest: drawn last */
#define DEPTH_SPRITE (OT_LEN - 2)  /* behind the cube */
#define DEPTH_CLEAR (OT_LEN - 1)   /* farthest: drawn first */

/* The label and the count in five decimal digits. */
static void count_text(char *out, const char *label, u32 count)
{
    u32 n = 0;
    for (; label[n]; n++)
        out[n] = label[n];
    for (int i = 4; i >= 0; i--) {
        out[n + (u32)i] = (char)('0' + count % 10);
        count /= 10;
    }
    out[n + 5] = 0;
}

/* Boots counted on memory card 1 before this one, read once at start-up. */
static u32 s_card_count = CARD_NONE;

static void clear_screen(u32 buffer)
{
    u32 *p = gfx_add(DEPTH_CLEAR, 3);
    if (!p)
        return;
    /* The fill takes VRAM coordinates: no drawing offset applies. */
    p[0] = GP0_FILL(0x301810); /* dark blue */
    p[1] = XY(0, buffer * SCREEN_H);
    p[2] = XY(SCREEN_W, SCREEN_H);
}

static void draw_frame(u32 frame, u32 buffer)
{
    char text[16];
    gfx_begin(buffer);
    clear_screen(buffer);
    frame = pad_frame(frame);
    /* Colours are 0xBBGGRR, 0x80 leaving the texel as it is. */
    font_draw("PSXTRELVIK DEMO", (SCREEN_W - 15 * 8) / 2, 16, DEPTH_TEXT, 0x40A0C0, frame * 4,
              4);
    font_draw("GTE - GPU - DMA", (SCREEN_W - 15 * 8) / 2, 32, DEPTH_TEXT, 0x808080, 0, 0);
    count_text(text, "FRAME ", frame);
    font_draw(text, 8, SCREEN_H - 16, DEPTH_TEXT, 0x80C080, 0, 0);
    if (s_card_count == CARD_NONE) {
        font_draw("NO CARD", SCREEN_W - 8 - 7 * 8, SCREEN_H - 16, DEPTH_TEXT, 0x8080C0, 0, 0);
    } else {
        count_text(text, "CARD ", s_card_count);
        font_draw(text, SCREEN_W - 8 - 10 * 8, SCREEN_H - 16, DEPTH_TEXT, 0x8080C0, 0, 0);
    }
    sprite_draw(frame, DEPTH_SPRITE);
    movie_draw(frame, DEPTH_TEXT + 1);
    cube_draw(frame);
    gfx_submit(buffer);
}

int main(void)
{
    s_card_count = card_boot_count();

    /* The VBlank event: root counter 3's interrupt, delivered by the kernel's counter
     * handler (which also acknowledges the interrupt). */
    bios_EnterCriticalSection();
    u32 vblank = bios_OpenEvent(RCNT_VBLANK, EVENT_INTR, EVENT_MODE_READY, 0);
    bios_EnableEvent(vblank);
    bios_ChangeClearRCnt(3, 1);
    bios_StartRCnt(RCNT_VBLANK);
    bios_ExitCriticalSection();

    gfx_init();
    font_upload();
    sprite_upload();
    cube_init();
    bios_WaitEvent(vblank);
    gfx_display_on();

    u32 buffer = 0;
    for (u32 frame = 0;; frame++) {
        draw_frame(frame, buffer);
        gfx_wait();
        bios_WaitEvent(vblank);
        gfx_show(buffer);
        sound_frame(frame);
        buffer ^= 1;
    }
}
