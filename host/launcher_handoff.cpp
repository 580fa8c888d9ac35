/*
 * Carries settings from the running configuration into the launcher window and back.
 * launcher_handoff_run snapshots the merged globals and LaunchState into a UserSettings, turns
 * that into the plain LauncherSettings and config records, and blocks in the launcher's entry
 * function. After Play, after_play copies the edited record into the UserSettings, then into the
 * globals and LaunchState, and writes the files last. A close saves nothing but a changed skip
 * switch and tells the caller to exit. The UserSettings is the hub: a new option needs a step in
 * each direction, or the player's choice is lost.
 */
#include "host/launcher_handoff.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/folder_path.h"
#include "config/config_loader.h"
#include "devices/disc_path.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "host/bios_choice.h"
#include "host/crash_handlers.h"
#include "host/disc_choice.h"
#include "host/host_osd.h"
#include "host/overlay_worker.h"
#include "host/runtime_paths.h"
#include "host/window_icon.h"
#include "launcher/launcher_boot_timing.h"
#include "mods/mod_runtime.h"
#include "render/gl_present.h"
#include "runtime/psx_bios_registry.h"

namespace fs = std::filesystem;
using PSXTrelvikV4::UserSettings;

// Both paths are set by launcher_handoff_run before fill_config reads them; a path that is still
// empty reaches the launcher as a null pointer.
fs::path g_rui_keybinds_path;
fs::path g_rui_config_ini_path;

namespace {

// The position is the renderer number kept in the settings: 0, 1, 2. Vulkan must stay last,
// because fill_config withholds it by passing a count of 2 instead of 3.
const char* const kPsxRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
// Same order as assist_pad_binds: entry 0 is the rewind binding, entry 1 the save state menu
// binding.
const char* const kPsxHostShortcutLabels[] = {"Rewind", "Save states"};

// N is deduced from the destination array, so a bare pointer does not compile. A text that is too
// long is cut to N - 1 characters and still terminated.
template <size_t N>
void copy_text(char (&dst)[N], const std::string& src) {
  std::snprintf(dst, N, "%s", src.c_str());
}

int32_t valid_hotkey(int32_t code, int32_t fallback) {
  return config_merge_hotkey_code(code, fallback);
}

// Dead zone 0..32767 as the launcher's rounded percentage, and back.
int32_t deadzone_percent(int32_t dz) {
  return (dz * 100 + 16383) / 32767;
}
// Rounds down, yet a percentage survives the trip back: 24 gives 7864, and deadzone_percent(7864)
// is 24 again. A raw value need not survive, so 8000 becomes 7864 after one Play.
int32_t deadzone_from_percent(int32_t pct) {
  return pct * 32767 / 100;
}

// Gives the launcher's source number: 0 for no device, 1 for the keyboard, 2 for a gamepad. Every
// text that is not empty, "none" or "keyboard" counts as a gamepad, which is how a stored GUID
// gets 2.
int32_t device_kind(const std::string& device) {
  const std::string d = PSXTrelvikV4::normalize_launcher_device(device);
  if (d.empty() || d == "none") return 0;
  if (d == "keyboard") return 1;
  return 2;
}

// Expects text already passed through normalize_launcher_device. These words mean a gamepad
// without naming a particular one, so they must not be shown as a GUID.
bool generic_pad_name(const std::string& d) {
  return d == "auto" || d == "gamepad" || d == "controller";
}

// The record saved after Play, filled from the values the configuration merge produced.
UserSettings current_settings(const LaunchState& ls) {
  UserSettings us;
  // Each has_ flag marks its value as set. The whole record is filled here so that a field the
  // launcher does not edit, such as the scanlines, keeps its current value through Play.
  us.has_renderer = 1, us.renderer = g_video_renderer;
  us.has_supersampling = 1, us.supersampling = g_video_scale;
  us.has_antialiasing = 1, us.antialiasing = g_video_aa != 0;
  us.has_texture_filtering = 1, us.texture_filtering = g_video_texfilter;
  us.has_fmv_filter = 1, us.fmv_filter = g_video_fmv_filter;
  us.has_geometry_correction = 1, us.geometry_correction = g_video_geometry_correction != 0;
  us.has_perspective_texturing = 1, us.perspective_texturing = g_video_perspective_texturing != 0;
  us.has_crt_filter = 1, us.crt_filter = g_video_screen;
  us.has_scanlines = 1, us.scanlines = g_video_scanlines != 0;
  us.has_scanline_strength = 1, us.scanline_strength = g_video_scanline_strength;
  us.has_fullscreen = 1, us.fullscreen = g_fullscreen;
  us.has_frame_interpolation = 1, us.frame_interpolation = g_frame_interpolation != 0;
  us.has_frame_interpolation_fps = 1, us.frame_interpolation_fps = g_frame_interpolation_fps;
  us.has_aspect_ratio = 1, us.aspect_num = g_video_aspect_num, us.aspect_den = g_video_aspect_den;
  us.has_window_width = 1, us.window_width = g_video_win_w;
  us.has_rewind = 1, us.rewind = g_rewind_enabled != 0;
  us.has_rewind_depth = 1, us.rewind_depth = g_rewind_depth;
  us.has_rewind_interval = 1, us.rewind_interval = g_rewind_interval;
  // Shown in the launcher, never saved: both belong to mods.
  us.has_auto_skip_fmv = 0, us.auto_skip_fmv = g_auto_skip_fmv != 0;
  us.has_turbo_loads = 0, us.turbo_loads = g_turbo_loads_enabled != 0;
  us.has_fast_boot = 1, us.fast_boot = ls.fast_boot;
  us.has_bios_hle = 1, us.bios_hle = ls.bios_hle;
  us.has_frequency = 1, us.frequency = g_audio_freq;
  us.has_spu_hq = 1, us.spu_hq = g_audio_spu_hq != 0;
  us.has_rewind_pad = 1, us.rewind_pad = g_hotkey_pad_rewind;
  us.has_save_state_menu_pad = 1, us.save_state_menu_pad = g_hotkey_pad_save_state_menu;
  us.has_skip_launcher = 1, us.skip_launcher = ls.skip_launcher;
  // Empty texts and paths leave their flag alone, so "not chosen" stays distinct from a chosen
  // value.
  if (!ls.player_name.empty()) us.has_player_name = 1, us.player_name = ls.player_name;
  if (!g_lnch_lobby_url.empty()) us.has_lobby_url = 1, us.lobby_url = g_lnch_lobby_url;
  if (!ls.disc_path.empty()) us.has_disc_path = 1, us.disc_path = ls.disc_path;
  us.has_memcard_dir = 1, us.memcard_dir = ls.state_dir;
  if (!ls.card1_path.empty()) us.has_memcard_card1 = 1, us.memcard_card1 = ls.card1_path;
  if (!ls.card2_path.empty()) us.has_memcard_card2 = 1, us.memcard_card2 = ls.card2_path;
  us.has_memcard_enable1 = 1, us.memcard_enable1 = ls.card1_enabled;
  us.has_memcard_enable2 = 1, us.memcard_enable2 = ls.card2_enabled;
  us.has_device[0] = 1, us.device[0] = ls.p1_device;
  us.has_device[1] = 1, us.device[1] = ls.p2_device;
  us.has_pad_mode[0] = 1, us.pad_mode[0] = ls.p1_mode;
  us.has_pad_mode[1] = 1, us.pad_mode[1] = ls.p2_mode;
  us.has_player_deadzone[0] = 1, us.player_deadzone[0] = ls.p1_deadzone;
  us.has_player_deadzone[1] = 1, us.player_deadzone[1] = ls.p2_deadzone;
  // The shared dead zone follows player one; after_play keeps the same rule.
  us.has_deadzone = 1, us.deadzone = ls.p1_deadzone;
  us.has_multitap = 1, us.multitap = ls.multitap;
  us.has_multitap_analog = 1, us.multitap_analog = ls.multitap_analog;
  us.has_language = 1, us.language = ls.language;
  return us;
}

void fill_player(LauncherSettings* s, int p, const std::string& device, int32_t mode, int32_t deadzone) {
  const int32_t kind = device_kind(device);
  s->player_source[p] = kind;
  s->player_deadzone[p] = deadzone_percent(deadzone);
  // The keyboard is always paired with pad mode 2, whatever mode was stored; after_play forces the
  // same value on the way back.
  s->player_pad_mode[p] = kind == 1 ? 2 : mode;
  const std::string d = PSXTrelvikV4::normalize_launcher_device(device);
  // Only a specific gamepad fills the GUID field, with the text as stored and not the lower-cased
  // copy. For a generic name the field stays empty from the memset, and player_device_after then
  // keeps the stored name.
  if (kind == 2 && !generic_pad_name(d)) copy_text(s->pad_guid[p], device);
}

// The renderer the command line chose for this run, or -1: the one the Settings page shows.
int32_t cmdline_renderer_shown(const CommandLineOptions& cl) {
  return cl.renderer == CMDLINE_RENDERER_SOFTWARE || cl.renderer == CMDLINE_RENDERER_OPENGL ? cl.renderer : -1;
}

void fill_launcher_settings(const UserSettings& us, const LaunchState& ls, int32_t cl_renderer,
                            LauncherSettings* s) {
  // Zeroing first gives every field not set below a known value: empty strings, index 0 and
  // switches off.
  std::memset(s, 0, sizeof *s);
  // Whole multiples of 320 pixels, held between 1 and 4: a width of 960 gives 3, 200 gives 0 and
  // is raised to 1, and 1920 gives 4.
  s->window_scale = us.window_width >= 1280 ? 4 : std::max(1, us.window_width / 320);
  s->fullscreen = us.fullscreen;
  s->linear_filter = us.texture_filtering != 0;
  s->widescreen = us.aspect_num == 16 && us.aspect_den == 9;
  s->audio_rate = us.frequency;
  // The volume is not part of UserSettings; it is read from the host here and handed straight back
  // to it after Play.
  s->volume = host_volume_get();
  fill_player(s, 0, us.device[0], us.pad_mode[0], us.player_deadzone[0]);
  fill_player(s, 1, us.device[1], us.pad_mode[1], us.player_deadzone[1]);
  s->skip_launcher = us.skip_launcher;
  if (us.has_player_name && !us.player_name.empty()) copy_text(s->netplay_nickname, us.player_name);
  // Cross-multiplying accepts any multiple of 21:9, for example 42:18, since 42 * 9 and 18 * 21
  // are both 378. 16:9 must match exactly, and every other ratio shows as index 0, which is 4:3.
  s->aspect_index = us.aspect_num * 9 == us.aspect_den * 21 ? 2 : (s->widescreen ? 1 : 0);
  s->window_width = us.window_width;
  s->supersampling = us.supersampling;
  s->antialiasing = us.antialiasing;
  s->texture_filter = us.texture_filtering;
  s->screen_kind = us.crt_filter;
  s->frame_interpolation = us.frame_interpolation;
  s->interp_fps = us.frame_interpolation_fps;
  s->spu_hq = us.spu_hq;
  s->rewind_enabled = us.rewind;
  // The highest index the page can show; it has to agree with renderer_count in fill_config, or
  // the index could point past the labels.
  const int32_t max_renderer = ls.offer_vulkan ? 2 : 1;
  int32_t r = us.renderer;
  if (r < 0 || r > max_renderer) r = 1;
  // Software is shown only when the settings really asked for it; a 0 from elsewhere becomes
  // OpenGL. The command line is applied after this test, so its choice of software stands.
  if (r == 0 && !ls.renderer_from_settings) r = 1;
  // The command line's choice wins for this run, so it is what the page shows.
  if (cl_renderer >= 0) r = cl_renderer;
  s->renderer_index = r;
  // The launcher counts the filters from 1 and the settings from 0, so a stored 2 is shown as 3.
  // Stored values of 4 and above fall back to 1.
  s->fmv_filter = us.fmv_filter < 4 ? us.fmv_filter + 1 : 1;
  s->geometry_correction = us.geometry_correction;
  s->perspective_texturing = us.perspective_texturing;
  // Zero or a negative number means unset here; the same defaults, 50 and 15, are used again after
  // Play.
  s->rewind_depth = us.rewind_depth < 1 ? 50 : us.rewind_depth;
  s->rewind_interval = us.rewind_interval < 1 ? 15 : us.rewind_interval;
  // The fallback codes must match the ones in after_play, otherwise an unusable binding would
  // change between showing and saving.
  s->assist_pad_binds[0] = valid_hotkey(us.rewind_pad, 1272);
  s->assist_pad_binds[1] = valid_hotkey(us.save_state_menu_pad, 2040);
  s->skip_fmv = us.auto_skip_fmv;
  s->turbo_loads = us.turbo_loads;
  // When no language code matches, the index stays 0 from the memset and the first language is
  // shown.
  for (size_t i = 0; i < ls.languages.size(); ++i) {
    if (ls.languages[i].code == us.language) {
      s->language_index = int32_t(i);
      break;
    }
  }
  if (us.has_bios_path) copy_text(s->bios_path, us.bios_path.string());
  // A card without a path of its own is shown at its default place in the state directory.
  // after_play stores any non-empty path, so this default becomes an explicit setting if the
  // launcher hands it back.
  copy_text(s->memcard_path[0], (ls.card1_path.empty() ? ls.state_dir / "card1.mcd" : ls.card1_path).string());
  copy_text(s->memcard_path[1], (ls.card2_path.empty() ? ls.state_dir / "card2.mcd" : ls.card2_path).string());
  s->memcard_enabled[0] = us.memcard_enable1;
  s->memcard_enabled[1] = us.memcard_enable2;
  s->multitap = us.multitap;
  s->multitap_analog = us.multitap_analog;
  s->disc_number = ls.selected_disc;
}

// The texts and lists the configuration record points at, kept alive for the run.
struct ConfigStore {
  std::string title, game_name, region, config_ini, keybinds_ini, icon;
  std::vector<const char*> language_labels;
  std::vector<std::string> disc_paths;
  std::vector<TrelvikLauncherCDiscEntry> discs;
};

void fill_config(const LaunchState& ls, const char* argv0, ConfigStore* st, TrelvikLauncherCConfig* c) {
  std::memset(c, 0, sizeof *c);
  st->game_name = ls.game_name;
  st->region = disc_region_label(ls.game_region, g_lnch_expected_serial);
  st->config_ini = g_rui_config_ini_path.string();
  st->keybinds_ini = g_rui_keybinds_path.string();
  st->icon = psx_window_icon_path(argv0);
  // Empty texts are passed as null, here and for the other optional strings.
  c->game_title = st->game_name.empty() ? nullptr : st->game_name.c_str();
  c->game_region = st->region.empty() ? nullptr : st->region.c_str();
  c->console_name = "PLAYSTATION";
  c->system_id = "psx";
  c->hotkeys_ini_path = st->config_ini.empty() ? nullptr : st->config_ini.c_str();
  c->keybinds_ini_path = st->keybinds_ini.empty() ? nullptr : st->keybinds_ini.c_str();
  c->player_count = ls.players;
  c->pad_modes_offered = 1;
  c->per_player_pad_mode = !ls.lock_mode;
  c->controller_panel_hidden = ls.lock_device;
  c->fixed_pad_mode = ls.game_p1_mode;
  // The same test guards the BIOS step in after_play, so a choice is applied only where it was
  // offered.
  c->bios_choice_offered = psx_bios_has_selectable();
  // What this game offers on the settings pages.
  c->window_size_offered = c->renderer_choice_offered = c->supersampling_offered = 1;
  c->antialiasing_offered = c->texture_filter_offered = c->screen_kind_offered = 1;
  c->interp_fps_offered = c->spu_hq_offered = c->deadzone_offered = 1;
  c->geometry_options_offered = c->rewind_offered = c->vsync_offered = 1;
  c->assist_offered = c->fmv_filter_offered = 1;
  c->game_file_noun = "Disc";
  // These pointers lead into the labels held by LaunchState, so its language list must not change
  // while the launcher runs. The vector's data pointer is taken only after the last push_back,
  // which may move the array.
  for (const auto& l : ls.languages) st->language_labels.push_back(l.label.c_str());
  if (!st->language_labels.empty()) {
    c->language_labels = st->language_labels.data();
    c->language_count = int32_t(st->language_labels.size());
  }
  // The disc list is offered only from two discs up; after_play applies the same limit before it
  // accepts a disc number.
  if (ls.disc_list.size() >= 2) {
    // All the paths are stored before any c_str is taken. In a single loop a growing vector could
    // move its strings and leave earlier entries pointing at freed or moved text. Disc numbers
    // start at 1, so 0 can mean no choice.
    for (const fs::path& d : ls.disc_list) st->disc_paths.push_back(normalize_disc_path_for_launch(d).string());
    for (size_t i = 0; i < st->disc_paths.size(); ++i)
      st->discs.push_back(TrelvikLauncherCDiscEntry{int32_t(i + 1), nullptr, st->disc_paths[i].c_str()});
    c->discs = st->discs.data();
    c->disc_count = int32_t(st->discs.size());
  }
  c->disc_verify = zu_disc_verify;
  c->memcard_inspect = zu_memcard_inspect;
  c->bios_verify = zu_bios_verify;
  c->mod_provider = PSXTrelvikV4::mod_runtime_launcher_provider();
  c->renderer_labels = kPsxRendererLabels;
  c->renderer_count = ls.offer_vulkan ? 3 : 2;
  c->assist_labels = kPsxHostShortcutLabels;
  c->assist_count = 2;
  c->icon_path = st->icon.empty() ? nullptr : st->icon.c_str();
}

// Turns the launcher's source number back into a device text. A named gamepad wins; with no name
// the current text is kept if it already means a gamepad, so "auto" stays "auto". Switching from
// the keyboard or from none without a name gives "gamepad".
std::string player_device_after(int32_t kind, const char* pad, const std::string& current) {
  if (kind == 0) return "none";
  if (kind == 1) return "keyboard";
  if (pad && pad[0]) return pad;
  const std::string d = PSXTrelvikV4::normalize_launcher_device(current);
  if (!d.empty() && d != "none" && d != "keyboard") return current;
  return "gamepad";
}

// Undoes the shift made in fill_launcher_settings: 1 to 4 become 0 to 3, and anything else becomes
// 0.
int32_t fmv_filter_after(int32_t v) {
  return v >= 1 && v <= 4 ? v - 1 : 0;
}

// The record as settings.toml keeps it: the paths inside the program's folder relative to it,
// so that a copy of the folder plays its own disc on its own cards and a moved folder still
// finds them (config_merge_settings reads them back from the same folder).
UserSettings settings_for_file(UserSettings us, const fs::path& dir) {
  // The record was passed by value, so only the copy gets relative paths; the caller's record
  // keeps the paths this run uses.
  for (fs::path* p : {&us.bios_path, &us.disc_path, &us.memcard_dir, &us.memcard_card1, &us.memcard_card2})
    *p = folder_path_to_write(*p, dir);
  return us;
}

// The player's choices into the record to save, this run's values and the remembered paths.
void after_play(const CommandLineOptions& cl, const char* argv0, const LauncherSettings& s, const char* launch_path,
                UserSettings* us, LaunchState* ls, PsxNetplayConfig* net) {
  // 1-3: name, disc, disc number.
  us->has_player_name = 1;
  // Stored even when empty, so the player can clear the name.
  us->player_name = s.netplay_nickname;
  // An empty launch path means the launcher returned none, and the disc already in the record
  // stays.
  if (launch_path[0]) us->has_disc_path = 1, us->disc_path = launch_path;
  if (ls->disc_list.size() >= 2 && s.disc_number > 0) {
    us->has_disc_selected = 1;
    us->disc_selected = s.disc_number;
    ls->selected_disc = s.disc_number;
  }
  // 4.
  us->has_fullscreen = 1, us->fullscreen = s.fullscreen;
  us->has_skip_launcher = 1, us->skip_launcher = s.skip_launcher != 0;
  us->has_aspect_ratio = 1;
  // Only three ratios can come back. A pair such as 16:10 was shown as index 0 and is therefore
  // stored as 4:3.
  if (s.aspect_index == 2)
    us->aspect_num = 21, us->aspect_den = 9;
  else if (s.aspect_index == 1)
    us->aspect_num = 16, us->aspect_den = 9;
  else
    us->aspect_num = 4, us->aspect_den = 3;
  us->has_texture_filtering = 1, us->texture_filtering = s.linear_filter != 0;
  us->has_fmv_filter = 1, us->fmv_filter = fmv_filter_after(s.fmv_filter);
  // 5: the two players.
  for (int p = 0; p < 2; ++p) {
    // The last byte is overwritten so that a field filled to the end without a terminator still
    // yields a bounded string.
    char pad[40];
    std::memcpy(pad, s.pad_guid[p], sizeof pad);
    pad[sizeof pad - 1] = '\0';
    us->has_device[p] = 1;
    // The old device text is an input as well as the target, so it must not be cleared before this
    // call.
    us->device[p] = player_device_after(s.player_source[p], pad, us->device[p]);
    us->has_pad_mode[p] = 1;
    us->pad_mode[p] = s.player_source[p] == 1 ? 2 : s.player_pad_mode[p];
    us->has_player_deadzone[p] = 1;
    us->player_deadzone[p] = deadzone_from_percent(s.player_deadzone[p]);
  }
  us->has_deadzone = 1, us->deadzone = us->player_deadzone[0];
  // 6.
  us->has_window_width = 1, us->window_width = s.window_width;
  // A renderer the command line chose for this run alone is not saved unless the player
  // changed it on the page.
  if (s.renderer_index != cmdline_renderer_shown(cl)) us->has_renderer = 1, us->renderer = s.renderer_index;
  us->has_supersampling = 1, us->supersampling = s.supersampling;
  us->has_antialiasing = 1, us->antialiasing = s.antialiasing != 0;
  us->has_geometry_correction = 1, us->geometry_correction = s.geometry_correction != 0;
  us->has_perspective_texturing = 1, us->perspective_texturing = s.perspective_texturing != 0;
  us->has_crt_filter = 1, us->crt_filter = s.screen_kind;
  us->has_frame_interpolation = 1, us->frame_interpolation = s.frame_interpolation != 0;
  us->has_frame_interpolation_fps = 1, us->frame_interpolation_fps = s.interp_fps;
  us->has_frequency = 1, us->frequency = s.audio_rate;
  us->has_spu_hq = 1, us->spu_hq = s.spu_hq != 0;
  us->has_rewind = 1, us->rewind = s.rewind_enabled != 0;
  us->has_rewind_depth = 1, us->rewind_depth = s.rewind_depth < 1 ? 50 : s.rewind_depth;
  us->has_rewind_interval = 1, us->rewind_interval = s.rewind_interval < 1 ? 15 : s.rewind_interval;
  us->has_rewind_pad = 1, us->rewind_pad = valid_hotkey(s.assist_pad_binds[0], 1272);
  us->has_save_state_menu_pad = 1, us->save_state_menu_pad = valid_hotkey(s.assist_pad_binds[1], 2040);
  us->has_auto_skip_fmv = 0, us->auto_skip_fmv = s.skip_fmv != 0;
  us->has_turbo_loads = 0, us->turbo_loads = s.turbo_loads != 0;
  // 7.
  host_volume_set(s.volume);
  // 8: the BIOS, only where the build can use a retail image.
  if (psx_bios_has_selectable() && s.bios_path[0]) {
    const fs::path r = resolve_bios_path(s.bios_path, argv0);
    std::error_code ec;
    us->has_bios_path = 1;
    if (!r.empty() && fs::exists(r, ec)) {
      fs::path canon = fs::weakly_canonical(r, ec);
      if (ec) canon = fs::absolute(r, ec);
      us->bios_path = canon;
    } else {
      us->bios_path = s.bios_path;
    }
  } else {
    us->has_bios_path = 0;
    us->bios_path.clear();
  }
  // 9: cards, multitap, multitap analog (off while game.toml locks the pads to digital).
  us->has_memcard_enable1 = 1, us->memcard_enable1 = s.memcard_enabled[0] != 0;
  us->has_memcard_enable2 = 1, us->memcard_enable2 = s.memcard_enabled[1] != 0;
  us->has_multitap = 1, us->multitap = s.multitap != 0;
  us->has_multitap_analog = 1;
  // A lock overrides the page, and the game's own file is then left untouched as well.
  us->multitap_analog = ls->multitap_analog_locked ? false : s.multitap_analog != 0;
  sio_set_multitap_analog(us->multitap_analog ? 1 : 0);
  if (cl.game_path && !ls->multitap_analog_locked)
    PSXTrelvikV4::upsert_game_toml_controller_bool(cl.game_path, "multitap_analog", s.multitap_analog != 0);
  // 10, 11.
  if (s.memcard_path[0][0]) us->has_memcard_card1 = 1, us->memcard_card1 = s.memcard_path[0];
  if (s.memcard_path[1][0]) us->has_memcard_card2 = 1, us->memcard_card2 = s.memcard_path[1];
  // An index outside the list keeps the language already in the record.
  if (s.language_index >= 0 && size_t(s.language_index) < ls->languages.size())
    us->has_language = 1, us->language = ls->languages[size_t(s.language_index)].code;
  // 12: a lobby session.
  const TrelvikLauncherCNetplayLaunch& np = s.netplay_request.launch;
  // Without an active session only the lobby flag is cleared; the rest of net keeps what the
  // caller put there.
  if (np.active) {
    net->enabled = 1;
    net->slot = np.slot;
    // A slot count below 1 counts as two players.
    net->slots = np.slot_count < 1 ? 2 : np.slot_count;
    net->seat_mask = int32_t(np.player_mask);
    std::snprintf(net->bind, sizeof net->bind, "%.63s", np.bind);
    std::snprintf(net->peer, sizeof net->peer, "%.63s", np.peer);
    net->session_id = np.session_id;
    g_netplay_from_lobby = 1;
    std::printf("psxtrelvik: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", net->slot,
                net->slots, unsigned(net->seat_mask), net->bind, net->peer, net->session_id);
    std::fflush(stdout);
  } else {
    g_netplay_from_lobby = 0;
  }
  // 13: this run's values.
  g_video_renderer = us->renderer;
  g_video_scale = us->supersampling;
  g_video_aa = us->antialiasing;
  g_video_texfilter = us->texture_filtering;
  g_video_fmv_filter = us->fmv_filter;
  g_video_geometry_correction = us->geometry_correction;
  g_video_perspective_texturing = us->perspective_texturing;
  g_video_screen = us->crt_filter;
  if (us->has_scanlines) g_video_scanlines = us->scanlines;
  if (us->has_scanline_strength) g_video_scanline_strength = float(us->scanline_strength);
  gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
  // The page's values for these two are not applied: both start the run off, whatever was shown.
  g_auto_skip_fmv = 0;
  g_turbo_loads_enabled = 0;
  ls->fast_boot = us->fast_boot;
  ls->bios_hle = us->bios_hle;
  g_fullscreen = us->fullscreen;
  g_frame_interpolation = us->frame_interpolation;
  g_frame_interpolation_fps = us->frame_interpolation_fps;
  g_video_aspect_num = us->aspect_num;
  g_video_aspect_den = us->aspect_den;
  g_audio_freq = us->frequency;
  g_audio_spu_hq = us->spu_hq;
  g_rewind_enabled = us->has_rewind ? us->rewind : 0;
  g_rewind_depth = us->has_rewind_depth && us->rewind_depth >= 1 ? us->rewind_depth : 50;
  g_rewind_interval = us->has_rewind_interval && us->rewind_interval >= 1 ? us->rewind_interval : 15;
  g_hotkey_pad_rewind = us->has_rewind_pad ? us->rewind_pad : 1272;
  g_hotkey_pad_save_state_menu = us->has_save_state_menu_pad ? us->save_state_menu_pad : 2040;
  // 14: the remembered BIOS.
  if (us->has_bios_path) {
    ls->bios_path = us->bios_path.string();
    ls->bios_supplied = true;
    write_cached_path(argv0, "bios.cfg", us->bios_path);
  } else {
    ls->bios_path = "bios/openbios.bin";
    ls->bios_supplied = false;
    write_cached_path(argv0, "bios.cfg", fs::path());
  }
  // 15: the remembered disc.
  if (us->has_disc_path) {
    // Normalised before it is copied, so LaunchState, disc.cfg and the settings file saved at the
    // end all hold the same path.
    us->disc_path = normalize_disc_path_for_launch(us->disc_path);
    ls->disc_path = us->disc_path;
    write_cached_path(argv0, "disc.cfg", us->disc_path);
  }
  // 16: the rest of the start-up state.
  ls->card1_enabled = us->memcard_enable1;
  ls->card2_enabled = us->memcard_enable2;
  // Without a chosen path the card path already in LaunchState stands.
  if (us->has_memcard_card1) ls->card1_path = us->memcard_card1;
  if (us->has_memcard_card2) ls->card2_path = us->memcard_card2;
  ls->multitap = us->multitap;
  ls->multitap_analog = us->multitap_analog;
  ls->language = us->language;
  ls->p1_device = us->device[0];
  ls->p2_device = us->device[1];
  ls->p1_mode = us->pad_mode[0];
  ls->p2_mode = us->pad_mode[1];
  ls->p1_deadzone = us->player_deadzone[0];
  ls->p2_deadzone = us->player_deadzone[1];
  ls->shared_deadzone = us->deadzone;
  ls->player_name = us->player_name;
  ls->skip_launcher = us->skip_launcher;
  g_video_win_w = us->window_width;
  // The size chosen on the Settings page is saved below and given by settings.toml on every
  // later start; this run opens at it too rather than maximised.
  if (us->window_width > 0) g_video_win_w_explicit = 1;
  // 17.
  const fs::path dir = exe_dir_from_argv(argv0);
  PSXTrelvikV4::save_user_settings(dir / "settings.toml", settings_for_file(*us, dir));
}

// Writes the launcher's skip switch alone into settings.toml, everything else as the file holds
// it; a file that cannot be read or does not parse is left alone, with a line.
void keep_skip_launcher(const char* argv0, bool skip) {
  const fs::path path = exe_dir_from_argv(argv0) / "settings.toml";
  std::string unreadable;
  // Starts from the file and not from this run's record; otherwise command-line choices and page
  // edits made without Play would be saved along with the switch.
  UserSettings us = PSXTrelvikV4::load_user_settings(path, &unreadable);
  if (!unreadable.empty() || us.parse_failed) {
    std::fprintf(stderr,
                 "psxtrelvik: \"Skip launcher on boot\" was not saved: %s %s, and is left as it is\n",
                 PSXTrelvikV4::message_name(path.string()).c_str(),
                 unreadable.empty() ? "does not parse" : "cannot be read");
    return;
  }
  us.has_skip_launcher = 1, us.skip_launcher = skip;
  if (PSXTrelvikV4::save_user_settings(path, us))
    std::printf("psxtrelvik: \"Skip launcher on boot\" %s, saved in %s\n", skip ? "on" : "off",
                PSXTrelvikV4::message_name(path.string()).c_str());
}

}  // namespace

// White space inside the text is kept; a text of nothing but white space gives an empty string. "
// Keyboard\n" becomes "keyboard".
std::string PSXTrelvikV4::normalize_launcher_device(const std::string& device) {
  const char* ws = " \t\n\v\f\r";
  const size_t b = device.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  const size_t e = device.find_last_not_of(ws);
  std::string out = device.substr(b, e - b + 1);
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

int zu_memcard_inspect(const char* path, TrelvikLauncherCMemcard* out) {
  if (!path || !path[0] || !out) return 0;
  MemcardSummary s;
  // The output is cleared only after the summary succeeds, so a failed call leaves the caller's
  // record as it was.
  if (memcard_summary_path(path, &s) != 0) return 0;
  std::memset(out, 0, sizeof *out);
  // A return of 1 only says that a summary was made; the caller still has to look at valid.
  out->valid = s.valid;
  out->used_blocks = s.used_blocks;
  std::memcpy(out->block_in_use, s.in_use, sizeof out->block_in_use);
  return 1;
}

bool launcher_handoff_run(const CommandLineOptions& cl, const char* argv0, LaunchState* ls, PsxNetplayConfig* net,
                          OverlayWorker* worker, LauncherRunFn run, int* exit_status) {
  if (!cmdline_launcher_wanted(cl, ls->skip_launcher) || !run) return false;
  launcher_boot_timing_mark("host:before_sdl_init");
  // If SDL does not start, the launcher is passed over and start-up goes on with the merged
  // settings. After Play SDL stays initialised; it is shut down here only when the launcher is
  // closed.
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) return false;
  launcher_boot_timing_mark("host:after_sdl_init");
  trelvik_launcher_set_preserve_sdl(1);
  trelvik_launcher_set_stop_query(psx_stop_requested);

  const fs::path exe_dir = exe_dir_from_argv(argv0);
  g_rui_keybinds_path = exe_dir / "keybinds.ini";
  g_rui_config_ini_path = exe_dir / "config.ini";
  g_lnch_argv0 = argv0;

  UserSettings us = current_settings(*ls);
  // A disc from the command line replaces the remembered one only if it exists. The record was
  // already built, so both it and LaunchState are updated.
  if (cl.disc_path && cl.disc_path[0]) {
    const fs::path d = normalize_disc_path_for_launch(cl.disc_path);
    std::error_code ec;
    if (fs::exists(d, ec)) ls->disc_path = d, us.has_disc_path = 1, us.disc_path = d;
  }
  LauncherSettings settings;
  fill_launcher_settings(us, *ls, cmdline_renderer_shown(cl), &settings);
  // Declared before the run call and in the same scope, so the pointers inside config stay valid
  // until the launcher returns.
  ConfigStore store;
  TrelvikLauncherCConfig config;
  fill_config(*ls, argv0, &store, &config);
  store.title = (ls->game_name.empty() ? std::string("PSX") : ls->game_name) + " - Launcher";
  const std::string default_path = ls->disc_path.string();

  launcher_boot_timing_mark("host:setup_checks_done");
  char launch_path[1024];
  // Cleared so that a launcher that writes no path leaves an empty string, which after_play takes
  // as "keep the disc".
  std::memset(launch_path, 0, sizeof launch_path);
  launcher_boot_timing_mark("host:before_run_window");
  const int rc = run(store.title.c_str(), &settings, &config, nullptr, default_path.c_str(), launch_path,
                     int(sizeof launch_path));
  launcher_boot_timing_mark("host:after_run_window");

  // The result decides the way on: 1 means closed, 0 means Play, and anything else continues the
  // start-up without applying or saving the page's values.
  if (rc == 1) {
    // "Skip launcher on boot" is confirmed in its own dialog: it holds without a Play.
    if ((settings.skip_launcher != 0) != ls->skip_launcher) keep_skip_launcher(argv0, settings.skip_launcher != 0);
    const bool stopped = psx_stop_requested() != 0;
    if (!stopped) std::printf("psxtrelvik: launcher closed; exiting.\n");
    std::fflush(stdout);
    // The worker is waited for before SDL_Quit, so it is no longer running when SDL goes down.
    if (worker) overlay_worker_join(worker);
    SDL_Quit();
    // Ctrl+C or SIGTERM at the launcher: its line and the ordered shut-down, status 0.
    psx_stop_if_signalled();
    *exit_status = 0;
    return true;
  }
  if (rc != 0) return false;
  after_play(cl, argv0, settings, launch_path, &us, ls, net);
  return false;
}
