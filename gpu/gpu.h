// The GPU core: the GP0 port with GPUREAD and GPUSTAT, VRAM, the packet being executed,
// precise and perspective-correct triangles, and the widescreen engine's queries that the
// GTE asks.
#pragma once

#include <stdint.h>

// ---- Ports (GP0 0x1F801810, GPUREAD / GPUSTAT) ----
void gpu_init(void);  // full reset with VRAM cleared; after the renderer has been chosen
// Guest address of the next GP0 word (the bus passes the port, DMA the word's address).
void gpu_set_gp0_source(int32_t addr);
void gpu_write_gp0(uint32_t word);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);  // advances an active VRAM-to-CPU download

// ---- VRAM ----
uint16_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
int32_t gpu_get_vram_bytes(void);  // 1,048,576
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);  // through the backend; 0 outside VRAM
// left, top, right, bottom, offset x, offset y
void gpu_get_draw_area(int32_t out[6]);

// ---- GP0 packet being executed ----
extern uint32_t gp0_cmd_buf[16];     // word 0 is the command word
extern int32_t gp0_cmd_source_addr;  // guest address of word 0; -1 = not from guest memory

// ---- Precise and perspective-correct triangles ----
// Before every triangle: packet word indices of its three vertices and their final positions
// (after the widescreen transforms and the drawing offset).
void prepare_precise_triangle(int i0, int i1, int i2, const int32_t x[3], const int32_t y[3]);
// After the precise step of every textured triangle.
void prepare_texture_triangle(int i0, int i1, int i2);
int gpu_texture_correction_set(int on);  // returns PGXP's enabled setting
int gpu_texture_correction_enabled(void);
uint32_t gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth);

// ---- Widescreen engine ----
void psx_ws_note_gte_project(int n);  // n vertices projected by one RTPS (1) or RTPT (3)
int gpu_ws_precise_nclip_enabled(void);
// Configuration, game-mode detection, cull sites and split screen are not built yet: until
// they land, each caller's library holds a weak stand-in (widescreen off).
int32_t ws_disp_w(void);              // display width W (the display's width, 320 when 0)
int32_t ws_native_wide_active(void);  // native-wide drawing on this frame
int32_t ws_nw_extra(void);            // columns a native-wide frame adds to the display width
int gpu_ws_present_native_43(void);   // 1 when this frame must be shown at native 4:3
// The reset of the widescreen state that belongs to a GPU reset: split-screen trackers and
// the video-frame cache.
void gpu_ws_on_gpu_reset(void);
void draw_area_host_x_bounds(int32_t* left, int32_t* right);
void split_trace_note_draw_area(void);
void ws_nw_sync_target(void);
// The wide surface that a fill at this x must also clear; -> 1 with its base, else 0.
int32_t ws_fill_wide_base(int32_t x, int32_t* base);
// Cull sites and their predicates, asked by the interpreter. Site lookups that produce a
// value return 1 when the site exists and write *out then.
int psx_ws_auto_cull_on(void);
int psx_ws_cull_bltz(int32_t x);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_cull_slti(int32_t x, int32_t limit);
int psx_ws_cull_sltiu(int32_t x, int32_t limit);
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
// Switches PGXP on while any precise-geometry consumer needs it. Returns PGXP's setting.
int gpu_pgxp_rederive_enable(void);
