// The netplay engine as the core, the GPU, the renderer and save states consult it: whether a
// session runs, the snapshot poll at an interrupt-check safe point and the rollback's answers
// after a lost continuation. The rest of the netplay interface is the front end's own
// (host/psx_netplay.h, host/psx_netplay_rb.h).
#pragma once

#include <stdint.h>

struct CPUState;

// 1 while a netplay game runs (never in this system).
int psx_netplay_active(void);
// The engine's snapshot poll at an interrupt-check safe point (resume address pc).
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
// After a null continuation address: nonzero with *pc to resume at (0 here, *pc untouched).
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* pc);
// The rollback's sticky block address, 0 none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
