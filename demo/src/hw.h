/* The console's I/O registers the demo drives directly: GPU ports, DMA channel 2 and the
 * DMA control registers, and the interrupt controller. */
#ifndef DEMO_HW_H
#define DEMO_HW_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed short s16;
typedef signed int s32;

#define IO32(addr) (*(volatile u32 *)(addr))

/* GPU: GP0 takes drawing commands and VRAM data, GP1 display control; reading GP1's
 * address gives GPUSTAT. */
#define GPU_GP0     IO32(0x1F801810)
#define GPU_READ    IO32(0x1F801810)
#define GPU_GP1     IO32(0x1F801814)
#define GPU_STAT    IO32(0x1F801814)

#define GPUSTAT_READY_CMD   (1u << 26) /* ready to receive a command word */
#define GPUSTAT_READY_SEND  (1u << 27) /* ready to send VRAM data to the CPU */
#define GPUSTAT_READY_BLOCK (1u << 28) /* ready to receive a DMA block */

/* DMA channel 2 (GPU) and the control registers shared by all channels. */
#define D2_MADR     IO32(0x1F8010A0)
#define D2_BCR      IO32(0x1F8010A4)
#define D2_CHCR     IO32(0x1F8010A8)
#define DMA_DPCR    IO32(0x1F8010F0)
#define DMA_DICR    IO32(0x1F8010F4)

#define DPCR_GPU_ENABLE   (1u << 11)
#define DICR_GPU_IRQ_MASK (1u << 18)
#define CHCR_BUSY         (1u << 24)
/* RAM to device, slice mode (blocks on DREQ): VRAM writes. */
#define CHCR_VRAM_WRITE   0x01000201u
/* RAM to device, linked-list mode: ordering tables. */
#define CHCR_LIST         0x01000401u

/* GP1 commands. */
#define GP1_RESET           0x00000000u
#define GP1_RESET_FIFO      0x01000000u
#define GP1_ACK_IRQ         0x02000000u
#define GP1_DISPLAY(on)     (0x03000000u | ((on) ? 0u : 1u))
#define GP1_DMA_CPU_TO_GP0  0x04000002u
#define GP1_DISPLAY_START(x, y) (0x05000000u | ((u32)(x) & 0x3FFu) | (((u32)(y) & 0x1FFu) << 10))
#define GP1_HRANGE(x1, x2)  (0x06000000u | ((u32)(x1) & 0xFFFu) | (((u32)(x2) & 0xFFFu) << 12))
#define GP1_VRANGE(y1, y2)  (0x07000000u | ((u32)(y1) & 0x3FFu) | (((u32)(y2) & 0x3FFu) << 10))
/* Display mode: 320 wide (hres 1), 240 lines, NTSC, 15-bit, no interlace. */
#define GP1_MODE_320x240_NTSC_15 0x08000001u

/* GP0 environment commands. */
#define GP0_CLEAR_CACHE     0x01000000u
#define GP0_FILL(rgb)       (0x02000000u | ((rgb) & 0xFFFFFFu))
#define GP0_COPY_TO_VRAM    0xA0000000u
#define GP0_COPY_FROM_VRAM  0xC0000000u
#define GP0_DRAW_MODE(tpage_x, tpage_y, depth, dither) \
    (0xE1000000u | (((u32)(tpage_x) / 64u) & 0xFu) | ((((u32)(tpage_y) / 256u) & 1u) << 4) | \
     (((u32)(depth) & 3u) << 7) | ((dither) ? (1u << 9) : 0u) | (1u << 10))
#define GP0_TEX_WINDOW_OFF  0xE2000000u
#define GP0_AREA_TL(x, y)   (0xE3000000u | ((u32)(x) & 0x3FFu) | (((u32)(y) & 0x1FFu) << 10))
#define GP0_AREA_BR(x, y)   (0xE4000000u | ((u32)(x) & 0x3FFu) | (((u32)(y) & 0x1FFu) << 10))
#define GP0_OFFSET(x, y)    (0xE5000000u | ((u32)(x) & 0x7FFu) | (((u32)(y) & 0x7FFu) << 11))
#define GP0_MASK_OFF        0xE6000000u

/* Texture page colour depths of GP0(E1h) bits 7-8. */
#define TEX_4BIT  0
#define TEX_15BIT 2

/* A vertex word: signed 11-bit X in bits 0-10, Y in bits 16-26. */
#define XY(x, y) (((u32)(x) & 0xFFFFu) | ((u32)(y) << 16))

#endif /* DEMO_HW_H */
