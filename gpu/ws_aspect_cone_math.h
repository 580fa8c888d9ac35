// The widescreen engine's aspect cone, backdrop and 2D background layout. With widescreen off
// no site exists and nothing is stretched.
#pragma once

#include <stdint.h>

struct CPUState;

// ---- Aspect cone ----
// Sites with their registers; a null register, threshold or queue array gives 0 (queue guards:
// on). Count cut to 64; the state table, latch, counters and high-water marks are cleared.
void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected,
                            const int32_t* thresholds, const uint32_t* obj_regs,
                            const uint32_t* x_regs, const uint32_t* z_regs, const uint32_t* y_regs,
                            const uint32_t* queue_guards, int32_t n, uint32_t forward_addr,
                            uint32_t type_offset, int32_t hysteresis, uint32_t reserve,
                            const uint32_t* count_addrs, const uint32_t* capacities,
                            const uint32_t* type_masks);
// The interpreter asks at SLT/SLTI: 1 when a site matches (*out = 1 cull, 0 keep).
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t plain,
                            uint32_t* out);
int32_t psx_ws_aspect_cone_result(uint32_t pc, int32_t game, uint32_t object, int32_t x, int32_t z,
                                  int32_t y);
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                int32_t cos_threshold, int32_t margin);
struct GpuWsConeSiteDebug {
  uint32_t address;  // | 0x80000000
  uint64_t counters[8];
};
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsConeSiteDebug* out);

// ---- Backdrop ----
void psx_ws_set_backdrop_sites(const uint32_t* addrs, int32_t n);  // at most 16
int psx_ws_backdrop_preload(void);
int psx_ws_is_backdrop_site(uint32_t pc);
int32_t psx_ws_backdrop_x(int32_t x);
int32_t psx_ws_backdrop_value(int32_t value, int32_t upper, int32_t aux);
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t aux, int32_t before,
                               int32_t after, int32_t ext, int32_t cam, int32_t cnt, uint32_t base,
                               uint32_t dl);
int32_t psx_ws_backdrop_ring_json(char* buf, int32_t size);  // fields only; length written
int psx_ws_prim_in_backdrop(void);  // 0, 1 backdrop, 2 textured polygon with stretched edges
void ws_bg_phase_note(uint32_t opcode);
extern int32_t g_ws_bd_stretch_on;   // the backdrop is stretched to the wide frame
extern int32_t g_ws_bd_stretch_pct;  // how far, in percent
extern int32_t g_ws_bd_phase_mode;   // backdrop membership follows the drawing phase
extern int32_t g_ws_bd_phase_thresh;
extern int32_t g_ws_tex_edge_pct;           // texture edge pull of wide backdrops, in percent
extern int32_t g_ws_bd_margin;              // added to backdrop clamps (debug)
extern int32_t g_ws_bd_from_interp;         // the interpreter is asking for a backdrop value
int gpu_ws_nw_flat_backdrop_enabled(void);  // the native-wide backdrop is drawn flat
void ws_nw_backdrop_stretch_quad(int32_t x[4], int32_t y[4]);
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);

// ---- Backdrop debug values: the OpenGL presenter writes them at every VRAM or wide present,
// the widescreen debug commands read them ----
extern int32_t g_bdg_applied;  // stretched backdrop draws since the last present
extern int32_t g_bdg_prims;    // backdrop primitives since the last present
extern int32_t g_bdg_clearx;
extern int32_t g_bdg_cur;  // 1 when a wide target is current
extern int32_t g_bdg_base, g_bdg_w, g_bdg_off;
// The debug gate: mode (0 off), the source-address range, the palette, and the matches of
// the last presented frame; the backdrop sources' lowest and highest address this frame.
extern int32_t g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// Copies the debug-gate match counters into their last-frame copies and clears them.
void psx_ws_dbg_gate_frame_snapshot(void);

// ---- 2D background layout ----
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
int32_t gpu_ws_bg2d_set_parent_links(int32_t on);
void gpu_ws_kv9t_set_freshfix(int32_t on);
int32_t gpu_ws_kv9t_freshfix_get(void);
int32_t gpu_ws_kv9t_refill_cols(void);  // columns refilled by the last margin refill
// Checks the native columns of every layer (its scroll plus its parent's when parent links
// are on) against what its ring holds; writes nothing. -> the tile entries compared, with the
// entries that differ in *bad (may be null).
int32_t gpu_ws_kv9t_validate(int32_t* bad);
