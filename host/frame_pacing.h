// The front end's frame pacing: the pacer, the host time functions, the display refresh
// probe with the sync-to-host-refresh rule and the swap-interval (driver vsync) decision every
// present path uses. What the presenters call is in host/present_cadence.h.
#pragma once

#include <stdint.h>

#include "host/present_cadence.h"

// Pacer deadline in performance-counter ticks; 0 means no deadline yet (a state load resets it).
extern uint64_t s_frame_pacer;
extern double g_host_refresh_hz;            // refresh of the window's display, 0 unknown
extern int32_t g_host_refresh_display_idx;  // display id of the last probe, -2 none
extern uint64_t g_host_refresh_last_probe_ms;
extern int32_t g_present_vsync_disabled;  // set for good after repeated slow software presents

// Waits until *deadline and advances it by one period (resynchronising when 12 or more
// periods late, holding the cadence when less late, not waiting on the first call).
void frame_pacer_wait(uint64_t* deadline, double period_ms);
// Whole milliseconds that may be slept before the deadline, leaving the last one to a spin.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t ticks_per_second,
                               uint64_t max_ticks);
uint64_t psx_host_mono_ms(void);
void psx_host_sleep_micros(uint32_t us);

// Probes the refresh of the window's display (at most once a second per display unless
// skip_throttle) and re-derives the pacing period and the swap interval.
void refresh_host_display_cadence(int32_t force, int32_t skip_throttle);
// The decision half of the probe for a display id and its refresh (0 unknown): -> 1 when
// the stored cadence changed. Used by the probe; tests call it with chosen panels.
int host_cadence_apply(int32_t display_id, double hz, int32_t force);
int present_effective_swap_interval(void);
int host_driver_vsync_unreliable(void);
// Forgets the cached trust verdict (tests that change the environment).
void host_driver_vsync_forget(void);
int present_should_wall_pace(void);
