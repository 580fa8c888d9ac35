// State of the widescreen engine shared by its own files (configuration and detection,
// cull sites, split screen and the native-wide target, the linked-list prepass and the
// primitive transforms, the aspect cone and the backdrop). Nothing outside gpu/ includes it.
#pragma once

#include <stdint.h>

#include "gpu/gpu_display.h"

struct WsConfig {
  int32_t mode = 0;  // 0 off, 1 projection squash, 2 native wide
  int32_t cfg_num = 4, cfg_den = 3;
  int32_t xnum = 1, xden = 1;
  int32_t hud_sprt = 0;
  int32_t full_2d = 0;
  int32_t auto_ui_squash = 0;
  int32_t clear_reveal = 0;
  int32_t gte_game_mode = 0;
  uint32_t gameplay_state_addr = 0;
  int32_t gameplay_state_values[16] = {};
  int32_t gameplay_state_n = 0;
  int32_t margin_override = -1;
  int32_t cull_guard = 0;
  int32_t activation_guard = 0;
  int32_t local_viewport_cfg = 0, local_viewport_slot = 0;
  int32_t nw_hud_corners = 0, nw_hud_tag_rects = 0, nw_backdrop = 0, nw_flat_backdrop = 0,
          nw_phase_backdrop = 0, nw_textured_edges = 0;
  uint32_t nw_left_hud_lo = 0, nw_left_hud_hi = 0;
};

extern WsConfig g_ws;
extern int32_t ws_last_tag_stamp;
extern int32_t ws_last_3d_stamp;

// The frame counter's low 32 bits and the age of a stamp (modulo 2^32, unsigned).
uint32_t ws_frame(void);
inline uint32_t ws_age(int32_t stamp) {
  return ws_frame() - (uint32_t)stamp;
}

bool ws_wide_aspect(void);

// The local viewport half of a netplay split screen.
struct WsLocalHalf {
  bool on;
  int32_t half, extra, base;
};
WsLocalHalf ws_local_half(const GpuDisplayInfo& info);
WsLocalHalf ws_local_half(void);
int32_t ws_local_base(void);      // base x of the half in use, 0 without one
int32_t ws_display_height(void);  // displayed height, 240 when 0

int32_t ws_margin(void);  // the cull margin M at this moment
int32_t ws_squash(int32_t d);

// Background phase of the frame (from its first GP0 command to its first shaded polygon).
void ws_bg_phase_step(uint32_t opcode);
bool ws_bg_phase_over(void);
bool ws_bg_phase_new_frame(void);  // true once per frame, restarting the phase

// Split-screen and display-base registry (ws_split.cpp).
int32_t ws_is_registered_base(int32_t x);
int32_t ws_registered_bases(int32_t out[4]);

// Census record for a drawing command (ws_ui_group.cpp).
void ws_census_record(const uint32_t* words, uint32_t opcode);

// Parts of the debug record filled by the files that own the values.
struct GpuWsDebugInfo;
void ws_ui_debug_fill(GpuWsDebugInfo* out);
void ws_aspect_cone_debug_fill(GpuWsDebugInfo* out);
void ws_angle_debug_fill(GpuWsDebugInfo* out);
void ws_ui_prepass_reset_all(void);  // prepass records, rank, dense flag and counters

extern int32_t ws_precise_nclip_cfg;
