#include "runtime/interrupts.h"

#include "runtime/memory.h"
#include "runtime/psx_standins.h"
#include "runtime/traps.h"

static uint32_t* s_cause_ptr = nullptr;

// Each of these does the least until the interrupt controller lands: no VBlank, no SPU
// sample event, never inside the guest's exception handler.
uint32_t interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }
void interrupts_advance_cycles(uint32_t) {}
void interrupts_service_scheduled_events(void) {}
uint32_t psx_spu_sample_event_cycles_to_next(void) { return 0xFFFFFFFFu; }
void psx_spu_sample_event_service(void) {}
int psx_get_in_exception(void) { return 0; }

uint32_t* psx_irq_refresh_cause_ip2(void) {
  if (s_cause_ptr) {
    if (i_stat & i_mask & 0x7FFu) *s_cause_ptr |= 1u << 10;
    else *s_cause_ptr &= ~(1u << 10);
  }
  return s_cause_ptr;
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause_ptr = cause;
  psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(uint32_t irq, uint32_t source) {
  i_stat |= 1u << (irq & 31);
  psx_irq_refresh_cause_ip2();
  device_trace_note(irq, source);
}

// Until the controller lands no interrupt is delivered and no exception handler ever runs,
// so the checks find nothing to do and no escape is ever pending.
int32_t g_rfe_escape_pending = 0;
uint32_t g_exc_escape_reason = 0;

void psx_check_interrupts_at(CPUState*, uint32_t) {}
void psx_check_interrupts(CPUState*) {}
void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t) {}
void psx_rfe_mark_escape(void) {}
void psx_rfe_escape_check(CPUState*) {}
void psx_restore_state_escape(void) {}

// Does the least until the exception entry lands: there is no entry to return to.
void psx_exception_longjmp(void) { trap_crash("exception escape with no exception entry"); }
