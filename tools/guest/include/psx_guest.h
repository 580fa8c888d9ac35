/* What every guest program shares: the report block through which it hands its result
 * to the machine that ran it, and the helpers of the guest runtime. Usable from C and
 * from assembly (.S). The layout is described in tools/guest/README.md. */
#ifndef PSX_GUEST_H
#define PSX_GUEST_H

#define GUEST_REPORT_ADDR 0x8000F000 /* start of the report block */
#define GUEST_RESULT_ADDR 0x8000F000 /* main's return value, stored by crt0 */
#define GUEST_DONE_ADDR   0x8000F004 /* GUEST_DONE_MAGIC once the result is final */
#define GUEST_DETAIL_ADDR 0x8000F008 /* free for the program: e.g. the first failing check */
#define GUEST_TEXT_ADDR   0x8000F010 /* NUL-terminated text the program leaves behind */
#define GUEST_TEXT_SIZE   240
#define GUEST_DATA_ADDR   0x8000F100 /* words of the program's own choosing */
#define GUEST_DATA_SIZE   0x700

/* Reads as "DONE" in a byte dump of RAM. */
#define GUEST_DONE_MAGIC  0x454E4F44

/* A result a program may use to say that all its checks passed. */
#define GUEST_RESULT_PASS 0x600D0000

#ifndef __ASSEMBLER__

typedef __SIZE_TYPE__ size_t;

#define GUEST_WORD(addr) (*(volatile unsigned int *)(addr))

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);

/* Copies s (cut to fit) into the report block's text area. */
static inline void guest_report_text(const char *s)
{
    volatile char *out = (volatile char *)GUEST_TEXT_ADDR;
    size_t i = 0;
    for (; i + 1 < GUEST_TEXT_SIZE && s[i] != 0; i++)
        out[i] = s[i];
    out[i] = 0;
}

static inline void guest_report_detail(unsigned int value)
{
    GUEST_WORD(GUEST_DETAIL_ADDR) = value;
}

static inline void guest_report_data(unsigned int index, unsigned int value)
{
    if (index < GUEST_DATA_SIZE / 4)
        GUEST_WORD(GUEST_DATA_ADDR + 4 * index) = value;
}

#endif /* __ASSEMBLER__ */

#endif /* PSX_GUEST_H */
