// The controller-configuration view: the player's input source with the pad's name and
// deadzone, the optional mouse, motion and light-gun sections, the 3D-camera keys, the button
// bindings (PlayStation pad or keyboard tables, or the other families' grid) and the host
// shortcuts. Clicking a binding only arms a capture in the model; the frame loop feeds it the
// next input and ends it, so every frame reads the capture state back to show who listens.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_settings.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

const ImGuiChildFlags kSection = ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY;
// Also compared against: psx_key_table treats an alternate label equal to this text as no binding,
// so a change here must match the labels the model holds.
const char* const kUnbound = "(unbound)";
// How long "Input Profile Saved!" stays after a save.
const double kSavedShown = 2.5;

// Indexed by camera action, in step with kPadDefaults; a new action needs an entry in both, at the
// same place.
const char* const kActionLabels[LAUNCHER_CAMERA_ACTIONS] = {
    "Look up",  "Look down", "Look left",       "Look right",      "Roll left",  "Roll right",
    "Zoom in",  "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
const char* const kPadDefaults[LAUNCHER_CAMERA_ACTIONS] = {
    "Right stick up", "Right stick down", "Right stick left", "Right stick right", "-", "-",
    "-",              "-",                "-",                "-",                 "-", "-"};

// Set by the Rename button and cleared by the dialog, which opens its popup whenever this is true
// and the popup is not already showing.
bool s_rename_open = false;
char s_rename_buf[64];
double s_profile_saved_until = 0.0;
double s_kb_profile_saved_until = 0.0;

float metric(const LauncherTheme* t, int i, float fallback) {
  return t && t->metrics[i] > 0.0f ? t->metrics[i] : fallback;
}

// Zero-based, and clamped so that an out-of-range config_player cannot index past the per-player
// arrays. The launcher_binds calls take the one-based p + 1 instead.
int32_t current_player(const LauncherModel* m) {
  return std::clamp(m->config_player, 0, LAUNCHER_MAX_PLAYERS - 1);
}

// Decides between the PlayStation pad and keyboard tables: a gamepad source without a stored GUID
// is not enough and gets the keyboard one.
bool has_guid_pad(const LauncherModel* m, int32_t p) {
  return m->settings.player_source[p] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[p][0];
}

const char* or_unbound(const char* label) { return label && label[0] ? label : kUnbound; }

// Codes of 0 and below mean unbound; SDL gives an empty name for a code it does not know, which is
// shown the same way.
const char* scancode_label(int32_t code) {
  if (code <= 0) return kUnbound;
  const char* name = SDL_GetScancodeName(SDL_Scancode(code));
  return name && name[0] ? name : kUnbound;
}

// A button that reads as listening: the accent fill in every state.
bool listening_button(const LauncherTheme* th, bool listening, const char* label, ImVec2 size) {
  // The flag is fixed at the call, so the three pushes and three pops balance even if the caller
  // starts a capture on the click.
  if (listening) {
    ImGui::PushStyleColor(ImGuiCol_Button, tcol(th, 7));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, tcol(th, 7));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, tcol(th, 7));
  }
  const bool pressed = ImGui::Button(label, size);
  if (listening) ImGui::PopStyleColor(3);
  return pressed;
}

void row_label(const LauncherTheme* th, const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(tcol(th, 12), "%s", text);
  ImGui::SameLine(0.0f, metric(th, 2, 16.0f));
}

// A cell's row label, then the cursor `w` points from the cell's start on the same line.
void label_then_offset(const LauncherTheme* th, const char* name, float w) {
  // Taken before the label is drawn, because SetCursorPosX places the button absolutely in the
  // window. A label wider than w would run under the button, so callers measure their names first.
  const float x0 = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(tcol(th, 12), "%s", name);
  ImGui::SameLine();
  ImGui::SetCursorPosX(x0 + w);
}

// A button at the right edge of the content region, `min_w` wide or as wide as its text needs.
bool right_button(const char* label, float min_w) {
  // Text width plus padding, but at least min_w: with a horizontal FramePadding of 16, text 80
  // wide needs 112 and gets the minimum 120, while text 110 wide gets 142. The final true leaves
  // out what follows ##.
  const float w = std::max(min_w, ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - w);
  return ImGui::Button(label, ImVec2(w, 0));
}

// The pad the player holds is still pressed or deflected: the click's own input must not be
// taken as the binding, so the capture first waits for the pad to come to rest.
void wait_for_release_if_held(LauncherModel* m, int32_t p) {
  // Must follow the call that begins the capture, since it does nothing without capture_active.
  // The flag delays single captures as well as map-all; the frame loop clears it once the pad is
  // at rest.
  const int32_t pad = m->pad_instance_id[p];
  if (m->capture_active && pad && !launcher_input_gamepad_at_rest(pad)) m->map_all_wait_rest = 1;
}

const char* button_name(const LauncherModel* m, int32_t id) {
  const LauncherSystemProfile* pr = m->profile;
  // Ids outside the profile's table give "?" rather than reading past it; psx_grid relies on this
  // when it measures all LAUNCHER_MAX_BUTTONS ids.
  if (!pr || !pr->pad_buttons || id < 0 || id >= pr->button_count) return "?";
  return pr->pad_buttons[id].label ? pr->pad_buttons[id].label : "?";
}

// ---- Source section ----

void rename_dialog(LauncherModel* m, int32_t p) {
  const char* title = tr("Rename Gamepad");
  // OpenPopup and BeginPopupModal must be called at the same ID level, so the button only sets the
  // flag and the popup is opened here.
  if (s_rename_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title, &s_rename_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(tr("Display name for this gamepad:"));
  ImGui::SetNextItemWidth(320);
  const bool enter = ImGui::InputText("##rename_pad", s_rename_buf, sizeof s_rename_buf,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) s_rename_open = false;
  ImGui::SameLine();
  const bool empty = s_rename_buf[0] == '\0';
  ImGui::BeginDisabled(empty);
  const bool ok = ImGui::Button("OK", ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter gets past the disabled OK button, so emptiness is tested again here.
  if ((ok || enter) && !empty) {
    launcher_binds_rename_psx_gamepad(m, p + 1, s_rename_buf);
    s_rename_open = false;
  }
  // One exit for Cancel, OK and the title bar's close button; CloseCurrentPopup works only between
  // the begin and end of the popup.
  if (!s_rename_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void source_section(LauncherModel* m, const LauncherTheme* th, int32_t p, bool psx) {
  ImGui::BeginChild("cfg_src", ImVec2(0, 0), kSection);
  ImGui::TextColored(tcol(th, 10), "%s %d", tr("CONTROLLER - PLAYER"), int(p + 1));
  row_label(th, tr("Input source"));
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##csrc", tr(launcher_model_player_src_label(m, p)))) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  if (psx) {
    const bool pad = has_guid_pad(m, p);
    ImGui::SameLine();
    // Both buttons act on a stored pad, so they are greyed without one. The dialog is drawn after
    // EndDisabled, so it stays usable.
    ImGui::BeginDisabled(!pad);
    if (ImGui::Button(tr("Rename Gamepad"))) {
      // The %.63s leaves room for the terminator in the 64-byte buffer, cutting a longer name.
      std::snprintf(s_rename_buf, sizeof s_rename_buf, "%.63s", m->pad_name[p]);
      s_rename_open = true;
    }
    if (right_button(tr("Delete Gamepad"), 130.0f)) launcher_binds_delete_psx_gamepad(m, p + 1);
    ImGui::EndDisabled();
    rename_dialog(m, p);
  }
  row_label(th, tr("Deadzone"));
  int32_t delta = 0;
  stepper("dz", m->settings.player_deadzone[p], "%", &delta);
  if (delta) launcher_model_deadzone_delta(m, p, delta);
  ImGui::EndChild();
}

// ---- PlayStation tables ----

// The three-column grid of the 24 buttons in kPsxGamepadBindOrder, with the widest name
// setting the label column; `cell` draws the binding button of one button id at the cursor.
template <typename Cell>
void psx_grid(const LauncherModel* m, const LauncherTheme* th, const char* id, Cell cell) {
  // The label column fits the widest button name plus 20, and never drops below 90.
  float w = 90.0f;
  for (int32_t i = 0; i < LAUNCHER_MAX_BUTTONS; ++i)
    w = std::max(w, ImGui::CalcTextSize(button_name(m, i)).x + 20.0f);
  if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit)) return;
  // Label width w, the 140-wide binding button and a gap of 16.
  for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 140.0f + w + 16.0f);
  for (int r = 0; r < 8; ++r) {
    ImGui::TableNextRow();
    for (int c = 0; c < 3; ++c) {
      ImGui::TableNextColumn();
      // The order table is read column by column, eight entries each: row 2 of column 1 is entry 2
      // + 8 * 1 = 10.
      const int32_t b = kPsxGamepadBindOrder[r + 8 * c];
      // Names may repeat, as with "?", so the button id keeps the cells' ImGui ids apart.
      ImGui::PushID(int(b));
      label_then_offset(th, button_name(m, b), w);
      cell(b);
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
}

const char* map_all_suffix(const LauncherModel* m) { return m->map_all_active ? " \xE2\x80\x94 Map All" : ""; }

const char* captured_name(const LauncherModel* m) {
  // The grid holds 24 buttons, so a higher index has no name to show.
  return m->capture_index > 23 ? "?" : button_name(m, m->capture_index);
}

void saved_line(const LauncherTheme* th, double until) {
  if (ImGui::GetTime() < until) ImGui::TextColored(tcol(th, 10), "Input Profile Saved!");
}

// Map All, Reset to Defaults and the right-aligned Save Profile under either table.
void table_footer(LauncherModel* m, int32_t p, bool pad_table) {
  if (ImGui::Button("Map All Bindings")) {
    launcher_model_begin_map_all(m);
    if (pad_table) wait_for_release_if_held(m, p);
  }
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
  if (right_button("Save Profile", 120.0f)) {
    // Each table has its own timer, so a pad save is not announced under the keyboard table.
    double& until = pad_table ? s_profile_saved_until : s_kb_profile_saved_until;
    if (pad_table)
      launcher_binds_save_psx_gamepad(m, p + 1);
    else
      launcher_binds_save_psx_keyboard(m, p + 1);
    until = ImGui::GetTime() + kSavedShown;
  }
}

void psx_pad_table(LauncherModel* m, const LauncherTheme* th, int32_t p) {
  ImGui::TextColored(tcol(th, 10), "GAMEPAD BINDINGS - PLAYER %d", int(p + 1));
  psx_grid(m, th, "psx_pad_binds", [&](int32_t b) {
    const bool listening = m->capture_active && m->capture_from_pad && m->capture_index == b;
    const char* text = listening ? (m->map_all_wait_rest ? "[ release button... ]" : "[ press a button... ]")
                                 : or_unbound(m->pad_label[p][b]);
    char label[96];
    std::snprintf(label, sizeof label, "%s##%s", text, button_name(m, b));
    if (listening_button(th, listening, label, ImVec2(140, 0))) {
      // A click on one button ends a running map-all. Both flags are cleared before the capture
      // begins, since wait_for_release_if_held may set the wait flag again straight after.
      m->map_all_active = 0;
      m->map_all_wait_rest = 0;
      launcher_model_begin_pad_capture(m, b);
      wait_for_release_if_held(m, p);
    }
  });
  table_footer(m, p, true);
  if (m->capture_active && m->capture_from_pad && !m->capture_is_assist) {
    if (m->map_all_wait_rest)
      ImGui::TextColored(tcol(th, 14), "Release Button (Esc cancels)%s", map_all_suffix(m));
    else
      ImGui::TextColored(tcol(th, 14), "Map an input to %s (Esc cancels)%s", captured_name(m), map_all_suffix(m));
  }
  saved_line(th, s_profile_saved_until);
}

void psx_key_table(LauncherModel* m, const LauncherTheme* th, int32_t p) {
  ImGui::TextColored(tcol(th, 10), "KEYBOARD BINDINGS - PLAYER %d", int(p + 1));
  ImGui::SameLine();
  ImGui::TextColored(tcol(th, 12), "  (right-click a bind for an alternate)");
  psx_grid(m, th, "psx_key_binds", [&](int32_t b) {
    // capture_index is shared by pad, key and shortcut captures, so the source and assist flags
    // must be tested too, or a shortcut capture with the same number would light up this button.
    const bool listening = m->capture_active && !m->capture_from_pad && !m->capture_is_assist &&
                           m->capture_index == b;
    const char* text = listening ? (m->capture_slot == 1 ? "[ press an alt... ]" : "[ press a key... ]")
                                 : or_unbound(m->kb_label[p][b]);
    char label[96];
    std::snprintf(label, sizeof label, "%s##%s", text, button_name(m, b));
    if (listening_button(th, listening, label, ImVec2(140, 0))) {
      m->map_all_active = 0;
      launcher_model_begin_capture_slot(m, b, 0);
    }
    const char* alt = m->kb_alt_label[p][b];
    const bool alt_bound = alt[0] && std::strcmp(alt, kUnbound) != 0;
    if (alt_bound && !listening) {
      // The rectangle and the hover tests below refer to the last item drawn, so they have to
      // follow the binding button with no other widget between.
      const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(hi.x - 6.0f, lo.y + 6.0f), 2.5f, tu32(th, 10));
    }
    // Acts on release: the right button's press has by then gone to ImGui, so it cannot be taken
    // as the alternate, for route_keyboard binds on mouse-down events.
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
      m->map_all_active = 0;
      launcher_model_begin_capture_slot(m, b, 1);
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) {
      if (alt_bound)
        ImGui::SetTooltip("Alternate: %s\nRight-click to rebind it (key or mouse button)", alt);
      else
        ImGui::SetTooltip("No alternate bound\nRight-click to set one (key or mouse button)");
    }
  });
  table_footer(m, p, false);
  if (m->capture_active && !m->capture_from_pad && !m->capture_is_assist)
    ImGui::TextColored(tcol(th, 14), "Map %s to %s (Esc cancels)%s", captured_name(m),
                       m->capture_slot == 1 ? "an alternate key / mouse button" : "a key", map_all_suffix(m));
  saved_line(th, s_kb_profile_saved_until);
}

// ---- Other families ----

void family_bindings(LauncherModel* m, const LauncherTheme* th, int32_t p) {
  // With a host table the bindings are raw codes in m->settings, labelled here and reset through
  // the model; otherwise ready-made labels come from the model and launcher_binds does the reset.
  const bool host_table = m->assist_offered != 0;
  const bool multi_slot = !host_table && launcher_ui_binding_slots(m) >= 2;
  if (multi_slot) launcher_binds_refresh(m);
  const bool wants_pad = launcher_binds_wants_pad_capture(m, p + 1) != 0;
  // Besides the heading, this decides whether each key button gets a pad button beside it.
  const bool input_heading = host_table || (m->profile && m->profile->pad_bindings);
  if (input_heading)
    ImGui::TextColored(tcol(th, 10), "INPUT BINDINGS - PLAYER %d", int(p + 1));
  else if (wants_pad)
    ImGui::TextColored(tcol(th, 10), "CONTROLLER BINDINGS");
  else
    ImGui::TextColored(tcol(th, 10), "KEYBOARD BINDINGS - PLAYER %d", int(p + 1));

  // Capped at LAUNCHER_MAX_BUTTONS, so i stays within the per-button tables.
  const int32_t n = int32_t(std::min<uint32_t>(launcher_model_active_button_count(m, p), LAUNCHER_MAX_BUTTONS));
  float w = 70.0f;
  for (int32_t i = 0; i < n; ++i) w = std::max(w, ImGui::CalcTextSize(button_name(m, i)).x + 20.0f);
  const bool two = multi_slot || input_heading;
  const float button_w = two ? 118.0f : 160.0f;
  // With two buttons per cell, 2 * 118 + 6 between them + 16 of gap make 258; with one, 160 + 10
  // make 170.
  const float col_w = two ? w + 258.0f : w + 170.0f;
  // As many columns as fit, from 1 to 4: w = 70 with two buttons gives 328, so 1000 available
  // yields 3. The lower bound matters, because a table needs at least one column.
  const int cols = std::clamp(int(ImGui::GetContentRegionAvail().x / col_w), 1, 4);
  const int32_t slots = std::clamp(launcher_ui_binding_slots(m), 1, 2);
  const bool keyboard_capture = m->capture_active && !m->capture_from_pad && !m->capture_is_assist;
  const bool pad_capture = m->capture_active && m->capture_from_pad && !m->capture_is_assist;

  if (n > 0 && ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < cols; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, col_w);
    // TableNextColumn starts a new row after the last column, so ids run across the rows here, not
    // down the columns as in psx_grid.
    for (int32_t i = 0; i < n; ++i) {
      ImGui::TableNextColumn();
      ImGui::PushID(int(i));
      const char* name = button_name(m, i);
      label_then_offset(th, name, w);
      char label[96];
      if (multi_slot) {
        for (int32_t s = 0; s < slots; ++s) {
          if (s) ImGui::SameLine(0.0f, 6.0f);
          const bool listening = keyboard_capture && m->capture_index == i && m->capture_slot == s;
          const char* text = listening ? (wants_pad ? "[ press a key / pad... ]" : "[ press a key... ]")
                                       : or_unbound(s == 0 ? m->kb_label[p][i] : m->kb_alt_label[p][i]);
          std::snprintf(label, sizeof label, "%s##%s_slot%d", text, name, int(s));
          if (listening_button(th, listening, label, ImVec2(button_w, 0))) launcher_model_begin_capture_slot(m, i, s);
        }
      } else {
        const bool listening = keyboard_capture && m->capture_index == i;
        const char* text = listening    ? "[ press a key... ]"
                           : host_table ? scancode_label(m->settings.kb_binds[p][i])
                                        : or_unbound(m->kb_label[p][i]);
        std::snprintf(label, sizeof label, "%s##%s_key", text, name);
        if (listening_button(th, listening, label, ImVec2(button_w, 0))) launcher_model_begin_capture(m, i);
        if (input_heading) {
          ImGui::SameLine(0.0f, 6.0f);
          const bool pad_listening = pad_capture && m->capture_index == i;
          char pad[48];
          if (pad_listening)
            std::snprintf(pad, sizeof pad, "[ press a button... ]");
          else if (host_table)
            settings_pad_label(m->settings.pad_binds[p][i], pad, sizeof pad);
          else
            std::snprintf(pad, sizeof pad, "%s", or_unbound(m->pad_label[p][i]));
          std::snprintf(label, sizeof label, "%s##%s_pad", pad, name);
          if (listening_button(th, pad_listening, label, ImVec2(button_w, 0))) launcher_model_begin_pad_capture(m, i);
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // The model call takes the zero-based player, the launcher_binds one the one-based number.
  if (ImGui::Button("Reset to Defaults")) {
    if (host_table)
      launcher_model_reset_player_bindings(m, p);
    else
      launcher_binds_reset_player(m, p + 1);
  }
  if (m->capture_active && !m->capture_is_assist) ImGui::TextColored(tcol(th, 14), "Listening... (Esc cancels)");
}

// ---- 3D camera and host shortcuts ----

bool camera_feature_enabled(const LauncherModel* m) {
  const TrelvikLauncherCModProvider* pv = m->mod_provider;
  // A missing provider, or one without both functions, means no camera features, so the section is
  // simply not shown.
  if (!pv || !pv->feature_count || !pv->feature_get) return false;
  const int32_t count = pv->feature_count(pv->context);
  // One enabled feature with the flag is enough. f is cleared for each query so nothing from the
  // previous feature is left in it, and being static it makes this function unfit for use from
  // several threads.
  for (int32_t i = 0; i < count; ++i) {
    static TrelvikLauncherCModFeature f;  // 4 KiB: kept off the stack
    std::memset(&f, 0, sizeof f);
    // reserved_a carries the feature's camera-controls flag.
    if (pv->feature_get(pv->context, i, &f) && f.enabled && f.reserved_a) return true;
  }
  return false;
}

void camera_section(LauncherModel* m, const LauncherTheme* th) {
  // Called in each frame ahead of the rows, which read camera_label from the model.
  launcher_binds_refresh_camera(m);
  ImGui::BeginChild("cfg_camera", ImVec2(0, 0), kSection);
  eyebrow("3D CAMERA");
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(tcol(th, 12), "%s",
                     "Active while the enabled Voxel mod is running. Right-stick look is the gamepad "
                     "default; keyboard actions use the numpad.");
  ImGui::PopTextWrapPos();
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int32_t i = 0; i < LAUNCHER_CAMERA_ACTIONS; ++i) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(kActionLabels[i]);
      ImGui::TableNextColumn();
      const bool listening = m->camera_capture_active && m->camera_capture_index == i;
      char label[64];
      // The index after ## keeps rows with the same visible text apart, such as two unbound
      // actions.
      std::snprintf(label, sizeof label, "%s##cam%d", listening ? "[ press a key... ]" : m->camera_label[i], int(i));
      if (listening_button(th, listening, label, ImVec2(-FLT_MIN, 0))) launcher_model_begin_camera_capture(m, i);
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(tcol(th, 12), "%s", kPadDefaults[i]);
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Reset Camera Bindings")) launcher_binds_reset_camera(m);
  if (m->camera_capture_active) ImGui::TextColored(tcol(th, 14), "Listening... (Esc cancels)");
  ImGui::EndChild();
}

void host_shortcuts_section(LauncherModel* m, const LauncherTheme* th) {
  ImGui::BeginChild("cfg_assist_binds", ImVec2(0, 0), kSection);
  const bool assist = m->assist_tools_offered != 0;
  ImGui::TextColored(tcol(th, 10), "%s", assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
  ImGui::SameLine();
  ImGui::TextColored(tcol(th, 12), "%s", assist ? "(global; requires Assist Tools)" : "(keyboard and controller)");
  // True only for shortcut captures, so an ordinary button capture with the same index lights no
  // row here.
  const bool capturing = m->capture_active && m->capture_is_assist;
  if (ImGui::BeginTable("controller_assist_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    // Keeps i inside the LAUNCHER_ASSIST_ACTIONS entries and treats a negative count as none.
    const int32_t n = std::clamp(m->assist_count, 0, int32_t(LAUNCHER_ASSIST_ACTIONS));
    for (int32_t i = 0; i < n; ++i) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      // A missing list or label leaves the action cell blank, but the row and its bindings stay
      // usable, and ImGui is not handed a null string.
      ImGui::TextUnformatted(m->assist_labels && m->assist_labels[i] ? m->assist_labels[i] : "");
      ImGui::TableNextColumn();
      char label[96];
      const bool kb_here = capturing && !m->capture_from_pad && m->capture_index == i;
      std::snprintf(label, sizeof label, "%s##akb%d",
                    kb_here ? "[ key... ]" : scancode_label(m->settings.assist_kb_binds[i]), int(i));
      // The last argument picks the device: 0 waits for a key, 1 below for a pad input, which
      // route_gamepad_assist turns into the code shown in that column.
      if (ImGui::Button(label, ImVec2(-FLT_MIN, 0))) launcher_model_begin_assist_capture(m, i, 0);
      ImGui::TableNextColumn();
      const bool pad_here = capturing && m->capture_from_pad && m->capture_index == i;
      char pad[48];
      if (pad_here)
        std::snprintf(pad, sizeof pad, "[ button... ]");
      else
        settings_pad_label(m->settings.assist_pad_binds[i], pad, sizeof pad);
      std::snprintf(label, sizeof label, "%s##apad%d", pad, int(i));
      if (ImGui::Button(label, ImVec2(-FLT_MIN, 0))) launcher_model_begin_assist_capture(m, i, 1);
    }
    ImGui::EndTable();
  }
  if (capturing) ImGui::TextColored(tcol(th, 14), "Listening... (Esc cancels)");
  ImGui::EndChild();
}

}  // namespace

// SDL's own name is returned unless the table has a shorter one: leftshoulder becomes l1, while a
// stays a. A button SDL does not know reads "button".
const char* settings_pad_button_label(int32_t button) {
  const char* s = SDL_GetGamepadStringForButton(SDL_GamepadButton(button));
  if (!s || !s[0]) return "button";
  static const struct {
    const char* sdl;
    const char* shown;
  } kShort[] = {{"back", "select"},
                {"leftstick", "l3"},
                {"rightstick", "r3"},
                {"leftshoulder", "l1"},
                {"rightshoulder", "r1"}};
  for (const auto& k : kShort)
    if (std::strcmp(s, k.sdl) == 0) return k.shown;
  return s;
}

// Decodes the pad codes that route_gamepad_assist builds. 10 is button 9, shown as l1; 109 is axis
// (109 - 100) / 2 = 4 with an odd code, shown as lefttrigger+; 1017 has mask 17, bits 0 and 4,
// shown as a + select. A null out or zero size does nothing.
void settings_pad_label(int32_t code, char* out, size_t size) {
  if (!out || !size) return;
  char text[96];
  if (code <= 0) {
    std::snprintf(text, sizeof text, "%s", kUnbound);
  } else if (code < 100) {
    std::snprintf(text, sizeof text, "%s", settings_pad_button_label(code - 1));
  } else if (code < 1000) {
    const char* axis = SDL_GetGamepadStringForAxis(SDL_GamepadAxis((code - 100) / 2));
    // 100 is even, so the code's own parity gives the sign: odd is positive.
    std::snprintf(text, sizeof text, "%s%s", axis && axis[0] ? axis : "axis", (code & 1) ? "+" : "-");
  } else {
    const uint32_t bits = uint32_t(code - 1000);
    size_t len = 0;
    text[0] = '\0';
    for (int b = 0; b < 32; ++b) {
      if (!(bits & (1u << b))) continue;
      const int w = std::snprintf(text + len, sizeof text - len, "%s%s", len ? " + " : "", settings_pad_button_label(b));
      if (w < 0) break;
      // snprintf returns the length it wanted, not what it wrote. Limiting len to 95 keeps sizeof
      // text - len at 1 or more, so further names are cut off instead of wrapping the size.
      len = std::min(sizeof text - 1, len + size_t(w));
    }
    if (!len) std::snprintf(text, sizeof text, "%s", kUnbound);
  }
  std::snprintf(out, size, "%s", text);
}

void draw_controller_config_view(LauncherModel* m, const LauncherTheme* theme) {
  if (!m) return;
  const int32_t p = current_player(m);
  const bool psx = launcher_ui_is_psx(m);
  // Needed only while a chosen pad's name is empty, and done before source_section, whose rename
  // button copies that name.
  if (psx && m->settings.player_source[p] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[p][0] &&
      !m->pad_name[p][0])
    launcher_binds_hydrate_psx_pad_names(m);

  source_section(m, theme, p, psx);
  if (p < m->tpak_slot_count) {
    ImGui::BeginChild("cfg_tpak", ImVec2(0, 0), kSection);
    draw_tpak_tile(m, theme, p);
    ImGui::EndChild();
  }
  if (m->mouse_offered && m->settings.player_source[p] == LAUNCHER_SOURCE_KEYBOARD) draw_mouse_settings(m, theme);
  // Motion and camera settings are shown for the first player alone, whatever the others use as a
  // source.
  if (p == 0 && m->motion_offered) draw_motion_settings(m, theme);
  if (p == 0 && camera_feature_enabled(m)) camera_section(m, theme);
  // Leaves out the light-gun and shortcut sections as well as the bindings, as they come after
  // this return.
  if (m->bindings_hidden) return;

  ImGui::BeginChild("cfg_binds", ImVec2(0, 0), kSection);
  if (psx) {
    if (has_guid_pad(m, p))
      psx_pad_table(m, theme, p);
    else
      psx_key_table(m, theme, p);
  } else {
    family_bindings(m, theme, p);
  }
  ImGui::EndChild();
  if (m->zapper_offered) draw_zapper_settings(m, theme);
  if (m->assist_offered) host_shortcuts_section(m, theme);
}

// The controller view's only panel: the editor is the whole view.
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* theme) {
  draw_controller_config_view(m, theme);
}
