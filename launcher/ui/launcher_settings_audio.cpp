// The "audio" panel's rows: sample rate, volume, output device, high-quality SPU, MSU-1 music
// and the language, each written through the model; and the volume stepper the bindings
// editor's deadzone row shares.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_settings.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/launcher_pickers.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

void row_label(const LauncherTheme* th, const char* text, float row_x, float label_w) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(tcol(th, 12), "%s", tr(text));
  ImGui::SameLine(row_x + label_w);
}

}  // namespace

// Writes delta only in the frame a button is clicked and leaves it untouched otherwise, so the
// caller has to set it to 0 first. A null delta leaves both buttons without effect. Range checks
// are not made here; draw_audio_controls hands the change to the model.
void stepper(const char* id, int32_t value, const char* suffix, int32_t* delta) {
  // Both buttons are named just "-" and "+", so the pushed id keeps two steppers in one window
  // from sharing ids.
  ImGui::PushID(id);
  if (ImGui::Button("-", ImVec2(32, 30)) && delta) *delta = -5;
  ImGui::SameLine(0.0f, 6.0f);
  const float slot = ImGui::GetCursorPosX();
  char text[48];
  std::snprintf(text, sizeof text, "%d%s", int(value), suffix ? suffix : "");
  // Centres the text in a slot 58 wide: a text 40 wide starts at slot + 9. The "+" button is
  // placed from the slot and not from the text, so it stays put when the value goes from 5 to 100.
  ImGui::SetCursorPosX(slot + 29.0f - ImGui::CalcTextSize(text).x * 0.5f);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine(slot + 58.0f + 6.0f);
  if (ImGui::Button("+", ImVec2(32, 30)) && delta) *delta = 5;
  ImGui::PopID();
}

void draw_folder_switch_row(LauncherModel* m, const LauncherTheme* th, const char* label, bool on,
                            void (*toggle)(LauncherModel*), const char* folder, float gap,
                            const char* picker_title, void (*store)(LauncherModel*, const char*)) {
  // on is this function's own copy. The checkbox flips the copy, and the model changes through
  // toggle alone.
  if (ImGui::Checkbox(tr(label), &on)) toggle(m);
  ImGui::SameLine(0.0f, 14.0f);
  // Taken before the folder text is drawn, so the Browse button sits at the right edge whatever
  // the text's length.
  const float row_end = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  // Leaves room for the 78-wide button and the gap but never less than 50: with 400 available and
  // a gap of 8 the folder text gets 314.
  const float space = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - gap);
  char buf[512];
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(tcol(th, 12), "%s", elide_left(folder[0] ? folder : tr("(not set)"), space, buf, sizeof buf));
  ImGui::SameLine(row_end - 78.0f);
  if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
    request_path_picker(BUILTIN_PICK_FOLDER, picker_title, nullptr, 0, nullptr, false,
                        [m, store](const char* path) { store(m, path); });
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  LauncherSettings& s = m->settings;
  float w = ImGui::CalcTextSize("Sample rate").x;
  if (m->spu_hq_offered) w = std::max(w, ImGui::CalcTextSize("High-quality SPU").x);
  w += 18.0f;
  const float x = ImGui::GetCursorPosX();
  eyebrow("AUDIO");
  // No profile of this launcher fixes the output rate, so the row is always drawn.
  row_label(th, "Sample rate", x, w);
  if (ImGui::Button(tr(launcher_model_freq_label(m)), ImVec2(120, 30))) launcher_model_cycle_freq(m);
  row_label(th, "Volume", x, w);
  // Must start at 0, as the stepper writes it only on a click.
  int32_t delta = 0;
  stepper("vol", s.volume, "%", &delta);
  if (delta) launcher_model_volume_delta(m, delta);
  if (m->audio_device_count > 0 && m->audio_device_labels) {
    row_label(th, "Output device", x, w);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo("##audiodev", tr(launcher_model_audio_device_label(m)))) {
      // An empty audio_device stands for the system default, and choosing that row passes a null
      // name to the model.
      if (ImGui::Selectable(tr("(system default)"), s.audio_device[0] == 0))
        launcher_model_set_audio_device(m, nullptr);
      for (int32_t i = 0; i < m->audio_device_count; ++i) {
        const char* name = m->audio_device_labels[i];
        // An empty name is skipped too, since it would compare equal to the empty string that
        // marks the system default.
        if (!name || !name[0]) continue;
        // The index serves as id, so two devices reporting the same name remain separate rows.
        ImGui::PushID(int(i));
        if (ImGui::Selectable(name, std::strcmp(name, s.audio_device) == 0)) launcher_model_set_audio_device(m, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (m->spu_hq_offered) {
    row_label(th, "High-quality SPU", x, w);
    bool on = s.spu_hq != 0;
    if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
  }
  if (m->msu1_offered)
    draw_folder_switch_row(m, th, "Enable MSU-1 music", s.msu1_enabled != 0, launcher_model_toggle_msu1, s.msu1_dir,
                           8.0f, "Select MSU-1 music folder", launcher_model_set_msu1_dir);
  if (m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow("LOCALIZATION");
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(tcol(th, 12), "%s", tr("Language"));
    ImGui::SameLine(0.0f, th && th->metrics[2] > 0 ? th->metrics[2] : 16.0f);
    if (ImGui::Button(tr(launcher_model_language_label(m)), ImVec2(140, 30))) launcher_model_cycle_language(m);
  }
}
