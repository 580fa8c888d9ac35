/* Pads: InitPAD/StartPAD fill both buffers at VBlank; with no pad the status stays 0xFF,
 * with one it becomes 0 with the pad's ID and its button bytes. Reports the two status
 * and ID bytes as data words 0 and 1. */
#include "bios_api.h"

static u8 s_pad1[0x22];
static u8 s_pad2[0x22];

static int pad_ok(const u8 *b)
{
    if (b[0] == 0xFF)
        return 1;
    return b[0] == 0x00 && (b[1] & 0xF0) != 0 && (b[1] & 0x0F) != 0;
}

int main(void)
{
    s_pad1[0] = 0x55;
    CHECK(1, bios_InitPAD(s_pad1, sizeof(s_pad1), s_pad2, sizeof(s_pad2)) == 1);
    CHECK(2, s_pad1[0] == 0xFF && s_pad2[0] == 0xFF); /* no answer yet */
    CHECK(3, bios_StartPAD() == 1);
    CHECK(4, (KWORD(0xBF801074) & 1) != 0); /* VBlank unmasked */
    bios_ExitCriticalSection();

    /* The VBlank event (counter 3) passes the kernel's counter handler before the pad
     * handler reads the ports; wait for four of them. */
    u32 vblank = bios_OpenEvent(0xF2000003, 2, 0x2000, 0);
    bios_EnableEvent(vblank);
    int frames = 0;
    for (int i = 0; i < 20000000 && frames < 4; i++)
        frames += bios_TestEvent(vblank);
    CHECK(5, frames == 4);
    CHECK(6, pad_ok(s_pad1) && pad_ok(s_pad2) && s_pad1[0] != 0x55);
    guest_report_data(0, s_pad1[0] | (s_pad1[1] << 8));
    guest_report_data(1, s_pad2[0] | (s_pad2[1] << 8));
    CHECK(7, bios_ChangeClearPad(0) == 1 && bios_ChangeClearPad(1) == 0);
    CHECK(8, bios_StopPAD() == 1);
    bios_CloseEvent(vblank);
    return GUEST_RESULT_PASS;
}
