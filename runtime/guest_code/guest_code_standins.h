// Services of other parts of the machine that the routing and the interpreter call: the
// dispatcher and the game's lookup tables, the interrupt controller, the traps, the
// overlay loader, the widescreen engine and the diagnostics (the GTE and the precise-vertex
// shadows are gpu/gte.h and gpu/pgxp.h). Their own modules declare and define them once
// they land; until then guest_code_standins.cpp holds weak stand-ins that do the least, and
// the real definitions replace them at link time. The signatures here are the ones those
// modules must keep.
#pragma once

#include <stdint.h>

struct CPUState;

// ---- Dispatcher and the game's compiled-code lookups ----
extern int32_t g_psx_call_bail;             // 1 while a call bail unwinds nested activations
extern uint32_t g_debug_last_store_pc;      // guest pc of the store being executed
extern uint32_t g_debug_current_func_addr;  // key of the last BIOS table function called
extern int32_t g_psx_dispatch_depth;        // dispatcher activations on the host stack
extern uint64_t g_psx_bail_first;           // call bails started
extern uint64_t g_psx_bail_resolved;        // call bails that found their activation
extern uint64_t g_dispatch_static_hits;     // calls made through the BIOS table
void psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_pc);
int psx_game_text_native_ok(uint32_t addr);
int psx_game_text_native_ok_full(uint32_t addr);
int psx_game_address_in_text(uint32_t addr);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t pc);  // 1 handled, 0 not
int psx_game_is_function_entry(uint32_t addr);

// ---- Traps and system calls ----
extern uint64_t
    g_sentinel_reach_traps;  // dispatches of the exception-return sentinel outside an exception
int psx_syscall(CPUState* ctx, uint32_t x);  // 1: leave through pc; 0: continue after the SYSCALL
void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);  // ends the run
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);

// ---- Interrupt controller and exception entry ----
extern int32_t g_rfe_escape_pending;
extern uint32_t g_async_rfe_resume_pc;
extern uint32_t g_exc_escape_reason;
void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
[[noreturn]] void psx_exception_longjmp(void);
void psx_rfe_escape_check(CPUState* ctx);
void psx_rfe_mark_escape(void);
uint32_t cycles_to_next_event(void);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint32_t* cooldown_left, uint64_t* exception_entries,
                         uint64_t* blocked_reentries);

// ---- Per-dispatch hook, mods, debug server ----
void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t addr);
void psx_mod_function_entry(CPUState* ctx, uint32_t addr);
void debug_server_poll(void);
void debug_server_wait_if_paused(void);

// ---- Lockstep: function arming around calls into compiled game code ----
void ls_func_enter(uint32_t addr, int flag);
void ls_func_exit(uint32_t addr, CPUState* ctx, int ran);

// ---- Overlay loader and its call log ----
int overlay_loader_dispatch(CPUState* ctx, uint32_t addr);     // 1 when compiled code ran
int overlay_loader_call_native(CPUState* ctx, uint32_t addr);  // 1 when compiled code ran
int overlay_loader_is_candidate(uint32_t addr);
int overlay_fp_enabled(void);
void overlay_regs_snap(uint32_t snapshot[34], const CPUState* ctx);  // gpr[0..31], hi, lo
void overlay_fp_log(uint32_t addr, const uint32_t snapshot[34], const CPUState* ctx, int native);

// ---- Widescreen sites consulted by the interpreter ----
// Site lookups that produce a value return 1 when the site exists and write *out then.
int ws_cull_bltz_site(uint32_t pc);
int ws_cull_site(uint32_t pc);
// The backdrop recognizer and takeover: 1 when it computed the instruction itself.
int ws_backdrop_takeover(CPUState* ctx, uint32_t pc, uint32_t word);
int psx_ws_backdrop_preload(void);
int psx_ws_auto_cull_on(void);
int psx_ws_cull_bltz(int32_t x);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_cull_slti(int32_t x, int32_t limit);
int psx_ws_cull_sltiu(int32_t x, int32_t limit);
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t plain,
                            uint32_t* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out);
int psx_ws_is_cull_depth_site(uint32_t pc);
int32_t psx_ws_depth_bound(int32_t bound);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_cull_slti_lower(int32_t x, uint32_t word);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_cull_vxrange(int32_t x, uint32_t word);
int psx_ws_is_cull_range_site(uint32_t pc);
int32_t psx_ws_activation_margin(void);
int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int32_t psx_ws_player_x_bound(int32_t bound);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int32_t psx_ws_x_margin(void);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int32_t psx_ws_plane_nx(int32_t value);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int32_t psx_ws_xclip_bound(int32_t bound);
int psx_ws_is_backdrop_site(uint32_t pc);
int32_t psx_ws_backdrop_x(int32_t x);
