/* The two allocators: the program's heap (InitHeap/malloc/free/calloc/realloc) and the
 * kernel's control-block arena (alloc_kernel_memory). Both are first-fit over blocks
 * with a one-word header: the block size in bytes (header included, a multiple of 4),
 * bit 0 set while the block is free. Neighbouring free blocks merge as malloc walks. */
#include "kernel.h"

struct heap {
    u32 base;
    u32 end;
};

static struct heap s_user_heap;
static struct heap s_kernel_heap;

extern char __kbss_end[];

static void heap_init(struct heap *h, u32 addr, u32 size)
{
    u32 base = (addr + 3) & ~3u;
    u32 end = (addr + size) & ~3u;
    if (end <= base || end - base < 8) {
        h->base = h->end = 0;
        return;
    }
    h->base = base;
    h->end = end;
    RAM32(base) = (end - base) | 1;
}

static void *heap_alloc(struct heap *h, u32 size)
{
    if (!h->base || size > 0x7FFFFFF0)
        return 0;
    u32 need = ((size + 3) & ~3u) + 4;
    if (need < 8)
        need = 8;
    u32 p = h->base;
    while (p < h->end) {
        u32 word = RAM32(p);
        u32 len = word & ~3u;
        if (len < 4 || len > h->end - p)
            return 0; /* a header was overwritten: refuse rather than walk off */
        if (word & 1) {
            /* merge the free blocks that follow */
            while (p + len < h->end) {
                u32 next = RAM32(p + len);
                u32 next_len = next & ~3u;
                if (!(next & 1) || next_len < 4 || next_len > h->end - (p + len))
                    break;
                len += next_len;
            }
            RAM32(p) = len | 1;
            if (len >= need) {
                if (len - need >= 8) {
                    RAM32(p + need) = (len - need) | 1;
                    len = need;
                }
                RAM32(p) = len;
                return (void *)(p + 4);
            }
        }
        p += len;
    }
    return 0;
}

static int heap_owns(const struct heap *h, u32 ptr)
{
    return h->base && ptr >= h->base + 4 && ptr < h->end && (ptr & 3) == 0;
}

static void heap_free(struct heap *h, void *ptr)
{
    u32 p = (u32)ptr;
    if (!heap_owns(h, p))
        return;
    RAM32(p - 4) |= 1;
}

static u32 heap_block_size(void *ptr)
{
    return (RAM32((u32)ptr - 4) & ~3u) - 4;
}

void InitHeap(void *addr, u32 size)
{
    heap_init(&s_user_heap, (u32)addr, size);
}

void *malloc(u32 size)
{
    return heap_alloc(&s_user_heap, size);
}

void free(void *ptr)
{
    heap_free(&s_user_heap, ptr);
}

void *calloc(u32 count, u32 size)
{
    if (size && count > 0xFFFFFFFFu / size)
        return 0;
    void *p = heap_alloc(&s_user_heap, count * size);
    if (p)
        memset(p, 0, count * size);
    return p;
}

/* Copies only what the old block held (the console copies the new size, reading past the
 * old block). */
void *realloc(void *ptr, u32 size)
{
    if (!ptr)
        return malloc(size);
    if (!heap_owns(&s_user_heap, (u32)ptr))
        return 0;
    if (size == 0) {
        free(ptr);
        return 0;
    }
    void *p = malloc(size);
    if (!p)
        return 0;
    u32 old = heap_block_size(ptr);
    memcpy(p, ptr, old < size ? old : size);
    free(ptr);
    return p;
}

void *alloc_kernel_memory(u32 size)
{
    return heap_alloc(&s_kernel_heap, size);
}

void free_kernel_memory(void *ptr)
{
    heap_free(&s_kernel_heap, ptr);
}

/* The game patch area 0xDF80..0xDFFF stays outside every block: a used block covers it,
 * with its header just below. */
static void kernel_heap_reserve_patch_area(struct heap *h)
{
    u32 lo = PATCH_AREA_LO - 4;
    u32 hi = PATCH_AREA_HI;
    if (lo < h->base + 8 || hi > h->end - 8)
        return;
    RAM32(h->base) = (lo - h->base) | 1;
    RAM32(lo) = hi - lo;
    RAM32(hi) = (h->end - hi) | 1;
}

void SysInitMemory(void *addr, u32 size)
{
    heap_init(&s_kernel_heap, (u32)addr, size);
    kernel_heap_reserve_patch_area(&s_kernel_heap);
}

/* The arena runs from the end of the kernel's variables to 0xF000. */
void k_kernel_memory_reset(void)
{
    u32 start = ((u32)__kbss_end + 15) & ~15u;
    SysInitMemory((void *)start, KMEM_END - start);
}
