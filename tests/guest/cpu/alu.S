/* ALU, shifts and immediates. Result: GUEST_RESULT_PASS, or | the first failing check. */
#include "check.inc"

    .set noreorder
    .set noat
    .text
    .globl main
    .ent main
main:
    CHECK_BEGIN

    li      $t0, 5
    li      $t1, 7
    addu    $t2, $t0, $t1
    EXPECT  $t2, 12
    li      $t0, 0x7FFFFFF0
    li      $t1, 0x0000000F
    add     $t2, $t0, $t1          /* no overflow: the plain sum */
    EXPECT  $t2, 0x7FFFFFFF
    li      $t0, 3
    li      $t1, 5
    subu    $t2, $t0, $t1
    EXPECT  $t2, 0xFFFFFFFE
    sub     $t2, $t1, $t0
    EXPECT  $t2, 2
    li      $t0, 0xF0F0FFFF
    li      $t1, 0x0FF0F00F
    and     $t2, $t0, $t1
    EXPECT  $t2, 0x00F0F00F
    or      $t2, $t0, $t1
    EXPECT  $t2, 0xFFF0FFFF
    xor     $t2, $t0, $t1
    EXPECT  $t2, 0xFF000FF0
    nor     $t2, $t0, $t1
    EXPECT  $t2, 0x000F0000
    li      $t0, -1
    li      $t1, 1
    slt     $t2, $t0, $t1
    EXPECT  $t2, 1
    sltu    $t2, $t0, $t1
    EXPECT  $t2, 0
    slt     $t2, $t1, $t0
    EXPECT  $t2, 0

    li      $t1, 0x80000001
    sll     $t2, $t1, 4
    EXPECT  $t2, 0x00000010
    srl     $t2, $t1, 4
    EXPECT  $t2, 0x08000000
    sra     $t2, $t1, 4
    EXPECT  $t2, 0xF8000000
    sra     $t2, $t1, 0
    EXPECT  $t2, 0x80000001
    li      $t0, 36                /* variable shifts use the low five bits */
    sllv    $t2, $t1, $t0
    EXPECT  $t2, 0x00000010
    li      $t0, 31
    srlv    $t2, $t1, $t0
    EXPECT  $t2, 1
    srav    $t2, $t1, $t0
    EXPECT  $t2, 0xFFFFFFFF

    li      $t0, 0x7FFFFFF0
    addi    $t2, $t0, 15
    EXPECT  $t2, 0x7FFFFFFF
    addiu   $t2, $zero, -1
    EXPECT  $t2, 0xFFFFFFFF
    li      $t0, -2
    slti    $t2, $t0, -1
    EXPECT  $t2, 1
    slti    $t2, $t0, -2
    EXPECT  $t2, 0
    li      $t0, 5
    sltiu   $t2, $t0, -1           /* the immediate is sign-extended, then compared unsigned */
    EXPECT  $t2, 1
    li      $t0, -1
    andi    $t2, $t0, 0x8000
    EXPECT  $t2, 0x00008000
    lui     $t0, 0xFFFF
    ori     $t2, $t0, 0x8001
    EXPECT  $t2, 0xFFFF8001
    li      $t0, 0x12345678
    xori    $t2, $t0, 0xFFFF
    EXPECT  $t2, 0x1234A987
    lui     $t2, 0x8001
    EXPECT  $t2, 0x80010000

    addiu   $zero, $zero, 5        /* r0 stays zero */
    addu    $t2, $zero, $zero
    EXPECT  $t2, 0

    CHECK_END
    .end main
