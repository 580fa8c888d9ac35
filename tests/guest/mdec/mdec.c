/* The MDEC through its ports and DMA channels 0 (in) and 1 (out): our encoder's picture
 * decoded in 15-bit and 24-bit by DMA, and in 24-bit again by CPU writes and reads.
 * Returns GUEST_RESULT_PASS | the first failing check. */
#include "psx_guest.h"
#include "mdec_test_picture.h"

#define IO(a) (*(volatile unsigned int *)(a))
#define MDEC0 IO(0x1F801820)
#define MDEC1 IO(0x1F801824)
#define D0_MADR IO(0x1F801080)
#define D0_BCR IO(0x1F801084)
#define D0_CHCR IO(0x1F801088)
#define D1_MADR IO(0x1F801090)
#define D1_BCR IO(0x1F801094)
#define D1_CHCR IO(0x1F801098)
#define DPCR IO(0x1F8010F0)

#define DPCR_MDEC_IN_OUT 0x88u   /* channel 0 and 1 enable bits */
#define CHCR_FROM_RAM_SYNC 0x01000201u
#define CHCR_TO_RAM_SYNC 0x01000200u
#define CHCR_BUSY 0x01000000u
#define DMA_BLOCK 32u             /* words per request */

/* The depth code sits from bit 27 up and the word count in the low bits: depth 3 (15-bit) gives
   0x38000000 | words, depth 2 (24-bit) gives 0x30000000 | words. */
#define CMD_DECODE(depth, words) (0x20000000u | ((unsigned)(depth) << 27) | (words))
#define CMD_QUANT_BOTH 0x40000001u
#define CMD_IDCT 0x60000000u
#define CTRL_RESET 0x80000000u
#define CTRL_DMA 0x60000000u
#define STAT_IDLE_RESET 0x8604FFFFu
#define STAT_OUT_EMPTY 0x80000000u
#define STAT_BUSY 0x20000000u
#define STAT_IN_REQUEST 0x10000000u

/* A macroblock is 16x16 pixels: 256 * 2 bytes = 128 words in 15-bit, 256 * 3 bytes = 192 words in
   24-bit. */
#define WORDS15 (mdec_test_picture_MACROBLOCKS * 128)
#define WORDS24 (mdec_test_picture_MACROBLOCKS * 192)

static unsigned int out15[WORDS15];
static unsigned int out24[WORDS24];
static unsigned int out_cpu[WORDS24];

static void send(unsigned int cmd, const unsigned int *w, unsigned int n)
{
    MDEC0 = cmd;
    for (unsigned int i = 0; i < n; i++)
        MDEC0 = w[i];
}

/* -> 0 when both channels finished. */
static int dma_decode(unsigned int depth, unsigned int *out, unsigned int out_words)
{
    MDEC0 = CMD_DECODE(depth, mdec_test_picture_WORDS);
    /* The mask turns the CPU address into a physical one, so 0x80012340 becomes 0x00012340. */
    D1_MADR = (unsigned int)out & 0x00FFFFFFu;
    /* Block count goes in the high half, block size in the low half. The division drops a
       remainder, so word counts must be multiples of 32; one 15-bit macroblock is 4 blocks, one
       24-bit macroblock 6. */
    D1_BCR = ((out_words / DMA_BLOCK) << 16) | DMA_BLOCK;
    D1_CHCR = CHCR_TO_RAM_SYNC;
    D0_MADR = (unsigned int)mdec_test_picture_data & 0x00FFFFFFu;
    D0_BCR = ((mdec_test_picture_WORDS / DMA_BLOCK) << 16) | DMA_BLOCK;
    D0_CHCR = CHCR_FROM_RAM_SYNC;
    /* Waits until neither channel is busy; the spin limit turns a stalled transfer into a failed
       check instead of a hang. */
    for (unsigned int spin = 0; (D0_CHCR | D1_CHCR) & CHCR_BUSY; spin++)
        if (spin > 2000000u)
            return 1;
    return 0;
}

static int check(void)
{
    MDEC1 = CTRL_RESET;
    if (MDEC1 != STAT_IDLE_RESET)
        return 1;
    /* Enables the DMA requests in both directions; dma_decode depends on them. */
    MDEC1 = CTRL_DMA;
    if (!(MDEC1 & STAT_IN_REQUEST))
        return 2;
    send(CMD_QUANT_BOTH, mdec_test_picture_quant, 32);
    send(CMD_IDCT, mdec_test_picture_idct, 32);
    /* Each table set is exactly 32 words, so the decoder must not still be waiting for parameters
       here. */
    if (MDEC1 & STAT_BUSY)
        return 3;

    /* OR keeps the enable bits of the other channels. */
    DPCR |= DPCR_MDEC_IN_OUT;
    if (dma_decode(3, out15, WORDS15))
        return 4;
    /* An empty output shows that the DMA took every decoded word. */
    if (!(MDEC1 & STAT_OUT_EMPTY))
        return 5;
    if (dma_decode(2, out24, WORDS24))
        return 6;
    if (!(MDEC1 & STAT_OUT_EMPTY) || (MDEC1 & STAT_BUSY))
        return 7;

    /* The same 24-bit picture by the CPU: every word through the data port. */
    send(CMD_DECODE(2, mdec_test_picture_WORDS), mdec_test_picture_data, mdec_test_picture_WORDS);
    for (unsigned int i = 0; i < WORDS24; i++) {
        /* Tested before each read, so a picture that comes up short fails here. */
        if (MDEC1 & STAT_OUT_EMPTY)
            return 8;
        out_cpu[i] = MDEC0;
    }
    if (!(MDEC1 & STAT_OUT_EMPTY))
        return 9;
    for (unsigned int i = 0; i < WORDS24; i++)
        if (out_cpu[i] != out24[i])
            return 10;
    return 0;
}

int main(void)
{
    /* Reported before the checks run, so the buffers can be located even after a failure. */
    guest_report_data(0, (unsigned int)out15);
    guest_report_data(1, WORDS15);
    guest_report_data(2, (unsigned int)out24);
    guest_report_data(3, WORDS24);
    int failed = check();
    guest_report_detail((unsigned int)failed);
    guest_report_text(failed ? "mdec: a check failed" : "mdec: decoded by DMA and by the CPU");
    return (int)(GUEST_RESULT_PASS | (unsigned int)failed);
}
