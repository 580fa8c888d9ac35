// The scheduler loop: the one call the guest runs inside, the landing point of every escape
// that abandons the host stack, and the deterministic switching of the BIOS's threads
// through their control blocks in guest RAM.
#pragma once

#include <setjmp.h>
#include <stdint.h>

#include "runtime/cpu_state.h"

// What the loop does at its next turn.
struct PsxSchedEscape {
  uint32_t
      kind;  // 0 run the current thread, 1 thread switched, 2 resume at pc, 3 end, 4 lobby, 5 fatal
  uint32_t tcb;
  uint32_t pc;
};
extern jmp_buf g_scheduler_jmpbuf;
extern PsxSchedEscape g_sched_escape;
extern uint32_t g_sched_return_tcb;  // the thread to go back to when the switched-to code ends
extern uint8_t g_in_scheduler_run;
extern int32_t g_sched_top_level_resume;
extern int32_t g_return_to_lobby_req;

void psx_scheduler_run(CPUState* ctx);
// Sets the escape and jumps to the loop; stops fatally when the loop is not running.
[[noreturn]] void psx_scheduler_escape(uint32_t kind, uint32_t tcb, uint32_t pc);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
void psx_request_return_to_lobby(void);
void psx_clear_return_to_lobby(void);
int psx_return_to_lobby_requested(void);

void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb);  // -> the resume address
void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb);  // nothing without a PCB
int psx_sched_tcb_valid(CPUState* ctx, uint32_t tcb);
// Records a deterministic switch from first to second in the escape ring.
void psx_sched_note_switch(CPUState* ctx, uint32_t first, uint32_t second);

// Diagnostic rings, 256 records each, slot = sequence & 0xFF; never cleared.
struct PsxThreadCtxRecord {
  uint32_t seq, frame;
  uint8_t kind;  // 0 save, 1 restore
  uint32_t tcb, resume, sp, ra, sr, epc;
};
struct PsxSchedEscapeRecord {
  uint32_t seq, frame, kind, first_tcb, second_tcb, zero, pc, ra, sp;
};
extern PsxThreadCtxRecord g_thread_ctx_ring[256];
extern uint64_t g_thread_ctx_seq;
extern PsxSchedEscapeRecord g_sched_escape_ring[256];
extern uint64_t g_sched_escape_seq;
