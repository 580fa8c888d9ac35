// Guest code that has no usable compiled function: the routing of dispatched game addresses
// (compiled game code, compiled overlay, or the interpreter), the MIPS R3000A interpreter
// itself, and precise slicing of generated blocks around interrupt points.
//
// Where compiled code and the interpreter meet (the hand-offs below), two behaviours differ
// on purpose. ADD, ADDI and SUB: compiled code of the BIOS form stops the run on overflow
// and the game form does not check; the interpreter wraps the sum and raises nothing.
// Misaligned word and halfword accesses: the BIOS form stops the run, the game form does not
// check; the interpreter raises the guest's address-error exception.
//
// Emulation thread only; all state is plain static data.
#pragma once

#include <stdint.h>

#include "runtime/cpu_state.h"

// ---- Routing state ----
extern int32_t g_dirty_interp_active;  // 1 while a routed dispatch runs
extern int32_t g_exec_phase;   // 1 interpreter, 2 overlay code, 3 compiled game code, 4 GPU work
extern int32_t g_mixed_depth;  // nesting of calls from here into compiled game code
extern uint32_t g_dirty_interp_chain_target;  // where the last interpreted block stopped
extern uint32_t
    g_dirty_safe_resume_pc;  // resume address of the interrupt check in progress, else 0
extern uint32_t g_async_rfe_resume_pc;  // where an asynchronous RFE resumes, else 0
// Which place made the current interrupt check: 1 after a control transfer, 2 at the
// caller's return address, 3 at a block boundary, 4 instruction guard, 5 after a native call
// returned, 6 common exit, 7 precise slice.
extern int32_t g_cosim_dirty_pump_site;
extern int32_t
    g_nl_exit_code;  // last non-local call: 11 bail pending, 12 pending address, 13 returned

// The routing bounds in physical RAM, set by the front end from game.toml before the game
// starts: code at or above the overlay region floor, and code from 64 KB up to the start of the
// game's text image, never runs compiled.
extern uint32_t g_overlay_region_floor;  // built-in 0x98000
extern uint32_t g_text_image_lo;         // built-in 0x10000

// Counters, never reset here.
extern uint64_t g_dirty_ram_insns_run;  // interpreted instructions, delay slots included
extern uint64_t g_dirty_ram_quick_insns;  // of those, run by the quick path's runs
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_pczero_count;
extern uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe,
    g_pczero_dirty_safe;
extern uint64_t g_sentinel_reach_dirty;
extern uint32_t g_sentinel_reach_async;

// The last block that ended on an unsupported instruction (or the instruction guard).
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;

// Per-address statistics of interpreted entries: open addressing on the full guest address.
struct DirtyRamPcEntry {
  uint32_t phys;  // 0 = empty
  uint64_t entries;
  uint64_t insns;        // instructions run in blocks entered here
  uint64_t new_entries;  // entries that were not a continuation of the previous block
};
inline constexpr uint32_t DIRTY_RAM_PC_TABLE_SIZE = 262144;
inline constexpr uint32_t DIRTY_RAM_PC_TABLE_PROBE = 128;
extern DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];
// -> the entry of a dispatched address, or null when none was ever counted.
const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t addr);

// Runs or refuses one dispatched address. Returns 1 when handled (pc = the next guest
// address, 0 when the dispatched code returned), 0 when nothing here can run it.
int dirty_ram_dispatch(CPUState* ctx, uint32_t addr, uint32_t return_addr);
// Runs the compiled game function at addr when its text is unchanged: 1 ran, 0 did not.
int interp_enter_compiled(CPUState* ctx, uint32_t addr);
// Runs target as a nested dispatcher call expected back at return_addr: 0 returned
// (*next = return_addr, pc = 0), 1 redirected (pc holds where to go) or a bail is pending.
int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t return_addr, uint32_t* next);
// 0 when a native call returned as a call (same stack, ra back); 1 starts or keeps a bail.
int psx_call_contract(CPUState* ctx, uint32_t return_addr, uint32_t sp_before);
// The interrupt check after a native call returned: 0 continue at return_addr, 1 redirected.
int dirty_ram_finish_call_return(CPUState* ctx, uint32_t return_addr, uint32_t* next);
// The interrupt check where interpretation stops: 0 the guest goes on at addr (pc = addr).
int dirty_ram_pump_boundary(CPUState* ctx, uint32_t addr, int site);
void dirty_ram_irq_ambient_resync_after_restore(void);
int dirty_ram_interp_is_active(void);
uint32_t psx_exec_phase(void);

// ---- Interpreter core ----
extern uint8_t g_unsupported_seen;  // cleared by the callers before a block, slice or replay
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;
extern uint32_t g_dirty_ram_exec_page_bitmap[16];       // bit per 4 KB RAM page with executed code
extern uint32_t g_dirty_ram_exec_pc_bitmap[16384];      // bit per RAM word executed
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[16384];  // bit per RAM word entered

// 1 (the default): the block dispatch runs plain ALU, multiply/divide, load and store
// instructions through the quick path; 0: every instruction through the general executor.
// Both give the same registers, memory and clock; the switch is there to compare them.
extern int32_t g_interp_quick;
// 1 (the default): quick runs take straight lines of plain ALU instructions as one group with
// one cycle step worked out for all of them; 0: one instruction at a time. The same results
// either way.
extern int32_t g_interp_groups;
// Instructions run as such groups (also counted in g_dirty_ram_quick_insns).
extern uint64_t g_dirty_ram_group_insns;
// Executes the fetched word as the instruction at addr. 0: go on at *next. 1: control went
// elsewhere (pc = target or exception vector), or the instruction was refused (flag set).
int exec_one_fetched(CPUState* ctx, uint32_t addr, uint32_t word, uint32_t* next);
// Instruction words decoded so far: once per address and word, again after the word changed.
extern uint64_t g_dirty_ram_decodes;
// Executes the word at addr as the delay slot of the branch before it; refuses branches.
int exec_delay_slot(CPUState* ctx, uint32_t addr);
uint32_t fetch_word(uint32_t phys);  // the aligned little-endian RAM word holding phys
int dirty_ram_word_looks_decodable(uint32_t word);
void dirty_ram_ld_delay_flush(CPUState* ctx);  // commits a pending delayed load
void dirty_ram_ld_delay_discard(void);         // drops it (after a state load)

// ---- Precise slicing ----
extern int32_t g_psx_precise_slice;  // PSX_PRECISE_SLICE; generated code tests it per block
extern int32_t g_precise_mode;       // 1 while a slice runs
extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable;
extern uint32_t g_slice_last_block;
extern uint32_t g_slice_last_first_pc;
extern uint32_t g_slice_last_first_insn;
extern uint64_t g_slice_last_committed;
extern uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
// Exit record; reason 0 none, 1 dispatchable address, 2 unsupported, 3 call bail, 4 limit.
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter;
extern uint32_t g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
    g_slice_exit_want;

void psx_precise_slice_init_from_env(void);
// 1 when the slice ran the block (pc = where the dispatcher goes on), 0 to run it natively.
int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t instruction_count, int force);

// ---- Widescreen site detectors (dirty_ram_interp_ws.cpp) ----
// Site lookups that produce a value return 1 when the site exists and write *out then.
int ws_cull_bltz_site(uint32_t pc);
int ws_cull_site(uint32_t pc);
// The backdrop recognizer and takeover: 1 when it computed the instruction itself.
int ws_backdrop_takeover(CPUState* ctx, uint32_t pc, uint32_t word);
// The backdrop range published by the last takeover (read by a debug command).
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
