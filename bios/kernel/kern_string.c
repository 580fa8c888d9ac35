/* Memory, string and number functions of the A0 table. The console's refusals of null
 * pointers are kept (games rely on them returning instead of faulting); its bugs (memmove
 * copying one byte too many, memcmp comparing the byte after the mismatch, strpbrk's
 * return when nothing matches, strstr's misses) are not. */
#include "kernel.h"

/* A null dst, or a length with the top bit set, copies nothing and still returns dst. */
void *memcpy(void *dst, const void *src, size_t n)
{
    if (!dst || (s32)n < 0)
        return dst;
    u8 *d = dst;
    const u8 *s = src;
    /* One test covers both addresses and the length: any low bit set in the three sends the whole
       copy byte by byte, since the CPU faults on unaligned word accesses. */
    if ((((u32)d | (u32)s | n) & 3) == 0) {
        u32 *dw = (u32 *)d;
        const u32 *sw = (const u32 *)s;
        for (size_t i = 0; i < n / 4; i++)
            dw[i] = sw[i];
        return dst;
    }
    for (size_t i = 0; i < n; i++)
        d[i] = s[i];
    return dst;
}

/* A length of 0 returns null here, not dst as in standard C; bzero passes that on. */
void *memset(void *dst, int c, size_t n)
{
    if (!dst || (s32)n <= 0)
        return 0;
    u8 *d = dst;
    if ((((u32)d | n) & 3) == 0) {
        /* The byte is spread over the word: 0x1F becomes 0x1F1F, then 0x1F1F1F1F. */
        u32 v = (u8)c;
        v |= v << 8;
        v |= v << 16;
        u32 *dw = (u32 *)d;
        for (size_t i = 0; i < n / 4; i++)
            dw[i] = v;
        return dst;
    }
    for (size_t i = 0; i < n; i++)
        d[i] = (u8)c;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    if (!dst || (s32)n < 0)
        return dst;
    u8 *d = dst;
    const u8 *s = src;
    /* Copying upwards is right when dst lies below src or past its end. Otherwise dst overlaps the
       tail of src, and going down from the end reads each source byte before it is overwritten. */
    if (d <= s || d >= s + n) {
        for (size_t i = 0; i < n; i++)
            d[i] = s[i];
    } else {
        for (size_t i = n; i > 0; i--)
            d[i - 1] = s[i - 1];
    }
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    if (!a || !b)
        return 0;
    const u8 *x = a;
    const u8 *y = b;
    for (size_t i = 0; i < n; i++)
        if (x[i] != y[i])
            return (int)x[i] - (int)y[i];
    return 0;
}

void *memchr(const void *s, int c, size_t n)
{
    if (!s || (s32)n < 0)
        return 0;
    const u8 *p = s;
    for (size_t i = 0; i < n; i++)
        if (p[i] == (u8)c)
            return (void *)(p + i);
    return 0;
}

/* Source comes first, and the source is what it returns. Overlapping ranges work because memmove
   does the copy. */
void *bcopy(const void *src, void *dst, size_t n)
{
    if (!src)
        return 0;
    memmove(dst, src, n);
    return (void *)src;
}

void *bzero(void *dst, size_t n)
{
    return memset(dst, 0, n);
}

int bcmp(const void *a, const void *b, size_t n)
{
    return memcmp(a, b, n);
}

size_t strlen(const char *s)
{
    size_t n = 0;
    if (!s)
        return 0;
    while (s[n])
        n++;
    return n;
}

char *strcpy(char *dst, const char *src)
{
    if (!dst || !src)
        return 0;
    char *d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

/* The rest of the n bytes is filled with zeros, but a source of n or more characters leaves dst
   without a terminator; strtok adds its own for this reason. */
char *strncpy(char *dst, const char *src, size_t n)
{
    if (!dst || !src)
        return 0;
    size_t i = 0;
    for (; i < n && src[i]; i++)
        dst[i] = src[i];
    for (; i < n; i++)
        dst[i] = 0;
    return dst;
}

char *strcat(char *dst, const char *src)
{
    if (!dst || !src)
        return 0;
    strcpy(dst + strlen(dst), src);
    return dst;
}

/* n limits only the characters taken from src. The terminator comes on top, so dst needs room for
   strlen(dst) + n + 1 bytes. */
char *strncat(char *dst, const char *src, size_t n)
{
    if (!dst || !src)
        return 0;
    char *d = dst + strlen(dst);
    size_t i = 0;
    for (; i < n && src[i]; i++)
        d[i] = src[i];
    d[i] = 0;
    return dst;
}

int strcmp(const char *a, const char *b)
{
    /* A null sorts before any string, and two nulls are equal. */
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    while (*a && *a == *b) {
        a++;
        b++;
    }
    /* Bytes compare as signed, so 0x80 (-128) sorts before every ASCII character. */
    return (int)(s8)*a - (int)(s8)*b;
}

int strncmp(const char *a, const char *b, size_t n)
{
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i] || !a[i])
            return (int)(s8)a[i] - (int)(s8)b[i];
    }
    return 0;
}

/* Neither pointer may be null, unlike in strcmp. Bytes compare as unsigned here, so those from
   0x80 up sort after ASCII. */
int k_strcasecmp(const char *a, const char *b)
{
    while (*a && toupper((u8)*a) == toupper((u8)*b)) {
        a++;
        b++;
    }
    return toupper((u8)*a) - toupper((u8)*b);
}

char *strchr(const char *s, int c)
{
    if (!s)
        return 0;
    for (;; s++) {
        /* Tested before the end check, so searching for 0 finds the terminator. */
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return 0;
    }
}

char *strrchr(const char *s, int c)
{
    if (!s)
        return 0;
    const char *found = 0;
    for (;; s++) {
        if (*s == (char)c)
            found = s;
        if (!*s)
            return (char *)found;
    }
}

char *strpbrk(const char *s, const char *list)
{
    if (!s || !list)
        return 0;
    for (; *s; s++)
        if (strchr(list, *s))
            return (char *)s;
    return 0;
}

size_t strspn(const char *s, const char *list)
{
    size_t n = 0;
    if (!s || !list)
        return 0;
    /* The end of s must be tested first: strchr would find the 0 in list's own terminator, and the
       scan would run past the string. */
    while (s[n] && strchr(list, s[n]))
        n++;
    return n;
}

size_t strcspn(const char *s, const char *list)
{
    size_t n = 0;
    if (!s || !list)
        return 0;
    while (s[n] && !strchr(list, s[n]))
        n++;
    return n;
}

/* The first call copies the string into a kernel buffer of 256 bytes (cut to fit). */
char *strtok(char *s, const char *list)
{
    /* One parse at a time: the tokens returned point into this buffer, and the next call with a
       string overwrites them. The caller's own string is not changed. */
    static char buffer[256];
    static char *next;
    if (s) {
        strncpy(buffer, s, sizeof(buffer) - 1);
        buffer[sizeof(buffer) - 1] = 0;
        next = buffer;
    }
    if (!next || !list)
        return 0;
    /* Runs of separators are skipped whole, so "a,,b" gives "a" and "b" with no empty token
       between. */
    next += strspn(next, list);
    if (!*next) {
        next = 0;
        return 0;
    }
    char *token = next;
    next += strcspn(next, list);
    /* The separator becomes the token's terminator. A token that reaches the end clears next, so
       later calls return null until a new string is given. */
    if (*next)
        *next++ = 0;
    else
        next = 0;
    return token;
}

char *strstr(const char *s, const char *sub)
{
    if (!s || !sub)
        return 0;
    size_t n = strlen(sub);
    for (; *s; s++)
        if (strncmp(s, sub, n) == 0)
            return (char *)s;
    /* An empty sub matches at once in the loop; this covers the case where s is empty too. */
    return n == 0 ? (char *)s : 0;
}

int toupper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

int tolower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

/* The value of a digit in bases up to 36, or 9999999 for anything else. */
int todigit(int c)
{
    c &= 0xFF;
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    /* Larger than any base, so parse_number's single test against the base also stops at
       non-digits. */
    return 9999999;
}

static int is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* Base 0 takes the prefix: 0x hex, 0o octal, 0b binary, else decimal; an explicit base
 * still skips its own prefix. */
static unsigned long parse_number(const char *s, char **end, int base, int allow_sign,
                                  int zero_is_octal)
{
    const char *p = s;
    int negative = 0;
    if (!s)
        return 0;
    while (is_space((u8)*p))
        p++;
    if (allow_sign && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    if (*p == '0') {
        /* A prefix counts only if it suits the base: "0b1" in base 16 is not binary but the digits
           0, B, 1, which make 177. */
        char c = (char)tolower((u8)p[1]);
        if ((base == 0 || base == 16) && c == 'x') {
            base = 16;
            p += 2;
        } else if ((base == 0 || base == 8) && c == 'o') {
            base = 8;
            p += 2;
        } else if ((base == 0 || base == 2) && c == 'b') {
            base = 2;
            /* Only atoi and atol ask for this: "010" is 8 for them, but 10 for strtol with base 0.
               The zero stays in place and is read as a digit. */
            p += 2;
        } else if (base == 0 && zero_is_octal) {
            base = 8;
        }
    }
    if (base == 0)
        base = 10;
    if (base < 2 || base > 36)
        base = 10;
    unsigned long value = 0;
    for (;;) {
        int d = todigit((u8)*p);
        if (d >= base)
            break;
        /* Too large a number wraps; there is no clamping to a limit. */
        value = value * (unsigned)base + (unsigned)d;
        p++;
    }
    if (end)
        *end = (char *)p;
    return negative ? (unsigned long)-(long)value : value;
}

long strtol(const char *s, char **end, int base)
{
    return (long)parse_number(s, end, base, 1, 0);
}

unsigned long strtoul(const char *s, char **end, int base)
{
    return parse_number(s, end, base, 0, 0);
}

int abs(int v)
{
    return v < 0 ? -v : v;
}

long labs(long v)
{
    return v < 0 ? -v : v;
}

/* Unlike the standard atoi this honours prefixes: "0x1F" gives 31. */
int atoi(const char *s)
{
    return (int)parse_number(s, 0, 0, 1, 1);
}

long atol(const char *s)
{
    return (long)parse_number(s, 0, 0, 1, 1);
}

char *atob(const char *s, int *value)
{
    /* Preset because parse_number returns on a null string without writing the end pointer. */
    char *end = (char *)s;
    long v = strtol(s, &end, 10);
    if (value)
        *value = (int)v;
    return end;
}

static void swap_bytes(u8 *a, u8 *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        u8 t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

/* Shell sort: no recursion and no heap, so it works before InitHeap and on small stacks. */
void qsort(void *base, size_t count, size_t width, int (*cmp)(const void *, const void *))
{
    u8 *b = base;
    if (!b || !cmp || width == 0 || count < 2)
        return;
    /* The gap halves down to 1 (10 elements: 5, 2, 1), and the last pass is a plain insertion
       sort, which guarantees the order. Testing j >= gap first keeps the unsigned j - gap from
       wrapping. Equal elements may change their relative order. */
    for (size_t gap = count / 2; gap > 0; gap /= 2)
        for (size_t i = gap; i < count; i++)
            for (size_t j = i; j >= gap && cmp(b + (j - gap) * width, b + j * width) > 0;
                 j -= gap)
                swap_bytes(b + (j - gap) * width, b + j * width, width);
}

/* Only searches; a missing key is not appended to the array. */
void *lsearch(const void *key, void *base, size_t count, size_t width,
              int (*cmp)(const void *, const void *))
{
    u8 *b = base;
    if (!b || !cmp)
        return 0;
    for (size_t i = 0; i < count; i++)
        if (cmp(key, b + i * width) == 0)
            return b + i * width;
    return 0;
}

/* The array must already be in ascending order under the same cmp, which gets the key as its first
   argument. Among equal elements, whichever is probed first is returned. */
void *bsearch(const void *key, const void *base, size_t count, size_t width,
              int (*cmp)(const void *, const void *))
{
    const u8 *b = base;
    size_t lo = 0;
    size_t hi = count;
    if (!b || !cmp)
        return 0;
    /* The candidates are lo up to but not including hi. Each miss drops mid itself, so the range
       shrinks until it is empty: with 5 elements, a key above element 2 sets lo to 3, and element
       4 is tried next. */
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int r = cmp(key, b + mid * width);
        if (r == 0)
            return (void *)(b + mid * width);
        if (r < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;
}
