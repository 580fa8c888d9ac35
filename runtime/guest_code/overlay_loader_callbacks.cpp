// The table of runtime entry points handed to every overlay library: filled once before the
// first library exists and never changed. Slot numbers are the library interface.
#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/ws_aspect_cone_math.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_icache.h"
#include "runtime/traps.h"

namespace {

template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

void advance_cycles(uint32_t n) {
  psx_advance_cycles(n);
}
uint64_t muldiv_set(CPUState* ctx, uint32_t latency) {
  return psx_muldiv_set(ctx, latency);
}
void muldiv_stall(CPUState* ctx) {
  psx_muldiv_stall(ctx);
}
uint32_t mult_latency_s(int32_t x) {
  return psx_mult_latency_s(x);
}
uint32_t mult_latency_u(uint32_t x) {
  return psx_mult_latency_u(x);
}
void gte_stall(CPUState* ctx) {
  psx_gte_stall(ctx);
}
void gte_read(CPUState* ctx, uint32_t dest_reg) {
  psx_gte_read(ctx, dest_reg);
}

OverlayRuntimeCallbacks s_callbacks;
bool s_filled = false;

void init_callbacks(void) {
  void** s = s_callbacks.slot;
  s[0] = fn(overlay_dispatch_call_probed);
  s[1] = fn(overlay_ci_wrapper);
  s[2] = fn(overlay_ci_at_wrapper);
  s[3] = fn(advance_cycles);
  s[4] = fn(gte_execute);
  s[5] = fn(psx_syscall);
  s[6] = fn(psx_unknown_dispatch);
  s[7] = nullptr;
  s[8] = fn(psx_restore_state_escape);
  s[9] = &g_psx_call_bail;
  s[10] = &g_psx_bail_first;
  s[11] = &g_psx_bail_resolved;
  s[12] = fn(psx_ws_backdrop_x);
  s[13] = fn(psx_ws_x_margin);
  // 14 and 15 (sprite tag, backdrop value): the widescreen engine has no such entry yet.
  s[16] = fn(psx_native_bad_entry);
  s[17] = fn(psx_cyc_load_word_slow);
  s[18] = fn(psx_cyc_load_half_slow);
  s[19] = fn(psx_cyc_load_byte);
  s[20] = fn(psx_cyc_lwc2_read);
  s[21] = fn(psx_icache_fetch_fn);
  s[22] = fn(muldiv_set);
  s[23] = fn(muldiv_stall);
  s[24] = fn(mult_latency_s);
  s[25] = fn(mult_latency_u);
  s[26] = fn(gte_stall);
  s[27] = fn(gte_read);
  s[28] = fn(psx_slice_block_impl);
  s[29] = fn(gte_read_data);
  s[30] = fn(gte_read_ctrl);
  s[31] = fn(gte_write_data);
  s[32] = fn(gte_write_ctrl);
  s[33] = fn(psx_rfe_mark_escape);
  s[34] = fn(psx_ws_player_x_bound);
  s[35] = fn(gte_precision_store_word);
  s[36] = fn(psx_ws_depth_bound);
  s[37] = fn(psx_ws_plane_nx);
  s[38] = fn(psx_ws_xclip_bound);
  // 39..42 (cull-keep and aspect-cone results, angle widening, the PGXP hook table) have no
  // runtime entry yet and stay null.
  s_filled = true;
}

}  // namespace

const OverlayRuntimeCallbacks* overlay_loader_callbacks(void) {
  if (!s_filled) init_callbacks();
  return &s_callbacks;
}

void overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t return_addr) {
  const int32_t phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(ctx, target, return_addr);
  g_exec_phase = phase;
}
