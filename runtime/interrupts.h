// Interrupt controller, VBlank generation and SPU sample events. Only the clock-facing
// operations and the interrupt lines exist so far.
#pragma once

#include <stdint.h>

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
