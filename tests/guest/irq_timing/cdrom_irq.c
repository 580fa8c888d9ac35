/* A CD-ROM GetStat sent with the controller's interrupt enabled, the command write the last
 * register access, then a wait on a RAM word the interrupt handler sets: the handler's first
 * act is to read root counter 1 (system clock, read once just before the command), so the
 * program measures the cycles from the command to its first response as a game would. Data
 * words: 0 those cycles, 1 the response's status byte. Result: GUEST_RESULT_PASS; a response
 * that never comes leaves the wait to the harness's limit. */
#include "psx_guest.h"

#define I_STAT (*(volatile unsigned int *)0x1F801070)
#define I_MASK (*(volatile unsigned int *)0x1F801074)
#define T1_COUNT (*(volatile unsigned int *)0x1F801110)
#define T1_MODE (*(volatile unsigned int *)0x1F801114)
#define CD_INDEX (*(volatile unsigned char *)0x1F801800)
#define CD_REG1 (*(volatile unsigned char *)0x1F801801)
#define CD_REG2 (*(volatile unsigned char *)0x1F801802)
#define CD_REG3 (*(volatile unsigned char *)0x1F801803)

#define IRQ_CDROM 0x04u
#define CMD_GETSTAT 0x01u

/* Set by the handler: counter 1 as it read it, with bit 31 so that a read of 0 still counts. */
volatile unsigned int irq_seen;

/* The vector stub copied to 0x80000080 and the handler it jumps to: counter 1 first, then the
 * acknowledges of the controller's flags (index 1, register 3) and of the interrupt line. */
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
    "    lhu   $k1, 0x1110($k0)\n"
    "    lui   $k0, 0x8000\n"
    "    or    $k1, $k1, $k0\n"
    "    lui   $k0, %hi(irq_seen)\n"
    "    sw    $k1, %lo(irq_seen)($k0)\n"
    "    lui   $k0, 0x1F80\n"
    "    addiu $k1, $zero, 1\n"
    "    sb    $k1, 0x1800($k0)\n"
    "    addiu $k1, $zero, 0x1F\n"
    "    sb    $k1, 0x1803($k0)\n"
    "    addiu $k1, $zero, -5\n" /* ~IRQ_CDROM */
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

int main(void)
{
    set_sr(0);
    volatile unsigned int *vector = (volatile unsigned int *)0x80000080u;
    for (int i = 0; i < 4; i++)
        vector[i] = vector_stub[i];

    /* Every flag of the controller enabled and acknowledged, its parameters cleared. */
    CD_INDEX = 1;
    CD_REG2 = 0x1F;
    CD_REG3 = 0x5F;
    irq_seen = 0;
    I_STAT = ~IRQ_CDROM;
    I_MASK = IRQ_CDROM;
    T1_MODE = 0; /* system clock, free running from 0 */
    set_sr(0x401u);
    CD_INDEX = 0;
    const unsigned int sent = T1_COUNT & 0xFFFFu;
    CD_REG1 = CMD_GETSTAT;
    /* One load and one branch a pass: the wait has no other place an interrupt is taken at. */
    unsigned int seen;
    while ((seen = irq_seen) == 0) {
    }
    set_sr(0);
    guest_report_data(0, ((seen & 0xFFFFu) - sent) & 0xFFFFu);
    guest_report_data(1, CD_REG1);
    return GUEST_RESULT_PASS;
}
