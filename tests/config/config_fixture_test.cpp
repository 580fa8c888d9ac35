// Runs every file of fixtures/game (through load_game_config), fixtures/bios (load_bios_config),
// fixtures/settings (load_user_settings) and fixtures/game_options (load_game_options). Each
// fixture states what it expects in "#!" comment lines:
//   #! exe MAIN.EXE text_size=0x1801 saved_sp=0   an executable to create in the project
//   #! error <text>                                the exact failure text
//   #! error-contains <text>                       a part of it (for the TOML library's texts)
//   #! expect <member> = <value>                   a member of the returned record
//   #! defaults-otherwise                          (settings) every member not named by an
//                                                  expect line equals the default record's
//   #! says <text>                                 (settings) a line the reader prints; a
//                                                  settings fixture prints exactly its lines
// {config} stands for the absolute configuration path and {root} for the project root. The file
// is loaded as <root>/cfg/<name>, and <root> holds a .git marker. A settings member that is not
// present reads as "(absent)".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

// Pads to eight upper-case digits, and checks compare text rather than numbers, so a fixture must
// write 0x00001800; 0x1800 would not match.
std::string hex(uint32_t v) {
  return fmt::format("0x{:08X}", v);
}
std::string boolean(bool v) {
  return v ? "true" : "false";
}

// Joins the items with ", " inside brackets, so {1, 2} rendered by hex reads "[0x00000001,
// 0x00000002]" and an empty vector reads "[]". The render function must return a std::string,
// because the separator in front of it is a plain literal.
template <typename T, typename F>
std::string list(const std::vector<T>& items, F render) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + render(items[i]);
  return out + "]";
}
std::string hex_list(const std::vector<uint32_t>& v) {
  return list(v, hex);
}
std::string path_list(const std::vector<fs::path>& v) {
  return list(v, [](const fs::path& p) { return p.string(); });
}
// Elements are joined without quotes or escapes, so a fixture writes [a, b] and not ["a", "b"].
std::string string_list(const std::vector<std::string>& v) {
  return list(v, [](const std::string& s) { return s; });
}

using GameField = std::function<std::string(const GameConfig&)>;
using BiosField = std::function<std::string(const BiosProfile&)>;

// clang-format off
#define GAME_STR(m) {#m, [](const GameConfig& c) { return std::string(c.m); }}
// The # operator turns the member's own spelling into the map key, so an expect line uses the C++
// member name. Renaming a member therefore renames the key that fixtures must use.
#define GAME_PATH(m) {#m, [](const GameConfig& c) { return c.m.string(); }}
#define GAME_HEX(m) {#m, [](const GameConfig& c) { return hex(c.m); }}
#define GAME_BOOL(m) {#m, [](const GameConfig& c) { return boolean(c.m); }}
// Prints plain decimal, unlike GAME_HEX. Which macro a member gets decides how its expected value
// has to be spelled in the fixtures.
#define GAME_INT(m) {#m, [](const GameConfig& c) { return std::to_string(c.m); }}
#define GAME_HEXES(m) {#m, [](const GameConfig& c) { return hex_list(c.m); }}
// Adjacent literals merge, so RT_STR(language) gets the key "runtime.language" and reads
// c.runtime.language. The prefix also keeps apart names that exist in both records, such as
// offer_vulkan.
#define RT_STR(m) {"runtime." #m, [](const GameConfig& c) { return std::string(c.runtime.m); }}
#define RT_BOOL(m) {"runtime." #m, [](const GameConfig& c) { return boolean(c.runtime.m); }}
#define RT_INT(m) {"runtime." #m, [](const GameConfig& c) { return std::to_string(c.runtime.m); }}
#define RT_HEX(m) {"runtime." #m, [](const GameConfig& c) { return hex(c.runtime.m); }}
// Floating-point members go through fmt, which prints the shortest form that reads back to the
// same value: 0.5 gives "0.5", where std::to_string would give "0.500000".
#define RT_NUM(m) {"runtime." #m, [](const GameConfig& c) { return fmt::format("{}", c.runtime.m); }}
// clang-format on

const std::map<std::string, GameField>& game_fields() {
  // Built on the first call and shared by later ones. A member can be named in an expect line once
  // it has an entry here; otherwise the check stops with "unknown member". If two entries had the
  // same key, the map would keep one of them without any message, so keys must stay unique.
  static const std::map<std::string, GameField> fields = {
      GAME_PATH(config_path),
      GAME_PATH(project_root),
      GAME_STR(name),
      GAME_STR(id),
      GAME_STR(region),
      GAME_INT(players),
      GAME_PATH(exe_path),
      GAME_HEX(load_address),
      GAME_HEX(entry_pc),
      GAME_HEX(text_size),
      GAME_HEX(stack_base),
      {"discs", [](const GameConfig& c) { return path_list(c.discs); }},
      {"disc_serials", [](const GameConfig& c) { return string_list(c.disc_serials); }},
      GAME_BOOL(has_disc_crc),
      GAME_HEX(disc_crc),
      GAME_STR(disc_sha1),
      {"netplay_expect.require_cue",
       [](const GameConfig& c) { return boolean(c.netplay_expect.require_cue); }},
      {"netplay_expect.required_tracks",
       [](const GameConfig& c) { return std::to_string(c.netplay_expect.required_tracks); }},
      {"netplay_expect.has_required_leadout_lba",
       [](const GameConfig& c) { return boolean(c.netplay_expect.has_required_leadout_lba); }},
      {"netplay_expect.required_leadout_lba",
       [](const GameConfig& c) { return std::to_string(c.netplay_expect.required_leadout_lba); }},
      {"netplay_expect.required_disc_fp",
       [](const GameConfig& c) { return c.netplay_expect.required_disc_fp; }},
      {"required_disc_fps", [](const GameConfig& c) { return string_list(c.required_disc_fps); }},
      GAME_STR(local_viewport),
      GAME_STR(local_viewport_aspect),
      GAME_PATH(seeds_path),
      GAME_PATH(bios_thunks_path),
      GAME_PATH(bios_config_path),
      GAME_PATH(out_dir),
      GAME_BOOL(strict),
      GAME_STR(discovery),
      GAME_STR(out_stem),
      {"patches",
       [](const GameConfig& c) {
         return list(c.patches, [](const RecompilerPatch& p) {
           // A patch with id p, address 0x80010000, expected 0, replacement 1 and note n reads
           // "p@0x80010000:0x00000000->0x00000001 'n'". The quotes around the note are part of the
           // expected text.
           return fmt::format("{}@{}:{}->{} '{}'", p.id, hex(p.address), hex(p.expected),
                              hex(p.replacement), p.note);
         });
       }},
      GAME_HEXES(data_shard_funcs),
      GAME_HEXES(mod_function_entry_funcs),
      GAME_HEXES(hot_funcs),
      GAME_BOOL(load_charge_batch),
      GAME_HEXES(load_charge_batch_funcs),
      GAME_HEX(vsync_query_func),
      GAME_HEX(vsync_query_counter_addr),
      GAME_HEX(vsync_query_gpustat_ptr_addr),
      GAME_HEX(vsync_query_timer1_ptr_addr),
      GAME_HEX(vsync_query_timer1_cache_addr),
      GAME_HEXES(event_horizon_sites),
      GAME_HEXES(event_horizon_extra_sites),
      GAME_BOOL(event_horizon_any),
      GAME_BOOL(offer_vulkan),
      // Widescreen tables.
      GAME_HEXES(sprite_tag_funcs),
      GAME_HEX(sprite_anchor_addr),
      GAME_BOOL(hud_sprt_squash),
      GAME_BOOL(auto_ui_squash),
      GAME_HEXES(bias_sites),
      GAME_HEXES(range_sites),
      GAME_HEXES(a1_sites),
      GAME_HEXES(screen_x_sites),
      GAME_HEXES(slti_sites),
      GAME_HEXES(slti_lower_sites),
      GAME_HEXES(bltz_sites),
      GAME_HEXES(negsub_sites),
      GAME_HEXES(vxrange_sites),
      GAME_HEXES(depth_sites),
      GAME_HEXES(plane_nx_sites),
      GAME_HEXES(xclip_load_sites),
      GAME_HEXES(nclip_keep_sites),
      GAME_HEXES(nclip_exact_sites),
      GAME_HEXES(branch_keep_sites),
      {"cull_keep_sites",
       [](const GameConfig& c) {
         return list(c.cull_keep_sites, [](const WidescreenCullKeepSite& s) {
           return fmt::format("{}:{}->{}", hex(s.address), hex(s.expected), s.result);
         });
       }},
      {"cull_angle_sites",
       [](const GameConfig& c) {
         return list(c.cull_angle_sites, [](const WidescreenAngleSite& s) {
           return hex(s.address) + ":" + hex(s.expected);
         });
       }},
      {"aspect_cone",
       [](const GameConfig& c) {
         const WidescreenAspectCone& a = c.aspect_cone;
         // The three values are joined by commas without spaces, unlike the output of list, and in
         // decimal: a mask of 0x10 has to be expected as 16.
         auto three = [](const std::array<uint32_t, 3>& v) {
           return fmt::format("{},{},{}", v[0], v[1], v[2]);
         };
         // The whole record is one text, so a fixture that names aspect_cone must state all of
         // these values at once. Only the forward address is in hex, and the registers come in the
         // order object, x, z, y, with z before y.
         return fmt::format(
             "forward {} offset {} regs {},{},{},{} hysteresis {} reserve {} counts {} caps {} "
             "masks {}",
             hex(a.forward_addr), a.object_type_offset, a.object_reg, a.x_reg, a.z_reg, a.y_reg,
             a.hysteresis_pixels, a.queue_reserve, three(a.queue_count_addrs),
             three(a.queue_capacities), three(a.queue_type_masks));
       }},
      {"aspect_cone.sites",
       [](const GameConfig& c) {
         return list(c.aspect_cone.sites, [](const WidescreenAspectConeSite& s) {
           // The register order matches aspect_cone above. The " guard" suffix appears only when
           // queue_guard is set, so its absence in an expected value also checks that the flag is
           // off.
           return fmt::format("{}:{} cos {} regs {},{},{},{}{}", hex(s.address), hex(s.expected),
                              s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg,
                              s.queue_guard ? " guard" : "");
         });
       }},
      GAME_INT(guard_pixels),
      GAME_INT(activation_guard_pixels),
      GAME_HEXES(screen_w_imms),
      GAME_HEXES(screen_h_imms),
      GAME_HEXES(backdrop_x_sites),
      GAME_HEXES(backdrop_unsquash_funcs),
      GAME_HEXES(dome_call_sites),
      GAME_BOOL(auto_screen_x),
      GAME_BOOL(auto_backdrop),
      GAME_BOOL(full_2d),
      GAME_BOOL(gte_game_mode),
      GAME_BOOL(precise_nclip),
      GAME_HEX(gameplay_state_addr),
      GAME_HEXES(gameplay_state_values),
      GAME_BOOL(native_wide),
      GAME_BOOL(nw_hud_corners),
      GAME_HEX(nw_left_hud_packet_lo),
      GAME_HEX(nw_left_hud_packet_hi),
      GAME_BOOL(nw_backdrop),
      GAME_BOOL(clear_reveal),
      GAME_BOOL(nw_flat_backdrop),
      GAME_BOOL(nw_phase_backdrop),
      GAME_BOOL(nw_textured_edges),
      GAME_INT(nw_textured_edge_scale),
      GAME_BOOL(nw_full_mirror),
      {"signed_x_bound_sites",
       [](const GameConfig& c) {
         return list(c.signed_x_bound_sites, [](const WidescreenSignedBoundSite& s) {
           return hex(s.address) + ":" + hex(s.expected);
         });
       }},
      GAME_BOOL(offer),
      GAME_BOOL(adaptive_view),
      GAME_BOOL(offer_ultrawide),
      GAME_HEX(bg2d_count_site),
      GAME_HEX(bg2d_startcol_site),
      GAME_HEX(bg2d_startx_site),
      GAME_HEX(bg2d_stream_left_site),
      GAME_HEX(bg2d_stream_right_site),
      GAME_HEX(bg2d_bufbase_site),
      GAME_HEX(bg2d_cap_site),
      GAME_HEX(bg2d_layer_base),
      GAME_HEX(bg2d_ring_base),
      GAME_HEX(bg2d_map_size_addr),
      GAME_HEX(bg2d_layer_stride_addr),
      GAME_INT(bg2d_ring_cols),
      GAME_INT(bg2d_layer_count),
      GAME_INT(bg2d_layer_struct_stride),
      GAME_HEX(bg2d_init_func),
      GAME_INT(bg2d_packet_cap),
      // Run-time block.
      RT_BOOL(has_debug_port),
      RT_INT(debug_port),
      RT_STR(language),
      {"runtime.languages",
       [](const GameConfig& c) {
         return list(c.runtime.languages,
                     [](const RuntimeConfig::LanguageOption& o) { return o.code + ":" + o.label; });
       }},
      RT_BOOL(has_window_title),
      RT_STR(window_title),
      RT_BOOL(has_controller),
      RT_STR(controller),
      RT_BOOL(has_memcard_dir),
      {"runtime.memcard_dir", [](const GameConfig& c) { return c.runtime.memcard_dir.string(); }},
      RT_BOOL(has_disc_speed),
      RT_STR(disc_speed),
      RT_BOOL(has_instant_max_per_frame),
      RT_INT(instant_max_per_frame),
      {"runtime.warm_cd_routes",
       [](const GameConfig& c) {
         // Lists nest here: a route with arm_lba 1, lbas {10, 11} and instant_max_per_frame 4
         // reads "[arm 1 lbas [10, 11] x4]".
         return list(c.runtime.warm_cd_routes, [](const RuntimeConfig::WarmCdRoute& r) {
           return fmt::format("arm {} lbas {} x{}", r.arm_lba,
                              list(r.lbas, [](uint32_t v) { return std::to_string(v); }),
                              r.instant_max_per_frame);
         });
       }},
      RT_BOOL(fast_boot),
      RT_BOOL(openbios),
      RT_BOOL(bios_hle),
      RT_BOOL(bios_hle_keep_intro),
      RT_BOOL(hle_scheduler),
      RT_BOOL(overlay_cache),
      RT_BOOL(overlay_capture_history),
      RT_STR(overlay_capture_persist_dir),
      RT_BOOL(turbo_loads),
      RT_BOOL(has_turbo_loads),
      RT_BOOL(offer_turbo_loads),
      RT_BOOL(has_offer_turbo_loads),
      RT_BOOL(turbo_audio_sink),
      RT_BOOL(idle_skip),
      RT_BOOL(has_overlay_autocompile_cmd),
      RT_STR(overlay_autocompile_cmd),
      RT_BOOL(has_overlay_autocompile_cmd_tcc),
      RT_STR(overlay_autocompile_cmd_tcc),
      RT_STR(overlay_backend),
      RT_BOOL(has_overlay_region_floor),
      RT_HEX(overlay_region_floor),
      {"runtime.overlay_native_block",
       [](const GameConfig& c) { return hex_list(c.runtime.overlay_native_block); }},
      RT_BOOL(has_tambrel_timing),
      RT_STR(tambrel_mode),
      RT_INT(tambrel_extra_early),
      RT_INT(tambrel_extra_late),
      RT_INT(supersampling),
      RT_INT(window_width),
      RT_BOOL(antialiasing),
      RT_INT(texture_filtering),
      RT_INT(fmv_filter),
      RT_INT(renderer),
      RT_BOOL(geometry_correction),
      RT_BOOL(perspective_texturing),
      RT_BOOL(pgxp_cpu_mode),
      RT_NUM(pgxp_tolerance),
      RT_INT(vsync),
      RT_BOOL(frame_interpolation),
      RT_INT(frame_interpolation_fps),
      RT_INT(crt_filter),
      RT_BOOL(scanlines),
      RT_NUM(scanline_strength),
      RT_BOOL(auto_skip_fmv),
      RT_INT(fmv_skip_total_table),
      RT_INT(fmv_skip_movie_id),
      RT_INT(fmv_skip_end_total),
      RT_BOOL(fmv_skip_no_xa),
      RT_INT(aspect_num),
      RT_INT(aspect_den),
      RT_INT(fmv_skip_no_xa_hold),
      RT_INT(buffer_ms),
      RT_BOOL(spu_hq),
      RT_BOOL(has_pad_modes),
      RT_INT(p1_pad_mode),
      RT_INT(p2_pad_mode),
      RT_BOOL(has_p1_device),
      RT_STR(p1_device),
      RT_BOOL(has_p2_device),
      RT_STR(p2_device),
      RT_BOOL(lock_mode),
      RT_BOOL(lock_device),
      RT_BOOL(has_deadzone),
      RT_INT(deadzone),
      RT_BOOL(has_multitap_port),
      RT_INT(multitap_port),
      RT_BOOL(has_multitap_analog),
      RT_BOOL(multitap_analog),
      RT_BOOL(legacy_pad_config),
      RT_BOOL(has_anti_deadzone),
      RT_INT(anti_deadzone),
      RT_BOOL(low_latency_input),
      RT_BOOL(offer_frame_interpolation),
      RT_BOOL(offer_skip_fmv),
      RT_BOOL(offer_vulkan),
  };
  return fields;
}

// clang-format off
#define BIOS_STR(m) {#m, [](const BiosProfile& p) { return std::string(p.m); }}
// The BIOS macros read BiosProfile and fill a separate map. Keys such as name, id and load_address
// exist in both maps, and the fixture's kind decides which one is searched.
#define BIOS_PATH(m) {#m, [](const BiosProfile& p) { return p.m.string(); }}
#define BIOS_HEX(m) {#m, [](const BiosProfile& p) { return hex(p.m); }}
#define BIOS_BOOL(m) {#m, [](const BiosProfile& p) { return boolean(p.m); }}
// clang-format on

const std::map<std::string, BiosField>& bios_fields() {
  static const std::map<std::string, BiosField> fields = {
      BIOS_PATH(config_path),
      BIOS_PATH(project_root),
      BIOS_STR(name),
      BIOS_STR(id),
      BIOS_PATH(image_path),
      BIOS_HEX(load_address),
      BIOS_HEX(entry_pc),
      BIOS_HEX(text_size),
      BIOS_STR(image_sha256),
      BIOS_BOOL(redistributable),
      BIOS_PATH(seeds_path),
      BIOS_PATH(out_dir),
      BIOS_BOOL(strict),
      BIOS_STR(out_stem),
      {"bios_vectors",
       [](const BiosProfile& p) {
         return list(p.bios_vectors, [](const BiosVector& v) {
           // The two table addresses stand on either side of the count: ROM address, then x and
           // the count, then RAM address. With a count of 3 the middle part reads "x3".
           return fmt::format("{} r{} {} x{} {}", hex(v.ram_addr), v.index_reg,
                              hex(v.table_rom_addr), v.table_count, hex(v.table_ram_addr));
         });
       }},
      {"bios_aliases",
       [](const BiosProfile& p) {
         return list(p.bios_aliases,
                     [](const BiosAlias& a) { return hex(a.ram_addr) + "->" + hex(a.target_key); });
       }},
      {"address_copies",
       [](const BiosProfile& p) {
         return list(p.address_copies, [](const BiosAddrCopy& c) {
           // One of "ram" or "rom" is printed in every case, while " bless" is added only when
           // kernel_bless is set. Both ends of the ROM range are printed as stored, with no
           // adjustment.
           return fmt::format("{} {}..{}->{} base {} {}{}", c.name, hex(c.rom_lo), hex(c.rom_hi),
                              hex(c.ram_lo), hex(c.runtime_base), c.dispatch_ram ? "ram" : "rom",
                              c.kernel_bless ? " bless" : "");
         });
       }},
      {"install_slots", [](const BiosProfile& p) { return hex_list(p.install_slots); }},
      BIOS_HEX(shell_entry_phys),
      BIOS_HEX(deliver_event_ret),
  };
  return fields;
}

// Settings members read "(absent)" unless their presence flag is set.
std::string shown(bool v) {
  return boolean(v);
}
// Overloads are chosen by the member's type. A uint8_t is promoted to int and prints as a number.
// A uint32_t would be ambiguous between bool, int32_t and double and would not compile, and a char
// pointer would convert to bool, so a member of a new type needs its own overload.
std::string shown(int32_t v) {
  return std::to_string(v);
}
std::string shown(double v) {
  // A float argument would be widened first and show the extra digits: 0.1f would read
  // 0.10000000149011612 instead of 0.1.
  return fmt::format("{}", v);
}
std::string shown(const std::string& v) {
  return v;
}
std::string shown(const fs::path& v) {
  return v.string();
}
// The value is not looked at when the flag is zero, so whatever the member holds then cannot
// affect a check. The shown overloads must stay above this template: for built-in types such as
// bool and int32_t, a call inside a template finds only the functions declared before it.
template <typename T>
std::string present(uint8_t has, const T& v) {
  return has ? shown(v) : "(absent)";
}

using SettingsField = std::function<std::string(const UserSettings&)>;

// clang-format off
#define SET(m) {#m, [](const UserSettings& s) { return present(s.has_##m, s.m); }}
// clang-format on

const std::map<std::string, SettingsField>& settings_fields() {
  // The map is filled by a lambda that runs once, because the per-player entries need a loop and
  // an initializer list cannot hold one. SET pastes has_ onto the member name, so a member added
  // through it must have a matching flag.
  static const std::map<std::string, SettingsField> fields = [] {
    // parse_failed has no presence flag, so it bypasses SET and reads as a number. Being in this
    // map, it is also covered by defaults-otherwise: such a fixture must name it if it is meant to
    // differ from the default record.
    std::map<std::string, SettingsField> f = {
        {"parse_failed", [](const UserSettings& s) { return std::to_string(s.parse_failed); }},
        SET(renderer),
        SET(supersampling),
        SET(window_width),
        SET(antialiasing),
        SET(texture_filtering),
        SET(fmv_filter),
        SET(geometry_correction),
        SET(perspective_texturing),
        SET(crt_filter),
        SET(scanlines),
        SET(scanline_strength),
        SET(auto_skip_fmv),
        SET(turbo_loads),
        SET(fast_boot),
        SET(bios_hle),
        SET(fullscreen),
        SET(low_latency_input),
        SET(vsync),
        SET(frame_interpolation),
        SET(frame_interpolation_fps),
        SET(skip_launcher),
        SET(player_name),
        SET(lobby_url),
        {"aspect_ratio",
         [](const UserSettings& s) {
           // One flag covers two members, so they share one key and read as a pair such as "16:9".
           return s.has_aspect_ratio ? fmt::format("{}:{}", s.aspect_num, s.aspect_den)
                                     : std::string("(absent)");
         }},
        SET(adaptive_view),
        SET(rewind),
        SET(rewind_depth),
        SET(rewind_interval),
        SET(rewind_pad),
        SET(save_state_menu_pad),
        SET(spu_hq),
        SET(frequency),
        SET(bios_path),
        SET(disc_path),
        SET(disc_selected),
        SET(memcard_dir),
        SET(memcard_card1),
        SET(memcard_card2),
        SET(memcard_enable1),
        SET(memcard_enable2),
        SET(deadzone),
        SET(multitap),
        SET(multitap_analog),
        SET(language),
        SET(tambrel_mode),
        SET(tambrel_extra_early),
        SET(tambrel_extra_late),
    };
    for (int p = 0; p < UserSettings::kPlayers; ++p) {
      // Array index 0 becomes "[1]", so fixtures count players from one: device[1] reads
      // s.device[0].
      const std::string n = "[" + std::to_string(p + 1) + "]";
      // p is captured by value because these functions live in the static map long after the loop
      // variable is gone.
      f["device" + n] = [p](const UserSettings& s) {
        return present(s.has_device[p], s.device[p]);
      };
      f["pad_mode" + n] = [p](const UserSettings& s) {
        return present(s.has_pad_mode[p], s.pad_mode[p]);
      };
      f["player_deadzone" + n] = [p](const UserSettings& s) {
        return present(s.has_player_deadzone[p], s.player_deadzone[p]);
      };
    }
    return f;
  }();
  return fields;
}

using OptionsField = std::function<std::string(const GameOptions&)>;

const std::map<std::string, OptionsField>& options_fields() {
  static const std::map<std::string, OptionsField> fields = {
      {"options",
       [](const GameOptions& o) {
         return list(o.options, [](const GameOption& g) {
           // The optional parts appear only when they are set: an option named speed at 0x80010000
           // with size 2, no init_store_pc and a range of 0 to 3 reads "speed@0x80010000/2 0..3".
           // A zero init_store_pc counts as not set.
           std::string text = fmt::format("{}@{}/{}", g.name, hex(g.address), g.size);
           if (g.init_store_pc) text += " pc " + hex(g.init_store_pc);
           if (g.has_range) text += fmt::format(" {}..{}", g.min, g.max);
           return text;
         });
       }},
      {"min_of_last",
       [](const GameOptions& o) {
         // The empty case is handled first because back() on an empty vector is undefined. The
         // minimum is shown whether or not has_range is set, which the text under "options" does
         // not do.
         return o.options.empty() ? std::string("-") : std::to_string(o.options.back().min);
       }},
  };
  return fields;
}

// kind has three uses that must agree: it is the fixture subdirectory, it selects the reader and
// the field map, and it starts the test's name.
struct Fixture {
  std::string kind;  // "game", "bios", "settings" or "game_options"
  fs::path file;
};

// GoogleTest finds this function through the namespace of Fixture and uses it to describe the
// parameter. Without it a failure would show the raw bytes of the struct.
void PrintTo(const Fixture& f, std::ostream* os) {
  *os << f.kind << "/" << f.file.filename().string();
}

// Runs before the test bodies, because its result decides which tests exist. Adding a .toml file
// to one of the four directories is enough to add a test; files with another extension and files
// in deeper directories are passed over. A missing directory makes directory_iterator throw.
std::vector<Fixture> list_fixtures() {
  std::vector<Fixture> out;
  for (const char* kind : {"game", "bios", "settings", "game_options"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(PSX_CONFIG_FIXTURES) / kind)) {
      if (entry.path().extension() == ".toml") files.push_back(entry.path());
    }
    // The order in which a directory is listed is unspecified; sorting keeps the order of the
    // tests the same from run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) out.push_back({kind, f});
  }
  return out;
}

// Works on its own copy of the text. After a replacement the search goes on behind the inserted
// value, so a value that contained its own key could not cause an endless loop. With root "/t",
// "{root}/a" becomes "/t/a" and the next search starts at index 2.
std::string substitute(std::string text, const fs::path& config, const fs::path& root) {
  const std::pair<std::string, std::string> keys[] = {{"{config}", config.string()},
                                                      {"{root}", root.string()}};
  for (const auto& [key, value] : keys) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// Base 0 lets the prefix choose the base: "0x1801" gives 6145, "10" gives 10 and "010" is octal
// and gives 8. Text that does not start with a number makes std::stoul throw.
uint32_t number(const std::string& text) {
  return uint32_t(std::stoul(text, nullptr, 0));
}

// The first word is the file name and the rest are key=value pairs separated by white space;
// settings that are not named keep the defaults of ExeSpec. The function returns void because
// ASSERT_NE and FAIL need that. They leave this function alone: the test is marked as failed, the
// file is not written, and the caller carries on.
void make_exe(const config_test::TempDir& project, const std::string& args) {
  std::istringstream in(args);
  std::string name, setting;
  in >> name;
  config_test::ExeSpec spec;
  while (in >> setting) {
    const std::size_t eq = setting.find('=');
    ASSERT_NE(eq, std::string::npos) << setting;
    const std::string key = setting.substr(0, eq);
    const uint32_t v = number(setting.substr(eq + 1));
    if (key == "pc0")
      spec.pc0 = v;
    else if (key == "text_addr")
      spec.text_addr = v;
    else if (key == "text_size")
      spec.text_size = v;
    else if (key == "saved_sp")
      spec.saved_sp = v;
    else if (key == "stack_addr")
      spec.stack_addr = v;
    else
      FAIL() << "unknown exe setting " << key;
  }
  project.write_bytes(name, config_test::make_ps1_exe(spec));
}

// Has no state of its own; it exists to hand TEST_P its Fixture parameter.
class FixtureTest : public ::testing::TestWithParam<Fixture> {};

// Reads all directives first and then loads the file once, so the order of the "#!" lines does not
// matter; an exe line may even come last, as the executable exists before the loader runs. After
// the scan the test takes one of two paths: an expected failure, or a load followed by member
// checks.
TEST_P(FixtureTest, LoadsAsStated) {
  const Fixture& fx = GetParam();
  const std::string text = config_test::read_text(fx.file);
  config_test::TempDir project;
  fs::create_directory(project.path() / ".git");
  // The text is written unchanged, directives included, because to TOML a "#!" line is an ordinary
  // comment.
  const fs::path config = project.write("cfg/" + fx.file.filename().string(), text);
  const fs::path& root = project.path();

  std::string error, error_part;
  bool defaults_otherwise = false;
  std::vector<std::pair<std::string, std::string>> expects;
  std::vector<std::string> says;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A directive must start in the first column and have a space after "#!". Other lines,
    // indented directives among them, are left to the loader.
    if (line.rfind("#! ", 0) != 0) continue;
    // In "#! expect id = x" the next space is at index 9, so 9 - 3 = 6 characters give "expect"
    // and the rest starts at 4 + 6 = 10. Without a further space find returns npos, and the huge
    // count is cut off at the end of the line. The size test below then yields an empty rest: "#!
    // defaults-otherwise" has 21 characters, not more than 4 + 18, and substr would throw for a
    // start past the end.
    const std::string directive = line.substr(3, line.find(' ', 3) - 3);
    const std::string rest =
        line.size() > 4 + directive.size() ? line.substr(4 + directive.size()) : "";
    if (directive == "exe") {
      make_exe(project, rest);
    } else if (directive == "error") {
      // A second error line replaces the first. An error and an error-contains line may stand
      // together, and then both are checked.
      error = substitute(rest, config, root);
    } else if (directive == "error-contains") {
      error_part = substitute(rest, config, root);
    } else if (directive == "expect") {
      // Splits at the first " = ", spaces included, so the value may contain the same sequence
      // again. To expect an empty value the line must still end with the space after the equals
      // sign. Placeholders are replaced in the value but not in the member name.
      const std::size_t eq = rest.find(" = ");
      ASSERT_NE(eq, std::string::npos) << line;
      expects.emplace_back(rest.substr(0, eq), substitute(rest.substr(eq + 3), config, root));
    } else if (directive == "defaults-otherwise") {
      defaults_otherwise = true;
    } else if (directive == "says") {
      // The added newline ties the expected text to the end of a printed line, so a text that is
      // cut short does not match.
      says.push_back(substitute(rest, config, root) + "\n");
    } else {
      // A misspelled directive fails the test; if it were skipped, the fixture would pass without
      // checking what it states.
      FAIL() << "unknown directive: " << line;
    }
  }
  // Lines with says or defaults-otherwise do not count here, so a settings fixture needs at least
  // one expect line as well.
  ASSERT_TRUE(!error.empty() || !error_part.empty() || !expects.empty())
      << "fixture states nothing";
  // The error path returns before any member is checked, so expect lines beside an error would
  // never be looked at.
  ASSERT_TRUE(expects.empty() || (error.empty() && error_part.empty()))
      << "expects values and an error";
  // This also protects the reader choice below, where the last branch stands for game_options: a
  // settings fixture with an error line would otherwise be given to load_game_options.
  ASSERT_TRUE(fx.kind != "settings" || (error.empty() && error_part.empty()))
      << "the settings reader never fails";

  if (!error.empty() || !error_part.empty()) {
    try {
      if (fx.kind == "game")
        load_game_config(config);
      else if (fx.kind == "bios")
        load_bios_config(config);
      else
        load_game_options(config);
      // Reached only when the loader returned normally. FAIL records the failure and leaves the
      // test; it does not go through the catch block.
      FAIL() << "loaded, expected: " << error << error_part;
    } catch (const std::exception& e) {
      if (!error.empty()) {
        EXPECT_EQ(std::string(e.what()), error);
      }
      if (!error_part.empty()) {
        EXPECT_NE(std::string(e.what()).find(error_part), std::string::npos) << e.what();
      }
    }
    return;
  }

  // Generic, so one body serves all four record types with their maps. A value that differs is
  // recorded and the loop goes on, so one run lists all the differences. An unknown member leaves
  // the lambda at once, and the expect lines after it are not compared.
  auto check = [&](const auto& record, const auto& fields) {
    for (const auto& [member, expected] : expects) {
      const auto it = fields.find(member);
      ASSERT_NE(it, fields.end()) << "unknown member " << member;
      EXPECT_EQ(it->second(record), expected) << member;
    }
  };
  if (fx.kind == "game") {
    check(load_game_config(config), game_fields());
  } else if (fx.kind == "bios") {
    check(load_bios_config(config), bios_fields());
  } else if (fx.kind == "settings") {
    // The capture encloses the load and nothing else, so the count below sees only what was
    // printed to stderr during that call.
    testing::internal::CaptureStderr();
    const UserSettings settings = load_user_settings(config);
    const std::string said = testing::internal::GetCapturedStderr();
    for (const std::string& line : says) EXPECT_NE(said.find(line), std::string::npos) << line << said;
    // The loop above shows that the stated lines were printed; equal line counts show that nothing
    // more was. With no says lines the reader must print nothing. The order of the lines is not
    // checked.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), std::ptrdiff_t(says.size())) << said;
    check(settings, settings_fields());
    if (defaults_otherwise) {
      const UserSettings defaults;
      // Compares rendered text, so the presence flag counts as well: a setting that is present
      // with its default value still differs from a record in which it reads "(absent)".
      for (const auto& [member, field] : settings_fields()) {
        // Names are compared in full, so an expect line for device[1] does not excuse a difference
        // in device[2].
        const bool named = std::any_of(expects.begin(), expects.end(),
                                       [&](const auto& e) { return e.first == member; });
        if (!named) {
          EXPECT_EQ(field(settings), field(defaults)) << member;
        }
      }
    }
  } else {
    check(load_game_options(config), options_fields());
  }
}

// The last argument builds the test names, which GoogleTest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, FixtureTest, ::testing::ValuesIn(list_fixtures()),
                         [](const auto& info) {
                           std::string name =
                               info.param.kind + "_" + info.param.file.stem().string();
                           // A game fixture called bad-crc.toml becomes game_bad_crc. Since other
                           // characters all turn into underscores, bad-crc.toml and bad_crc.toml
                           // in one directory would get the same name, which GoogleTest rejects.
                           for (char& c : name) {
                             // The cast matters for bytes above 0x7F: where char is signed they
                             // are negative, and std::isalnum is undefined for negative values
                             // other than EOF.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
