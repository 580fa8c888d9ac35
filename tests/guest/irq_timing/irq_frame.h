/* What the interrupt-timing programs share: their own vector at 0x80000080, a handler whose
 * first act is to read a root counter into irq_seen, and a wait on irq_seen that an interrupt
 * can break only at its one load and one branch. Each program names its counter and what its
 * handler acknowledges (IRQ_FRAME), and arms its own device. Each program is a single file,
 * so irq_seen is defined here and the helpers are static. */
#ifndef IRQ_FRAME_H
#define IRQ_FRAME_H

#define I_STAT (*(volatile unsigned int *)0x1F801070)
#define I_MASK (*(volatile unsigned int *)0x1F801074)

/* Set by the handler: the counter it read, with bit 31 so that a read of 0 still counts. */
volatile unsigned int irq_seen;

/* The vector stub copied to 0x80000080 and the handler it jumps to. The handler loads the
 * counter at COUNTER (its register's offset from 0x1F800000) before anything else, runs
 * DEVICE_ACK (assembly lines, maybe none; $k0 holds 0x1F800000, $k1 is free), writes NOT_LINE
 * (~ the line's bit, as a number the assembler takes) to I_STAT and returns. */
#define IRQ_FRAME(COUNTER, NOT_LINE, DEVICE_ACK)                                                   \
    __asm__("    .set push\n"                                                                      \
            "    .set noreorder\n"                                                                 \
            "    .set noat\n"                                                                      \
            "    .globl vector_stub\n"                                                             \
            "vector_stub:\n"                                                                       \
            "    lui   $k0, %hi(irq_handler)\n"                                                    \
            "    addiu $k0, $k0, %lo(irq_handler)\n"                                               \
            "    jr    $k0\n"                                                                      \
            "    nop\n"                                                                            \
            "    .globl irq_handler\n"                                                             \
            "    .type irq_handler, @function\n"                                                   \
            "    .ent irq_handler\n"                                                               \
            "irq_handler:\n"                                                                       \
            "    lui   $k0, 0x1F80\n"                                                              \
            "    lhu   $k1, " #COUNTER "($k0)\n"                                                   \
            "    lui   $k0, 0x8000\n"                                                              \
            "    or    $k1, $k1, $k0\n"                                                            \
            "    lui   $k0, %hi(irq_seen)\n"                                                       \
            "    sw    $k1, %lo(irq_seen)($k0)\n"                                                  \
            "    lui   $k0, 0x1F80\n"                                                              \
            DEVICE_ACK                                                                             \
            "    addiu $k1, $zero, " #NOT_LINE "\n"                                                \
            "    sw    $k1, 0x1070($k0)\n"                                                         \
            "    mfc0  $k0, $14\n"                                                                 \
            "    nop\n"                                                                            \
            "    jr    $k0\n"                                                                      \
            "    rfe\n"                                                                            \
            "    .end irq_handler\n"                                                               \
            "    .size irq_handler, .-irq_handler\n"                                               \
            "    .set pop\n")

extern const unsigned int vector_stub[4];

static void set_sr(unsigned int sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr)); }

/* Interrupts off, and the program's stub in the exception vector. */
static void install_vector(void)
{
    set_sr(0);
    volatile unsigned int *vector = (volatile unsigned int *)0x80000080u;
    for (int i = 0; i < 4; i++)
        vector[i] = vector_stub[i];
}

/* irq_seen cleared, and of the controller's lines only `line` pending-free and enabled. */
static void arm_line(unsigned int line)
{
    irq_seen = 0;
    I_STAT = ~line;
    I_MASK = line;
}

/* -> the counter the handler read, once it has run; interrupts are off again. */
static unsigned int wait_irq_seen(void)
{
    /* One load and one branch a pass: the wait has no other place an interrupt is taken at. */
    unsigned int seen;
    while ((seen = irq_seen) == 0) {
    }
    set_sr(0);
    return seen & 0xFFFFu;
}

#endif
