/* 64-bit division and modulo, which GCC calls for `long long` / and %. The cross
 * compiler's own helpers are built for a later MIPS (they use clz), so these replace them.
 * Division by zero gives what the R3000A's divu/div give for 32 bits: an all-ones
 * unsigned quotient (-1 or +1 signed, by the dividend's sign) and the dividend as
 * remainder, instead of a trap. */

typedef unsigned long long guest_u64;
typedef long long guest_s64;

static guest_u64 guest_udivmod64(guest_u64 num, guest_u64 den, guest_u64 *rem)
{
    if (den == 0) {
        *rem = num;
        return ~(guest_u64)0;
    }
    if ((num >> 32) == 0 && (den >> 32) == 0) {
        unsigned int n = (unsigned int)num;
        unsigned int d = (unsigned int)den;
        *rem = n % d;
        return n / d;
    }
    if (den > num) {
        *rem = num;
        return 0;
    }
    /* Shift and subtract, starting at the dividend's highest set bit. */
    int bit = 63;
    while (((num >> bit) & 1) == 0)
        bit--;
    guest_u64 q = 0;
    guest_u64 r = 0;
    for (; bit >= 0; bit--) {
        r = (r << 1) | ((num >> bit) & 1);
        if (r >= den) {
            r -= den;
            q |= (guest_u64)1 << bit;
        }
    }
    *rem = r;
    return q;
}

guest_u64 __udivdi3(guest_u64 a, guest_u64 b)
{
    guest_u64 r;
    return guest_udivmod64(a, b, &r);
}

guest_u64 __umoddi3(guest_u64 a, guest_u64 b)
{
    guest_u64 r;
    guest_udivmod64(a, b, &r);
    return r;
}

/* Signed forms work on magnitudes in unsigned arithmetic, so INT64_MIN has no overflow. */
static guest_u64 guest_magnitude(guest_s64 v)
{
    return v < 0 ? (guest_u64)0 - (guest_u64)v : (guest_u64)v;
}

guest_s64 __divdi3(guest_s64 a, guest_s64 b)
{
    guest_u64 r;
    guest_u64 q = guest_udivmod64(guest_magnitude(a), guest_magnitude(b), &r);
    if ((a < 0) != (b < 0))
        q = (guest_u64)0 - q;
    return (guest_s64)q;
}

guest_s64 __moddi3(guest_s64 a, guest_s64 b)
{
    guest_u64 r;
    guest_udivmod64(guest_magnitude(a), guest_magnitude(b), &r);
    if (a < 0)
        r = (guest_u64)0 - r;
    return (guest_s64)r;
}
