/* The boot counter on memory card 1, through the BIOS's "bu00:" device: a one-block save
 * named "PSXTDEMO" whose first 128-byte sector holds the magic "PSXTCNT1" and the number of
 * boots before this one as a little-endian word. The card is never formatted here: a card
 * the BIOS cannot open or create the save on counts as no card. */
#include "card.h"
#include "bios.h"

#define MODE_READ   0x0001
#define MODE_WRITE  0x0002
#define MODE_CREATE 0x0200
#define BLOCKS(n)   ((u32)(n) << 16)
#define SECTOR      128

static const char s_name[] = "bu00:PSXTDEMO";
static const char s_magic[8] = {'P', 'S', 'X', 'T', 'C', 'N', 'T', '1'};
static u8 s_sector[SECTOR];

static int has_magic(void)
{
    for (u32 i = 0; i < sizeof(s_magic); i++)
        if (s_sector[i] != (u8)s_magic[i])
            return 0;
    return 1;
}

/* -> the stored count, 0 for a card without the save, CARD_NONE when reading failed. */
static u32 read_count(void)
{
    int fd = bios_open(s_name, MODE_READ);
    if (fd < 0)
        return 0;
    int n = bios_read(fd, s_sector, SECTOR);
    bios_close(fd);
    if (n != SECTOR)
        return CARD_NONE;
    if (!has_magic())
        return 0;
    return (u32)s_sector[8] | (u32)s_sector[9] << 8 | (u32)s_sector[10] << 16 |
           (u32)s_sector[11] << 24;
}

static int write_count(u32 count)
{
    int fd = bios_open(s_name, MODE_WRITE);
    if (fd < 0) {
        fd = bios_open(s_name, MODE_CREATE | BLOCKS(1));
        if (fd < 0)
            return 0;
        bios_close(fd);
        fd = bios_open(s_name, MODE_WRITE);
        if (fd < 0)
            return 0;
    }
    for (u32 i = 0; i < SECTOR; i++)
        s_sector[i] = 0;
    for (u32 i = 0; i < sizeof(s_magic); i++)
        s_sector[i] = (u8)s_magic[i];
    s_sector[8] = (u8)count;
    s_sector[9] = (u8)(count >> 8);
    s_sector[10] = (u8)(count >> 16);
    s_sector[11] = (u8)(count >> 24);
    int n = bios_write(fd, s_sector, SECTOR);
    bios_close(fd);
    return n == SECTOR;
}

u32 card_boot_count(void)
{
    bios_InitCARD(1);
    bios_StartCARD();
    bios_bu_init();
    u32 count = read_count();
    if (count == CARD_NONE || !write_count(count + 1))
        return CARD_NONE;
    return count;
}
