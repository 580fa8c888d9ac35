// Host fibers for the BIOS's threads, used when the deterministic scheduler is off: each
// guest thread runs on a host stack of its own, switched cooperatively on the main thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu_state.h"

struct PsxFiber;  // a saved machine context with its stack
typedef void (*PsxFiberEntryFn)(void* arg);

PsxFiber* psx_fiber_convert_thread(void);  // the running fiber, made from the caller if none
PsxFiber* psx_fiber_current(void);         // null before the first conversion
// -> null when an allocation fails. Stacks are at least 8,192 bytes.
PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntryFn entry, void* arg);
void psx_fiber_switch(PsxFiber* fiber);  // nothing for null or the running fiber
void psx_fiber_destroy(PsxFiber* fiber);
size_t psx_fiber_stack_size(PsxFiber* fiber);  // 0 for the main thread's fiber
uint32_t psx_fiber_stack_kb(void);             // PSX_FIBER_STACK_KB, read once

// The binding of guest TCBs to fibers: 32 slots, never freed.
struct PsxHostThread {
  uint32_t tcb;
  PsxFiber* fiber;
  PsxFiber* return_fiber;
  uint32_t return_tcb;
  CPUState* ctx;
  uint32_t in_use;
  uint32_t owned;
  uint32_t finished;
};
inline constexpr uint32_t PSX_HOST_THREAD_SLOTS = 32;
PsxHostThread* psx_find_host_thread(uint32_t tcb);
PsxHostThread* psx_alloc_host_thread(void);  // stops the run when all slots are taken
void psx_thread_fiber_entry(void* slot);

// ChangeThread to target outside an exception with host fibers; -> as psx_syscall.
int psx_fiber_change_thread(CPUState* ctx, uint32_t target);
