// The widescreen engine's sprite tags, linked-list prepass, UI grouping and primitive
// transforms. With widescreen off every transform is an identity.
#pragma once

#include <stdint.h>

struct CPUState;

extern uint32_t ws_anchor_addr;  // non-zero: a sprite anchor is configured (no HUD shift)
extern uint16_t gp0_ot_rank;     // empty ordering-table nodes walked so far, 0xFFFF none

// ---- Sprite tags (compiled overlays call the tag at the game's sprite routines) ----
void psx_ws_sprite_tag(CPUState* ctx);
int32_t psx_ws_prim_is_tagged(void);  // the packet now executed was tagged in the last 3 frames
int32_t ws_tagged_anchor(int32_t* out);

// ---- Linked-list prepass (DMA channel 2 calls these around a list) ----
void gpu_ws_begin_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t start);
void gpu_ws_end_linked_list(void);
void gpu_ws_restore_linked_list_rank(uint32_t rank);
void gpu_set_gp0_linked_list_node(uint32_t node, uint32_t word_count);

// One box of the UI grouping: key, x, w, y, h, then the results anchor and root.
struct WsUiItem {
  uint32_t key;
  int32_t x, w, y, h, anchor, root;
};
void ws_ui_group_assign(WsUiItem* items, int32_t n, int32_t W, int32_t dense);
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t W);  // 0, W/2 or W

// ---- Per packet ----
// Frame bookkeeping before every packet: background phase, shaded-polygon stamp, sprite
// census and overhanging-polygon count.
void gpu_ws_before_gp0_command(const uint32_t* words, int32_t count);

// ---- Primitive transforms ----
int32_t ws_axis_aligned_quad(const int32_t x[4], const int32_t y[4]);
void ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]);
int32_t ws_auto_ui_transform_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t size);  // new width, 0 untouched
int32_t ws_hud_pivot(int32_t x, int32_t w);
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
// Textured quads: the four x squashed about the packet's tag anchor.
void ws_tagged_squash_quad(int32_t x[4]);
// Variable textured rectangles: tag anchor, else UI group, else HUD pivot; -> drawn width or 0.
int32_t ws_textured_rect_squash(int32_t* x, int32_t y, int32_t w, int32_t h);

// ---- Diagnostics ----
void gpu_ws_census_set(int32_t on);
uint64_t gpu_ws_census_seq(void);
// Lines written; 0 when nothing was recorded; -1 when the path leaves the working folder
// (absolute, "..", a link leading out; common/file_inside.h) or the file cannot be written.
int64_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path);
int32_t psx_ws_ui_groups_json(char* buf, int32_t size);  // fields only; length written
