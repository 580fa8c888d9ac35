/* Smallest complete guest program: leaves a greeting in the report block and checks
 * that 64-bit division and modulo (which go through the guest runtime) give the right
 * answers. Result: GUEST_RESULT_PASS, or GUEST_RESULT_PASS | n for the first failing
 * check n (also in the detail word). */
#include "psx_guest.h"

struct Case {
    unsigned long long a;
    unsigned long long b;
    unsigned long long quotient;
    unsigned long long remainder;
};

/* volatile keeps the compiler from folding the divisions at build time. */
static volatile struct Case s_cases[] = {
    {0x123456789ABCDEF0ull, 1000003ull, 0x000001316B424BCAull, 0x2F512ull},
    {0xFFFFFFFFFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFull, 0xFFFFFFFFull},
    {1000000007ull, 13ull, 76923077ull, 6ull},
    {5ull, 0x100000000ull, 0ull, 5ull},
};

static volatile long long s_signed_a = -7000000000000ll;
static volatile long long s_signed_b = 3ll;

static volatile unsigned int s_zeroed[16]; /* in the BSS: crt0 must have cleared it */

int main(void)
{
    unsigned int failed = 0;
    unsigned int n = 0;

    guest_report_text("hello from the guest");

    for (unsigned int i = 0; i < sizeof s_cases / sizeof s_cases[0]; i++) {
        unsigned long long a = s_cases[i].a;
        unsigned long long b = s_cases[i].b;
        n++;
        if (a / b != s_cases[i].quotient && failed == 0)
            failed = n;
        n++;
        if (a % b != s_cases[i].remainder && failed == 0)
            failed = n;
    }

    long long sa = s_signed_a;
    long long sb = s_signed_b;
    n++;
    if (sa / sb != -2333333333333ll && failed == 0)
        failed = n;
    n++;
    if (sa % sb != -1ll && failed == 0)
        failed = n;

    n++;
    for (unsigned int i = 0; i < sizeof s_zeroed / sizeof s_zeroed[0]; i++) {
        if (s_zeroed[i] != 0 && failed == 0)
            failed = n;
    }

    unsigned long long q = s_cases[0].a / s_cases[0].b;
    guest_report_data(0, (unsigned int)q);
    guest_report_data(1, (unsigned int)(q >> 32));
    guest_report_detail(failed);
    return (int)(GUEST_RESULT_PASS | failed);
}
