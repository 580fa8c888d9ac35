/* Drives the SPU through its registers only: control and status read-back, an upload of
 * ADPCM blocks by DMA channel 4 and its read-back by DMA and the transfer FIFO, key on and
 * key off, and the SPU interrupt raised at its IRQ address and acknowledged.
 * Result: GUEST_RESULT_PASS, or GUEST_RESULT_PASS | n for the first failing check n (also in
 * the detail word). The data words hold what the registers read back. */
#include "psx_guest.h"

#define IO16(a) (*(volatile unsigned short *)(a))
#define IO32(a) (*(volatile unsigned int *)(a))

#define SPU_VOICE(v, off) IO16(0x1F801C00 + 16 * (v) + (off))
#define SPU_MAIN_L IO16(0x1F801D80)
#define SPU_MAIN_R IO16(0x1F801D82)
#define SPU_KON_LO IO16(0x1F801D88)
#define SPU_KOFF_LO IO16(0x1F801D8C)
#define SPU_ENDX_LO IO16(0x1F801D9C)
#define SPU_IRQ_ADDR IO16(0x1F801DA4)
#define SPU_XFER_ADDR IO16(0x1F801DA6)
#define SPU_FIFO IO16(0x1F801DA8)
#define SPU_CTRL IO16(0x1F801DAA)
#define SPU_XFER_CTRL IO16(0x1F801DAC)
#define SPU_STAT IO16(0x1F801DAE)

#define I_STAT IO32(0x1F801070)
#define I_MASK IO32(0x1F801074)
#define D4_MADR IO32(0x1F8010C0)
#define D4_BCR IO32(0x1F8010C4)
#define D4_CHCR IO32(0x1F8010C8)
#define DPCR IO32(0x1F8010F0)

#define CTRL_ENABLE 0x8000
#define CTRL_UNMUTE 0x4000
#define CTRL_IRQ 0x0040
#define CTRL_DMA_WRITE 0x0020
#define CTRL_DMA_READ 0x0030
#define IRQ_SPU 0x200

#define UPLOAD_UNITS 0x0200 /* sound RAM byte 0x1000 */
#define BLOCKS 8
#define WORDS (BLOCKS * 16 / 4)

static unsigned int s_upload[WORDS];
static unsigned int s_back[WORDS];

static unsigned int s_check;
#define CHECK(cond)                  \
    do {                             \
        s_check++;                   \
        if (!(cond))                 \
            return GUEST_RESULT_PASS | s_check; \
    } while (0)

static int dma4(void *buf, unsigned int chcr)
{
    D4_MADR = (unsigned int)buf & 0x00FFFFFF;
    D4_BCR = (WORDS / 4) << 16 | 4; /* blocks of four words */
    D4_CHCR = chcr;
    for (unsigned int i = 0; i < 100000; i++)
        if (!(D4_CHCR & 0x01000000))
            return 1;
    return 0;
}

static void set_ctrl(unsigned short v)
{
    SPU_CTRL = v;
    for (unsigned int i = 0; i < 1000 && (SPU_STAT & 0x3F) != (v & 0x3F); i++) {
    }
}

int main(void)
{
    unsigned int d = 0;

    /* ADPCM blocks: header, flags (last block ends and repeats), counting nibbles. */
    unsigned char *b = (unsigned char *)s_upload;
    for (unsigned int i = 0; i < BLOCKS * 16; i++)
        b[i] = (unsigned char)(i * 37 + 11);
    for (unsigned int k = 0; k < BLOCKS; k++) {
        b[16 * k] = 0x1C;
        b[16 * k + 1] = k == 0 ? 0x04 : k == BLOCKS - 1 ? 0x03 : 0x00;
    }

    I_MASK = 0; /* the SPU's interrupt is looked at, not taken */
    set_ctrl(0);
    CHECK(SPU_CTRL == 0);
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE);
    CHECK(SPU_CTRL == (CTRL_ENABLE | CTRL_UNMUTE));
    CHECK((SPU_STAT & 0x3FF) == 0);
    SPU_MAIN_L = 0x3FFF;
    SPU_MAIN_R = 0x3FFF;
    CHECK(SPU_MAIN_L == 0x3FFF);

    /* Upload by DMA: transfer mode 2 shows in the status as bits 5 and 7. */
    DPCR |= 0x000B0000; /* channel 4 on */
    SPU_XFER_CTRL = 0x0004;
    SPU_XFER_ADDR = UPLOAD_UNITS;
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE | CTRL_DMA_WRITE);
    unsigned int stat = SPU_STAT;
    guest_report_data(d++, stat);
    CHECK((stat & 0xBF) == 0xA0);
    CHECK(dma4(s_upload, 0x01000201));

    /* Read back by DMA. */
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE);
    SPU_XFER_ADDR = UPLOAD_UNITS;
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE | CTRL_DMA_READ);
    CHECK(dma4(s_back, 0x01000200));
    for (unsigned int i = 0; i < WORDS; i++)
        CHECK(s_back[i] == s_upload[i]);
    guest_report_data(d++, s_back[0]);

    /* The FIFO writes two bytes at a time; DMA reads them back. */
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE);
    SPU_XFER_ADDR = 0x0100;
    SPU_FIFO = 0x1234;
    SPU_FIFO = 0x5678;
    SPU_XFER_ADDR = 0x0100;
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE | CTRL_DMA_READ);
    CHECK(dma4(s_back, 0x01000200));
    CHECK(s_back[0] == 0x56781234);
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE);

    /* Voice 0 on the upload; key on, key off. */
    SPU_VOICE(0, 0x0) = 0x3FFF;
    SPU_VOICE(0, 0x2) = 0x3FFF;
    SPU_VOICE(0, 0x4) = 0x1000;
    SPU_VOICE(0, 0x6) = UPLOAD_UNITS;
    SPU_VOICE(0, 0x8) = 0x000F;
    SPU_VOICE(0, 0xA) = 0x0000;
    CHECK(SPU_VOICE(0, 0x6) == UPLOAD_UNITS);
    SPU_KON_LO = 1;
    CHECK(SPU_ENDX_LO == 0);
    unsigned int env = SPU_VOICE(0, 0xC);
    guest_report_data(d++, env);
    CHECK(env <= 0x7FFF);
    SPU_KOFF_LO = 1;
    guest_report_data(d++, SPU_VOICE(0, 0xE));

    /* The interrupt: raised when the transfer address meets the IRQ address. */
    I_STAT = ~IRQ_SPU;
    SPU_IRQ_ADDR = UPLOAD_UNITS + 1;
    CHECK(SPU_IRQ_ADDR == UPLOAD_UNITS + 1);
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE | CTRL_IRQ);
    CHECK(!(I_STAT & IRQ_SPU));
    SPU_XFER_ADDR = UPLOAD_UNITS + 1;
    CHECK(I_STAT & IRQ_SPU);
    stat = SPU_STAT;
    guest_report_data(d++, stat);
    CHECK(stat & 0x40);
    I_STAT = ~IRQ_SPU;
    SPU_XFER_ADDR = UPLOAD_UNITS + 1;
    CHECK(!(I_STAT & IRQ_SPU)); /* pending: not raised again */
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE); /* acknowledge */
    CHECK(!(SPU_STAT & 0x40));
    SPU_XFER_ADDR = UPLOAD_UNITS - 1;
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE | CTRL_IRQ);
    CHECK(!(I_STAT & IRQ_SPU));
    for (unsigned int i = 0; i < 8; i++)
        SPU_FIFO = (unsigned short)i; /* bytes 0xFF8..0x1007 reach unit 0x201 only at 0x1008 */
    CHECK(!(I_STAT & IRQ_SPU));
    SPU_FIFO = 0xAAAA;
    CHECK(I_STAT & IRQ_SPU);
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE);
    I_STAT = ~IRQ_SPU;
    guest_report_data(d++, SPU_STAT);

    guest_report_text("spu: all checks passed");
    return GUEST_RESULT_PASS;
}
