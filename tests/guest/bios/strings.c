/* String and memory functions of the A0 table, a table of cases each. */
#include "bios_api.h"

struct cmp_case {
    const char *a;
    const char *b;
    int sign;
};

/* Reduces a comparison result to -1, 0 or 1, so the table fixes only its sign: -5 and -1 both
   match an expected -1. */
static int sign(int v)
{
    return v < 0 ? -1 : v > 0;
}

int main(void)
{
    static const struct cmp_case cmps[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1}, {"", "", 0}};
    for (unsigned i = 0; i < sizeof(cmps) / sizeof(cmps[0]); i++)
        CHECK(1, sign(bios_strcmp(cmps[i].a, cmps[i].b)) == cmps[i].sign);
    /* The strings first differ at index 3 ('d' < 'x'), so a count of 3 sees equality and 4 a
       negative result. */
    CHECK(2, bios_strncmp("abcdef", "abcxyz", 3) == 0 && bios_strncmp("abcdef", "abcxyz", 4) < 0);
    CHECK(3, bios_strlen("hello") == 5 && bios_strlen("") == 0 && bios_strlen(0) == 0);

    char buf[32];
    CHECK(4, bios_strcpy(buf, "foo") == buf && bios_strcmp(buf, "foo") == 0);
    CHECK(5, bios_strcat(buf, "bar") == buf && bios_strcmp(buf, "foobar") == 0);
    CHECK(6, bios_strchr(buf, 'o') == buf + 1 && bios_strrchr(buf, 'o') == buf + 2);
    /* Searching for 0 finds the terminator, at index 6 of "foobar". */
    CHECK(7, bios_strchr(buf, 'z') == 0 && bios_strchr(buf, 0) == buf + 6);
    CHECK(8, bios_strstr(buf, "bar") == buf + 3 && bios_strstr(buf, "baz") == 0);
    /* buf still holds "foobar", so the zero at index 4 (an 'a' before) shows that strncpy pads up
       to its count. */
    bios_strncpy(buf, "ab", 5);
    CHECK(9, buf[0] == 'a' && buf[1] == 'b' && buf[2] == 0 && buf[4] == 0);

    static const struct {
        const char *text;
        int base;
        long value;
    } nums[] = {{"123", 10, 123}, {"-42", 10, -42}, {"0x1F", 16, 31}, {"ff", 16, 255}, {"777", 8, 511}};
    for (unsigned i = 0; i < sizeof(nums) / sizeof(nums[0]); i++)
        CHECK(10, bios_strtol(nums[i].text, 0, nums[i].base) == nums[i].value);
    /* Starts null so that the check also notices a call that never stores the stop position. */
    char *end = 0;
    CHECK(11, bios_strtol("12xy", &end, 10) == 12 && end && *end == 'x');
    CHECK(12, bios_atoi("  77") == 77 && bios_toupper('q') == 'Q' && bios_toupper('1') == '1');

    u8 m[16];
    CHECK(13, bios_memset(m, 0xAB, sizeof(m)) == m && m[0] == 0xAB && m[15] == 0xAB);
    /* Each byte holds its own index, so a moved byte tells where it came from. */
    for (int i = 0; i < 16; i++)
        m[i] = (u8)i;
    /* A plain ascending copy would overwrite bytes 2 to 7 before reading them and leave 1, not 7,
       in m[9]. */
    bios_memmove(m + 2, m, 8); /* overlapping, forwards */
    CHECK(14, m[2] == 0 && m[9] == 7 && m[10] == 10);
    /* Brings 0 to 7 back to the front; m[8] lies past the destination and keeps the 6 from the
       first move. */
    bios_memmove(m, m + 2, 8); /* overlapping, backwards */
    CHECK(15, m[0] == 0 && m[7] == 7 && m[8] == 6);
    u8 n[4] = {1, 2, 9, 4};
    u8 o[4] = {1, 2, 3, 4};
    CHECK(16, bios_memcmp(n, o, 4) > 0 && bios_memcmp(n, o, 2) == 0);
    /* Overwrites o, so it has to follow the comparison that needs the two arrays to differ. */
    CHECK(17, bios_memcpy(o, n, 4) == o && bios_memcmp(n, o, 4) == 0);

    bios_srand(1);
    int r1 = bios_rand();
    bios_srand(1);
    CHECK(18, bios_rand() == r1 && r1 >= 0 && r1 <= 0x7FFF);
    CHECK(19, bios_unused_a0() == 0); /* an unused number returns 0 */
    bios_printf("strings: %s %d %x\n", "ok", -5, 0xBEEF);
    return GUEST_RESULT_PASS;
}
