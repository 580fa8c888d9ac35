// The launcher's whole state for one run: a copy of what the host offers, the chosen game file
// and its verification, the disc set, the settings block the player edits, and the state of the
// views, prompts, captures and background jobs. A plain record without heap memory, filled by
// launcher_model_init, edited only through the launcher_model_* operations on the launcher's
// thread and copied back into the host's settings by launcher_model_commit.
//
// Every operation takes the model first and does nothing (or answers 0, false, -1 or an empty
// text) for a null model. A feature the host did not offer changes nothing.
#pragma once

#include <stdint.h>

#include "launcher/trelvik_launcher.h"

enum {
  LAUNCHER_MAX_DISCS = 8,
  LAUNCHER_MAX_PLAYERS = 8,
  LAUNCHER_MAX_BUTTONS = 24,
  LAUNCHER_LABEL_SIZE = 32,
  LAUNCHER_CAMERA_ACTIONS = 12,
  LAUNCHER_HOTKEYS = 16,
  LAUNCHER_ASSIST_ACTIONS = 8,
  LAUNCHER_TPAK_SLOTS = 4,
};

// Views of the launcher screens.
enum {
  LAUNCHER_VIEW_DASHBOARD = 0,
  LAUNCHER_VIEW_SETTINGS = 1,
  LAUNCHER_VIEW_CONTROLLER = 2,
  LAUNCHER_VIEW_NETPLAY = 3,
  LAUNCHER_VIEW_MODS = 4,
  LAUNCHER_VIEW_ASSIST = 5,
  LAUNCHER_VIEW_CREDITS = 6,
};

// launcher_result: 0 while the launcher runs.
enum {
  LAUNCHER_RESULT_RUNNING = 0,
  LAUNCHER_RESULT_PLAY = 1,
  LAUNCHER_RESULT_CLOSED = 2,
  LAUNCHER_RESULT_RELAUNCH = 3,
};

// The profile's save panel.
enum { LAUNCHER_SAVE_NONE = 0, LAUNCHER_SAVE_BATTERY = 1, LAUNCHER_SAVE_MEMCARDS = 2 };

struct LauncherModel;

struct LauncherPadButton {
  const char* label;
  int32_t id;
};

// A pad mode of a family and the number of buttons bindable in it.
struct LauncherPadMode {
  int32_t id;
  const char* label;
  int32_t button_count;
};

// The last verdict on the game file of a disc family; `identified` is a byte flag here.
struct LauncherDiscVerdict {
  char serial[16];
  char region[8];
  uint8_t identified;
  int32_t status;  // TRELVIK_DISC_*
  int32_t layout_accepted;
  char fingerprint[65];
  char message[160];
};

// What the launcher knows of a console family. Read-only; the model points at one.
struct LauncherSystemProfile {
  const char* system_id = nullptr;
  const char* console_name = nullptr;
  const LauncherPadButton* pad_buttons = nullptr;
  int32_t button_count = 0;
  const char* pad_image = nullptr;  // names under assets/img
  const char* pad_analog_image = nullptr;
  const char* pad_digital_image = nullptr;
  int32_t max_players = 0;  // 0 = no limit
  const LauncherPadMode* pad_modes = nullptr;
  int32_t pad_mode_count = 0;
  int32_t save_kind = 0;  // LAUNCHER_SAVE_*
  int32_t card_slots = 0;
  int32_t widescreen_cells_offered = 0;
  int32_t disc_based = 0;
  int32_t pad_bindings = 0;  // the family binds gamepad inputs beside its keys
  // Optional: true when it produced a verdict on the model's game file.
  bool (*verify_game)(const LauncherModel* model, LauncherDiscVerdict* out) = nullptr;
  uint32_t hotkey_mask = 0;                       // bit n: hotkey n is offered
  const char* const* dashboard_panels = nullptr;  // null-terminated
  const char* const* settings_panels = nullptr;
  const char* const* controller_panels = nullptr;
  const char* const* screen_kind_names = nullptr;  // none: the built-in four
  int32_t screen_kind_count = 0;
  const char* const* file_patterns = nullptr;
  int32_t file_pattern_count = 0;
  const char* file_type_label = nullptr;
  const char* const* renderer_names = nullptr;  // two, when the host gives no renderer labels
  const char* brand_image = nullptr;
  const char* wordmark_image = nullptr;
};

extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfileSmsGg;
extern const LauncherSystemProfile kSystemProfileVb;

struct LauncherModel {
  // ---- Offered features and host interface (copied from the configuration) ----
  const char* game_title;   // "Unknown Game" without one
  const char* game_region;  // never null
  const char* console_name;
  uint8_t widescreen_offered;
  uint8_t msu1_offered;
  const char* msu1_patch_path;
  uint8_t msu1_offer_shown;
  uint8_t msu1_offer_done;
  uint8_t sram_present;
  const char* sram_path;
  uint8_t solar_offered;
  uint8_t integer_scale_offered;
  uint8_t hd_pack_offered;
  const char* password_text_path;
  const char* password_text_label;
  const char* password_record_path;
  const char* password_record_label;
  int32_t password_file_size;
  int32_t password_record_offset;
  char password_text[128];
  uint8_t zapper_offered;
  uint8_t zapper_mouse;
  uint8_t zapper_crosshair;
  uint16_t memcard_block_use[2];  // bit b: block b + 1 in use
  uint8_t memcard_new[2];
  uint8_t memcard_valid[2];
  uint8_t memcard_inspected[2];
  TrelvikLauncherCDiscVerifyFn disc_verify;
  TrelvikLauncherCMemcardFn memcard_inspect;
  TrelvikLauncherCBiosVerifyFn bios_verify;
  TrelvikLauncherCPersistPathsFn persist_paths;
  TrelvikLauncherCPersistDiscSetFn persist_disc_set;
  void* persist_user_data;
  // Setup group: copied only when the host offers the setup wizard.
  TrelvikLauncherCPrepareSimpleFn prepare_simple;
  TrelvikLauncherCJobFn prepare;
  TrelvikLauncherCJobFn rebuild;
  const char* setup_media_label;
  const char* setup_step_label;
  const char* setup_play_label;
  const char* preparing_text;
  const char* prepared_text;
  const char* building_text;
  const char* built_text;
  uint8_t convert_step_offered;
  uint8_t rebuild_after_prepare;
  uint8_t restart_after_build;
  uint8_t preparation_required;
  uint8_t toolchain_step;
  TrelvikLauncherCToolchainPresentFn toolchain_present;
  TrelvikLauncherCToolchainEnsureFn toolchain_ensure;
  TrelvikLauncherCToolchainVersionsFn toolchain_versions;
  TrelvikLauncherCJobFn pgo_optimize;
  const char* pgo_running_text;
  const char* pgo_done_text;
  TrelvikLauncherCJobFn fmv_timing;
  const char* fmv_timing_running_text;
  const char* fmv_timing_done_text;
  uint8_t prepared;
  char relaunch_exe_path[512];
  const char* boxart_path;
  int32_t tpak_slot_count;
  TrelvikLauncherCTpakInspectFn tpak_inspect;
  TrelvikLauncherCTpakInfo tpak_info[LAUNCHER_TPAK_SLOTS];
  uint8_t tpak_info_valid[LAUNCHER_TPAK_SLOTS];
  const char* const* audio_device_labels;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  uint8_t keyboard_binds_offered;
  uint8_t mouse_offered;
  uint8_t motion_offered;
  uint8_t scaling_filter_offered;
  uint8_t affine_filter_offered;
  uint8_t shaders_offered;
  uint8_t netplay_available;
  uint8_t setup_offered;
  const TrelvikLauncherCNetplayCallbacks* netplay_callbacks;
  const TrelvikLauncherCModProvider* mod_provider;
  uint8_t rom_patch_offered;
  const char* rom_patch_title;
  const char* patch_cache_dir;
  const char* expected_patched_sha1;
  char rom_patch_status[256];
  char prepared_rom_path[512];  // launched instead of game_path when not empty
  char prepared_rom_sha1[41];
  const char* const* aspect_labels;
  int32_t aspect_label_count;
  uint8_t adaptive_view_offered;
  const char* const* display_layout_labels;
  int32_t display_layout_count;
  uint8_t assist_tools_offered;
  const char* assist_tools_text;
  uint8_t virtual_stylus_offered;
  uint8_t assist_offered;
  const char* const* assist_labels;
  int32_t assist_count;  // 0..8
  const char* credits_text;
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t assist_kb_defaults[LAUNCHER_ASSIST_ACTIONS];
  int32_t assist_pad_defaults[LAUNCHER_ASSIST_ACTIONS];
  int32_t player_count;  // 1..8
  uint32_t expected_crc32;
  uint8_t has_expected_crc32;
  const uint8_t (*expected_sha256)[32];
  uint64_t expected_sha256_count;
  const char* const* expected_sha1;
  uint64_t expected_sha1_count;
  uint8_t pad_modes_offered;
  uint8_t per_player_pad_mode;
  int32_t fixed_pad_mode;  // 0..2
  uint8_t controller_panel_hidden;
  uint8_t bindings_hidden;  // the controller view stops before the button bindings
  uint32_t aspect_mask;
  uint8_t window_size_offered;
  uint8_t renderer_choice_offered;
  uint8_t supersampling_offered;
  uint8_t antialiasing_offered;
  uint8_t texture_filter_offered;
  uint8_t fmv_filter_offered;
  uint8_t screen_kind_offered;
  uint8_t interp_fps_offered;
  uint8_t spu_hq_offered;
  uint8_t rewind_offered;
  uint8_t vsync_offered;
  uint8_t skip_fmv_offered;
  uint8_t geometry_options_offered;
  uint8_t bios_choice_offered;
  uint8_t deadzone_offered;
  uint8_t identity_offered;
  const char* identity_note;
  const char* game_file_noun;  // "ROM" without one
  const char* const* language_labels;
  int32_t language_count;
  const LauncherSystemProfile* profile;

  // ---- Game file and disc set ----
  uint8_t has_game_file;
  char game_path[512];
  char game_sha1[41];       // lower-case; only when SHA-1 checks are configured
  char game_name[128];      // "(none)" without a file
  char game_size_text[48];  // "--" when the file could not be read or is empty
  uint8_t crc32_ok;
  uint8_t sha256_ok;
  uint8_t sha1_ok;
  const TrelvikLauncherCDiscEntry* discs;        // null without a disc set
  int32_t disc_count;                            // usable entries 0..8
  int32_t selected_disc;                         // -1 without discs
  char disc_user_path[LAUNCHER_MAX_DISCS][512];  // empty: the entry's default_path
  char disc_label_buf[LAUNCHER_MAX_DISCS][32];
  LauncherDiscVerdict disc_verdict;

  // ---- Settings ----
  LauncherSettings settings;           // the block the player edits
  LauncherSettings settings_defaults;  // the host's factory settings

  // ---- View and flow state ----
  uint8_t defaults_available;
  int32_t view;             // LAUNCHER_VIEW_*
  int32_t launcher_result;  // LAUNCHER_RESULT_*
  int32_t config_player;    // 0-based player shown in the controller view
  uint8_t skip_confirm_open;
  uint8_t pgo_confirm_open;
  uint8_t fmv_timing_confirm_open;
  uint8_t setup_open;
  int32_t setup_step;  // 0 build tools, 1 BIOS and disc
  uint8_t toolchain_auto_download;
  uint8_t toolchain_installed;
  uint8_t toolchain_update_available;
  uint8_t toolchain_update_skipped;
  char toolchain_version[64];
  char toolchain_latest[64];
  char toolchain_zip_path[512];
  uint8_t bios_ok;
  uint8_t bios_crc_warning;
  uint8_t bios_needs_build;
  char bios_status_text[256];
  uint8_t bios_confirm_open;
  char pending_bios_path[512];
  uint8_t bios_regen_from_setup;
  uint8_t bios_switch_uncommitted;
  char previous_bios_path[512];
  uint8_t bios_play_prompt_open;
  uint8_t job_running;
  float job_spinner;   // 0..1
  float job_progress;  // 0..1, -1 unknown
  char job_title[128];
  char job_status_text[256];
  char job_error_text[256];

  // Netplay screen state: the screens own it; initialisation gives the starting values.
  char netplay_player_name[64];
  char netplay_name_edit[64];
  char netplay_server_url[256];
  char netplay_host_lobby_name[96];
  char netplay_port_text[16];
  char netplay_direct_port[16];
  char netplay_direct_address[64];
  char netplay_advertised_ip[64];
  char netplay_join_entry[96];
  int32_t netplay_host_max_players;
  int32_t netplay_limit;
  uint8_t netplay_lobby_active;  // the netplay view keeps its lobby connection
  // Lobby list, its dialogs and the room window.
  uint8_t netplay_name_request;       // "Player Name" dialog asked for
  uint8_t netplay_name_auto;          // the automatic first prompt was made
  uint8_t netplay_settings_request;   // "Network Settings"
  uint8_t netplay_host_request;       // "Host Lobby"
  uint8_t netplay_join_request;       // "Join Lobby" (password of a locked lobby)
  uint8_t netplay_direct_request;     // "Join Direct"
  char netplay_saved_ip[64];          // the advertised IP as last chosen and saved
  int32_t netplay_host_address_count;
  struct {
    char address[64];
    char label[64];
  } netplay_host_addresses[8];
  char netplay_host_password[64];
  uint8_t netplay_lan_only;
  int32_t netplay_selected_lobby;     // -1 none
  char netplay_status[160];
  char netplay_join_password[64];
  uint8_t netplay_lan_lobby;          // the lobby sits on a LAN/direct connection
  char netplay_lan_endpoint[96];      // host:port of that connection
  int32_t netplay_lobby_seats;
  uint8_t netplay_lobby_settings_open;
  uint8_t netplay_lobby_mods_open;
  int32_t netplay_input_delay;
  uint8_t netplay_manual_delay;
  int32_t netplay_input_prediction;
  uint8_t netplay_manual_prediction;
  char netplay_public_ip[64];
  uint8_t netplay_public_ip_fetched;
  uint8_t netplay_transport;
  uint8_t netplay_forced_relay;
  uint8_t netplay_rollback;

  uint8_t restore_confirm_open;

  // ---- Input, capture and labels ----
  int32_t pad_instance_id[LAUNCHER_MAX_PLAYERS];  // 0 none
  char pad_name[LAUNCHER_MAX_PLAYERS][64];
  uint8_t capture_active;
  int32_t capture_index;
  int32_t capture_slot;  // 0 primary key, 1 alternate
  uint8_t capture_from_pad;
  uint8_t capture_is_assist;
  uint8_t capture_mouse_ok;
  uint8_t map_all_active;
  uint8_t map_all_wait_rest;
  int32_t map_all_pos;
  uint8_t camera_capture_active;
  int32_t camera_capture_index;
  uint8_t hotkey_capture_active;
  int32_t hotkey_capture_index;
  char kb_label[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_LABEL_SIZE];
  char kb_alt_label[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_LABEL_SIZE];
  char pad_label[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_LABEL_SIZE];
  char camera_label[LAUNCHER_CAMERA_ACTIONS][LAUNCHER_LABEL_SIZE];
  char hotkey_label[LAUNCHER_HOTKEYS][LAUNCHER_LABEL_SIZE];
};

// ---- Initialisation and commit ----

// Fills the model from the host's settings and configuration (either may be null) and opens the
// default game file (may be null).
void launcher_model_init(LauncherModel* m, const LauncherSettings* host_settings,
                         const TrelvikLauncherCConfig* config, const char* default_game_path);
// Copies the edited settings into the host's record; nothing for a null record.
void launcher_model_commit(const LauncherModel* m, LauncherSettings* host_settings);

// ---- Game file ----

// Sets and verifies the game file; null or empty clears it.
void launcher_model_set_rom(LauncherModel* m, const char* path);
const char* launcher_model_rom_path(const LauncherModel* m);
// The prepared file when there is one, else the game file.
const char* launcher_model_effective_rom_path(const LauncherModel* m);
// A game file is set, at least one checksum is configured and every configured one matched.
bool launcher_model_rom_verified(const LauncherModel* m);

// ---- Disc set ----

int32_t launcher_model_disc_count(const LauncherModel* m);
// -1 without discs.
int32_t launcher_model_disc_selected(const LauncherModel* m);
// 0 when the index is out of range.
int32_t launcher_model_disc_number(const LauncherModel* m, int32_t index);
const char* launcher_model_disc_label(LauncherModel* m, int32_t index);
// The player's path for the disc, else its default path, else "".
const char* launcher_model_disc_path(const LauncherModel* m, int32_t index);
void launcher_model_select_disc(LauncherModel* m, int32_t index);
void launcher_model_set_disc_path(LauncherModel* m, int32_t index, const char* path);
// The file name of the disc's default path.
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int32_t index);
bool launcher_model_disc_ready(const LauncherModel* m, int32_t index);
int32_t launcher_model_discs_ready_count(const LauncherModel* m);
// Finds the set's other discs beside the first one that opens; the number of slots it filled.
int32_t launcher_model_autofill_sibling_discs(LauncherModel* m);

// ---- Password, BIOS and memory cards ----

void launcher_model_password_reload(LauncherModel* m);
void launcher_model_refresh_bios_status(LauncherModel* m);
// Slot 0 or 1.
void lm_inspect_memcard(LauncherModel* m, int32_t slot);

// ---- Players and multitap ----

bool launcher_model_multitap_available(const LauncherModel* m);
bool launcher_model_multitap_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap(LauncherModel* m);
// 1 for a null model.
int32_t launcher_model_visible_player_count(const LauncherModel* m);
bool launcher_model_multitap_analog_available(const LauncherModel* m);
bool launcher_model_multitap_analog_enabled(const LauncherModel* m);
void launcher_model_toggle_multitap_analog(LauncherModel* m);

// ---- Views and restoring the defaults ----

// Views 0..6 are taken, others ignored; leaving the netplay view drops its lobby connection.
void launcher_model_set_view(LauncherModel* m, int32_t view);
// Shows the controller view for the player (0-based, held within 0..7).
void launcher_model_open_config(LauncherModel* m, int32_t player);
bool launcher_model_can_restore_defaults(const LauncherModel* m);
// Opens "Restore default settings?" when the host gave defaults.
void launcher_model_request_restore_defaults(LauncherModel* m);
// The whole settings block back to the host's defaults (rewind values the pages cannot show
// become 50 and 15); closes the confirmation.
void launcher_model_restore_defaults(LauncherModel* m);
void launcher_model_cancel_restore_defaults(LauncherModel* m);

// ---- Settings cyclers and toggles ----
// Each moves one setting to its next value; a value outside the cycle starts it again at a fixed
// value. A feature the host did not offer changes nothing.

void launcher_model_cycle_scale(LauncherModel* m);
void launcher_model_toggle_filter(LauncherModel* m);
// Nearest -> Linear -> Sharp fractional -> Nearest.
void launcher_model_cycle_scaling_filter(LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m);
void launcher_model_toggle_widescreen(LauncherModel* m);
void launcher_model_toggle_adaptive_view(LauncherModel* m);
// One step through the display modes offered: 4:3, 16:9, 21:9, then Adaptive; with neither
// aspect labels nor an aspect mask: Native, 16:9 fixed, Adaptive.
void launcher_model_cycle_view_mode(LauncherModel* m);
// The next offered aspect; nothing while the adaptive view runs full screen.
void launcher_model_cycle_aspect(LauncherModel* m);
void launcher_model_cycle_display_layout(LauncherModel* m);
void launcher_model_ws_cells_delta(LauncherModel* m, int32_t delta);
void launcher_model_cycle_freq(LauncherModel* m);
void launcher_model_volume_delta(LauncherModel* m, int32_t delta);
void launcher_model_cycle_window_size(LauncherModel* m);
void launcher_model_toggle_renderer(LauncherModel* m);
void launcher_model_cycle_supersampling(LauncherModel* m);
void launcher_model_cycle_aa(LauncherModel* m);
void launcher_model_toggle_texture_filter(LauncherModel* m);
void launcher_model_cycle_fmv_filter(LauncherModel* m);
// Null stores an empty path; a path also selects the OpenGL renderer (index 1).
void launcher_model_set_shader_path(LauncherModel* m, const char* path);
void launcher_model_clear_shader_path(LauncherModel* m);
void launcher_model_toggle_geometry_correction(LauncherModel* m);
void launcher_model_toggle_perspective_texturing(LauncherModel* m);
void launcher_model_cycle_screen_kind(LauncherModel* m);
void launcher_model_toggle_frame_interp(LauncherModel* m);
void launcher_model_cycle_interp_fps(LauncherModel* m);
void launcher_model_toggle_spu_hq(LauncherModel* m);
void launcher_model_toggle_rewind_enabled(LauncherModel* m);
void launcher_model_cycle_rewind_depth(LauncherModel* m);
void launcher_model_cycle_rewind_interval(LauncherModel* m);
void launcher_model_cycle_vsync(LauncherModel* m);
void launcher_model_toggle_skip_fmv(LauncherModel* m);
void launcher_model_toggle_turbo_loads(LauncherModel* m);
// Off -> Borderless -> Exclusive -> Off.
void launcher_model_cycle_fullscreen(LauncherModel* m);
void launcher_model_toggle_fullscreen(LauncherModel* m);
void launcher_model_cycle_language(LauncherModel* m);
// Players 1 and 2 together, in steps of 5 up to 45, then back to 0.
void launcher_model_cycle_deadzone_pct(LauncherModel* m);

// ---- Settings queries ----

// Aspect 0 (4:3) always; 1 (16:9) and 2 (21:9) when the host's aspect mask offers them.
bool launcher_model_aspect_offered(const LauncherModel* m, int32_t index);
// Geometry correction is on but has no effect without supersampling.
bool launcher_model_geometry_correction_inert(const LauncherModel* m);

// ---- Settings labels ----
// The texts shown for the settings. Each stays valid until the same label is asked for again
// (formatted ones live in one buffer per label). A null model reads as a zeroed one.

const char* launcher_model_scaling_filter_label(const LauncherModel* m);
const char* launcher_model_view_mode_label(const LauncherModel* m);
const char* launcher_model_aspect_label(const LauncherModel* m);
const char* launcher_model_display_layout_label(const LauncherModel* m);
const char* launcher_model_ws_cells_label(const LauncherModel* m);
// "1280 × 720": the width and the height the aspect gives it.
const char* launcher_model_window_size_label(const LauncherModel* m);
const char* launcher_model_renderer_label(const LauncherModel* m);
const char* launcher_model_supersampling_label(const LauncherModel* m);
const char* launcher_model_aa_label(const LauncherModel* m);
const char* launcher_model_texture_filter_label(const LauncherModel* m);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
const char* launcher_model_screen_kind_label(const LauncherModel* m);
const char* launcher_model_interp_fps_label(const LauncherModel* m);
const char* launcher_model_rewind_depth_label(const LauncherModel* m);
const char* launcher_model_rewind_interval_label(const LauncherModel* m);
const char* launcher_model_vsync_label(const LauncherModel* m);
const char* launcher_model_fullscreen_label(const LauncherModel* m);
const char* launcher_model_language_label(const LauncherModel* m);
const char* launcher_model_deadzone_pct_label(const LauncherModel* m);

// ---- Input sources ----
// Players p are 0-based and held within 0..7 unless said otherwise.

// Input sources of player_source.
enum { LAUNCHER_SOURCE_NONE = 0, LAUNCHER_SOURCE_KEYBOARD = 1, LAUNCHER_SOURCE_GAMEPAD = 2 };
// Pad modes of player_pad_mode when the family has no list of its own.
enum { LAUNCHER_PAD_MODE_ANALOG = 1, LAUNCHER_PAD_MODE_DIGITAL = 2 };

// Source 0 none, 1 keyboard, 2 gamepad (held within 0..2). Only a source of exactly 2 keeps the
// pad's instance id, name (null: "Gamepad") and GUID; per-player pad modes without a family list
// then follow the source: D-Pad for the keyboard, Analog for a gamepad.
void launcher_model_set_source(LauncherModel* m, int32_t p, int32_t source, int32_t instance_id,
                               const char* name, const char* guid);
void launcher_model_cycle_player_src(LauncherModel* m, int32_t p);
// Player 1 for p of 0 or less, player 2 otherwise. A keyboard player takes only D-Pad.
void launcher_model_set_pad_mode(LauncherModel* m, int32_t p, int32_t mode);
// The buttons bindable for player 1 (p of 0 or less) or 2 in the player's pad mode.
uint32_t launcher_model_active_button_count(const LauncherModel* m, int32_t p);
void launcher_model_deadzone_delta(LauncherModel* m, int32_t p, int32_t delta);
// Player 1 on the keyboard, with the mouse when `on` is not 0.
void launcher_model_set_mouse_source(LauncherModel* m, int32_t on);
// Held within 0.01..0.5.
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* m);
void launcher_model_toggle_mouse_invert_y(LauncherModel* m);
// Mouse button slot 0..2; a negative action unbinds it (-1).
void launcher_model_set_mouse_bind(LauncherModel* m, int32_t slot, int32_t action);
// Held within 0.25..4.0.
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value);
// Skipping the launcher is switched off at once, but switched on only through the confirmation.
void launcher_model_request_skip_toggle(LauncherModel* m);
void launcher_model_skip_confirm(LauncherModel* m);
void launcher_model_skip_cancel(LauncherModel* m);

// ---- Binding capture ----
// At most one capture is armed: a button or assist capture, a hotkey capture or a camera key
// capture. The screens store what they caught and then end the capture (or advance map-all).

// The 24 PlayStation inputs in the order map-all asks for them: d-pad, left stick, Cross,
// Circle, Square, Triangle, right stick, L1, L2, R1, R2, Start, Select, L3, R3.
extern const int32_t kPsxGamepadBindOrder[LAUNCHER_MAX_BUTTONS];

// A key capture for the button of config_player (slot 1 the alternate key, else the primary).
void launcher_model_begin_capture(LauncherModel* m, int32_t button);
void launcher_model_begin_capture_slot(LauncherModel* m, int32_t button, int32_t slot);
// A gamepad capture; a button out of range only makes an armed capture a gamepad one.
void launcher_model_begin_pad_capture(LauncherModel* m, int32_t button);
// Captures all 24 inputs of config_player in kPsxGamepadBindOrder ("psx" family only).
void launcher_model_begin_map_all(LauncherModel* m);
// The next input of map-all (a gamepad player's pad must come to rest first), or its end.
void launcher_model_map_all_advance(LauncherModel* m);
void launcher_model_begin_assist_capture(LauncherModel* m, int32_t action, uint8_t from_pad);
// Stores a caught key (or gamepad code) into the armed target; the capture stays armed.
void launcher_model_set_captured_key(LauncherModel* m, int32_t code);
void launcher_model_set_captured_pad(LauncherModel* m, int32_t code);
// Ends every button, gamepad, assist and map-all capture.
void launcher_model_cancel_capture(LauncherModel* m);
void launcher_model_begin_hk_capture(LauncherModel* m, int32_t hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* m);
void launcher_model_begin_camera_capture(LauncherModel* m, int32_t action);
void launcher_model_cancel_camera_capture(LauncherModel* m);
// The player's keyboard and gamepad codes back to the host's defaults.
void launcher_model_reset_player_bindings(LauncherModel* m, int32_t p);
void launcher_model_reset_assist_bindings(LauncherModel* m);

// ---- Input labels ----
// Formatted labels live in one buffer per label, replaced by the next call. A null model gives
// an empty text.

// "None", "Keyboard", "Keyboard + Mouse", or the pad's name (else its GUID, else "Gamepad").
const char* launcher_model_player_src_label(const LauncherModel* m, int32_t p);
const char* launcher_model_scale_label(const LauncherModel* m);
const char* launcher_model_freq_label(const LauncherModel* m);
// "?" outside the list.
const char* launcher_button_name(int32_t index);
const char* launcher_view_name(int32_t index);

// 1 when both texts are not null and equal, letters A to Z compared without regard to case.
int lps_streq_ci(const char* a, const char* b);

// ---- BIOS choice, setup wizard and readiness ----
// The committed BIOS is settings.bios_path (empty: the open BIOS compiled into the build). A
// retail BIOS the current build was not generated for waits in pending_bios_path behind the
// "Switch BIOS?" confirmation, or, inside the setup wizard, is switched to at once but left
// uncommitted (previous_bios_path keeps the old one) until a rebuild succeeds or fails.

// The player's BIOS choice; null or empty asks for the open BIOS.
void launcher_model_request_bios_path(LauncherModel* m, const char* path);
// Stores a path without asking the host, clears any pending switch and writes the sidecars.
void launcher_model_set_bios_path(LauncherModel* m, const char* path);
// "Generate & rebuild" in the "Switch BIOS?" confirmation.
void launcher_model_bios_confirm_accept(LauncherModel* m);
void launcher_model_bios_confirm_cancel(LauncherModel* m);
// Play needs another BIOS first: a retail BIOS is chosen that cannot be used as the build is.
bool launcher_model_bios_blocks_play(const LauncherModel* m);
void launcher_model_bios_play_prompt(LauncherModel* m);
void launcher_model_bios_play_use_openbios(LauncherModel* m);
void launcher_model_bios_play_generate(LauncherModel* m);
void launcher_model_bios_play_cancel(LauncherModel* m);
// The wizard's media step only confirms the disc.
bool launcher_model_setup_media_confirm_only(const LauncherModel* m);
bool launcher_model_setup_needs_bios_regen(const LauncherModel* m);
// Null when a rebuild for the BIOS could start or is not needed; else the first reason.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m);
bool launcher_model_can_start_bios_regen(const LauncherModel* m);
void launcher_model_setup_start_bios_regen(LauncherModel* m);
bool launcher_model_can_finish_setup(const LauncherModel* m);
void launcher_model_finish_setup(LauncherModel* m);
// Play may be pressed.
bool launcher_model_can_launch(const LauncherModel* m);
// The game file is one a netplay match can be played with.
bool launcher_model_netplay_disc_ok(const LauncherModel* m);
// An uncommitted BIOS switch back to the BIOS chosen before it.
void lm_bios_revert_uncommitted(LauncherModel* m);
// Writes rom.cfg, disc.cfg and bios.cfg in the working folder, beside the program and beside a
// rebuilt program, then tells the host through its persist callback. In a program's folder a
// path inside it is written relative to it; the working folder, when it is not the program's,
// gets the paths as they are.
void lm_persist_setup_sidecars(LauncherModel* m);
// One sidecar in `dir` (null or empty: the working folder); a null or empty content removes it.
// The file is replaced whole; a failed write keeps the old one.
void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* content);

// ---- Background jobs ----
// At most one job runs, on a detached thread of its own; the launcher's screens call the poll
// once per frame to advance the spinner and take the result.

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path);
void launcher_model_start_rebuild(LauncherModel* m);
void launcher_model_begin_rebuild_locked(LauncherModel* m);
void launcher_model_request_pgo_optimize(LauncherModel* m);
void launcher_model_pgo_confirm_cancel(LauncherModel* m);
void launcher_model_pgo_confirm_accept(LauncherModel* m);
void launcher_model_request_fmv_timing_optimize(LauncherModel* m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m);
bool launcher_model_can_advance_toolchain(const LauncherModel* m);
void launcher_model_skip_toolchain_update(LauncherModel* m);
// The wizard's build-tools step: use the tools there are, or install or update them.
void launcher_model_start_ensure_toolchain(LauncherModel* m);
// Once per frame.
void launcher_model_poll_prepare_disc(LauncherModel* m);

// ---- Media and accessories ----

// Slot 0 or 1.
void launcher_model_set_memcard_path(LauncherModel* m, int32_t slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* m, int32_t slot);
// Writes a blank formatted card to the path and inserts it; a failed write changes nothing.
void launcher_model_new_memcard(LauncherModel* m, int32_t slot, const char* path);
bool launcher_model_virtual_stylus_available(const LauncherModel* m);
bool launcher_model_virtual_stylus_enabled(const LauncherModel* m);
void launcher_model_toggle_virtual_stylus(LauncherModel* m);
void launcher_model_set_tpak_rom(LauncherModel* m, int32_t slot, const char* path);
void launcher_model_set_tpak_save(LauncherModel* m, int32_t slot, const char* path);
void launcher_model_clear_tpak(LauncherModel* m, int32_t slot);
bool launcher_model_tpak_enabled(const LauncherModel* m, int32_t slot);
void launcher_model_toggle_tpak(LauncherModel* m, int32_t slot);
void launcher_model_set_audio_device(LauncherModel* m, const char* name);
// The device name, or "(system default)".
const char* launcher_model_audio_device_label(const LauncherModel* m);
// Copies a battery save into place, keeping the old one as "<save>.bak".
void launcher_model_import_sram(LauncherModel* m, const char* source_path);
void launcher_model_clear_sram(LauncherModel* m);
void launcher_model_toggle_msu1(LauncherModel* m);
void launcher_model_set_msu1_dir(LauncherModel* m, const char* path);
void launcher_model_set_solar_zip(LauncherModel* m, const char* text);
void launcher_model_set_solar_country(LauncherModel* m, const char* text);
void launcher_model_set_solar_source(LauncherModel* m, int32_t live);
void launcher_model_set_solar_manual_step(LauncherModel* m, int32_t step);
void launcher_model_set_solar_full_sun(LauncherModel* m, int32_t watts);
void launcher_model_toggle_integer_scale(LauncherModel* m);
void launcher_model_toggle_hdpack(LauncherModel* m);
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path);
// Stores an entered password (twelve digits 1..8) and refreshes the one shown.
void launcher_model_password_commit(LauncherModel* m, const char* text);
void launcher_model_toggle_zapper_mouse(LauncherModel* m);
void launcher_model_toggle_zapper_crosshair(LauncherModel* m);
void launcher_model_apply_msu1_patch(LauncherModel* m);
void launcher_model_skip_msu1_patch(LauncherModel* m);
void launcher_model_set_rom_patch(LauncherModel* m, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* m);
void launcher_model_toggle_rom_patch(LauncherModel* m);
// True when the game may start with the current patch settings; prepares the patched copy.
bool launcher_model_prepare_rom_patch(LauncherModel* m);
