// The overlay loader: validates, loads and runs compiled overlay libraries, with its call log
// and shadow diff. Not built yet: until it lands, each caller's library holds a weak stand-in that
// does the least (see the *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

// ---- Control ----
void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash);
void overlay_loader_native_block_add(uint32_t addr);

// ---- Dispatch ----
int overlay_loader_dispatch(CPUState* ctx, uint32_t addr);     // 1 when compiled code ran
int overlay_loader_call_native(CPUState* ctx, uint32_t addr);  // 1 when compiled code ran
int overlay_loader_is_candidate(uint32_t addr);
extern void (*g_overlay_flush_pending_cycles)(void);  // set while a compiled overlay runs
extern int32_t g_call_unit_depth;  // synchronous call units of compiled overlays running

// ---- Code writes and state loads ----
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t phys_off, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);

// ---- Shadow diff ----
extern int32_t g_shadow_mmio_watch;
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
int overlay_loader_shadow_native_thread_switch_bail(void);  // -> nonzero: no thread switch now
void overlay_loader_shadow_scheduler_escape_fixup(void);

// ---- Call log ----
int overlay_fp_enabled(void);
void overlay_regs_snap(uint32_t snapshot[34], const CPUState* ctx);  // gpr[0..31], hi, lo
void overlay_fp_log(uint32_t addr, const uint32_t snapshot[34], const CPUState* ctx, int native);
