/* The kernel's pad functions, called the way programs call them: a jump to the B0 vector
 * with the function number in t1 (set in the delay slot); the kernel returns to ra. */
    .set noreorder

#define BIOS_CALL(name, vector, number) \
    .globl name; .type name, @function; name: \
    li $t2, vector; jr $t2; li $t1, number; .size name, . - name

    .text
BIOS_CALL(bios_InitPAD, 0xB0, 0x12)
BIOS_CALL(bios_StartPAD, 0xB0, 0x13)
