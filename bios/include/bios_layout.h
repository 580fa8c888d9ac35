/* Fixed addresses of the BIOS: where each part sits in ROM and in RAM, and the layout of
 * the kernel's control blocks. openbios.ld, openbios.toml and the host tests use the same
 * numbers. Usable from C and from assembly. */
#ifndef BIOS_LAYOUT_H
#define BIOS_LAYOUT_H

#define ROM_BASE            0xBFC00000
#define ROM_SIZE            0x80000

/* The low-RAM image (vector, stubs, table of tables, A0 table), the kernel window and the
 * kernel data all sit in ROM at 0x10000 + their physical RAM address, so one copy loop
 * moves them. */
#define LOWRAM_ROM_DELTA    0x10000
#define LOWMEM_RAM          0x80000080
#define EXC_VECTOR_ADDR     0x80000080
#define A0_VECTOR_ADDR      0x800000A0
#define B0_VECTOR_ADDR      0x800000B0
#define C0_VECTOR_ADDR      0x800000C0

/* Table of tables: {address, size in bytes} pairs. */
#define TT_EXCB             0x80000100
#define TT_PCB              0x80000108
#define TT_TCB              0x80000110
#define TT_EVCB             0x80000120
#define TT_FCB              0x80000140
#define TT_DCB              0x80000150
#define CMDLINE_ADDR        0x80000180
#define CMDLINE_SIZE        0x80
#define A0_TABLE_ADDR       0x80000200
#define A0_COUNT            0xC0
#define B0_COUNT            0x60
#define C0_COUNT            0x20
#define RAM_SIZE_WORD       0x80000060

/* Kernel code and read-only data: copied byte for byte, never written afterwards. */
#define KERNEL_RAM_LO       0x80000500
#define KERNEL_RAM_HI       0x80009800
/* Kernel variables, stacks and the control-block arena. Games keep their own kernel
 * patches at 0xDF80..0xDFFF, and guest test programs report at 0xF000 and up. */
#define KDATA_RAM           0x80009800
#define PATCH_AREA_LO       0x8000DF80
#define PATCH_AREA_HI       0x8000E000
#define KMEM_END            0x8000F000

#define SHELL_RAM           0x80030000
#define SHELL_SIZE          0x2000
#define SHELL_ROM           0xBFC20000

#define DEFAULT_STACKTOP    0x801FFF00
#define STACK_FLOOR         0x80001000
#define DEFAULT_EVCB_COUNT  0x10
#define DEFAULT_TCB_COUNT   4

/* Thread control block (192 bytes). */
#define TCB_SIZE            192
#define TCB_STATUS          0
#define TCB_MODE            4
#define TCB_REG(r)          (8 + 4 * (r))
#define TCB_EPC             136
#define TCB_HI              140
#define TCB_LO              144
#define TCB_SR              148
#define TCB_CAUSE           152
#define TCB_FREE            0x1000
#define TCB_USED            0x4000

/* Event control block (28 bytes). */
#define EVCB_SIZE           28
#define EV_FREE             0
#define EV_DISABLED         0x1000
#define EV_ENABLED          0x2000
#define EV_READY            0x4000
#define EV_MODE_CALLBACK    0x1000
#define EV_MODE_READY       0x2000

#define FCB_COUNT           16
#define FCB_SIZE            0x2C
#define DCB_COUNT           10
#define DCB_SIZE            0x50

#endif /* BIOS_LAYOUT_H */
