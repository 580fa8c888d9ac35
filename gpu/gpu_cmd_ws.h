// The widescreen engine's hooks that GP0 execution calls while it decodes primitives. With
// widescreen off every one of them is an identity: nothing moves, nothing is counted.
#pragma once

#include <stdint.h>

extern uint32_t ws_anchor_addr;  // non-zero: a sprite anchor is configured (no HUD shift)

int32_t ws_disp_w(void);             // display width W (the display's width, 320 when 0)
int32_t ws_native_wide_active(void);  // native-wide drawing on this frame
// Frame bookkeeping before every packet: background phase, shaded-polygon stamp, sprite
// census and overhanging-polygon count.
void gpu_ws_before_gp0_command(const uint32_t* words, int32_t count);
// The reset of the widescreen state that belongs to a GPU reset: split-screen trackers and
// the video-frame cache.
void gpu_ws_on_gpu_reset(void);
void draw_area_host_x_bounds(int32_t* left, int32_t* right);
void split_trace_note_draw_area(void);
void ws_nw_sync_target(void);
// The wide surface that a fill at this x must also clear; -> 1 with its base, else 0.
int32_t ws_fill_wide_base(int32_t x, int32_t* base);

int32_t psx_ws_prim_is_tagged(void);
int32_t ws_axis_aligned_quad(const int32_t x[4], const int32_t y[4]);
void ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]);
int32_t ws_auto_ui_transform_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t size);  // new width, 0 untouched
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
void ws_nw_backdrop_stretch_quad(int32_t x[4], int32_t y[4]);
