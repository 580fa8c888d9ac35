// The netplay frame scheduler: which simulation tick goes on the wire, input-delay pacing and
// the admission stall bookkeeping. No netplay engine belongs to this system, so the scheduler
// keeps fixed answers and does nothing else.
#pragma once

#include <stdint.h>

uint32_t np_sched_wire_for_sim(uint32_t sim);  // the sim unchanged
int np_sched_real_delay_enabled(void);         // 1
// A remote input missed its tick: -> 1, and "stub" through a non-null `tag`.
int np_sched_on_remote_miss(uint32_t sim, uint32_t remote_tick, int32_t lead, uint32_t budget,
                            uint32_t flags, const char** tag);
const char* np_sched_admit_stall_tag(void);  // empty text
int np_sched_pre_admit(uint32_t sim);        // 0

// Operations without effect.
void np_sched_bind(void);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(uint32_t sim);
void np_sched_post_admit(uint32_t sim);
void np_sched_set_admit_stall(const char* tag);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(uint32_t sim);
void np_sched_note_episode_boundary(uint32_t sim);
void psx_netplay_timesync_on_episode_boundary(uint32_t sim);
void np_sched_arm_absurd_invent_catchup(void);
