/* Kernel calls the way programs make them: a jump to the table vector 0xB0 or 0xC0 with
 * the function number in t1 (set in the delay slot); the kernel returns to ra. */
    .set noreorder

#define BIOS_CALL(name, vector, number) \
    .globl name; .type name, @function; name: \
    li $t2, vector; jr $t2; li $t1, number; .size name, . - name

    .text
BIOS_CALL(bios_StartRCnt, 0xB0, 0x04)
BIOS_CALL(bios_OpenEvent, 0xB0, 0x08)
BIOS_CALL(bios_WaitEvent, 0xB0, 0x0A)
BIOS_CALL(bios_EnableEvent, 0xB0, 0x0C)
BIOS_CALL(bios_ChangeClearRCnt, 0xC0, 0x0A)

/* System calls 1 and 2 enter and leave a critical section (interrupts off / on). */
    .globl bios_EnterCriticalSection
    .type bios_EnterCriticalSection, @function
bios_EnterCriticalSection:
    li      $a0, 1
    syscall
    jr      $ra
    nop
    .size bios_EnterCriticalSection, . - bios_EnterCriticalSection

    .globl bios_ExitCriticalSection
    .type bios_ExitCriticalSection, @function
bios_ExitCriticalSection:
    li      $a0, 2
    syscall
    jr      $ra
    nop
    .size bios_ExitCriticalSection, . - bios_ExitCriticalSection
