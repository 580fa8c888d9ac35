/* Root counters: SetRCnt/GetRCnt/StartRCnt/StopRCnt/ResetRCnt, ChangeClearRCnt, and the
 * counter event 0xF2000002 delivered by the kernel's interrupt handler. */
#include "bios_api.h"

#define RCNT2 0xF2000002

int main(void)
{
    bios_EnterCriticalSection();
    u32 ev = bios_OpenEvent(RCNT2, 2, 0x2000, 0);
    bios_EnableEvent(ev);
    /* counter 2 at system clock / 8, interrupt at the target 0x1000 */
    CHECK(1, bios_SetRCnt(RCNT2, 0x1000, 0x1000) == 1);
    CHECK(2, bios_SetRCnt(0xF2000005, 0x1000, 0) == 0); /* no such counter */
    CHECK(3, bios_ChangeClearRCnt(2, 1) == 1);          /* default: acknowledge */
    CHECK(4, bios_StartRCnt(RCNT2) == 1);
    bios_ExitCriticalSection();

    int first = bios_GetRCnt(RCNT2);
    int changed = 0;
    for (int i = 0; i < 100000 && !changed; i++)
        changed = bios_GetRCnt(RCNT2) != first;
    CHECK(5, changed);

    int fired = 0;
    for (int i = 0; i < 2000000 && !fired; i++)
        fired = bios_TestEvent(ev);
    CHECK(6, fired);

    CHECK(7, bios_StopRCnt(RCNT2) == 1);
    CHECK(8, bios_ResetRCnt(RCNT2) == 1 && bios_GetRCnt(RCNT2) < 0x1000);
    CHECK(9, bios_ChangeClearRCnt(2, 0) == 1 && bios_ChangeClearRCnt(2, 1) == 0);
    bios_CloseEvent(ev);
    return GUEST_RESULT_PASS;
}
