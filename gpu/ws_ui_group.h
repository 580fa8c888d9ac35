// The widescreen engine's linked-list prepass, UI grouping and primitive transforms. With
// widescreen off every transform is an identity. Not built yet: until it lands, each caller's
// library holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

extern uint32_t ws_anchor_addr;  // non-zero: a sprite anchor is configured (no HUD shift)

// ---- Linked-list prepass (DMA channel 2 calls these around a list) ----
void gpu_ws_begin_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t start);
void gpu_ws_end_linked_list(void);
void gpu_ws_restore_linked_list_rank(uint32_t rank);
void gpu_set_gp0_linked_list_node(uint32_t node, uint32_t word_count);

// ---- Per packet ----
// Frame bookkeeping before every packet: background phase, shaded-polygon stamp, sprite
// census and overhanging-polygon count.
void gpu_ws_before_gp0_command(const uint32_t* words, int32_t count);
int32_t psx_ws_prim_is_tagged(void);

// ---- Primitive transforms ----
int32_t ws_axis_aligned_quad(const int32_t x[4], const int32_t y[4]);
void ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]);
int32_t ws_auto_ui_transform_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t size);  // new width, 0 untouched
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
