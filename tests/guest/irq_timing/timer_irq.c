/* Root counter 0 armed to interrupt at its target T, the mode write the last register access,
 * then a wait on a RAM word the interrupt handler sets: the handler's first act is to read the
 * counter, so it records how long after T the program got its interrupt. The mode write
 * restarts the count at 0, so the value read is T plus the cycles from the interrupt to that
 * read. Data words 0..2: the counter the handler read for T = 100, 1,000 and 8,000. Result:
 * GUEST_RESULT_PASS; an interrupt that never comes leaves the wait to the harness's limit. */
#include "psx_guest.h"

#define I_STAT (*(volatile unsigned int *)0x1F801070)
#define I_MASK (*(volatile unsigned int *)0x1F801074)
#define T0_MODE (*(volatile unsigned int *)0x1F801104)
#define T0_TARGET (*(volatile unsigned int *)0x1F801108)

#define IRQ_TIMER0 0x10u
#define MODE_IRQ_AT_TARGET 0x10u

/* Set by the handler: the counter it read, with bit 31 so that a read of 0 still counts. */
volatile unsigned int irq_seen;

/* The vector stub copied to 0x80000080 and the handler it jumps to. The handler reads the
 * counter before anything else, acknowledges the line and returns. */
__asm__(
    "    .set push\n"
    "    .set noreorder\n"
    "    .set noat\n"
    "    .globl vector_stub\n"
    "vector_stub:\n"
    "    lui   $k0, %hi(irq_handler)\n"
    "    addiu $k0, $k0, %lo(irq_handler)\n"
    "    jr    $k0\n"
    "    nop\n"
    "    .globl irq_handler\n"
    "    .type irq_handler, @function\n"
    "    .ent irq_handler\n"
    "irq_handler:\n"
    "    lui   $k0, 0x1F80\n"
    "    lhu   $k1, 0x1100($k0)\n"
    "    lui   $k0, 0x8000\n"
    "    or    $k1, $k1, $k0\n"
    "    lui   $k0, %hi(irq_seen)\n"
    "    sw    $k1, %lo(irq_seen)($k0)\n"
    "    lui   $k0, 0x1F80\n"
    "    addiu $k1, $zero, -17\n" /* ~IRQ_TIMER0 */
    "    sw    $k1, 0x1070($k0)\n"
    "    mfc0  $k0, $14\n"
    "    nop\n"
    "    jr    $k0\n"
    "    rfe\n"
    "    .end irq_handler\n"
    "    .size irq_handler, .-irq_handler\n"
    "    .set pop\n");

extern const unsigned int vector_stub[4];

static void set_sr(unsigned int sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr)); }

/* -> the counter the handler read. */
static unsigned int interrupt_at(unsigned int target)
{
    irq_seen = 0;
    I_STAT = ~IRQ_TIMER0;
    I_MASK = IRQ_TIMER0;
    set_sr(0x401u); /* IEc and the controller's line */
    T0_TARGET = target;
    T0_MODE = MODE_IRQ_AT_TARGET; /* one shot, system clock, count from 0 */
    /* One load and one branch a pass: the wait has no other place an interrupt is taken at. */
    unsigned int seen;
    while ((seen = irq_seen) == 0) {
    }
    set_sr(0);
    return seen & 0xFFFFu;
}

int main(void)
{
    set_sr(0);
    volatile unsigned int *vector = (volatile unsigned int *)0x80000080u;
    for (int i = 0; i < 4; i++)
        vector[i] = vector_stub[i];
    static const unsigned int targets[3] = {100, 1000, 8000};
    for (unsigned int k = 0; k < 3; k++)
        guest_report_data(k, interrupt_at(targets[k]));
    return GUEST_RESULT_PASS;
}
