// The debug server's emulation hooks: the registered CPU context and its register readers, the
// recorders the dispatcher and the memory bus call on hot paths (unknown dispatch targets, BIOS
// calls, the RAM read watch, the cycle watch and the one-shot dirty break), the getters the crash
// report and the freeze dump read, and the trace hooks that record nothing. Their state is static
// and zero-initialised and works whether or not the query server runs (it never does here).
// Emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

struct UnknownDispatchRecord {
  uint64_t seq;
  uint32_t addr;
  uint32_t phys;
  uint32_t ra;
  uint32_t a0;
  uint32_t a1;
  uint32_t frame;
};

struct BiosCallRecord {
  uint64_t seq;
  uint32_t table;
  uint32_t index;
  uint32_t func;
  uint32_t a0, a1, a2, a3;
  uint32_t ra;
  uint32_t current_func;
  uint32_t frame;
  uint8_t in_exc;
};

// Kinds of MemAccessRecord, with the names the frame-record commands print.
enum : uint8_t {
  MEM_ACCESS_RAM_WRITE = 0,      // "ramw"
  MEM_ACCESS_SCRATCH_WRITE = 1,  // "spw"
  MEM_ACCESS_MMIO_WRITE = 2,     // "mmiow"
  MEM_ACCESS_MMIO_READ = 3,      // "mmior"
  MEM_ACCESS_RAM_READ = 4,       // "ramr"
};

struct MemAccessRecord {
  uint8_t kind;
  uint32_t addr;
  uint32_t val;
  uint32_t pc;
  uint32_t ra;
  uint64_t cyc;
};

struct CycWatchHit {
  uint32_t hit_index;
  uint32_t pc;  // physical
  uint64_t cycles;
};

// ---- Registered context ----
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* ctx);
// r31 / r29 of the registered context; 0 before one is registered.
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);

// ---- Movie silence ----
// Sets the flag when `on` and the environment allows it ("PSX_DEBUG_FMV_QUIET" unset or not
// beginning with "0"; decided once) -> the new flag.
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);

// ---- Recorders ----
// The memory bus calls the read-watch hook on RAM word reads only while this is non-zero.
extern int32_t g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t ram_off, uint32_t value);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0,
                                 uint32_t a1);
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                         uint32_t a2, uint32_t a3, uint32_t ra);
// Stores `addr` in g_psx_last_fn_entry (runtime/psx_dispatch.h).
void debug_server_log_call_entry_fn(uint32_t addr);
// The cycle watch and the one-shot dirty break, for every guest block target; `ctx` may be null.
// -> 1 when the dirty break fired (nothing pauses: the caller decides what that means).
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* ctx);

// ---- Getters of the reports ----
uint64_t crash_trace_unknown_seq_get(void);
// The record at slot index & 0xFFFF -> out.
UnknownDispatchRecord* crash_trace_unknown_get(UnknownDispatchRecord* out, uint64_t index);
uint64_t debug_server_get_tcp_stall_ms(void);
uint64_t debug_server_get_tcp_drops(void);

// ---- Trace hooks that record nothing (the call sites keep their shape) ----
void debug_server_log_restore_event(int kind, uint32_t pc, int mode);
void debug_server_log_thread_event(int kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb,
                                   uint32_t word);
void debug_server_log_sio_write(uint32_t addr, uint32_t value, uint32_t width);
void debug_server_trace_dispatch(uint32_t key);
void debug_server_trace_write_check(uint32_t addr, uint32_t old_value, uint32_t new_value,
                                    uint32_t width);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, uint32_t width);
void debug_server_log_probe(void);
void debug_server_cyc_observe(void);
void debug_server_log_call_entry_cpu(void);

// ---- The query server (never started in this program) ----
void debug_server_poll(void);
void debug_server_wait_if_paused(void);
void debug_server_shutdown(void);
