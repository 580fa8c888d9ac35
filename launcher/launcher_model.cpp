// Building the model for one run (launcher_model_init), handing the settings back
// (launcher_model_commit), and the model's small views of the host: BIOS status, memory cards
// and the password display. The game file and the disc set are in launcher_model_game.cpp, the
// console families in launcher_model_profiles.cpp, players and multitap in
// launcher_model_players.cpp.
//
// Initialisation runs in a fixed order: copy the host's offer, take the settings, bring every
// setting back into the range the screens can show, choose the family, then open the game file,
// the password and the cards, and last the view, BIOS and setup state that depend on them.
#include "launcher/launcher_model.h"

#include <stdio.h>
#include <string.h>

#include "common/file_open.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Buttons from this index on have no default key name, and default_labels shows them as unbound.
constexpr int32_t kDefaultKeyLabels = 12;
// Player 1's keyboard before the binding files are read.
const char* const kDefaultKeyNames[kDefaultKeyLabels] = {
    "Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift",
};
const char* const kUnbound = "(unbound)";

float clamp_f(float v, float lo, float hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}
// Compares instead of casting: a plain cast to eight bits would turn 256 into 0.
uint8_t flag(int32_t v) {
  return v ? 1 : 0;
}

// ---- Initialisation steps ----

void copy_offer(LauncherModel* m, const TrelvikLauncherCConfig* c) {
  // Strings, tables and callbacks are kept as the host's pointers, not copied, so they must stay
  // valid for as long as the model is used.
  m->game_title = c->game_title ? c->game_title : "Unknown Game";
  m->game_region = c->game_region ? c->game_region : "";
  m->console_name = c->console_name;
  m->widescreen_offered = flag(c->widescreen_offered);
  m->msu1_offered = flag(c->msu1_offered);
  m->msu1_patch_path = c->msu1_patch_path;
  // Tells only whether a path was given, not whether the file exists; the import and clear
  // functions test for an empty path themselves.
  m->sram_present = c->sram_path != nullptr;
  m->sram_path = c->sram_path;
  m->solar_offered = flag(c->solar_offered);
  m->integer_scale_offered = flag(c->integer_scale_offered);
  m->hd_pack_offered = flag(c->hd_pack_offered);
  m->password_text_path = c->password_text_path;
  m->password_text_label = c->password_text_label;
  m->password_record_path = c->password_record_path;
  m->password_record_label = c->password_record_label;
  m->password_file_size = c->password_file_size;
  m->password_record_offset = c->password_record_offset;
  m->zapper_offered = flag(c->zapper_offered);
  m->disc_verify = c->disc_verify;
  m->memcard_inspect = c->memcard_inspect;
  m->bios_verify = c->bios_verify;
  m->persist_paths = c->persist_paths;
  m->persist_disc_set = c->persist_disc_set;
  m->persist_user_data = c->persist_user_data;
  // Without the setup offer these fields stay null or zero from the memset in launcher_model_init.
  if (c->setup_offered) {
    m->prepare_simple = c->prepare_simple;
    m->prepare = c->prepare;
    m->rebuild = c->rebuild;
    m->setup_media_label = c->setup_media_label;
    m->setup_step_label = c->setup_step_label;
    m->setup_play_label = c->setup_play_label;
    m->preparing_text = c->preparing_text;
    m->prepared_text = c->prepared_text;
    m->building_text = c->building_text;
    m->built_text = c->built_text;
    m->convert_step_offered = flag(c->convert_step_offered);
    m->rebuild_after_prepare = flag(c->rebuild_after_prepare);
    m->restart_after_build = flag(c->restart_after_build);
    m->preparation_required = flag(c->preparation_required);
    m->toolchain_step = flag(c->toolchain_step);
    m->toolchain_present = c->toolchain_present;
    m->toolchain_ensure = c->toolchain_ensure;
    m->toolchain_versions = c->toolchain_versions;
  }
  m->pgo_optimize = c->pgo_optimize;
  m->pgo_running_text = c->pgo_running_text;
  m->pgo_done_text = c->pgo_done_text;
  m->fmv_timing = c->fmv_timing;
  m->fmv_timing_running_text = c->fmv_timing_running_text;
  m->fmv_timing_done_text = c->fmv_timing_done_text;
  m->boxart_path = c->boxart_path;
  // Limited to the array size because inspect_tpaks uses the count as its loop bound.
  m->tpak_slot_count = lm_clamp(c->tpak_slot_count, 0, LAUNCHER_TPAK_SLOTS);
  m->tpak_inspect = c->tpak_inspect;
  m->audio_device_labels = c->audio_device_labels;
  m->audio_device_count = c->audio_device_count;
  m->renderer_labels = c->renderer_labels;
  m->renderer_count = c->renderer_count;
  m->keyboard_binds_offered = flag(c->keyboard_binds_offered);
  m->mouse_offered = flag(c->mouse_offered);
  m->motion_offered = flag(c->motion_offered);
  m->scaling_filter_offered = flag(c->scaling_filter_offered);
  m->affine_filter_offered = flag(c->affine_filter_offered);
  m->shaders_offered = flag(c->shaders_offered);
  // Needs the callbacks as well as the offer, so code that finds this set may use
  // netplay_callbacks without a null test.
  m->netplay_available = c->netplay_offered && c->netplay_callbacks;
  m->setup_offered = flag(c->setup_offered);
  m->netplay_callbacks = c->netplay_callbacks;
  m->mod_provider = c->mod_provider;
  m->rom_patch_offered = flag(c->rom_patch_offered);
  m->rom_patch_title = c->rom_patch_title;
  m->patch_cache_dir = c->patch_cache_dir;
  m->expected_patched_sha1 = c->expected_patched_sha1;
  m->aspect_labels = c->aspect_labels;
  m->aspect_label_count = c->aspect_label_count;
  m->adaptive_view_offered = flag(c->adaptive_view_offered);
  m->display_layout_labels = c->display_layout_labels;
  m->display_layout_count = c->display_layout_count;
  m->assist_tools_offered = flag(c->assist_tools_offered);
  m->assist_tools_text = c->assist_tools_text;
  m->virtual_stylus_offered = flag(c->virtual_stylus_offered);
  m->assist_offered = flag(c->assist_offered);
  m->assist_labels = c->assist_labels;
  // Bounds the loop in take_assist_defaults, which indexes the bind arrays with it.
  m->assist_count = lm_clamp(c->assist_count, 0, LAUNCHER_ASSIST_ACTIONS);
  m->credits_text = c->credits_text;
  // A missing minimum becomes 2, and the maximum is never below the minimum: 4 and 3 give 4 and 4.
  // The later clamp of the speed relies on that order.
  m->fast_forward_min = c->fast_forward_min > 0 ? c->fast_forward_min : 2;
  m->fast_forward_max =
      c->fast_forward_max > m->fast_forward_min ? c->fast_forward_max : m->fast_forward_min;
  // Zero means the host did not say and gives 2; other values are clamped, so -3 becomes 1.
  m->player_count = c->player_count == 0 ? 2 : lm_clamp(c->player_count, 1, LAUNCHER_MAX_PLAYERS);
  m->expected_crc32 = c->expected_crc32;
  m->has_expected_crc32 = flag(c->has_expected_crc32);
  m->expected_sha256 = c->expected_sha256;
  m->expected_sha256_count = c->expected_sha256_count;
  m->expected_sha1 = c->expected_sha1;
  m->expected_sha1_count = c->expected_sha1_count;
  m->pad_modes_offered = flag(c->pad_modes_offered);
  m->per_player_pad_mode = flag(c->per_player_pad_mode);
  m->fixed_pad_mode = lm_clamp(c->fixed_pad_mode, 0, 2);
  m->controller_panel_hidden = flag(c->controller_panel_hidden);
  m->aspect_mask = c->aspect_mask;
  m->window_size_offered = flag(c->window_size_offered);
  m->renderer_choice_offered = flag(c->renderer_choice_offered);
  m->supersampling_offered = flag(c->supersampling_offered);
  m->antialiasing_offered = flag(c->antialiasing_offered);
  m->texture_filter_offered = flag(c->texture_filter_offered);
  m->fmv_filter_offered = flag(c->fmv_filter_offered);
  m->screen_kind_offered = flag(c->screen_kind_offered);
  m->interp_fps_offered = flag(c->interp_fps_offered);
  m->spu_hq_offered = flag(c->spu_hq_offered);
  m->rewind_offered = flag(c->rewind_offered);
  m->vsync_offered = flag(c->vsync_offered);
  m->skip_fmv_offered = flag(c->skip_fmv_offered);
  m->geometry_options_offered = flag(c->geometry_options_offered);
  m->bios_choice_offered = flag(c->bios_choice_offered);
  m->deadzone_offered = flag(c->deadzone_offered);
  m->identity_offered = flag(c->identity_offered);
  m->identity_note = c->identity_note;
  m->game_file_noun = c->game_file_noun ? c->game_file_noun : "ROM";
  m->language_labels = c->language_labels;
  m->language_count = c->language_count;

  // Only the leading entries with a path make the set: a hole ends it.
  int32_t n = 0;
  // With three discs of which the second has no path, the loop stops at 1 and the third is ignored
  // as well.
  if (c->discs) {
    const int32_t limit = lm_clamp(c->disc_count, 0, LAUNCHER_MAX_DISCS);
    while (n < limit && c->discs[n].default_path && c->discs[n].default_path[0]) ++n;
  }
  // Null whenever the set is empty, so testing the pointer alone tells whether there are discs.
  m->discs = n > 0 ? c->discs : nullptr;
  m->disc_count = n;
}

// Fills unset binds from the host's default codes and keeps a copy of the defaults in the model. A
// code of 0 in the settings means unset.
void take_assist_defaults(LauncherModel* m, const TrelvikLauncherCConfig* c) {
  LauncherSettings& s = m->settings;
  if (c && c->assist_kb_default_codes && c->assist_pad_default_codes) {
    // Copies the full array whatever assist_count is, so the host's tables must have the full
    // number of entries.
    memcpy(m->assist_kb_defaults, c->assist_kb_default_codes, sizeof m->assist_kb_defaults);
    memcpy(m->assist_pad_defaults, c->assist_pad_default_codes, sizeof m->assist_pad_defaults);
    for (int32_t i = 0; i < m->assist_count; ++i) {
      if (s.assist_kb_binds[i] == 0) s.assist_kb_binds[i] = m->assist_kb_defaults[i];
      if (s.assist_pad_binds[i] == 0) s.assist_pad_binds[i] = m->assist_pad_defaults[i];
    }
  } else {
    // Unless the host supplies both tables, the binds as they came in serve as the defaults.
    memcpy(m->assist_kb_defaults, s.assist_kb_binds, sizeof m->assist_kb_defaults);
    memcpy(m->assist_pad_defaults, s.assist_pad_binds, sizeof m->assist_pad_defaults);
  }
}

void start_netplay_screen(LauncherModel* m) {
  LauncherSettings& s = m->settings;
  // A request left in the settings by an earlier run must not be taken for a new one.
  memset(&s.netplay_request, 0, sizeof s.netplay_request);
  const TrelvikLauncherCNetplayCallbacks* np = m->netplay_callbacks;
  // The host's suggestion is used only when no nickname is stored, so a name the player chose is
  // kept.
  if (!s.netplay_nickname[0] && np && np->default_player_name) {
    lm_copy_text(s.netplay_nickname, sizeof s.netplay_nickname, np->default_player_name(np->user));
  }
  lm_copy_text(m->netplay_player_name, sizeof m->netplay_player_name, s.netplay_nickname);
  lm_copy_text(m->netplay_name_edit, sizeof m->netplay_name_edit, s.netplay_nickname);
  if (np && np->server_url) {
    lm_copy_text(m->netplay_server_url, sizeof m->netplay_server_url, np->server_url(np->user));
  }
  if (s.netplay_nickname[0]) {
    // "Ann" gives "Ann's Lobby"; without a nickname the lobby name stays empty.
    snprintf(m->netplay_host_lobby_name, sizeof m->netplay_host_lobby_name, "%s's Lobby",
             s.netplay_nickname);
  }
  lm_copy_text(m->netplay_port_text, sizeof m->netplay_port_text, "7777");
  lm_copy_text(m->netplay_direct_port, sizeof m->netplay_direct_port, "7777");
  lm_copy_text(m->netplay_direct_address, sizeof m->netplay_direct_address, "127.0.0.1");
  lm_copy_text(m->netplay_advertised_ip, sizeof m->netplay_advertised_ip, "Detecting...");
  // No lobby is selected; 0 would already be the first row of the list.
  m->netplay_selected_lobby = -1;
  m->netplay_rollback = 1;
  // A lobby is for at least two: a game for one or two players gives 2, and a game for four gives
  // 4.
  m->netplay_host_max_players = m->player_count >= 3 ? m->player_count : 2;
  m->netplay_limit = 6;
}

// The console name decides when it is known; otherwise the family is inferred from the offer. The
// profile is never null afterwards, even without a config.
void choose_profile(LauncherModel* m, const TrelvikLauncherCConfig* c) {
  const LauncherSystemProfile* p = c ? lm_profile_for_console(c->console_name) : nullptr;
  if (!p && c) {
    // A host that offers desktop-renderer choices without naming its console is a disc host.
    const bool disc_host = c->pad_modes_offered || c->window_size_offered ||
                           c->renderer_choice_offered || c->supersampling_offered ||
                           c->deadzone_offered;
    p = disc_host ? &kSystemProfilePsx : &kSystemProfileSnes;
  }
  m->profile = p ? p : &kSystemProfileSnes;
  // A family limit of 0 means none; otherwise a larger player count from the host is lowered to
  // it.
  if (m->profile->max_players > 0 && m->player_count > m->profile->max_players) {
    m->player_count = m->profile->max_players;
  }
}

bool pad_mode_listed(const LauncherSystemProfile* p, int32_t mode) {
  for (int32_t i = 0; i < p->pad_mode_count; ++i) {
    if (p->pad_modes[i].id == mode) return true;
  }
  return false;
}

// Gives the players modes that the family can show, by one of three rules: the host's fixed mode,
// the family's own list, or the plain numbering when there is no list.
void normalise_pad_modes(LauncherModel* m) {
  if (!m->pad_modes_offered) return;
  LauncherSettings& s = m->settings;
  const LauncherSystemProfile* p = m->profile;
  for (int32_t i = 0; i < LAUNCHER_MAX_PLAYERS; ++i) {
    int32_t& mode = s.player_pad_mode[i];
    if (!m->per_player_pad_mode) {
      mode = m->fixed_pad_mode;
    } else if (p && p->pad_modes && p->pad_mode_count > 0) {
      // A mode carried over from another family may not be in this list; it then falls back to the
      // first entry.
      if (!pad_mode_listed(p, mode)) mode = p->pad_modes[0].id;
    } else {
      // Without a list, 0 becomes 1, and a player whose source is 1 gets mode 2 whatever was
      // stored.
      if (mode == 0) mode = 1;
      if (s.player_source[i] == 1) mode = 2;
    }
  }
}

void inspect_tpaks(LauncherModel* m) {
  for (int32_t i = 0; i < m->tpak_slot_count; ++i) lm_inspect_tpak(m, i);
}

// Matches a part of the label and skips null entries. Without a match it returns 0, which is a
// valid index because the caller has checked that there are labels.
int32_t first_opengl_label(const LauncherModel* m) {
  for (int32_t i = 0; i < m->renderer_count; ++i) {
    if (m->renderer_labels[i] && strstr(m->renderer_labels[i], "OpenGL")) return i;
  }
  return 0;
}

// Repairs settings that are out of range before a screen uses them as an index. Most choices that
// are not offered are left alone, so launcher_model_commit hands them back unchanged.
void normalise_choices(LauncherModel* m) {
  LauncherSettings& s = m->settings;
  if (m->aspect_labels && m->aspect_label_count > 0) {
    s.aspect_index = lm_clamp(s.aspect_index, 0, m->aspect_label_count - 1);
  } else if (m->aspect_mask != 0) {
    s.aspect_index = lm_clamp(s.aspect_index, 0, 2);
    // Steps down to the nearest offered aspect: a stored 2 becomes 1 if only 0 and 1 are offered.
    // Index 0 ends the search without being tested.
    while (s.aspect_index > 0 && !launcher_model_aspect_offered(m, s.aspect_index))
      --s.aspect_index;
  }
  // Unlike most choices here, this one is reset to 0 when the host offers no layouts.
  s.display_layout_index = m->display_layout_labels && m->display_layout_count > 0
                               ? lm_clamp(s.display_layout_index, 0, m->display_layout_count - 1)
                               : 0;
  // Widths come from a fixed list and are not rounded: 1300 becomes 960, not 1280.
  if (m->window_size_offered && !lm_one_of(s.window_width, kLmWindowWidths)) s.window_width = 960;
  if (m->supersampling_offered) {
    if (s.supersampling == 0) s.supersampling = 1;
    s.supersampling = lm_clamp(s.supersampling, 1, 4);
  }
  if (m->screen_kind_offered) {
    // The number of kinds can depend on the model, so the upper end is asked for instead of being
    // fixed here.
    s.screen_kind = lm_clamp(s.screen_kind, 0, lm_screen_kind_count(m) - 1);
  }
  if (m->texture_filter_offered) s.texture_filter = flag(s.texture_filter);
  // Out of range in either direction gives 4; this is a default, not a clamp, so 0 does not become
  // 1.
  if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  if (m->renderer_choice_offered) {
    if (m->renderer_labels && m->renderer_count > 0) {
      // An index saved with a longer list may point past this one; it then moves to the first
      // OpenGL entry, or to 0.
      if (s.renderer_index < 0 || s.renderer_index >= m->renderer_count) {
        s.renderer_index = first_opengl_label(m);
      }
    } else {
      // Without labels the choice has two values, so any nonzero index becomes 1.
      s.renderer_index = flag(s.renderer_index);
    }
  }
  if (m->interp_fps_offered && !lm_one_of(s.interp_fps, kLmInterpRates)) s.interp_fps = 0;
  if (m->vsync_offered && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
  if (m->language_labels && m->language_count > 0) {
    s.language_index = lm_clamp(s.language_index, 0, m->language_count - 1);
  }
  if (m->deadzone_offered) {
    // The integer division rounds down to steps of 5 before the clamp: 23 becomes 20, and 57
    // becomes 55 and then 50. Player 1's value is also stored for player 2, so the two share one
    // dead zone.
    const int32_t dz = lm_clamp(s.player_deadzone[0] / 5 * 5, 0, 50);
    s.player_deadzone[0] = dz;
    s.player_deadzone[1] = dz;
  }
  if (m->mouse_offered) {
    // A sensitivity of 0 or less means the mouse was never set up; the other branch then fills in
    // the whole group, including player 1's source, and not just the sensitivity.
    if (s.mouse_sensitivity > 0.0f) {
      s.mouse_sensitivity = clamp_f(s.mouse_sensitivity, 0.01f, 0.5f);
    } else {
      s.player_source[0] = 1;
      s.mouse_enabled = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_button_action[0] = 0;
      s.mouse_button_action[1] = 2;
      s.mouse_button_action[2] = -1;
    }
  }
  if (m->motion_offered) {
    s.gyro_sensitivity =
        s.gyro_sensitivity > 0.0f ? clamp_f(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
  }
  if (m->profile && m->profile->widescreen_cells_offered) {
    // Zero means unset and gives 8; otherwise 20 becomes 16 and -2 becomes 1.
    s.widescreen_cells = s.widescreen_cells == 0 ? 8 : lm_clamp(s.widescreen_cells, 1, 16);
  }
}

void start_tools_and_setup(LauncherModel* m, const TrelvikLauncherCConfig* c) {
  if (c) {
    // Without the toolchain step its callbacks are dropped, so nothing later can call them by
    // testing the pointer alone.
    if (!m->toolchain_step) {
      m->toolchain_present = nullptr;
      m->toolchain_ensure = nullptr;
      m->toolchain_versions = nullptr;
    }
    // Must run before the setup decision below, which reads bios_ok and bios_needs_build.
    launcher_model_refresh_bios_status(m);
    const TrelvikLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    // A player who is already in a lobby starts on the netplay screen instead of the dashboard. np
    // is not null here, because netplay_available requires the callbacks.
    if (c->netplay_open_at_start && m->netplay_available && np->in_lobby &&
        np->in_lobby(np->user)) {
      m->view = LAUNCHER_VIEW_NETPLAY;
      m->netplay_lobby_active = 1;
      if (c->netplay_invite_text) {
        lm_copy_text(m->netplay_join_entry, sizeof m->netplay_join_entry, c->netplay_invite_text);
      }
    }
  }
  if (m->setup_offered) {
    // Setup opens when the host forces it, when no game file is there or its size shows as "--",
    // or when the BIOS is neither accepted nor merely waiting for a build.
    m->setup_open = (c && c->setup_force_at_start) || !m->has_game_file ||
                    strcmp(m->game_size_text, "--") == 0 ||
                    (m->bios_choice_offered && !m->bios_ok && !m->bios_needs_build);
  }
  if (m->toolchain_step) {
    // Without a callback to ask, the tools count as missing.
    m->toolchain_installed = m->toolchain_present ? flag(m->toolchain_present(m)) : 0;
    if (c && !m->toolchain_installed && c->toolchain_hint) {
      lm_copy_text(m->job_status_text, sizeof m->job_status_text, c->toolchain_hint());
    }
    if (m->toolchain_installed && m->toolchain_versions) {
      char current[64] = {0}, latest[64] = {0};
      // A true result means that an update exists. The version texts below are taken either way,
      // as far as the callback filled them in.
      if (m->toolchain_versions(current, sizeof current, latest, sizeof latest)) {
        m->toolchain_update_available = 1;
      }
      // The callback writes into plain buffers, so both are terminated here before they are read
      // as strings.
      current[sizeof current - 1] = latest[sizeof latest - 1] = 0;
      if (current[0]) lm_copy_text(m->toolchain_version, sizeof m->toolchain_version, current);
      if (latest[0]) lm_copy_text(m->toolchain_latest, sizeof m->toolchain_latest, latest);
    }
  } else {
    m->setup_step = 1;
    // With no toolchain step there is nothing to install; counting it as done lets the test below
    // go straight to step 1.
    m->toolchain_installed = 1;
  }
  if (m->setup_open) {
    // Step 0 is for the tools and comes up when they are missing or when an update is available
    // and not skipped. The skip mark was just cleared by launcher_model_init, so a known update
    // shows at each start.
    const bool tools_ready =
        m->toolchain_installed && (!m->toolchain_update_available || m->toolchain_update_skipped);
    m->setup_step = tools_ready ? 1 : 0;
  }
}

void default_labels(LauncherModel* m) {
  int32_t n = m->profile ? m->profile->button_count : kDefaultKeyLabels;
  // The profile's button count is limited to the size of the label arrays.
  n = lm_clamp(n, 0, LAUNCHER_MAX_BUTTONS);
  for (int32_t i = 0; i < n; ++i) {
    // The first twelve buttons get the names above by position; a family with more buttons shows
    // the rest as unbound.
    lm_copy_text(m->kb_label[0][i], LAUNCHER_LABEL_SIZE,
                 i < kDefaultKeyLabels ? kDefaultKeyNames[i] : kUnbound);
    lm_copy_text(m->kb_alt_label[0][i], LAUNCHER_LABEL_SIZE, kUnbound);
    lm_copy_text(m->pad_label[0][i], LAUNCHER_LABEL_SIZE, kUnbound);
    lm_copy_text(m->kb_label[1][i], LAUNCHER_LABEL_SIZE, kUnbound);
  }
  memset(m->hotkey_label, 0, sizeof m->hotkey_label);
}

}  // namespace

// ---- Shared helpers ----

const int32_t kLmRewindDepths[LM_REWIND_DEPTHS] = {50, 100, 150, 200};
// lm_normalise_rewind falls back to 15 here and to 50 in the depths, so both values must stay in
// their tables.
const int32_t kLmRewindIntervals[LM_REWIND_INTERVALS] = {1, 4, 8, 12, 15, 30};
// 960 is the fallback for a width that is not listed, so it has to stay in the table.
const int32_t kLmWindowWidths[LM_WINDOW_WIDTHS] = {960, 1280, 1600, 1920};
// 0 is the fallback for an unlisted rate and must stay an entry.
const int32_t kLmInterpRates[LM_INTERP_RATES] = {0, 90, 120, 144, 165, 240};

// Cuts text that is too long, terminates the result and treats a null source as empty. The source
// must not overlap the destination, because snprintf does not allow it.
void lm_copy_text(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  snprintf(dst, size, "%s", src ? src : "");
}

// Accepts both kinds of separator: "a/b\c.bin" gives "c.bin", and a path that ends in a separator
// gives an empty name. The result points into the given path, so it lives only as long as that
// does; for null it is a literal.
const char* lm_file_name_part(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

FILE* lm_open_file(const char* path) {
  if (!path || !path[0]) return nullptr;
  // Only a regular file, opened without blocking: a folder or a device has no contents to
  // size or read, and a FIFO would hold the open for good.
  return file_fopen_regular(path, nullptr, nullptr, 0);
}

// Opens the file instead of asking for its attributes, so missing read permission counts as
// unreadable too.
bool lm_file_readable(const char* path) {
  FILE* f = lm_open_file(path);
  if (!f) return false;
  fclose(f);
  return true;
}

void lm_normalise_rewind(LauncherSettings* s) {
  // A value not in the table becomes the default rather than the nearest entry: 120 gives 50, not
  // 100.
  if (!lm_one_of(s->rewind_depth, kLmRewindDepths)) s->rewind_depth = 50;
  if (!lm_one_of(s->rewind_interval, kLmRewindIntervals)) s->rewind_interval = 15;
}

// ---- Initialisation and commit ----

void launcher_model_init(LauncherModel* m, const LauncherSettings* host_settings,
                         const TrelvikLauncherCConfig* config, const char* default_game_path) {
  if (!m) return;
  // Wipes the whole model without releasing anything. The steps below rely on the zeros for every
  // field they do not set.
  memset(m, 0, sizeof *m);
  if (config) {
    copy_offer(m, config);
  } else {
    m->game_title = "Unknown Game";
    m->game_region = "";
    m->player_count = 2;
    m->game_file_noun = "ROM";
  }
  // Takes a copy of the host's settings; the repairs below reach the host only through
  // launcher_model_commit.
  if (host_settings) m->settings = *host_settings;
  LauncherSettings& s = m->settings;

  if (!m->discs) {
    m->selected_disc = -1;
  } else {
    // The setting counts from 1 and the selection from 0: disc 2 gives index 1, 0 gives the first
    // disc, and 9 in a set of three gives index 2.
    m->selected_disc = s.disc_number > 0 ? lm_clamp(s.disc_number, 1, m->disc_count) - 1 : 0;
  }
  lm_normalise_rewind(&s);
  if (m->rom_patch_offered) {
    // A patch cannot be enabled without a file. When patches are not offered at all, the stored
    // path is dropped too.
    if (!s.rom_patch_path[0]) s.rom_patch_enabled = 0;
  } else {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = 0;
  }
  // An unset speed takes the minimum; the clamp then also brings in a speed saved under another
  // range.
  if (s.fast_forward_speed <= 0) s.fast_forward_speed = m->fast_forward_min;
  s.fast_forward_speed = lm_clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
  // These describe the result of one preparation, so values from an earlier run are cleared until
  // launcher_model_prepare_rom_patch fills them again.
  s.patched_source_path[0] = 0;
  s.patched_sha1[0] = 0;
  s.patched_crc32[0] = 0;
  take_assist_defaults(m, config);
  if (m->scaling_filter_offered) {
    s.linear_filter = flag(s.linear_filter);
    // The two scaling modes exclude each other, and the linear filter wins when both are stored.
    if (s.linear_filter) s.sharp_fractional = 0;
  }
  start_netplay_screen(m);
  if (config && config->default_settings) {
    // The host's own defaults are kept apart from the current settings; defaults_available tells
    // whether there are any.
    m->settings_defaults = *config->default_settings;
    m->defaults_available = 1;
  }
  s.adaptive_view = m->adaptive_view_offered ? flag(s.adaptive_view) : 0;
  for (int32_t& enabled : s.memcard_enabled) {
    if (enabled == 0) enabled = 1;
  }
  // Must come before the next steps: the pad modes and several choices are checked against the
  // profile chosen here.
  choose_profile(m, config);
  normalise_pad_modes(m);
  inspect_tpaks(m);
  normalise_choices(m);

  // Must precede start_tools_and_setup, which reads has_game_file and the size text to decide
  // whether setup opens.
  launcher_model_set_rom(m, default_game_path);
  launcher_model_password_reload(m);
  lm_inspect_memcard(m, 0);
  lm_inspect_memcard(m, 1);

  // The view and job fields are reset before the last step, which may switch to the netplay view
  // or put the toolchain hint into job_status_text; resetting them afterwards would erase that.
  m->view = LAUNCHER_VIEW_DASHBOARD;
  m->launcher_result = LAUNCHER_RESULT_RUNNING;
  m->config_player = 0;
  m->setup_open = 0;
  m->setup_step = 1;
  m->toolchain_auto_download = 1;
  m->toolchain_installed = m->toolchain_update_available = m->toolchain_update_skipped = 0;
  m->toolchain_version[0] = m->toolchain_latest[0] = m->toolchain_zip_path[0] = 0;
  m->bios_confirm_open = m->bios_regen_from_setup = m->bios_switch_uncommitted = 0;
  m->bios_play_prompt_open = 0;
  m->pending_bios_path[0] = m->previous_bios_path[0] = 0;
  m->job_running = 0;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->job_title[0] = m->job_status_text[0] = m->job_error_text[0] = 0;
  m->prepared = 0;
  m->relaunch_exe_path[0] = 0;

  start_tools_and_setup(m, config);
  default_labels(m);
}

void launcher_model_commit(const LauncherModel* m, LauncherSettings* host_settings) {
  // The host's settings are replaced as a whole, including the values corrected at the start, so
  // there is nothing to merge.
  if (!m || !host_settings) return;
  *host_settings = m->settings;
}

// ---- BIOS status ----

void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return;
  // Starts from not accepted, so a return after a failed check leaves the BIOS refused.
  m->bios_ok = m->bios_crc_warning = m->bios_needs_build = 0;
  m->bios_status_text[0] = 0;
  if (!m->bios_choice_offered) {
    // A game without a BIOS choice has nothing to refuse, so it passes with an empty text.
    m->bios_ok = 1;
    return;
  }
  const char* path = m->settings.bios_path;
  TrelvikLauncherCBiosVerify rec;
  // Fields that the callback does not fill read as not accepted and as an empty message.
  memset(&rec, 0, sizeof rec);
  if (path[0]) {
    if (!m->bios_verify) {
      // Without a verifier, being readable is the only test; the contents are not looked at.
      m->bios_ok = lm_file_readable(path);
      if (!m->bios_ok)
        lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, "BIOS file not found.");
      return;
    }
    // A false return means the check itself failed. A BIOS that was checked and refused comes back
    // as true with accepted at 0 and its own message.
    if (!m->bios_verify(path, &rec)) {
      lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, "BIOS verification failed.");
      return;
    }
    rec.message[sizeof rec.message - 1] = 0;
    m->bios_ok = flag(rec.accepted);
    m->bios_crc_warning = flag(rec.crc_warning);
    m->bios_needs_build = flag(rec.needs_build);
    lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, rec.message);
    return;
  }
  // The open BIOS compiled into the build.
  if (!m->bios_verify) {
    m->bios_ok = 1;
    lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, "Using OpenBIOS.");
    return;
  }
  // The empty path asks the verifier about the built-in BIOS instead of a file.
  if (!m->bios_verify("", &rec)) {
    lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, "BIOS verification failed.");
    return;
  }
  rec.message[sizeof rec.message - 1] = 0;
  m->bios_ok = flag(rec.accepted);
  m->bios_crc_warning = flag(rec.crc_warning);
  // The verifier's message wins; the standard text is used only when it accepts the BIOS without a
  // message.
  if (rec.message[0]) {
    lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, rec.message);
  } else if (m->bios_ok) {
    lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, "Using OpenBIOS.");
  }
}

// ---- Memory cards ----

void lm_inspect_memcard(LauncherModel* m, int32_t slot) {
  if (!m || slot < 0 || slot > 1) return;
  // Cleared first, so a failed inspection does not show the previous card. memcard_block_use is
  // not cleared and means something only while memcard_inspected is 1.
  m->memcard_inspected[slot] = 0;
  m->memcard_valid[slot] = 0;
  const char* path = m->settings.memcard_path[slot];
  if (!m->memcard_inspect || !path[0]) return;
  TrelvikLauncherCMemcard rec;
  memset(&rec, 0, sizeof rec);
  if (!m->memcard_inspect(path, &rec)) return;
  uint16_t mask = 0;
  for (int b = 0; b < 15; ++b) {
    // One bit for each block, so the 15 blocks fit into 16 bits: blocks 0 and 3 in use give
    // 0x0009.
    if (rec.block_in_use[b]) mask = uint16_t(mask | (1u << b));
  }
  m->memcard_block_use[slot] = mask;
  // Kept apart from the inspected flag: a file that was read but is no valid card has inspected at
  // 1 and valid at 0.
  m->memcard_valid[slot] = flag(rec.valid);
  m->memcard_inspected[slot] = 1;
}

// ---- Password ----

const uint8_t kLmPasswordMagic[8] = {'K', 'V', 'Q', 'P', 'A', 'S', 'S', 0};

namespace {
// Seed and multiplier of the check byte: our choice, fixed for every file written.
constexpr uint8_t kPasswordSeed = 0xA5;
constexpr uint8_t kPasswordMultiplier = 31;
}  // namespace

// Runs over the digits in order, keeping eight bits at each step. Twelve ones start with 1 ^ 0xA5
// = 0xA4; the next step gives 164 * 31 = 5084, low byte 0xDC, and ^ 1 makes 0xDD. The multiplier
// is odd, so changing any single digit always changes the result.
uint8_t lm_password_check_byte(const uint8_t digits[LM_PASSWORD_DIGITS]) {
  uint8_t v = uint8_t(digits[0] ^ kPasswordSeed);
  for (int i = 1; i < LM_PASSWORD_DIGITS; ++i) v = uint8_t((v * kPasswordMultiplier) ^ digits[i]);
  return v;
}

bool lm_password_record_read(const uint8_t record[LM_PASSWORD_RECORD_SIZE],
                             uint8_t digits[LM_PASSWORD_DIGITS]) {
  // The magic and version are tested before any digit is used, so a file of another kind or layout
  // is turned down early.
  if (memcmp(record, kLmPasswordMagic, sizeof kLmPasswordMagic) != 0) return false;
  if (record[sizeof kLmPasswordMagic] != LM_PASSWORD_VERSION) return false;
  for (int i = 0; i < LM_PASSWORD_DIGITS; ++i) {
    const uint8_t d = record[LM_PASSWORD_DIGITS_AT + i];
    // The same range that password_digits accepts, so a damaged byte is not shown as a digit that
    // could not be entered.
    if (d < 1 || d > 8) return false;
    digits[i] = d;
  }
  // The digits are already in the caller's array at this point; they count only when this returns
  // true.
  return record[LM_PASSWORD_CHECK_AT] == lm_password_check_byte(digits);
}

void launcher_model_password_reload(LauncherModel* m) {
  if (!m) return;
  // Emptied first, so a missing, short or damaged file shows no password rather than the old one.
  m->password_text[0] = 0;
  if (m->password_record_path && m->password_record_path[0]) {
    FILE* f = lm_open_file(m->password_record_path);
    if (!f) return;
    uint8_t rec[LM_PASSWORD_RECORD_SIZE];
    const long at = m->password_record_offset > 0 ? m->password_record_offset : 0;
    // A file that ends before the record is complete gives fewer bytes than asked for and counts
    // as having no password.
    const bool got = fseek(f, at, SEEK_SET) == 0 && fread(rec, 1, sizeof rec, f) == sizeof rec;
    fclose(f);
    uint8_t d[LM_PASSWORD_DIGITS];
    if (!got || !lm_password_record_read(rec, d)) return;
    // Shown in three groups of four, as in "1234-5678-1234"; password_digits skips the dashes when
    // the text comes back.
    snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1],
             d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (m->password_text_path && m->password_text_path[0]) {
    FILE* f = lm_open_file(m->password_text_path);
    if (!f) return;
    // As large as the field it is meant for, so fgets already cuts a longer first line to what can
    // be stored. Later lines are ignored.
    char line[sizeof m->password_text];
    if (fgets(line, sizeof line, f)) {
      size_t n = strlen(line);
      while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
      lm_copy_text(m->password_text, sizeof m->password_text, line);
    }
    fclose(f);
  }
}
