/* The start-up steps that every guest program's entry shares (tools/guest/crt0.S and the
 * demo's own start.S), as assembler macros for .S files. */
#ifndef PSX_START_H
#define PSX_START_H

/* Keep the loader's stack when it lies in KSEG0 RAM (0x80000001..0x80200000); a loader
 * that gives none (or garbage) gets the linker script's __stack_top. Then align it to 8
 * bytes and set gp. Uses t0..t2; needs .set noreorder. */
.macro PSX_START_STACK
    lui     $t0, 0x8000
    ori     $t0, $t0, 1
    subu    $t1, $sp, $t0
    lui     $t2, 0x0020
    sltu    $t1, $t1, $t2
    bnez    $t1, 1f
    nop
    la      $sp, __stack_top
1:
    li      $t0, -8
    and     $sp, $sp, $t0
    la      $gp, _gp
.endm

/* Zero the BSS; the linker script aligns both bounds to 4 bytes. Uses t0..t2. */
.macro PSX_START_CLEAR_BSS
    la      $t0, __bss_start
    la      $t1, __bss_end
2:
    sltu    $t2, $t0, $t1
    beqz    $t2, 3f
    nop
    sw      $zero, 0($t0)
    b       2b
    addiu   $t0, $t0, 4
3:
.endm

#endif /* PSX_START_H */
