/* Tests laid out as test programs and compilers lay them out: each aligned to 256 bytes, the
 * NOPs between them run through, some right after a load whose credit the first of them use,
 * one inside a counted loop, one between a call and its check. The main function is long
 * enough that the recompiler's tests also build it in pieces.
 * Result: GUEST_RESULT_PASS, or | the first failing check. */
#include "check.inc"

    .set noreorder
    .set noat
    .text
    .globl main
    .ent main
main:
    CHECK_BEGIN
    la      $s0, data

    /* A load, then the padding in its shadow. */
    lw      $t0, 0($s0)
    .balign 256
    EXPECT  $t0, 0x12345678

    /* Arithmetic on both sides of the padding. */
    li      $t1, 3
    sll     $t1, $t1, 4
    .balign 256
    addiu   $t1, $t1, 2
    EXPECT  $t1, 50

    /* A counted loop whose body runs through a stretch of NOPs. */
    li      $t2, 5
    li      $t3, 0
    .balign 64
1:
    addu    $t3, $t3, $t2
    .balign 256
    addiu   $t2, $t2, -1
    bnez    $t2, 1b
    nop
    EXPECT  $t3, 15

    /* A call, padding, then its result. */
    jal     sub_triple
    li      $a0, 14
    .balign 256
    EXPECT  $v0, 42

    /* A store and a load across the padding, then a byte load right before it. */
    li      $t4, 0x55AA
    sw      $t4, 4($s0)
    .balign 256
    lw      $t5, 4($s0)
    lbu     $t6, 0($s0)
    .balign 256
    EXPECT  $t5, 0x55AA
    EXPECT  $t6, 0x78

    /* A branch over a stretch of padding, and one into its end. */
    li      $t7, 0
    b       2f
    nop
    .balign 256
    addiu   $t7, $t7, 100
2:
    addiu   $t7, $t7, 1
    EXPECT  $t7, 1
    .balign 256

    CHECK_END
    .end main

sub_triple:
    addu    $v0, $a0, $a0
    jr      $ra
    addu    $v0, $v0, $a0

    .data
    .align 2
data:
    .word   0x12345678, 0
