/* Memory and string functions. GCC emits calls to memcpy, memset and memmove even in
 * freestanding code, so every guest program links these: plain C, compiled for the
 * R3000A with the guest flags (never taken from the cross compiler's own libraries). */

typedef __SIZE_TYPE__ guest_size_t;
typedef __UINTPTR_TYPE__ guest_uintptr_t;
/* Word access to byte buffers: may_alias keeps the optimiser from reordering it away. */
typedef unsigned int __attribute__((__may_alias__)) guest_word_t;

void *memcpy(void *dst, const void *src, guest_size_t n)
{
    unsigned char *d = (unsigned char *)dst;
    const unsigned char *s = (const unsigned char *)src;
    if ((((guest_uintptr_t)d | (guest_uintptr_t)s) & 3) == 0) {
        for (; n >= 4; n -= 4, d += 4, s += 4)
            *(guest_word_t *)d = *(const guest_word_t *)s;
    }
    for (; n != 0; n--)
        *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, guest_size_t n)
{
    unsigned char *d = (unsigned char *)dst;
    const unsigned char *s = (const unsigned char *)src;
    if ((guest_uintptr_t)d - (guest_uintptr_t)s >= n)
        return memcpy(dst, src, n); /* no overlap that a forward copy would trample */
    while (n != 0) {
        n--;
        d[n] = s[n];
    }
    return dst;
}

void *memset(void *dst, int c, guest_size_t n)
{
    unsigned char *d = (unsigned char *)dst;
    unsigned char b = (unsigned char)c;
    for (; n != 0 && ((guest_uintptr_t)d & 3) != 0; n--)
        *d++ = b;
    if (n >= 4) {
        guest_word_t w = b * 0x01010101u;
        for (; n >= 4; n -= 4, d += 4)
            *(guest_word_t *)d = w;
    }
    for (; n != 0; n--)
        *d++ = b;
    return dst;
}

int memcmp(const void *a, const void *b, guest_size_t n)
{
    const unsigned char *p = (const unsigned char *)a;
    const unsigned char *q = (const unsigned char *)b;
    for (; n != 0; n--, p++, q++) {
        if (*p != *q)
            return *p < *q ? -1 : 1;
    }
    return 0;
}

guest_size_t strlen(const char *s)
{
    const char *p = s;
    while (*p != 0)
        p++;
    return (guest_size_t)(p - s);
}
