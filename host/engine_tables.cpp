/*
 * Copies the game's widescreen and overlay settings from the loaded configuration into the
 * renderer, the GTE and the guest-code runtime. One pass converts flags to 0 or 1, clamps sizes
 * and splits record lists into parallel arrays, since the setters take plain pointers and counts.
 * A separate pass derives the two RAM bounds from the text segment, then lets the run-time block
 * and finally an environment variable override the floor. Results land in globals and in the state
 * behind the setters.
 */
#include "host/engine_tables.h"

#include <cstdio>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/ws_aspect_cone_math.h"
#include "render/gl_backend.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/load_accel.h"

#include "host/cmdline.h"

uint32_t g_ws_anchor_addr = 0;
int32_t g_ws_hud_sprt = 0;
int32_t g_ws_native_wide = 1;

namespace {

// One record field as its own array, in list order.
template <typename R, typename F>
std::vector<uint32_t> field(const std::vector<R>& list, F get) {
  // Each call walks the list in the same order, so index i in the resulting arrays belongs to the
  // same record and one count serves the whole set.
  std::vector<uint32_t> out;
  out.reserve(list.size());
  for (const R& r : list) out.push_back(get(r));
  return out;
}

inline int32_t count_of(size_t n) {
  // Saturates instead of wrapping, so an oversized list cannot become a negative count.
  return n > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(n);
}

}  // namespace

void engine_tables_apply(const PSXTrelvikV4::GameConfig& cfg) {
  // 1-2: sprite anchor, HUD sprites, automatic UI squash, everything-is-a-game-frame.
  g_ws_anchor_addr = cfg.sprite_anchor_addr;
  g_ws_hud_sprt = cfg.hud_sprt_squash ? 1 : 0;
  gpu_ws_set_auto_ui_squash(cfg.auto_ui_squash ? 1 : 0);
  gpu_ws_set_full_2d(cfg.full_2d ? 1 : 0);
  // 3: the 2D background layout.
  gpu_ws_bg2d_configure(cfg.bg2d_layer_base, cfg.bg2d_ring_base, cfg.bg2d_map_size_addr,
                        cfg.bg2d_layer_stride_addr, cfg.bg2d_ring_cols, cfg.bg2d_layer_count,
                        cfg.bg2d_layer_struct_stride, cfg.bg2d_packet_cap);
  // 4-5: game-mode detection.
  gpu_ws_set_gte_game_mode(cfg.gte_game_mode ? 1 : 0);
  gpu_ws_set_precise_nclip(cfg.precise_nclip ? 1 : 0);
  // A copy with elements of int32_t, the type the setter takes by pointer; it lives only until
  // this function returns.
  std::vector<int32_t> values(cfg.gameplay_state_values.begin(), cfg.gameplay_state_values.end());
  gpu_ws_set_gameplay_state_gate(cfg.gameplay_state_addr, values.data(), count_of(values.size()));
  // 6-7: native wide.
  g_ws_native_wide = cfg.native_wide ? 1 : 0;
  gpu_ws_set_nw_hud_corners(cfg.nw_hud_corners ? 1 : 0);
  gpu_ws_set_nw_left_hud_packet_range(cfg.nw_left_hud_packet_lo, cfg.nw_left_hud_packet_hi);
  gpu_ws_set_nw_backdrop(cfg.nw_backdrop ? 1 : 0);
  gpu_ws_set_nw_flat_backdrop(cfg.nw_flat_backdrop ? 1 : 0);
  gpu_ws_set_nw_phase_backdrop(cfg.nw_phase_backdrop ? 1 : 0);
  gpu_ws_set_nw_textured_edges(cfg.nw_textured_edges ? 1 : 0, cfg.nw_textured_edge_scale);
  // The sense is inverted: asking for the full mirror turns the fast wide path off.
  gl_renderer_set_wide_fast(cfg.nw_full_mirror ? 0 : 1);
  // 8: signed x bounds.
  {
    const auto a = field(cfg.signed_x_bound_sites, [](const auto& r) { return r.address; });
    const auto e = field(cfg.signed_x_bound_sites, [](const auto& r) { return r.expected; });
    gpu_ws_set_signed_x_bound_sites(a.data(), e.data(), count_of(a.size()));
  }
  // 9: margins.
  gpu_ws_set_clear_reveal(cfg.clear_reveal ? 1 : 0);
  // The cap is taken before the cast, in the field's own type: 300 arrives as 256, 40 stays 40.
  gpu_ws_set_cull_guard_pixels(int32_t(cfg.guard_pixels > 256 ? 256 : cfg.guard_pixels));
  gpu_ws_set_activation_guard_pixels(
      int32_t(cfg.activation_guard_pixels > 256 ? 256 : cfg.activation_guard_pixels));
  // 10: the plain site lists.
  gpu_ws_set_explicit_cull_sites(cfg.bias_sites.data(), count_of(cfg.bias_sites.size()),
                                 cfg.slti_sites.data(), count_of(cfg.slti_sites.size()),
                                 cfg.range_sites.data(), count_of(cfg.range_sites.size()));
  gpu_ws_set_slti_lower_cull_sites(cfg.slti_lower_sites.data(),
                                   count_of(cfg.slti_lower_sites.size()));
  gpu_ws_set_negsub_cull_sites(cfg.negsub_sites.data(), count_of(cfg.negsub_sites.size()));
  gpu_ws_set_vxrange_cull_sites(cfg.vxrange_sites.data(), count_of(cfg.vxrange_sites.size()));
  gpu_ws_set_depth_cull_sites(cfg.depth_sites.data(), count_of(cfg.depth_sites.size()));
  gpu_ws_set_plane_nx_sites(cfg.plane_nx_sites.data(), count_of(cfg.plane_nx_sites.size()));
  gpu_ws_set_xclip_load_sites(cfg.xclip_load_sites.data(), count_of(cfg.xclip_load_sites.size()));
  // 11-12: keep and angle records.
  {
    const auto a = field(cfg.cull_keep_sites, [](const auto& r) { return r.address; });
    const auto e = field(cfg.cull_keep_sites, [](const auto& r) { return r.expected; });
    const auto res = field(cfg.cull_keep_sites, [](const auto& r) { return r.result; });
    gpu_ws_set_cull_keep_sites(a.data(), e.data(), res.data(), count_of(a.size()));
  }
  {
    const auto a = field(cfg.cull_angle_sites, [](const auto& r) { return r.address; });
    const auto e = field(cfg.cull_angle_sites, [](const auto& r) { return r.expected; });
    gpu_ws_set_angle_sites(a.data(), e.data(), count_of(a.size()));
  }
  // 13: the aspect cone; a register field of -1 takes the block's default.
  {
    const PSXTrelvikV4::WidescreenAspectCone& c = cfg.aspect_cone;
    // 0xFFFFFFFF is -1 stored unsigned. A site with x_reg -1 in a block whose x_reg is 8 is handed
    // over as 8; a site with its own 5 keeps 5.
    auto reg = [](uint32_t v, uint32_t dflt) { return v == 0xFFFFFFFFu ? dflt : v; };
    const auto a = field(c.sites, [](const auto& r) { return r.address; });
    const auto e = field(c.sites, [](const auto& r) { return r.expected; });
    std::vector<int32_t> thr;
    for (const auto& r : c.sites) thr.push_back(int32_t(r.cosine_threshold));
    const auto o = field(c.sites, [&](const auto& r) { return reg(r.object_reg, c.object_reg); });
    const auto x = field(c.sites, [&](const auto& r) { return reg(r.x_reg, c.x_reg); });
    const auto z = field(c.sites, [&](const auto& r) { return reg(r.z_reg, c.z_reg); });
    const auto y = field(c.sites, [&](const auto& r) { return reg(r.y_reg, c.y_reg); });
    const auto g = field(c.sites, [](const auto& r) { return r.queue_guard ? 1u : 0u; });
    // The register arrays go in the order object, x, z, y; z comes before y, and a swap would
    // compile unnoticed because the types are the same.
    gpu_ws_set_aspect_cone(a.data(), e.data(), thr.data(), o.data(), x.data(), z.data(), y.data(),
                           g.data(), count_of(a.size()), c.forward_addr, c.object_type_offset,
                           int32_t(c.hysteresis_pixels), c.queue_reserve,
                           c.queue_count_addrs.data(), c.queue_capacities.data(),
                           c.queue_type_masks.data());
  }
  // 14-17: dome call sites, automatic hooks, screen-size immediates, backdrop sites.
  gte_ws_configure_dome_sites(cfg.dome_call_sites.data(), count_of(cfg.dome_call_sites.size()));
  gpu_ws_set_auto_hooks(cfg.auto_screen_x ? 1 : 0, cfg.auto_backdrop ? 1 : 0);
  // One filled list is enough for the call; the other then goes with a count of 0. When both are
  // empty the setter is not called and whatever it held stays.
  if (!cfg.screen_w_imms.empty() || !cfg.screen_h_imms.empty())
    gpu_ws_set_cull_imms(cfg.screen_w_imms.data(), count_of(cfg.screen_w_imms.size()),
                         cfg.screen_h_imms.data(), count_of(cfg.screen_h_imms.size()));
  if (!cfg.backdrop_x_sites.empty())
    psx_ws_set_backdrop_sites(cfg.backdrop_x_sites.data(), count_of(cfg.backdrop_x_sites.size()));
  // 18: the call sites from which the VSync-query shortcut may skip time during disc loads.
  for (uint32_t s : cfg.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(s);
  for (uint32_t s : cfg.event_horizon_extra_sites)
    psx_vsync_query_hle_add_extra_event_horizon_site(s);
}

void engine_tables_settle_overlay_region(const PSXTrelvikV4::GameConfig& cfg) {
  // The mask strips the segment bits, leaving a physical address: load address 0x80010000 with
  // text size 0x8C000 gives 0x9C000. An end at or below 0x10000, as when both fields are zero,
  // leaves the floor as it was.
  const uint32_t end = (cfg.load_address + cfg.text_size) & 0x1FFFFFFFu;
  if (end > 0x10000u) g_overlay_region_floor = end;
  const uint32_t start = cfg.load_address & 0x1FFFFFFFu;
  // A start of exactly 0x10000 is not stored. The comparison uses the floor as it stands before
  // the overrides below: 0x80018000 becomes 0x18000 and is kept if that floor lies above it.
  if (start >= 0x10001u && start < g_overlay_region_floor) g_text_image_lo = start;
  if (cfg.runtime.has_overlay_region_floor) {
    const uint32_t v = cfg.runtime.overlay_region_floor & 0x1FFFFFFFu;
    // A value below 0x10000 after masking is ignored, and the derived floor stays.
    if (v >= 0x10000u) g_overlay_region_floor = v;
  }
  uint32_t env = 0;
  if (cmdline_env_number("PSX_OVERLAY_REGION_FLOOR", &env)) {
    env &= 0x1FFFFFFFu;
    // Tested last, so the environment wins over both earlier sources; the limit is the same
    // 0x10000 as for the configured value.
    if (env > 0xFFFFu) g_overlay_region_floor = env;
  }
  std::printf("psxtrelvik: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
              g_overlay_region_floor, g_text_image_lo);
}
