/* Loads and stores: sign and zero extension, LWL/LWR/SWL/SWR merges at every offset, and the
 * load delay of kernel code (a short routine copied to RAM 0x1000 and reached by JR).
 * Result: GUEST_RESULT_PASS, or | the first failing check. */
#include "check.inc"

#define KERNEL_COPY 0x80001000

    .set noreorder
    .set noat

    .data
    .align 2
ls_data:
    .byte   0x01, 0x7F, 0xFF, 0x80, 0x55, 0x66, 0x77, 0x88
ls_buf:
    .word   0, 0
kdata:
    .word   0x00002222, 0x88776655, 0x44332211

    .text
    .globl main
    .ent main
main:
    CHECK_BEGIN
    la      $s0, ls_data

    lb      $t2, 3($s0)
    nop
    EXPECT  $t2, 0xFFFFFF80
    lbu     $t2, 3($s0)
    nop
    EXPECT  $t2, 0x00000080
    lb      $t2, 1($s0)
    nop
    EXPECT  $t2, 0x0000007F
    lh      $t2, 2($s0)
    nop
    EXPECT  $t2, 0xFFFF80FF
    lhu     $t2, 2($s0)
    nop
    EXPECT  $t2, 0x000080FF
    lw      $t2, 0($s0)
    nop
    EXPECT  $t2, 0x80FF7F01
    lw      $t2, 4($s0)
    nop
    EXPECT  $t2, 0x88776655

    li      $t2, 0xAABBCCDD
    lwl     $t2, 1($s0)
    nop
    EXPECT  $t2, 0x7F01CCDD
    li      $t2, 0xAABBCCDD
    lwl     $t2, 3($s0)
    nop
    EXPECT  $t2, 0x80FF7F01
    li      $t2, 0xAABBCCDD
    lwr     $t2, 1($s0)
    nop
    EXPECT  $t2, 0xAA80FF7F
    li      $t2, 0xAABBCCDD
    lwr     $t2, 3($s0)
    nop
    EXPECT  $t2, 0xAABBCC80
    lwr     $t2, 1($s0)            /* the misaligned word at ls_data + 1 */
    lwl     $t2, 4($s0)
    nop
    EXPECT  $t2, 0x5580FF7F

    la      $s1, ls_buf
    li      $t3, 0x44332211
    li      $t1, 0xAABBCCDD
    sw      $t3, 0($s1)
    sb      $t1, 1($s1)
    lw      $t2, 0($s1)
    nop
    EXPECT  $t2, 0x4433DD11
    sw      $t3, 0($s1)
    sh      $t1, 2($s1)
    lw      $t2, 0($s1)
    nop
    EXPECT  $t2, 0xCCDD2211
    sw      $t3, 0($s1)
    swl     $t1, 1($s1)
    lw      $t2, 0($s1)
    nop
    EXPECT  $t2, 0x4433AABB
    sw      $t3, 0($s1)
    swl     $t1, 3($s1)
    lw      $t2, 0($s1)
    nop
    EXPECT  $t2, 0xAABBCCDD
    sw      $t3, 0($s1)
    swr     $t1, 1($s1)
    lw      $t2, 0($s1)
    nop
    EXPECT  $t2, 0xBBCCDD11
    sw      $t3, 0($s1)
    swr     $t1, 2($s1)
    lw      $t2, 0($s1)
    nop
    EXPECT  $t2, 0xCCDD2211
    sw      $t3, 0($s1)            /* the misaligned word at ls_buf + 1 */
    sw      $t3, 4($s1)
    swr     $t1, 1($s1)
    swl     $t1, 4($s1)
    lw      $t2, 0($s1)
    lw      $t4, 4($s1)
    EXPECT  $t2, 0xBBCCDD11
    EXPECT  $t4, 0x443322AA

    /* Kernel code sees a load one instruction late. */
    la      $t0, kroutine
    la      $t1, kroutine_end
    li      $t2, KERNEL_COPY
1:
    lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t2)
    bne     $t0, $t1, 1b
    addiu   $t2, $t2, 4
    la      $a0, kdata
    li      $v0, 0x1111
    li      $t4, 0
    la      $ra, kback
    li      $t0, KERNEL_COPY
    jr      $t0
    nop
kback:
    EXPECT  $v1, 0x1111            /* the instruction after the load saw the old value */
    EXPECT  $a1, 0x2222            /* the one after it saw the loaded value */
    EXPECT  $v0, 0x2222
    EXPECT  $t4, 0x88443322        /* LWR in a load's shadow merges into the loaded value */

    CHECK_END
    .end main

/* Copied to KERNEL_COPY before it runs; returns through $ra. */
kroutine:
    lw      $v0, 0($a0)
    addu    $v1, $v0, $zero
    addu    $a1, $v0, $zero
    lw      $t4, 4($a0)
    lwr     $t4, 9($a0)
    nop
    jr      $ra
    nop
kroutine_end:
