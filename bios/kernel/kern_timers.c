/* Root counters 0..2 and VBlank as counter 3: set-up, reading, interrupt enables, and the
 * priority-1 handler that turns their interrupts into events 0xF2000000 + t. */
#include "kernel.h"

static u8 s_clear_flag[4];

/* libapi passes the counter as the descriptor 0xF200000t; the kernel's own number is t. */
static u32 counter_number(u32 t)
{
    if ((t & 0xFFFFFFF0u) == 0xF2000000u)
        return t & 0xF;
    return t;
}

static u32 irq_bit(u32 t)
{
    return t == 3 ? 1u << IRQ_VBLANK : 1u << (IRQ_TIMER0 + t);
}

int init_timer(u32 t, u32 reload, u32 flags)
{
    t = counter_number(t);
    if (t > 2)
        return 0;
    u32 mode = (flags & 0x10) ? 0x49 : 0x48;
    if (!(flags & 1))
        mode |= 0x100;
    if (flags & 0x1000)
        mode |= 0x10;
    HW16(RCNT_MODE(t)) = 0;
    HW16(RCNT_TARGET(t)) = (u16)reload;
    HW16(RCNT_MODE(t)) = (u16)mode;
    return 1;
}

int get_timer(u32 t)
{
    t = counter_number(t);
    if (t > 2)
        return 0;
    return HW16(RCNT_COUNT(t));
}

int enable_timer_irq(u32 t)
{
    t = counter_number(t);
    if (t > 3)
        return 0;
    HW32(I_MASK) |= irq_bit(t);
    return t < 3;
}

int disable_timer_irq(u32 t)
{
    t = counter_number(t);
    if (t <= 3)
        HW32(I_MASK) &= ~irq_bit(t);
    return 1;
}

int restart_timer(u32 t)
{
    t = counter_number(t);
    if (t > 2)
        return 0;
    HW16(RCNT_COUNT(t)) = 0;
    return 1;
}

/* C(0Ah): with the flag set, the handler acknowledges the interrupt and leaves the
 * exception at once; returns the previous flag. */
int ChangeClearRCnt(u32 t, int flag)
{
    t = counter_number(t);
    if (t > 3)
        return 0;
    int old = s_clear_flag[t];
    s_clear_flag[t] = flag != 0;
    return old;
}

/* VBlank first, then counters 2, 1, 0, as the console's chain orders them. */
static u32 rcnt_func(void)
{
    static const u8 order[4] = {3, 2, 1, 0};
    for (u32 i = 0; i < 4; i++) {
        u32 t = order[i];
        u32 bit = irq_bit(t);
        if (!(HW32(I_STAT) & HW32(I_MASK) & bit))
            continue;
        DeliverEvent(0xF2000000 + t, 2);
        if (s_clear_flag[t]) {
            HW32(I_STAT) = ~bit;
            ReturnFromException();
        }
    }
    return 0;
}

struct intr_elem rcnt_elem = {0, 0, rcnt_func, 0};

void timers_reset(void)
{
    for (int t = 0; t < 4; t++)
        s_clear_flag[t] = 1;
}
