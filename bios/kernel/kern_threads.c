/* Threads: TCBs at [0x110] (192 bytes each, [0x114] bytes in all), handles
 * 0xFF000000 | index, the current one named by the PCB at [0x108]. */
#include "kernel.h"

/* New threads start with interrupts enabled after their first switch (IEp and IM2) and
 * the GTE usable; the console leaves SR to whatever an earlier thread had. */
#define THREAD_INITIAL_SR 0x40000404

static u32 tcb_count(void)
{
    return RAM32(TT_TCB + 4) / TCB_SIZE;
}

/* The TCB address of a handle, 0 when it names none. */
u32 k_tcb_address(u32 handle)
{
    u32 index = handle & 0xFFFF;
    u32 base = RAM32(TT_TCB);
    if (!base || index >= tcb_count())
        return 0;
    return base + index * TCB_SIZE;
}

int get_free_TCB_slot(void)
{
    u32 base = RAM32(TT_TCB);
    u32 n = tcb_count();
    for (u32 i = 0; base && i < n; i++)
        if (RAM32(base + i * TCB_SIZE + TCB_STATUS) != TCB_USED)
            return (int)i;
    return -1;
}

u32 OpenThread(u32 pc, u32 sp, u32 gp)
{
    u32 sr = k_irq_save();
    int i = get_free_TCB_slot();
    u32 result = 0xFFFFFFFF;
    if (i >= 0) {
        u32 tcb = RAM32(TT_TCB) + (u32)i * TCB_SIZE;
        memset((void *)tcb, 0, TCB_SIZE);
        RAM32(tcb + TCB_STATUS) = TCB_USED;
        RAM32(tcb + TCB_MODE) = 0x1000;
        RAM32(tcb + TCB_EPC) = pc;
        RAM32(tcb + TCB_REG(28)) = gp;
        RAM32(tcb + TCB_REG(29)) = sp;
        RAM32(tcb + TCB_REG(30)) = sp;
        RAM32(tcb + TCB_SR) = THREAD_INITIAL_SR;
        result = 0xFF000000 | (u32)i;
    }
    k_irq_restore(sr);
    return result;
}

int CloseThread(u32 handle)
{
    u32 tcb = k_tcb_address(handle);
    if (tcb)
        RAM32(tcb + TCB_STATUS) = TCB_FREE;
    return 1;
}

/* Returns 1 once this thread runs again; 0 for a handle that names no thread in use
 * (the console would crash). */
int ChangeThread(u32 handle)
{
    u32 tcb = k_tcb_address(handle);
    if (!tcb || RAM32(tcb + TCB_STATUS) != TCB_USED)
        return 0;
    return (int)change_thread_syscall(tcb);
}
