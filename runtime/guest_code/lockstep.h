// The lockstep verifier: records every bus access of one run into a trace and replays the
// same code against it, serving its reads from the trace and comparing its writes. Three users
// share the one trace: the overlay loader's shadow check, block lockstep and function lockstep.
// Block and function lockstep also compare the clock: their replay runs on a clock of its own
// from the recording's start, with the instruction cache as the recording found it, and every
// access, and the whole block or function, must take the recorded number of cycles.
// Emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

extern int32_t g_ls_mode;             // 0 off, 1 recording, 2 replaying: loads take the slow path
extern int32_t g_ls_replay_active;    // a replay runs: its cycles never reach the devices
extern int32_t g_ls_suppress_record;  // while above 0 the bus records nothing

// ---- Bus hooks ----
uint32_t ls_read_hook(uint32_t addr, uint32_t size,
                      uint32_t value);  // -> the value the bus returns
void ls_write_hook(uint32_t addr, uint32_t size, uint32_t value);
void ls_note_exception_entry(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);  // never below 0

// ---- Shadow check (overlay loader) ----
int ls_shadow_record_begin(void);                                    // 1 started, 0 refused
int ls_shadow_record_end(uint32_t* out_ops, int* out_exception);    // 1 usable trace
int ls_shadow_replay_begin(void);                                    // 1 started, 0 refused
int ls_shadow_replay_end(uint32_t* out_index, uint32_t* out_kind, uint32_t* out_pc,
                         uint32_t* out_addr, uint32_t* out_expected,
                         uint32_t* out_actual);  // 1 when the replay matched the whole trace
void ls_shadow_abort(void);

// ---- Trace inspection ----
inline constexpr uint32_t LS_TRACE_CAP = 65536;
struct LsRecord {
  uint8_t kind;   // 0 read, 1 write
  uint8_t width;  // 1, 2 or 4
  uint32_t addr;
  uint32_t value;
};
uint32_t ls_trace_count(void);
uint32_t ls_trace_index(void);
int ls_trace_overflowed(void);
const LsRecord* ls_trace_records(void);
extern uint32_t s_ls_cur_pc;  // address of the instruction being replayed

// ---- Block and function lockstep (debug commands) ----
void ls_set_window(uint32_t low, uint32_t high);  // frames; high 0 = off
void ls_set_record_only(int flag);
void ls_func_set_window(uint32_t low, uint32_t high);
void ls_func_set_record_only(int flag);
size_t ls_get_diverge_json(char* buf, size_t size);  // -> length written
size_t ls_get_func_json(char* buf, size_t size);
// Leader and function notifications. Function arming and finishing around calls into
// compiled game code.
void ls_at_leader(uint32_t block_phys, const CPUState* ctx);
void ls_func_enter(uint32_t addr, int flag);
void ls_func_exit(uint32_t addr, CPUState* ctx, int ran);
// Forgets the function and block lockstep state (windows, divergences, counters); for tests
// and a fresh boot.
void ls_reset_for_boot(void);
