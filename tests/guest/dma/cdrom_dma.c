/* CD-ROM DMA (channel 3) started as the BIOS and games start it, CHCR 0x11000000: bit 28
 * starts the transfer without waiting for the drive's data request, so it moves its words at
 * once whatever the sector buffer holds. Past the data the drive has, a read of the buffer
 * gives the byte at index 0x7F8 of the sector (of a 2,048-byte one) again and again.
 *   1. The start the console's own CD-ROM initialisation makes: a buffer read requested and
 *      512 words asked for before any sector was read. The transfer must complete.
 *   2. DATA.TXT's first sector (2,048 'A's) read by DMA, asking for 16 words more than the
 *      sector: its 512 words, then 16 fill words 'AAAA' (not the next sector's 'B's, which
 *      a transfer waiting for the drive would get, nor zeros).
 * Data words: 0 the polls until the first transfer finished, 1 its first word, 2 DATA.TXT's
 * LBA, 3 the first word past the sector's data, 4 the polls until that transfer finished. */
#include "psx_guest.h"

#include "../cdrom/cdrom_port.h"

#define IO32(addr) (*(volatile unsigned int *)(addr))
#define D3_MADR  IO32(0x1F8010B0)
#define D3_BCR   IO32(0x1F8010B4)
#define D3_CHCR  IO32(0x1F8010B8)
#define DMA_DPCR IO32(0x1F8010F0)

#define CHCR_BUSY   (1u << 24)
#define SECTOR_WORDS 512u
#define EXTRA_WORDS 16u

static unsigned int s_words[SECTOR_WORDS + EXTRA_WORDS];

static void buffer_read(int on)
{
    CD_INDEX = 0;
    CD_REG3 = on ? 0x80 : 0x00;
}

/* A forced transfer of `words` words into s_words; -> the polls until it finished, or
 * WAIT_LIMIT when it did not. */
static unsigned int dma_words(unsigned int words)
{
    for (unsigned int i = 0; i < SECTOR_WORDS + EXTRA_WORDS; i++)
        s_words[i] = 0xDEADBEEFu;
    DMA_DPCR |= 0x8000u;
    D3_MADR = (unsigned int)s_words & 0x00FFFFFFu;
    D3_BCR = 0x00010000u | words;
    D3_CHCR = 0x11000000u;
    unsigned int polls = 0;
    while ((D3_CHCR & CHCR_BUSY) && polls < WAIT_LIMIT)
        polls++;
    return polls;
}

/* One sector at lba into s_words by DMA, `words` words asked for; -> the DMA's polls, or
 * WAIT_LIMIT when the sector did not come. */
static unsigned int read_sector(unsigned int lba, unsigned int words)
{
    if (setloc(lba) != 3 || command(0x06, 0, 0) != 3 || wait_irq() != 1)
        return WAIT_LIMIT;
    read_response();
    buffer_read(1);
    unsigned int polls = dma_words(words);
    buffer_read(0);
    ack();
    command(0x09, 0, 0); /* Pause, and its second answer */
    wait_irq();
    read_response();
    ack();
    return polls;
}

static int fail(unsigned int n)
{
    guest_report_detail(n);
    return (int)(GUEST_RESULT_PASS | n);
}

int main(void)
{
    /* 1: nothing read yet, a buffer read requested, 512 words asked for. */
    buffer_read(1);
    unsigned int polls = dma_words(SECTOR_WORDS);
    buffer_read(0);
    guest_report_data(0, polls);
    guest_report_data(1, s_words[0]);
    if (polls >= WAIT_LIMIT)
        return fail(1);
    if (s_words[0] == 0xDEADBEEFu || s_words[SECTOR_WORDS - 1] == 0xDEADBEEFu)
        return fail(2);

    /* DATA.TXT through the volume descriptor and the root directory, read by DMA. */
    unsigned char mode = 0x80; /* double speed, 2,048-byte sectors */
    if (command(0x0E, &mode, 1) != 3)
        return fail(3);
    const unsigned char *sector = (const unsigned char *)s_words;
    if (read_sector(16, SECTOR_WORDS) >= WAIT_LIMIT || sector[0] != 1)
        return fail(4);
    unsigned int root_lba = le32(sector + 156 + 2);
    if (read_sector(root_lba, SECTOR_WORDS) >= WAIT_LIMIT)
        return fail(5);
    unsigned int file_lba = 0;
    for (unsigned int off = 0; off + 33 < 2048 && sector[off] != 0; off += sector[off])
        if (sector[off + 32] == 10 && memcmp(sector + off + 33, "DATA.TXT;1", 10) == 0)
            file_lba = le32(sector + off + 2);
    guest_report_data(2, file_lba);
    if (file_lba == 0)
        return fail(6);

    /* 2: the sector and 16 words past it. */
    polls = read_sector(file_lba, SECTOR_WORDS + EXTRA_WORDS);
    guest_report_data(3, s_words[SECTOR_WORDS]);
    guest_report_data(4, polls);
    if (polls >= WAIT_LIMIT)
        return fail(7);
    for (unsigned int i = 0; i < SECTOR_WORDS; i++)
        if (s_words[i] != 0x41414141u)
            return fail(8);
    for (unsigned int i = SECTOR_WORDS; i < SECTOR_WORDS + EXTRA_WORDS; i++)
        if (s_words[i] != 0x41414141u)
            return fail(9);
    return (int)GUEST_RESULT_PASS;
}
