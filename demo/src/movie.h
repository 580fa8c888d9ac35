/* A picture our MDEC encoder made at build time, decoded by the MDEC through DMA and shown
 * for part of the loop, like a short movie. */
#ifndef DEMO_MOVIE_H
#define DEMO_MOVIE_H

#include "hw.h"

/* Frames during which the picture is on screen; it is decoded at the first of them. */
#define MOVIE_FIRST_FRAME 150
#define MOVIE_LAST_FRAME 209

/* At the first frame: decodes the picture into VRAM. In the window: adds its rectangle at
 * depth z. Outside the window: nothing. */
void movie_draw(u32 frame, u32 z);

#endif /* DEMO_MOVIE_H */
