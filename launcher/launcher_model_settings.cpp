// The settings pages' side of the model: the view switch, "Restore default settings", one small
// operation per arrow or toggle that moves a setting to its next value, and the text shown for
// every value. The screens never write a setting themselves, so the values a player can reach
// are exactly the ones these cycles visit.
//
// A cycle maps a value it does not know to a fixed one, so a settings file edited by hand comes
// back onto the cycle at the first press. Labels of formatted values live in one static buffer
// per label; the launcher draws on one thread, and each text is used before it is asked again.
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model_internal.h"

namespace {

// The position is the aspect_index itself: launcher_model_aspect_offered tests it as a bit of
// aspect_mask, and the window size label picks the height by it. Reordering the names would break
// both.
const char* const kBuiltinAspects[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kBuiltinScreenKinds[LM_BUILTIN_SCREEN_KINDS] = {"Raw", "CRT", "Composite",
                                                                  "Trinitron"};
const char* const kFullscreenNames[] = {"Off", "Borderless", "Exclusive"};

// Presses follow the array, not the size of the rates: 48000 leads to 32040, which wraps to 32000.
const int32_t kAudioRates[] = {32000, 44100, 48000, 32040};
const int32_t kWindowScales[] = {1, 2, 3, 4, 5, 6};
const int32_t kSupersampling[] = {1, 2, 3, 4};
const int32_t kAntialiasing[] = {0, 2, 4, 8};
const int32_t kFmvFilters[] = {1, 2, 3, 4};
const int32_t kVsyncModes[] = {1, 2, 3};

// A label of a null model is the label of a zeroed one.
const LauncherModel kZeroModel{};

const LauncherModel* view_of(const LauncherModel* m) {
  return m ? m : &kZeroModel;
}

// The entry after `v` in the cycle, or `other` for a value not in it.
template <size_t N>
int32_t next_in(const int32_t (&cycle)[N], int32_t v, int32_t other) {
  // The modulo wraps the end: in kAntialiasing, 8 sits at i = 3, and (3 + 1) % 4 is 0, so Off
  // follows 8x. Entries must be distinct, because a repeated value would be found at its first
  // place again and the cycle would never get past it.
  for (size_t i = 0; i < N; ++i) {
    if (cycle[i] == v) return cycle[(i + 1) % N];
  }
  return other;
}

// A flag counts as on for any nonzero value, so a stored 5 becomes 0.
void toggle(int32_t* v) {
  *v = *v ? 0 : 1;
}

// The index after `v` in a list of `count` entries, wrapping; a negative index goes to 1.
int32_t next_index(int32_t v, int32_t count) {
  // list_entry shows a negative index as entry 0, so the next press has to bring entry 1; the
  // modulo keeps a one-entry list at 0. The count must be above zero, which callers ensure through
  // has_list or lm_screen_kind_count.
  if (v < 0) return 1 % count;
  // Widened so that adding 1 to the largest index cannot overflow. An index past the end comes
  // back too: 7 in a list of three gives 8 % 3 = 2.
  return int32_t((int64_t(v) + 1) % count);
}

// Comes before list_entry and next_index, since one reads labels[count - 1] at the far end and the
// other divides by the count.
bool has_list(const char* const* labels, int32_t count) {
  return labels && count > 0;
}

// The entry at `index` held within the list; "" for a null entry.
const char* list_entry(const char* const* labels, int32_t count, int32_t index) {
  const char* s = labels[lm_clamp(index, 0, count - 1)];
  return s ? s : "";
}

bool aspect_labels_given(const LauncherModel* m) {
  return has_list(m->aspect_labels, m->aspect_label_count);
}

const char* builtin_aspect_label(int32_t aspect_index) {
  return kBuiltinAspects[lm_clamp(aspect_index, 0, 2)];
}

// A stored adaptive_view has no effect while the host does not offer the view.
bool adaptive_on(const LauncherModel* m) {
  return m->adaptive_view_offered && m->settings.adaptive_view;
}

// Must use the same condition as lm_screen_kind_count. If the two differed, a label could be read
// past the end of the shorter list.
const char* const* screen_kind_names(const LauncherModel* m) {
  const LauncherSystemProfile* p = m->profile;
  return p && p->screen_kind_names && p->screen_kind_count > 0 ? p->screen_kind_names
                                                               : kBuiltinScreenKinds;
}

// Player 0's value stands for the whole page; launcher_model_cycle_deadzone_pct writes the same
// number to player 1.
int32_t clamp_deadzone_pct(const LauncherModel* m) {
  return lm_clamp(m->settings.player_deadzone[0], 0, 50);
}

}  // namespace

int32_t lm_screen_kind_count(const LauncherModel* m) {
  const LauncherSystemProfile* p = m ? m->profile : nullptr;
  return p && p->screen_kind_names && p->screen_kind_count > 0 ? p->screen_kind_count
                                                               : LM_BUILTIN_SCREEN_KINDS;
}

// ---- Views and restoring the defaults ----

void launcher_model_set_view(LauncherModel* m, int32_t view) {
  // A view outside the range is ignored, not clamped, so the current page stays.
  if (!m || view < LAUNCHER_VIEW_DASHBOARD || view > LAUNCHER_VIEW_CREDITS) return;
  // Leaving the netplay page closes its lobby; selecting netplay again while already there keeps
  // it.
  if (m->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY) {
    m->netplay_lobby_active = 0;
  }
  m->view = view;
}

void launcher_model_open_config(LauncherModel* m, int32_t player) {
  if (!m) return;
  // A player number out of range opens the nearest valid seat.
  m->config_player = lm_clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1);
  m->view = LAUNCHER_VIEW_CONTROLLER;
}

bool launcher_model_can_restore_defaults(const LauncherModel* m) {
  return m && m->defaults_available;
}

// Opens the confirmation and changes no setting; launcher_model_restore_defaults does the work
// once confirmed.
void launcher_model_request_restore_defaults(LauncherModel* m) {
  if (m && m->defaults_available) m->restore_confirm_open = 1;
}

void launcher_model_restore_defaults(LauncherModel* m) {
  if (!m || !m->defaults_available) return;
  // Replaces the whole struct, including settings that have no page. The defaults may hold rewind
  // values outside the lists, so they are normalised right after the copy.
  m->settings = m->settings_defaults;
  lm_normalise_rewind(&m->settings);
  m->restore_confirm_open = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
  if (m) m->restore_confirm_open = 0;
}

// ---- Video ----

void launcher_model_cycle_scale(LauncherModel* m) {
  if (m) m->settings.window_scale = next_in(kWindowScales, m->settings.window_scale, 1);
}

void launcher_model_toggle_filter(LauncherModel* m) {
  if (!m) return;
  LauncherSettings& s = m->settings;
  toggle(&s.linear_filter);
  // The label and the three-way cycle look at sharp_fractional first. Left set, it would hide the
  // linear filter that was just switched on.
  if (s.linear_filter && m->scaling_filter_offered) s.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (!m || !m->scaling_filter_offered) return;
  LauncherSettings& s = m->settings;
  // The order is Nearest, Linear, Sharp fractional and back. Sharp is tested first, as in the
  // label, so settings with both flags set count as sharp and go to Nearest with both cleared.
  if (s.sharp_fractional) {
    s.sharp_fractional = 0;
    s.linear_filter = 0;
  } else if (s.linear_filter) {
    s.sharp_fractional = 1;
    s.linear_filter = 0;
  } else {
    s.linear_filter = 1;
  }
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  if (m && m->affine_filter_offered) toggle(&m->settings.affine_filter);
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m && m->widescreen_offered) toggle(&m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (m && m->adaptive_view_offered) toggle(&m->settings.adaptive_view);
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (!m) return;
  LauncherSettings& s = m->settings;
  // Without host labels and without a mask, the widescreen flag alone picks the shape. The cycle
  // is then Native, 16:9 fixed, Adaptive, passing over what is not offered.
  const bool simple = !aspect_labels_given(m) && m->aspect_mask == 0;
  // Adaptive is the last stop, so leaving it restarts the cycle. The fixed shape has to be reset
  // here, because an aspect index keeps its old value while the adaptive view is on.
  if (adaptive_on(m)) {
    s.adaptive_view = 0;
    if (simple) {
      s.widescreen = 0;
    } else {
      s.aspect_index = 0;
    }
    return;
  }
  if (simple) {
    if (m->widescreen_offered && s.widescreen == 0) {
      s.widescreen = 1;
    } else {
      s.widescreen = 0;
      if (m->adaptive_view_offered) s.adaptive_view = 1;
    }
    return;
  }
  // Past the last offered aspect comes the adaptive view, or the first aspect again.
  int32_t next = -1;
  if (aspect_labels_given(m)) {
    // The mask is not consulted for host labels. With three labels, index 1 leads to 2, while
    // index 2 gives 3, which is out of range and leaves next at -1, the sign that the end was
    // reached.
    const int64_t i = int64_t(s.aspect_index) + 1;
    if (i >= 0 && i < m->aspect_label_count) next = int32_t(i);
  } else if (s.aspect_index < 0) {
    next = 0;
  } else {
    // With a mask of 4, index 0 passes over 1 and takes 2; from 2 the loop does not run and the
    // end is reached.
    for (int32_t i = s.aspect_index + 1; i <= 2 && next < 0; ++i) {
      if (launcher_model_aspect_offered(m, i)) next = i;
    }
  }
  if (next >= 0) {
    s.aspect_index = next;
  } else if (m->adaptive_view_offered) {
    s.adaptive_view = 1;
  } else {
    s.aspect_index = 0;
  }
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (!m) return;
  LauncherSettings& s = m->settings;
  // With the adaptive view on, the aspect can be changed in a window but not in fullscreen.
  if (adaptive_on(m) && s.fullscreen != 0) return;
  if (aspect_labels_given(m)) {
    s.aspect_index = next_index(s.aspect_index, m->aspect_label_count);
    return;
  }
  if (m->aspect_mask == 0) return;
  // 0 -> 1 -> 2 -> 0, passing over what is not offered; 4:3 always is.
  int32_t v = s.aspect_index;
  // Takes at least one step and is sure to end, since index 0 is accepted whatever the mask. With
  // a mask of 2, index 1 tries 2, finds it missing and settles on 0.
  do {
    v = (v < 0 || v == 0) ? 1 : (v == 1 ? 2 : 0);
  } while (!launcher_model_aspect_offered(m, v));
  s.aspect_index = v;
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (!m || !has_list(m->display_layout_labels, m->display_layout_count)) return;
  m->settings.display_layout_index =
      next_index(m->settings.display_layout_index, m->display_layout_count);
}

void launcher_model_ws_cells_delta(LauncherModel* m, int32_t delta) {
  if (!m || !m->profile || !m->profile->widescreen_cells_offered) return;
  // Zero means the default of 8 cells, as in the label, so a first step of +1 gives 9. The sum is
  // made in 64 bits and then held to 1..16.
  const int32_t cells = m->settings.widescreen_cells == 0 ? 8 : m->settings.widescreen_cells;
  const int64_t v = int64_t(cells) + delta;
  m->settings.widescreen_cells = int32_t(v < 1 ? 1 : (v > 16 ? 16 : v));
}

void launcher_model_cycle_window_size(LauncherModel* m) {
  if (m) m->settings.window_width = next_in(kLmWindowWidths, m->settings.window_width, 1280);
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (!m) return;
  int32_t& r = m->settings.renderer_index;
  if (has_list(m->renderer_labels, m->renderer_count)) {
    const int32_t n = m->renderer_count;
    // The second modulo brings a negative index into range: with n = 3 and r = -5, -4 % 3 is -1,
    // and (-1 + 3) % 3 is 2.
    r = int32_t(((int64_t(r) + 1) % n + n) % n);
  } else {
    r = r == 0 ? 1 : 0;
  }
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
  if (!m) return;
  int32_t& v = m->settings.supersampling;
  // Zero and below are labelled "1x", so the press has to show 2. A value above 4 is labelled "4x"
  // and goes to 1, just as 4 does.
  v = v <= 0 ? 2 : next_in(kSupersampling, v, 1);
}

void launcher_model_cycle_aa(LauncherModel* m) {
  if (m) m->settings.antialiasing = next_in(kAntialiasing, m->settings.antialiasing, 0);
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (m) toggle(&m->settings.texture_filter);
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (m && m->fmv_filter_offered) {
    m->settings.fmv_filter = next_in(kFmvFilters, m->settings.fmv_filter, 1);
  }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (!m || !m->shaders_offered) return;
  // A path too long for the field is cut. A null or empty path clears it and leaves the renderer
  // as it was.
  lm_copy_text(m->settings.shader_path, sizeof m->settings.shader_path, path);
  // Shaders run only in the OpenGL presenter.
  if (m->settings.shader_path[0]) m->settings.renderer_index = 1;
}

void launcher_model_clear_shader_path(LauncherModel* m) {
  if (m && m->shaders_offered) m->settings.shader_path[0] = 0;
}

void launcher_model_toggle_geometry_correction(LauncherModel* m) {
  if (m) toggle(&m->settings.geometry_correction);
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
  if (m) toggle(&m->settings.perspective_texturing);
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (m) m->settings.screen_kind = next_index(m->settings.screen_kind, lm_screen_kind_count(m));
}

void launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (m) toggle(&m->settings.frame_interpolation);
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
  if (m) m->settings.interp_fps = next_in(kLmInterpRates, m->settings.interp_fps, 90);
}

void launcher_model_cycle_vsync(LauncherModel* m) {
  // A value outside the cycle is labelled "On", so the press moves it to 2, "Off".
  if (m && m->vsync_offered) m->settings.vsync = next_in(kVsyncModes, m->settings.vsync, 2);
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (!m) return;
  int32_t& v = m->settings.fullscreen;
  // Agrees with the clamped label: -3 reads "Off" and goes to 1, while 7 reads "Exclusive" and
  // goes to 0.
  v = v < 0 ? 1 : (v == 0 ? 1 : (v == 1 ? 2 : 0));
}

void launcher_model_toggle_fullscreen(LauncherModel* m) {
  // Exclusive also goes to Off, and the next press gives Borderless, so this switch never returns
  // to Exclusive.
  if (m) m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}

// ---- Audio, system and input ----

void launcher_model_cycle_freq(LauncherModel* m) {
  if (m) m->settings.audio_rate = next_in(kAudioRates, m->settings.audio_rate, 32000);
}

void launcher_model_volume_delta(LauncherModel* m, int32_t delta) {
  if (!m) return;
  // Added in 64 bits, then held to 0..100: 95 plus 10 gives 100.
  const int64_t v = int64_t(m->settings.volume) + delta;
  m->settings.volume = int32_t(v < 0 ? 0 : (v > 100 ? 100 : v));
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m) toggle(&m->settings.spu_hq);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m && m->rewind_offered) toggle(&m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  if (m && m->rewind_offered) {
    // A depth outside the list is labelled 50, so the press moves on to 100. The interval works
    // the same way, from a shown 15 to 30.
    m->settings.rewind_depth = next_in(kLmRewindDepths, m->settings.rewind_depth, 100);
  }
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (m && m->rewind_offered) {
    m->settings.rewind_interval = next_in(kLmRewindIntervals, m->settings.rewind_interval, 30);
  }
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (m) toggle(&m->settings.skip_fmv);
}

void launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (m) toggle(&m->settings.turbo_loads);
}

void launcher_model_cycle_language(LauncherModel* m) {
  if (m && has_list(m->language_labels, m->language_count)) {
    m->settings.language_index = next_index(m->settings.language_index, m->language_count);
  }
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (!m) return;
  // Rounds down to a step of 5 before moving: 12 becomes 10 and goes to 15. At 50 the cycle
  // returns to 0.
  const int32_t rounded = clamp_deadzone_pct(m) / 5 * 5;
  const int32_t v = rounded == 50 ? 0 : rounded + 5;
  m->settings.player_deadzone[0] = v;
  m->settings.player_deadzone[1] = v;
}

// ---- Queries ----

bool launcher_model_aspect_offered(const LauncherModel* m, int32_t index) {
  if (!m) return false;
  // Index 0 needs no bit, and a mask of 6 offers both others. The range is checked before the
  // shift, so a stray index never becomes a shift count.
  return index == 0 || ((index == 1 || index == 2) && (m->aspect_mask & (1u << index)));
}

bool launcher_model_geometry_correction_inert(const LauncherModel* m) {
  // True when the correction is switched on but supersampling is at 1x, stored as 1, 0 or less.
  return m && m->settings.geometry_correction && m->settings.supersampling < 2;
}

// ---- Labels ----

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  const LauncherSettings& s = view_of(m)->settings;
  if (s.sharp_fractional) return "Sharp fractional";
  return s.linear_filter ? "Linear" : "Nearest";
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
  m = view_of(m);
  // The tests follow the branches of launcher_model_cycle_view_mode; a change in one needs the
  // same change in the other.
  if (adaptive_on(m)) return "Adaptive";
  if (aspect_labels_given(m)) {
    return list_entry(m->aspect_labels, m->aspect_label_count, m->settings.aspect_index);
  }
  if (m->aspect_mask != 0) return builtin_aspect_label(m->settings.aspect_index);
  return m->settings.widescreen ? "16:9 fixed" : "Native";
}

// Unlike the view mode label, this names the fixed aspect even while the adaptive view is on.
const char* launcher_model_aspect_label(const LauncherModel* m) {
  m = view_of(m);
  if (aspect_labels_given(m)) {
    return list_entry(m->aspect_labels, m->aspect_label_count, m->settings.aspect_index);
  }
  return builtin_aspect_label(m->settings.aspect_index);
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  m = view_of(m);
  if (!has_list(m->display_layout_labels, m->display_layout_count)) return "Default";
  return list_entry(m->display_layout_labels, m->display_layout_count,
                    m->settings.display_layout_index);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char buf[16];
  const int32_t cells = view_of(m)->settings.widescreen_cells;
  snprintf(buf, sizeof buf, "%d cells", cells == 0 ? 8 : lm_clamp(cells, 1, 16));
  return buf;
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char buf[32];
  const LauncherSettings& s = view_of(m)->settings;
  // A width of zero or less reads as 960. Multiplying before dividing keeps precision: 1280 gives
  // 960 at 4:3, 720 at 16:9 and 548 at 21:9, rounded down.
  const int64_t w = s.window_width > 0 ? s.window_width : 960;
  int64_t h = w * 3 / 4;
  switch (lm_clamp(s.aspect_index, 0, 2)) {
    case 1:
      h = w * 9 / 16;
      break;
    case 2:
      h = w * 9 / 21;
      break;
  }
  snprintf(buf, sizeof buf, "%lld \u00D7 %lld", static_cast<long long>(w),
           static_cast<long long>(h));
  return buf;
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  m = view_of(m);
  const int32_t r = m->settings.renderer_index;
  // The host's list comes first, then the profile's names, then the built-in pair. The profile's
  // list is read at 0 or 1 only, so it needs two entries, and any nonzero index means the second.
  if (has_list(m->renderer_labels, m->renderer_count)) {
    return list_entry(m->renderer_labels, m->renderer_count, r);
  }
  const char* const* names = m->profile ? m->profile->renderer_names : nullptr;
  if (names) {
    const char* s = names[r != 0 ? 1 : 0];
    return s ? s : "";
  }
  return r == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char buf[24];
  const int32_t v = view_of(m)->settings.supersampling;
  if (v <= 1) return "1x";
  snprintf(buf, sizeof buf, "%dx", v > 4 ? 4 : v);
  return buf;
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  switch (view_of(m)->settings.antialiasing) {
    case 0:
      return "Off";
    case 2:
      return "2x";
    case 4:
      return "4x";
    case 8:
      return "8x";
  }
  return "On";
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  return view_of(m)->settings.texture_filter ? "Bilinear" : "Nearest";
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  switch (view_of(m)->settings.fmv_filter) {
    case 1:
      return "Nearest";
    case 2:
      return "Bilinear";
    case 3:
      return "Sharp";
  }
  // Both 4 and an unknown value read "Bicubic", and a press takes either to "Nearest".
  return "Bicubic";
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  m = view_of(m);
  return list_entry(screen_kind_names(m), lm_screen_kind_count(m), m->settings.screen_kind);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char buf[24];
  const int32_t fps = view_of(m)->settings.interp_fps;
  if (fps == 0) return "Display refresh";
  snprintf(buf, sizeof buf, "%d fps", fps);
  return buf;
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  static char buf[16];
  const int32_t v = view_of(m)->settings.rewind_depth;
  // Replaces an unknown depth in the text only; the stored value stays until a press or a
  // normalisation changes it.
  snprintf(buf, sizeof buf, "%d", lm_one_of(v, kLmRewindDepths) ? v : 50);
  return buf;
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char buf[16];
  const int32_t v = view_of(m)->settings.rewind_interval;
  snprintf(buf, sizeof buf, "%d", lm_one_of(v, kLmRewindIntervals) ? v : 15);
  return buf;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  switch (view_of(m)->settings.vsync) {
    case 2:
      return "Off";
    case 3:
      return "Adaptive";
  }
  return "On";
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  return kFullscreenNames[lm_clamp(view_of(m)->settings.fullscreen, 0, 2)];
}

const char* launcher_model_language_label(const LauncherModel* m) {
  m = view_of(m);
  // An empty text goes with launcher_model_cycle_language doing nothing when there are no
  // languages.
  if (!has_list(m->language_labels, m->language_count)) return "";
  return list_entry(m->language_labels, m->language_count, m->settings.language_index);
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char buf[8];
  // Shows the limited value without rounding, so a stored 12 reads "12%" until a press moves it to
  // 15. The limit of 50 also keeps the text within the small buffer.
  snprintf(buf, sizeof buf, "%d%%", clamp_deadzone_pct(view_of(m)));
  return buf;
}
