// Three small pages of the launcher window: the assist tools page (assist mode, fast-forward
// speed and the assist bindings), the credits page, and the ROM patch block at the top of the
// Mods view. They read and write the model only; captures started here finish in the loop.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_pickers.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

// Builds three launcher panels in immediate mode: on each frame the widgets are filled from the
// model, and a click writes a setting or calls a model function, so the next frame shows the
// outcome. The assist page nests the bindings table, whose buttons only start a capture; the
// model's capture fields then tell which cell shows the prompt. The patch panel hands file
// selection to a picker, whose callback passes the chosen path to the model. Host texts are
// printed through "%s" or as unformatted text, so percent signs in them are harmless.
const char* const kRomPatchPatterns[] = {"*.ips", "*.ips32", "*.bps"};

// Draws the bindings under one of two headings, depending on whether the assist tools are offered
// or only host shortcuts. The heading, table and reset button need labels from the host; the
// listening hint at the end depends on the capture alone.
void assist_bindings(LauncherModel* m, const LauncherTheme* th) {
  const bool page = m->assist_tools_offered != 0;
  // Limited to assist captures, so a capture running for another kind of binding does not light up
  // a cell here.
  const bool capturing = m->capture_active && m->capture_is_assist;
  if (m->assist_count > 0 && m->assist_labels) {
    ImGui::TextColored(tcol(th, 10), "%s", page ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
    ImGui::TextColored(tcol(th, 12), "%s",
                       page ? "Global controls; they only operate while Assist Tools is enabled."
                            : "Press a controller button or chord.");
    // EndTable belongs only to a BeginTable that returned true, so it stays inside this block; the
    // reset button is outside and is drawn even if the table is clipped.
    if (ImGui::BeginTable("assist_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
      ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150);
      ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180);
      ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180);
      ImGui::TableHeadersRow();
      // The host's count is capped, so the row index used on the binding arrays stays below
      // LAUNCHER_ASSIST_ACTIONS.
      const int32_t n = m->assist_count < LAUNCHER_ASSIST_ACTIONS ? m->assist_count : LAUNCHER_ASSIST_ACTIONS;
      for (int32_t i = 0; i < n; ++i) {
        // The button labels repeat from row to row, so the row number is what keeps their ImGui
        // identifiers apart.
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(m->assist_labels[i] ? m->assist_labels[i] : "");
        ImGui::TableNextColumn();
        const bool kb_here = capturing && !m->capture_from_pad && m->capture_index == i;
        const int32_t sc = m->settings.assist_kb_binds[i];
        // A scancode of 0 or less means no key. SDL returns an empty name for a key it cannot
        // name, and the caption is then "(unbound)" as well.
        const char* name = sc > 0 ? SDL_GetScancodeName(SDL_Scancode(sc)) : "";
        char label[64];
        // The part from "##" on is not displayed but counts for the identifier, so the two buttons
        // of a row stay distinct even with equal captions.
        snprintf(label, sizeof label, "%s##kb", kb_here ? "[ press a key... ]" : name && name[0] ? name : "(unbound)");
        // The last argument picks the device: 0 starts a keyboard capture, 1 in the next column a
        // controller capture.
        if (ImGui::Button(label, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 0);
        ImGui::TableNextColumn();
        const bool pad_here = capturing && m->capture_from_pad && m->capture_index == i;
        char pad[48];
        if (pad_here)
          snprintf(pad, sizeof pad, "[ press a button... ]");
        else
          settings_pad_label(m->settings.assist_pad_binds[i], pad, sizeof pad);
        // The caption holds at most 47 characters, so with the suffix it needs 52 and a
        // terminator, and the 64-byte label never cuts the suffix off.
        snprintf(label, sizeof label, "%s##pad", pad);
        if (ImGui::Button(label, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 1);
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    if (ImGui::Button(page ? "Reset Assist Controls" : "Reset Host Shortcuts")) launcher_model_reset_assist_bindings(m);
  }
  if (capturing) ImGui::TextColored(tcol(th, 14), "Listening... (Esc cancels)");
}

}  // namespace

void draw_assist_tools(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  // ImGui requires EndChild whatever BeginChild returns, so the content is drawn without testing
  // the result.
  ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow("ASSIST TOOLS / CHEATS");
  // The checkbox needs a bool while the model stores an integer, so a copy is edited and written
  // back only on a click.
  bool on = m->settings.assist_tools_enabled != 0;
  if (ImGui::Checkbox("Enable Assist Tools / Cheats", &on)) m->settings.assist_tools_enabled = on ? 1 : 0;
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(tcol(th, 12), "%s",
                     m->assist_tools_text && m->assist_tools_text[0]
                         ? m->assist_tools_text
                         : "This optional host mode enables game-specific convenience features. The game "
                           "window should disclose when it is active.");
  ImGui::PopTextWrapPos();
  // A missing minimum becomes 2, and a maximum not above the minimum collapses the range, which
  // hides the slider: 0 and 8 give 2 to 8, while 4 and 3 give 4 to 4 and no slider.
  const int32_t lo = m->fast_forward_min > 0 ? m->fast_forward_min : 2;
  const int32_t hi = m->fast_forward_max > lo ? m->fast_forward_max : lo;
  if (lo < hi) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextColored(tcol(th, 10), "FAST-FORWARD SPEED");
    ImGui::TextColored(tcol(th, 12), "Target emulation speed while Fast-forward is held or latched.");
    // The slider edits a copy, so a stored speed outside the range is not rewritten merely by
    // being shown.
    int32_t speed = m->settings.fast_forward_speed;
    ImGui::SetNextItemWidth(360);
    if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, lo, hi, "%dx")) m->settings.fast_forward_speed = speed;
  }
  if (m->assist_offered) {
    ImGui::Dummy(ImVec2(0, 8));
    assist_bindings(m, th);
  }
  ImGui::EndChild();
}

// A position of 0 wraps the text at the panel's edge, and the panel grows in height with it. A
// null or empty credits text shows the fallback sentence.
void draw_credits(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::BeginChild("credits_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow("CREDITS");
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(tcol(th, 11), "%s",
                     m->credits_text && m->credits_text[0] ? m->credits_text
                                                           : "Credits have not been supplied for this title.");
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
}

void draw_rom_patch(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !m->rom_patch_offered) return;
  ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders);
  eyebrow("ROM PATCH");
  bool on = m->settings.rom_patch_enabled != 0;
  // Both measures are taken before the checkbox moves the cursor; they describe the full line on
  // which the buttons are aligned.
  const float line_x = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  // The click goes through the model instead of writing the setting here; the local flag is
  // dropped and read again on the next frame.
  if (ImGui::Checkbox("Enable ROM patch", &on)) launcher_model_toggle_rom_patch(m);
  // Subtracts both button widths and the gap so that Clear ends at the right edge. With a start of
  // 8 and 600 available, Browse starts at 435 and Clear spans 538 to 608.
  ImGui::SameLine(line_x + avail - 95.0f - 70.0f - 8.0f);
  // The count of 3 must match kRomPatchPatterns. The callback holds the model by pointer, so the
  // model must still exist when it runs.
  if (ImGui::Button("Browse...", ImVec2(95, 28)))
    request_path_picker(BUILTIN_PICK_OPEN, "Select ROM patch", kRomPatchPatterns, 3, "ROM patches", false,
                        [m](const char* path) { launcher_model_set_rom_patch(m, path); });
  ImGui::SameLine(0.0f, 8.0f);
  // Points into the model's own array, so the lines below read what it holds after a click on
  // Clear has been handled.
  const char* path = m->settings.rom_patch_path;
  ImGui::BeginDisabled(!path[0]);
  if (ImGui::Button("Clear", ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
  ImGui::EndDisabled();
  char shown[sizeof m->settings.rom_patch_path + 8];
  ImGui::TextColored(tcol(th, 12), "%s",
                     path[0] ? elide_left(path, ImGui::GetContentRegionAvail().x, shown, sizeof shown)
                             : "No patch selected");
  // The hover test refers to the item drawn last, so it has to follow the path text directly. The
  // tooltip gives the full path, since the line may show it shortened.
  if (path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
  if (m->rom_patch_title && m->rom_patch_title[0]) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(m->rom_patch_title);
    ImGui::PopTextWrapPos();
  }
  if (m->rom_patch_status[0]) ImGui::TextColored(tcol(th, 7), "%s", m->rom_patch_status);
  ImGui::EndChild();
}
