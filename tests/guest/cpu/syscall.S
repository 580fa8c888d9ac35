/* SYSCALL with a function number the system does not answer itself enters the exception
 * vector with Cause code 8 and EPC at the SYSCALL, or, in a delay slot, EPC at the branch and
 * Cause.BD set. The program's handler at 0x80000080 records what it saw and resumes after
 * the SYSCALL (or where a check asked it to). Result: GUEST_RESULT_PASS, or | the first
 * failing check. */
#include "check.inc"

#define REC_CAUSE  0
#define REC_EPC    4
#define REC_COUNT  8
#define REC_RESUME 12

    .set noreorder
    .set noat

    .data
    .align 2
exc_record:
    .word   0, 0, 0, 0

    .text
    .globl main
    .ent main
main:
    CHECK_BEGIN
    mtc0    $zero, $12
    nop
    la      $t0, vector_stub
    li      $t1, 0x80000080
    li      $t2, 4
1:
    lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    addiu   $t2, $t2, -1
    bnez    $t2, 1b
    addiu   $t1, $t1, 4
    la      $s0, exc_record

    li      $a0, 0x10
    li      $t5, 0
fault_sc:
    syscall
    addiu   $t5, $t5, 1            /* runs once the handler returns */
    EXPECT  $t5, 1
    lw      $t3, REC_COUNT($s0)
    nop
    EXPECT  $t3, 1
    lw      $t3, REC_CAUSE($s0)
    nop
    andi    $t4, $t3, 0x7C
    EXPECT  $t4, (8 << 2)
    srl     $t4, $t3, 31
    EXPECT  $t4, 0
    lw      $t3, REC_EPC($s0)
    la      $t4, fault_sc
    EXPECT_REG $t3, $t4

    la      $t0, 1f
    sw      $t0, REC_RESUME($s0)
    li      $t5, 0
fault_sc_bd:
    beq     $zero, $zero, sc_target
    syscall
sc_target:
    addiu   $t5, $t5, 1            /* the branch must not have gone here */
1:
    sw      $zero, REC_RESUME($s0)
    EXPECT  $t5, 0
    lw      $t3, REC_COUNT($s0)
    nop
    EXPECT  $t3, 2
    lw      $t3, REC_CAUSE($s0)
    nop
    andi    $t4, $t3, 0x7C
    EXPECT  $t4, (8 << 2)
    srl     $t4, $t3, 31
    EXPECT  $t4, 1
    lw      $t3, REC_EPC($s0)
    la      $t4, fault_sc_bd
    EXPECT_REG $t3, $t4

    CHECK_END
    .end main

/* Copied to 0x80000080. */
vector_stub:
    lui     $k0, %hi(exc_handler)
    addiu   $k0, $k0, %lo(exc_handler)
    jr      $k0
    nop

exc_handler:
    la      $k0, exc_record
    mfc0    $k1, $13
    nop
    sw      $k1, REC_CAUSE($k0)
    mfc0    $k1, $14
    nop
    sw      $k1, REC_EPC($k0)
    lw      $k1, REC_COUNT($k0)
    nop
    addiu   $k1, $k1, 1
    sw      $k1, REC_COUNT($k0)
    lw      $k1, REC_RESUME($k0)
    nop
    bnez    $k1, 2f
    nop
    mfc0    $k1, $14
    nop
    addiu   $k1, $k1, 4
2:
    jr      $k1
    rfe
