// Netplay rollback. Not built yet: until it lands, each caller's library holds a weak stand-in that
// does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

int psx_netplay_rb_recover_null_pc(CPUState* ctx,
                                   uint32_t* pc);  // -> nonzero with *pc to resume at
uint32_t psx_netplay_rb_sticky_bb_pc(void);  // netplay rollback's sticky block address, 0 none

// Copies the whole context for a present digest, with the copy's pc set to 0 (both non-null).
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_take_replay_ticks(void);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_target(void);
