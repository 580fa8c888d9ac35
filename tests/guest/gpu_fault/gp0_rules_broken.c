/* Breaks the two rules the GPU's input keeps on the console, so the test that watches GP0
 * can show it sees them: a linked-list node longer than the 16-word command FIFO, then a
 * command written by the processor while a linked-list DMA to the GPU still runs. Result:
 * GUEST_RESULT_PASS once both lists have been sent. Linked away from the demo's text, so it runs
 * in the interpreter next to the demo's compiled unit. */
#include "psx_guest.h"

#define IO32(addr) (*(volatile unsigned int *)(addr))
#define GPU_GP0 IO32(0x1F801810)
#define GPU_GP1 IO32(0x1F801814)
#define GPU_STAT IO32(0x1F801814)
#define D2_MADR IO32(0x1F8010A0)
#define D2_BCR IO32(0x1F8010A4)
#define D2_CHCR IO32(0x1F8010A8)
#define DMA_DPCR IO32(0x1F8010F0)

#define CHCR_BUSY (1u << 24)
#define CHCR_LIST 0x01000401u
#define LIST_END 0x00FFFFFFu
#define NODES 32

/* A node: its header and up to 20 command words (texture page words, one word each). */
static unsigned int s_nodes[NODES][21];

static void send_list(unsigned int nodes, unsigned int words)
{
    for (unsigned int i = 0; i < nodes; i++) {
        unsigned int next = i + 1 < nodes ? ((unsigned int)&s_nodes[i + 1][0] & 0x00FFFFFFu)
                                          : LIST_END;
        s_nodes[i][0] = (words << 24) | next;
        for (unsigned int w = 1; w <= words; w++)
            s_nodes[i][w] = 0xE1000400u;
    }
    while (!(GPU_STAT & (1u << 28))) {
    }
    GPU_GP1 = 0x04000002u;
    D2_MADR = (unsigned int)&s_nodes[0][0] & 0x00FFFFFFu;
    D2_BCR = 0;
    D2_CHCR = CHCR_LIST;
}

static void wait_dma(void)
{
    while (D2_CHCR & CHCR_BUSY) {
    }
}

int main(void)
{
    DMA_DPCR |= 1u << 11;
    GPU_GP1 = 0x00000000u;

    /* One node of 20 words. */
    send_list(1, 20);
    wait_dma();

    /* A list of short nodes, and a command from the processor before it has ended. */
    send_list(NODES, 2);
    while (!(GPU_STAT & (1u << 26))) {
    }
    GPU_GP0 = 0xE6000000u;
    wait_dma();
    return GUEST_RESULT_PASS;
}
