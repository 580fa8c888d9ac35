/* The kernel functions the demo calls: the VBlank event (root counter 3) and the
 * critical sections around its set-up, the pads, and files on memory card 1 ("bu00:"). */
#ifndef DEMO_BIOS_H
#define DEMO_BIOS_H

#include "hw.h"

/* VBlank is root counter 3; its event class is the counter's descriptor. */
#define RCNT_VBLANK   0xF2000003u
#define EVENT_INTR    0x0002u /* the counter's "interrupt" event kind */
#define EVENT_MODE_READY 0x2000u /* the event becomes ready; WaitEvent/TestEvent consume it */

u32 bios_OpenEvent(u32 class_id, u32 kind, u32 mode, void (*func)(void));
int bios_EnableEvent(u32 event);
int bios_WaitEvent(u32 event);
int bios_StartRCnt(u32 counter);
int bios_ChangeClearRCnt(u32 counter, int flag);
void bios_EnterCriticalSection(void);
void bios_ExitCriticalSection(void);
/* Pad buffers the kernel fills at every VBlank once StartPAD ran. */
int bios_InitPAD(u8 *buf1, u32 size1, u8 *buf2, u32 size2);
int bios_StartPAD(void);

/* Files on the memory cards; open's mode bits 16-31 give a new file's size in blocks. */
int bios_open(const char *name, u32 mode);
int bios_read(int fd, void *dst, u32 len);
int bios_write(int fd, const void *src, u32 len);
int bios_close(int fd);
int bios_InitCARD(int pad_enable);
int bios_StartCARD(void);
int bios_bu_init(void);

#endif /* DEMO_BIOS_H */
