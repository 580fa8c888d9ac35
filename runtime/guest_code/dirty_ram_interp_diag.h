// Diagnostics of the routing and the interpreter: per-frame counters of watched guest
// addresses, the probe of crossings between interpreted and compiled code, the ring of
// interpreted JALR calls and the instruction-log marker. None of them changes what the guest
// does, except that an armed probe can stop the run.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

// ---- Per-frame counters of one watched address ----
struct DirtySiteRecord {
  uint32_t frame;
  uint32_t count;
  uint64_t cycle;  // guest cycle when the frame's record was closed
};
struct DirtySiteCounter {
  DirtySiteRecord ring[32];
  uint64_t seq;  // records closed
  uint32_t cur_count;
  uint32_t cur_frame;  // 0xFFFFFFFF = none open
  uint32_t max_per_frame;
};
extern DirtySiteCounter g_site_interp;  // entries into compiled code at 0x8001A954 from here
extern DirtySiteCounter g_site_dd954;   // dispatches of 0x8001A954
extern DirtySiteCounter g_site_dd264;   // dispatches of 0x80046264
void dirty_ram_site_note(DirtySiteCounter* c);
int dirty_ram_re954_json(char* buf, size_t size);

// ---- Crossing probe ----
struct XprobeDetail {
  uint32_t frame;
  uint64_t cycle;
  uint32_t src;  // return address of the call
  uint32_t target;
  uint32_t ds;  // r4 before the call, r2 after it
  uint32_t sp;
  uint32_t ra;
  uint32_t stk;  // always 0
  uint32_t istat;
  uint32_t imask;
  uint16_t depth;
  uint8_t op;    // index into "JAL", "JALR", "JR", "J", "DD", "BR", "RES"; always 6
  uint8_t site;  // 20 before the call, 21 after it
};
struct XprobeSummary {
  uint32_t frame;
  uint32_t crossings;
  uint32_t crossings_a954;
  int32_t max_depth;
  uint32_t stk;  // always 0
  uint64_t cycles;
};
inline constexpr uint32_t XPROBE_DETAIL_SIZE = 16384;
inline constexpr uint32_t XPROBE_SUMMARY_SIZE = 512;
inline constexpr uint32_t XPROBE_WATCH_MAX = 32;
extern XprobeDetail g_xdet[XPROBE_DETAIL_SIZE];
extern uint64_t g_xdet_seq;
extern XprobeSummary g_xsum[XPROBE_SUMMARY_SIZE];
extern uint64_t g_xsum_seq;
extern int32_t g_xprobe_frame_trip;
extern int32_t g_xprobe_stk_kb;
extern int32_t g_xprobe_warmup;

void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup);
// Blanks, tabs, commas and semicolons separate the entries; each is stored in its low 29 bits.
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t* out);  // 1, or 0 out of range
uint32_t dirty_ram_xprobe_watch_count(void);
// phase 0 before and 1 after a synchronous call from compiled overlay code.
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t return_addr, int phase);
int dirty_ram_xprobe_json(char* buf, size_t size);

// ---- Ring of interpreted JALR calls ----
struct CallRetRecord {
  uint64_t cycle;
  uint32_t frame;
  uint32_t call_pc;
  uint32_t target;
  uint32_t sp, ra, s0, s3;  // at the call
  uint32_t outcome;         // 0 while open
  uint32_t ret_pc, ret_ra, ret_sp, ret_s0, ret_s3, ret_v0;
  uint32_t ret_call_bail, ret_rfe_pending, ret_escape_reason, ret_in_exception;
  // Values at the call, replaced by the difference at the return.
  uint32_t static_hits, blocks, exception_entries;
  uint32_t func_addr;  // last function dispatched, at the return
};
inline constexpr uint32_t CALLRET_RING_SIZE = 64;
extern CallRetRecord g_callret_ring[CALLRET_RING_SIZE];
extern uint64_t g_callret_seq;
extern uint32_t g_callret_lo, g_callret_hi;  // watched call addresses; empty while lo >= hi
int callret_armed(void);
// -> the record's slot, or -1 when call_pc is not watched.
int dirty_ram_callret_open(const CPUState* ctx, uint32_t call_pc, uint32_t target);
void dirty_ram_callret_close(int slot, const CPUState* ctx, uint32_t outcome);

// ---- Instruction-log marker and freeze ----
struct DirtyInsnLog {
  uint64_t seq;
  uint32_t kind;
  uint32_t value;
  uint32_t frame;
  uint8_t tag;
};
extern DirtyInsnLog g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_nth;
extern uint32_t g_insn_freeze_count;
// kind is the marker's pc, value its target, tag its transfer code (stored less 56).
void dirty_ram_log_marker(uint32_t kind, uint32_t value, uint32_t tag);
// One dispatch of a compiled-overlay candidate seen while the call log is on: the n-th one of
// the freeze address (physical) freezes the logs; an n of 0 or less never does.
void dirty_ram_insn_freeze_note(uint32_t addr);

// ---- Block and flow logs: the newest record each and the count written ----
struct DirtyBlockLog {
  uint64_t seq;
  uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
struct DirtyFlowLog {
  uint64_t seq;
  uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
extern DirtyBlockLog g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
extern DirtyFlowLog g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;

// ---- Watches a maintainer sets on interpreted code ----
// Settings and snapshots kept for the debug server; no path of this build reads the settings
// or fills the snapshots yet, so a snapshot reads as zeros until one does.
extern uint32_t g_insn_gate_lo, g_insn_gate_hi;
extern uint32_t g_insn_freeze_on_target;
extern uint32_t g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
extern uint32_t g_freeze_snap_gpr[32];
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern uint32_t g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new,
    g_s3_smear_tgt, g_s3_smear_frame;
extern uint32_t g_ra_load_watch;
extern uint32_t g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn,
    g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr;
extern uint32_t g_ra_load_snap_gpr[32];
