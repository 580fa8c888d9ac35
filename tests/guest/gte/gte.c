/* GTE checks run by the guest CPU itself: register transfers with their canonical forms,
 * RTPS with its perspective division, NCLIP, AVSZ3, MVMVA, SQR and the SWC2/LWC2 paths.
 * Expected values are worked out here from the command formulas (small operands, so 32-bit
 * arithmetic is exact). Result: GUEST_RESULT_PASS, or GUEST_RESULT_PASS | n for the first
 * failing check n (also in the detail word). Data words 0..7 hold results for comparing an
 * interpreted run with a compiled one. */
#include "psx_guest.h"

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define MFC2(r) ({ unsigned int v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define CFC2(r) ({ unsigned int v_; __asm__ volatile("cfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define COP2(cmd) __asm__ volatile("nop\n\tnop\n\tcop2 %0" : : "i"(cmd))

#define SF (1u << 19)
#define CMD_RTPS 0x01
#define CMD_NCLIP 0x06
#define CMD_MVMVA 0x12
#define CMD_SQR 0x28
#define CMD_AVSZ3 0x2D

static unsigned int s_failed;
static unsigned int s_check;

static void check(unsigned int got, unsigned int want)
{
    s_check++;
    if (got != want && s_failed == 0)
        s_failed = s_check;
}

static unsigned int pack(int lo, int hi)
{
    return ((unsigned int)lo & 0xFFFFu) | ((unsigned int)hi << 16);
}

static void enable_cop2(void)
{
    unsigned int sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
}

static void clear_control(void)
{
    CTC2(0, 0); CTC2(0, 1); CTC2(0, 2); CTC2(0, 3); CTC2(0, 4);
    CTC2(0, 5); CTC2(0, 6); CTC2(0, 7);
    CTC2(0, 24); CTC2(0, 25); CTC2(0, 26); CTC2(0, 27); CTC2(0, 28);
}

static void transfers(void)
{
    MTC2(0x7FFFu, 28); /* IRGB */
    check(MFC2(9), 0xF80u);
    check(MFC2(10), 0xF80u);
    check(MFC2(11), 0xF80u);
    check(MFC2(29), 0x7FFFu);

    MTC2(0x80000000u, 30);
    check(MFC2(31), 1);
    MTC2(0u, 30);
    check(MFC2(31), 32);
    MTC2(0xFFFFFFFFu, 30);
    check(MFC2(31), 32);

    MTC2(0xFFFF8000u, 1); /* VZ0 reads back zero-extended */
    check(MFC2(1), 0x8000u);
    MTC2(0x8000u, 9); /* IR1 reads back sign-extended */
    check(MFC2(9), 0xFFFF8000u);
    MTC2(0x1234u, 23); /* RES1 */
    check(MFC2(23), 0);

    MTC2(0xAu, 12);
    MTC2(0xBu, 13);
    MTC2(0xCu, 14);
    MTC2(0xDu, 15); /* SXYP pushes the FIFO */
    check(MFC2(12), 0xBu);
    check(MFC2(13), 0xCu);
    check(MFC2(14), 0xDu);
    check(MFC2(15), 0xDu);

    CTC2(0xFFFFFFFFu, 31);
    check(CFC2(31), 0x7FFFF000u);
    CTC2(0xFFFF8000u, 26);
    check(CFC2(26), 0x8000u);
    CTC2(0xFFFF8000u, 27);
    check(CFC2(27), 0xFFFF8000u);
}

/* V0 = 0 and RT = 0: the translation alone places the vertex; SZ3 = TRZ, n = H / SZ3. */
static void projection(void)
{
    clear_control();
    MTC2(0, 0);
    MTC2(0, 1);
    CTC2(10, 5);
    CTC2(20, 6);
    CTC2(1000, 7);
    CTC2(1000, 26);
    CTC2(0x8000, 24); /* OFX = 0.5 */
    CTC2(0x4000, 25); /* OFY = 0.25 */
    CTC2(1, 27);      /* DQA = 1: MAC0 = n */
    COP2(CMD_RTPS | SF);
    check(MFC2(14), pack(10, 20));
    check(MFC2(19), 1000);
    check(MFC2(24), 0x10000u);
    check(MFC2(8), 0x10);
    check(CFC2(31), 0);
    guest_report_data(0, MFC2(14));
    guest_report_data(1, MFC2(24));

    CTC2(0, 7); /* SZ3 = 0: the division saturates */
    COP2(CMD_RTPS | SF);
    check(MFC2(24), 0x1FFFFu);
    check(CFC2(31), 0x80020000u);
    guest_report_data(2, CFC2(31));
}

static void nclip_and_average(void)
{
    static const int sx[3] = {-40, 100, 25};
    static const int sy[3] = {-30, 10, 90};
    int want = sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]);
    MTC2(pack(sx[0], sy[0]), 12);
    MTC2(pack(sx[1], sy[1]), 13);
    MTC2(pack(sx[2], sy[2]), 14);
    COP2(CMD_NCLIP);
    check(MFC2(24), (unsigned int)want);
    guest_report_data(3, MFC2(24));

    MTC2(300, 17);
    MTC2(600, 18);
    MTC2(900, 19);
    CTC2(0x555, 29); /* ZSF3, about 1/3 */
    COP2(CMD_AVSZ3);
    unsigned int m = 0x555u * (300 + 600 + 900);
    check(MFC2(24), m);
    check(MFC2(7), m >> 12);
    guest_report_data(4, MFC2(7));
}

static void matrix_vector(void)
{
    static const int rt[9] = {0x1000, 0x200, -0x100, -0x300, 0x0E00, 0x80, 0x40, -0x20, 0x1000};
    static const int tr[3] = {5, -7, 300};
    static const int v[3] = {100, -50, 25};
    CTC2(pack(rt[0], rt[1]), 0);
    CTC2(pack(rt[2], rt[3]), 1);
    CTC2(pack(rt[4], rt[5]), 2);
    CTC2(pack(rt[6], rt[7]), 3);
    CTC2((unsigned int)rt[8] & 0xFFFFu, 4);
    CTC2((unsigned int)tr[0], 5);
    CTC2((unsigned int)tr[1], 6);
    CTC2((unsigned int)tr[2], 7);
    MTC2(pack(v[0], v[1]), 0);
    MTC2((unsigned int)v[2], 1);
    COP2(CMD_MVMVA | SF); /* RT x V0 + TR */
    for (int i = 0; i < 3; i++) {
        int sum = tr[i] * 0x1000 + rt[3 * i] * v[0] + rt[3 * i + 1] * v[1] + rt[3 * i + 2] * v[2];
        unsigned int mac = i == 0 ? MFC2(25) : i == 1 ? MFC2(26) : MFC2(27);
        check(mac, (unsigned int)(sum >> 12));
    }
    guest_report_data(5, MFC2(25));

    MTC2(0x123u, 9);
    MTC2(0xFFFFFF00u, 10);
    MTC2(0x7FFFu, 11);
    COP2(CMD_SQR); /* no shift: IR3 squared saturates */
    check(MFC2(25), 0x123u * 0x123u);
    check(MFC2(26), 0x100u * 0x100u);
    check(MFC2(11), 0x7FFFu);
    check(CFC2(31), 0x81C00000u);
    guest_report_data(6, CFC2(31));
}

static volatile unsigned int s_words[2];

static void memory_transfers(void)
{
    MTC2(pack(-3, 7), 14);
    __asm__ volatile("swc2 $14, 0(%0)" : : "r"(&s_words[0]) : "memory");
    check(s_words[0], pack(-3, 7));
    s_words[1] = 0xFFFF9000u;
    __asm__ volatile("lwc2 $3, 0(%0)\n\tnop\n\tnop" : : "r"(&s_words[1]) : "memory");
    check(MFC2(3), 0x9000u); /* VZ1 is zero-extended */
    guest_report_data(7, MFC2(3));
}

int main(void)
{
    enable_cop2();
    transfers();
    projection();
    nclip_and_average();
    matrix_vector();
    memory_transfers();
    guest_report_text(s_failed ? "gte checks failed" : "gte checks passed");
    guest_report_detail(s_failed);
    return (int)(GUEST_RESULT_PASS | s_failed);
}
