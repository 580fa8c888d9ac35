/* The BIOS's VBlank pad work as a game sees it: the cycles the pad handler takes out of each
 * frame, with interrupts masked, reading both ports and reading port 1 alone. The harness
 * (tests/bios/bios_pad_work_test.cpp) plugs a digital pad into port 1 and leaves port 2
 * empty, so the second port's first byte is never acknowledged and the handler waits for
 * the /ACK until it gives up. Two elements of the program's own stand around the BIOS's pad
 * element in the priority-2 chain and read counter 2 (system clock) before and after it.
 * Data words: 0 the pad work with both ports, 1 with port 1 alone (each the last of
 * FRAMES frames), 2 and 3 the two buffers' status and ID bytes after the first run. */
#include "bios_api.h"

#define T2_COUNT 0x1F801120
#define T2_MODE  0x1F801124
#define I_STAT   0x1F801070
#define FRAMES   4

static u8 s_pad1[0x22];
static u8 s_pad2[0x22];
static volatile u32 s_before;
static volatile u32 s_work;
static volatile int s_frames;

static u32 before_pads(void)
{
    s_before = KWORD(T2_COUNT);
    return 0;
}

/* The pad handler leaves the VBlank to the chain (ChangeClearPad(0)): acknowledged here. */
static u32 after_pads(void)
{
    s_work = (KWORD(T2_COUNT) - s_before) & 0xFFFF;
    s_frames++;
    KWORD(I_STAT) = ~1u;
    return 0;
}

static struct intr_elem s_before_elem = {0, 0, before_pads, 0};
static struct intr_elem s_after_elem = {0, 0, after_pads, 0};

/* Starts the pads with the elements around the BIOS's one (each goes to the chain's front)
 * and returns the pad work of the last of FRAMES frames; 0 when the frames did not come. */
static u32 pad_work(u8 *buf2)
{
    bios_EnterCriticalSection();
    bios_InitPAD(s_pad1, sizeof(s_pad1), buf2, buf2 ? sizeof(s_pad2) : 0);
    bios_SysEnqIntRP(2, &s_after_elem);
    bios_StartPAD();
    bios_ChangeClearPad(0);
    bios_SysEnqIntRP(2, &s_before_elem);
    s_frames = 0;
    bios_ExitCriticalSection();
    /* One branch a pass, at the back edge: compiled code looks for an interrupt only there,
     * the interpreter after any branch, so a second branch in the loop would let the two
     * runs take a VBlank one pass apart. */
    int left = 20000000;
    while ((((FRAMES - 1) - s_frames) | left) >= 0) /* both still >= 0: no sign bit */
        left--;
    bios_EnterCriticalSection();
    bios_StopPAD();
    bios_SysDeqIntRP(2, &s_before_elem);
    bios_SysDeqIntRP(2, &s_after_elem);
    bios_ChangeClearPad(1);
    bios_ExitCriticalSection();
    return s_frames >= FRAMES ? s_work : 0;
}

int main(void)
{
    KWORD(T2_MODE) = 0; /* counter 2 free-running at the system clock */

    u32 both = pad_work(s_pad2);
    CHECK(1, both != 0);
    guest_report_data(2, s_pad1[0] | (s_pad1[1] << 8));
    guest_report_data(3, s_pad2[0] | (s_pad2[1] << 8));
    CHECK(2, s_pad1[0] == 0x00 && s_pad1[1] == 0x41); /* the digital pad in port 1 */
    CHECK(3, s_pad2[0] == 0xFF);                       /* nothing answers in port 2 */

    u32 alone = pad_work(0);
    CHECK(4, alone != 0 && alone < both);
    guest_report_data(0, both);
    guest_report_data(1, alone);
    return GUEST_RESULT_PASS;
}
