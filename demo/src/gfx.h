/* GPU set-up, VRAM uploads and the per-frame ordering table. */
#ifndef DEMO_GFX_H
#define DEMO_GFX_H

#include "hw.h"

#define SCREEN_W 320
#define SCREEN_H 240

/* Ordering-table depth: entry 0 is drawn last (nearest), OT_LEN - 1 first. */
#define OT_LEN 256

/* Resets the GPU and sets up a 320x240 NTSC 15-bit display with the display off. */
void gfx_init(void);
void gfx_display_on(void);

/* Copies w x h halfwords to VRAM (x, y): GP0(A0h) from the CPU, the pixels by DMA in
 * 16-word blocks, so w * h / 2 must be a multiple of 16. Waits until it is done. */
void gfx_upload(u32 x, u32 y, u32 w, u32 h, const void *pixels);

/* Frame: empties the ordering table and the packet pool of the given buffer (0 or 1). */
void gfx_begin(u32 buffer);
/* The GPU's command FIFO: a linked-list DMA hands it a node's words without waiting, so
 * no packet may be longer (tests/e2e/e2e_gp0_rules_test.cpp holds the demo to it). */
#define GP0_FIFO_WORDS 16

/* Room for `words` command words (at most GP0_FIFO_WORDS) at depth z (clamped to the
 * table): where to write them, or null when the frame's pool is full. Packets at one depth are drawn in the reverse
 * order of adding. */
u32 *gfx_add(u32 z, u32 words);
/* Points the drawing area and offset at `buffer` and sends its ordering table by
 * linked-list DMA. Returns at once; gfx_wait() waits until the GPU has drawn it all. */
void gfx_submit(u32 buffer);
void gfx_wait(void);
/* Shows `buffer` (top-left line 0 or 240 of VRAM). */
void gfx_show(u32 buffer);

#endif /* DEMO_GFX_H */
