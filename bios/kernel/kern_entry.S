/* Kernel routines whose shape matters: the A0/B0/C0 dispatchers, the exception entry,
 * ReturnFromException (the one return-from-exception routine), setjmp/longjmp, the
 * system-call wrappers, FlushCache and Exec. All run from the kernel window in RAM. */
#include "bios_layout.h"

    .set noreorder
    .set noat

    .text

/* ---- A0/B0/C0 dispatch: t1 = function number; t0/t2 are free (the stubs use t0). ---- */

    .globl a0_dispatch
    .type a0_dispatch, @function
a0_dispatch:
    sltiu   $t2, $t1, A0_COUNT
    beqz    $t2, a0_unimplemented
    sll     $t2, $t1, 2
    lui     $t0, %hi(A0_TABLE_ADDR)
    addu    $t0, $t0, $t2
    lw      $t0, %lo(A0_TABLE_ADDR)($t0)
    nop
    jr      $t0
    nop
    .size a0_dispatch, . - a0_dispatch

    .globl b0_dispatch
    .type b0_dispatch, @function
b0_dispatch:
    sltiu   $t2, $t1, B0_COUNT
    beqz    $t2, b0_unimplemented
    sll     $t2, $t1, 2
    lui     $t0, %hi(b0_table)
    addu    $t0, $t0, $t2
    lw      $t0, %lo(b0_table)($t0)
    nop
    jr      $t0
    nop
    .size b0_dispatch, . - b0_dispatch

    .globl c0_dispatch
    .type c0_dispatch, @function
c0_dispatch:
    sltiu   $t2, $t1, C0_COUNT
    beqz    $t2, c0_unimplemented
    sll     $t2, $t1, 2
    lui     $t0, %hi(c0_table)
    addu    $t0, $t0, $t2
    lw      $t0, %lo(c0_table)($t0)
    nop
    jr      $t0
    nop
    .size c0_dispatch, . - c0_dispatch

/* Numbers without a function land here with the caller's arguments untouched; the C side
 * logs the number and returns 0, as the console's unused slots do. */
    .globl a0_unimplemented
    .type a0_unimplemented, @function
a0_unimplemented:
    move    $a0, $t1
    j       kernel_unimplemented
    li      $a1, 0xA0
    .size a0_unimplemented, . - a0_unimplemented

    .globl b0_unimplemented
    .type b0_unimplemented, @function
b0_unimplemented:
    move    $a0, $t1
    j       kernel_unimplemented
    li      $a1, 0xB0
    .size b0_unimplemented, . - b0_unimplemented

    .globl c0_unimplemented
    .type c0_unimplemented, @function
c0_unimplemented:
    move    $a0, $t1
    j       kernel_unimplemented
    li      $a1, 0xC0
    .size c0_unimplemented, . - c0_unimplemented

/* ---- Exception entry, reached from the vector at 0x80000080 with k0 = this address. ----
 * The first fourteen words are the console kernel's own handler start, word for word:
 * games that patch the handler found through C(06h) write exactly these words, so their
 * patch changes nothing here. k0 then points 8 bytes into the current TCB, so register r
 * is saved at k0 + 4r. */
    .globl exc_entry
    .type exc_entry, @function
exc_entry:
    nop
    nop
    addiu   $k0, $zero, 0x100
    lw      $k0, 8($k0)
    nop
    lw      $k0, 0($k0)
    nop
    addi    $k0, $k0, 8
    sw      $1, 4($k0)
    sw      $2, 8($k0)
    sw      $3, 12($k0)
    sw      $31, 0x7C($k0)
    mfc0    $2, $13
    nop
    sw      $4, 16($k0)
    sw      $5, 20($k0)
    sw      $6, 24($k0)
    sw      $7, 28($k0)
    sw      $8, 32($k0)
    sw      $9, 36($k0)
    sw      $10, 40($k0)
    sw      $11, 44($k0)
    sw      $12, 48($k0)
    sw      $13, 52($k0)
    sw      $14, 56($k0)
    sw      $15, 60($k0)
    sw      $16, 64($k0)
    sw      $17, 68($k0)
    sw      $18, 72($k0)
    sw      $19, 76($k0)
    sw      $20, 80($k0)
    sw      $21, 84($k0)
    sw      $22, 88($k0)
    sw      $23, 92($k0)
    sw      $24, 96($k0)
    sw      $25, 100($k0)
    sw      $27, 108($k0)
    sw      $28, 112($k0)
    sw      $29, 116($k0)
    sw      $30, 120($k0)
    sw      $2, TCB_CAUSE - 8($k0)
    mfhi    $3
    sw      $3, TCB_HI - 8($k0)
    mflo    $3
    sw      $3, TCB_LO - 8($k0)
    mfc0    $3, $12
    nop
    sw      $3, TCB_SR - 8($k0)
    mfc0    $3, $14
    nop
    sw      $3, TCB_EPC - 8($k0)
    lui     $sp, %hi(exc_stack_top)
    addiu   $sp, $sp, %lo(exc_stack_top)
    move    $fp, $sp
    jal     exception_main
    nop
1:  b       1b
    nop
    .size exc_entry, . - exc_entry

/* ---- B(17h) ReturnFromException: everything but k0 back from the current TCB, then the
 * jump to its EPC with RFE in the delay slot. SR keeps IEc clear until the RFE pops it. */
    .globl ReturnFromException
    .type ReturnFromException, @function
ReturnFromException:
    lw      $k0, 0x108($zero)
    nop
    lw      $k0, 0($k0)
    nop
    lw      $2, TCB_HI($k0)
    lw      $3, TCB_LO($k0)
    mthi    $2
    mtlo    $3
    lw      $2, TCB_SR($k0)
    nop
    mtc0    $2, $12
    lw      $1, TCB_REG(1)($k0)
    lw      $2, TCB_REG(2)($k0)
    lw      $3, TCB_REG(3)($k0)
    lw      $4, TCB_REG(4)($k0)
    lw      $5, TCB_REG(5)($k0)
    lw      $6, TCB_REG(6)($k0)
    lw      $7, TCB_REG(7)($k0)
    lw      $8, TCB_REG(8)($k0)
    lw      $9, TCB_REG(9)($k0)
    lw      $10, TCB_REG(10)($k0)
    lw      $11, TCB_REG(11)($k0)
    lw      $12, TCB_REG(12)($k0)
    lw      $13, TCB_REG(13)($k0)
    lw      $14, TCB_REG(14)($k0)
    lw      $15, TCB_REG(15)($k0)
    lw      $16, TCB_REG(16)($k0)
    lw      $17, TCB_REG(17)($k0)
    lw      $18, TCB_REG(18)($k0)
    lw      $19, TCB_REG(19)($k0)
    lw      $20, TCB_REG(20)($k0)
    lw      $21, TCB_REG(21)($k0)
    lw      $22, TCB_REG(22)($k0)
    lw      $23, TCB_REG(23)($k0)
    lw      $24, TCB_REG(24)($k0)
    lw      $25, TCB_REG(25)($k0)
    lw      $27, TCB_REG(27)($k0)
    lw      $28, TCB_REG(28)($k0)
    lw      $29, TCB_REG(29)($k0)
    lw      $30, TCB_REG(30)($k0)
    lw      $31, TCB_REG(31)($k0)
    lw      $k0, TCB_EPC($k0)
    nop
    jr      $k0
    rfe
    .size ReturnFromException, . - ReturnFromException

/* ---- A(13h) setjmp / A(14h) longjmp: ra, sp, fp, s0..s7, gp. ---- */
    .globl setjmp
    .type setjmp, @function
setjmp:
    sw      $ra, 0($a0)
    sw      $sp, 4($a0)
    sw      $fp, 8($a0)
    sw      $s0, 12($a0)
    sw      $s1, 16($a0)
    sw      $s2, 20($a0)
    sw      $s3, 24($a0)
    sw      $s4, 28($a0)
    sw      $s5, 32($a0)
    sw      $s6, 36($a0)
    sw      $s7, 40($a0)
    sw      $gp, 44($a0)
    jr      $ra
    move    $v0, $zero
    .size setjmp, . - setjmp

    .globl longjmp
    .type longjmp, @function
longjmp:
    lw      $ra, 0($a0)
    lw      $sp, 4($a0)
    lw      $fp, 8($a0)
    lw      $s0, 12($a0)
    lw      $s1, 16($a0)
    lw      $s2, 20($a0)
    lw      $s3, 24($a0)
    lw      $s4, 28($a0)
    lw      $s5, 32($a0)
    lw      $s6, 36($a0)
    lw      $s7, 40($a0)
    lw      $gp, 44($a0)
    jr      $ra
    move    $v0, $a1
    .size longjmp, . - longjmp

/* ---- System calls. Numbers 1..3 are the critical sections and the thread switch. ---- */
    .globl EnterCriticalSection
    .type EnterCriticalSection, @function
EnterCriticalSection:
    li      $a0, 1
    syscall
    jr      $ra
    nop
    .size EnterCriticalSection, . - EnterCriticalSection

    .globl ExitCriticalSection
    .type ExitCriticalSection, @function
ExitCriticalSection:
    li      $a0, 2
    syscall
    jr      $ra
    nop
    .size ExitCriticalSection, . - ExitCriticalSection

/* a0 = TCB to switch to. v0 = 1 is in place before the call, so the thread that left
 * finds 1 when it is switched back to. */
    .globl change_thread_syscall
    .type change_thread_syscall, @function
change_thread_syscall:
    move    $a1, $a0
    li      $a0, 3
    li      $v0, 1
    syscall
    jr      $ra
    nop
    .size change_thread_syscall, . - change_thread_syscall

/* The kernel's own interrupt masking: a plain SR change, usable inside the exception
 * handler, where a system call would nest exceptions. */
    .globl k_sr_get
    .type k_sr_get, @function
k_sr_get:
    mfc0    $v0, $12
    jr      $ra
    nop
    .size k_sr_get, . - k_sr_get

    .globl k_sr_set
    .type k_sr_set, @function
k_sr_set:
    mtc0    $a0, $12
    jr      $ra
    nop
    .size k_sr_set, . - k_sr_set

    .globl k_irq_save
    .type k_irq_save, @function
k_irq_save:
    mfc0    $v0, $12
    li      $t0, -2
    and     $t0, $v0, $t0
    mtc0    $t0, $12
    jr      $ra
    nop
    .size k_irq_save, . - k_irq_save

    .globl k_irq_restore
    .type k_irq_restore, @function
k_irq_restore:
    mfc0    $t0, $12
    andi    $t1, $a0, 1
    li      $t2, -2
    and     $t0, $t0, $t2
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    jr      $ra
    nop
    .size k_irq_restore, . - k_irq_restore

/* ---- A(44h) FlushCache: invalidate the instruction cache. The work runs from the
 * uncached alias of its own code, with interrupts off and the cache isolated. ---- */
    .globl FlushCache
    .type FlushCache, @function
FlushCache:
    lui     $t0, %hi(flush_cache_body)
    addiu   $t0, $t0, %lo(flush_cache_body)
    lui     $t1, 0x2000
    or      $t0, $t0, $t1
    jr      $t0
    nop
    .size FlushCache, . - FlushCache

    .globl flush_cache_body
    .type flush_cache_body, @function
flush_cache_body:
    mfc0    $t3, $12
    li      $t1, -2
    and     $t1, $t3, $t1
    mtc0    $t1, $12
    lui     $t4, 0xFFFE
    li      $t2, 0x804
    sw      $t2, 0x130($t4)
    lui     $t2, 0x0001
    or      $t2, $t1, $t2
    mtc0    $t2, $12
    nop
    nop
    move    $t0, $zero
    li      $t5, 0x1000
1:  sw      $zero, 0($t0)
    addiu   $t0, $t0, 16
    bne     $t0, $t5, 1b
    nop
    mtc0    $t1, $12
    nop
    nop
    li      $t2, 0x1E988
    sw      $t2, 0x130($t4)
    mtc0    $t3, $12
    jr      $ra
    nop
    .size flush_cache_body, . - flush_cache_body

/* ---- A(43h) Exec(header, arg0, arg1): clear the BSS, set sp/fp and gp from the header,
 * call pc0 with the two arguments; if it returns, put the caller back and return 1.
 * The caller's sp, fp, gp, ra and s0 are kept in the header, s0 carries the header. ---- */
    .globl Exec
    .type Exec, @function
Exec:
    sw      $sp, 0x28($a0)
    sw      $fp, 0x2C($a0)
    sw      $gp, 0x30($a0)
    sw      $ra, 0x34($a0)
    sw      $s0, 0x38($a0)
    move    $s0, $a0
    addiu   $sp, $sp, -24
    sw      $a1, 16($sp)
    sw      $a2, 20($sp)
    lw      $a0, 0x18($s0)
    lw      $a1, 0x1C($s0)
    jal     exec_clear_bss
    nop
    lw      $a0, 16($sp)
    lw      $a1, 20($sp)
    lw      $t0, 0x20($s0)
    lw      $t1, 0x24($s0)
    beqz    $t0, 1f
    nop
    addu    $sp, $t0, $t1
    move    $fp, $sp
1:  lw      $gp, 0x04($s0)
    lw      $t0, 0x00($s0)
    nop
    jalr    $t0
    nop
    lw      $sp, 0x28($s0)
    lw      $fp, 0x2C($s0)
    lw      $gp, 0x30($s0)
    lw      $ra, 0x34($s0)
    lw      $s0, 0x38($s0)
    jr      $ra
    li      $v0, 1
    .size Exec, . - Exec

/* ---- Stacks: the exception handler's, and the one the boot code runs on. Both in KSEG0
 * RAM above 0x80001000, below the control-block arena. ---- */
    .section .bss
    .balign 16
    .globl exc_stack
exc_stack:
    .space 0x1000
    .globl exc_stack_top
exc_stack_top:
    .globl boot_stack
boot_stack:
    .space 0x1000
    .globl boot_stack_top
boot_stack_top:
