#include "runtime/interrupts.h"

// Each of these does the least until the interrupt controller lands: no VBlank, no SPU
// sample event, never inside the guest's exception handler.
uint32_t interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }
void interrupts_advance_cycles(uint32_t) {}
void interrupts_service_scheduled_events(void) {}
uint32_t psx_spu_sample_event_cycles_to_next(void) { return 0xFFFFFFFFu; }
void psx_spu_sample_event_service(void) {}
int psx_get_in_exception(void) { return 0; }
