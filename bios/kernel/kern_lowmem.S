/* The code words of the low-RAM image: the exception vector at 0x80000080 and the
 * A0/B0/C0 stubs at 0xA0/0xB0/0xC0. The runtime decodes both shapes, so they are exactly
 * "lui rt, hi; addiu rt, rt, lo; jr rt; nop" (rt = k0 for the vector, t0 for the stubs).
 * They are templates copied from ROM, kept out of the executable sections. */

    .set noreorder
    .set noat

    .section .lowmem.vector, "aw", @progbits
    .globl exc_vector
    .type exc_vector, @object
exc_vector:
    lui     $k0, %hi(exc_entry)
    addiu   $k0, $k0, %lo(exc_entry)
    jr      $k0
    nop
    .size exc_vector, . - exc_vector

    .section .lowmem.stubs, "aw", @progbits
    .globl a0_stub
    .type a0_stub, @object
a0_stub:
    lui     $t0, %hi(a0_dispatch)
    addiu   $t0, $t0, %lo(a0_dispatch)
    jr      $t0
    nop
    .size a0_stub, . - a0_stub

    .globl b0_stub
    .type b0_stub, @object
b0_stub:
    lui     $t0, %hi(b0_dispatch)
    addiu   $t0, $t0, %lo(b0_dispatch)
    jr      $t0
    nop
    .size b0_stub, . - b0_stub

    .globl c0_stub
    .type c0_stub, @object
c0_stub:
    lui     $t0, %hi(c0_dispatch)
    addiu   $t0, $t0, %lo(c0_dispatch)
    jr      $t0
    nop
    .size c0_stub, . - c0_stub
