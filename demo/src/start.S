/* Entry point of the demo (the EXE's pc0, first word of the text). The BIOS has set the
 * stack from SYSTEM.CNF; this turns the GTE on, clears the BSS and runs main, which never
 * returns. Unlike the test programs' start-up it leaves the report block at 0x8000F000
 * alone: the demo reports nothing. */
#include "psx_start.h"

    .set noreorder
    .set noat

    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
    .ent _start
_start:
    PSX_START_STACK

    /* SR.CU2 (bit 30): the GTE answers COP2 instructions only when it is set. */
    mfc0    $t0, $12
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    nop
    nop

    PSX_START_CLEAR_BSS
    jal     main
    nop
    /* main never returns; should it, stay here rather than run into whatever follows. */
4:
    b       4b
    nop
    .end _start
    .size _start, . - _start
