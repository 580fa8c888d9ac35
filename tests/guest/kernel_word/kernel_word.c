/* Stores two values, one after the other, to the watched kernel word, then waits for the
 * debug client to read the watch ring and end the run. */
#include "psx_guest.h"

int main(void)
{
    volatile unsigned int *word = (volatile unsigned int *)0x80079D44u;
    *word = 0x11111111u;
    *word = 0x22222222u;
    for (;;) {
    }
    return 0;
}
