/* The GPU helpers of the A0 table (A(46h)..A(4Eh)). Every wait is bounded. */
#include "kernel.h"

#define GPU_WAIT 0x100000

static int wait_gpustat(u32 bit)
{
    for (u32 i = 0; i < GPU_WAIT; i++)
        if (HW32(GPU_STAT) & bit)
            return 1;
    return 0;
}

/* A(4Eh): 0 once the GPU takes commands again, -1 after a timeout. */
int gpu_sync(void)
{
    u32 stat = HW32(GPU_STAT);
    if (stat & 0x60000000) {
        for (u32 i = 0; i < GPU_WAIT; i++)
            if (!(HW32(DMA_CHCR(DMA_CH_GPU)) & 0x01000000))
                break;
        int ok = wait_gpustat(1u << 28);
        HW32(GPU_GP1) = 0x04000000;
        return ok ? 0 : -1;
    }
    return wait_gpustat(1u << 28) ? 0 : -1;
}

void SendGP1Command(u32 cmd)
{
    HW32(GPU_GP1) = cmd;
}

int GPU_cw(u32 cmd)
{
    int r = gpu_sync();
    wait_gpustat(1u << 26);
    HW32(GPU_GP0) = cmd;
    return r;
}

/* The command word once the GPU takes commands; every further word only while its FIFO has
 * room, so a packet longer than the FIFO is not cut. */
int GPU_cwp(const u32 *src, int count)
{
    gpu_sync();
    for (int i = 0; i < count; i++) {
        if (i > 0)
            wait_gpustat(1u << 28);
        HW32(GPU_GP0) = src[i];
    }
    return 0;
}

void send_gpu_linked_list(const void *src)
{
    gpu_sync();
    HW32(GPU_GP1) = 0x04000002;
    HW32(DMA_DICR) = 0;
    HW32(DMA_DPCR) |= 0x800;
    HW32(DMA_MADR(DMA_CH_GPU)) = (u32)src;
    HW32(DMA_BCR(DMA_CH_GPU)) = 0;
    HW32(DMA_CHCR(DMA_CH_GPU)) = 0x01000401;
}

u32 gpu_abort_dma(void)
{
    HW32(DMA_CHCR(DMA_CH_GPU)) = 0x401;
    HW32(GPU_GP1) = 0x04000000;
    HW32(GPU_GP1) = 0x02000000;
    HW32(GPU_GP1) = 0x01000000;
    return GPU_GP1 & 0x1FFFFFFF;
}

u32 GetGPUStatus(void)
{
    return HW32(GPU_STAT);
}

/* A(46h): CPU-to-VRAM copy by the processor, w*h/2 words, each written once the GPU says it
 * can take data (GPUSTAT bit 28), since the FIFO holds only 16. */
u32 GPU_dw(u32 x, u32 y, u32 w, u32 h, const u32 *src)
{
    wait_gpustat(1u << 26);
    HW32(GPU_GP0) = 0xA0000000;
    HW32(GPU_GP0) = ((y & 0xFFFF) << 16) | (x & 0xFFFF);
    HW32(GPU_GP0) = ((h & 0xFFFF) << 16) | (w & 0xFFFF);
    u32 n = (w * h) / 2;
    for (u32 i = 0; i < n; i++) {
        wait_gpustat(1u << 28);
        HW32(GPU_GP0) = src[i];
    }
    return (u32)(src + n);
}

/* A(47h): the same copy through DMA channel 2 in blocks of 16 words. */
u32 gpu_send_dma(u32 x, u32 y, u32 w, u32 h, const void *src)
{
    gpu_sync();
    HW32(GPU_GP0) = 0xA0000000;
    HW32(GPU_GP0) = ((y & 0xFFFF) << 16) | (x & 0xFFFF);
    HW32(GPU_GP0) = ((h & 0xFFFF) << 16) | (w & 0xFFFF);
    HW32(GPU_GP1) = 0x04000002;
    HW32(DMA_DPCR) |= 0x800;
    HW32(DMA_MADR(DMA_CH_GPU)) = (u32)src;
    HW32(DMA_BCR(DMA_CH_GPU)) = (((w * h) / 32) << 16) | 0x10;
    HW32(DMA_CHCR(DMA_CH_GPU)) = 0x01000201;
    return GPU_GP0 & 0x1FFFFFFF;
}
