/* Threads: OpenThread, ChangeThread back and forth, CloseThread, and the TCB table
 * (status words, PCB at [0x108]) as the runtime reads it. */
#include "bios_api.h"

static u32 s_stack[256] __attribute__((aligned(8)));
static volatile int s_steps;
static volatile u32 s_main;

/* Never returns: each switch here resumes after ChangeThread, so one pass adds one step and yields
   to main. */
static void thread_body(void)
{
    for (;;) {
        s_steps++;
        bios_ChangeThread(s_main);
    }
}

int main(void)
{
    u32 pcb = KWORD(0x80000108);
    u32 tcbs = KWORD(0x80000110);
    u32 size = KWORD(0x80000114);
    CHECK(1, pcb != 0 && tcbs != 0 && size >= 2 * 192 && size % 192 == 0);
    u32 current = KWORD(pcb);
    CHECK(2, current >= tcbs && (current - tcbs) % 192 == 0 && KWORD(current) == 0x4000);
    /* A thread handle is 0xFF000000 with the TCB's index in the low bits; entries are 192 bytes
       apart. */
    s_main = 0xFF000000 | ((current - tcbs) / 192);

    register u32 gp asm("$gp");
    /* The stack grows down from word 252, leaving 16 bytes above it for the argument area a MIPS
       callee may write. */
    u32 th = bios_OpenThread((u32)thread_body, (u32)&s_stack[252], gp);
    CHECK(3, (th & 0xFFFF0000) == 0xFF000000 && th != s_main);
    u32 tcb = tcbs + 192 * (th & 0xFFFF);
    CHECK(4, KWORD(tcb) == 0x4000 && KWORD(tcb + 136) == (u32)thread_body);

    for (int i = 1; i <= 3; i++) {
        CHECK(10 + i, bios_ChangeThread(th) == 1);
        /* Exactly one step per switch, with the PCB pointing at main's TCB again. */
        CHECK(20 + i, s_steps == i && KWORD(pcb) == current);
    }
    CHECK(30, bios_CloseThread(th) == 1 && KWORD(tcb) == 0x1000);
    CHECK(31, bios_ChangeThread(th) == 0 && s_steps == 3); /* closed: no switch */
    return GUEST_RESULT_PASS;
}
