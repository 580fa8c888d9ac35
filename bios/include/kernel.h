/* The kernel's functions as the rest of the BIOS sees them. The kernel runs from RAM
 * (KSEG0); the boot code runs from ROM (KSEG1) and the shell from RAM at 0x30000, too
 * far for a direct jump either way, so those parts define BIOS_PART_ROM / BIOS_PART_SHELL
 * before including this header and call across through a register. */
#ifndef BIOS_KERNEL_H
#define BIOS_KERNEL_H

#include "bios_layout.h"
#include "bios_hw.h"
#include <stdarg.h>

/* Gives the BIOS parts one common view of the kernel: fixed-width types, the structures whose
   layout is shared with guest programs or control blocks, and the prototypes grouped by the source
   that defines them. KAPI marks the functions that can be called from a distant address region.
   Functions without it are declared for ordinary near calls. The card functions build on the sio_
   calls, the event calls and the string functions declared here. */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char s8;
typedef short s16;
typedef int s32;
/* Taken from the compiler so that memcpy, strlen and the others match the types it expects for its
   built-in functions. */
typedef __SIZE_TYPE__ size_t;

#if defined(BIOS_PART_ROM)
/* A MIPS jal keeps the top four address bits of the program counter, so code at 0xBFC00000 cannot
   reach a kernel function at 0x80000500 with it. long_call loads the full address into a register
   and jumps through that. */
#define KAPI __attribute__((long_call))
#else
#define KAPI
#endif

/* The address must be a multiple of four, since the CPU raises an address error on an unaligned
   word access. */
#define RAM32(a) (*(volatile u32 *)(a))

/* setjmp buffer: ra, sp, fp, s0..s7, gp. */
typedef u32 jmp_buf[12];

/* An interrupt-chain element, as SysEnqIntRP takes it. */
struct intr_elem {
    /* Field order is part of the interface: next sits at offset 0, func2 at 4 and func1 at 8, so
       func2 comes before func1 in memory. */
    struct intr_elem *next;
    u32 (*func2)(u32);
    u32 (*func1)(void);
    u32 unused;
};

/* Seven words, 28 bytes, which must equal EVCB_SIZE. The two unused words keep that size, so
   removing them would shift every later block in an array of these. The EV_ constants in
   bios_layout.h give the values of status and mode. */
struct evcb {
    u32 class_id;
    u32 status;
    u32 kind;
    u32 mode;
    void (*func)(void);
    u32 unused[2];
};

/* The first 0x3C bytes of a PS-X EXE header from pc0 on, as Load and Exec use them. */
struct exe_header {
    /* Fifteen words make the 0x3C bytes, with the stack fields at offset 0x20. The fields follow
       the file's own header, so none may be moved or inserted. */
    u32 pc0;
    u32 gp0;
    u32 t_addr;
    u32 t_size;
    u32 d_addr;
    u32 d_size;
    u32 b_addr;
    u32 b_size;
    u32 s_addr;
    u32 s_size;
    u32 saved_sp, saved_fp, saved_gp, saved_ra, saved_s0;
};

/* Forty bytes, filled by both the disc and the card searches. For a card file, name takes at most
   19 characters so that a zero always ends it, and sector is the first block times 64: block 3
   gives 192. */
struct direntry {
    char name[20];
    u32 attr;
    u32 size;
    struct direntry *next;
    u32 sector;
    u32 reserved;
};

/* ---- entry.S ---- */
KAPI void ReturnFromException(void) __attribute__((noreturn));
/* Returns 0 when called directly and a nonzero value when longjmp comes back to it. The buffer is
   usable only while the function that called setjmp has not returned. */
KAPI int setjmp(jmp_buf buf);
KAPI void longjmp(jmp_buf buf, int value) __attribute__((noreturn));
KAPI void FlushCache(void);
KAPI int EnterCriticalSection(void);
KAPI void ExitCriticalSection(void);
KAPI int Exec(struct exe_header *header, int arg0, int arg1);
KAPI u32 change_thread_syscall(u32 tcb);
KAPI u32 k_sr_get(void);
KAPI void k_sr_set(u32 sr);
/* Pair each call with k_irq_restore and pass back the value returned here. Restoring the old SR,
   rather than simply enabling interrupts, lets such sections nest. */
KAPI u32 k_irq_save(void);          /* clears SR.IEc, returns the old SR */
KAPI void k_irq_restore(u32 sr);
void exc_entry(void);
void a0_dispatch(void);
void b0_dispatch(void);
void c0_dispatch(void);
void a0_unimplemented(void);
void b0_unimplemented(void);
void c0_unimplemented(void);
/* Declared as an array so that the name yields the address itself instead of loading a word from
   it. */
extern u32 exc_stack_top[];

/* ---- tables.c ---- */
extern void *a0_table[A0_COUNT];
extern void *b0_table[B0_COUNT];
extern void *c0_table[C0_COUNT];

/* ---- exception.c ---- */
void exception_main(void) __attribute__((noreturn));
KAPI int SysEnqIntRP(int priority, struct intr_elem *elem);
KAPI int SysDeqIntRP(int priority, struct intr_elem *elem);
KAPI void EnqueueTimerAndVblankIrqs(int priority);
KAPI void EnqueueSyscallHandler(int priority);
KAPI void InitDefInt(int priority);
KAPI int SetIrqAutoAck(int irq, int flag);
KAPI u32 *ResetEntryInt(void);
KAPI void HookEntryInt(u32 *buf);
KAPI void InstallExceptionHandlers(void);
KAPI u32 k_install_vectors(void);
void exception_reset_chains(void);
u32 *k_current_tcb(void);

/* ---- events.c ---- */
KAPI int DeliverEvent(u32 class_id, u32 kind);
KAPI int UnDeliverEvent(u32 class_id, u32 kind);
KAPI u32 OpenEvent(u32 class_id, u32 kind, u32 mode, void (*func)(void));
KAPI int CloseEvent(u32 event);
KAPI int WaitEvent(u32 event);
KAPI int TestEvent(u32 event);
KAPI int EnableEvent(u32 event);
KAPI int DisableEvent(u32 event);
KAPI int get_free_EvCB_slot(void);

/* ---- threads.c ---- */
KAPI u32 OpenThread(u32 pc, u32 sp, u32 gp);
KAPI int CloseThread(u32 handle);
KAPI int ChangeThread(u32 handle);
KAPI int get_free_TCB_slot(void);
u32 k_tcb_address(u32 handle);

/* ---- memory.c ---- */
KAPI void InitHeap(void *addr, u32 size);
KAPI void *malloc(u32 size);
KAPI void free(void *ptr);
KAPI void *calloc(u32 count, u32 size);
KAPI void *realloc(void *ptr, u32 size);
KAPI void *alloc_kernel_memory(u32 size);
KAPI void free_kernel_memory(void *ptr);
KAPI void SysInitMemory(void *addr, u32 size);
void k_kernel_memory_reset(void);

/* ---- string.c ---- */
KAPI void *memcpy(void *dst, const void *src, size_t n);
KAPI void *memset(void *dst, int c, size_t n);
KAPI void *memmove(void *dst, const void *src, size_t n);
KAPI int memcmp(const void *a, const void *b, size_t n);
KAPI void *memchr(const void *s, int c, size_t n);
/* Takes the source first, the opposite of memcpy and memmove. */
KAPI void *bcopy(const void *src, void *dst, size_t n);
KAPI void *bzero(void *dst, size_t n);
KAPI int bcmp(const void *a, const void *b, size_t n);
KAPI size_t strlen(const char *s);
KAPI char *strcpy(char *dst, const char *src);
/* The card code passes names of up to 20 characters into a 20-byte field, so it does not count on
   a terminator there and puts one in its own 21-byte buffers. */
KAPI char *strncpy(char *dst, const char *src, size_t n);
KAPI char *strcat(char *dst, const char *src);
KAPI char *strncat(char *dst, const char *src, size_t n);
KAPI int strcmp(const char *a, const char *b);
KAPI int strncmp(const char *a, const char *b, size_t n);
KAPI char *strchr(const char *s, int c);
KAPI char *strrchr(const char *s, int c);
KAPI char *strpbrk(const char *s, const char *list);
KAPI size_t strspn(const char *s, const char *list);
KAPI size_t strcspn(const char *s, const char *list);
KAPI char *strtok(char *s, const char *list);
KAPI char *strstr(const char *s, const char *sub);
KAPI int toupper(int c);
KAPI int tolower(int c);
KAPI int todigit(int c);
KAPI long strtol(const char *s, char **end, int base);
KAPI unsigned long strtoul(const char *s, char **end, int base);
KAPI int abs(int v);
KAPI long labs(long v);
KAPI int atoi(const char *s);
KAPI long atol(const char *s);
KAPI char *atob(const char *s, int *value);
KAPI void qsort(void *base, size_t count, size_t width, int (*cmp)(const void *, const void *));
KAPI void *lsearch(const void *key, void *base, size_t count, size_t width,
                   int (*cmp)(const void *, const void *));
KAPI void *bsearch(const void *key, const void *base, size_t count, size_t width,
                   int (*cmp)(const void *, const void *));
int k_strcasecmp(const char *a, const char *b);

/* ---- printf.c ---- */
KAPI int printf(const char *fmt, ...);
/* The caller starts and ends ap, and must not fetch further arguments from it after the call. */
KAPI int k_vprintf(const char *fmt, va_list ap);
KAPI int puts(const char *s);
KAPI int putchar(int c);
KAPI int getchar(void);
KAPI char *gets(char *dst);
KAPI void tty_write(const char *s, u32 len);

/* ---- timers.c ---- */
KAPI int init_timer(u32 t, u32 reload, u32 flags);
KAPI int get_timer(u32 t);
KAPI int enable_timer_irq(u32 t);
KAPI int disable_timer_irq(u32 t);
KAPI int restart_timer(u32 t);
KAPI int ChangeClearRCnt(u32 t, int flag);
void timers_reset(void);
extern struct intr_elem rcnt_elem;

/* ---- pads.c ---- */
KAPI int InitPAD(u8 *buf1, u32 size1, u8 *buf2, u32 size2);
KAPI int StartPAD(void);
KAPI int StopPAD(void);
KAPI int PAD_init(u32 type, u32 *button_dest, u32 unused1, u32 unused2);
KAPI u32 PAD_dr(void);
KAPI int ChangeClearPad(int flag);
void pads_reset(void);
/* Begins an exchange with the port that ctrl selects. The card code forms ctrl as 0x1003 | slot <<
   13, so slot 1 gives 0x3003, and it calls sio_deselect even when selection or a later byte
   failed. */
int sio_select(u16 ctrl);
/* Sends one byte and stores the one received through in; a zero result makes the card code abandon
   the command. That code passes more as 1 for each byte but the last of a command, where it passes
   0. */
int sio_exchange(u16 ctrl, u8 out, u8 *in, int more);
void sio_deselect(void);
void pads_reenqueue(void);

/* ---- cdrom.c ---- */
KAPI int CdInit(void);                  /* _96_init */
KAPI int CdRemove(void);                /* _96_remove */
KAPI int CdReadSector(int count, u32 lba, void *dst);
KAPI int CdGetStatus(void);
KAPI int cd_disc_present(void);
void cd_reenqueue(void);
void cd_reset_state(void);

/* ---- iso9660.c ---- */
int iso_mount(void);
int iso_lookup(const char *path, u32 *lba, u32 *size);
KAPI int iso_stat(const char *path, u32 *lba, u32 *size, int *is_dir);
/* The codes come from boot_problem.h, whose list also supplies the words shown to the player. */
KAPI int iso_last_error(void);     /* why the last walk failed: a BOOT_PROBLEM_ code or 0 */
KAPI u32 iso_volume_sectors(void); /* 0 when the volume descriptor gives no size */
KAPI int iso_extent_ok(u32 lba, u32 size);
int iso_set_cwd(const char *path);
int iso_find_first(const char *path, struct direntry *de);
int iso_find_next(struct direntry *de);
void iso_forget(void);

/* ---- files.c ---- */
KAPI int open(const char *name, u32 mode);
KAPI int lseek(int fd, s32 offset, int whence);
KAPI int read(int fd, void *dst, u32 len);
KAPI int write(int fd, const void *src, u32 len);
KAPI int close(int fd);
KAPI int ioctl(int fd, u32 cmd, u32 arg);
KAPI int isatty(int fd);
KAPI int getc(int fd);
KAPI int putc(int c, int fd);
KAPI int cd(const char *path);
KAPI struct direntry *firstfile(const char *name, struct direntry *de);
KAPI struct direntry *nextfile(struct direntry *de);
KAPI int get_errno(void);
KAPI int get_error(int fd);
KAPI int testdevice(const char *name);
KAPI int CdGetLbn(const char *name);
KAPI void InstallDevices(int ttyflag);
void files_reset(void);

/* ---- card.c ---- */
#define CARD_MODE_CREATE   0x200
/* card_open returns these numbers directly and 0 for success, so none of them may be zero. */
#define CARD_ERR_NOT_FOUND 0x02
#define CARD_ERR_GENERAL   0x10
#define CARD_ERR_EXISTS    0x11
#define CARD_ERR_NO_SPACE  0x1C
int card_slot_of(const char *name);
/* With CARD_MODE_CREATE set, the upper half of mode is the number of blocks, and 0 counts as 1:
   0x00020200 creates a file of two blocks, 16384 bytes. first_block and size are written only on
   success. */
int card_open(int slot, const char *path, u32 mode, u32 *first_block, u32 *size);
/* Length is cut at the end of the file: with size 8192, *pos 8064 and len 256, one sector moves
   and 128 is returned. *pos advances after each good sector, so after a failure it stands at the
   failed sector although the result is -1. A misaligned call or a position at the end returns
   without delivering an event. */
int card_transfer(int slot, u32 first_block, u32 size, u32 *pos, u8 *buf, u32 len, int writing);
/* Starts the single search that card_nextfile continues. Slot, pattern and next block are kept in
   static variables, so another call here replaces a search in progress; an empty path matches
   every file. */
struct direntry *card_firstfile(int slot, const char *path, struct direntry *de);
struct direntry *card_nextfile(struct direntry *de);
/* Returns 1 only when the whole chain is marked. After a 0, frames at the start of the chain may
   already be marked deleted. */
int card_erase(int slot, const char *path);
/* Writes sectors 0 to 63 in order and returns 0 at the first failure, leaving the earlier ones
   written. */
int card_format(int slot);
KAPI int InitCARD(int pad_enable);
KAPI int StartCARD(void);
KAPI int StopCARD(void);
KAPI int bu_init(void);
/* A result of 1 means only that the sector number was below 0x400 and the transfer was tried.
   Whether it worked is told by the event and by card_status. Bit 4 of port selects the slot, so
   0x10 is slot 1. */
KAPI int card_write(u32 port, u32 sector, u8 *src);
KAPI int card_read(u32 port, u32 sector, u8 *dst);
KAPI int new_card(void);
KAPI int card_status(int slot);
KAPI int card_chan(void);
/* Returns 1 even when no card answers; the event carries the outcome. With card_auto on, a card
   that answers without a valid header is formatted here, which wipes its directory. */
KAPI int card_info(u32 port);
KAPI int card_load(u32 port);
KAPI int card_auto(int flag);
KAPI int erase(const char *name);
KAPI int format(const char *name);
void card_reset(void);

/* ---- exec.c ---- */
KAPI int LoadTest(const char *name, struct exe_header *header);
KAPI int Load(const char *name, struct exe_header *header);
KAPI int LoadExec(const char *name, u32 stack_base, u32 stack_offset);
KAPI u32 k_checked_stack(u32 stack);

/* ---- gpu.c ---- */
KAPI void SendGP1Command(u32 cmd);
KAPI int GPU_cw(u32 cmd);
KAPI int GPU_cwp(const u32 *src, int count);
KAPI void send_gpu_linked_list(const void *src);
KAPI u32 gpu_abort_dma(void);
KAPI u32 GetGPUStatus(void);
KAPI int gpu_sync(void);
KAPI u32 GPU_dw(u32 x, u32 y, u32 w, u32 h, const u32 *src);
KAPI u32 gpu_send_dma(u32 x, u32 y, u32 w, u32 h, const void *src);

/* ---- misc.c ---- */
KAPI void kernel_init(void);
KAPI void SetConf(u32 evcb_count, u32 tcb_count, u32 stacktop);
KAPI void GetConf(u32 *evcb_count, u32 *tcb_count, u32 *stacktop);
KAPI int rand(void);
KAPI void srand(u32 seed);
KAPI u32 GetSystemInfo(u32 index);
KAPI void SetMem(u32 megabytes);
/* Because of noreturn the compiler may drop whatever follows a call, so the definition must never
   come back. */
KAPI void SystemError(u32 type, u32 code) __attribute__((noreturn));
KAPI void SystemErrorUnresolvedException(void) __attribute__((noreturn));
KAPI void k_exit(int code) __attribute__((noreturn));
KAPI u32 kernel_unimplemented(u32 number, u32 vector);
KAPI void *GetB0Table(void);
KAPI void *GetC0Table(void);
KAPI u32 return_zero(void);
u32 k_stacktop(void);

#endif /* BIOS_KERNEL_H */
