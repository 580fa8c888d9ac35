/*
 * Runs guest threads from one host loop, which dispatches guest code at a resume address and
 * decides what follows when that code returns or jumps out with psx_scheduler_escape. The decision
 * travels in g_sched_escape, filled in either before the jump or by the loop itself for its next
 * pass. A thread's registers live in the CPUState while it runs and are kept in its 192-byte
 * control block in guest memory otherwise. An escape is accepted only while g_in_scheduler_run is
 * set, since the jump needs the loop's live frame.
 */
#include "runtime/psx_scheduler.h"

#include <stdarg.h>
#include <stdio.h>

#include "debug/debug_server.h"
#include "debug/frame_count.h"
#include "host/netplay_hooks.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"

static const uint32_t SR = 12, CAUSE = 13, EPC = 14;
static const uint32_t EXCEPTION_SENTINEL = 0x80000048u;

jmp_buf g_scheduler_jmpbuf;
// Kind 2 with a nonzero pc resumes there, 3 and 4 leave the loop, 5 crashes; other values continue
// the current thread from its control block.
PsxSchedEscape g_sched_escape = {0, 0, 0};
// The thread to switch to once the running dispatch returns; an escape skips that test and leaves
// it standing.
uint32_t g_sched_return_tcb = 0;
uint8_t g_in_scheduler_run = 0;
int32_t g_sched_top_level_resume = 0;
int32_t g_return_to_lobby_req = 0;

// The low eight bits of the running count pick the slot, so record 256 overwrites record 0.
PsxThreadCtxRecord g_thread_ctx_ring[256];
uint64_t g_thread_ctx_seq = 0;
PsxSchedEscapeRecord g_sched_escape_ring[256];
uint64_t g_sched_escape_seq = 0;

[[noreturn]] __attribute__((format(printf, 1, 2))) static void sched_crashf(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  trap_crash(buf);
}

// ---- Thread control blocks ----

int psx_sched_tcb_valid(CPUState* ctx, uint32_t t) {
  const uint32_t base = ctx->read_word(0x110), size = ctx->read_word(0x114);
  // The subtraction is unsigned, so an address below the table wraps to a huge offset and fails
  // the size test. With a size of 0x300, base + 0xC0 passes, while base + 0xC4 fails as it is not
  // on a block start.
  return base != 0 && size != 0 && t - base < size && (t - base) % 192 == 0;
}

void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb) {
  const uint32_t pcb = ctx->read_word(0x108);
  if (pcb) ctx->write_word(pcb, tcb);
}

static void thread_ctx_record(CPUState* ctx, uint8_t kind, uint32_t tcb, uint32_t resume) {
  PsxThreadCtxRecord& r = g_thread_ctx_ring[g_thread_ctx_seq & 0xFF];
  r = PsxThreadCtxRecord{(uint32_t)g_thread_ctx_seq,
                         (uint32_t)s_frame_count,
                         kind,
                         tcb,
                         resume,
                         ctx->gpr[29],
                         ctx->gpr[31],
                         ctx->cop0[SR],
                         ctx->cop0[EPC]};
  ++g_thread_ctx_seq;
}

void psx_sched_note_switch(CPUState* ctx, uint32_t first, uint32_t second) {
  PsxSchedEscapeRecord& r = g_sched_escape_ring[g_sched_escape_seq & 0xFF];
  r = PsxSchedEscapeRecord{(uint32_t)g_sched_escape_seq,
                           (uint32_t)s_frame_count,
                           1,
                           first,
                           second,
                           0,
                           ctx->pc,
                           ctx->gpr[31],
                           ctx->gpr[29]};
  ++g_sched_escape_seq;
}

void psx_save_context_to_tcb(CPUState* ctx, uint32_t t, uint32_t resume) {
  // Tested before the first write, so a refused save leaves the block as it was.
  if (resume == EXCEPTION_SENTINEL)
    sched_crashf("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                 EXCEPTION_SENTINEL, t, "save_context_to_tcb");
  // Register 0 is constant, and 26 is left out because a restore overwrites it with the resume
  // address. Register 31 lands at offset 132, just below the resume word.
  for (uint32_t r = 1; r < 32; ++r)
    if (r != 26) ctx->write_word(t + 8 + 4 * r, ctx->gpr[r]);
  const uint32_t sr = ctx->cop0[SR];
  ctx->write_word(t + 136, resume);
  ctx->write_word(t + 140, ctx->hi);
  ctx->write_word(t + 144, ctx->lo);
  // Shifts the interrupt and mode bit pairs up one level, as exception entry does: low bits 0x01
  // are stored as 0x04, and the restore turns them back into 0x01. The oldest pair is lost.
  ctx->write_word(t + 148, (sr & ~0x3Fu) | ((sr & 0xFu) << 2));
  ctx->write_word(t + 152, ctx->cop0[CAUSE]);
  thread_ctx_record(ctx, 0, t, resume);
  debug_server_log_thread_event(1, ctx, t, 0, resume);
}

void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc) {
  psx_save_context_to_tcb(ctx, tcb, resume_pc);
}

uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t t) {
  for (uint32_t r = 1; r < 32; ++r)
    if (r != 26) ctx->gpr[r] = ctx->read_word(t + 8 + 4 * r);
  ctx->hi = ctx->read_word(t + 140);
  ctx->lo = ctx->read_word(t + 144);
  const uint32_t v = ctx->read_word(t + 148);
  ctx->cop0[SR] = (v & ~0x3Fu) | ((v >> 2) & 0xFu);
  ctx->cop0[CAUSE] = ctx->read_word(t + 152);
  // Has to follow the load of CAUSE, which brings back the pending bit as it stood at the save.
  psx_irq_refresh_cause_ip2();
  const uint32_t resume = ctx->read_word(t + 136);
  ctx->gpr[26] = resume;
  if (resume == EXCEPTION_SENTINEL)
    sched_crashf("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                 EXCEPTION_SENTINEL, t, "restore_context_from_tcb");
  thread_ctx_record(ctx, 1, t, resume);
  debug_server_log_thread_event(2, ctx, psx_sched_current_tcb(ctx), t, resume);
  return resume;
}

// ---- Escapes ----

void psx_scheduler_escape(uint32_t kind, uint32_t tcb, uint32_t pc) {
  // A jump into a loop that is not running would land in a dead frame.
  if (!g_in_scheduler_run)
    sched_crashf("scheduler: escape kind %u with no scheduler loop running", kind);
  // Must be stored before the jump, because control goes straight to the loop's setjmp and never
  // returns to the caller.
  g_sched_escape = PsxSchedEscape{kind, tcb, pc};
  longjmp(g_scheduler_jmpbuf, 1);
}

void psx_scheduler_resume_at(uint32_t pc) {
  if (pc == 0 || pc == EXCEPTION_SENTINEL)
    sched_crashf("savestate restore: non-dispatchable resume PC 0x%08X", pc);
  // Set ahead of the escape, which does not return; the loop leaves it set until the clear
  // function is called.
  g_sched_top_level_resume = 1;
  psx_irq_arm_compiled_resume_pc(pc);
  psx_scheduler_escape(2, 0, pc);
}

int psx_scheduler_top_level_resume_active(void) {
  return g_sched_top_level_resume;
}
void psx_scheduler_top_level_resume_clear(void) {
  g_sched_top_level_resume = 0;
}

void psx_request_return_to_lobby(void) {
  g_return_to_lobby_req = 1;
  // With a loop running this does not return; otherwise only the request flag is left for a caller
  // to read.
  if (g_in_scheduler_run) psx_scheduler_escape(4, 0, 0);
}
void psx_clear_return_to_lobby(void) {
  g_return_to_lobby_req = 0;
}
int psx_return_to_lobby_requested(void) {
  return g_return_to_lobby_req;
}

// ---- The loop ----

void psx_scheduler_run(CPUState* ctx) {
  g_in_scheduler_run = 1;
  g_sched_escape = PsxSchedEscape{0, 0, 0};
  if (setjmp(g_scheduler_jmpbuf) != 0) {
    // Every host frame above the loop is gone: nothing batched or nested survives it.
    overlay_loader_shadow_scheduler_escape_fixup();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
  }
  for (;;) {
    const uint32_t kind = g_sched_escape.kind;
    if (kind == 3 || kind == 4) {
      g_in_scheduler_run = 0;
      return;
    }
    if (kind == 5) {
      g_in_scheduler_run = 0;
      trap_crash("scheduler: structured FATAL escape");
    }
    uint32_t pc;
    // Goes on with the registers already in ctx; no control block is loaded, so they must belong
    // to the code at pc.
    if (kind == 2 && g_sched_escape.pc != 0) {
      pc = g_sched_escape.pc;
      psx_irq_arm_compiled_resume_pc(pc);
    } else {
      const uint32_t cur = psx_sched_current_tcb(ctx);
      if (psx_sched_tcb_valid(ctx, cur)) {
        pc = psx_restore_context_from_tcb(ctx, cur);
        if (pc == 0 || pc == EXCEPTION_SENTINEL)
          sched_crashf("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", cur, pc);
      } else {
        // Without a valid current thread, as when the table words are still zero, the CPU's own pc
        // is used.
        pc = ctx->pc;
      }
    }
    ctx->pc = pc;
    g_sched_escape = PsxSchedEscape{0, 0, 0};
    psx_dispatch(ctx, pc);

    const uint32_t back = g_sched_return_tcb;
    const uint32_t cur = psx_sched_current_tcb(ctx);
    // The next pass loads the new thread's registers over ctx, and nothing here saves those of the
    // old one.
    if (psx_sched_tcb_valid(ctx, back) && back != cur) {
      g_sched_return_tcb = 0;
      psx_sched_set_current_tcb(ctx, back);
      g_sched_escape = PsxSchedEscape{1, back, 0};
      psx_sched_note_switch(ctx, back, cur);
      continue;
    }
    uint32_t npc = 0;
    if (psx_netplay_rb_recover_null_pc(ctx, &npc) && npc) {
      g_sched_escape = PsxSchedEscape{2, 0, npc};
      continue;
    }
    g_sched_escape = PsxSchedEscape{3, 0, 0};
    g_in_scheduler_run = 0;
    return;
  }
}
