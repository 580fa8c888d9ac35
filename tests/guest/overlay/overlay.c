/* A program with an overlay: it reads OVL.BIN from its disc through the BIOS into RAM at
 * 0x80100000, as a game loads code at run time, and calls the overlay's main 40 times on a
 * changing array (main squares the sum of the array's ten words). Data words: 0 the last
 * result, 1 the sum of all results, 2 the bytes read. */
#include "bios_api.h"

#define MODE_READ 0x0001
#define OVERLAY_ADDR 0x80100000
#define OVERLAY_BYTES 0x60
#define CALLS 40

typedef void (*overlay_main)(const u32 *array, u32 count, u32 *result);

static u32 s_array[10];
static u32 s_result;

int main(void)
{
    for (u32 i = 0; i < 10; i++)
        s_array[i] = i + 1;
    int fd = bios_open("cdrom:\\OVL.BIN;1", MODE_READ);
    CHECK(1, fd >= 0);
    int n = bios_read(fd, (void *)OVERLAY_ADDR, OVERLAY_BYTES);
    bios_close(fd);
    guest_report_data(2, (u32)n);
    CHECK(2, n == OVERLAY_BYTES);

    overlay_main run = (overlay_main)OVERLAY_ADDR;
    u32 total = 0;
    for (u32 k = 0; k < CALLS; k++) {
        s_array[k % 10] += k;
        run(s_array, 10, &s_result);
        total += s_result;
    }
    guest_report_data(0, s_result);
    guest_report_data(1, total);
    return GUEST_RESULT_PASS;
}
