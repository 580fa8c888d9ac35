/* Shows a fixed picture and stops there: a 320 x 240 display in 15-bit colour at VRAM (0, 0),
 * its left half filled red and its right half blue, then an endless loop, so the picture
 * stays on screen for as long as the run lasts. */
#include "psx_guest.h"

static void gp1(unsigned int word)
{
    *(volatile unsigned int *)0x1F801814u = word;
}

static void fill(unsigned int colour, unsigned int x, unsigned int y, unsigned int w, unsigned int h)
{
    volatile unsigned int *gp0 = (volatile unsigned int *)0x1F801810u;
    *gp0 = 0x02000000u | colour;
    *gp0 = (y << 16) | x;
    *gp0 = (h << 16) | w;
}

int main(void)
{
    gp1(0x00000000u);                                /* reset */
    gp1(0x05000000u);                                /* display area at (0, 0) */
    gp1(0x06000000u | (0xC60u << 12) | 0x260u);      /* 320 dots wide */
    gp1(0x07000000u | (256u << 10) | 16u);           /* 240 lines */
    gp1(0x08000001u);                                /* 320 wide, NTSC, 15-bit, progressive */
    fill(0x0000F8u, 0, 0, 160, 240);                 /* red */
    fill(0xF80000u, 160, 0, 160, 240);               /* blue */
    gp1(0x03000000u);                                /* display on */
    for (;;) {
    }
    return 0;
}
