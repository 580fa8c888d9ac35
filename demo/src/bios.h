/* The kernel functions the demo calls: the VBlank event (root counter 3) and the
 * critical sections around its set-up. */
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

#endif /* DEMO_BIOS_H */
