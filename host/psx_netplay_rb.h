// Netplay rollback. Not built yet: until it lands, each caller's library holds a weak stand-in that
// does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

int psx_netplay_rb_recover_null_pc(CPUState* ctx,
                                   uint32_t* pc);  // -> nonzero with *pc to resume at
uint32_t psx_netplay_rb_sticky_bb_pc(void);  // netplay rollback's sticky block address, 0 none
