/* A CPU-bound program: CRC-32 of a 4 KB buffer, round after round (the buffer changes a
 * little each round), checked against a bitwise CRC at the end; an insertion sort and a sieve.
 * Data word 0 = the last CRC, 1 = primes below 8192, 2 = rounds. Result: GUEST_RESULT_PASS,
 * or | 1 CRC methods disagree, 2 the sort is wrong, 3 the prime count is wrong. */
#include "psx_guest.h"

#ifndef CPU_LOOP_ROUNDS
#define CPU_LOOP_ROUNDS 8
#endif

static unsigned char s_buf[4096];
static unsigned int s_table[256];
static unsigned short s_sort[256];
static unsigned char s_sieve[8192];

static unsigned int crc_table(const unsigned char *p, unsigned int n)
{
    unsigned int c = 0xFFFFFFFFu;
    while (n--)
        c = s_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

static unsigned int crc_bitwise(const unsigned char *p, unsigned int n)
{
    unsigned int c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

int main(void)
{
    unsigned int x = 12345, crc = 0, i;
    int fail = 0;

    for (i = 0; i < 256; i++) {
        unsigned int c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        s_table[i] = c;
    }
    for (i = 0; i < sizeof(s_buf); i++) {
        x = x * 1103515245u + 12345u;
        s_buf[i] = (unsigned char)(x >> 16);
    }
    for (unsigned int r = 0; r < CPU_LOOP_ROUNDS; r++) {
        crc = crc_table(s_buf, sizeof(s_buf));
        s_buf[(crc ^ r) & (sizeof(s_buf) - 1)] ^= (unsigned char)r;
    }
    crc = crc_table(s_buf, sizeof(s_buf));
    if (crc != crc_bitwise(s_buf, sizeof(s_buf)))
        fail = fail ? fail : 1;

    for (i = 0; i < 256; i++) {
        x = x * 1103515245u + 12345u;
        s_sort[i] = (unsigned short)(x >> 16);
    }
    for (i = 1; i < 256; i++) {
        unsigned short v = s_sort[i];
        int k = (int)i - 1;
        while (k >= 0 && s_sort[k] > v) {
            s_sort[k + 1] = s_sort[k];
            k--;
        }
        s_sort[k + 1] = v;
    }
    for (i = 1; i < 256; i++)
        if (s_sort[i - 1] > s_sort[i])
            fail = fail ? fail : 2;

    unsigned int primes = 0;
    for (i = 2; i < sizeof(s_sieve); i++) {
        if (s_sieve[i])
            continue;
        primes++;
        for (unsigned int m = i * 2; m < sizeof(s_sieve); m += i)
            s_sieve[m] = 1;
    }
    if (primes != 1028)
        fail = fail ? fail : 3;

    guest_report_data(0, crc);
    guest_report_data(1, primes);
    guest_report_data(2, CPU_LOOP_ROUNDS);
    guest_report_detail((unsigned int)fail);
    return (int)(GUEST_RESULT_PASS | (unsigned int)fail);
}
