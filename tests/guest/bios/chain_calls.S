/* The kernel calls that only the timing and exception programs here make (declared in
 * bios_api.h), in the form of tools/guest/bios_calls.S: the interrupt chains (C(02h), C(03h))
 * and the exception return (B(17h)). Kept out of that shared file so the demo's text stays as
 * it is. */
    .set noreorder

#define BIOS_CALL(name, vector, number) \
    .globl name; .type name, @function; name: \
    li $t2, vector; jr $t2; li $t1, number; .size name, . - name

    .text
BIOS_CALL(bios_SysEnqIntRP, 0xC0, 0x02)
BIOS_CALL(bios_SysDeqIntRP, 0xC0, 0x03)
BIOS_CALL(bios_ReturnFromException, 0xB0, 0x17)
