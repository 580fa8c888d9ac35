// Weak stand-ins for what the routing and the interpreter call in modules not built yet.
// Each does the least, and the module's own definition replaces it at link time; a module
// that lands deletes its entries here and its lines in tests/house/weak_allowlist.txt.
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/ws_aspect_cone_math.h"
#include "mods/mod_runtime.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"

// ---- Mods: no function-entry plugins ----
__attribute__((weak)) void psx_mod_function_entry(CPUState*, uint32_t) {}

// ---- Debug server: never paused ----
__attribute__((weak)) void debug_server_wait_if_paused(void) {}

// ---- Widescreen engine (gpu/gpu.h, gpu/ws_aspect_cone_math.h) and the interpreter's site
// detectors (dirty_ram_interp.h): no site tables, no margin, every predicate answers "no" ----
__attribute__((weak)) int ws_cull_bltz_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int ws_cull_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int ws_backdrop_takeover(CPUState*, uint32_t, uint32_t) {
  return 0;
}
__attribute__((weak)) int psx_ws_backdrop_preload(void) {
  return 0;
}
__attribute__((weak)) int psx_ws_auto_cull_on(void) {
  return 0;
}
__attribute__((weak)) int psx_ws_cull_bltz(int32_t x) {
  return x < 0;
}
__attribute__((weak)) int psx_ws_is_cull_w_imm(uint32_t) {
  return 0;
}
__attribute__((weak)) int psx_ws_cull_slti(int32_t x, int32_t limit) {
  return x < limit;
}
__attribute__((weak)) int psx_ws_cull_sltiu(int32_t x, int32_t limit) {
  return (uint32_t)(int32_t)(int16_t)x < (uint32_t)limit;
}
__attribute__((weak)) int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, uint32_t,
                                                  uint32_t*) {
  return 0;
}
__attribute__((weak)) int psx_ws_cull_keep_site(uint32_t, uint32_t, uint32_t, uint32_t*) {
  return 0;
}
__attribute__((weak)) int psx_ws_is_cull_depth_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int32_t psx_ws_depth_bound(int32_t bound) {
  return bound;
}
__attribute__((weak)) int psx_ws_is_cull_slti_lower_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int psx_ws_cull_slti_lower(int32_t x, uint32_t word) {
  return x < (int32_t)(int16_t)word;
}
__attribute__((weak)) int psx_ws_is_cull_slti_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int psx_ws_is_cull_vxrange_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int psx_ws_cull_vxrange(int32_t x, uint32_t word) {
  return ((uint32_t)x & 0xFFFFu) < (uint32_t)(int32_t)(int16_t)word;
}
__attribute__((weak)) int psx_ws_is_cull_range_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int32_t psx_ws_activation_margin(void) {
  return 0;
}
__attribute__((weak)) int psx_ws_angle_site(uint32_t, uint32_t, uint32_t*) {
  return 0;
}
__attribute__((weak)) int psx_ws_is_cull_bias_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) {
  return 0;
}
__attribute__((weak)) int32_t psx_ws_player_x_bound(int32_t bound) {
  return bound;
}
__attribute__((weak)) int psx_ws_is_cull_negsub_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int32_t psx_ws_x_margin(void) {
  return 0;
}
__attribute__((weak)) int psx_ws_is_cull_plane_nx_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int32_t psx_ws_plane_nx(int32_t value) {
  return value;
}
__attribute__((weak)) int psx_ws_is_cull_xclip_load_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int32_t psx_ws_xclip_bound(int32_t bound) {
  return bound;
}
__attribute__((weak)) int psx_ws_is_backdrop_site(uint32_t) {
  return 0;
}
__attribute__((weak)) int32_t psx_ws_backdrop_x(int32_t x) {
  return x;
}
