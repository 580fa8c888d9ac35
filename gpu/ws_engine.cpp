// The widescreen engine's configuration, the quantities derived from it (display width,
// native-wide offset, cull and activation margins) and the per-frame decision whether a
// frame is a game frame that may be widened or must be shown at native 4:3.
#include <stdlib.h>
#include <string.h>

#include "debug/frame_count.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gp0.h"
#include "gpu/gpu_state.h"
#include "gpu/pgxp.h"
#include "gpu/ws_aspect_cone_math.h"
#include "gpu/ws_internal.h"
#include "gpu/ws_ui_group.h"
#include "runtime/memory.h"

// Holds the widescreen settings and answers, for the current frame, how wide the picture is, how
// far culling must reach beyond it and whether widening applies at all. The projection and drawing
// hooks leave evidence as frame stamps, and ws_game_mode and gpu_ws_present_native_43 turn the age
// of those stamps into the decision. Width, offset and margin helpers are computed afresh on each
// call from g_ws and the live display info. gpu_ws_configure must store aspect and mode before it
// syncs the native-wide target, which reads both.
WsConfig g_ws;
uint32_t ws_anchor_addr = 0;
int32_t ws_precise_nclip_cfg = 0;
int32_t ws_last_tag_stamp = -1000;
int32_t ws_last_3d_stamp = -1000;

namespace {

int32_t ws_gte_frame = -1, ws_gte_count = 0, ws_gte_prev_verts = 0;
int32_t ws_last_gte_stamp = -1000;
int32_t ws_last_world3d_stamp = -1000, ws_sust_world3d_stamp = -1000;
int32_t ws_ovh_frame = -1, ws_ovh_count = 0, ws_ovh_prev = 0;
int32_t ws_last_ovh_stamp = -1000, ws_sust_ovh_stamp = -1000;
int32_t ws_full_2d_env = -1;
int32_t s_ws_fmv_frame_cache = -1, s_ws_fmv_cached = 0;

// Background phase: restarts at the first command of a frame, ends at its first shaded polygon.
int32_t s_bg_phase_frame = -1;
int32_t s_bg_phase_over = 0;

bool force_2d_env(void) {
  if (ws_full_2d_env < 0) {
    const char* v = getenv("PSX_WS_FORCE_2D");
    ws_full_2d_env = (v && v[0] == '1') ? 1 : 0;
  }
  return ws_full_2d_env == 1;
}

int32_t gcd(int32_t a, int32_t b) {
  while (b != 0) {
    const int32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The first source that applies wins. A gameplay-state address with at least one value decides
// alone: the word read must equal a listed value, and the later tests are not reached. Otherwise a
// full-2D setting says yes, then projection work up to 45 frames old, then a sprite tag up to 2
// frames old.
int32_t ws_game_mode(void) {
  if (g_ws.gameplay_state_addr != 0 && g_ws.gameplay_state_n > 0) {
    const uint32_t v = psx_read_word(g_ws.gameplay_state_addr);
    for (int i = 0; i < g_ws.gameplay_state_n; ++i)
      if (v == (uint32_t)g_ws.gameplay_state_values[i]) return 1;
    return 0;
  }
  if (force_2d_env() || g_ws.full_2d) return 1;
  if (g_ws.gte_game_mode && ws_age(ws_last_gte_stamp) < 46u) return 1;
  return ws_age(ws_last_tag_stamp) < 3u ? 1 : 0;
}

// The answer is worked out once per frame, so a change of display depth or decoder activity after
// the first query counts from the next frame on.
bool video_frame(void) {
  const int32_t frame = (int32_t)ws_frame();
  if (s_ws_fmv_frame_cache != frame) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    s_ws_fmv_cached = (info.depth24 || mdec_recently_active(30)) ? 1 : 0;
    s_ws_fmv_frame_cache = frame;
  }
  return s_ws_fmv_cached != 0;
}

// Counts polygons that reach more than 24 pixels past the left or right display edge, using raw
// packet coordinates. The fourth one in a frame stamps that frame, and the sustained stamp moves
// only if the frame before was stamped too: four each in frames 100 and 101 set it to 101.
void count_overhang(const uint32_t* words, int32_t count) {
  const uint32_t cmd = words[0];
  const int n = (cmd & (1u << 27)) ? 4 : 3;
  const int step = 1 + ((cmd >> 28) & 1) + ((cmd >> 26) & 1);
  int32_t lo = 0, hi = 0;
  for (int i = 0; i < n; ++i) {
    const int index = 1 + i * step;
    if (index >= count) return;
    const int32_t x = gp0_sext11(words[index]);
    if (i == 0 || x < lo) lo = x;
    if (i == 0 || x > hi) hi = x;
  }
  if (lo >= -24 && hi <= 24) return;  // inside any display: no need to ask for its width
  if (!(lo < -24 || hi > ws_disp_w() + 24)) return;
  const int32_t frame = (int32_t)ws_frame();
  if (frame != ws_ovh_frame) {
    ws_ovh_prev = (frame == ws_ovh_frame + 1) ? ws_ovh_count : 0;
    ws_ovh_frame = frame;
    ws_ovh_count = 1;
    return;
  }
  ws_ovh_count += 1;
  if (ws_ovh_count >= 4 && ws_last_ovh_stamp != frame) {
    if (ws_last_ovh_stamp == frame - 1) ws_sust_ovh_stamp = frame;
    ws_last_ovh_stamp = frame;
  }
}

}  // namespace

// ---- Shared helpers ----

uint32_t ws_frame(void) {
  return (uint32_t)s_frame_count;
}

bool ws_wide_aspect(void) {
  return g_ws.cfg_num * 3 > g_ws.cfg_den * 4;
}

// Gives the local player's half and the columns it gains, or an all-zero result when the settings,
// the split or the display rule it out. On a 320x240 display at 16:9 the half is 160, the target
// (3840 + 4) / 9 = 427 and extra 267; slot 1 puts the base 160 further right.
WsLocalHalf ws_local_half(const GpuDisplayInfo& info) {
  WsLocalHalf r{false, 0, 0, 0};
  if (!g_ws.local_viewport_cfg || g_ws.mode != 2 || !ws_wide_aspect()) return r;
  if (!gpu_last_frame_vertical_split_screen()) return r;
  if (info.height == 0 || (uint32_t)info.width < 2u || info.depth24 || info.disabled ||
      (info.width & 1))
    return r;
  const int32_t half = info.width / 2;
  const int32_t target = (g_ws.cfg_num * info.height + g_ws.cfg_den / 2) / g_ws.cfg_den;
  const int32_t extra = (target > half ? target : half) - half;
  if (extra <= 1) return r;
  r.on = true;
  r.half = half;
  r.extra = extra;
  r.base = info.display_x + (g_ws.local_viewport_slot == 1 ? half : 0);
  return r;
}

WsLocalHalf ws_local_half(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  return ws_local_half(info);
}

int32_t ws_local_base(void) {
  const WsLocalHalf h = ws_local_half();
  return h.on ? h.base : 0;
}

int32_t ws_display_height(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  return info.height ? info.height : 240;
}

// Rounds to nearest with halves going away from zero, so both sides of a pivot shrink alike: at
// 3/4, 10 becomes 8 and -10 becomes -8.
int32_t ws_squash(int32_t d) {
  const int32_t h = g_ws.xden / 2;
  return (d * g_ws.xnum + (d < 0 ? -h : h)) / g_ws.xden;
}

// Native wide takes its margin from the configured offset without asking whether this frame is
// shown at 4:3, whereas the squash drops to 0 on such a frame. With a ratio of 3/4 the squash
// margin is (160 + 1) / 3 = 53 pixels plus the guard.
int32_t ws_margin(void) {
  if (g_ws.margin_override >= 0) return g_ws.margin_override;
  if (g_ws.mode == 2 && ws_wide_aspect()) return ws_nw_configured_offset() + g_ws.cull_guard;
  if (g_ws.xnum == g_ws.xden || gpu_ws_present_native_43()) return 0;
  return ((g_ws.xden - g_ws.xnum) * 160 + g_ws.xnum / 2) / g_ws.xnum + g_ws.cull_guard;
}

void ws_bg_phase_step(uint32_t opcode) {
  const int32_t frame = (int32_t)ws_frame();
  if (frame != s_bg_phase_frame) {
    s_bg_phase_frame = frame;
    s_bg_phase_over = 0;
  }
  if (opcode >= 0x30 && opcode <= 0x3F) {
    s_bg_phase_over = 1;
    ws_last_3d_stamp = frame;
  }
}

bool ws_bg_phase_over(void) {
  return s_bg_phase_over != 0;
}

// Shares its frame mark with ws_bg_phase_step: once that has run in a frame, this returns false.
bool ws_bg_phase_new_frame(void) {
  const int32_t frame = (int32_t)ws_frame();
  if (frame == s_bg_phase_frame) return false;
  s_bg_phase_frame = frame;
  s_bg_phase_over = 0;
  return true;
}

void ws_bg_phase_note(uint32_t opcode) {
  ws_bg_phase_step(opcode);
}

// ---- Derived quantities ----

int32_t ws_disp_w(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const WsLocalHalf h = ws_local_half(info);
  if (h.on) return h.half;
  return info.width ? info.width : 320;
}

// Half the extra width, rounded to nearest and independent of the 4:3 decision. 320 columns at
// 16:9 give (36 + 12 * 320) / 72 = 53 on each side.
int32_t ws_nw_configured_offset(void) {
  if (g_ws.mode != 2 || !ws_wide_aspect()) return 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const WsLocalHalf h = ws_local_half(info);
  if (h.on) return h.extra / 2;
  const int32_t W = info.width ? info.width : 320;
  const int32_t num = g_ws.cfg_num, den = g_ws.cfg_den;
  return (4 * den + (3 * num - 4 * den) * W) / (8 * den);
}

int32_t ws_nw_extra(void) {
  if (g_ws.mode != 2 || gpu_ws_present_native_43()) return 0;
  return 2 * ws_nw_configured_offset();
}

int32_t psx_ws_x_margin(void) {
  return ws_margin();
}

int32_t psx_ws_activation_margin(void) {
  const int32_t m = ws_margin();
  return m <= 0 ? 0 : m + g_ws.activation_guard;
}

// The order matters: with the engine off nothing is forced back to 4:3, a frame outside game mode
// is, and a video frame is even under the full-2D setting. The overhang test applies only if
// neither full 2D nor projection detection is configured, and then the sustained stamp may be at
// most 6 frames old.
int gpu_ws_present_native_43(void) {
  if (g_ws.mode == 0) return 0;
  if (!ws_game_mode()) return 1;
  if (!g_ws.full_2d && !force_2d_env() && !g_ws.gte_game_mode && ws_age(ws_sust_ovh_stamp) > 6u)
    return 1;
  return video_frame() ? 1 : 0;
}

int32_t ws_native_wide_active(void) {
  return (g_ws.mode == 2 && !gpu_ws_present_native_43()) ? 1 : 0;
}

int gpu_ws_precise_nclip_enabled(void) {
  return (ws_precise_nclip_cfg && g_ws.xnum != g_ws.xden && !gpu_ws_present_native_43()) ? 1 : 0;
}

int gpu_ws_configured(void) {
  return g_ws.xnum != g_ws.xden ? 1 : 0;
}

int gpu_ws_active(void) {
  return (g_ws.xnum != g_ws.xden && !gpu_ws_present_native_43()) ? 1 : 0;
}

// ---- Setters ----

void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt,
                      int32_t mode) {
  if (num <= 0) num = 4;
  if (den <= 0) den = 3;
  g_ws.cfg_num = num;
  g_ws.cfg_den = den;
  g_ws.mode = mode;
  // The squash is 4:3 divided by the wanted aspect, in lowest terms: 16:9 gives 36/48, both
  // divided by 12, so 3/4.
  if (mode == 1) {
    const int32_t a = 4 * den, b = 3 * num;
    const int32_t g = gcd(a, b);
    g_ws.xnum = a / g;
    g_ws.xden = b / g;
  } else {
    g_ws.xnum = g_ws.xden = 1;
  }
  ws_anchor_addr = anchor_addr;
  g_ws.hud_sprt = hud_sprt;
  ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int32_t on) {
  g_ws.full_2d = on ? 1 : 0;
}

void gpu_ws_set_auto_ui_squash(int32_t on) {
  g_ws.auto_ui_squash = on ? 1 : 0;
  ws_ui_prepass_reset_all();
}

void gpu_ws_set_clear_reveal(int32_t on) {
  g_ws.clear_reveal = on ? 1 : 0;
}
void gpu_ws_set_gte_game_mode(int32_t on) {
  g_ws.gte_game_mode = on ? 1 : 0;
}

void gpu_ws_set_precise_nclip(int32_t on) {
  ws_precise_nclip_cfg = on ? 1 : 0;
  gpu_pgxp_rederive_enable();
}

// Copies up to 16 values, the size of the array. A null list or a zero address turns the gate off,
// and ws_game_mode falls back to its other sources.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const int32_t* values, int32_t n) {
  if (n < 0) n = 0;
  if (n > 16) n = 16;
  if (!values) n = 0;
  g_ws.gameplay_state_addr = addr;
  g_ws.gameplay_state_n = n;
  for (int i = 0; i < n; ++i) g_ws.gameplay_state_values[i] = values[i];
}

// A negative value hands the margin back to the computation in ws_margin; 0 is a real override
// that removes it.
void gpu_ws_set_margin_override(int32_t pixels) {
  g_ws.margin_override = pixels;
}

static int32_t clamp_guard(int32_t v) {
  return v < 0 ? 0 : v > 256 ? 256 : v;
}
void gpu_ws_set_cull_guard_pixels(int32_t pixels) {
  g_ws.cull_guard = clamp_guard(pixels);
}
void gpu_ws_set_activation_guard_pixels(int32_t pixels) {
  g_ws.activation_guard = clamp_guard(pixels);
}

void gpu_ws_set_nw_hud_corners(int32_t on) {
  g_ws.nw_hud_corners = on ? 1 : 0;
}
void gpu_ws_set_nw_hud_tag_rects(int32_t on) {
  g_ws.nw_hud_tag_rects = on ? 1 : 0;
}
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
  // Segment bits are dropped so that 0x80100000 and 0x00100000 name the same packet;
  // ws_nw_hud_shift masks the source address in the same way.
  g_ws.nw_left_hud_lo = lo & 0x1FFFFFFFu;
  g_ws.nw_left_hud_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int32_t on) {
  g_ws.nw_backdrop = on ? 1 : 0;
}
void gpu_ws_set_nw_flat_backdrop(int32_t on) {
  g_ws.nw_flat_backdrop = on ? 1 : 0;
}
void gpu_ws_set_nw_phase_backdrop(int32_t on) {
  g_ws.nw_phase_backdrop = on ? 1 : 0;
}
void gpu_ws_set_nw_textured_edges(int32_t on, int32_t) {
  g_ws.nw_textured_edges = on ? 1 : 0;
}
int gpu_ws_nw_flat_backdrop_enabled(void) {
  return g_ws.nw_flat_backdrop;
}

// ---- Detection inputs ----

void psx_ws_note_gte_project(int n) {
  // Adds up projected vertices per frame. Three are enough to keep game mode alive when projection
  // detection is on; 48 mark a 3D world, which counts as sustained only if the preceding frame
  // reached 48 as well.
  const int32_t frame = (int32_t)ws_frame();
  if (frame != ws_gte_frame) {
    ws_gte_prev_verts = (frame == ws_gte_frame + 1) ? ws_gte_count : 0;
    ws_gte_frame = frame;
    ws_gte_count = 0;
  }
  ws_gte_count += n;
  if (g_ws.gte_game_mode && ws_gte_count >= 3) ws_last_gte_stamp = frame;
  if (ws_gte_count >= 48 && ws_last_world3d_stamp != frame) {
    if (ws_last_world3d_stamp == frame - 1) ws_sust_world3d_stamp = frame;
    ws_last_world3d_stamp = frame;
  }
}

void gpu_ws_before_gp0_command(const uint32_t* words, int32_t count) {
  if (!words || count <= 0) return;
  const uint32_t opcode = words[0] >> 24;
  ws_bg_phase_step(opcode);
  if (opcode >= 0x20 && opcode <= 0x7F) ws_census_record(words, opcode);
  if (opcode >= 0x20 && opcode <= 0x3F && !psx_ws_prim_is_tagged()) count_overhang(words, count);
}

// Forgets the video answer and the split history; frame stamps, settings and registered display
// bases stay.
void gpu_ws_on_gpu_reset(void) {
  s_ws_fmv_frame_cache = -1;
  s_ws_fmv_cached = 0;
  ws_split_reset();
}

// ---- Diagnostics ----

void gpu_ws_get_debug(GpuWsDebugInfo* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->configured = gpu_ws_configured();
  out->active = gpu_ws_active();
  out->game_mode = ws_game_mode();
  out->present_native_43 = gpu_ws_present_native_43();
  out->x_margin = ws_margin();
  out->activation_margin = psx_ws_activation_margin();
  out->xnum = g_ws.xnum;
  out->xden = g_ws.xden;
  out->mode = g_ws.mode;
  out->nw_extra = ws_nw_extra();
  out->frame = s_frame_count;
  out->last_tag_stamp = ws_last_tag_stamp;
  out->last_3d_stamp = ws_last_3d_stamp;
  out->gte_prev_verts = ws_gte_prev_verts;
  out->sust_world3d_stamp = ws_sust_world3d_stamp;
  out->ovh_prev = ws_ovh_prev;
  out->sust_ovh_stamp = ws_sust_ovh_stamp;
  out->auto_ui_squash = g_ws.auto_ui_squash;
  ws_ui_debug_fill(out);
  ws_aspect_cone_debug_fill(out);
  ws_angle_debug_fill(out);
}
