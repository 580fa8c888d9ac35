// The netplay frame scheduler's fixed answers: no netplay engine runs in this system.
#include "host/psx_netplay_sched.h"

// The tick on the wire is the simulation tick itself, with no offset: 120 goes out as 120.
uint32_t np_sched_wire_for_sim(uint32_t sim) {
  return sim;
}
int np_sched_real_delay_enabled(void) {
  return 1;
}

// The answer does not depend on the miss; the tag points to a string literal, so it stays valid
// and must not be freed.
int np_sched_on_remote_miss(uint32_t, uint32_t, int32_t, uint32_t, uint32_t, const char** tag) {
  if (tag) *tag = "stub";
  return 1;
}

// Text given to np_sched_set_admit_stall is not kept, so it does not show here; the result is
// non-null.
const char* np_sched_admit_stall_tag(void) {
  return "";
}
int np_sched_pre_admit(uint32_t) {
  return 0;
}

void np_sched_bind(void) {}
void np_sched_reset_session(void) {}
void np_sched_sync_delay_from_session(void) {}
void np_sched_note_remote_hit(uint32_t) {}
void np_sched_post_admit(uint32_t) {}
void np_sched_set_admit_stall(const char*) {}
void np_sched_clear_admit_stall(void) {}
void np_sched_note_mispredict(uint32_t) {}
void np_sched_note_episode_boundary(uint32_t) {}
void psx_netplay_timesync_on_episode_boundary(uint32_t) {}
void np_sched_arm_absurd_invent_catchup(void) {}
