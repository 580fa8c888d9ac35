// Services of other parts of the machine that the guest clock consults. Their own modules
// declare and define them once they land; until then psx_standins.cpp holds weak stand-ins
// that do the least, and the real definitions replace them at link time.
#pragma once

#include <stdint.h>

extern int32_t g_psx_call_bail;  // dispatcher: a call bail is unwinding
extern int32_t g_precise_mode;   // precise slicing: a slice runs

int psx_netplay_active(void);
int psx_selfcheck_enabled(void);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
