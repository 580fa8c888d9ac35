/* BIOS_CALL, for .S files under .set noreorder: the stub of one call into the BIOS as
 * programs make it (tools/guest/bios_calls.S and a test's own further calls). */
#ifndef BIOS_CALL_H
#define BIOS_CALL_H

/* A global function `name`: a jump to the table vector 0xA0, 0xB0 or 0xC0 with the function
 * number in t1 (set in the delay slot); the kernel returns to ra. */
#define BIOS_CALL(name, vector, number) \
    .globl name; .type name, @function; name: \
    li $t2, vector; jr $t2; li $t1, number; .size name, . - name

#endif
