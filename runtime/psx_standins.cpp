#include "runtime/psx_standins.h"

#include "runtime/psx_cycles.h"

// Each definition here is weak and does the least until the part that owns it lands:
// lockstep, data shards, dispatcher bail and precise slicing are never active, netplay and
// the self-check never run, the interpreter keeps no load or interrupt state, and the
// starvation hooks are empty.
__attribute__((weak)) int32_t g_ls_replay_active = 0;
__attribute__((weak)) int32_t g_ls_mode = 0;
__attribute__((weak)) int32_t g_ds_recording = 0;
__attribute__((weak)) int32_t g_psx_call_bail = 0;
__attribute__((weak)) int32_t g_precise_mode = 0;

__attribute__((weak)) int psx_netplay_active(void) { return 0; }
__attribute__((weak)) int psx_selfcheck_enabled(void) { return 0; }
__attribute__((weak)) void dirty_ram_ld_delay_discard(void) {}
__attribute__((weak)) void dirty_ram_irq_ambient_resync_after_restore(void) {}
__attribute__((weak)) void starvation_watchdog_check(void) {}
__attribute__((weak)) void starvation_ring_pc_sample(void) {}
