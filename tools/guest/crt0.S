/* Start-up code of a guest program: entered at _start (the EXE's pc0) with whatever
 * stack the loader gave, it clears the report block and the BSS, calls main(a0, a1) and
 * stores main's return value as the result, then the done magic, and spins at
 * _guest_halt. See tools/guest/README.md for the report block. */
#include "psx_guest.h"
#include "psx_start.h"

    .set noreorder
    .set noat

    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
    .ent _start
_start:
    PSX_START_STACK

    /* A stale done word from an earlier run must not pass for this run's result. */
    li      $t0, GUEST_REPORT_ADDR
    sw      $zero, 0($t0)
    sw      $zero, 4($t0)

    PSX_START_CLEAR_BSS
    /* a0/a1 are passed through untouched: they carry the loader's two arguments. */
    jal     main
    nop

    li      $t0, GUEST_REPORT_ADDR
    sw      $v0, 0($t0)
    li      $t1, GUEST_DONE_MAGIC
    sw      $t1, 4($t0)

    .globl _guest_halt
_guest_halt:
    b       _guest_halt
    nop
    .end _start
    .size _start, . - _start
