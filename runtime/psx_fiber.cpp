/*
 * Gives each guest thread a host stack of its own with ucontext, and moves between those stacks
 * when the guest changes thread. A table of slots ties a guest TCB to its fiber.
 * psx_fiber_change_thread fills in the running thread's slot, finds or makes the target's, loads
 * the target's registers and switches. A new fiber starts in the trampoline and runs
 * psx_thread_fiber_entry, which dispatches the guest code, marks its slot finished and goes back
 * to the fiber that last switched to it.
 */
#include "runtime/psx_fiber.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

#include "debug/debug_server.h"
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_scheduler.h"
#include "runtime/traps.h"

struct PsxFiber {
  ucontext_t uc;
  // Null for a fiber made from the calling thread, which goes on using the stack it already has.
  void* stack;
  size_t stack_size;
  PsxFiberEntryFn entry;
  void* arg;
};

static PsxFiber* s_current = nullptr;
static PsxFiber* s_main_fiber = nullptr;
static PsxHostThread s_host_threads[PSX_HOST_THREAD_SLOTS];

// ---- The primitive ----

PsxFiber* psx_fiber_convert_thread(void) {
  if (s_current) return s_current;
  PsxFiber* f = (PsxFiber*)calloc(1, sizeof(PsxFiber));
  if (f) s_current = f;
  return f;
}

PsxFiber* psx_fiber_current(void) {
  return s_current;
}

static void psx_fiber_trampoline(unsigned hi, unsigned lo) {
  // makecontext passes int-sized arguments, so the pointer comes in two halves: 0x7F1234567890
  // arrives as hi 0x7F12 and lo 0x34567890.
  PsxFiber* f = (PsxFiber*)(((uintptr_t)hi << 32) | (uintptr_t)lo);
  f->entry(f->arg);
  // uc_link is null, so returning from here would end the host thread; an entry function must
  // switch away instead.
  fprintf(stderr, "psxtrelvik: fiber entry returned\n");
  abort();
}

// Only the signal mask and registers are taken from here: makecontext gives the context
// its own stack and entry before anything resumes it.
__attribute__((noinline)) static int capture_context(ucontext_t* uc) {
  return getcontext(uc);
}

PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntryFn entry, void* arg) {
  // A request of 0 or 8192 gives 8192 bytes; 8193 and up are used as given.
  const size_t size = stack_bytes < 8193 ? 8192 : stack_bytes;
  PsxFiber* f = (PsxFiber*)calloc(1, sizeof(PsxFiber));
  if (!f) return nullptr;
  f->stack = malloc(size);
  if (!f->stack || capture_context(&f->uc) != 0) {
    free(f->stack);
    free(f);
    return nullptr;
  }
  f->stack_size = size;
  f->entry = entry;
  f->arg = arg;
  f->uc.uc_stack.ss_sp = f->stack;
  f->uc.uc_stack.ss_size = size;
  f->uc.uc_link = nullptr;
  const uintptr_t p = (uintptr_t)f;
  makecontext(&f->uc, (void (*)(void))psx_fiber_trampoline, 2, (unsigned)(p >> 32),
              (unsigned)(p & 0xFFFFFFFFu));
  return f;
}

void psx_fiber_switch(PsxFiber* fiber) {
  if (!fiber || fiber == s_current) return;
  PsxFiber* from = s_current;
  // Set before the swap, which returns only once another fiber switches back; that switch has by
  // then set s_current to this fiber again.
  s_current = fiber;
  // With no current fiber there is nowhere to save the caller, and setcontext does not come back
  // to it.
  if (from)
    swapcontext(&from->uc, &fiber->uc);
  else
    setcontext(&fiber->uc);
}

// Must not be given the running fiber, whose stack is still in use.
void psx_fiber_destroy(PsxFiber* fiber) {
  if (!fiber) return;
  free(fiber->stack);
  free(fiber);
}

size_t psx_fiber_stack_size(PsxFiber* fiber) {
  return fiber ? fiber->stack_size : 0;
}

uint32_t psx_fiber_stack_kb(void) {
  static uint32_t s_kb = 0;
  if (s_kb == 0) {
    const char* v = getenv("PSX_FIBER_STACK_KB");
    if (!v || !v[0]) {
      s_kb = 1024;
    } else {
      unsigned long n = strtoul(v, nullptr, 10);
      // The minimum is 256, so 0 can stand for "not read yet". A setting of 64, or one that is no
      // number, gives 256; 2048 stays 2048.
      s_kb = n < 257 ? 256 : (uint32_t)n;
    }
  }
  return s_kb;
}

// ---- Host-thread slots ----

PsxHostThread* psx_find_host_thread(uint32_t tcb) {
  for (PsxHostThread& h : s_host_threads)
    if (h.in_use && h.tcb == tcb) return &h;
  return nullptr;
}

PsxHostThread* psx_alloc_host_thread(void) {
  for (PsxHostThread& h : s_host_threads) {
    // A finished thread keeps its slot in use, to be found again by its TCB.
    if (h.in_use) continue;
    memset(&h, 0, sizeof(h));
    h.in_use = 1;
    return &h;
  }
  trap_crash("BIOS thread fiber table full");
}

// ---- Threads on fibers ----

void psx_thread_fiber_entry(void* arg) {
  PsxHostThread* s = (PsxHostThread*)arg;
  CPUState* ctx = s->ctx;
  debug_server_log_thread_event(10, ctx, psx_sched_current_tcb(ctx), s->tcb, 0);
  psx_sched_set_current_tcb(ctx, s->tcb);
  // The switch here has already loaded these registers; they are loaded again for the return
  // value, the address to run from. Zero means there is nothing to run.
  const uint32_t r = psx_restore_context_from_tcb(ctx, s->tcb);
  if (r != 0) psx_dispatch(ctx, r);
  debug_server_log_thread_event(psx_get_in_exception() ? 26 : 13, ctx, s->tcb, 0, ctx->pc);
  debug_server_log_thread_event(11, ctx, s->tcb, 0, ctx->pc);
  // Makes the next change to this TCB build a new fiber instead of resuming this one past its end.
  s->finished = 1;
  if (s->return_fiber) {
    if (psx_sched_tcb_valid(ctx, s->return_tcb)) {
      psx_sched_set_current_tcb(ctx, s->return_tcb);
      psx_restore_context_from_tcb(ctx, s->return_tcb);
    }
    debug_server_log_thread_event(12, ctx, s->tcb, s->return_tcb, 0);
    psx_fiber_switch(s->return_fiber);
  }
  trap_crash("BIOS thread fiber returned with no scheduler target");
}

int psx_fiber_change_thread(CPUState* ctx, uint32_t target) {
  const uint32_t cur = psx_sched_current_tcb(ctx);
  ds_note_thread_switch();
  debug_server_log_thread_event(3, ctx, cur, target, ctx->pc);
  if (!psx_sched_tcb_valid(ctx, cur) || !psx_sched_tcb_valid(ctx, target)) {
    debug_server_log_thread_event(4, ctx, cur, target, ctx->pc);
    return traps_reload_current_thread(ctx);
  }
  if (cur == target) {
    debug_server_log_thread_event(5, ctx, cur, target, ctx->pc);
    ctx->pc = 0;
    return 0;
  }
  // Leaves before any slot or TCB has been touched.
  if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
  if (!s_main_fiber) {
    s_main_fiber = psx_fiber_convert_thread();
    if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
  }
  PsxFiber* self = s_current;
  PsxHostThread* h = psx_find_host_thread(cur);
  if (!h) h = psx_alloc_host_thread();
  h->tcb = cur;
  h->fiber = self;
  h->ctx = ctx;
  h->in_use = 1;
  // The first fiber runs on the host thread's own stack, so it is never destroyed with a slot.
  h->owned = self != s_main_fiber;
  h->finished = 0;
  bool saved = false;
  // The first word of the TCB decides: 0x4000 saves the registers, with ra passed along; 0x1000
  // marks the slot finished, so its fiber is not resumed later; any other value does neither.
  const uint32_t cur_state = ctx->read_word(cur);
  if (cur_state == 0x4000u) {
    psx_save_context_to_tcb(ctx, cur, ctx->gpr[31]);
    saved = true;
  } else if (cur_state == 0x1000u) {
    h->finished = 1;
    debug_server_log_thread_event(6, ctx, cur, target, ctx->pc);
  }
  PsxHostThread* g = psx_find_host_thread(target);
  if (ctx->read_word(target) != 0x4000u) {
    debug_server_log_thread_event(7, ctx, cur, target, ctx->pc);
    return traps_reload_current_thread(ctx);
  }
  if (!(g && g->fiber && !g->finished)) {
    // A finished fiber cannot free the stack it runs on, so that is done here, from another fiber.
    if (g && g->fiber && g->owned && g->fiber != s_current) psx_fiber_destroy(g->fiber);
    if (!g) g = psx_alloc_host_thread();
    g->tcb = target;
    g->ctx = ctx;
    g->return_fiber = nullptr;
    g->return_tcb = 0;
    g->owned = 1;
    g->finished = 0;
    // Widened before multiplying: 4194304 KB times 1024 would wrap to 0 in 32 bits.
    g->fiber = psx_fiber_create((size_t)psx_fiber_stack_kb() * 1024, psx_thread_fiber_entry, g);
    if (!g->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
  }
  // Rewritten at every switch, so a thread that ends goes back to whoever ran it last, not to
  // whoever started it.
  g->return_fiber = h->fiber;
  g->return_tcb = cur;
  psx_sched_set_current_tcb(ctx, target);
  psx_restore_context_from_tcb(ctx, target);
  debug_server_log_thread_event(8, ctx, cur, target, ctx->pc);
  psx_fiber_switch(g->fiber);

  // Running again: some thread switched back to this one.
  if (saved && psx_sched_tcb_valid(ctx, cur)) {
    psx_sched_set_current_tcb(ctx, cur);
    psx_restore_context_from_tcb(ctx, cur);
  }
  // Only the fiber that owns the exception's setjmp may take the jump, since its target frame lies
  // on that fiber's stack. The request is cleared first so that it is taken once.
  if (g_pending_exception_longjmp && s_current == g_exception_owner_fiber) {
    const int v = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    psx_exception_jump(v);
  }
  debug_server_log_thread_event(9, ctx, target, cur, ctx->pc);
  ctx->pc = 0;
  return 0;
}
