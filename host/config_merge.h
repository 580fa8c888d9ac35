// The start-up configuration: built-in defaults, then game.toml, settings.toml (present keys
// only), the environment and the command line, in that order of strength; where each value
// goes; and the small tasks that depend only on the merged values (writable-state
// directory, game options, mod runtime).
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config_loader.h"
#include "devices/disc_identity.h"
#include "host/cmdline.h"
#include "host/overlay_worker.h"

// ---- Front-end configuration values (main thread writes them before the machine runs) ----
extern int32_t g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int32_t g_video_scale;
extern int32_t g_video_win_w;
extern int32_t g_video_win_w_explicit;
extern int32_t g_video_aa;
extern int32_t g_video_texfilter;
extern int32_t g_video_fmv_filter;
extern int32_t g_video_geometry_correction;
extern int32_t g_video_perspective_texturing;
extern int32_t g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int32_t g_video_screen;
extern int32_t g_video_scanlines;
extern float g_video_scanline_strength;
extern int32_t g_video_aspect_num;
extern int32_t g_video_aspect_den;
extern int32_t g_video_vsync;  // 1 on, 0 off, -1 adaptive
extern int32_t g_low_latency_input;
extern int32_t g_frame_interpolation;
extern int32_t g_frame_interpolation_fps;
extern int32_t g_smooth_60fps;
extern int32_t g_fullscreen;
extern int32_t g_auto_skip_fmv;
extern int32_t g_fmv_skip_total_table;
extern int32_t g_fmv_skip_movie_id;
extern int32_t g_fmv_skip_end_total;
extern int32_t g_fmv_skip_no_xa;
extern int32_t g_fmv_skip_no_xa_hold;
extern int32_t g_audio_freq;
extern int32_t g_audio_spu_hq;
extern int32_t g_rewind_enabled;
extern int32_t g_rewind_depth;
extern int32_t g_rewind_interval;
extern int32_t g_hotkey_pad_rewind;
extern int32_t g_hotkey_pad_save_state_menu;
extern int32_t g_turbo_audio_sink_config_enabled;
extern int32_t g_turbo_audio_sink_enabled;
extern int32_t g_turbo_loads_enabled;
extern int32_t g_turbo_load_wall_multiplier;
extern int32_t g_turbo_load_release_frames;
extern int32_t g_offline_pad_count;
extern int32_t controller_anti_deadzone;
extern int32_t g_gl_fbo_present;
extern int32_t g_netplay_local_viewport;
extern int32_t g_netplay_local_viewport_aspect;
extern PSXTrelvikV4::NetplayDiscExpect g_netplay_disc_expect;
extern std::unordered_map<std::string, std::string> g_disc_serials;     // upper-case stem -> serial
extern std::unordered_map<std::string, std::string> g_disc_netplay_fps;  // upper-case stem -> fingerprint
extern std::string s_picker_game_name;
extern bool s_openbios_allowed;
extern std::string s_bundled_bios_rel;
extern std::filesystem::path g_lnch_settings_path;
extern std::string g_lnch_lobby_url;
extern std::string g_lnch_expected_serial;
// game.toml's region text: the launcher's verdict shows it for the game's own disc when the
// disc itself says nothing of its region.
extern std::string g_lnch_expected_region;
extern uint32_t g_lnch_expected_crc;
extern int32_t g_lnch_has_crc;
extern const char* g_lnch_argv0;
extern std::filesystem::path g_active_config_path;

// Values only the mods' activation plugins may set; neutral is -1 (or 0 for the blend).
extern int32_t g_mod_pad_mode_override[2];
extern int32_t g_mod_load_multiplier;
extern int32_t g_mod_load_release_frames;
extern int32_t g_mod_disc_speed_divisor;
extern int32_t g_mod_instant_rate;
extern int32_t g_frame_blend;

// The start-up values main holds between the merge and the machine bring-up.
struct LaunchState {
  std::string bios_path = "bios/SCPH1001.BIN";
  bool bios_supplied = false;  // bios_path came from --bios or the launcher
  std::filesystem::path disc_path;
  std::vector<std::filesystem::path> disc_list;
  int32_t selected_disc = 1;
  std::filesystem::path state_dir;
  std::filesystem::path card1_path, card2_path;
  bool card1_enabled = true, card2_enabled = true;
  int32_t players = 1;
  std::string p1_device = "keyboard", p2_device = "none";
  int32_t p1_mode = 1, p2_mode = 1;
  int32_t p1_deadzone = 3277, p2_deadzone = 3277;
  int32_t shared_deadzone = -1;
  bool multitap = true;
  bool multitap_analog = true;
  bool multitap_analog_allowed = true, multitap_analog_locked = false;
  bool lock_device = false;
  std::string language = "en";
  std::vector<PSXTrelvikV4::RuntimeConfig::LanguageOption> languages;
  std::string window_title = "Quorvane Vedidudizo";
  bool fast_boot = false, bios_hle = false, bios_hle_keep_intro = false;
  std::string disc_speed;
  uint32_t disc_speed_frames = 0;
  std::vector<PSXTrelvikV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
  std::string game_name, game_id, game_region;
  std::filesystem::path exe_path;
  uint32_t load_address = 0, entry_pc = 0;
  uint32_t expected_crc = 0;
  bool has_expected_crc = false;
  bool offer_vulkan = false;
  bool skip_launcher = false;
  bool renderer_from_settings = false;  // settings.toml named the renderer
  std::string player_name;
  bool overlay_cache = false;
  bool overlay_inputs_ready = false;  // overlay_config_hash and the run-time block were taken
  uint32_t overlay_config_hash = 0;
  OverlayWorkerInputs overlay_inputs;  // filled only when overlay_cache is on
  // game.toml's pad-mode lock, kept for the settings step and the launcher.
  bool lock_mode = false;
  int32_t game_p1_mode = 1, game_p2_mode = 1;
  bool has_game_config = false;
};

// Steps 1 and 2: find game.toml (--game, else the search for "game.toml") and take its
// values. False after "psxtrelvik: failed to load --game ..." (main ends with 1).
bool config_merge_game_toml(const CommandLineOptions& cl, const char* argv0, LaunchState* ls);
// Step 4: settings.toml next to the executable; a file that does not parse is set aside.
void config_merge_settings(const CommandLineOptions& cl, const char* argv0, LaunchState* ls);
// Step 5: the legacy values mods own are forced to neutral, each with its notice.
void config_merge_clear_mod_owned(void);
// Step 6: PSX_LOW_LATENCY_INPUT, PSX_VSYNC, PSX_SMOOTH_60FPS, PSX_FRAME_INTERPOLATION(_FPS).
void config_merge_env_overrides(void);
// Step 7: the writable-state directory. False after "cannot create --memcard-dir" (exit 1).
bool config_merge_state_dir(const CommandLineOptions& cl, const char* argv0, LaunchState* ls);
// Step 8: game_options.toml next to game.toml, armed against the options file.
void config_merge_game_options(LaunchState* ls);
// Step 9: the mod runtime; a failure only means a run without mods.
void config_merge_start_mods(const char* argv0, LaunchState* ls);
// Steps 1 to 9 in order, with the timing mark between game.toml and settings.toml. False when
// main must end with status 1.
bool config_merge_before_launcher(const CommandLineOptions& cl, const char* argv0, LaunchState* ls);
// After the launcher (or without it): mods committed or cleared for netplay, mod-owned values
// reset and the plugins run, the language settled, the command line applied once more.
// False when main must end with status 1.
bool config_merge_after_launcher(const CommandLineOptions& cl, const char* argv0, bool netplay_requested,
                                 LaunchState* ls);
// The environment read at bring-up: geometry, texturing, precise-vertex mode, scanlines,
// BIOS call emulation.
void config_merge_bringup_env(LaunchState* ls);

// The settings value of a hotkey binding code when it is acceptable, else the fallback.
int32_t config_merge_hotkey_code(int32_t code, int32_t fallback);
