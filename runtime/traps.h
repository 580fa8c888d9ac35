// CPU traps, system calls and fatal exits: SYSCALL, BREAK, overflow, misaligned addresses,
// jumps to addresses nothing can run, the call-bail ledger and the crash line that precedes
// every fatal stop of the execution core. Also the small guest-thread helpers the system
// calls need.
//
// Generated code reaches this header through runtime/psx_dispatch.h: keep it C-style.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

// Writes the reason as one line to "psx_crash.txt" in the working directory (truncating it),
// then stops the machine through psx_fatal_halt. Never returns.
[[noreturn]] void trap_crash(const char* reason);

// SYSCALL with the function number in a0. -> 1 when the calling code must leave through pc
// (a thread was reloaded, the exception handler ran), 0 when it continues after the SYSCALL.
// x is not used.
int psx_syscall(CPUState* ctx, uint32_t x);
// These stop the run and never return: the BIOS's own code has gone wrong. They are not
// marked noreturn, so that a plain declaration of them elsewhere still agrees.
void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);
void psx_arith_overflow(CPUState* ctx);
void psx_unaligned_access(CPUState* ctx, uint32_t addr, uint32_t pc);
// A jump to an address without compiled code: simple jump patterns are followed (pc set),
// anything else ends the run level with pc 0 or, with fail-fast on (the default), stops.
void psx_unknown_dispatch(CPUState* ctx, uint32_t addr, uint32_t phys);

// ---- Call-bail ledger ----
struct PsxBailRecord {
  uint32_t site_ra;
  uint32_t wild_pc;
  uint32_t site_sp;
  uint32_t guest_sp;
  uint64_t count;
  uint32_t first_frame;
  uint8_t used;
};
inline constexpr uint32_t PSX_BAIL_LEDGER_SIZE = 1024;

extern uint32_t g_bail_first_site_ra;  // the run's first bail, latched once
extern uint32_t g_bail_first_wild_pc;
extern uint32_t g_bail_first_site_sp;
extern uint32_t g_bail_first_guest_sp;
extern uint32_t g_bail_first_frame;
extern int32_t g_bail_first_in_exc;

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
// The record with the largest count (first in slot order on ties); null out-parameters are skipped.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique);
const PsxBailRecord* psx_bail_ledger(void);  // PSX_BAIL_LEDGER_SIZE slots
// Forgets every record and the first bail latched (tests that read the ledger start from an
// empty one, whatever the tests before them recorded).
void psx_bail_ledger_reset(void);

// ---- Return-address tripwire: the first time ra becomes 1 ----
extern uint32_t g_ra_tw_site;
extern uint32_t g_ra_tw_pc;
extern uint32_t g_ra_tw_prev_ra;
extern uint32_t g_ra_tw_frame;
extern int32_t g_ra_tw_in_exc;
extern uint32_t g_ra_tw_sp;
extern int32_t g_ra_tw_latched;
void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site);

extern uint64_t g_sentinel_reach_traps;  // the exception-return sentinel reached outside an exception

// ---- Guest threads (the BIOS's tables: PCB pointer at 0x108, TCB array at 0x110/0x114) ----
int psx_hle_scheduler_enabled(void);  // 1 deterministic switches, 0 host fibers; decided once
void psx_hle_scheduler_set_default(int flag);
uint32_t psx_sched_current_tcb(CPUState* ctx);  // 0 without a PCB
uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb);  // status word of a valid TCB, else 0
// ChangeThread to target outside an exception with the deterministic scheduler;
// -> as psx_syscall.
int psx_sched_change_thread(CPUState* ctx, uint32_t target);
// Makes the current thread run again from its TCB (or pops the status stack and resumes at
// EPC when there is none). Inside an exception it escapes to the exception entry; otherwise
// -> 1.
int traps_reload_current_thread(CPUState* ctx);
uint32_t traps_parity_rw(CPUState* ctx, uint32_t addr);
