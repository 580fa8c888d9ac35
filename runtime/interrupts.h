// Interrupt controller, VBlank generation and SPU sample events. Only the clock-facing
// operations, the interrupt lines and the calls generated code and the dispatcher make
// exist so far.
//
// Generated code reaches this header through runtime/psx_dispatch.h: keep it C-style.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

uint32_t interrupts_cycles_to_vblank(void);
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events(void);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
int psx_get_in_exception(void);  // 1 while the guest's exception handler runs

// Interrupt lines (bits of i_stat and i_mask): 0 VBlank, 2 CD-ROM, 3 DMA, 4..6 root
// counters, 7 controller ports, 9 SPU. The CPU sees one line: Cause bit 10 (IP2), set while
// any enabled line is pending.
void psx_irq_raise(uint32_t irq, uint32_t source);
uint32_t* psx_irq_refresh_cause_ip2(void);  // -> the registered Cause word, null when none
void psx_irq_set_cause_ptr(uint32_t* cause);

// ---- Interrupt checks and exception escapes ----
extern int32_t g_rfe_escape_pending;  // the handler executed RFE: unwind to the exception entry
extern uint32_t g_exc_escape_reason;  // 0 real resume pc, 1 RFE, 2 system call in the handler, 3 sentinel

// Before every taken control transfer of generated code; resume_pc is its target.
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc);
void psx_check_interrupts(CPUState* ctx);  // at the end of every top-level dispatch
// As psx_check_interrupts_at, when the dispatcher enters compiled game code.
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t resume_pc);
void psx_rfe_mark_escape(void);           // after the guest's RFE
void psx_rfe_escape_check(CPUState* ctx);  // after each dispatched call returns
[[noreturn]] void psx_exception_longjmp(void);  // back to the innermost exception entry
void psx_restore_state_escape(void);  // after the BIOS's return-from-exception jump
