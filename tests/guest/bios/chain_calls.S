/* The kernel calls that only the timing and exception programs here make (declared in
 * bios_api.h), made with BIOS_CALL (include/bios_call.h) as tools/guest/bios_calls.S makes its
 * own: the interrupt chains (C(02h), C(03h)) and the exception return (B(17h)). Kept out of
 * that shared file so the demo's text stays as it is. */
    .set noreorder

#include "bios_call.h"

    .text
BIOS_CALL(bios_SysEnqIntRP, 0xC0, 0x02)
BIOS_CALL(bios_SysDeqIntRP, 0xC0, 0x03)
BIOS_CALL(bios_ReturnFromException, 0xB0, 0x17)
