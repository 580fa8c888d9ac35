/* Sends GP0(1F), a command word the GPU does not define, and then waits: the run must end
 * in the fatal stop right at the write, so the loop after it is never reached for long. */
#include "psx_guest.h"

int main(void)
{
    volatile unsigned int *gp0 = (volatile unsigned int *)0x1F801810u;
    *gp0 = 0x1F000000u;
    for (;;) {
    }
    return 0;
}
