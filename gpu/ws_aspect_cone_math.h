// The widescreen engine's aspect cone, backdrop and 2D backgrounds. With widescreen off no
// site exists and nothing is stretched. Not built yet: until it lands, each caller's library holds
// a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

// ---- Aspect-cone sites (the interpreter asks) ----
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t plain,
                            uint32_t* out);

// ---- Backdrop ----
int psx_ws_backdrop_preload(void);
int psx_ws_is_backdrop_site(uint32_t pc);
int32_t psx_ws_backdrop_x(int32_t x);
int psx_ws_prim_in_backdrop(void);   // the primitive being drawn belongs to the backdrop
extern int32_t g_ws_bd_stretch_on;   // the backdrop is stretched to the wide frame
extern int32_t g_ws_bd_stretch_pct;  // how far, in percent
extern int32_t g_ws_bd_phase_mode;   // backdrop membership follows the drawing phase
extern int32_t g_ws_bd_phase_thresh;
extern int32_t g_ws_tex_edge_pct;    // texture edge pull of wide backdrops, in percent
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
// Copies the debug-gate match counters into their last-frame copies and clears them.
void psx_ws_dbg_gate_frame_snapshot(void);
