/* GPU and DMA channel 2 driven through their registers. Two frame buffers lie on top of
 * each other in VRAM (lines 0-239 and 240-479); each frame is drawn into one while the
 * other is shown. Drawing goes through an ordering table per buffer: a reverse linked
 * list of empty nodes whose entry i points to entry i - 1, entry 0 ending the list, so
 * the DMA walks from the far end (OT_LEN - 1) to the near end (0).
 *
 * The CPU writes a GP0 command word only when GPUSTAT says the GPU is ready for one (its
 * few parameters follow at once: they fit the 16-word FIFO). A buffer's table and packets
 * are rewritten only after the DMA of the last frame has ended and the GPU has drawn it. */
#include "gfx.h"

#define POOL_WORDS 4096
#define LIST_END 0x00FFFFFFu

static u32 s_ot[2][OT_LEN];
static u32 s_pool[2][POOL_WORDS];
static u32 s_pool_used;
static u32 s_cur;

static void wait_gpu_idle(void)
{
    while ((GPU_STAT & (GPUSTAT_READY_CMD | GPUSTAT_READY_BLOCK)) !=
           (GPUSTAT_READY_CMD | GPUSTAT_READY_BLOCK)) {
    }
}

static void wait_dma(void)
{
    while (D2_CHCR & CHCR_BUSY) {
    }
}

static void gp0_command(u32 word)
{
    while (!(GPU_STAT & GPUSTAT_READY_CMD)) {
    }
    GPU_GP0 = word;
}

/* The GPU runs its commands in order, so it is ready to send VRAM to the CPU only once
 * everything before the read has been drawn; the ready bits alone cannot tell, since they
 * go high between the primitives of a list. One pixel is read and dropped. */
static void wait_drawn(void)
{
    gp0_command(GP0_COPY_FROM_VRAM);
    GPU_GP0 = XY(0, 0);
    GPU_GP0 = XY(1, 1);
    while (!(GPU_STAT & GPUSTAT_READY_SEND)) {
    }
    (void)GPU_READ;
}

void gfx_init(void)
{
    GPU_GP1 = GP1_RESET;
    GPU_GP1 = GP1_RESET_FIFO;
    GPU_GP1 = GP1_ACK_IRQ;
    GPU_GP1 = GP1_DISPLAY(0);
    GPU_GP1 = GP1_MODE_320x240_NTSC_15;
    /* The usual NTSC picture: 2560 video clocks (320 pixels at 8 clocks) from 0x260,
     * lines 16..255. */
    GPU_GP1 = GP1_HRANGE(0x260, 0x260 + SCREEN_W * 8);
    GPU_GP1 = GP1_VRANGE(0x10, 0x10 + SCREEN_H);
    /* Buffer 1 is shown first, so the first frame is drawn into buffer 0 out of sight. */
    GPU_GP1 = GP1_DISPLAY_START(0, SCREEN_H);
    GPU_GP1 = GP1_DMA_CPU_TO_GP0;

    /* DMA channel 2 on (its priority as the BIOS left it); its completion interrupt
     * stays masked, since the demo polls the channel's busy bit. No flag is written back
     * (writing 1 to a flag acknowledges it). */
    DMA_DPCR |= DPCR_GPU_ENABLE;
    DMA_DICR = DMA_DICR & 0x00FFFFFFu & ~DICR_GPU_IRQ_MASK;

    wait_gpu_idle();
    gp0_command(GP0_DRAW_MODE(0, 0, TEX_15BIT, 1));
    gp0_command(GP0_TEX_WINDOW_OFF);
    gp0_command(GP0_MASK_OFF);
    /* Both buffers black before the display comes on. */
    gp0_command(GP0_AREA_TL(0, 0));
    gp0_command(GP0_AREA_BR(SCREEN_W - 1, 2 * SCREEN_H - 1));
    gp0_command(GP0_OFFSET(0, 0));
    gp0_command(GP0_FILL(0x000000));
    GPU_GP0 = XY(0, 0);
    GPU_GP0 = XY(SCREEN_W, 2 * SCREEN_H);
    wait_drawn();
}

void gfx_display_on(void)
{
    GPU_GP1 = GP1_DISPLAY(1);
}

void gfx_upload(u32 x, u32 y, u32 w, u32 h, const void *pixels)
{
    u32 words = w * h / 2;
    wait_dma();
    wait_gpu_idle();
    gp0_command(GP0_CLEAR_CACHE);
    gp0_command(GP0_COPY_TO_VRAM);
    GPU_GP0 = XY(x, y);
    GPU_GP0 = XY(w, h);
    GPU_GP1 = GP1_DMA_CPU_TO_GP0;
    D2_MADR = (u32)pixels & 0x00FFFFFFu;
    D2_BCR = ((words / 16) << 16) | 16; /* blocks of 16 words: the GPU's FIFO */
    D2_CHCR = CHCR_VRAM_WRITE;
    wait_dma();
    wait_gpu_idle();
}

void gfx_begin(u32 buffer)
{
    u32 *ot = s_ot[buffer];
    s_cur = buffer;
    s_pool_used = 0;
    ot[0] = LIST_END;
    for (u32 i = 1; i < OT_LEN; i++)
        ot[i] = (u32)&ot[i - 1] & 0x00FFFFFFu;
}

u32 *gfx_add(u32 z, u32 words)
{
    if (z >= OT_LEN)
        z = OT_LEN - 1;
    if (s_pool_used + words + 1 > POOL_WORDS)
        return 0;
    u32 *node = &s_pool[s_cur][s_pool_used];
    s_pool_used += words + 1;
    /* The node takes the entry's place at the head of its depth: header = length and
     * the old successor; the entry now points at the node. */
    u32 *entry = &s_ot[s_cur][z];
    node[0] = (words << 24) | (*entry & 0x00FFFFFFu);
    *entry = (*entry & 0xFF000000u) | ((u32)node & 0x00FFFFFFu);
    return node + 1;
}

void gfx_submit(u32 buffer)
{
    u32 top = buffer * SCREEN_H;
    wait_dma();
    wait_gpu_idle();
    /* Area and offset take effect at once, so they go out only once the GPU has drawn
     * everything before (the last frame was waited for). */
    gp0_command(GP0_AREA_TL(0, top));
    gp0_command(GP0_AREA_BR(SCREEN_W - 1, top + SCREEN_H - 1));
    gp0_command(GP0_OFFSET(0, top));
    GPU_GP1 = GP1_DMA_CPU_TO_GP0;
    D2_MADR = (u32)&s_ot[buffer][OT_LEN - 1] & 0x00FFFFFFu;
    D2_BCR = 0;
    D2_CHCR = CHCR_LIST;
}

void gfx_wait(void)
{
    wait_dma();
    wait_drawn();
}

void gfx_show(u32 buffer)
{
    GPU_GP1 = GP1_DISPLAY_START(0, buffer * SCREEN_H);
}
