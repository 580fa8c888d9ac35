// The launcher library's C interface: the configuration record a host fills to say what it
// offers, the settings record the player edits, the disc-set entry, and the records through which
// the host's disc, memory-card and BIOS checks answer. A host zeroes the configuration, fills what
// it offers and keeps every text, list and callback it points at alive for the whole run; zero or
// null means "not offered". The layouts are fixed: hosts built apart from the library share them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LauncherModel;
// The mod screens' table; declared with its records in launcher/launcher_ng_capi.h.
typedef struct TrelvikLauncherCModProvider TrelvikLauncherCModProvider;

// ---- Callback result records: the launcher zeroes each before the call; nonzero = filled ----

enum {
  TRELVIK_DISC_NOT_CHECKED = 0,
  TRELVIK_DISC_ACCEPTED = 1,
  TRELVIK_DISC_ACCEPTED_WARNING = 2,
  TRELVIK_DISC_REJECTED = 3,
};

typedef struct TrelvikLauncherCDiscVerify {
  char serial[16];  // game serial found on the disc
  char region[8];
  int32_t identified;       // the disc is the expected game
  int32_t status;           // TRELVIK_DISC_*
  int32_t layout_accepted;  // the track layout is acceptable for netplay
  char fingerprint[65];     // 64 hexadecimal digits for netplay; empty when not computed
  char message[160];        // shown under the verdict
} TrelvikLauncherCDiscVerify;

typedef struct TrelvikLauncherCBiosVerify {
  int32_t accepted;     // may be used with the current build
  int32_t crc_warning;  // the CRC-32 differs from the validated dump
  char message[160];    // shown as the BIOS status
  int32_t needs_build;  // valid, but the game must be rebuilt for it before it can be used
} TrelvikLauncherCBiosVerify;

typedef struct TrelvikLauncherCMemcard {
  int32_t valid;
  int32_t used_blocks;       // 0..15
  uint8_t block_in_use[15];  // block 1..15
} TrelvikLauncherCMemcard;

// What a Transfer Pak inspection reports about the Game Boy cartridge of one slot.
typedef struct TrelvikLauncherCTpakInfo {
  int32_t valid;
  int32_t kind;  // 1..4
  uint32_t trainer_id;
  char title[68];
  char trainer_name[72];
} TrelvikLauncherCTpakInfo;

// One disc of the game's set. disc_number 0 or less shows as index + 1; a null or empty label
// reads "Disc %d"; default_path is used while the player has chosen no file for the disc.
typedef struct TrelvikLauncherCDiscEntry {
  int32_t disc_number;
  const char* disc_label;
  const char* default_path;
} TrelvikLauncherCDiscEntry;

// ---- Netplay ----

// The match a netplay lobby started, handed back to the host inside the settings record.
typedef struct TrelvikLauncherCNetplayLaunch {
  int32_t active;  // nonzero: a netplay match is to be played
  int32_t slot;    // the local seat
  int32_t slot_count;
  uint32_t player_mask;
  char bind[64];
  char peer[64];
  uint32_t session_id;
  uint8_t reserved[32];
} TrelvikLauncherCNetplayLaunch;

// The host's netplay table: a row of pointer-sized slots, slot 0 the user pointer passed first to
// every call; any slot may be null. The model reads the slots typed here; the netplay screens
// name the others.
typedef struct TrelvikLauncherCNetplayCallbacks {
  void* user;
  const char* (*server_url)(void* user);  // the lobby server address in use
  void* slots_2_6[5];
  const char* (*default_player_name)(void* user);
  void* slots_8_15[8];
  int (*in_lobby)(void* user);  // nonzero while the local player sits in a lobby
  void* slots_17_66[50];
} TrelvikLauncherCNetplayCallbacks;

// Filled by the netplay screens and read by the host after Play; the launcher zeroes it at start.
typedef struct LauncherNetplayRequest {
  int32_t reserved_head[4];
  TrelvikLauncherCNetplayLaunch launch;
  uint8_t reserved_tail[64];
} LauncherNetplayRequest;

// ---- The settings record ----

// Read whole at start, written back whole on Play or relaunch. Text buffers are filled with
// truncation and always NUL-terminated.
typedef struct LauncherSettings {
  int32_t window_scale;  // 1..6
  int32_t fullscreen;    // 0 off, 1 borderless, 2 exclusive
  int32_t linear_filter;
  int32_t widescreen;
  int32_t audio_rate;          // Hz
  int32_t volume;              // 0..100
  int32_t player_source[8];    // 0 none, 1 keyboard, 2 gamepad
  int32_t player_deadzone[8];  // percent
  int32_t skip_launcher;
  int32_t msu1_enabled;
  char msu1_dir[512];
  int32_t player_pad_mode[8];  // 1 Analog, 2 D-Pad, or a mode id of the family
  int32_t aspect_index;        // built-in: 0 4:3, 1 16:9, 2 21:9
  int32_t window_width;        // 960, 1280, 1600 or 1920
  int32_t renderer_index;      // 0 Software, 1 OpenGL
  int32_t supersampling;       // 1..4
  int32_t antialiasing;        // 0, 2, 4, 8
  int32_t texture_filter;      // 0 nearest, 1 bilinear
  int32_t screen_kind;
  int32_t frame_interpolation;
  int32_t interp_fps;  // 0 = display refresh
  int32_t spu_hq;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language_index;
  char bios_path[512];  // empty = the open BIOS compiled into the build
  char memcard_path[2][512];
  int32_t memcard_enabled[2];
  char audio_device[128];  // empty = system default
  char tpak_rom_path[4][512];
  char tpak_save_path[4][512];
  int32_t tpak_state[4];  // 0 automatic, positive on, negative off
  int32_t mouse_enabled;
  float mouse_sensitivity;  // 0.01..0.5
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_button_action[3];  // -1 none
  int32_t integer_scale;
  int32_t hd_pack;
  char hd_pack_dir[512];
  int32_t widescreen_cells;  // 1..16; 0 means 8
  int32_t adaptive_view;
  char netplay_nickname[64];
  LauncherNetplayRequest netplay_request;
  char pad_guid[8][40];
  float gyro_sensitivity;  // 0.25..4.0
  int32_t sharp_fractional;
  int32_t affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int32_t solar_source;       // 1 live, 0 fixed level
  int32_t solar_manual_step;  // 0..8
  int32_t solar_full_sun;     // 300..1200 W/m2
  int32_t display_layout_index;
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t multitap;
  int32_t multitap_analog;
  int32_t assist_tools_enabled;
  int32_t kb_binds[8][24];
  int32_t pad_binds[8][24];
  int32_t fast_forward_speed;
  int32_t assist_kb_binds[8];
  int32_t assist_pad_binds[8];
  int32_t rewind_depth;     // 50, 100, 150, 200 snapshots
  int32_t rewind_interval;  // 1, 4, 8, 12, 15, 30 frames
  char shader_path[512];
  int32_t fmv_filter;  // 1 Nearest, 2 Bilinear, 3 Sharp, 4 Bicubic
  int32_t vsync;       // 1 On, 2 Off, 3 Adaptive
  int32_t rom_patch_enabled;
  char rom_patch_path[512];
  char patched_source_path[512];
  char patched_sha1[41];
  char patched_crc32[9];
  int32_t rewind_enabled;
  int32_t disc_number;     // 1-based; 0 none
  int32_t virtual_stylus;  // 0 or positive on, negative off
} LauncherSettings;

// ---- Callbacks of the configuration record ----

typedef int (*TrelvikLauncherCDiscVerifyFn)(const char* path, TrelvikLauncherCDiscVerify* out);
typedef int (*TrelvikLauncherCMemcardFn)(const char* path, TrelvikLauncherCMemcard* out);
// An empty path asks about the open BIOS.
typedef int (*TrelvikLauncherCBiosVerifyFn)(const char* path, TrelvikLauncherCBiosVerify* out);
typedef int (*TrelvikLauncherCTpakInspectFn)(const char* rom_path, const char* save_path,
                                             TrelvikLauncherCTpakInfo* out);
// Background jobs report progress through this (fraction -1 = unknown); `job` is the job record
// the launcher passed in.
typedef void (*TrelvikLauncherCProgressFn)(void* job, float fraction, const char* text);
typedef int (*TrelvikLauncherCPrepareSimpleFn)(const char* input_path, char* output_path,
                                               int output_size, char* message, int message_size);
// Preparation, rebuild and the FMV jobs; run on the launcher's job thread.
typedef int (*TrelvikLauncherCJobFn)(const char* input_path, char* output_path, int output_size,
                                     char* message, int message_size,
                                     TrelvikLauncherCProgressFn progress, void* job);
typedef int (*TrelvikLauncherCToolchainPresentFn)(struct LauncherModel* model);
typedef int (*TrelvikLauncherCToolchainEnsureFn)(int mode, const char* zip_path, char* message,
                                                 int message_size,
                                                 TrelvikLauncherCProgressFn progress, void* job);
typedef int (*TrelvikLauncherCToolchainVersionsFn)(char* current, int current_size, char* latest,
                                                   int latest_size);
typedef const char* (*TrelvikLauncherCToolchainHintFn)(void);
typedef void (*TrelvikLauncherCPersistPathsFn)(void* user, const char* game_path,
                                               const char* bios_path, const char* unused);
typedef void (*TrelvikLauncherCPersistDiscSetFn)(void* user, const char* const* paths, int count,
                                                 const char* bios_path);

// ---- The configuration record ----

// Flags are nonzero for true; counts are signed unless they are 64-bit sizes.
typedef struct TrelvikLauncherCConfig {
  const char* game_title;   // null shows "Unknown Game"
  const char* game_region;  // also the region of a disc nothing has checked
  uint32_t expected_crc32;  // known-good game file (cartridge families)
  int32_t has_expected_crc32;
  const uint8_t (*expected_sha256)[32];
  uint64_t expected_sha256_count;
  const char* const* expected_sha1;  // 40 hexadecimal digits each, any case
  uint64_t expected_sha1_count;
  int32_t widescreen_offered;
  int32_t player_count;  // 0 means 2
  int32_t msu1_offered;
  const char* msu1_patch_path;
  const char* sram_path;
  const char* console_name;  // selects the system profile
  const char* system_id;     // selects the colour theme
  const char* hotkeys_ini_path;
  const char* keybinds_ini_path;
  int32_t pad_modes_offered;
  int32_t per_player_pad_mode;
  int32_t fixed_pad_mode;  // 0..2
  int32_t controller_panel_hidden;
  uint32_t aspect_mask;  // bit 1: 16:9 offered, bit 2: 21:9 offered
  int32_t window_size_offered;
  int32_t renderer_choice_offered;
  int32_t supersampling_offered;
  int32_t antialiasing_offered;
  int32_t texture_filter_offered;
  int32_t screen_kind_offered;
  int32_t interp_fps_offered;
  int32_t spu_hq_offered;
  int32_t skip_fmv_offered;
  int32_t bios_choice_offered;
  int32_t deadzone_offered;
  const char* game_file_noun;  // null reads "ROM"
  const char* const* language_labels;
  int32_t language_count;
  TrelvikLauncherCDiscVerifyFn disc_verify;
  TrelvikLauncherCMemcardFn memcard_inspect;
  const char* boxart_path;
  const char* const* aspect_labels;
  int32_t aspect_label_count;
  const char* const* audio_device_labels;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  int32_t tpak_slot_count;  // 0..4
  TrelvikLauncherCTpakInspectFn tpak_inspect;
  int32_t keyboard_binds_offered;
  int32_t mouse_offered;
  int32_t integer_scale_offered;
  int32_t hd_pack_offered;
  const char* password_text_path;
  const char* password_text_label;
  const char* password_record_path;
  const char* password_record_label;
  int32_t password_file_size;  // 0 or less means 2048
  int32_t password_record_offset;
  int32_t zapper_offered;
  int32_t solar_offered;
  int32_t adaptive_view_offered;
  int32_t netplay_offered;
  const TrelvikLauncherCNetplayCallbacks* netplay_callbacks;
  int32_t netplay_open_at_start;
  const char* netplay_invite_text;
  int32_t setup_force_at_start;
  TrelvikLauncherCBiosVerifyFn bios_verify;
  TrelvikLauncherCPrepareSimpleFn prepare_simple;
  const char* setup_media_label;
  const char* setup_step_label;
  int32_t convert_step_offered;
  const char* setup_play_label;
  const char* preparing_text;
  const char* prepared_text;
  TrelvikLauncherCJobFn prepare;
  TrelvikLauncherCJobFn rebuild;
  int32_t rebuild_after_prepare;
  int32_t restart_after_build;
  const char* building_text;
  const char* built_text;
  TrelvikLauncherCJobFn pgo_optimize;
  const char* pgo_running_text;
  const char* pgo_done_text;
  TrelvikLauncherCJobFn fmv_timing;
  const char* fmv_timing_running_text;
  const char* fmv_timing_done_text;
  int32_t preparation_required;
  int32_t toolchain_step;
  TrelvikLauncherCToolchainPresentFn toolchain_present;
  TrelvikLauncherCToolchainEnsureFn toolchain_ensure;
  int32_t setup_offered;
  TrelvikLauncherCToolchainVersionsFn toolchain_versions;
  TrelvikLauncherCToolchainHintFn toolchain_hint;
  TrelvikLauncherCPersistPathsFn persist_paths;
  void* persist_user_data;
  const TrelvikLauncherCModProvider* mod_provider;
  int32_t motion_offered;
  int32_t scaling_filter_offered;
  int32_t affine_filter_offered;
  const char* const* display_layout_labels;
  int32_t display_layout_count;
  int32_t geometry_options_offered;
  int32_t rewind_offered;
  int32_t vsync_offered;
  const LauncherSettings* default_settings;  // factory settings; null: no "Restore defaults"
  int32_t assist_tools_offered;
  const char* assist_tools_text;
  const char* credits_text;
  int32_t assist_offered;
  const char* const* assist_labels;
  int32_t assist_count;  // 0..8
  int32_t identity_offered;
  const char* identity_note;
  int32_t shaders_offered;
  int32_t fmv_filter_offered;
  const int32_t* assist_kb_default_codes;   // 8 codes
  const int32_t* assist_pad_default_codes;  // 8 codes
  int32_t fast_forward_min;                 // 0 or less means 2
  int32_t fast_forward_max;
  int32_t rom_patch_offered;
  const char* rom_patch_title;
  const char* patch_cache_dir;
  const char* expected_patched_sha1;
  const TrelvikLauncherCDiscEntry* discs;
  int32_t disc_count;
  const char* icon_path;
  TrelvikLauncherCPersistDiscSetFn persist_disc_set;
  int32_t virtual_stylus_offered;
} TrelvikLauncherCConfig;

// ---- The entry ----

// Runs the launcher window before the game. Returns 0 Play (the edited settings are copied into
// `settings` and the game path to launch into `out_path`), 1 closed without playing (only
// `skip_launcher`, confirmed in a dialog of its own, is handed back), 2 the window could not be
// opened, 3 relaunch after a rebuild. `reserved` is ignored.
int trelvik_launcher_run_window(const char* title, LauncherSettings* settings,
                                const TrelvikLauncherCConfig* config, void* reserved,
                                const char* default_game_path, char* out_path, int out_size);
// 1 and the executable to start after a rebuild, when the last run asked for one; else 0.
int trelvik_launcher_relaunch_exe(char* out, int out_size);
// Nonzero: closing the launcher leaves SDL running for the host (default: it shuts SDL down).
void trelvik_launcher_set_preserve_sdl(int preserve);
// The host's question whether the process was asked to stop (Ctrl+C, SIGTERM): asked once a
// frame, a nonzero answer closes the launcher as its window's close button does. Null: never.
void trelvik_launcher_set_stop_query(int (*stop_requested)(void));
// The text hook every text on the launcher's screens passes through (null gives "").
const char* launcher_i18n_text(const char* text);
const char* launcher_i18n_language(void);
const char* launcher_backend_name(void);

#ifdef __cplusplus
}
#endif

// ---- Layouts ----

#ifdef __cplusplus
#define TRELVIK_LAUNCHER_LAYOUT(cond, what) static_assert(cond, what)
#else
#define TRELVIK_LAUNCHER_LAYOUT(cond, what) _Static_assert(cond, what)
#endif

TRELVIK_LAUNCHER_LAYOUT(sizeof(TrelvikLauncherCDiscVerify) == 264, "disc verdict layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCDiscVerify, status) == 28, "disc verdict layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCDiscVerify, fingerprint) == 36,
                        "disc verdict layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCDiscVerify, message) == 101,
                        "disc verdict layout");
TRELVIK_LAUNCHER_LAYOUT(sizeof(TrelvikLauncherCBiosVerify) == 172, "BIOS verdict layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCBiosVerify, needs_build) == 168,
                        "BIOS verdict layout");
TRELVIK_LAUNCHER_LAYOUT(sizeof(TrelvikLauncherCMemcard) == 24, "memory-card summary layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCMemcard, block_in_use) == 8,
                        "memory-card summary layout");
TRELVIK_LAUNCHER_LAYOUT(sizeof(TrelvikLauncherCTpakInfo) == 152, "Transfer Pak record layout");
TRELVIK_LAUNCHER_LAYOUT(sizeof(TrelvikLauncherCDiscEntry) == 24, "disc entry layout");
TRELVIK_LAUNCHER_LAYOUT(sizeof(TrelvikLauncherCNetplayLaunch) == 180, "netplay launch layout");
TRELVIK_LAUNCHER_LAYOUT(sizeof(TrelvikLauncherCNetplayCallbacks) == 67 * sizeof(void*),
                        "netplay table layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCNetplayCallbacks, default_player_name) ==
                            7 * sizeof(void*),
                        "netplay table layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCNetplayCallbacks, in_lobby) == 16 * sizeof(void*),
                        "netplay table layout");
TRELVIK_LAUNCHER_LAYOUT(sizeof(LauncherSettings) == 10972, "settings layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(LauncherSettings, netplay_request) +
                                offsetof(LauncherNetplayRequest, launch) ==
                            7112,
                        "settings layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(LauncherSettings, kb_binds) == 7748, "settings layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(LauncherSettings, disc_number) == 10964, "settings layout");
TRELVIK_LAUNCHER_LAYOUT(sizeof(TrelvikLauncherCConfig) == 824, "configuration layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCConfig, player_count) == 60,
                        "configuration layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCConfig, disc_verify) == 208,
                        "configuration layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCConfig, bios_verify) == 392,
                        "configuration layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCConfig, mod_provider) == 608,
                        "configuration layout");
TRELVIK_LAUNCHER_LAYOUT(offsetof(TrelvikLauncherCConfig, discs) == 784, "configuration layout");
