/* Branches and jumps with their delay slots: taken and untaken, the condition read before the
 * slot, linking forms (which link even when not taken), J/JAL/JR/JALR and a counted loop.
 * Result: GUEST_RESULT_PASS, or | the first failing check. */
#include "check.inc"

    .set noreorder
    .set noat
    .text
    .globl main
    .ent main
main:
    CHECK_BEGIN

    li      $t0, 0
    beq     $zero, $zero, 1f
    addiu   $t0, $t0, 1            /* slot of a taken branch */
    addiu   $t0, $t0, 100
1:
    EXPECT  $t0, 1

    li      $t0, 0
    bne     $zero, $zero, 1f
    addiu   $t0, $t0, 1            /* slot of an untaken branch */
    addiu   $t0, $t0, 10
1:
    EXPECT  $t0, 11

    li      $t1, 0
    beq     $t1, $zero, 1f         /* decided before the slot changes $t1 */
    addiu   $t1, $t1, 5
    li      $t1, 99
1:
    EXPECT  $t1, 5

    li      $t0, 0
    li      $t1, 0
    blez    $t1, 1f
    nop
    li      $t0, 1
1:
    EXPECT  $t0, 0
    li      $t1, -5
    bgtz    $t1, 1f
    nop
    li      $t0, 2
1:
    EXPECT  $t0, 2
    li      $t1, 0x80000000
    bltz    $t1, 1f
    nop
    li      $t0, 3
1:
    EXPECT  $t0, 2
    bgez    $zero, 1f
    nop
    li      $t0, 4
1:
    EXPECT  $t0, 2
    li      $t1, -1
    bgez    $t1, 1f
    nop
    li      $t0, 5
1:
    EXPECT  $t0, 5

    /* BLTZAL that is not taken still links. */
    li      $t1, 1
    bltzal  $t1, 1f
    nop
link1:
    la      $t2, link1
    EXPECT_REG $ra, $t2
1:
    /* BGEZAL taken: a call. */
    li      $t5, 0
    bgezal  $zero, sub_seven
    nop
link2:
    EXPECT  $t5, 7
    la      $t2, link2
    EXPECT_REG $ra, $t2

    /* JAL with its argument in the slot, JR back. */
    jal     sub_double
    li      $a0, 21
    EXPECT  $v0, 42

    /* JALR linking into another register. */
    la      $t3, sub_via_s5
    jalr    $s5, $t3
    nop
link3:
    EXPECT  $v0, 9
    la      $t2, link3
    EXPECT_REG $s5, $t2

    /* J skips what follows its slot. */
    li      $t6, 0
    j       1f
    addiu   $t6, $t6, 1
    addiu   $t6, $t6, 2
1:
    EXPECT  $t6, 1

    /* JR through a jump table. */
    la      $t0, jtable
    lw      $t1, 8($t0)
    nop
    jr      $t1
    li      $t6, 0
case0:
    b       1f
    li      $t6, 10
case1:
    b       1f
    li      $t6, 11
case2:
    b       1f
    li      $t6, 12
1:
    EXPECT  $t6, 12

    /* A counted loop: 1 + 2 + ... + 10. */
    li      $t0, 10
    li      $t1, 0
1:
    addu    $t1, $t1, $t0
    addiu   $t0, $t0, -1
    bnez    $t0, 1b
    nop
    EXPECT  $t1, 55

    CHECK_END
    .end main

sub_seven:
    jr      $ra
    li      $t5, 7

sub_double:
    jr      $ra
    addu    $v0, $a0, $a0

sub_via_s5:
    jr      $s5
    li      $v0, 9

    .data
    .align 2
jtable:
    .word   case0, case1, case2
