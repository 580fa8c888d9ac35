// Readers of the per-title game.toml and of BIOS profiles, and the small value helpers they
// share. Every reader throws std::runtime_error (or the TOML library's own exception) on the
// first problem and returns nothing partial. Also the player's settings.toml (read without ever
// failing, written in a fixed layout), game_options.toml, the in-place edit of one game.toml key
// and the hash of the configuration that shapes compiled overlays.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "devices/disc_identity.h"

namespace PSXTrelvikV4 {

// Pad modes as numbered throughout the configuration and the pads.
constexpr int PAD_MODE_ANALOG = 1;
constexpr int PAD_MODE_DIGITAL = 2;

// One [[recompiler.patch]] entry.
struct RecompilerPatch {
  std::string id;
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t replacement = 0;
  std::string note;
};

// Run-time preferences from game.toml; the defaults are what a title without them gets.
struct RuntimeConfig {
  struct LanguageOption {
    std::string code;
    std::string label;
  };
  struct WarmCdRoute {
    uint32_t arm_lba = 0;
    std::vector<uint32_t> lbas;
    uint32_t instant_max_per_frame = 32;
  };

  bool has_debug_port = false;
  uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  bool has_window_title = false;
  std::string window_title;
  bool has_controller = false;
  std::string controller;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_disc_speed = false;
  std::string disc_speed;
  bool has_instant_max_per_frame = false;
  uint32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  bool fast_boot = false;
  bool openbios = true;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool hle_scheduler = true;
  bool overlay_cache = false;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  bool turbo_loads = false;
  bool has_turbo_loads = false;
  bool offer_turbo_loads = false;
  bool has_offer_turbo_loads = false;
  bool turbo_audio_sink = false;
  bool idle_skip = false;
  bool has_overlay_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  bool has_overlay_region_floor = false;
  uint32_t overlay_region_floor = 0;
  std::vector<uint32_t> overlay_native_block;
  bool has_tambrel_timing = false;
  std::string tambrel_mode = "stock";
  uint32_t tambrel_extra_early = 0;
  uint32_t tambrel_extra_late = 0;

  // [video]
  uint32_t supersampling = 1;
  uint32_t window_width = 0;
  bool antialiasing = true;
  uint32_t texture_filtering = 0;
  uint32_t fmv_filter = 0;
  uint32_t renderer = 1;
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  double pgxp_tolerance = 0.5;
  bool offer_vulkan = false;
  bool low_latency_input = true;
  int32_t vsync = 1;
  bool frame_interpolation = false;
  int32_t frame_interpolation_fps = 0;
  bool offer_frame_interpolation = true;
  uint32_t crt_filter = 0;
  bool scanlines = false;
  double scanline_strength = 0.5;
  bool auto_skip_fmv = false;
  bool offer_skip_fmv = true;
  int32_t fmv_skip_total_table = 0;
  int32_t fmv_skip_movie_id = 0;
  int32_t fmv_skip_end_total = 0;
  bool fmv_skip_no_xa = false;
  int32_t fmv_skip_no_xa_hold = 4;
  int32_t aspect_num = 4;
  int32_t aspect_den = 3;

  // [audio]
  uint32_t buffer_ms = 180;
  bool spu_hq = false;

  // [controller]
  bool has_pad_modes = false;
  int32_t p1_pad_mode = PAD_MODE_ANALOG;
  int32_t p2_pad_mode = PAD_MODE_ANALOG;
  bool has_p1_device = false;
  bool has_p2_device = false;
  std::string p1_device;
  std::string p2_device;
  bool lock_mode = false;
  bool lock_device = false;
  bool has_deadzone = false;
  uint32_t deadzone = 0;
  bool has_multitap_port = false;
  uint32_t multitap_port = 1;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool legacy_pad_config = false;
  bool has_anti_deadzone = false;
  uint32_t anti_deadzone = 0;
};

// Widescreen site records: a guest instruction address as written in game.toml and the
// instruction word expected there, plus what each kind needs.
struct WidescreenSignedBoundSite {
  uint32_t address = 0;
  uint32_t expected = 0;  // a LUI
};

struct WidescreenCullKeepSite {
  uint32_t address = 0;
  uint32_t expected = 0;  // SLT, SLTU, SLTI or SLTIU
  uint32_t result = 0;    // the outcome forced at the site, 0 or 1
};

struct WidescreenAngleSite {
  uint32_t address = 0;
  uint32_t expected = 0;  // ADDI/ADDIU rt, zero, 1..1023
};

struct WidescreenAspectConeSite {
  uint32_t address = 0;
  uint32_t expected = 0;  // signed SLTI or SLT
  uint32_t cosine_threshold = 0;
  uint32_t object_reg = 0;
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  bool queue_guard = true;
};

struct WidescreenAspectCone {
  std::vector<WidescreenAspectConeSite> sites;
  uint32_t forward_addr = 0;
  uint32_t object_type_offset = 0;
  uint32_t object_reg = 0;  // the register defaults of the sites
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  uint32_t hysteresis_pixels = 0;
  uint32_t queue_reserve = 0;
  std::array<uint32_t, 3> queue_count_addrs{};
  std::array<uint32_t, 3> queue_capacities{};
  std::array<uint32_t, 3> queue_type_masks{};
};

// The parsed game.toml. Lists keep file order and duplicates; paths are absolute.
struct GameConfig {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::string region;
  int32_t players = 1;
  std::filesystem::path exe_path;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  uint32_t stack_base = 0;
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  std::string disc_sha1;
  NetplayDiscExpect netplay_expect;
  std::vector<std::string> required_disc_fps;
  std::string local_viewport;
  std::string local_viewport_aspect;
  std::filesystem::path seeds_path;
  std::filesystem::path bios_thunks_path;
  std::filesystem::path bios_config_path;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string discovery = "whole-image";
  std::string out_stem;
  std::vector<RecompilerPatch> patches;
  RuntimeConfig runtime;
  // [widescreen], first part.
  std::vector<uint32_t> sprite_tag_funcs;
  uint32_t sprite_anchor_addr = 0;
  bool hud_sprt_squash = false;
  bool auto_ui_squash = false;
  std::vector<uint32_t> data_shard_funcs;
  std::vector<uint32_t> mod_function_entry_funcs;
  std::vector<uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<uint32_t> load_charge_batch_funcs;
  uint32_t vsync_query_func = 0;
  uint32_t vsync_query_counter_addr = 0;
  uint32_t vsync_query_gpustat_ptr_addr = 0;
  uint32_t vsync_query_timer1_ptr_addr = 0;
  uint32_t vsync_query_timer1_cache_addr = 0;
  std::vector<uint32_t> event_horizon_sites;
  std::vector<uint32_t> event_horizon_extra_sites;
  bool event_horizon_any = false;
  // [widescreen.cull]
  std::vector<uint32_t> bias_sites;
  std::vector<uint32_t> range_sites;
  std::vector<uint32_t> a1_sites;
  std::vector<uint32_t> screen_x_sites;
  std::vector<uint32_t> slti_sites;
  std::vector<uint32_t> slti_lower_sites;
  std::vector<uint32_t> bltz_sites;
  std::vector<uint32_t> negsub_sites;
  std::vector<uint32_t> vxrange_sites;
  std::vector<uint32_t> depth_sites;
  std::vector<uint32_t> plane_nx_sites;
  std::vector<uint32_t> xclip_load_sites;
  std::vector<uint32_t> nclip_keep_sites;
  std::vector<uint32_t> nclip_exact_sites;
  std::vector<uint32_t> branch_keep_sites;
  std::vector<WidescreenCullKeepSite> cull_keep_sites;
  std::vector<WidescreenAngleSite> cull_angle_sites;
  WidescreenAspectCone aspect_cone;
  uint32_t guard_pixels = 0;
  uint32_t activation_guard_pixels = 0;
  std::vector<uint32_t> screen_w_imms{320, 321};
  std::vector<uint32_t> screen_h_imms{224, 241};
  // [widescreen.backdrop], [widescreen.dome]
  std::vector<uint32_t> backdrop_x_sites;
  std::vector<uint32_t> backdrop_unsquash_funcs;
  std::vector<uint32_t> dome_call_sites;
  bool auto_screen_x = false;
  bool auto_backdrop = false;
  // [widescreen], second part.
  bool full_2d = false;
  bool gte_game_mode = false;
  bool precise_nclip = false;
  uint32_t gameplay_state_addr = 0;
  std::vector<uint32_t> gameplay_state_values;
  bool native_wide = true;
  bool nw_hud_corners = false;
  uint32_t nw_left_hud_packet_lo = 0;
  uint32_t nw_left_hud_packet_hi = 0;
  bool nw_backdrop = false;
  bool clear_reveal = false;
  bool nw_flat_backdrop = false;
  bool nw_phase_backdrop = false;
  bool nw_textured_edges = false;
  int32_t nw_textured_edge_scale = 0;
  bool nw_full_mirror = false;
  std::vector<WidescreenSignedBoundSite> signed_x_bound_sites;
  bool offer = true;
  bool offer_vulkan = false;
  bool adaptive_view = false;
  bool offer_ultrawide = false;
  // [widescreen.bg2d]
  uint32_t bg2d_count_site = 0;
  uint32_t bg2d_startcol_site = 0;
  uint32_t bg2d_startx_site = 0;
  uint32_t bg2d_stream_left_site = 0;
  uint32_t bg2d_stream_right_site = 0;
  uint32_t bg2d_bufbase_site = 0;
  uint32_t bg2d_cap_site = 0;
  uint32_t bg2d_layer_base = 0x800971F8u;
  uint32_t bg2d_ring_base = 0x800A21B8u;
  uint32_t bg2d_map_size_addr = 0x800CD338u;
  uint32_t bg2d_layer_stride_addr = 0x8008EC10u;
  uint32_t bg2d_ring_cols = 64;
  uint32_t bg2d_layer_count = 3;
  uint32_t bg2d_layer_struct_stride = 84;
  uint32_t bg2d_init_func = 0;
  uint32_t bg2d_packet_cap = 1000;
};

// One [[recompiler.bios_vectors]] entry: a call-vector table of the BIOS.
struct BiosVector {
  uint32_t ram_addr = 0;
  int32_t index_reg = 0;
  uint32_t table_rom_addr = 0;
  int32_t table_count = 0;
  uint32_t table_ram_addr = 0;
};

struct BiosAlias {
  uint32_t ram_addr = 0;
  uint32_t target_key = 0;
};

// One [[recompiler.address_model.copy]] entry: ROM code the BIOS copies into RAM.
struct BiosAddrCopy {
  std::string name;
  uint32_t rom_lo = 0;
  uint32_t rom_hi = 0;
  uint32_t ram_lo = 0;
  uint32_t runtime_base = 0;
  bool dispatch_ram = false;
  bool kernel_bless = false;
};

// A BIOS profile: what the ahead-of-time recompiler needs to know about one BIOS image.
struct BiosProfile {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::filesystem::path image_path;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  std::string image_sha256;
  bool redistributable = false;
  std::filesystem::path seeds_path;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string out_stem;
  std::vector<BiosVector> bios_vectors;
  std::vector<BiosAlias> bios_aliases;
  std::vector<BiosAddrCopy> address_copies;
  std::vector<uint32_t> install_slots;
  uint32_t shell_entry_phys = 0;
  uint32_t deliver_event_ret = 0;
};

// The player's settings.toml. Every setting is a presence flag and a value: the reader sets the
// flag only for a key the file holds with an acceptable value, the writer writes only present
// settings, and whoever applies the record applies only present ones. Per-player settings are
// arrays over players 1 to 5.
struct UserSettings {
  static constexpr int kPlayers = 5;

  UserSettings();
  bool operator==(const UserSettings&) const = default;

  uint8_t parse_failed = 0;  // the file exists but is not valid TOML: everything is default
  std::string parse_error;   // with parse_failed: the first line of what is wrong

  // [video]
  uint8_t has_renderer = 0;
  int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
  uint8_t has_supersampling = 0;
  int32_t supersampling = 1;
  uint8_t has_window_width = 0;
  int32_t window_width = 1280;
  uint8_t has_antialiasing = 0;
  bool antialiasing = true;
  uint8_t has_texture_filtering = 0;
  int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear
  uint8_t has_fmv_filter = 0;
  int32_t fmv_filter = 0;  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  uint8_t has_geometry_correction = 0;
  bool geometry_correction = false;
  uint8_t has_perspective_texturing = 0;
  bool perspective_texturing = false;
  uint8_t has_crt_filter = 0;
  int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
  uint8_t has_scanlines = 0;
  bool scanlines = false;
  uint8_t has_scanline_strength = 0;
  double scanline_strength = 0.5;
  uint8_t has_auto_skip_fmv = 0;
  bool auto_skip_fmv = false;
  uint8_t has_turbo_loads = 0;  // read, never written
  bool turbo_loads = false;
  uint8_t has_fast_boot = 0;
  bool fast_boot = false;
  uint8_t has_bios_hle = 0;
  bool bios_hle = false;
  uint8_t has_fullscreen = 0;
  int32_t fullscreen = 0;  // 0 windowed, 1 or 2 full screen
  uint8_t has_low_latency_input = 0;
  bool low_latency_input = true;
  uint8_t has_vsync = 0;
  int32_t vsync = 1;  // 1 on, 0 immediate, -1 adaptive
  uint8_t has_frame_interpolation = 0;
  bool frame_interpolation = false;
  uint8_t has_frame_interpolation_fps = 0;
  int32_t frame_interpolation_fps = 0;
  // [launcher]
  uint8_t has_skip_launcher = 0;
  bool skip_launcher = false;
  // [netplay]
  uint8_t has_player_name = 0;
  std::string player_name;
  uint8_t has_lobby_url = 0;
  std::string lobby_url;
  // [video], continued
  uint8_t has_aspect_ratio = 0;
  int32_t aspect_num = 4;
  int32_t aspect_den = 3;
  uint8_t has_adaptive_view = 0;
  bool adaptive_view = false;
  uint8_t has_rewind = 0;
  bool rewind = false;
  uint8_t has_rewind_depth = 0;
  int32_t rewind_depth = 50;  // 50, 100, 150 or 200 snapshots
  uint8_t has_rewind_interval = 0;
  int32_t rewind_interval = 15;  // 1, 4, 8, 12 or 15 frames
  // [hotkeys]
  uint8_t has_rewind_pad = 0;
  int32_t rewind_pad = 1272;
  uint8_t has_save_state_menu_pad = 0;
  int32_t save_state_menu_pad = 2040;
  // [audio]
  uint8_t has_spu_hq = 0;
  bool spu_hq = false;
  uint8_t has_frequency = 0;
  int32_t frequency = 44100;
  // [bios], [disc]
  uint8_t has_bios_path = 0;
  std::filesystem::path bios_path;
  uint8_t has_disc_path = 0;
  std::filesystem::path disc_path;
  uint8_t has_disc_selected = 0;
  int32_t disc_selected = 1;
  // [memcard]
  uint8_t has_memcard_dir = 0;
  std::filesystem::path memcard_dir;
  uint8_t has_memcard_card1 = 0;
  std::filesystem::path memcard_card1;
  uint8_t has_memcard_card2 = 0;
  std::filesystem::path memcard_card2;
  uint8_t has_memcard_enable1 = 0;
  bool memcard_enable1 = true;
  uint8_t has_memcard_enable2 = 0;
  bool memcard_enable2 = true;
  // [controller]
  uint8_t has_device[kPlayers] = {};
  std::string device[kPlayers];
  uint8_t has_pad_mode[kPlayers] = {};
  int32_t pad_mode[kPlayers];
  uint8_t has_player_deadzone[kPlayers] = {};
  int32_t player_deadzone[kPlayers];
  uint8_t has_deadzone = 0;  // the single dead zone of older files
  int32_t deadzone = 3277;
  uint8_t has_multitap = 0;
  bool multitap = true;
  uint8_t has_multitap_analog = 0;
  bool multitap_analog = true;
  // [localization]
  uint8_t has_language = 0;
  std::string language = "en";
  // [tambrel_timing]
  uint8_t has_tambrel_mode = 0;
  std::string tambrel_mode = "stock";
  uint8_t has_tambrel_extra_early = 0;
  int32_t tambrel_extra_early = 0;
  uint8_t has_tambrel_extra_late = 0;
  int32_t tambrel_extra_late = 0;
};

// One [[option]] of game_options.toml: a game option kept in guest RAM.
struct GameOption {
  std::string name;
  uint32_t address = 0;
  int32_t size = 1;  // bytes, 1 or 2
  uint32_t init_store_pc = 0;
  bool has_range = false;
  int64_t min = 0;
  int64_t max = 0;
};

struct GameOptions {
  std::vector<GameOption> options;  // file order, duplicates kept
};

GameConfig load_game_config(const std::filesystem::path& path);
BiosProfile load_bios_config(const std::filesystem::path& path);

// Never throws: a missing file gives the defaults, a file that does not parse gives the
// defaults with parse_failed set, and a bad key is skipped on its own.
UserSettings load_user_settings(const std::filesystem::path& path);
// The same; a file that exists but cannot be read at all (no permission, a directory, an I/O
// error) gives the defaults without parse_failed, and *unreadable (when not null) says why. It
// is empty after every other outcome.
UserSettings load_user_settings(const std::filesystem::path& path, std::string* unreadable);
// Writes the present settings in the fixed layout, replacing the file only once the whole text
// is on disk. False (with a log line) when it could not be written; the old file then stands.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);
// Moves a settings file that did not parse to the first free name of ".bad", ".bad.1",
// ".bad.2" ... appended to its own (an older set-aside file is never replaced), so that the next
// save starts afresh. Returns that name; ec tells whether the move worked.
std::filesystem::path set_aside_unreadable_settings(const std::filesystem::path& path,
                                                    std::error_code& ec);

// game_options.toml: an empty list when the file is absent; throws on any fault in it.
GameOptions load_game_options(const std::filesystem::path& path);

// Sets one boolean key of game.toml's [controller] table, editing the file as text so that
// everything else stays as written. False when the key is not a plain key, the file cannot be
// read or written, or the edit would not leave a valid file holding the value exactly once.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key,
                                      bool value);

// 32-bit hash of the members that shape compiled overlay code; it names the overlay cache.
uint32_t overlay_codegen_config_hash(const GameConfig& cfg);

// "W:H" with whole numbers 1..99, from 4:3 up to 32:9. Writes both only when accepted.
bool parse_aspect_ratio(const std::string& text, int32_t* num, int32_t* den);

// Replaces the file's contents through a temporary file in the same directory and a rename, so
// a crash or a failed write leaves the old file whole. False with the reason in error.
bool replace_file_contents(const std::filesystem::path& path, const std::string& bytes,
                           std::string& error);

// The nearest directory at or above the file's own (at most eight) holding .gitignore, .git or
// CMakeLists.txt; the file's directory when there is none.
std::filesystem::path find_project_root(const std::filesystem::path& path);

// Pad-mode words of game.toml: "hybrid" is refused there, since the game's mods own it.
int pad_mode_from_string(const std::string& word, int fallback);
// Pad-mode words of settings.toml: never fails.
int pad_mode_from_settings_string(const std::string& word, int fallback);
const char* pad_mode_to_string(int mode);

}  // namespace PSXTrelvikV4
