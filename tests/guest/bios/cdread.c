/* CdReadSector (A(A5h)) straight after power-on, before anything else has used the drive:
 * the volume descriptors at sectors 16 and 17 of the disc in the drive arrive whole, also
 * while the drive still answers "not ready" as its motor spins up. */
#include "bios_api.h"

static u32 s_buf[2 * 2048 / 4];

static int is_descriptor(const u8 *sector, u8 type)
{
    return sector[0] == type && sector[1] == 'C' && sector[2] == 'D' && sector[3] == '0' &&
           sector[4] == '0' && sector[5] == '1' && sector[6] == 1;
}

int main(void)
{
    const u8 *bytes = (const u8 *)s_buf;
    CHECK(1, bios_CdReadSector(2, 16, s_buf) == 2);
    CHECK(2, is_descriptor(bytes, 0x01));         /* the primary volume descriptor */
    CHECK(3, is_descriptor(bytes + 2048, 0xFF));  /* the set terminator */
    CHECK(4, bios_CdReadSector(0, 16, s_buf) == 0);
    CHECK(5, bios_CdReadSector(1, 16, (u8 *)s_buf + 2) == -1); /* not word aligned */
    return GUEST_RESULT_PASS;
}
