// The netplay engine as the core, the GPU, the renderer, save states and the debug server
// consult it: whether a session runs, the snapshot poll at an interrupt-check safe point, the
// rollback's answers after a lost continuation and the session-wide save-state requests. The
// rest of the netplay interface is the front end's own (host/psx_netplay.h,
// host/psx_netplay_rb.h).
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
// 1 on the session's host (never in this system).
int psx_netplay_is_host(void);
// A save to `slot`, or a load, asked of every peer at once -> 1 when queued (0 here).
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(void);
