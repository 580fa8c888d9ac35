/* The BIOS functions the bios guest programs call (stubs in tools/guest/bios_calls.S), and
 * a check helper: CHECK(n, cond) stops at the first failing condition and reports its
 * number. */
#ifndef GUEST_BIOS_API_H
#define GUEST_BIOS_API_H

#include "psx_guest.h"

typedef unsigned int u32;
typedef unsigned char u8;

unsigned int bios_strlen(const char *s);
int bios_strcmp(const char *a, const char *b);
int bios_strncmp(const char *a, const char *b, unsigned int n);
char *bios_strcpy(char *d, const char *s);
char *bios_strncpy(char *d, const char *s, unsigned int n);
char *bios_strcat(char *d, const char *s);
char *bios_strchr(const char *s, int c);
char *bios_strrchr(const char *s, int c);
char *bios_strstr(const char *s, const char *sub);
long bios_strtol(const char *s, char **end, int base);
int bios_atoi(const char *s);
int bios_toupper(int c);
void *bios_memcpy(void *d, const void *s, unsigned int n);
void *bios_memset(void *d, int c, unsigned int n);
void *bios_memmove(void *d, const void *s, unsigned int n);
int bios_memcmp(const void *a, const void *b, unsigned int n);
int bios_rand(void);
void bios_srand(u32 seed);
void *bios_malloc(u32 size);
void bios_free(void *p);
void *bios_calloc(u32 n, u32 size);
void *bios_realloc(void *p, u32 size);
void bios_InitHeap(void *addr, u32 size);
int bios_printf(const char *fmt, ...);
u32 bios_unused_a0(void);

int bios_SetRCnt(u32 counter, u32 target, u32 flags);
int bios_GetRCnt(u32 counter);
int bios_StartRCnt(u32 counter);
int bios_StopRCnt(u32 counter);
int bios_ResetRCnt(u32 counter);
int bios_DeliverEvent(u32 class_id, u32 kind);
/* Returns 0xF1000000 | table index, or 0xFFFFFFFF when the table is full. A new event starts
   disabled and misses deliveries until EnableEvent. */
u32 bios_OpenEvent(u32 class_id, u32 kind, u32 mode, void (*func)(void));
int bios_CloseEvent(u32 event);
/* A ready event gives 1 and goes back to enabled. A callback event gives 0. */
int bios_WaitEvent(u32 event);
/* Reading a ready event consumes it: after one delivery the first call gives 1 and the next 0. */
int bios_TestEvent(u32 event);
int bios_EnableEvent(u32 event);
int bios_DisableEvent(u32 event);
int bios_UnDeliverEvent(u32 class_id, u32 kind);
u32 bios_OpenThread(u32 pc, u32 sp, u32 gp);
int bios_CloseThread(u32 handle);
int bios_ChangeThread(u32 handle);
/* The BIOS keeps both addresses and writes pad data there after the call returns, so the buffers
   must outlive the polling. */
int bios_InitPAD(u8 *buf1, u32 size1, u8 *buf2, u32 size2);
int bios_StartPAD(void);
int bios_StopPAD(void);
int bios_ChangeClearPad(int flag);
int bios_ChangeClearRCnt(u32 counter, int flag);

/* Files and memory cards. */
struct direntry {
    /* The BIOS relies on this layout, so order and sizes must stay: 20 bytes of name and five
       words, 40 bytes in all, with next at offset 28. */
    char name[20];
    u32 attr;
    u32 size;
    struct direntry *next;
    u32 sector;
    u32 reserved;
};
int bios_open(const char *name, u32 mode);
int bios_lseek(int fd, int offset, int whence);
int bios_read(int fd, void *dst, u32 len);
int bios_write(int fd, const void *src, u32 len);
int bios_close(int fd);
int bios_get_errno(void);
struct direntry *bios_firstfile(const char *name, struct direntry *de);
struct direntry *bios_nextfile(struct direntry *de);
int bios_erase(const char *name);
int bios_format(const char *name);
int bios_InitCARD(int pad_enable);
int bios_StartCARD(void);
int bios_StopCARD(void);
int bios_bu_init(void);
int bios_card_info(u32 port);
int bios_card_load(u32 port);
int bios_card_write(u32 port, u32 sector, const u8 *src);
int bios_card_read(u32 port, u32 sector, u8 *dst);
int bios_card_status(int slot);
/* Returns the number of sectors read, so a count of 0 gives 0. A dst that is not word aligned
   gives -1. Each sector takes 2048 bytes of dst. */
int bios_CdReadSector(int count, u32 lba, void *dst);
int bios_EnterCriticalSection(void);
void bios_ExitCriticalSection(void);

/* The interrupt chains and the exception return (stubs in chain_calls.S). An element's func1
 * runs at each interrupt; a nonzero result goes to func2. */
struct intr_elem {
    /* The BIOS links elements through this field, so an element must stay in memory, unmoved,
       until it is dequeued. func2 comes before func1 in memory although it runs second. */
    struct intr_elem *next;
    u32 (*func2)(u32);
    u32 (*func1)(void);
    u32 unused;
};
int bios_SysEnqIntRP(int priority, struct intr_elem *elem);
int bios_SysDeqIntRP(int priority, struct intr_elem *elem);
/* Resumes the thread from the state saved in its TCB, so a handler sets the saved EPC first. Code
   after the call does not run. */
int bios_ReturnFromException(void);

/* Volatile makes each use a real access, since BIOS calls change these words between reads. The
   address must be word aligned, and the result can also be assigned to. */
#define KWORD(addr) (*(volatile u32 *)(addr))

/* Returns from the enclosing function, so clean-up further down is skipped on a failure. n must be
   nonzero, as PASS | 0 is the pass result, and it is evaluated twice. In a loop, CHECK(2 + 4 * i,
   ...) reports 6 for i = 1. */
#define CHECK(n, cond)                                   \
    do {                                                 \
        if (!(cond)) {                                   \
            guest_report_detail(n);                      \
            return GUEST_RESULT_PASS | (n);              \
        }                                                \
    } while (0)

#endif /* GUEST_BIOS_API_H */
