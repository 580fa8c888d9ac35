/* The picture travels as the MDEC's run-length coded macroblocks (demo_picture.c, written
 * by the build's encoder). At the window's first frame it is decoded to 15-bit pixels: the
 * command word through the data port, the macroblocks by DMA channel 0 and the pixels back
 * by DMA channel 1, both in 32-word blocks. Macroblocks run down each 16-pixel column, so
 * the output is one 16 x HEIGHT strip per column, uploaded side by side to VRAM (768, 0).
 * The rectangle then draws it from there as a 15-bit texture. */
#include "movie.h"

#include "demo_picture.h"
#include "gfx.h"

#define MOVIE_VRAM_X 768
#define MOVIE_VRAM_Y 0
#define MOVIE_X (SCREEN_W - demo_picture_WIDTH - 8)
#define MOVIE_Y 48

/* The MDEC's ports and DMA channels 0 and 1. */
#define MDEC_DATA   IO32(0x1F801820)
#define MDEC_CTRL   IO32(0x1F801824)
#define D0_MADR     IO32(0x1F801080)
#define D0_BCR      IO32(0x1F801084)
#define D0_CHCR     IO32(0x1F801088)
#define D1_MADR     IO32(0x1F801090)
#define D1_BCR      IO32(0x1F801094)
#define D1_CHCR     IO32(0x1F801098)

#define MDEC_RESET          0x80000000u
#define MDEC_DMA_IN_OUT     0x60000000u
#define MDEC_QUANT_BOTH     0x40000001u
#define MDEC_SET_IDCT       0x60000000u
#define MDEC_DECODE_15(w)   (0x38000000u | (w)) /* depth 3: 15-bit, unsigned, bit 15 clear */
#define DPCR_MDEC_ENABLE    0x88u               /* channels 0 and 1 */
#define CHCR_FROM_RAM_BLOCKS 0x01000201u
#define CHCR_TO_RAM_BLOCKS  0x01000200u
#define DMA_BLOCK_WORDS     32u

#define COLUMN_WORDS (16 * demo_picture_HEIGHT / 2)
#define COLUMNS (demo_picture_WIDTH / 16)

static u32 s_pixels[COLUMNS * COLUMN_WORDS];

static void send(u32 command, const u32 *words, u32 count)
{
    MDEC_DATA = command;
    for (u32 i = 0; i < count; i++)
        MDEC_DATA = words[i];
}

static void decode_into_vram(void)
{
    MDEC_CTRL = MDEC_RESET;
    MDEC_CTRL = MDEC_DMA_IN_OUT;
    send(MDEC_QUANT_BOTH, demo_picture_quant, 32);
    send(MDEC_SET_IDCT, demo_picture_idct, 32);

    DMA_DPCR |= DPCR_MDEC_ENABLE;
    MDEC_DATA = MDEC_DECODE_15(demo_picture_WORDS);
    D1_MADR = (u32)s_pixels & 0x00FFFFFFu;
    D1_BCR = ((sizeof s_pixels / 4 / DMA_BLOCK_WORDS) << 16) | DMA_BLOCK_WORDS;
    D1_CHCR = CHCR_TO_RAM_BLOCKS;
    D0_MADR = (u32)demo_picture_data & 0x00FFFFFFu;
    D0_BCR = ((demo_picture_WORDS / DMA_BLOCK_WORDS) << 16) | DMA_BLOCK_WORDS;
    D0_CHCR = CHCR_FROM_RAM_BLOCKS;
    while ((D0_CHCR | D1_CHCR) & CHCR_BUSY) {
    }

    for (u32 c = 0; c < COLUMNS; c++)
        gfx_upload(MOVIE_VRAM_X + 16 * c, MOVIE_VRAM_Y, 16, demo_picture_HEIGHT, &s_pixels[c * COLUMN_WORDS]);
}

void movie_draw(u32 frame, u32 z)
{
    if (frame < MOVIE_FIRST_FRAME || frame > MOVIE_LAST_FRAME)
        return;
    if (frame == MOVIE_FIRST_FRAME)
        decode_into_vram();
    u32 *p = gfx_add(z, 5);
    if (!p)
        return;
    *p++ = GP0_DRAW_MODE(MOVIE_VRAM_X, MOVIE_VRAM_Y, TEX_15BIT, 0);
    *p++ = 0x65808080u; /* variable-size textured rectangle, raw texture */
    *p++ = XY(MOVIE_X, MOVIE_Y);
    *p++ = 0;           /* U = V = 0: the picture's corner; no CLUT for 15-bit texels */
    *p++ = XY(demo_picture_WIDTH, demo_picture_HEIGHT);
}
