/* Memory card through the BIOS: format the card in slot 1, create a one-block save on
 * "bu00:", write two sectors, list it, read it back whole and from a seek, look at its
 * directory frame with the low-level sector read, delete it, then leave a second save
 * behind for the harness to find in the card file. Refusals are checked on the way: a
 * misaligned write, a second create of the same name, a file larger than the free space,
 * a read of a deleted file. Data words: 0 the listed size, 1 the frame's state byte, 2 the
 * errno of the duplicate create, 3 that of the oversized create. */
#include "bios_api.h"

#define MODE_READ   0x0001
#define MODE_WRITE  0x0002
#define MODE_CREATE 0x0200
#define BLOCKS(n)   ((u32)(n) << 16)
#define SECTOR      128

#define EV_CARD_LOW 0xF0000011
#define EV_DONE     0x0004
#define EV_MODE_READY 0x2000

static u8 s_out[2 * SECTOR];
static u8 s_in[2 * SECTOR];
static u8 s_frame[SECTOR];
static struct direntry s_de;

static void fill(u8 *p, u32 n, u32 seed)
{
    for (u32 i = 0; i < n; i++)
        p[i] = (u8)(seed + i * 7);
}

int main(void)
{
    CHECK(1, bios_InitCARD(1) == 1 && bios_StartCARD() == 1 && bios_bu_init() == 1);
    CHECK(2, bios_format("bu00:") == 1);
    CHECK(3, bios_firstfile("bu00:*", &s_de) == 0); /* a blank card lists nothing */

    int fd = bios_open("bu00:BESAVE01", MODE_CREATE | BLOCKS(1));
    CHECK(4, fd >= 2);
    CHECK(5, bios_close(fd) == fd);

    fd = bios_open("bu00:BESAVE01", MODE_WRITE);
    CHECK(6, fd >= 2);
    fill(s_out, sizeof(s_out), 0x31);
    CHECK(7, bios_write(fd, s_out, sizeof(s_out)) == (int)sizeof(s_out));
    CHECK(8, bios_write(fd, s_out, 100) == -1); /* not a whole sector */
    CHECK(9, bios_close(fd) == fd);

    CHECK(10, bios_open("bu00:BESAVE01", MODE_CREATE | BLOCKS(1)) == -1);
    guest_report_data(2, (u32)bios_get_errno());
    CHECK(11, bios_open("bu00:BIGSAVE", MODE_CREATE | BLOCKS(15)) == -1);
    guest_report_data(3, (u32)bios_get_errno());

    CHECK(12, bios_firstfile("bu00:*", &s_de) == &s_de);
    CHECK(13, bios_strcmp(s_de.name, "BESAVE01") == 0 && s_de.size == 8192);
    guest_report_data(0, s_de.size);
    CHECK(14, bios_nextfile(&s_de) == 0);
    CHECK(15, bios_firstfile("bu00:BESAVE0?", &s_de) == &s_de);
    CHECK(16, bios_firstfile("bu00:OTHER", &s_de) == 0);

    fd = bios_open("bu00:BESAVE01", MODE_READ);
    CHECK(17, fd >= 2);
    CHECK(18, bios_read(fd, s_in, sizeof(s_in)) == (int)sizeof(s_in));
    CHECK(19, bios_memcmp(s_in, s_out, sizeof(s_in)) == 0);
    CHECK(20, bios_lseek(fd, SECTOR, 0) == SECTOR);
    bios_memset(s_in, 0, sizeof(s_in));
    CHECK(21, bios_read(fd, s_in, SECTOR) == SECTOR);
    CHECK(22, bios_memcmp(s_in, s_out + SECTOR, SECTOR) == 0);
    CHECK(23, bios_close(fd) == fd);

    /* The low-level read of directory frame 1 finishes with the card's "done" event. */
    bios_EnterCriticalSection();
    u32 ev = bios_OpenEvent(EV_CARD_LOW, EV_DONE, EV_MODE_READY, 0);
    bios_ExitCriticalSection();
    CHECK(24, bios_EnableEvent(ev) == 1);
    CHECK(25, bios_card_read(0x00, 1, s_frame) == 1);
    CHECK(26, bios_TestEvent(ev) == 1);
    CHECK(27, s_frame[0] == 0x51 && bios_strcmp((const char *)s_frame + 0x0A, "BESAVE01") == 0);
    guest_report_data(1, s_frame[0]);
    CHECK(28, bios_card_status(0) == 1);
    CHECK(29, bios_card_read(0x00, 0x400, s_frame) == 0); /* past the card */
    bios_CloseEvent(ev);

    CHECK(30, bios_erase("bu00:BESAVE01") == 1);
    CHECK(31, bios_firstfile("bu00:*", &s_de) == 0);
    CHECK(32, bios_open("bu00:BESAVE01", MODE_READ) == -1);
    CHECK(33, bios_erase("bu00:BESAVE01") == 0);

    fd = bios_open("bu00:BESAVE02", MODE_CREATE | BLOCKS(1));
    CHECK(34, fd >= 2 && bios_close(fd) == fd);
    fd = bios_open("bu00:BESAVE02", MODE_WRITE);
    fill(s_out, SECTOR, 0x5A);
    CHECK(35, fd >= 2 && bios_write(fd, s_out, SECTOR) == SECTOR && bios_close(fd) == fd);
    return GUEST_RESULT_PASS;
}
