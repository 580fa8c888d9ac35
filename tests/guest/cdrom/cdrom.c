/* Drives the CD-ROM controller through its registers only: GetStat, Setmode, Setloc, ReadN,
 * the data port and Pause. It reads the primary volume descriptor, finds DATA.TXT in the root
 * directory and checks every byte of its three sectors (2,048 'A's, 2,048 'B's, 1,000 'C's).
 * Result: GUEST_RESULT_PASS, or GUEST_RESULT_PASS | n for the first failing check n (also in
 * the detail word). The text area names the step that failed. */
#include "psx_guest.h"

#include "cdrom_port.h"

static unsigned char s_sector[2048];

/* Waits for the next data-ready and copies the sector through the data port. */
static int read_next_sector(void)
{
    if (wait_irq() != 1)
        return 0;
    read_response();
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    for (unsigned int i = 0; i < 2048; i++)
        s_sector[i] = CD_REG2;
    CD_REG3 = 0x00;
    ack();
    return 1;
}

/* Pause and its second response. */
static int cd_pause(void)
{
    if (command(0x09, 0, 0) != 3)
        return 0;
    unsigned int type = wait_irq();
    read_response();
    ack();
    return type == 2;
}

/* Reads `count` sectors from `lba` into `out` (count * 2048 bytes). */
static int read_sectors(unsigned int lba, unsigned int count, unsigned char *out)
{
    if (setloc(lba) != 3 || command(0x06, 0, 0) != 3)
        return 0;
    for (unsigned int s = 0; s < count; s++) {
        if (!read_next_sector())
            return 0;
        if (out)
            memcpy(out + s * 2048, s_sector, 2048);
    }
    return cd_pause();
}

static unsigned char s_file[3 * 2048];

int main(void)
{
    unsigned int n = 0;

#define CHECK(cond, what)                                      \
    do {                                                       \
        n++;                                                   \
        if (!(cond)) {                                         \
            guest_report_text(what);                           \
            guest_report_detail(n);                            \
            return (int)(GUEST_RESULT_PASS | n);               \
        }                                                      \
    } while (0)

    /* 1-2: the drive answers GetStat with the motor on and no error. */
    CHECK(command(0x01, 0, 0) == 3, "GetStat raised no INT3");
    CHECK(s_response_len == 1 && (s_response[0] & 0x13) == 0x02, "GetStat status");

    /* 3: double speed, 2,048-byte sectors. */
    unsigned char mode = 0x80;
    CHECK(command(0x0E, &mode, 1) == 3, "Setmode");

    /* 4-5: the primary volume descriptor at LBA 16. */
    CHECK(read_sectors(16, 1, 0), "reading LBA 16");
    CHECK(s_sector[0] == 1 && memcmp(s_sector + 1, "CD001", 5) == 0, "no volume descriptor at LBA 16");
    unsigned int root_lba = le32(s_sector + 156 + 2);
    unsigned int root_size = le32(s_sector + 156 + 10);
    guest_report_data(0, root_lba);

    /* 6-7: DATA.TXT in the root directory. */
    CHECK(root_size >= 34 && read_sectors(root_lba, 1, 0), "reading the root directory");
    unsigned int file_lba = 0, file_size = 0;
    for (unsigned int off = 0; off + 33 < 2048 && s_sector[off] != 0; off += s_sector[off]) {
        const unsigned char *rec = s_sector + off;
        if (rec[32] == 10 && memcmp(rec + 33, "DATA.TXT;1", 10) == 0) {
            file_lba = le32(rec + 2);
            file_size = le32(rec + 10);
        }
    }
    guest_report_data(1, file_lba);
    guest_report_data(2, file_size);
    CHECK(file_lba != 0 && file_size == 2 * 2048 + 1000, "DATA.TXT not found");

    /* 8-9: its three sectors, read in one stream, byte by byte as written. */
    CHECK(read_sectors(file_lba, 3, s_file), "reading DATA.TXT");
    unsigned int bad = 0;
    for (unsigned int i = 0; i < file_size && !bad; i++) {
        unsigned char want = (unsigned char)('A' + i / 2048);
        if (s_file[i] != want)
            bad = i + 1;
    }
    guest_report_data(3, bad);
    CHECK(bad == 0, "DATA.TXT content");

    /* 10: past the file's end the sector is zero-filled. */
    CHECK(s_file[file_size] == 0 && s_file[3 * 2048 - 1] == 0, "file tail");

    guest_report_text("cdrom: all checks passed");
    guest_report_detail(0);
    return (int)GUEST_RESULT_PASS;
}
