/* A GPU linked-list DMA ends at the header whose link marks the end: 0xFFFFFF, or any link
 * with bit 23 set, which on the console points past the end of RAM and stops the transfer
 * (games end their lists that way). For each end form the program sends a list of two nodes,
 * a drawing-area command and then a texture-window command in the node that carries the end
 * form, and waits for channel 2 to finish. It must finish at once, with MADR holding the end
 * form, both commands delivered and the channel's completion flagged in DICR; a walk past the
 * end would read RAM as packets for hundreds of thousands of cycles. Data words per case, three
 * each: the polls until the channel finished, MADR, the texture window the GPU reports. */
#include "psx_guest.h"

#define IO32(addr) (*(volatile unsigned int *)(addr))
#define GPU_GP0   IO32(0x1F801810)
#define GPU_GP1   IO32(0x1F801814)
#define GPU_READ  IO32(0x1F801810)
#define GPU_STAT  IO32(0x1F801814)
#define D2_MADR   IO32(0x1F8010A0)
#define D2_BCR    IO32(0x1F8010A4)
#define D2_CHCR   IO32(0x1F8010A8)
#define DMA_DPCR  IO32(0x1F8010F0)
#define DMA_DICR  IO32(0x1F8010F4)

#define CHCR_BUSY  (1u << 24)
#define CHCR_LIST  0x01000401u
#define DICR_CH2   (1u << 18)
#define DICR_MASTER (1u << 23)
#define DICR_FLAG2 (1u << 26)
#define POLL_LIMIT 1000000u
#define AREA       ((5u << 10) | 7u) /* drawing area top-left (7, 5) */

struct node2 {
    unsigned int header;
    unsigned int command;
};
static struct node2 s_first, s_last;

static const unsigned int k_ends[3] = {0x00FFFFFFu, 0x00800000u, 0x009ABCDEu};

static unsigned int gpu_info(unsigned int what)
{
    GPU_GP1 = 0x10000000u | what;
    return GPU_READ & 0x00FFFFFFu;
}

int main(void)
{
    DMA_DPCR |= 1u << 11;
    GPU_GP1 = 0x00000000u;
    GPU_GP1 = 0x04000002u; /* DMA direction: to GP0 */

    for (unsigned int c = 0; c < 3; c++) {
        unsigned int window = 0x01234u + c; /* a texture window of this case */
        s_first.header = (1u << 24) | ((unsigned int)&s_last & 0x00FFFFFFu);
        s_first.command = 0xE3000000u | AREA;
        s_last.header = (1u << 24) | k_ends[c];
        s_last.command = 0xE2000000u | window;
        while (!(GPU_STAT & (1u << 26))) /* ready for a command */
            ;
        GPU_GP0 = 0xE2000000u;
        GPU_GP0 = 0xE3000000u;

        DMA_DICR = DICR_MASTER | DICR_CH2 | DICR_FLAG2; /* the old flag acknowledged */
        D2_MADR = (unsigned int)&s_first & 0x00FFFFFFu;
        D2_BCR = 0;
        D2_CHCR = CHCR_LIST;
        unsigned int polls = 0;
        while ((D2_CHCR & CHCR_BUSY) && polls < POLL_LIMIT)
            polls++;

        guest_report_data(3 * c, polls);
        guest_report_data(3 * c + 1, D2_MADR);
        guest_report_data(3 * c + 2, gpu_info(2));
        unsigned int fail = 0;
        if (polls >= 1000)
            fail = 1; /* the walk went on past the end */
        else if (D2_MADR != k_ends[c])
            fail = 2;
        else if (gpu_info(2) != window || gpu_info(3) != AREA)
            fail = 3;
        else if (!(DMA_DICR & DICR_FLAG2))
            fail = 4;
        if (fail) {
            guest_report_detail(4 * c + fail);
            return (int)(GUEST_RESULT_PASS | (4 * c + fail));
        }
    }
    return (int)GUEST_RESULT_PASS;
}
