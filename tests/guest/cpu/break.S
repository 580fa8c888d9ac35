/* BREAK stops the run: the machine reports "BREAK @ PC=..., code=0x01C00" (the assembler puts
 * 7 in the upper ten bits of the 20-bit code field) and ends. Reaching
 * the return means it did not. */
#include "psx_guest.h"

    .set noreorder
    .text
    .globl main
    .ent main
main:
    .globl guest_break_here
guest_break_here:
    break   7
    nop
    jr      $ra
    li      $v0, 0
    .end main
