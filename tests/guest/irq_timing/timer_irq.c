/* Root counter 0 armed to interrupt at its target T, the mode write the last register access,
 * then a wait on a RAM word the interrupt handler sets: the handler's first act is to read the
 * counter, so it records how long after T the program got its interrupt. The mode write
 * restarts the count at 0, so the value read is T plus the cycles from the interrupt to that
 * read. Data words 0..2: the counter the handler read for T = 100, 1,000 and 8,000. Result:
 * GUEST_RESULT_PASS; an interrupt that never comes leaves the wait to the harness's limit. */
#include "psx_guest.h"

#include "irq_frame.h"

#define T0_MODE (*(volatile unsigned int *)0x1F801104)
#define T0_TARGET (*(volatile unsigned int *)0x1F801108)

#define IRQ_TIMER0 0x10u
#define MODE_IRQ_AT_TARGET 0x10u

/* The handler reads counter 0, acknowledges the line and returns. */
IRQ_FRAME(0x1100, -17 /* ~IRQ_TIMER0 */, "");

/* -> the counter the handler read. */
static unsigned int interrupt_at(unsigned int target)
{
    arm_line(IRQ_TIMER0);
    set_sr(0x401u); /* IEc and the controller's line */
    T0_TARGET = target;
    T0_MODE = MODE_IRQ_AT_TARGET; /* one shot, system clock, count from 0 */
    return wait_irq_seen();
}

int main(void)
{
    install_vector();
    static const unsigned int targets[3] = {100, 1000, 8000};
    for (unsigned int k = 0; k < 3; k++)
        guest_report_data(k, interrupt_at(targets[k]));
    return GUEST_RESULT_PASS;
}
