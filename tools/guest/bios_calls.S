/* Calls into the BIOS the way programs make them (BIOS_CALL, include/bios_call.h). Shared
 * by the demo and the guest test programs: list this file in a program's SOURCES as
 * ${PSX_GUEST_DIR}/bios_calls.S and declare the calls it makes in its own header. */
    .set noreorder

#include "bios_call.h"

    .text
BIOS_CALL(bios_strlen, 0xA0, 0x1B)
BIOS_CALL(bios_strcmp, 0xA0, 0x17)
BIOS_CALL(bios_strncmp, 0xA0, 0x18)
BIOS_CALL(bios_strcpy, 0xA0, 0x19)
BIOS_CALL(bios_strncpy, 0xA0, 0x1A)
BIOS_CALL(bios_strcat, 0xA0, 0x15)
BIOS_CALL(bios_strchr, 0xA0, 0x1E)
BIOS_CALL(bios_strrchr, 0xA0, 0x1F)
BIOS_CALL(bios_strstr, 0xA0, 0x24)
BIOS_CALL(bios_strtol, 0xA0, 0x0D)
BIOS_CALL(bios_atoi, 0xA0, 0x10)
BIOS_CALL(bios_toupper, 0xA0, 0x25)
BIOS_CALL(bios_memcpy, 0xA0, 0x2A)
BIOS_CALL(bios_memset, 0xA0, 0x2B)
BIOS_CALL(bios_memmove, 0xA0, 0x2C)
BIOS_CALL(bios_memcmp, 0xA0, 0x2D)
BIOS_CALL(bios_rand, 0xA0, 0x2F)
BIOS_CALL(bios_srand, 0xA0, 0x30)
BIOS_CALL(bios_malloc, 0xA0, 0x33)
BIOS_CALL(bios_free, 0xA0, 0x34)
BIOS_CALL(bios_calloc, 0xA0, 0x37)
BIOS_CALL(bios_realloc, 0xA0, 0x38)
BIOS_CALL(bios_InitHeap, 0xA0, 0x39)
BIOS_CALL(bios_printf, 0xA0, 0x3F)
BIOS_CALL(bios_unused_a0, 0xA0, 0xBF)
BIOS_CALL(bios_open, 0xA0, 0x00)
BIOS_CALL(bios_lseek, 0xA0, 0x01)
BIOS_CALL(bios_read, 0xA0, 0x02)
BIOS_CALL(bios_write, 0xA0, 0x03)
BIOS_CALL(bios_close, 0xA0, 0x04)
BIOS_CALL(bios_bu_init, 0xA0, 0x70)
BIOS_CALL(bios_card_info, 0xA0, 0xAB)
BIOS_CALL(bios_card_load, 0xA0, 0xAC)
BIOS_CALL(bios_CdReadSector, 0xA0, 0xA5)

BIOS_CALL(bios_SetRCnt, 0xB0, 0x02)
BIOS_CALL(bios_GetRCnt, 0xB0, 0x03)
BIOS_CALL(bios_StartRCnt, 0xB0, 0x04)
BIOS_CALL(bios_StopRCnt, 0xB0, 0x05)
BIOS_CALL(bios_ResetRCnt, 0xB0, 0x06)
BIOS_CALL(bios_DeliverEvent, 0xB0, 0x07)
BIOS_CALL(bios_OpenEvent, 0xB0, 0x08)
BIOS_CALL(bios_CloseEvent, 0xB0, 0x09)
BIOS_CALL(bios_WaitEvent, 0xB0, 0x0A)
BIOS_CALL(bios_TestEvent, 0xB0, 0x0B)
BIOS_CALL(bios_EnableEvent, 0xB0, 0x0C)
BIOS_CALL(bios_DisableEvent, 0xB0, 0x0D)
BIOS_CALL(bios_OpenThread, 0xB0, 0x0E)
BIOS_CALL(bios_CloseThread, 0xB0, 0x0F)
BIOS_CALL(bios_ChangeThread, 0xB0, 0x10)
BIOS_CALL(bios_InitPAD, 0xB0, 0x12)
BIOS_CALL(bios_StartPAD, 0xB0, 0x13)
BIOS_CALL(bios_StopPAD, 0xB0, 0x14)
BIOS_CALL(bios_UnDeliverEvent, 0xB0, 0x20)
BIOS_CALL(bios_format, 0xB0, 0x41)
BIOS_CALL(bios_firstfile, 0xB0, 0x42)
BIOS_CALL(bios_nextfile, 0xB0, 0x43)
BIOS_CALL(bios_erase, 0xB0, 0x45)
BIOS_CALL(bios_InitCARD, 0xB0, 0x4A)
BIOS_CALL(bios_StartCARD, 0xB0, 0x4B)
BIOS_CALL(bios_StopCARD, 0xB0, 0x4C)
BIOS_CALL(bios_card_write, 0xB0, 0x4E)
BIOS_CALL(bios_card_read, 0xB0, 0x4F)
BIOS_CALL(bios_get_errno, 0xB0, 0x54)
BIOS_CALL(bios_ChangeClearPad, 0xB0, 0x5B)
BIOS_CALL(bios_card_status, 0xB0, 0x5C)

BIOS_CALL(bios_ChangeClearRCnt, 0xC0, 0x0A)

/* System calls 1 and 2: the critical sections. */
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
