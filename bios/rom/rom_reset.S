/* Reset: the first word at 0xBFC00000, the ROM header at 0xBFC00100, the boot-time
 * exception vector at 0xBFC00180, and the start-up that sets the hardware up, copies the
 * low-RAM image, the kernel and its data from ROM to RAM, clears the kernel's variables
 * and enters boot_main on the boot stack. */
#include "bios_layout.h"
#include "bios_hw.h"

    .set noreorder
    .set noat

    .section .text.reset_vector, "ax", @progbits
    .globl _reset
    .type _reset, @function
_reset:
    j       _reset_start
    nop
    .size _reset, . - _reset

    .section .rom.header, "a", @progbits
    .globl rom_header
    .type rom_header, @object
rom_header:
    .word   0x20250101              /* kernel date, BCD */
    .word   0x00000003              /* console type */
    .asciz  "OpenBIOS for psxtrelvik"
    .size rom_header, . - rom_header

/* With SR.BEV set exceptions come here; nothing raises one before the kernel is in RAM,
 * so this simply goes to the kernel's handler. */
    .section .text.bev_vector, "ax", @progbits
    .globl _bev_exception
    .type _bev_exception, @function
_bev_exception:
    lui     $k0, %hi(exc_entry)
    addiu   $k0, $k0, %lo(exc_entry)
    jr      $k0
    nop
    .size _bev_exception, . - _bev_exception

    .section .text.rom_start, "ax", @progbits
    .globl _reset_start
    .type _reset_start, @function
_reset_start:
    lui     $t0, 0x0040             /* SR: BEV only, interrupts off */
    mtc0    $t0, $12
    mtc0    $zero, $13

    /* Memory control: bus timings, expansion bases, RAM size, cache control. */
    lui     $t0, 0xBF80
    lui     $t1, 0x1F00
    sw      $t1, 0x1000($t0)        /* expansion 1 base */
    lui     $t1, 0x1F80
    ori     $t1, $t1, 0x2000
    sw      $t1, 0x1004($t0)        /* expansion 2 base */
    li      $t1, 0x0013243F
    sw      $t1, 0x1008($t0)        /* expansion 1 delay */
    li      $t1, 0x00003022
    sw      $t1, 0x100C($t0)        /* expansion 3 delay */
    li      $t1, 0x0013243F
    sw      $t1, 0x1010($t0)        /* BIOS ROM delay */
    li      $t1, 0x200931E1
    sw      $t1, 0x1014($t0)        /* SPU delay */
    li      $t1, 0x00020843
    sw      $t1, 0x1018($t0)        /* CD-ROM delay */
    li      $t1, 0x00070777
    sw      $t1, 0x101C($t0)        /* expansion 2 delay */
    li      $t1, 0x00031125
    sw      $t1, 0x1020($t0)        /* common delay */
    li      $t1, 0x00000B88
    sw      $t1, 0x1060($t0)        /* RAM size */
    lui     $t2, 0xFFFE
    li      $t1, 0x0001E988
    sw      $t1, 0x0130($t2)        /* cache control */

    /* Interrupts masked and acknowledged, DMA quiet. */
    sw      $zero, 0x1074($t0)
    sw      $zero, 0x1070($t0)
    sw      $zero, 0x10F4($t0)

    /* ROM 0x10080.. -> RAM 0x80..__kdata_end: low-RAM image, kernel window, kernel data. */
    la      $t0, __lowram_rom_start
    la      $t1, LOWMEM_RAM
    la      $t2, __kdata_end
1:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    addiu   $t1, $t1, 4
    sltu    $t4, $t1, $t2
    bnez    $t4, 1b
    nop

    /* Kernel variables and stacks start at zero. */
    la      $t0, __kbss_start
    la      $t1, __kbss_end
2:  sltu    $t4, $t0, $t1
    beqz    $t4, 3f
    nop
    sw      $zero, 0($t0)
    b       2b
    addiu   $t0, $t0, 4
3:
    la      $sp, boot_stack_top
    move    $fp, $sp
    jal     boot_main
    nop
4:  b       4b
    nop
    .size _reset_start, . - _reset_start
