/* Start-up code of a guest program: entered at _start (the EXE's pc0) with whatever
 * stack the loader gave, it clears the report block and the BSS, calls main(a0, a1) and
 * stores main's return value as the result, then the done magic, and spins at
 * _guest_halt. See tools/guest/README.md for the report block. */
#include "psx_guest.h"

    .set noreorder
    .set noat

    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
    .ent _start
_start:
    /* Keep the loader's stack when it lies in KSEG0 RAM (0x80000001..0x80200000);
     * a loader that gives none (or garbage) gets the linker script's __stack_top. */
    lui     $t0, 0x8000
    ori     $t0, $t0, 1
    subu    $t1, $sp, $t0
    lui     $t2, 0x0020
    sltu    $t1, $t1, $t2
    bnez    $t1, 1f
    nop
    la      $sp, __stack_top
1:
    li      $t0, -8
    and     $sp, $sp, $t0
    la      $gp, _gp

    /* A stale done word from an earlier run must not pass for this run's result. */
    li      $t0, GUEST_REPORT_ADDR
    sw      $zero, 0($t0)
    sw      $zero, 4($t0)

    /* The linker script aligns both BSS bounds to 4 bytes. */
    la      $t0, __bss_start
    la      $t1, __bss_end
2:
    sltu    $t2, $t0, $t1
    beqz    $t2, 3f
    nop
    sw      $zero, 0($t0)
    b       2b
    addiu   $t0, $t0, 4
3:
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
