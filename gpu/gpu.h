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
// Configuration (main at start-up from game.toml, the front end's projection refresh, debug
// commands). Boolean setters store 0/1.
void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt,
                      int32_t mode);  // mode 0 off, 1 projection squash, 2 native wide
void gpu_ws_set_full_2d(int32_t on);
void gpu_ws_set_auto_ui_squash(int32_t on);
void gpu_ws_set_clear_reveal(int32_t on);
void gpu_ws_set_gte_game_mode(int32_t on);
void gpu_ws_set_precise_nclip(int32_t on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const int32_t* values, int32_t n);
void gpu_ws_set_margin_override(int32_t pixels);  // negative: none
void gpu_ws_set_cull_guard_pixels(int32_t pixels);        // 0..256
void gpu_ws_set_activation_guard_pixels(int32_t pixels);  // 0..256
void gpu_ws_set_nw_hud_corners(int32_t on);
void gpu_ws_set_nw_hud_tag_rects(int32_t on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int32_t on);
void gpu_ws_set_nw_flat_backdrop(int32_t on);
void gpu_ws_set_nw_phase_backdrop(int32_t on);
void gpu_ws_set_nw_textured_edges(int32_t on, int32_t percent);
void gpu_ws_set_netplay_local_viewport(int32_t on, int32_t slot);

// Derived quantities, evaluated anew at every call.
int32_t ws_disp_w(void);                // display width W (the local half, else the display, 320 when 0)
int32_t ws_nw_configured_offset(void);  // native-wide pixels added on each side
int32_t ws_nw_extra(void);              // 2 x offset on a widened native-wide frame, else 0
int32_t ws_native_wide_active(void);    // native-wide drawing on this frame
int gpu_ws_present_native_43(void);     // 1: this frame is shown at native 4:3
int gpu_ws_configured(void);            // the squash ratio is not 1:1
int gpu_ws_active(void);                // configured and this frame is widened
void psx_ws_note_gte_project(int n);  // n vertices projected by one RTPS (1) or RTPT (3)
int gpu_ws_precise_nclip_enabled(void);

struct GpuWsDebugInfo {
  int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin, xnum,
      xden, mode, nw_extra;
  uint64_t frame;
  int32_t last_tag_stamp, last_3d_stamp, gte_prev_verts, sust_world3d_stamp, ovh_prev,
      sust_ovh_stamp, auto_ui_squash, auto_ui_dense, ui_rank;
  uint64_t auto_ui_candidates, auto_ui_transforms;
  uint64_t cone_calls, cone_identity_43, cone_vanilla_keep, cone_visible_keep, cone_guard_keep,
      cone_hysteresis_keep, cone_outside_reject, cone_queue_reject;
  uint32_t cone_queue_hw[3];
  uint64_t angle_calls, angle_identity_43;
  uint32_t angle_max_unwidened, angle_max_widened;
};
void gpu_ws_get_debug(GpuWsDebugInfo* out);  // nothing for a null record

// The reset of the widescreen state that belongs to a GPU reset: split-screen trackers and
// the video-frame cache.
void gpu_ws_on_gpu_reset(void);

// ---- Split screen, local viewport and the native-wide target ----
void split_trace_note_draw_area(void);  // after GP0(E3)/(E4)
void ws_split_vblank_age(void);         // once per frame from the VBlank tick
void ws_split_reset(void);              // GP1(00) and start-up
void ws_register_display_base(int32_t x);  // GP1(05)
void ws_clear_reveal_on_display_off(void);  // GP1(03) turning an active display off
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int32_t* split, int32_t* left_age, int32_t* right_age);
int32_t gpu_ws_netplay_local_viewport_base_x(void);
int32_t gpu_ws_netplay_local_viewport_width(void);
int32_t ws_local_viewport_draw_target(int32_t* out);
int32_t ws_nw_present_width(void);
void ws_nw_sync_target(void);
void draw_area_host_x_bounds(int32_t* left, int32_t* right);
// The wide surface that a fill at this x must also clear; -> 1 with its base, else 0.
int32_t ws_fill_wide_base(int32_t x, int32_t* base);

// ---- Cull sites (tables from game.toml; lists are cut to 64 entries, addresses to 29 bits) ----
// Changes whenever a site table, the cull immediates or the automatic hooks are set (the cone
// and backdrop site tables included): whoever keeps per-instruction site verdicts asks again.
extern uint32_t g_ws_site_gen;
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t nbias, const uint32_t* slti,
                                    int32_t nslti, const uint32_t* range, int32_t nrange);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int32_t n);
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected,
                                const uint32_t* results, int32_t n);
void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int32_t n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int32_t n);
void gpu_ws_set_cull_imms(const uint32_t* widths, int32_t nw, const uint32_t* heights, int32_t nh);
void gpu_ws_set_auto_hooks(int32_t auto_cull, int32_t auto_backdrop);
int psx_ws_auto_backdrop_on(void);
// Predicates and widenings, asked by the interpreter and compiled overlays. Site lookups that
// produce a value return 1 when the site exists and write *out then.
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
uint32_t psx_ws_angle_widen(uint32_t a);
uint32_t psx_ws_widen_angle_q12(uint32_t a, int32_t m);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int32_t psx_ws_player_x_bound(int32_t bound);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int32_t psx_ws_x_margin(void);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int32_t psx_ws_plane_nx(int32_t value);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int32_t psx_ws_xclip_bound(int32_t bound);
int32_t psx_ws_cull_keep_result(int32_t game, int32_t forced);
// Pattern tests of automatic cull detection over a window of guest words.
int psx_ws_func_has_screen_cull(const uint32_t* words, int32_t n);
int psx_ws_cull_bltz_at(const uint32_t* words, int32_t n, int32_t index);
// Switches PGXP on while any precise-geometry consumer needs it. Returns PGXP's setting.
int gpu_pgxp_rederive_enable(void);
