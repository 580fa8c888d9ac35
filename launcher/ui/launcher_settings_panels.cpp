// The settings page's panels: the frames around the display and audio content, the input,
// BIOS, solar-sensor and hotkey panels, and the dashboard's Transfer Pak row. Reached through
// the panel registry; each reads the model every frame and changes it through its operations.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_pickers.h"
#include "launcher/ui/launcher_settings.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

const ImGuiChildFlags kFramed = ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY;
// For a frame of fixed height: neither a scroll bar nor the mouse wheel may move its content.
const ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

const char* tr(const char* s) { return launcher_i18n_text(s); }

float metric(const LauncherTheme* t, int i, float fallback) {
  return t && t->metrics[i] > 0.0f ? t->metrics[i] : fallback;
}
float gap(const LauncherTheme* t) { return metric(t, 1, 8.0f); }
float wide_gap(const LauncherTheme* t) { return metric(t, 2, 16.0f); }

const char* const kBiosPatterns[] = {"*.bin", "*.rom"};
// Ids for the outer and inner child window of each slot, indexed by slot number. Raising
// LAUNCHER_TPAK_SLOTS would leave null entries until names are added here.
const char* const kCid[LAUNCHER_TPAK_SLOTS] = {"tpc0", "tpc1", "tpc2", "tpc3"};
const char* const kPid[LAUNCHER_TPAK_SLOTS] = {"tpp0", "tpp1", "tpp2", "tpp3"};

// Edit state has to outlive the frame, so it is kept here and not in the drawing function. It also
// survives leaving the panel: a field left open is open again on return, with the typed text. The
// buffers hold 15 and 7 characters plus the terminator.
bool s_zip_editing = false;
char s_zip_buf[16];
bool s_cc_editing = false;
char s_cc_buf[8];

void tip(const char* text, ImGuiHoveredFlags flags = ImGuiHoveredFlags_DelayNormal) {
  if (ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", text);
}

// A plain tooltip grows as wide as its text. This one wraps at 320, for the long explanations of
// the input panel.
void wrapped_tip(const char* text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(320.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void muted(const LauncherTheme* th, const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(tcol(th, 12), "%s", tr(text));
}

// A missing profile or system id matches nothing, so callers can ask without checking first.
bool is_profile(const LauncherModel* m, const char* id) {
  return m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, id) == 0;
}

// Covers what full_form tests and the options both forms share. An option that adds a row to the
// display panel belongs here too, or its frame would not grow with it.
bool video_has_options(const LauncherModel* m) {
  return m->window_size_offered || m->renderer_choice_offered || m->supersampling_offered ||
         m->antialiasing_offered || m->texture_filter_offered || m->screen_kind_offered ||
         m->fmv_filter_offered || m->interp_fps_offered || m->skip_fmv_offered ||
         m->geometry_options_offered || m->rewind_offered || m->vsync_offered || m->shaders_offered ||
         m->scaling_filter_offered || m->affine_filter_offered || m->integer_scale_offered ||
         m->hd_pack_offered || m->display_layout_count > 0;
}

// The BIOS name shortened from the left, one byte at a time, behind "…".
void bios_name_fit(const char* name, float w, char* out, size_t size) {
  // A name that fits is copied unchanged.
  if (ImGui::CalcTextSize(name).x <= w) {
    std::snprintf(out, size, "%s", name);
    return;
  }
  const size_t n = std::strlen(name);
  // Drops more from the left until the rest fits, since the file name at the end says the most:
  // "/roms/gba_bios.bin" may end up as "…bios.bin". At least one byte of the name is kept; if even
  // that is too wide, the ellipsis stands alone.
  for (size_t drop = 1; n >= 2 && drop < n; ++drop) {
    std::snprintf(out, size, "\xE2\x80\xA6%s", name + drop);
    if (ImGui::CalcTextSize(out).x <= w) return;
  }
  std::snprintf(out, size, "\xE2\x80\xA6");
}

void draw_solar_controls(LauncherModel* m, const LauncherTheme* th) {
  LauncherSettings& s = m->settings;
  const float g = gap(th);
  // The model stores 1 for live sunlight and 0 for a fixed level.
  const bool live = s.solar_source != 0;
  // Moves the next item, w wide, to the right edge. It is called once the text is drawn, when the
  // cursor is back at the start of a new line, so cursor plus available width is the content's
  // right edge.
  auto right = [&](float w) { ImGui::SameLine(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - w); };
  muted(th, "Light source");
  // Room for two buttons of 96 and the gap between them.
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 192.0f - g);
  // live was read before the buttons, so a click changes the check mark and the rows below from
  // the next frame on.
  if (ImGui::Button(live ? "Live \xE2\x9C\x93" : "Live", ImVec2(96, 28))) launcher_model_set_solar_source(m, 1);
  tip("Read the current sunlight where you are.");
  ImGui::SameLine(0.0f, g);
  if (ImGui::Button(!live ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
  tip("Hold a chosen level. Makes no network request.");
  ImGui::Dummy(ImVec2(0, 4));
  // A fixed level needs neither place nor calibration, so the slider is the whole form and the
  // fields below are not drawn.
  if (!live) {
    muted(th, "Level");
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 200.0f);
    int step = s.solar_manual_step;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
    return;
  }
  // Describes one editable text row, so that a single loop can draw both. value points at the
  // model's text, while editing and buf point at the file's state that lasts between frames.
  struct Field {
    const char* label;
    const char* empty;
    char* value;
    bool* editing;
    char* buf;
    size_t size;
    const char* input_id;
    const char* edit;
    const char* save;
    const char* cancel;
    float min_w;
    void (*store)(LauncherModel*, const char*);
  };
  // The "##cc" suffixes keep the country's buttons from sharing ids with those of the postal code
  // when both are being edited; ImGui does not display what follows "##".
  const Field fields[2] = {
      {"Postal code", "(not set \xE2\x80\x94 sensor stays dark)", s.solar_zip, &s_zip_editing, s_zip_buf,
       sizeof s_zip_buf, "##solarzip", "Edit", "Save", "Cancel", 80.0f, launcher_model_set_solar_zip},
      {"Country", "us", s.solar_country, &s_cc_editing, s_cc_buf, sizeof s_cc_buf, "##solarcc", "Edit##cc",
       "Save##cc", "Cancel##cc", 60.0f, launcher_model_set_solar_country},
  };
  for (int i = 0; i < 2; ++i) {
    const Field& f = fields[i];
    if (i) ImGui::Dummy(ImVec2(0, 4));
    muted(th, f.label);
    ImGui::SameLine(0.0f, wide_gap(th));
    if (!*f.editing) {
      if (f.value[0])
        ImGui::TextColored(tcol(th, 11), "%s", f.value);
      else
        ImGui::TextColored(tcol(th, 12), "%s", tr(f.empty));
      right(78);
      if (ImGui::Button(tr(f.edit), ImVec2(78, 28))) {
        // Editing works on a copy of the stored text, cut to the buffer if longer. The model keeps
        // its value until Save or Enter, which is what lets Cancel simply close the editor.
        std::snprintf(f.buf, f.size, "%s", f.value);
        *f.editing = true;
      }
      continue;
    }
    // 156 is the width of the two buttons after the field, and each is preceded by a gap. min_w
    // keeps the field usable in a narrow panel.
    ImGui::SetNextItemWidth(std::max(f.min_w, ImGui::GetContentRegionAvail().x - 156.0f - 2 * g));
    // True only when Enter is pressed, so typing alone does not store anything.
    const bool enter = ImGui::InputText(f.input_id, f.buf, f.size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0.0f, g);
    const bool save = ImGui::Button(tr(f.save), ImVec2(78, 28));
    ImGui::SameLine(0.0f, g);
    const bool cancel = ImGui::Button(tr(f.cancel), ImVec2(78, 28));
    // Handled after the whole row is submitted, so both buttons are still drawn in the frame that
    // closes the editor.
    if (enter || save) {
      f.store(m, f.buf);
      *f.editing = false;
    } else if (cancel) {
      *f.editing = false;
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  muted(th, "Full sun");
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 200.0f);
  // An unset value, anything below 1, is shown as 900. The model receives it only once the slider
  // is moved.
  int watts = s.solar_full_sun < 1 ? 900 : s.solar_full_sun;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderInt("##solarfullsun", &watts, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, watts);
  tip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
}

void draw_system_rows(LauncherModel* m, const LauncherTheme* th) {
  const bool gba = is_profile(m, "gba");
  const bool psx = is_profile(m, "psx");
  const char* path = m->settings.bios_path;
  const bool set = path[0] != 0;
  const float g = gap(th);
  muted(th, "BIOS");
  ImGui::SameLine(0.0f, wide_gap(th));
  const float name_x = ImGui::GetCursorPosX();
  // Measured before the name is drawn; the Browse button is placed from it and keeps its position
  // for a short or long name.
  const float row_end = name_x + ImGui::GetContentRegionAvail().x;
  const float area = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96.0f - g);
  // With nothing selected, the gba profile shows that a BIOS is required, while other profiles
  // show the built-in one.
  const char* name = set ? path : (gba ? tr("Retail GBA BIOS required") : "OpenBIOS");
  char shown[600];
  bios_name_fit(name, area, shown, sizeof shown);
  ImGui::TextColored(tcol(th, set ? 11 : 12), "%s", shown);
  ImGui::SameLine(row_end - 96.0f);
  if (ImGui::Button(tr("Browse"), ImVec2(96, 34)))
    request_file_picker(m, BUILTIN_PICKER_BIOS,
                        gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", kBiosPatterns, 2,
                        "BIOS image (.bin .rom)", false);
  // Outside psx the only button left is Clear, which needs a selection to remove.
  if (!psx && !set) return;
  // The second line starts below the BIOS name and not below the label.
  ImGui::SetCursorPosX(name_x);
  if (psx) {
    ImGui::BeginDisabled(!set);
    // An empty path is the request to drop the selection; Clear below sends the same.
    if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    tip(set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.",
        ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled);
    if (!m->pgo_optimize) return;
    ImGui::Dummy(ImVec2(0, 14));
    ImGui::SetCursorPosX(name_x);
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 12));
    ImGui::TextWrapped("%s", tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                                "Safe for rollback netplay \xE2\x80\x94 each peer may optimize independently."));
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::SetCursorPosX(name_x);
    // Asks for more than a path: a size text of "--" also counts as having no usable game file.
    const bool game = m->has_game_file && m->game_path[0] && std::strcmp(m->game_size_text, "--") != 0;
    const bool ok = game && !m->job_running;
    ImGui::BeginDisabled(!ok);
    if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
    ImGui::EndDisabled();
    // The tip follows the button's state. In the disabled case it names the reason, and a running
    // job is mentioned before a missing disc image.
    if (ok)
      tip("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing generated C "
          "(no setup wizard).");
    else
      tip(m->job_running ? "A build job is already running." : "Select a disc image first.",
          ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled);
    return;
  }
  if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
  tip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
          : "Stop using this BIOS and go back to the one included with this build.");
}

}  // namespace

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th) {
  // A null model counts as no slots, so one test covers both. The limit also keeps the index
  // inside the id tables.
  const int32_t n = m ? std::min<int32_t>(m->tpak_slot_count, LAUNCHER_TPAK_SLOTS) : 0;
  if (n < 1) return;
  const float g = gap(th);
  // The gaps are taken off before dividing: three slots in 500 with a gap of 8 get (500 - 16) / 3,
  // about 161 each.
  const float w = (ImGui::GetContentRegionAvail().x - float(n - 1) * g) / float(n);
  for (int32_t i = 0; i < n; ++i) {
    if (i) ImGui::SameLine(0.0f, g);
    // The outer child only fixes the column's width and is transparent. The color is popped right
    // after it begins, so that the framed child inside keeps the theme's background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(kCid[i], ImVec2(w, 0), ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    ImGui::BeginChild(kPid[i], ImVec2(0, 0), kFramed);
    draw_tpak_tile(m, th, i);
    ImGui::EndChild();
    ImGui::EndChild();
  }
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  // With options the frame grows with its rows. With only the basic rows it fills the space
  // available and does not scroll.
  if (video_has_options(m))
    ImGui::BeginChild("disp", ImVec2(0, 0), kFramed);
  else
    ImGui::BeginChild("disp", ImVec2(0, 0), ImGuiChildFlags_Borders, kFixed);
  draw_display_controls(m, th);
  ImGui::EndChild();
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  // No profile fixes the output rate, so the rate selector is always there and the frame grows.
  ImGui::BeginChild("audio", ImVec2(0, 0), kFramed);
  draw_audio_controls(m, th);
  ImGui::EndChild();
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::BeginChild("input", ImVec2(0, 0), kFramed);
  eyebrow("INPUT");
  bool first = true;
  // Puts a gap before each row but the first one drawn. Since any of the rows may be unavailable,
  // the first is found at run time.
  auto spaced = [&] {
    if (!first) ImGui::Dummy(ImVec2(0, gap(th)));
    first = false;
  };
  if (launcher_model_multitap_available(m)) {
    spaced();
    bool on = launcher_model_multitap_enabled(m);
    // The model offers a toggle and not a setter, so it is called only when the box differs from
    // the model's state; otherwise it would turn the option the wrong way.
    if (ImGui::Checkbox(tr("Multitap"), &on) && on != launcher_model_multitap_enabled(m))
      launcher_model_toggle_multitap(m);
    wrapped_tip(tr("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                   "ports. Netplay lobbies with 3 or more players always use multitap."));
  }
  if (launcher_model_multitap_analog_available(m)) {
    spaced();
    bool on = launcher_model_multitap_analog_enabled(m);
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on) && on != launcher_model_multitap_analog_enabled(m))
      launcher_model_toggle_multitap_analog(m);
    wrapped_tip(tr("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
                   "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby."));
  }
  if (launcher_model_virtual_stylus_available(m)) {
    spaced();
    bool on = launcher_model_virtual_stylus_enabled(m);
    if (ImGui::Checkbox(tr("Virtual Stylus"), &on) && on != launcher_model_virtual_stylus_enabled(m))
      launcher_model_toggle_virtual_stylus(m);
  }
  ImGui::EndChild();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::BeginChild("system", ImVec2(0, 0), kFramed);
  eyebrow("SYSTEM");
  // Makes the buttons taller and wider. It is popped here and not in draw_system_rows, which
  // returns from several places and would otherwise leave the style stack unbalanced.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  draw_system_rows(m, th);
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::BeginChild("solar", ImVec2(0, 0), kFramed);
  eyebrow("SOLAR SENSOR");
  draw_solar_controls(m, th);
  ImGui::EndChild();
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::BeginChild("hotkeys", ImVec2(0, 0), kFramed);
  eyebrow("HOTKEYS");
  // Bit i stands for hotkey i. Without a profile 2047 is used, bits 0 to 10, which shows the first
  // eleven; a solar sensor adds 11 to 13.
  uint32_t mask = m->profile ? m->profile->hotkey_mask : 2047u;
  if (m->solar_offered) mask |= (1u << 11) | (1u << 12) | (1u << 13);
  float label_w = 0.0f;
  // Measures only the hotkeys the mask lets through, in their translated form, so the buttons line
  // up without room for absent names.
  for (int32_t i = 0; i < LAUNCHER_HOTKEYS; ++i)
    if (mask & (1u << i)) label_w = std::max(label_w, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
  label_w += 16.0f;
  // One column for each full 280 of width, between one and three: 200 gives 1, 700 gives 2 and
  // 1200 gives 3.
  const int cols = std::clamp(int(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
  if (ImGui::BeginTable("hk", cols)) {
    for (int32_t i = 0; i < LAUNCHER_HOTKEYS; ++i) {
      if (!(mask & (1u << i))) continue;
      ImGui::TableNextColumn();
      // Several rows can read "(unbound)" at once, so the hotkey's index keeps their buttons
      // apart.
      ImGui::PushID(int(i));
      const float x = ImGui::GetCursorPosX();
      muted(th, launcher_hotkey_name(i));
      // SameLine's offset counts from the cell, the cursor from the window: place it directly.
      ImGui::SameLine(0.0f, 0.0f);
      ImGui::SetCursorPosX(x + label_w);
      // Fixed before the button is drawn. The click that starts a capture can't change it, so the
      // color pushed below and its pop stay paired.
      const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
      const char* text = m->hotkey_label[i][0] ? m->hotkey_label[i] : tr("(unbound)");
      if (capturing) {
        ImGui::PushStyleColor(ImGuiCol_Button, tcol(th, 7));
        text = tr("[ press... ]");
      }
      char caption[64];
      std::snprintf(caption, sizeof caption, "%s##hk", text);
      // Only starts the capture for this hotkey; the new label is read from the model in a later
      // frame.
      if (ImGui::Button(caption, ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
      if (capturing) ImGui::PopStyleColor();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::EndChild();
}
