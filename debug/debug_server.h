// The debug server's emulation hooks: the registered CPU context and its register readers, the
// recorders the dispatcher and the memory bus call on hot paths (unknown dispatch targets, BIOS
// calls, the RAM read watch, the cycle watch and the one-shot dirty break), the getters the crash
// report and the freeze dump read, and the trace hooks that record nothing. Their state is static
// and zero-initialised and works whether or not the query server runs. Then the query server
// itself, which a host may start and this program never does. Emulation thread only, except
// where a block says otherwise.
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

// ---- Rings only the query server reads ----
// The GP0 packet ring (104 MB), the widescreen sprite census (48 MB) and the SPU event ring
// (32 MB) have no reader but the query server's commands, and a session writes them all
// round within minutes. They record only while this is non-zero, which the query server sets
// when it starts (it never starts here); 0 at start.
extern int32_t g_debug_query_rings;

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

// The frame a client marked with capture_freeze (0 none); only that command sets and reads it.
extern uint32_t g_capture_freeze_frame;

// ---- Frame recorder ----
// Records the current frame into the history, the fingerprint ring and the display ring, then
// counts it (s_frame_count + 1). For a host that wants the history, once per presented frame;
// this program's host does not call it. Records nothing before the server's start-up or
// without a registered context; only counts while the movie-silence flag is set.
void debug_server_record_frame(void);
// The accumulators a fingerprint copies: hashes of the frame's writes, pcs, I/O accesses and
// scratchpad writes, and their counts. Nothing in this program updates them.
extern uint64_t g_fp_wr_hash, g_fp_pc_hash, g_fp_mmio_hash,
    g_fp_sp_hash;  // initial 0x14650FB0739D0383
extern uint64_t g_fp_write_count, g_fp_mmio_count, g_fp_sp_count;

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
// The four below sit on the dispatch and bus paths: inline, they cost those paths nothing.
inline void debug_server_trace_dispatch(uint32_t) {}
inline void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
inline void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
inline void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_probe(void);
void debug_server_cyc_observe(void);
void debug_server_log_call_entry_cpu(void);

// ---- The query server (this program never starts it; tests and maintainers do) ----
// Listens on 127.0.0.1:port (port <= 0: 4370); a network thread serves every connection at
// once, one request line each, and the emulation thread runs the requests in turn at its next
// safe points. A client that takes too long to send its line or to read its reply loses its
// connection; the others are not held up. A failed socket or bind is printed and leaves the
// run going without a server. Main thread, once.
void debug_server_init(int port);
// The emulation's safe point: runs a waiting request, if any. Without a server it only feeds
// the watchdog. Does not nest inside a running command.
void debug_server_poll(void);
// There is no pause state: returns at once.
void debug_server_wait_if_paused(void);
// Stops the network thread and closes the socket (the phase sampler keeps running). Harmless
// when the server never started.
void debug_server_shutdown(void);
// Each out-pointer may be null: listening 1 while the socket is open, the port, and the errno
// of the last failed socket creation or bind (0 none).
void debug_server_get_status(int* listening, int* port, int* error);

// ---- Getters offered to the emulation (emulation thread) ----
// The pad word to inject this frame, 0..0xFFFF, or -1 for none; each call counts one frame.
// The front end's pad sampling takes it, and the sticks, for player 1 while the server
// listens; the turbo flag is only reported.
int32_t debug_server_get_input_override(void);
// -> 1 with the four stick bytes (left x, left y, right x, right y) while a stick override is
// active, else 0 with nothing written.
int debug_server_get_axis_override(uint8_t out[4]);
int debug_server_turbo_enabled(void);
// -> the movie-silence flag; the watchpoint table is not consulted.
int debug_server_check_watchpoints(void);
int debug_server_is_connected(void);

// ---- Profiles ----
// The call-entry profile object the crash report includes; fixed, since nothing records call
// entries -> the characters written (the buffer must hold the whole object).
int ce_profile_json(char* buf, size_t size);

// ---- Address range lists ("lo,hi;lo,hi", base 0) ----
struct DebugTraceRange {
  uint32_t lo;
  uint32_t hi;
};
// Physical ranges, lo < hi -> the count, -1 for a malformed text, -2 for more than `capacity`.
int32_t psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int32_t capacity);
