// The bindings editor's optional sections: the mouse as an input device, the live gyro meter
// of player 1's pad, and the mouse as a light gun. Everything is read from the model and the
// polled pads every frame, so the meter follows the pad while the section is open.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_settings.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// The children are opened with size 0, 0: the width fills the space available and the height
// follows the content through the auto-resize flag.
const ImGuiChildFlags kSection = ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY;

float metric(const LauncherTheme* t, int i, float fallback) {
  return t && t->metrics[i] > 0.0f ? t->metrics[i] : fallback;
}

void label(const LauncherTheme* th, const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(tcol(th, 12), "%s", tr(text));
  // Ends with SameLine, so the control submitted next lands beside the label. A caller that draws
  // nothing after it would leave the line open.
  ImGui::SameLine(0.0f, metric(th, 2, 16.0f));
}

// Player 1's pad among the polled ones: by instance id, else by GUID text.
const LauncherPad* player_one_pad(const LauncherModel* m) {
  // Without a gamepad as player 1's source there is no pad to look for, even when pads are
  // connected.
  if (m->settings.player_source[0] != LAUNCHER_SOURCE_GAMEPAD || g_pad_count < 1) return nullptr;
  // An id of 0 counts as no id and is never matched below.
  const uint32_t id = uint32_t(m->pad_instance_id[0]);
  const char* guid = m->settings.pad_guid[0];
  // Bounds the loop by LAUNCHER_INPUT_MAX_PADS as well, so a larger reported count can't read
  // beyond it.
  const int32_t n = std::min<int32_t>(g_pad_count, LAUNCHER_INPUT_MAX_PADS);
  for (int32_t i = 0; i < n; ++i) {
    const LauncherPad& p = g_pads[i];
    if (id != 0 && p.instance_id == id) return &p;
    // Both texts must be non-empty. Otherwise a pad without a GUID would match a player for whom
    // none is stored.
    if (guid[0] && p.guid[0] && std::strcmp(p.guid, guid) == 0) return &p;
  }
  return nullptr;
}

}  // namespace

void draw_mouse_settings(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::BeginChild("cfg_mouse", ImVec2(0, 0), kSection);
  eyebrow("MOUSE");
  LauncherSettings& s = m->settings;
  label(th, "Sensitivity");
  // The slider edits a local copy, and the setter is called only in frames where it changed. The
  // next frame starts again from what the model stored.
  float sens = s.mouse_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
  bool ix = s.mouse_invert_x != 0, iy = s.mouse_invert_y != 0;
  if (ImGui::Checkbox(tr("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
  if (ImGui::Checkbox(tr("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
  static const char* const kRows[3] = {"Left click", "Right click", "Middle click"};
  const LauncherSystemProfile* prof = m->profile;
  // Stays 0 when there is no profile or no button table. The tests against count then keep prof
  // from being dereferenced, and the combo offers just "None".
  const int32_t count = prof && prof->pad_buttons ? prof->button_count : 0;
  for (int32_t row = 0; row < 3; ++row) {
    // The three combos share the label "##mbtn" and are told apart by the row number.
    ImGui::PushID(int(row));
    label(th, kRows[row]);
    const int32_t bound = s.mouse_button_action[row];
    // An index outside the table, such as one stored under a profile with more buttons, is shown
    // as "None" and not looked up. The stored value stays until the user picks another.
    const char* preview = bound >= 0 && bound < count ? prof->pad_buttons[bound].label : "None";
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##mbtn", preview)) {
      // Unbound is stored as -1; zero and above are indices into the profile's pad_buttons.
      if (ImGui::Selectable("None", bound < 0)) launcher_model_set_mouse_bind(m, row, -1);
      for (int32_t b = 0; b < count; ++b) {
        ImGui::PushID(int(b));
        if (ImGui::Selectable(prof->pad_buttons[b].label, b == bound)) launcher_model_set_mouse_bind(m, row, b);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

void draw_motion_settings(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::BeginChild("cfg_motion", ImVec2(0, 0), kSection);
  eyebrow("MOTION");
  label(th, "Gyro sensitivity");
  float gs = m->settings.gyro_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##gyrosens", &gs, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, gs);

  const LauncherPad* pad = player_one_pad(m);
  const bool live = pad && pad->gyro_valid;
  // A pad that is missing or has no valid gyro reads as 0, so the meter is still drawn, with its
  // needle at the centre.
  const float sensor = live ? pad->gyro_rate : 0.0f;
  // The sign is reversed and the result limited to the meter's range: 2 rad/s at a sensitivity of
  // 1.5 gives -384, a quarter of the way to the left. At a sensitivity of 1 the limit is reached
  // at 12 rad/s.
  float output = std::clamp(-128.0f * sensor * m->settings.gyro_sensitivity, -1536.0f, 1536.0f);
  if (output == 0.0f) output = 0.0f;  // no "-0" for a still pad or a sensitivity of 0
  const float fraction = output / 1536.0f;

  ImGui::Dummy(ImVec2(0, 2));
  if (!pad)
    ImGui::TextUnformatted(tr("No gyro controller detected"));
  else if (live)
    ImGui::TextUnformatted(pad->name);
  else
    ImGui::TextUnformatted(tr("Selected controller has no gyro sensor"));

  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
  // Taken before the button below moves the cursor. It is in screen coordinates, which the draw
  // list calls need.
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // Reserves the meter's space in the layout, since draw list shapes take up none. ImGui does not
  // accept a zero width here, hence the minimum of 1.
  ImGui::InvisibleButton("##gyro_meter", ImVec2(w > 1.0f ? w : 1.0f, 26));
  const float l = a.x, t = a.y, r = a.x + w, b = a.y + 26;
  const float mid = (l + r) * 0.5f;
  const float round = metric(th, 4, 6.0f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(l, t), ImVec2(r, b), tu32(th, 4), round);
  dl->AddRect(ImVec2(l, t), ImVec2(r, b), tu32(th, 6), round, 0, 1.0f);
  // Five marks a fifth of the width apart: for a meter 360 wide they stand at -144, -72, 0, 72 and
  // 144 from the centre, the middle one thicker.
  for (int k = -2; k <= 2; ++k) {
    const float x = mid + float(k) * 0.2f * w;
    dl->AddLine(ImVec2(x, t + 7), ImVec2(x, b - 7), tu32(th, k == 0 ? 12 : 6), k == 0 ? 2.0f : 1.0f);
  }
  // Half the width stands for the full range. A fraction of -0.25 on a meter 360 wide puts the
  // needle 45 left of the centre.
  const float p = mid + fraction * w * 0.5f;
  // The bar runs from the centre to the needle. The min and max order its corners when the needle
  // is on the left, and a centred needle gets no bar.
  if (fraction != 0.0f)
    dl->AddRectFilled(ImVec2(std::min(mid, p), t + 9), ImVec2(std::max(mid, p), b - 9), tu32(th, 7), 3.0f);
  dl->AddLine(ImVec2(p, t + 3), ImVec2(p, b - 3), tu32(th, live ? 13 : 14), 3.0f);

  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", double(output), double(sensor));
  ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 12));
  ImGui::TextWrapped("%s", tr("A compatible controller motion sensor is used automatically. Mouse drag remains "
                              "available as a fallback."));
  ImGui::PopStyleColor();
  ImGui::EndChild();
}

void draw_zapper_settings(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::BeginChild("cfg_zapper", ImVec2(0, 0), kSection);
  ImGui::TextColored(tcol(th, 7), "%s", tr("ZAPPER (LIGHT GUN)"));
  ImGui::Dummy(ImVec2(0, 2));
  ImGui::TextColored(tcol(th, 12), "%s", tr("The mouse is the Zapper: move to aim, left-click to fire."));
  ImGui::Dummy(ImVec2(0, 4));
  // These two flags sit on the model itself and not in its settings. The checkboxes work on
  // copies, and the toggles make the change.
  bool mouse = m->zapper_mouse != 0, cross = m->zapper_crosshair != 0;
  if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
  if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(m);
  ImGui::EndChild();
}
