// The guest runtime is plain C: compiled here for the host (in a namespace, so it does not
// replace the host's own memcpy) and compared with the host's arithmetic and libc.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace guest_rt {
#include "tools/guest/runtime/divdi3.c"
#include "tools/guest/runtime/string.c"
} // namespace guest_rt

namespace {

// Fixed seed, so each run repeats the same sequence. The random tests share this state: the
// operands a test draws depend on which draws came before it in the process.
uint64_t s_lcg = 0x9E3779B97F4A7C15ull;

// Linear congruential step; the unsigned product wraps modulo 2^64, which is well defined.
uint64_t next_random()
{
    s_lcg = s_lcg * 6364136223846793005ull + 1442695040888963407ull;
    return s_lcg;
}

// Random values of every magnitude, so both the 32-bit fast path and the long loop run.
uint64_t random_operand()
{
    const uint64_t v = next_random();
    // The shift count comes from a second draw and stays in 0..63, since shifting by 64 would be
    // undefined. The result can be 0, so callers must screen divisors.
    return v >> (next_random() % 64);
}

TEST(GuestRuntime, UnsignedDivisionMatchesHost)
{
    // Pairs around the 32-bit boundary and the top bit: 0x100000000 / 0xFFFFFFFF gives 1 remainder
    // 1, while 0x7FFFFFFFFFFFFFFF / 0x8000000000000000 gives 0 and leaves the dividend as
    // remainder.
    const uint64_t fixed[][2] = {
        {0, 1}, {1, 1}, {0xFFFFFFFFFFFFFFFFull, 1}, {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
        {0xFFFFFFFFFFFFFFFFull, 0x100000000ull}, {0x100000000ull, 0xFFFFFFFFull}, {5, 0x100000000ull},
        {0x8000000000000000ull, 3}, {0x123456789ABCDEF0ull, 1000003}, {0xFFFFFFFFull, 0xFFFFFFFFull},
        {0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull},
    };
    for (const auto &c : fixed) {
        EXPECT_EQ(guest_rt::__udivdi3(c[0], c[1]), c[0] / c[1]) << c[0] << " / " << c[1];
        EXPECT_EQ(guest_rt::__umoddi3(c[0], c[1]), c[0] % c[1]) << c[0] << " % " << c[1];
    }
    for (int i = 0; i < 20000; i++) {
        const uint64_t a = random_operand();
        const uint64_t b = random_operand();
        // The host's own division by zero is undefined; that case has a test with literal results.
        if (b == 0)
            continue;
        ASSERT_EQ(guest_rt::__udivdi3(a, b), a / b) << a << " / " << b;
        ASSERT_EQ(guest_rt::__umoddi3(a, b), a % b) << a << " % " << b;
    }
}

TEST(GuestRuntime, SignedDivisionMatchesHost)
{
    for (int i = 0; i < 20000; i++) {
        const int64_t a = static_cast<int64_t>(random_operand()) * ((next_random() & 1) ? -1 : 1);
        const int64_t b = static_cast<int64_t>(random_operand()) * ((next_random() & 1) ? -1 : 1);
        // INT64_MIN / -1 does not fit in int64_t and is undefined on the host, so it is checked
        // against literals after the loop.
        if (b == 0 || (a == INT64_MIN && b == -1))
            continue;
        ASSERT_EQ(guest_rt::__divdi3(a, b), a / b) << a << " / " << b;
        ASSERT_EQ(guest_rt::__moddi3(a, b), a % b) << a << " % " << b;
    }
    // Quotients truncate toward zero and the remainder takes the dividend's sign: -3 * 2 + -1 =
    // -7.
    EXPECT_EQ(guest_rt::__divdi3(-7, 2), -3);
    EXPECT_EQ(guest_rt::__moddi3(-7, 2), -1);
    EXPECT_EQ(guest_rt::__moddi3(7, -2), 1);
    // Wraps as two's complement instead of trapping.
    EXPECT_EQ(guest_rt::__divdi3(INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(guest_rt::__moddi3(INT64_MIN, -1), 0);
    EXPECT_EQ(guest_rt::__divdi3(INT64_MIN, 1), INT64_MIN);
}

TEST(GuestRuntime, DivisionByZeroGivesTheCpuResults)
{
    // Literals, because the host cannot supply these: an unsigned quotient is all ones, a signed
    // one is -1 or, for a negative dividend, 1, and the remainder is the dividend.
    EXPECT_EQ(guest_rt::__udivdi3(12345, 0), ~0ull);
    EXPECT_EQ(guest_rt::__umoddi3(12345, 0), 12345u);
    EXPECT_EQ(guest_rt::__divdi3(5, 0), -1);
    EXPECT_EQ(guest_rt::__divdi3(-5, 0), 1);
    EXPECT_EQ(guest_rt::__moddi3(-5, 0), -5);
}

TEST(GuestRuntime, MemoryFunctionsMatchLibc)
{
    std::vector<uint8_t> src(64);
    // The 64 values are all distinct and none is the 0xEE filler, so a skipped or misplaced byte
    // shows.
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<uint8_t>(i * 7 + 1);
    // Every alignment of source and destination and every short length, word paths included.
    for (size_t so = 0; so < 4; so++) {
        for (size_t dof = 0; dof < 4; dof++) {
            for (size_t n = 0; n <= 24; n++) {
                // Writes end at byte 27 at most (3 + 24), and whole buffers are compared, so an
                // overrun into the remaining filler fails too.
                std::vector<uint8_t> got(40, 0xEE), want(40, 0xEE);
                guest_rt::memcpy(got.data() + dof, src.data() + so, n);
                std::memcpy(want.data() + dof, src.data() + so, n);
                ASSERT_EQ(got, want) << "memcpy so=" << so << " do=" << dof << " n=" << n;

                std::vector<uint8_t> set_got(40, 0xEE), set_want(40, 0xEE);
                // The value exceeds a byte on purpose: only the low eight bits may be stored, 0xA5
                // for so = 0.
                guest_rt::memset(set_got.data() + dof, 0x1A5 + static_cast<int>(so), n);
                std::memset(set_want.data() + dof, 0x1A5 + static_cast<int>(so), n);
                ASSERT_EQ(set_got, set_want) << "memset do=" << dof << " n=" << n;
            }
        }
    }
}

TEST(GuestRuntime, MemmoveHandlesOverlapBothWays)
{
    // Each shift is shorter than the 30 bytes moved, so the ranges always overlap; the destination
    // spans stay within bytes 15..58.
    for (int shift : {-5, -4, -1, 1, 3, 4, 9}) {
        std::vector<uint8_t> got(64), want(64);
        for (size_t i = 0; i < got.size(); i++)
            got[i] = want[i] = static_cast<uint8_t>(i);
        const size_t from = 20;
        const size_t to = static_cast<size_t>(20 + shift);
        guest_rt::memmove(got.data() + to, got.data() + from, 30);
        std::memmove(want.data() + to, want.data() + from, 30);
        EXPECT_EQ(got, want) << "shift " << shift;
    }
}

TEST(GuestRuntime, CompareAndLength)
{
    const uint8_t a[] = {1, 2, 3, 0x80};
    const uint8_t b[] = {1, 2, 3, 0x7F};
    EXPECT_EQ(guest_rt::memcmp(a, a, 4), 0);
    // Exactly 1 and -1 are required here, although the C standard promises only the sign.
    EXPECT_EQ(guest_rt::memcmp(a, b, 4), 1); // bytes compare as unsigned
    EXPECT_EQ(guest_rt::memcmp(b, a, 4), -1);
    // Length 3 stops just before the differing byte.
    EXPECT_EQ(guest_rt::memcmp(a, b, 3), 0);
    EXPECT_EQ(guest_rt::strlen(""), 0u);
    EXPECT_EQ(guest_rt::strlen("hello from the guest"), 20u);
}

} // namespace
