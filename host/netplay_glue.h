// The front end's side of a netplay game: present-gap timing, catch-up presents during a
// replay and the split-screen local viewport slot. No netplay game runs in this system, so
// these answer as for a front end without one.
#pragma once

#include <stdint.h>

// PSX_NETPLAY_TIMING set, not empty and not beginning with "0"; read once.
int netplay_timing_on(void);
// During a netplay game with timing on: the milliseconds since the previous present go into a
// table of 128 gaps (further gaps are dropped until the table is read).
void netplay_note_present(void);
// The 95th-percentile and the largest recorded gap (0 and 0 without any); empties the table.
void netplay_present_gap_stats(uint32_t* p95, uint32_t* max);
// While a replay catches up: 0 with 24 or fewer frames remaining, else 1 at most once per
// 150 ms.
int netplay_replay_catchup_should_live_present(uint32_t frames_remaining);
// The local slot while the local viewport is on during a netplay game; else -1.
int netplay_local_viewport_slot(void);

// Tests: forget the cached switch, the gaps and the catch-up clock.
void netplay_glue_reset_for_tests(void);
