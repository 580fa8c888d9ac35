/* The console's hardware registers as the BIOS uses them (KSEG1 addresses). */
#ifndef BIOS_HW_H
#define BIOS_HW_H

/* Register addresses and interrupt numbers are plain integer macros, so assembly and C can share
   them, while the C-only accessors turn an address into a load or store of a chosen width. KSEG1
   is uncached, so each access reaches the device rather than a cached copy. */
#define IO_BASE             0xBF801000

#ifndef __ASSEMBLER__
/* Volatile keeps the compiler from merging, dropping or reordering these accesses among
   themselves, which matters because reading or writing a register can change device state. */
#define HW32(a) (*(volatile unsigned int *)(a))
#define HW16(a) (*(volatile unsigned short *)(a))
#define HW8(a)  (*(volatile unsigned char *)(a))
#endif

/* Memory control */
#define MC_EXP1_BASE        0xBF801000
#define MC_EXP2_BASE        0xBF801004
#define MC_EXP1_DELAY       0xBF801008
#define MC_EXP3_DELAY       0xBF80100C
#define MC_BIOS_DELAY       0xBF801010
#define MC_SPU_DELAY        0xBF801014
#define MC_CDROM_DELAY      0xBF801018
#define MC_EXP2_DELAY       0xBF80101C
#define MC_COM_DELAY        0xBF801020
#define MC_RAM_SIZE         0xBF801060
/* This one lies in KSEG2, not in the KSEG1 block above, so it cannot be formed from IO_BASE. */
#define CACHE_CTRL          0xFFFE0130

/* Controller port (SIO0) */
#define SIO_DATA            0xBF801040
#define SIO_STAT            0xBF801044
#define SIO_MODE            0xBF801048
#define SIO_CTRL            0xBF80104A
#define SIO_BAUD            0xBF80104E

/* Interrupt controller */
#define I_STAT              0xBF801070
#define I_MASK              0xBF801074
/* These are bit positions in I_STAT and I_MASK, not masks: IRQ_CDROM is tested with 1 << 2, which
   is 4. */
#define IRQ_VBLANK          0
#define IRQ_GPU             1
#define IRQ_CDROM           2
#define IRQ_DMA             3
#define IRQ_TIMER0          4
#define IRQ_TIMER1          5
#define IRQ_TIMER2          6
#define IRQ_PAD             7
#define IRQ_SIO             8
#define IRQ_SPU             9
#define IRQ_LIGHTPEN        10

/* DMA */
#define DMA_MADR(ch)        (0xBF801080 + 0x10 * (ch))
/* Channels are 0x10 bytes apart, so DMA_BCR(DMA_CH_GPU) is 0xBF801084 + 0x20 = 0xBF8010A4. */
#define DMA_BCR(ch)         (0xBF801084 + 0x10 * (ch))
#define DMA_CHCR(ch)        (0xBF801088 + 0x10 * (ch))
#define DMA_DPCR            0xBF8010F0
#define DMA_DICR            0xBF8010F4
#define DMA_CH_GPU          2
#define DMA_CH_CDROM        3

/* Root counters */
#define RCNT_COUNT(t)       (0xBF801100 + 0x10 * (t))
#define RCNT_MODE(t)        (0xBF801104 + 0x10 * (t))
#define RCNT_TARGET(t)      (0xBF801108 + 0x10 * (t))

/* CD-ROM controller */
#define CD_REG0             0xBF801800
#define CD_REG1             0xBF801801
#define CD_REG2             0xBF801802
#define CD_REG3             0xBF801803

/* GPU */
#define GPU_GP0             0xBF801810
#define GPU_GP1             0xBF801814
/* Shares its address with GPU_GP0: the direction of the access picks the register, so a read never
   gives back the command just written. */
#define GPU_READ            0xBF801810
#define GPU_STAT            0xBF801814

/* SPU main volume and control, for silence at boot */
#define SPU_MAIN_VOL_L      0xBF801D80
#define SPU_MAIN_VOL_R      0xBF801D82
#define SPU_CTRL            0xBF801DAA

/* Expansion region 2: the debug UART's transmit register and the POST display. */
#define EXP2_TTY_TX         0xBF802023
/* The KSEG1 view of BOOT_POST_REGISTER_PHYS in boot_problem.h (0x1F802041 + 0xA0000000); the two
   must stay in step. */
#define EXP2_POST           0xBF802041

#endif /* BIOS_HW_H */
