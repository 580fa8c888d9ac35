/* A CD-ROM GetStat sent with the controller's interrupt enabled, the command write the last
 * register access, then a wait on a RAM word the interrupt handler sets: the handler's first
 * act is to read root counter 1 (system clock, read once just before the command), so the
 * program measures the cycles from the command to its first response as a game would. Data
 * words: 0 those cycles, 1 the response's status byte. Result: GUEST_RESULT_PASS; a response
 * that never comes leaves the wait to the harness's limit. */
#include "psx_guest.h"

#include "irq_frame.h"

#define T1_COUNT (*(volatile unsigned int *)0x1F801110)
#define T1_MODE (*(volatile unsigned int *)0x1F801114)
#define CD_INDEX (*(volatile unsigned char *)0x1F801800)
#define CD_REG1 (*(volatile unsigned char *)0x1F801801)
#define CD_REG2 (*(volatile unsigned char *)0x1F801802)
#define CD_REG3 (*(volatile unsigned char *)0x1F801803)

#define IRQ_CDROM 0x04u
#define CMD_GETSTAT 0x01u

/* The handler reads counter 1, then acknowledges the controller's flags (index 1, register 3)
 * and the interrupt line. */
IRQ_FRAME(0x1110, -5 /* ~IRQ_CDROM */,
          "    addiu $k1, $zero, 1\n"
          "    sb    $k1, 0x1800($k0)\n"
          "    addiu $k1, $zero, 0x1F\n"
          "    sb    $k1, 0x1803($k0)\n");

int main(void)
{
    install_vector();

    /* Every flag of the controller enabled and acknowledged, its parameters cleared. */
    CD_INDEX = 1;
    CD_REG2 = 0x1F;
    CD_REG3 = 0x5F;
    arm_line(IRQ_CDROM);
    T1_MODE = 0; /* system clock, free running from 0 */
    set_sr(0x401u);
    CD_INDEX = 0;
    const unsigned int sent = T1_COUNT & 0xFFFFu;
    CD_REG1 = CMD_GETSTAT;
    const unsigned int seen = wait_irq_seen();
    guest_report_data(0, (seen - sent) & 0xFFFFu);
    guest_report_data(1, CD_REG1);
    return GUEST_RESULT_PASS;
}
