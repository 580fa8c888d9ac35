// Interrupt controller, VBlank generation and SPU sample events. Only the clock-facing
// operations exist so far.
#pragma once

#include <stdint.h>

uint32_t interrupts_cycles_to_vblank(void);
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events(void);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
int psx_get_in_exception(void);  // 1 while the guest's exception handler runs
