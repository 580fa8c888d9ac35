/* Entry point of the demo (the EXE's pc0, first word of the text). The BIOS has set the
 * stack from SYSTEM.CNF; this turns the GTE on, clears the BSS and runs main, which never
 * returns. Unlike the test programs' start-up it leaves the report block at 0x8000F000
 * alone: the demo reports nothing. */
    .set noreorder
    .set noat

    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
    .ent _start
_start:
    /* Keep the loader's stack when it lies in KSEG0 RAM, otherwise the linker's top. */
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

    /* SR.CU2 (bit 30): the GTE answers COP2 instructions only when it is set. */
    mfc0    $t0, $12
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    nop
    nop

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
    jal     main
    nop
    /* main never returns; should it, stay here rather than run into whatever follows. */
4:
    b       4b
    nop
    .end _start
    .size _start, . - _start
