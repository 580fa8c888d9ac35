/* GTE access from C. Register moves and commands are inline assembly; GCC schedules the
 * code around them without knowing the coprocessor's delays, so each macro carries its
 * own: a NOP after MFC2/CFC2 (load delay) and two before a command, so that the last
 * moves into the GTE have landed when it starts. */
#ifndef DEMO_GTE_H
#define DEMO_GTE_H

#include "hw.h"

#define gte_set_data(reg, value) \
    __asm__ volatile("mtc2 %0, $%1" : : "r"((u32)(value)), "i"(reg))
#define gte_set_ctrl(reg, value) \
    __asm__ volatile("ctc2 %0, $%1" : : "r"((u32)(value)), "i"(reg))

#define gte_get_data(reg)                                                    \
    ({                                                                       \
        u32 v_;                                                              \
        __asm__ volatile("mfc2 %0, $%1\n\tnop" : "=r"(v_) : "i"(reg));       \
        v_;                                                                  \
    })

/* Commands (the COP2 imm25 field): sf = 1 (12-bit fractions) throughout. */
#define gte_command(op) __asm__ volatile("nop\n\tnop\n\tcop2 %0" : : "i"(op) : "memory")
#define GTE_RTPS  0x0180001 /* perspective transformation of V0 */
#define GTE_RTPT  0x0280030 /* perspective transformation of V0, V1, V2 */
#define GTE_NCLIP 0x1400006 /* MAC0 = winding of SXY0..SXY2 (> 0: clockwise on screen) */
#define GTE_AVSZ3 0x158002D /* OTZ = ZSF3 * (SZ1 + SZ2 + SZ3) / 0x1000 */
#define GTE_NCCS  0x108041B /* lit colour of normal V0 times RGBC into the colour FIFO */

/* Data registers. */
#define GTE_VXY0 0
#define GTE_VZ0  1
#define GTE_VXY1 2
#define GTE_VZ1  3
#define GTE_VXY2 4
#define GTE_VZ2  5
#define GTE_RGBC 6
#define GTE_OTZ  7
#define GTE_SXY0 12
#define GTE_SXY1 13
#define GTE_SXY2 14
#define GTE_RGB2 22
#define GTE_MAC0 24

/* Control registers (cop2r32.. numbered from 0). */
#define GTE_RT0  0  /* RT11 | RT12 << 16 */
#define GTE_RT1  1  /* RT13 | RT21 << 16 */
#define GTE_RT2  2  /* RT22 | RT23 << 16 */
#define GTE_RT3  3  /* RT31 | RT32 << 16 */
#define GTE_RT4  4  /* RT33 */
#define GTE_TRX  5
#define GTE_TRY  6
#define GTE_TRZ  7
#define GTE_L0   8  /* light matrix, laid out as RT */
#define GTE_RBK  13
#define GTE_GBK  14
#define GTE_BBK  15
#define GTE_LC0  16 /* light colour matrix, laid out as RT */
#define GTE_RFC  21
#define GTE_GFC  22
#define GTE_BFC  23
#define GTE_OFX  24
#define GTE_OFY  25
#define GTE_H    26
#define GTE_DQA  27
#define GTE_DQB  28
#define GTE_ZSF3 29
#define GTE_ZSF4 30

/* A 3x3 matrix of 1.3.12 fixed-point numbers, row-major. */
typedef struct {
    s16 m[3][3];
} mat3;

/* Loads a matrix into the five registers starting at base (RT, L or LC). */
#define gte_set_matrix(base, mat)                                                        \
    do {                                                                                 \
        const mat3 *m_ = (mat);                                                          \
        gte_set_ctrl((base) + 0, (u16)m_->m[0][0] | ((u32)(u16)m_->m[0][1] << 16));      \
        gte_set_ctrl((base) + 1, (u16)m_->m[0][2] | ((u32)(u16)m_->m[1][0] << 16));      \
        gte_set_ctrl((base) + 2, (u16)m_->m[1][1] | ((u32)(u16)m_->m[1][2] << 16));      \
        gte_set_ctrl((base) + 3, (u16)m_->m[2][0] | ((u32)(u16)m_->m[2][1] << 16));      \
        gte_set_ctrl((base) + 4, (u32)(s32)m_->m[2][2]);                                 \
    } while (0)

#endif /* DEMO_GTE_H */
