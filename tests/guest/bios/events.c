/* Events: open/enable/deliver/test/wait/undeliver/close on the BIOS's event table, and
 * the table itself at [0x120]/[0x124] as the runtime reads it. */
#include "bios_api.h"

#define CLASS_USER 0xF3000001
#define MODE_CALLBACK 0x1000
#define MODE_READY 0x2000

static volatile int s_calls;

static void on_event(void)
{
    s_calls++;
}

int main(void)
{
    u32 ev = bios_OpenEvent(CLASS_USER, 2, MODE_READY, 0);
    CHECK(1, (ev & 0xFFFF0000) == 0xF1000000);
    u32 base = KWORD(0x80000120);
    u32 size = KWORD(0x80000124);
    CHECK(2, base != 0 && size >= 28 && size % 28 == 0);
    u32 block = base + 28 * (ev & 0xFFFF);
    CHECK(3, KWORD(block) == CLASS_USER && KWORD(block + 4) == 0x1000 && KWORD(block + 8) == 2 &&
                 KWORD(block + 12) == MODE_READY);

    /* Disabled events ignore deliveries. */
    bios_DeliverEvent(CLASS_USER, 2);
    CHECK(4, bios_TestEvent(ev) == 0);
    CHECK(5, bios_EnableEvent(ev) == 1 && KWORD(block + 4) == 0x2000);
    bios_DeliverEvent(CLASS_USER, 3); /* other kind */
    CHECK(6, bios_TestEvent(ev) == 0);
    bios_DeliverEvent(CLASS_USER, 2);
    CHECK(7, KWORD(block + 4) == 0x4000);
    CHECK(8, bios_TestEvent(ev) == 1 && bios_TestEvent(ev) == 0);

    bios_DeliverEvent(CLASS_USER, 2);
    bios_UnDeliverEvent(CLASS_USER, 2);
    CHECK(9, bios_TestEvent(ev) == 0);
    bios_DeliverEvent(CLASS_USER, 2);
    CHECK(10, bios_WaitEvent(ev) == 1 && KWORD(block + 4) == 0x2000);

    /* Callback events call their function and never become ready. */
    u32 cb = bios_OpenEvent(CLASS_USER, 4, MODE_CALLBACK, on_event);
    bios_EnableEvent(cb);
    bios_DeliverEvent(CLASS_USER, 4);
    bios_DeliverEvent(CLASS_USER, 4);
    CHECK(11, s_calls == 2 && bios_TestEvent(cb) == 0);
    CHECK(12, bios_WaitEvent(cb) == 0);
    bios_DisableEvent(cb);
    bios_DeliverEvent(CLASS_USER, 4);
    CHECK(13, s_calls == 2);

    /* Closing frees the block; the table fills up and then refuses. */
    CHECK(14, bios_CloseEvent(cb) == 1 && KWORD(base + 28 * (cb & 0xFFFF) + 4) == 0);
    u32 count = 0;
    while (bios_OpenEvent(CLASS_USER, 9, MODE_READY, 0) != 0xFFFFFFFF && count < 1000)
        count++;
    CHECK(15, count > 0 && count < 1000);
    CHECK(16, bios_TestEvent(0xF1000000 | 0xFFFF) == 0); /* past the table: no effect */
    return GUEST_RESULT_PASS;
}
