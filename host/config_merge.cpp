/*
 * Builds the launch configuration in layers, where a later layer overwrites an earlier one:
 * built-in defaults, game.toml, settings.toml, environment variables, then mods and the command
 * line. Video, audio, hotkey and pacing choices land in the globals below, while what concerns
 * this launch goes into LaunchState. config_merge_before_launcher runs the layers up to the start
 * of the mods. config_merge_after_launcher must follow it, since it commits the mods started there
 * and lays command-line values over what was chosen in between. config_merge_bringup_env adds a
 * further set of environment switches.
 */
#include "host/config_merge.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "common/file_open.h"
#include "common/folder_path.h"
#include "config/game_options.h"
#include "devices/disc_path.h"
#include "devices/sio.h"
#include "host/bios_choice.h"
#include "host/disc_choice.h"
#include "host/engine_tables.h"
#include "host/host_osd.h"
#include "host/netplay_glue.h"
#include "host/runtime_paths.h"
#include "launcher/launcher_boot_timing.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/psx_cycles.h"
#include "runtime/traps.h"

namespace fs = std::filesystem;
using PSXTrelvikV4::GameConfig;
using PSXTrelvikV4::RuntimeConfig;
using PSXTrelvikV4::UserSettings;

// 0 software, 1 OpenGL, 2 Vulkan: the same numbers as the CMDLINE_RENDERER_ constants, so
// --renderer is stored without conversion.
int32_t g_video_renderer = 1;
int32_t g_video_scale = 1;
int32_t g_video_win_w = 0;
// Raised only when a file gives a window width above 0, which tells a configured width from the
// default.
int32_t g_video_win_w_explicit = 0;
int32_t g_video_aa = 1;
int32_t g_video_texfilter = 0;
int32_t g_video_fmv_filter = 0;
int32_t g_video_geometry_correction = 0;
int32_t g_video_perspective_texturing = 0;
int32_t g_video_pgxp_cpu_mode = 0;
float g_video_pgxp_tolerance = 0.5f;
int32_t g_video_screen = 0;
int32_t g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;
int32_t g_video_aspect_num = 4;
int32_t g_video_aspect_den = 3;
int32_t g_video_vsync = 1;
int32_t g_low_latency_input = 1;
int32_t g_frame_interpolation = 0;
int32_t g_frame_interpolation_fps = 0;
int32_t g_smooth_60fps = 0;
int32_t g_fullscreen = 0;
int32_t g_auto_skip_fmv = 0;
int32_t g_fmv_skip_total_table = 0;
int32_t g_fmv_skip_movie_id = 0;
int32_t g_fmv_skip_end_total = 3;
int32_t g_fmv_skip_no_xa = 0;
int32_t g_fmv_skip_no_xa_hold = 4;
int32_t g_audio_freq = 44100;
int32_t g_audio_spu_hq = 0;
int32_t g_rewind_enabled = 0;
int32_t g_rewind_depth = 50;
int32_t g_rewind_interval = 15;
// The same number is the fallback config_merge_settings passes for an unusable rewind_pad code;
// change both together. The save-state menu code below is paired in the same way.
int32_t g_hotkey_pad_rewind = 1272;
int32_t g_hotkey_pad_save_state_menu = 2040;
// What game.toml asked for, kept apart from the live flag below so that
// config_merge_after_launcher can restore it before mods have their say.
int32_t g_turbo_audio_sink_config_enabled = 0;
int32_t g_turbo_audio_sink_enabled = 0;
int32_t g_turbo_loads_enabled = 0;
int32_t g_turbo_load_wall_multiplier = 0;
int32_t g_turbo_load_release_frames = 6;
int32_t g_offline_pad_count = 2;
int32_t controller_anti_deadzone = 0;
int32_t g_gl_fbo_present = 0;
int32_t g_netplay_local_viewport = 0;
int32_t g_netplay_local_viewport_aspect = 0;
PSXTrelvikV4::NetplayDiscExpect g_netplay_disc_expect;
// Keyed by the upper-case file stem from upper_stem, so a disc is found whatever its folder or
// extension. The map below uses the same key.
std::unordered_map<std::string, std::string> g_disc_serials;
std::unordered_map<std::string, std::string> g_disc_netplay_fps;
std::string s_picker_game_name = "PSXTrelvik";
bool s_openbios_allowed = true;
std::string s_bundled_bios_rel = "bios/openbios.bin";
fs::path g_lnch_settings_path;
std::string g_lnch_lobby_url;
std::string g_lnch_expected_serial;
std::string g_lnch_expected_region;
uint32_t g_lnch_expected_crc = 0;
int32_t g_lnch_has_crc = 0;
const char* g_lnch_argv0 = nullptr;
fs::path g_active_config_path;

// Requests from mods, with -1 for none because 0 is a real value. config_merge_after_launcher
// resets them just before plugins are activated and reads the pad modes and load values just
// after.
int32_t g_mod_pad_mode_override[2] = {-1, -1};
int32_t g_mod_load_multiplier = -1;
int32_t g_mod_load_release_frames = -1;
int32_t g_mod_disc_speed_divisor = -1;
int32_t g_mod_instant_rate = -1;
int32_t g_frame_blend = 0;

namespace {

// Reduces a path to the key discs are compared by: discs/Game.cue and other/game.bin both give
// GAME. Two images with the same stem in different folders therefore count as one disc.
std::string upper_stem(const fs::path& p) {
  std::string s = p.filename().stem().string();
  // toupper is undefined for negative values other than EOF, which a plain char can hold for
  // non-ASCII bytes; the cast prevents that.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Copies the loaded game.toml over the defaults. Values behind a has_ flag or another test keep
// the earlier default when the key is absent; the rest are copied as they are and so replace the
// defaults above with whatever GameConfig holds.
void apply_game_config(const GameConfig& cfg, LaunchState* ls) {
  const RuntimeConfig& rt = cfg.runtime;
  ls->game_name = cfg.name;
  ls->game_id = cfg.id;
  ls->game_region = cfg.region;
  ls->players = cfg.players;
  g_offline_pad_count = cfg.players > 1 ? 2 : 1;
  ls->has_expected_crc = cfg.has_disc_crc;
  ls->expected_crc = cfg.disc_crc;
  g_lnch_expected_serial = cfg.id;
  g_lnch_expected_region = cfg.region;
  g_lnch_expected_crc = cfg.disc_crc;
  g_lnch_has_crc = cfg.has_disc_crc ? 1 : 0;
  g_netplay_disc_expect = cfg.netplay_expect;
  // An unlisted text, a misspelling included, means off without a message; the aspect below falls
  // back to 0 in the same way.
  g_netplay_local_viewport = cfg.local_viewport == "vertical_split" ? 1 : 0;
  g_netplay_local_viewport_aspect = cfg.local_viewport_aspect == "16:9"       ? 1
                                    : cfg.local_viewport_aspect == "21:9"     ? 2
                                    : cfg.local_viewport_aspect == "adaptive" ? 3
                                                                              : 0;
  ls->disc_list = cfg.discs;
  g_disc_serials.clear();
  // The two lists are matched by index and may differ in length, so the loop ends with the shorter
  // one. An empty serial makes no entry, which leaves an unknown disc absent from the map.
  for (size_t i = 0; i < cfg.discs.size() && i < cfg.disc_serials.size(); ++i) {
    if (!cfg.disc_serials[i].empty()) g_disc_serials[upper_stem(cfg.discs[i])] = cfg.disc_serials[i];
  }
  g_disc_netplay_fps.clear();
  for (size_t i = 0; i < cfg.discs.size() && i < cfg.required_disc_fps.size(); ++i) {
    if (!cfg.required_disc_fps[i].empty()) g_disc_netplay_fps[upper_stem(cfg.discs[i])] = cfg.required_disc_fps[i];
  }
  // The first listed disc is the starting choice; config_merge_settings can replace it with the
  // remembered or selected one.
  if (!ls->disc_list.empty()) ls->disc_path = ls->disc_list.front();
  if (rt.has_memcard_dir) ls->state_dir = rt.memcard_dir;
  if (rt.has_window_title) ls->window_title = rt.window_title;
  // Starts with the game's language. config_merge_after_launcher sets the language again, once
  // settings.toml and the launcher stage are done.
  text_xlate_init(cfg.project_root.string().c_str(), rt.language.c_str());
  ls->language = rt.language;
  ls->languages = rt.languages;
  if (rt.has_disc_speed) ls->disc_speed = rt.disc_speed;
  if (rt.has_instant_max_per_frame) ls->disc_speed_frames = rt.instant_max_per_frame;
  ls->warm_cd_routes = rt.warm_cd_routes;
  // These keys are reported and nothing more: g_turbo_loads_enabled is raised in this code only
  // for a mod's request.
  if (rt.has_turbo_loads || rt.has_offer_turbo_loads) {
    std::printf(
        "psxtrelvik: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
        "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
        rt.has_turbo_loads ? "turbo_loads" : "", rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
        rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
  }
  if (rt.turbo_audio_sink) {
    g_turbo_audio_sink_config_enabled = 1;
    g_turbo_audio_sink_enabled = 1;
    std::printf("psxtrelvik: turbo_audio_sink enabled (opt-in)\n");
  }
  // PSX_IDLE_SKIP beats game.toml in both directions: 1 forces skipping on, while any other text,
  // even an empty one, forces it off.
  int idle_env = 0;
  const bool idle_from_env = cmdline_env_first_one("PSX_IDLE_SKIP", &idle_env) != 0;
  g_idle_skip_enabled = idle_from_env ? idle_env : (rt.idle_skip ? 1 : 0);
  std::printf("psxtrelvik: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
              idle_from_env ? " (environment override)" : "");
  psx_precise_slice_init_from_env();

  g_video_scale = int32_t(rt.supersampling);
  if (rt.window_width > 0) {
    g_video_win_w = int32_t(rt.window_width);
    g_video_win_w_explicit = 1;
  }
  g_video_aa = rt.antialiasing;
  g_video_texfilter = int32_t(rt.texture_filtering);
  g_video_fmv_filter = int32_t(rt.fmv_filter);
  g_video_geometry_correction = rt.geometry_correction;
  g_video_perspective_texturing = rt.perspective_texturing;
  g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode;
  g_video_pgxp_tolerance = float(rt.pgxp_tolerance);
  g_video_renderer = int32_t(rt.renderer);
  g_video_screen = int32_t(rt.crt_filter);
  g_video_scanlines = rt.scanlines;
  g_video_scanline_strength = float(rt.scanline_strength);
  g_video_aspect_num = rt.aspect_num;
  g_video_aspect_den = rt.aspect_den;
  g_low_latency_input = rt.low_latency_input;
  g_video_vsync = rt.vsync;
  g_frame_interpolation = rt.frame_interpolation;
  g_frame_interpolation_fps = rt.frame_interpolation_fps;
  engine_tables_apply(cfg);
  g_fmv_skip_total_table = rt.fmv_skip_total_table;
  g_fmv_skip_movie_id = rt.fmv_skip_movie_id;
  // 0 stands for not given and keeps the built-in 3.
  if (rt.fmv_skip_end_total != 0) g_fmv_skip_end_total = rt.fmv_skip_end_total;
  g_fmv_skip_no_xa = rt.fmv_skip_no_xa;
  g_fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;
  g_audio_spu_hq = rt.spu_hq;
  g_auto_skip_fmv = rt.auto_skip_fmv;

  if (rt.has_pad_modes) {
    ls->p1_mode = rt.p1_pad_mode;
    ls->p2_mode = rt.p2_pad_mode;
  }
  // Records the game's own pad modes before settings.toml can change them, so that
  // config_merge_settings can put them back under lock_mode. It stays outside the if above so that
  // the defaults are recorded when game.toml names no modes.
  ls->game_p1_mode = ls->p1_mode;
  ls->game_p2_mode = ls->p2_mode;
  if (rt.has_p1_device) ls->p1_device = rt.p1_device;
  if (rt.has_p2_device) ls->p2_device = rt.p2_device;
  if (rt.has_deadzone) {
    // One game-wide value seeds both players and the shared deadzone; settings.toml can then
    // override each of the three separately.
    ls->p1_deadzone = ls->p2_deadzone = ls->shared_deadzone = int32_t(rt.deadzone);
  }
  if (rt.has_anti_deadzone) controller_anti_deadzone = int32_t(rt.anti_deadzone);
  ls->lock_mode = rt.lock_mode;
  ls->lock_device = rt.lock_device;
  // game.toml counts the ports from 1 and the call from 0: port 2 becomes 1, any other number 0.
  if (rt.has_multitap_port) sio_set_multitap_port(rt.multitap_port == 2 ? 1 : 0);
  if (rt.has_multitap_analog) {
    ls->multitap_analog = rt.multitap_analog;
    sio_set_multitap_analog(rt.multitap_analog ? 1 : 0);
  }
  sio_set_legacy_cfg(rt.legacy_pad_config ? 1 : 0);
  // The switch can only raise the flag; PSX_GL_FORCE_CPU_PRESENT=0 leaves it as it was.
  if (cmdline_env_switch("PSX_GL_FORCE_CPU_PRESENT")) g_gl_fbo_present = 1;

  ls->entry_pc = cfg.entry_pc;
  ls->load_address = cfg.load_address;
  ls->exe_path = cfg.exe_path;
  ls->fast_boot = rt.fast_boot;
  s_openbios_allowed = rt.openbios;
  ls->bios_hle = rt.bios_hle;
  ls->bios_hle_keep_intro = rt.bios_hle_keep_intro;
  psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);
  engine_tables_settle_overlay_region(cfg);
  ls->overlay_cache = rt.overlay_cache;
  // The worker inputs are filled only with the cache on, and overlay_inputs_ready marks them as
  // filled. The hash is computed once and stored in both records so that they agree.
  if (rt.overlay_cache) {
    ls->overlay_config_hash = PSXTrelvikV4::overlay_codegen_config_hash(cfg);
    ls->overlay_inputs_ready = true;
    OverlayWorkerInputs& oi = ls->overlay_inputs;
    oi.project_root = cfg.project_root;
    oi.game_id = cfg.id;
    oi.game_toml = cfg.config_path;
    oi.config_hash = ls->overlay_config_hash;
    oi.capture_history = rt.overlay_capture_history;
    oi.capture_persist_dir = rt.overlay_capture_persist_dir;
    oi.native_block = rt.overlay_native_block;
    oi.backend = rt.overlay_backend;
    // An empty command counts as none, so whoever sees the flag set finds a text in the field. The
    // tcc command follows the same rule.
    oi.has_autocompile_cmd = rt.has_overlay_autocompile_cmd && !rt.overlay_autocompile_cmd.empty();
    oi.autocompile_cmd = rt.overlay_autocompile_cmd;
    oi.has_autocompile_cmd_tcc = rt.has_overlay_autocompile_cmd_tcc && !rt.overlay_autocompile_cmd_tcc.empty();
    oi.autocompile_cmd_tcc = rt.overlay_autocompile_cmd_tcc;
  }
  ls->offer_vulkan = cfg.offer_vulkan;
}

// Brings the 1-based disc number and the disc path into line: a stored number decides the path,
// otherwise the path decides the number. disc_list must not be empty, because clamp with an upper
// bound below 1 is undefined; the caller requires two entries.
void apply_disc_selection(const UserSettings& us, LaunchState* ls) {
  const int32_t n = int32_t(ls->disc_list.size());
  if (us.has_disc_selected) {
    // With three discs, a stored 0 becomes 1 and 7 becomes 3, so the index below stays inside the
    // list.
    ls->selected_disc = std::clamp(us.disc_selected, 1, n);
    const fs::path& listed = ls->disc_list[size_t(ls->selected_disc - 1)];
    // A path with the same stem as the listed disc is kept, so the player's copy in another folder
    // or format survives the selection.
    if (ls->disc_path.empty() || upper_stem(ls->disc_path) != upper_stem(listed)) ls->disc_path = listed;
    ls->disc_path = normalize_disc_path_for_launch(ls->disc_path);
  } else if (!ls->disc_path.empty()) {
    // Without a match the number stays 1 and the path is left alone.
    ls->selected_disc = 1;
    const std::string stem = upper_stem(ls->disc_path);
    for (int32_t i = 0; i < n; ++i) {
      if (upper_stem(ls->disc_list[size_t(i)]) == stem) {
        ls->selected_disc = i + 1;
        break;
      }
    }
  }
}

void report_unreadable_settings(const fs::path& path, const std::string& error) {
  std::error_code ec;
  // ec decides which place the message names: the original path when the move failed, the new one
  // when it worked.
  const fs::path bad = PSXTrelvikV4::set_aside_unreadable_settings(path, ec);
  std::string msg =
      "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
      "paths, everything).\n\n";
  if (!error.empty()) msg += "The error: " + PSXTrelvikV4::message_name(error) + "\n\n";
  msg += ec ? "The broken file was left at:\n" + path.string() + "\n(it could not be moved aside: " + ec.message() + ")"
            : "The broken file was preserved as:\n" + bad.string();
  msg +=
      "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
      "settings.toml will be written).";
  std::fprintf(stderr, "%s: %s\n", "Settings file ignored", msg.c_str());
}

// A path key of settings.toml: a relative value names a place in the program's folder, where
// the file lies, never in the folder the program happens to be started from.
fs::path settings_path(const fs::path& value, const fs::path& settings_file) {
  return folder_path_read(value, settings_file.parent_path());
}

// The remembered disc, unless it is gone (its folder moved, the file deleted) while the game's
// own disc is there: then the game's disc, said in one line.
fs::path remembered_disc(const fs::path& remembered, const fs::path& own, const fs::path& settings_file,
                         const fs::path& as_written) {
  std::error_code ec;
  // A missing remembered disc is still returned when there is nothing to fall back on: here when
  // the game names no disc, below when its disc is gone too.
  if (own.empty() || fs::exists(remembered, ec)) return remembered;
  if (!fs::exists(normalize_disc_path_for_launch(own), ec)) return remembered;
  std::fprintf(stderr, "psxtrelvik: %s: [disc] path = %s names no file; playing the game's own disc %s\n",
               PSXTrelvikV4::message_name(settings_file.string()).c_str(),
               PSXTrelvikV4::message_name(as_written.string()).c_str(),
               PSXTrelvikV4::message_name(own.string()).c_str());
  return own;
}

// Reads a relative --memcard-dir from the program's folder, not the working directory.
// lexically_normal folds dots as text without touching the disk, so the folder need not exist yet:
// saves/../cards ends in cards. Both callers get the same folder for the same argument.
fs::path state_dir_from_cli(const char* dir, const char* argv0) {
  fs::path p(dir);
  if (p.is_relative()) p = exe_dir_from_argv(argv0) / p;
  return p.lexically_normal();
}

}  // namespace

// Keeps 0, 1 to 26, 100 to 111 and anything above 1000; other codes, negative ones included,
// become the fallback. So 27 and 1000 are replaced, while 1272 is kept.
int32_t config_merge_hotkey_code(int32_t code, int32_t fallback) {
  if (code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000) return code;
  return fallback;
}

// Returns false only when a file was named or found and failed to load. With no game.toml at all
// it succeeds and leaves has_game_config unset, which later makes config_merge_game_options do
// nothing.
bool config_merge_game_toml(const CommandLineOptions& cl, const char* argv0, LaunchState* ls) {
  fs::path path;
  if (cl.game_path) {
    const fs::path given(cl.game_path);
    if (given.is_absolute()) {
      path = given;
    } else {
      const fs::path found = resolve_existing_runtime_path(cl.game_path, argv0);
      // An unresolved --game name is kept as typed so that loading is still attempted with it. An
      // empty path would pass below for having no configuration.
      path = found.empty() ? given : found;
    }
  } else {
    path = resolve_existing_runtime_path("game.toml", argv0);
  }
  // config_merge_game_options later looks for game_options.toml in this file's folder.
  g_active_config_path = path;
  if (path.empty()) return true;
  try {
    const GameConfig cfg = PSXTrelvikV4::load_game_config(path);
    apply_game_config(cfg, ls);
  } catch (const std::exception& e) {
    // Without --game the file is the one found beside the program: do not blame an option.
    std::fprintf(stderr, "psxtrelvik: failed to load %s %s: %s\n", cl.game_path ? "--game" : "game config",
                 path.string().c_str(), e.what());
    return false;
  }
  // Set only once loading and applying both finished, so the flag does not stand for a
  // half-applied configuration.
  ls->has_game_config = true;
  std::printf("psxtrelvik: loaded game config %s (%s, %s)\n", path.string().c_str(), ls->game_name.c_str(),
              ls->game_id.c_str());
  if (!ls->game_name.empty()) s_picker_game_name = ls->game_name;
  return true;
}

// Lays the player's settings over the game's values. It must run after config_merge_game_toml,
// whose offer_vulkan, disc list and recorded pad modes it reads. A missing key keeps the earlier
// value, except for the two card switches and the multitap, which then become true.
void config_merge_settings(const CommandLineOptions& cl, const char* argv0, LaunchState* ls) {
  const fs::path path = exe_dir_from_argv(argv0) / "settings.toml";
  g_lnch_settings_path = path;
  std::string unreadable;
  const UserSettings us = PSXTrelvikV4::load_user_settings(path, &unreadable);
  // Two separate failures: an unreadable file is reported and left in place, and the merge goes on
  // with what the loader returned; a syntax error skips the merge below altogether.
  if (!unreadable.empty()) {
    std::fprintf(stderr,
                 "psxtrelvik: settings file %s could not be read (%s); using the defaults this run and leaving "
                 "the file as it is\n",
                 PSXTrelvikV4::message_name(path.string()).c_str(), unreadable.c_str());
  }
  if (us.parse_failed) {
    report_unreadable_settings(path, us.parse_error);
  } else {
    ls->renderer_from_settings = us.has_renderer != 0;
    if (us.has_renderer) {
      // 2 is Vulkan, which needs the game's offer. Otherwise OpenGL is used, though
      // renderer_from_settings stays true.
      if (us.renderer == 2 && !ls->offer_vulkan) {
        g_video_renderer = 1;
        std::printf(
            "psxtrelvik: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
            "OpenGL.\n");
      } else {
        g_video_renderer = us.renderer;
      }
    }
    ls->skip_launcher = us.has_skip_launcher && us.skip_launcher;
    if (us.has_player_name && !us.player_name.empty()) ls->player_name = us.player_name;
    if (us.has_lobby_url && !us.lobby_url.empty()) g_lnch_lobby_url = us.lobby_url;
    if (us.has_supersampling) g_video_scale = us.supersampling;
    if (us.has_window_width) {
      g_video_win_w = us.window_width;
      if (us.window_width > 0) g_video_win_w_explicit = 1;
    }
    if (us.has_antialiasing) g_video_aa = us.antialiasing;
    if (us.has_texture_filtering) g_video_texfilter = us.texture_filtering;
    if (us.has_fmv_filter) g_video_fmv_filter = us.fmv_filter;
    if (us.has_geometry_correction) g_video_geometry_correction = us.geometry_correction;
    if (us.has_perspective_texturing) g_video_perspective_texturing = us.perspective_texturing;
    if (us.has_crt_filter) g_video_screen = us.crt_filter;
    if (us.has_scanlines) g_video_scanlines = us.scanlines;
    if (us.has_scanline_strength) g_video_scanline_strength = float(us.scanline_strength);
    if (us.has_auto_skip_fmv) g_auto_skip_fmv = us.auto_skip_fmv;
    if (us.has_turbo_loads && us.turbo_loads) {
      std::printf(
          "psxtrelvik: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
          "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    }
    if (us.has_fast_boot) ls->fast_boot = us.fast_boot;
    if (us.has_bios_hle) ls->bios_hle = us.bios_hle;
    if (us.has_fullscreen) g_fullscreen = us.fullscreen;
    if (us.has_aspect_ratio) {
      g_video_aspect_num = us.aspect_num;
      g_video_aspect_den = us.aspect_den;
    }
    if (us.has_frequency) g_audio_freq = us.frequency;
    if (us.has_spu_hq) g_audio_spu_hq = us.spu_hq;
    if (us.has_rewind) g_rewind_enabled = us.rewind;
    if (us.has_rewind_depth) g_rewind_depth = us.rewind_depth;
    if (us.has_rewind_interval) g_rewind_interval = us.rewind_interval;
    if (us.has_rewind_pad) g_hotkey_pad_rewind = config_merge_hotkey_code(us.rewind_pad, 1272);
    if (us.has_save_state_menu_pad)
      g_hotkey_pad_save_state_menu = config_merge_hotkey_code(us.save_state_menu_pad, 2040);
    if (us.has_bios_path && !cl.bios_chosen && !us.bios_path.empty()) {
      // A path that names nothing, a folder or a device would otherwise be passed over (or
      // read as a BIOS) without a word.
      const fs::path bios = settings_path(us.bios_path, path);
      // The resolved path serves only for the check; what is stored on success is the path from
      // the settings, read against their folder.
      const fs::path found = resolve_bios_path(bios.c_str(), argv0);
      char why[600] = "names no file";
      const int opened = found.empty() ? FILE_OPEN_MISSING : file_check_regular(found.c_str(), why, sizeof why);
      if (opened == FILE_OPEN_OK)
        ls->bios_path = bios.string();
      else
        std::fprintf(stderr, "psxtrelvik: %s: [bios] path = %s %s; the setting is ignored\n",
                     PSXTrelvikV4::message_name(path.string()).c_str(),
                     PSXTrelvikV4::message_name(us.bios_path.string()).c_str(),
                     opened == FILE_OPEN_MISSING ? "names no file" : why);
    }
    if (us.has_disc_path && !cl.disc_path) {
      const fs::path disc = normalize_disc_path_for_launch(settings_path(us.disc_path, path));
      // ls->disc_path still holds what game.toml put there, so it is passed in as the fallback
      // before the result overwrites it.
      ls->disc_path = remembered_disc(disc, ls->disc_path, path, us.disc_path);
    }
    // Must follow the line that restores the remembered path, because the selection compares stems
    // with it. A disc from --disc, or a list with fewer than two entries, leaves nothing to
    // select.
    if (!cl.disc_path && ls->disc_list.size() >= 2) apply_disc_selection(us, ls);
    if (us.has_memcard_dir) ls->state_dir = settings_path(us.memcard_dir, path);
    if (us.has_memcard_card1) ls->card1_path = settings_path(us.memcard_card1, path);
    if (us.has_memcard_card2) ls->card2_path = settings_path(us.memcard_card2, path);
    ls->card1_enabled = us.has_memcard_enable1 ? us.memcard_enable1 : true;
    ls->card2_enabled = us.has_memcard_enable2 ? us.memcard_enable2 : true;
    ls->multitap = us.has_multitap ? us.multitap : true;
    if (us.has_multitap_analog) {
      ls->multitap_analog = us.multitap_analog;
      // The pad code keeps its own copy of this choice, so each change to the record is passed on
      // at once.
      sio_set_multitap_analog(us.multitap_analog ? 1 : 0);
    }
    if (us.has_language) ls->language = us.language;
    if (us.has_device[0]) ls->p1_device = us.device[0];
    if (us.has_pad_mode[0]) ls->p1_mode = us.pad_mode[0];
    if (us.has_player_deadzone[0]) ls->p1_deadzone = us.player_deadzone[0];
    if (us.has_device[1]) ls->p2_device = us.device[1];
    if (us.has_pad_mode[1]) ls->p2_mode = us.pad_mode[1];
    if (us.has_player_deadzone[1]) ls->p2_deadzone = us.player_deadzone[1];
    if (us.has_deadzone) ls->shared_deadzone = us.deadzone;
    if (us.has_low_latency_input) g_low_latency_input = us.low_latency_input;
    if (us.has_vsync) g_video_vsync = us.vsync;
    if (us.has_frame_interpolation) g_frame_interpolation = us.frame_interpolation;
    if (us.has_frame_interpolation_fps) g_frame_interpolation_fps = us.frame_interpolation_fps;
  }
  // Runs whatever became of the settings file: 4 players give 2 pads, 0 gives 1.
  g_offline_pad_count = std::clamp(ls->players, 1, 2);

  // Comes after the merge because it has to undo pad modes taken from settings.toml.
  if (ls->lock_mode) {
    ls->p1_mode = ls->game_p1_mode;
    ls->p2_mode = ls->game_p2_mode;
    ls->multitap_analog_allowed = true;
    ls->multitap_analog_locked = false;
    // With both ports locked to digital, analog pads behind the multitap are barred too. The
    // record's flags and the pad code are changed together so that they do not disagree.
    if (ls->game_p1_mode == PSXTrelvikV4::PAD_MODE_DIGITAL && ls->game_p2_mode == PSXTrelvikV4::PAD_MODE_DIGITAL) {
      ls->multitap_analog_allowed = false;
      ls->multitap_analog_locked = true;
      ls->multitap_analog = false;
      sio_set_multitap_analog(0);
      ls->p1_mode = ls->p2_mode = PSXTrelvikV4::PAD_MODE_DIGITAL;
    }
  } else {
    ls->multitap_analog_allowed = true;
    ls->multitap_analog_locked = false;
  }
}

// Drops the file values of features that belong to mods, with a message only where a value
// differed from its neutral setting. Run later, after config_merge_env_overrides, it would also
// wipe the interpolation asked for by the environment.
void config_merge_clear_mod_owned(void) {
  if (g_auto_skip_fmv != 0) {
    std::printf("psxtrelvik: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    g_auto_skip_fmv = 0;
  }
  if (g_frame_interpolation != 0 || g_frame_interpolation_fps != 0) {
    std::printf("psxtrelvik: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
  }
  if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
    std::printf("psxtrelvik: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                g_video_aspect_num, g_video_aspect_den);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
  }
}

void config_merge_env_overrides(void) {
  // Shared by the tests below; each reads it only if its own variable was set, so no value leaks
  // into the next line.
  long v = 0;
  if (cmdline_env_decimal("PSX_LOW_LATENCY_INPUT", &v)) g_low_latency_input = v != 0;
  // The number is kept as given, negative ones included, and not reduced to 0 or 1 as its
  // neighbours are.
  if (cmdline_env_decimal("PSX_VSYNC", &v)) g_video_vsync = int32_t(v);
  if (cmdline_env_decimal("PSX_SMOOTH_60FPS", &v)) g_smooth_60fps = v != 0;
  if (cmdline_env_decimal("PSX_FRAME_INTERPOLATION", &v)) g_frame_interpolation = v != 0;
  // Takes 0 or a rate from 90 up: 120 is used, while 60 is ignored without a message and the
  // earlier rate stays.
  if (cmdline_env_decimal("PSX_FRAME_INTERPOLATION_FPS", &v) && (v == 0 || v >= 90))
    g_frame_interpolation_fps = int32_t(v);
}

// Settles the folder for cards and saves: --memcard-dir first, then the folder named by the files,
// then the program's own. Only the command-line folder is created here, and only that can make the
// function fail. It must precede config_merge_game_options, which places its file in this folder.
bool config_merge_state_dir(const CommandLineOptions& cl, const char* argv0, LaunchState* ls) {
  if (cl.memcard_dir) {
    ls->state_dir = state_dir_from_cli(cl.memcard_dir, argv0);
    // Card files named in settings.toml would otherwise still point outside the folder asked for
    // on the command line.
    ls->card1_path.clear();
    ls->card2_path.clear();
    std::error_code ec;
    fs::create_directories(ls->state_dir, ec);
    // A folder that already exists is no error for create_directories, so this means that it could
    // not be made.
    if (ec) {
      std::fprintf(stderr, "psxtrelvik: cannot create --memcard-dir %s: %s\n", ls->state_dir.string().c_str(),
                   ec.message().c_str());
      return false;
    }
    std::printf("psxtrelvik: CLI writable-state directory = %s\n", ls->state_dir.string().c_str());
  } else if (ls->state_dir.empty()) {
    ls->state_dir = exe_dir_from_argv(argv0);
  } else {
    // A file (or a link to one) where the cards' folder should be: neither a folder made
    // elsewhere nor cards written into it, the program's folder instead.
    std::error_code ec;
    // A folder that does not exist yet passes and is kept; only an existing entry of another kind
    // is replaced. The ec overloads report failure by false instead of throwing.
    if (fs::exists(ls->state_dir, ec) && !fs::is_directory(ls->state_dir, ec)) {
      const fs::path exe_dir = exe_dir_from_argv(argv0);
      std::fprintf(stderr,
                   "psxtrelvik: the memory card folder %s is not a folder; the cards and saves stay in %s\n",
                   PSXTrelvikV4::message_name(ls->state_dir.string()).c_str(),
                   PSXTrelvikV4::message_name(exe_dir.string()).c_str());
      ls->state_dir = exe_dir;
    }
  }
  return true;
}

namespace {

// The options past what the persistence keeps are named, in file order, so a player knows which
// values will not come back; a file of hundreds names the first few and counts the rest.
void say_options_left_out(const PSXTrelvikV4::GameOptions& opts, int kept) {
  constexpr size_t kNamed = 20;
  // The caller has checked that kept is below the total; a larger one would wrap the unsigned
  // subtraction. With 300 options and 256 kept, 44 are dropped: 20 are named and 24 counted.
  const size_t total = opts.options.size(), dropped = total - size_t(kept);
  std::string names;
  for (size_t i = size_t(kept); i < total && i < size_t(kept) + kNamed; ++i) {
    std::string name;
    for (const char c : opts.options[i].name.substr(0, 40)) name += (c >= 0x20 && c < 0x7F) ? c : '?';
    names += (i > size_t(kept) ? ", \"" : "\"") + name + "\"";
  }
  if (dropped > kNamed) names += " and " + std::to_string(dropped - kNamed) + " more";
  const std::string these = dropped == 1 ? "this one is" : "these " + std::to_string(dropped) + " are";
  std::fprintf(stderr, "psxtrelvik: game_options.toml declares %zu options; the first %d are kept and %s not: %s\n",
               total, kept, these.c_str(), names.c_str());
}

}  // namespace

// Hands the game's option fields to the persistence as parallel arrays, where one index means the
// same option in each. It needs the active config path and the settled state folder. A
// game_options.toml that fails to load or holds no options means no persistence, not a failed
// launch.
void config_merge_game_options(LaunchState* ls) {
  if (!ls->has_game_config) return;
  PSXTrelvikV4::GameOptions opts;
  try {
    opts = PSXTrelvikV4::load_game_options(g_active_config_path.parent_path() / "game_options.toml");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "psxtrelvik: game_options.toml ignored: %s\n", e.what());
    return;
  }
  if (opts.options.empty()) return;
  std::vector<int32_t> addrs, mins, maxs;
  std::vector<uint8_t> sizes;
  std::vector<const char*> names;
  for (const PSXTrelvikV4::GameOption& o : opts.options) {
    addrs.push_back(int32_t(o.address));
    // Fields are one or two bytes wide; a size other than 2 is treated as 1.
    sizes.push_back(uint8_t(o.size == 2 ? 2 : 1));
    // Points into opts, which must stay alive and unchanged until game_options_configure has
    // returned.
    names.push_back(o.name.c_str());
    // The bounds are clamped before they are narrowed: a maximum of 4294967295 becomes 2147483647
    // instead of wrapping to -1. Without a range the full 32-bit span is passed, which excludes no
    // value.
    mins.push_back(o.has_range ? int32_t(std::clamp<int64_t>(o.min, INT32_MIN, INT32_MAX)) : INT32_MIN);
    maxs.push_back(o.has_range ? int32_t(std::clamp<int64_t>(o.max, INT32_MIN, INT32_MAX)) : INT32_MAX);
  }
  const fs::path file = game_options_file_path(ls->state_dir, ls->game_id);
  const int armed = game_options_configure(file.string().c_str(), addrs.data(), sizes.data(), names.data(),
                                           mins.data(), maxs.data(), int(addrs.size()));
  std::printf("psxtrelvik: game options persistence armed (%d field(s)) -> %s\n", armed, file.string().c_str());
  if (armed < int(opts.options.size())) say_options_left_out(opts, armed);
}

void config_merge_start_mods(const char* argv0, LaunchState* ls) {
  std::string error;
  // A plan the game's entry turns down is told in the game window too.
  PSXTrelvikV4::mod_runtime_set_notice_hook(host_osd_push);
  // Follows the hook so that a notice raised during initialization already has somewhere to go.
  // Failure is only reported, and the launch goes on.
  if (!PSXTrelvikV4::mod_runtime_initialize(exe_dir_from_argv(argv0) / "mods", ls->game_id, ls->entry_pc,
                                            ls->exe_path, &error)) {
    std::fprintf(stderr, "psxtrelvik: mods unavailable: %s\n", error.c_str());
  }
}

// The order sets the priorities: settings overwrite the game's values, mod-owned values are
// cleared before the environment may set some of them again, and the state folder is settled
// before the options file is placed in it. False means that the game configuration failed to load
// or the --memcard-dir folder could not be made.
bool config_merge_before_launcher(const CommandLineOptions& cl, const char* argv0, LaunchState* ls) {
  if (!config_merge_game_toml(cl, argv0, ls)) return false;
  launcher_boot_timing_mark("host:game_config_done");
  config_merge_settings(cl, argv0, ls);
  config_merge_clear_mod_owned();
  config_merge_env_overrides();
  if (!config_merge_state_dir(cl, argv0, ls)) return false;
  config_merge_game_options(ls);
  config_merge_start_mods(argv0, ls);
  return true;
}

// Settles the mods for the final disc, rebuilds the pacing values from their requests, then
// applies the command line last. A mod failure returns false before this function has changed a
// global or the record.
bool config_merge_after_launcher(const CommandLineOptions& cl, const char* argv0, bool netplay_requested,
                                 LaunchState* ls) {
  std::string error;
  if (netplay_requested) {
    // A netplay session clears the mods where a local run commits the player's selection. Failure
    // ends the launch in both cases, so the game does not start with a set nobody chose.
    if (!PSXTrelvikV4::mod_runtime_clear_for_netplay(&error)) {
      std::fprintf(stderr, "psxtrelvik: cannot clear mods for netplay: %s\n", error.c_str());
      return false;
    }
  } else if (!PSXTrelvikV4::mod_runtime_commit(ls->disc_path, &error)) {
    std::fprintf(stderr, "psxtrelvik: cannot launch with selected mods: %s\n", error.c_str());
    return false;
  }
  // Requests go back to none and pacing to its base values, so nothing from an earlier activation
  // carries over. These lines must stay above mod_runtime_activate_plugins, or they would erase
  // what the plugins have just asked for.
  g_mod_pad_mode_override[0] = g_mod_pad_mode_override[1] = -1;
  g_mod_load_multiplier = g_mod_load_release_frames = g_mod_disc_speed_divisor = g_mod_instant_rate = -1;
  g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
  g_turbo_load_wall_multiplier = 0;
  g_turbo_load_release_frames = 6;
  g_turbo_loads_enabled = 0;
  g_frame_blend = 0;
  PSXTrelvikV4::mod_runtime_activate_plugins();
  // A split view configured by game.toml applies only to a netplay session.
  if (!netplay_requested) g_netplay_local_viewport = 0;
  apply_netplay_local_viewport_aspect(netplay_requested ? 1 : 0);
  // Applied after the lock in config_merge_settings, so a mod's mode also replaces a locked one.
  // Testing for >= 0 lets a mod ask for mode 0.
  if (g_mod_pad_mode_override[0] >= 0) ls->p1_mode = g_mod_pad_mode_override[0];
  if (g_mod_pad_mode_override[1] >= 0) ls->p2_mode = g_mod_pad_mode_override[1];
  // 0 means uncapped, so only -1 stands for no request. The audio sink then follows the multiplier
  // instead of game.toml: 0 and 1 switch it off, 2 and above switch it on.
  if (g_mod_load_multiplier >= 0) {
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = g_mod_load_multiplier;
    g_turbo_load_release_frames = g_mod_load_release_frames;
    g_turbo_audio_sink_enabled = g_mod_load_multiplier >= 2 ? 1 : 0;
    if (g_mod_load_multiplier == 0) {
      std::printf("psxtrelvik: mod selected uncapped load acceleration (%d release frames)\n",
                  g_turbo_load_release_frames);
    } else {
      std::printf("psxtrelvik: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_multiplier,
                  g_turbo_load_release_frames);
    }
  }
  text_xlate_set_language(ls->language.c_str());
  // Stands after the files and the launcher stage, so --renderer has the last word here; without
  // the option their choice remains.
  if (cl.renderer != CMDLINE_RENDERER_NONE) g_video_renderer = cl.renderer;
  if (cl.window_title) ls->window_title = cl.window_title;
  // Repeats what config_merge_state_dir did, in case the folder or card paths changed in between.
  // The folder was already created there.
  if (cl.memcard_dir) {
    ls->state_dir = state_dir_from_cli(cl.memcard_dir, argv0);
    ls->card1_path.clear();
    ls->card2_path.clear();
  }
  return true;
}

// Applies switches that work in both directions: set to 0 they turn off what the files turned on,
// and unset they leave the merged value. "on" is written only when the variable exists, so no line
// sees the value of another.
void config_merge_bringup_env(LaunchState* ls) {
  int on = 0;
  if (cmdline_env_two_way("PSX_GEOMETRY_CORRECTION", &on)) g_video_geometry_correction = on;
  if (cmdline_env_two_way("PSX_PERSPECTIVE_TEXTURING", &on)) g_video_perspective_texturing = on;
  if (cmdline_env_two_way("PSX_PGXP_CPU_MODE", &on)) g_video_pgxp_cpu_mode = on;
  if (cmdline_env_two_way("PSX_SCANLINES", &on)) g_video_scanlines = on;
  if (const char* v = std::getenv("PSX_SCANLINE_STRENGTH")) {
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    // Only 0 to 1 is accepted: 0.75 is used, while 1.5, a NaN or a text without a number keeps the
    // earlier strength. Trailing text is not checked, so 0.5x counts as 0.5.
    if (end != v && s >= 0.0 && s <= 1.0) g_video_scanline_strength = float(s);
  }
  if (cmdline_env_two_way("PSX_BIOS_HLE", &on)) ls->bios_hle = on != 0;
  if (cmdline_env_two_way("PSX_BIOS_HLE_KEEP_INTRO", &on)) ls->bios_hle_keep_intro = on != 0;
}
