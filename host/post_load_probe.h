// The post-load probe (PSX_POST_LOAD_PROBE=1): for 300 VBlanks after a state load, one line a
// VBlank on standard error about whether the guest makes progress (GP0 writes, interrupt and
// dispatch counters, where the CPU is), with stall tracking. A tool for hangs after a load;
// switched off it costs one comparison per VBlank. Main thread only.
#pragma once

#include <stdint.h>

inline constexpr int32_t POST_LOAD_PROBE_VBLANKS = 300;

// 1 when PSX_POST_LOAD_PROBE begins with "1" (read once).
int post_load_probe_enabled(void);
// After a whole state was loaded: arms the probe when enabled, else makes sure it and the
// core's cycle-advance counting are off.
void post_load_probe_after_load(void);
// One VBlank of host work has ended (also when it was left early): turbo as the load logic
// decided it (0 when the work ended before it), presented 1 when it reached the present.
void post_load_probe_step(int turbo, int presented);
// The tallies of stall addresses and of live addresses, with a label (nothing when empty).
void post_load_probe_stall_pc_dump(const char* label);
void post_load_probe_live_pc_dump(const char* label);
// VBlanks still to probe (0 when idle).
int32_t post_load_probe_left(void);

// Runs the step at the end of a scope, so every way out of the VBlank work reaches it.
struct PostLoadProbeScope {
  int turbo = 0;
  int presented = 0;
  PostLoadProbeScope() = default;
  PostLoadProbeScope(const PostLoadProbeScope&) = delete;
  PostLoadProbeScope& operator=(const PostLoadProbeScope&) = delete;
  ~PostLoadProbeScope() { post_load_probe_step(turbo, presented); }
};

// Tests: idle again, the switch not read yet.
void post_load_probe_reset_for_tests(void);
