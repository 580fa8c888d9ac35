// The lockstep verifier: records every bus access of one run and replays the same code
// against the trace. Not built yet: until it lands, each caller's library holds a weak stand-in
// that does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

extern int32_t g_ls_mode;             // 0 off, 1 recording, 2 replaying: loads take the slow path
extern int32_t g_ls_replay_active;    // a replay runs: its cycles never reach the devices
extern int32_t g_ls_suppress_record;  // while above 0 the bus records nothing
uint32_t ls_read_hook(uint32_t addr, uint32_t size,
                      uint32_t value);  // -> the value the bus returns
void ls_write_hook(uint32_t addr, uint32_t size, uint32_t value);
void ls_note_exception_entry(void);
// Function arming around calls into compiled game code.
void ls_func_enter(uint32_t addr, int flag);
void ls_func_exit(uint32_t addr, CPUState* ctx, int ran);
