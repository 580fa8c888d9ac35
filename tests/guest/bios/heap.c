/* Heap: InitHeap, malloc alignment and reuse, calloc, realloc, exhaustion. */
#include "bios_api.h"

static u8 s_heap[4096] __attribute__((aligned(4)));

int main(void)
{
    bios_InitHeap(s_heap, sizeof(s_heap));
    u8 *a = bios_malloc(10);
    u8 *b = bios_malloc(100);
    CHECK(1, a != b);
    CHECK(2, a && b && ((u32)a & 3) == 0 && ((u32)b & 3) == 0);
    CHECK(3, a >= s_heap && b + 100 <= s_heap + sizeof(s_heap) && (b >= a + 12 || a >= b + 100));
    bios_free(a);
    u8 *c = bios_malloc(8);
    CHECK(4, c == a); /* the freed block is reused */
    u32 *z = bios_calloc(16, 4);
    CHECK(5, z != 0);
    for (int i = 0; i < 16; i++)
        CHECK(6, z[i] == 0);
    for (int i = 0; i < 100; i++)
        b[i] = (u8)i;
    u8 *r = bios_realloc(b, 300);
    CHECK(7, r != 0);
    for (int i = 0; i < 100; i++)
        CHECK(8, r[i] == (u8)i);
    CHECK(9, bios_malloc(8192) == 0);
    bios_free(0); /* no effect */
    bios_free(c);
    bios_free(z);
    bios_free(r);
    CHECK(10, bios_malloc(3000) != 0); /* the blocks merged again */
    return GUEST_RESULT_PASS;
}
