/* Multiply and divide, including the console's results for division by zero and for the
 * one signed division that overflows. The raw instructions are written out: the compiler's
 * own division adds a zero check that ends in BREAK. Result: GUEST_RESULT_PASS, or | the
 * first failing check (also in the detail word). */
#include "psx_guest.h"

static unsigned int s_failed;
static unsigned int s_check;

static void check(unsigned int got, unsigned int want)
{
    s_check++;
    if (got != want && s_failed == 0)
        s_failed = s_check;
}

#define HILO(insn, a, b, hi, lo)                                                   \
    __asm__ volatile(insn " $zero, %2, %3\n\tmfhi %0\n\tmflo %1\n\tnop\n\tnop"     \
                     : "=&r"(hi), "=&r"(lo) : "r"(a), "r"(b) : "hi", "lo")
#define MUL(insn, a, b, hi, lo)                                                    \
    __asm__ volatile(insn " %2, %3\n\tmfhi %0\n\tmflo %1\n\tnop\n\tnop"            \
                     : "=&r"(hi), "=&r"(lo) : "r"(a), "r"(b) : "hi", "lo")

struct case_ {
    unsigned int a, b, hi, lo;
};

static const struct case_ k_div[] = {
    {7u, (unsigned int)-2, 1u, (unsigned int)-3},
    {(unsigned int)-7, 2u, (unsigned int)-1, (unsigned int)-3},
    {(unsigned int)-5, 0u, (unsigned int)-5, 1u},      /* by zero, negative dividend */
    {5u, 0u, 5u, 0xFFFFFFFFu},                         /* by zero, positive dividend */
    {0u, 0u, 0u, 0xFFFFFFFFu},
    {0x80000000u, 0xFFFFFFFFu, 0u, 0x80000000u},       /* the overflowing quotient */
};

static const struct case_ k_divu[] = {
    {0xFFFFFFFFu, 16u, 15u, 0x0FFFFFFFu},
    {0x80000005u, 0u, 0x80000005u, 0xFFFFFFFFu},       /* by zero */
    {100u, 7u, 2u, 14u},
};

static const struct case_ k_mult[] = {
    {(unsigned int)-3, 7u, 0xFFFFFFFFu, (unsigned int)-21},
    {0x12345678u, 0x9ABCDEF0u, 0xF8CC93D6u, 0x242D2080u},  /* signed: 0x9ABCDEF0 < 0 */
    {0x80000000u, 0x80000000u, 0x40000000u, 0u},
};

static const struct case_ k_multu[] = {
    {0xFFFFFFFFu, 2u, 1u, 0xFFFFFFFEu},
    {0x12345678u, 0x9ABCDEF0u, 0x0B00EA4Eu, 0x242D2080u},
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 1u},
};

#define COUNT(t) (sizeof(t) / sizeof((t)[0]))

int main(void)
{
    unsigned int hi, lo, i;
    for (i = 0; i < COUNT(k_div); i++) {
        HILO("div", k_div[i].a, k_div[i].b, hi, lo);
        check(hi, k_div[i].hi);
        check(lo, k_div[i].lo);
    }
    for (i = 0; i < COUNT(k_divu); i++) {
        HILO("divu", k_divu[i].a, k_divu[i].b, hi, lo);
        check(hi, k_divu[i].hi);
        check(lo, k_divu[i].lo);
    }
    for (i = 0; i < COUNT(k_mult); i++) {
        MUL("mult", k_mult[i].a, k_mult[i].b, hi, lo);
        check(hi, k_mult[i].hi);
        check(lo, k_mult[i].lo);
    }
    for (i = 0; i < COUNT(k_multu); i++) {
        MUL("multu", k_multu[i].a, k_multu[i].b, hi, lo);
        check(hi, k_multu[i].hi);
        check(lo, k_multu[i].lo);
    }

    /* HI and LO written directly. */
    __asm__ volatile("mthi %2\n\tmtlo %3\n\tmfhi %0\n\tmflo %1\n\tnop\n\tnop"
                     : "=&r"(hi), "=&r"(lo) : "r"(0x1234u), "r"(0x5678u) : "hi", "lo");
    check(hi, 0x1234u);
    check(lo, 0x5678u);

    /* What the compiler makes of C arithmetic. */
    {
        volatile int a = -1000003, b = 97;
        volatile unsigned int ua = 4000000007u, ub = 65521u;
        volatile long long x = 0x123456789LL, y = -77;
        check((unsigned int)(a / b), (unsigned int)-10309);
        check((unsigned int)(a % b), (unsigned int)-30);
        check(ua / ub, 61049u);
        check(ua % ub, 4000000007u - 61049u * 65521u);
        check((unsigned int)(a * b), (unsigned int)-97000291);
        check((unsigned int)((x * y) >> 32), (unsigned int)(((unsigned long long)(0x123456789LL * -77)) >> 32));
        check((unsigned int)(x * y), (unsigned int)(0x123456789LL * -77));
    }

    guest_report_detail(s_failed);
    return (int)(GUEST_RESULT_PASS | s_failed);
}
