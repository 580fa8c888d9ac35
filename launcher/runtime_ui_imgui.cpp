// The in-game settings menu's Dear ImGui view. It keeps no state of its own: section, item,
// focus, text editing and status live in the menu, so the software view and this one can be
// swapped between frames. Two layouts: a compact one for desktop windows and a large one, scaled
// to the display's shorter side, for televisions and touch screens.
#include "launcher/runtime_ui_imgui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_theme.h"

namespace {

// Measurements worked out afresh by every render call and then only read by the drawing functions.
// In the compact layout k is 1, so the theme's spacing values apply unscaled.
struct Layout {
  bool large;
  float k;                // large-layout scale of the theme's spacing values
  float metric[LAUNCHER_THEME_METRICS];
  float row_inset;        // spacing value 1
  float side_inset;       // spacing value 2
  float row_height;       // spacing value 6
  float threshold;        // window width from which two columns are shown
};

// Theme colour i with its own alpha multiplied by the argument, not replaced: a half-transparent
// colour drawn at 0.5 ends up a quarter opaque.
ImVec4 colour(const LauncherTheme& t, int i, float alpha = 1.0f) {
  return ImVec4(t.colors[i][0], t.colors[i][1], t.colors[i][2], t.colors[i][3] * alpha);
}

// Text drawn at a position of our own, also handed to ImGui's text log when one is running.
void put_text(ImVec2 pos, const ImVec4& col, const char* text) {
  ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(col), text);
  ImGui::LogRenderedText(&pos, text);
}

// Hovering moves the current section just as a click does, so pointer and keys share one
// highlight. With two columns the item list is drawn after this one and follows the pointer in the
// same frame; with one column, enter_on_click makes a click open the section.
void draw_sections(TrelvikRuntimeUi* ui, const Layout& l, bool enter_on_click) {
  for (uint64_t i = 0; i < ui->section_count; ++i) {
    ImGui::PushID(int(i));
    if (ImGui::Selectable(ui->sections[i], ui->current_section == i, 0, ImVec2(0, l.row_height))) {
      ui->current_section = i;
      if (enter_on_click) trelvik_runtime_ui_enter_section(ui, i);
    } else if (ImGui::IsItemHovered()) {
      ui->current_section = i;
    }
    ImGui::PopID();
  }
}

// Text and action items are answered first because they have no number to ask the menu for. A
// choice without labels falls through to the plain number, and a gyro sensitivity stored as 150
// reads "1.50x". Longer text is cut to fit size.
void value_text(TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem& item, char* out, size_t size) {
  if (item.kind == TRELVIK_RUNTIME_UI_TEXT) {
    char text[TRELVIK_RUNTIME_UI_TEXT_SIZE];
    trelvik_runtime_ui_current_text(ui, &item, text, sizeof text);
    std::snprintf(out, size, "%s", text[0] ? text : "(not set)");
    return;
  }
  if (item.kind == TRELVIK_RUNTIME_UI_ACTION) {
    std::snprintf(out, size, "OPEN");
    return;
  }
  int32_t v = 0;
  if (!trelvik_runtime_ui_current_value(ui, &item, &v)) {
    std::snprintf(out, size, "Unavailable");
  } else if (item.kind == TRELVIK_RUNTIME_UI_TOGGLE) {
    std::snprintf(out, size, "%s", v ? "On" : "Off");
  } else if (item.kind == TRELVIK_RUNTIME_UI_CHOICE && item.choice_labels) {
    const char* label = trelvik_runtime_ui_choice_label(&item, v);
    std::snprintf(out, size, "%s", label ? label : "Unavailable");
  } else if (item.key && std::strcmp(item.key, "input.gyro_sensitivity") == 0) {
    // Stored in hundredths; shown as the multiplier the player thinks in.
    std::snprintf(out, size, "%.2fx", double(v) / 100.0);
  } else {
    std::snprintf(out, size, "%d", int(v));
  }
}

// Must run before trelvik_runtime_ui_adjust_current, which is passed no item and so relies on the
// menu's current one. Setting in_items also makes the one-column layout show the item list.
void select_item(TrelvikRuntimeUi* ui, uint64_t i) {
  ui->current_item = i;
  ui->in_items = 1;
}

// Each row is a single Selectable across the full width, with label, value and description painted
// over it and any buttons or edit box laid on top. The index serves as the ImGui ID, which lets
// every row reuse names such as "##setting".
void draw_items(TrelvikRuntimeUi* ui, const LauncherTheme& t, const Layout& l) {
  const uint64_t count = trelvik_runtime_ui_section_item_count(ui, ui->current_section);
  for (uint64_t i = 0; i < count; ++i) {
    const TrelvikRuntimeUiItem* item = trelvik_runtime_ui_section_item(ui, ui->current_section, i);
    if (!item) break;
    ImGui::PushID(int(i));
    const bool enabled = trelvik_runtime_ui_item_enabled(ui, item) != 0;
    // Read before the row handles the pointer, so a row that has just been hovered shows its
    // highlight from the next frame.
    const bool selected = ui->in_items && ui->current_item == i;
    const bool integer = item->kind == TRELVIK_RUNTIME_UI_INTEGER;
    const bool text = item->kind == TRELVIK_RUNTIME_UI_TEXT;
    const bool described = item->description && item->description[0];
    const bool editing = selected && text && ui->editing_text;
    // Besides dimming the row, this makes ImGui report neither clicks nor hovering for it, so the
    // pointer cannot select a disabled item.
    if (!enabled) ImGui::BeginDisabled();

    char value[128];
    value_text(ui, *item, value, sizeof value);
    const float f = l.row_height + (described ? l.row_inset : 0.0f);
    const float h = l.large ? std::max(0.9f * f, 76.0f) : 38.0f;
    const float g = l.large ? 12.0f : 6.0f;
    const float bh = l.large ? std::max(0.72f * f, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
    // Width kept free at the right of integer rows for two buttons of width h, the gap g and an
    // inset. In the compact layout that is 2 * 38 + 6 = 82 plus the inset, which puts the value
    // one side_inset left of the "-" button.
    const float reserved = integer ? 2 * h + g + l.row_inset : 0.0f;

    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    const float right = row.x + row_w;
    // The overlap flag lets the buttons or edit box submitted later on the same area receive the
    // pointer; without it the row would take their clicks.
    if (ImGui::Selectable("##setting", selected, integer || text ? ImGuiSelectableFlags_AllowOverlap : 0,
                          ImVec2(0, f))) {
      select_item(ui, i);
      // A click on an integer row only selects it, as its value is changed by the - and + buttons.
      // Other kinds are handed to the menu at once.
      if (!integer) trelvik_runtime_ui_adjust_current(ui, 1, 1, 0);
    } else if (ImGui::IsItemHovered()) {
      select_item(ui, i);
    }

    const ImVec2 label_pos(row.x + l.side_inset, row.y + l.row_inset);
    put_text(label_pos, colour(t, enabled ? 11 : 12, enabled ? 1.0f : 0.65f), item->label ? item->label : "");
    if (!editing) {
      const float vx = right - l.side_inset - reserved - ImGui::CalcTextSize(value).x;
      put_text(ImVec2(vx, label_pos.y), colour(t, enabled && selected ? 10 : 12), value);
    }
    if (described)
      put_text(ImVec2(label_pos.x, label_pos.y + ImGui::GetTextLineHeight() + 2), colour(t, 12), item->description);

    if (editing) {
      const float w = l.large ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
      ImGui::SetCursorScreenPos(ImVec2(right - l.side_inset - w, row.y + (f - bh) * 0.5f));
      ImGui::SetNextItemWidth(w);
      // Pads the edit box to exactly bh, since its height is the font size plus twice the vertical
      // padding: for bh 60 and a font of 34, 13 above and below.
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                          ImVec2(ImGui::GetStyle().FramePadding.x, (bh - ImGui::GetFontSize()) * 0.5f));
      // Asks for the keyboard only while no widget is active, so typing can start without a click
      // but a box in use or a held button is not interrupted.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      const bool entered = ImGui::InputText("##edit", ui->edit_buffer, sizeof ui->edit_buffer,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
      // Refers to the last submitted item, so it has to be read before any other widget follows.
      const bool box_active = ImGui::IsItemActive();
      ImGui::PopStyleVar();
      // Only Enter commits. Escape, or another widget becoming active, drops the typed text; an
      // inactive box alone does not end the edit, because on its first frame it is still waiting
      // for focus.
      if (entered) {
        trelvik_runtime_ui_commit_text(ui, item, ui->edit_buffer);
        ui->editing_text = 0;
      } else if (ImGui::IsKeyPressed(ImGuiKey_Escape, false) || (!box_active && ImGui::IsAnyItemActive())) {
        ui->editing_text = 0;
      }
    }
    // A disabled integer row gets no buttons, yet their space stays reserved, so its value keeps
    // its column.
    if (integer && enabled) {
      ImGui::SetCursorScreenPos(ImVec2(right - l.row_inset - (2 * h + g), row.y + (f - bh) * 0.5f));
      if (ImGui::Button("-", ImVec2(h, bh))) {
        select_item(ui, i);
        trelvik_runtime_ui_adjust_current(ui, -1, 1, 0);
      }
      ImGui::SameLine(0, g);
      if (ImGui::Button("+", ImVec2(h, bh))) {
        select_item(ui, i);
        trelvik_runtime_ui_adjust_current(ui, 1, 1, 0);
      }
    }
    // Back to the row's own extent, so the next row follows it whatever was drawn over it.
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(0, f));

    if (!enabled) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// An out-of-range section, as with an empty section list, gives an empty title instead of reading
// past the array.
void draw_section_title(const TrelvikRuntimeUi* ui, const LauncherTheme& t) {
  const char* name = ui->current_section < ui->section_count ? ui->sections[ui->current_section] : "";
  ImGui::TextColored(colour(t, 10), "%s", name);
}

}  // namespace

extern "C" void trelvik_runtime_ui_render_imgui(TrelvikRuntimeUi* ui) {
  if (!ui || !ui->open || !ImGui::GetCurrentContext()) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (display.x <= 0 || display.y <= 0) return;
  const LauncherTheme t = launcher_theme_for_system(ui->config.system_id);
  ImGuiStyle& style = ImGui::GetStyle();

  // The background list lies behind all ImGui windows, so this dims the host's picture but not the
  // menu.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 150));

  const float m = std::min(display.x, display.y);
  Layout l{};
  l.large = (ui->config.flags & TRELVIK_RUNTIME_UI_FLAG_LARGE) != 0;
  // A shorter side of 1440 gives 122.4 / 44, about 2.78; one of 1080 gives 91.8, raised to 92,
  // about 2.09. The limits keep k between about 2.09 and 2.82.
  l.k = l.large ? std::clamp(0.085f * m, 92.0f, 124.0f) / 44.0f : 1.0f;
  // Only values 1 to 6 are scaled; the others are copied as the theme gives them.
  for (int i = 0; i < LAUNCHER_THEME_METRICS; ++i) l.metric[i] = t.metrics[i] * (i >= 1 && i <= 6 ? l.k : 1.0f);
  l.row_inset = l.metric[1];
  l.side_inset = l.metric[2];
  l.row_height = l.metric[6];
  // Compared with the window's width, not the display's: with the compact margins of 24, two
  // columns need a display at least 688 wide.
  l.threshold = l.large ? 900.0f : 640.0f;
  const float margin = l.large ? std::max(0.025f * m, 20.0f) : 24.0f;
  const float scrollbar = l.large ? std::max(36.0f * l.k, 30.0f) : style.ScrollbarSize;
  const float grab = l.large ? std::max(36.0f * l.k, 30.0f) : style.GrabMinSize;
  ImVec2 size(display.x - 2 * margin, display.y - 2 * margin);
  if (!l.large) {
    size.x = std::min(size.x, 780.0f);
    size.y = std::min(size.y, 680.0f);
  }

  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  // Pushed before Begin, which already reads the padding, rounding and background. The 7 variables
  // and 11 colours must match the pop counts at the end, or the host's own style is left altered.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0f * l.k);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f * l.k);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f * l.k);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f * l.k, 24.0f * l.k));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f * l.k, 8.0f * l.k));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, scrollbar);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t, 0, 0.98f));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(t, 2, 0.96f));
  ImGui::PushStyleColor(ImGuiCol_Border, colour(t, 6));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(t, 11));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(t, 12));
  ImGui::PushStyleColor(ImGuiCol_Header, colour(t, 5));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(t, 3));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(t, 8));
  ImGui::PushStyleColor(ImGuiCol_Button, colour(t, 4));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(t, 5));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(t, 8));
  // The outer window stays fixed while long lists scroll inside the bordered children, which keeps
  // the title and Resume in view.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("##trelvik-runtime-ui", nullptr, flags)) {
    if (l.large) {
      // Text sized to the display; the font is rasterised at the size it is drawn.
      const float want = std::clamp(0.036f * m, 34.0f, 48.0f);
      // Never below 1, so text is not drawn smaller than the host's base size. With a shorter side
      // of 1080, want is 38.88, and a base of 20 gives a factor of 1.94.
      const float factor = std::clamp(want / style.FontSizeBase, 1.0f, 4.0f);
      ImGui::PushFont(nullptr, style.FontSizeBase * factor);
    }
    const ImVec2 pad = style.WindowPadding;
    const float win_w = ImGui::GetWindowWidth();

    ImGui::TextColored(colour(t, 10), "%s", ui->config.title ? ui->config.title : "Settings");
    if (ui->config.subtitle && ui->config.subtitle[0]) {
      ImGui::SameLine();
      ImGui::SetCursorPosX(win_w - pad.x - ImGui::CalcTextSize(ui->config.subtitle).x);
      ImGui::TextDisabled("%s", ui->config.subtitle);
    }
    ImGui::Separator();

    const float footer_h = l.large ? std::max(0.82f * 44.0f * l.k, ImGui::GetFrameHeight()) : 0.0f;
    // Leaves room below the lists for the separator and footer. Anything added down there must be
    // subtracted here too, because the outer window cannot scroll to it.
    const float content_h = ImGui::GetContentRegionAvail().y -
                            (l.large ? 2 * 8.0f * l.k + footer_h : ImGui::GetTextLineHeightWithSpacing() + 24 + 2);
    if (win_w >= l.threshold) {
      const float sections_w = l.large ? std::clamp(0.2f * win_w, 280.0f, 520.0f) : 190.0f;
      ImGui::BeginChild("##sections", ImVec2(sections_w, content_h), ImGuiChildFlags_Borders);
      draw_sections(ui, l, false);
      ImGui::EndChild();
      ImGui::SameLine();
      ImGui::BeginChild("##items", ImVec2(0, content_h), ImGuiChildFlags_Borders);
      draw_section_title(ui, t);
      ImGui::Separator();
      draw_items(ui, t, l);
      ImGui::EndChild();
    } else {
      ImGui::BeginChild("##content", ImVec2(0, content_h), ImGuiChildFlags_Borders);
      // The list is chosen before Back is handled, so the frame of the click still draws the
      // items.
      if (ui->in_items) {
        if (ImGui::SmallButton("< Back")) trelvik_runtime_ui_leave_section(ui);
        ImGui::SameLine();
        draw_section_title(ui, t);
        ImGui::Separator();
        draw_items(ui, t, l);
      } else {
        draw_sections(ui, l, true);
      }
      ImGui::EndChild();
    }

    ImGui::Separator();
    if (l.large) {
      ImGui::TextDisabled("Tap a section or setting");
    } else {
      ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->config.select_label ? ui->config.select_label : "Select",
                          ui->config.back_label ? ui->config.back_label : "Back");
    }
    if (ui->status_frames > 0) {
      ImGui::SameLine();
      ImGui::TextColored(colour(t, 10), "%s", ui->status);
      // Counts drawn frames, not time: 120 lasts two seconds at 60 frames per second.
      --ui->status_frames;
    }
    float resume_w = ImGui::CalcTextSize("Resume").x + 2 * pad.x;
    if (l.large) resume_w = std::max(resume_w, 320.0f);
    ImGui::SameLine();
    ImGui::SetCursorPosX(win_w - pad.x - resume_w);
    if (ImGui::Button("Resume", ImVec2(resume_w, l.large ? footer_h : 0.0f))) trelvik_runtime_ui_close(ui);
    if (l.large) ImGui::PopFont();
  }
  // ImGui requires End whatever Begin returned, so it and the pops stand outside the condition.
  ImGui::End();
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(7);
}
