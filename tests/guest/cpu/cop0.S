/* Coprocessor 0: address errors on loads, stores and jumps, an exception in a branch delay
 * slot (EPC at the branch, Cause.BD set), RFE popping the status stack, MTC0 to Cause and the
 * two critical-section system calls. The program installs its own handler at 0x80000080; the
 * handler records Cause, EPC, BadVaddr and SR and resumes where the check asked it to.
 *
 * ADD, ADDI and SUB overflow: interpreted code (and game-form compiled code) wraps without an
 * exception; the checks below state that. Result: GUEST_RESULT_PASS, or | the first failing
 * check. */
#include "check.inc"

#define REC_CAUSE  0
#define REC_EPC    4
#define REC_BADV   8
#define REC_COUNT  12
#define REC_RESUME 16
#define REC_SR     20

/* COP0_NO_ADDRESS_ERRORS leaves out the address-error checks (the five faults), for code
 * that raises none: the compiled game form checks no misaligned address. */
#ifdef COP0_NO_ADDRESS_ERRORS
#define FAULTS 0
#else
#define FAULTS 5
#endif

    .set noreorder
    .set noat

    .data
    .align 2
exc_record:
    .word   0, 0, 0, 0, 0, 0
data_words:
    .word   0x11111111, 0x22222222

    .text
    .globl main
    .ent main
main:
    CHECK_BEGIN
    mtc0    $zero, $12             /* exceptions to the RAM vector, interrupts off */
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
    la      $s1, data_words

#ifndef COP0_NO_ADDRESS_ERRORS
    /* ---- LW from a misaligned address ---- */
    la      $t0, 1f
    sw      $t0, REC_RESUME($s0)
    li      $t2, 0x5A5A
fault_lw:
    lw      $t2, 1($s1)
    nop
1:
    EXPECT  $t2, 0x5A5A            /* the load did not happen */
    lw      $t3, REC_COUNT($s0)
    nop
    EXPECT  $t3, 1
    lw      $t3, REC_CAUSE($s0)
    nop
    andi    $t3, $t3, 0x7C
    EXPECT  $t3, (4 << 2)
    lw      $t3, REC_EPC($s0)
    la      $t4, fault_lw
    EXPECT_REG $t3, $t4
    lw      $t3, REC_BADV($s0)
    addiu   $t4, $s1, 1
    EXPECT_REG $t3, $t4

    /* ---- LH from an odd address ---- */
    la      $t0, 1f
    sw      $t0, REC_RESUME($s0)
    lh      $t2, 3($s1)
    nop
1:
    lw      $t3, REC_COUNT($s0)
    nop
    EXPECT  $t3, 2
    lw      $t3, REC_BADV($s0)
    addiu   $t4, $s1, 3
    EXPECT_REG $t3, $t4

    /* ---- SW to a misaligned address, with the status stack checked around it ---- */
    li      $t0, 1                 /* IEc on, every interrupt mask bit off */
    mtc0    $t0, $12
    nop
    la      $t0, 1f
    sw      $t0, REC_RESUME($s0)
    li      $t1, 0x33333333
fault_sw:
    sw      $t1, 2($s1)
    nop
1:
    lw      $t3, REC_COUNT($s0)
    nop
    EXPECT  $t3, 3
    lw      $t3, REC_CAUSE($s0)
    nop
    andi    $t3, $t3, 0x7C
    EXPECT  $t3, (5 << 2)
    lw      $t3, REC_EPC($s0)
    la      $t4, fault_sw
    EXPECT_REG $t3, $t4
    lw      $t3, 0($s1)
    lw      $t4, 4($s1)
    EXPECT  $t3, 0x11111111        /* memory untouched */
    EXPECT  $t4, 0x22222222
    lw      $t3, REC_SR($s0)
    nop
    andi    $t3, $t3, 0x3F
    EXPECT  $t3, 0x04              /* the handler ran with the stack pushed */
    mfc0    $t3, $12
    nop
    andi    $t3, $t3, 0x3F
    EXPECT  $t3, 0x01              /* and RFE popped it */
    mtc0    $zero, $12
    nop

    /* ---- JR to an address that is 2 mod 4: the fault is at the JR ---- */
    la      $t0, 1f
    sw      $t0, REC_RESUME($s0)
    la      $t1, jr_target
    addiu   $t1, $t1, 2
    li      $t5, 0
fault_jr:
    jr      $t1
    addiu   $t5, $t5, 1            /* the slot does not run */
jr_target:
    nop
1:
    EXPECT  $t5, 0
    lw      $t3, REC_COUNT($s0)
    nop
    EXPECT  $t3, 4
    lw      $t3, REC_EPC($s0)
    la      $t4, fault_jr
    EXPECT_REG $t3, $t4
    lw      $t3, REC_BADV($s0)
    nop
    EXPECT_REG $t3, $t1

    /* ---- A fault in a delay slot belongs to its branch ---- */
    la      $t0, 1f
    sw      $t0, REC_RESUME($s0)
    li      $t5, 0
fault_bd:
    beq     $zero, $zero, bd_target
    lw      $t2, 1($s1)
bd_target:
    addiu   $t5, $t5, 1            /* the branch must not have gone here */
1:
    EXPECT  $t5, 0
    lw      $t3, REC_COUNT($s0)
    nop
    EXPECT  $t3, 5
    lw      $t3, REC_EPC($s0)
    la      $t4, fault_bd
    EXPECT_REG $t3, $t4
    lw      $t3, REC_CAUSE($s0)
    nop
    srl     $t4, $t3, 31
    EXPECT  $t4, 1                 /* BD */
    andi    $t3, $t3, 0x7C
    EXPECT  $t3, (4 << 2)

#endif
    /* ---- Overflow wraps without an exception ---- */
    li      $t0, 0x7FFFFFFF
    li      $t1, 1
    add     $t2, $t0, $t1
    EXPECT  $t2, 0x80000000
    addi    $t2, $t0, 1
    EXPECT  $t2, 0x80000000
    li      $t0, 0x80000000
    sub     $t2, $t0, $t1
    EXPECT  $t2, 0x7FFFFFFF
    lw      $t3, REC_COUNT($s0)
    nop
    EXPECT  $t3, FAULTS

    /* ---- MTC0 to Cause changes only the two software-interrupt bits ---- */
    mfc0    $t0, $13
    nop
    li      $t1, 0xFFFFFFFF
    mtc0    $t1, $13
    nop
    mfc0    $t2, $13
    nop
    xor     $t3, $t2, $t0
    EXPECT  $t3, 0x300
    mtc0    $zero, $13
    nop
    mfc0    $t2, $13
    nop
    andi    $t3, $t2, 0x300
    EXPECT  $t3, 0

    /* ---- The critical-section calls ---- */
    li      $t0, 0x401
    mtc0    $t0, $12
    nop
    li      $a0, 1                 /* EnterCriticalSection */
    syscall
    nop
    EXPECT  $v0, 1
    mfc0    $t3, $12
    nop
    andi    $t3, $t3, 1
    EXPECT  $t3, 0
    li      $a0, 1
    syscall
    nop
    EXPECT  $v0, 0
    mtc0    $zero, $12
    nop
    li      $a0, 2                 /* ExitCriticalSection */
    syscall
    nop
    EXPECT  $v0, 0
    mfc0    $t3, $12
    nop
    andi    $t3, $t3, 0x401
    EXPECT  $t3, 0x401
    mtc0    $zero, $12
    nop
    lw      $t3, REC_COUNT($s0)
    nop
    EXPECT  $t3, FAULTS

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
    mfc0    $k1, $8
    nop
    sw      $k1, REC_BADV($k0)
    mfc0    $k1, $12
    nop
    sw      $k1, REC_SR($k0)
    lw      $k1, REC_COUNT($k0)
    nop
    addiu   $k1, $k1, 1
    sw      $k1, REC_COUNT($k0)
    lw      $k1, REC_RESUME($k0)
    nop
    jr      $k1
    rfe
