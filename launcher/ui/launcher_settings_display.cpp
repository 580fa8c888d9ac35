// The "video" panel's content: one control per display option the host offers, each showing
// the model's value and stepping it through the model's own cycle, and the shader row with the
// presets found below the program's assets/shaders folder.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_settings.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/launcher_pickers.h"

// Shared between refresh_shader_presets, which empties and refills it, and draw_shader_row, which
// reads it. A pointer or reference into it is invalid after the next refresh.
std::vector<ShaderPresetEntry> g_shader_presets;
const char* const kShaderPatterns[2] = {"*.glsl", "*.glslp"};

namespace {

namespace fs = std::filesystem;

const char* tr(const char* s) { return launcher_i18n_text(s); }

// A null theme, or a metric of zero or less, gives the fallback, so a theme can leave a spacing
// unset without the controls touching each other.
float metric(const LauncherTheme* t, int i, float fallback) {
  return t && t->metrics[i] > 0.0f ? t->metrics[i] : fallback;
}
float gap(const LauncherTheme* t) { return metric(t, 1, 8.0f); }
float wide_gap(const LauncherTheme* t) { return metric(t, 2, 16.0f); }

// Tests the item submitted last, so it has to be called straight after the control it explains.
// The text goes through "%s" because a shader path may contain a percent sign.
void hover_tip(const char* text, ImGuiHoveredFlags extra = ImGuiHoveredFlags_DelayNormal) {
  if (ImGui::IsItemHovered(extra)) ImGui::SetTooltip("%s", text);
}

void muted_label(const LauncherTheme* th, const char* text) {
  // Lowers the text to the baseline of a framed control, so that the label lines up with the
  // button or checkbox that follows on the same line.
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(tcol(th, 12), "%s", tr(text));
}

// Label, then the control one wide gap after it (full form) or at label_w from the row's start.
void row_label(const LauncherTheme* th, const char* text, float row_x, float label_w) {
  muted_label(th, text);
  if (label_w > 0.0f)
    ImGui::SameLine(row_x + label_w);
  else
    ImGui::SameLine(0.0f, wide_gap(th));
}

// ImGui derives a button's id from its caption, and the caption here is the current value. Two
// options that both read the same would then share an id; a scope keeps them apart. Returns true
// in the frame of the click.
bool value_button(const char* scope, const char* caption, float w) {
  if (scope) ImGui::PushID(scope);
  const bool hit = ImGui::Button(tr(caption), ImVec2(w, 30));
  if (scope) ImGui::PopID();
  return hit;
}

// The flag is passed by value, so the checkbox flips a copy. Callers answer a true result with the
// model's toggle, and the box shows whatever the model holds when it is next drawn.
bool check(const char* id, bool on) { return ImGui::Checkbox(id, &on); }

const char* const kTipSupersampling =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
    "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
const char* const kTipPerspective =
    "Interpolates textures with perspective, which stops large floors and walls from warping as "
    "the camera moves.\n\nApplied only to polygons the runtime can prove came from the 3D "
    "pipeline, so 2D art and menus are left alone.";
const char* const kTipVsync =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 "
    "lowest display latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it "
    "drops below the refresh rate.\n\nThe runtime still paces frames to the console's own rate "
    "either way, so Off does not run the game fast.";
const char* const kTipRewind =
    "Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps "
    "whole-machine snapshots in memory,\nwhich costs hundreds of MB and a capture every few "
    "frames.\nTurning it off frees that immediately.";
const char* const kTipRewindDepth =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of "
    "machine state.\nTakes effect on the next launch.";
// The interval button offers 30 as well, so the tooltip lists it.
const char* const kTipRewindInterval =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nFMV still densifies toward 4 "
    "when this is sparser.\nTakes effect on the next launch.";
const char* const kTipFmvNoAa = "Antialiasing is off, so video is presented with hard pixels.";

// One of these options is enough to select draw_full. Shaders, scaling filter, affine smoothing,
// integer scaling, screen layout and the HD pack are not listed because draw_compact has rows for
// them as well.
bool full_form(const LauncherModel* m) {
  return m->window_size_offered || m->renderer_choice_offered || m->supersampling_offered ||
         m->antialiasing_offered || m->texture_filter_offered || m->fmv_filter_offered ||
         m->screen_kind_offered || m->interp_fps_offered || m->skip_fmv_offered ||
         m->geometry_options_offered || m->rewind_offered || m->vsync_offered;
}

// The HD-pack folder from its last non-empty component on, a trailing separator kept with it.
const char* hd_folder_tail(const char* dir) {
  // Two backward scans: the first steps over trailing separators, the second finds the start of
  // the component. "/packs/hires/" gives "hires/". A path of separators alone comes back whole, as
  // both scans end at 0. The result points into dir and lives as long as it does.
  size_t n = std::strlen(dir);
  while (n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\')) --n;
  size_t i = n;
  while (i > 0 && dir[i - 1] != '/' && dir[i - 1] != '\\') --i;
  return dir + i;
}

void draw_full(LauncherModel* m, const LauncherTheme* th) {
  // A reference and not a copy, so a row drawn after a click reads what the model holds by then.
  // The frame interpolation and rewind rows below depend on this to follow their own checkbox.
  const LauncherSettings& s = m->settings;
  if (m->window_size_offered) {
    row_label(th, "Window size", 0, 0);
    if (value_button(nullptr, launcher_model_window_size_label(m), 150)) launcher_model_cycle_window_size(m);
  } else {
    row_label(th, "Window scale", 0, 0);
    if (value_button("window_scale", launcher_model_scale_label(m), 120)) launcher_model_cycle_scale(m);
  }
  if (m->integer_scale_offered) {
    row_label(th, "Integer scaling", 0, 0);
    if (check("##intscale", s.integer_scale != 0)) launcher_model_toggle_integer_scale(m);
  }
  if (m->renderer_choice_offered) {
    row_label(th, "Renderer", 0, 0);
    if (value_button(nullptr, launcher_model_renderer_label(m), 220)) launcher_model_toggle_renderer(m);
  }
  if (m->supersampling_offered) {
    row_label(th, "Supersampling", 0, 0);
    if (value_button("supersampling", launcher_model_supersampling_label(m), 120))
      launcher_model_cycle_supersampling(m);
    hover_tip(kTipSupersampling);
  }
  row_label(th, "Fullscreen", 0, 0);
  if (value_button("fullscreen", launcher_model_fullscreen_label(m), 120)) launcher_model_cycle_fullscreen(m);
  if (m->display_layout_count > 0) {
    row_label(th, "Screen layout", 0, 0);
    if (value_button("screen_layout", launcher_model_display_layout_label(m), 180))
      launcher_model_cycle_display_layout(m);
  }
  // The three filter rows exclude each other: the scaling filter wins over texture filtering, and
  // plain linear filtering is what remains when neither is offered.
  if (m->scaling_filter_offered) {
    row_label(th, "Scaling filter", 0, 0);
    if (value_button(nullptr, launcher_model_scaling_filter_label(m), 180)) launcher_model_cycle_scaling_filter(m);
  } else if (m->texture_filter_offered) {
    row_label(th, "Texture filtering", 0, 0);
    if (value_button(nullptr, launcher_model_texture_filter_label(m), 120)) launcher_model_toggle_texture_filter(m);
  } else {
    row_label(th, "Linear filtering", 0, 0);
    if (check("##filter", s.linear_filter != 0)) launcher_model_toggle_filter(m);
  }
  if (m->antialiasing_offered) {
    row_label(th, "Antialiasing", 0, 0);
    if (value_button("antialiasing", launcher_model_aa_label(m), 90)) launcher_model_cycle_aa(m);
  }
  if (m->fmv_filter_offered) {
    row_label(th, "FMV filtering", 0, 0);
    // With antialiasing offered but at 0, the row shows "Nearest" and is disabled. The stored FMV
    // filter is not changed, so the earlier choice shows again once antialiasing is turned on.
    const bool hard = m->antialiasing_offered && s.antialiasing == 0;
    ImGui::BeginDisabled(hard);
    if (value_button("fmv_filter", hard ? "Nearest" : launcher_model_fmv_filter_label(m), 120))
      launcher_model_cycle_fmv_filter(m);
    ImGui::EndDisabled();
    // ImGui reports a disabled item as not hovered unless asked otherwise. Without the extra flag
    // the explanation would be missing in the one state it is written for.
    if (hard) hover_tip(kTipFmvNoAa, ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled);
  }
  if (m->affine_filter_offered) {
    row_label(th, "Affine background smoothing", 0, 0);
    if (check("##affine_filter", s.affine_filter != 0)) launcher_model_toggle_affine_filter(m);
  }
  if (m->shaders_offered) draw_shader_row(m, th, 0.0f);
  if (m->geometry_options_offered) {
    row_label(th, "Perspective textures", 0, 0);
    if (check("##persptex", s.perspective_texturing != 0)) launcher_model_toggle_perspective_texturing(m);
    hover_tip(kTipPerspective, ImGuiHoveredFlags_None);
  }
  if (m->screen_kind_offered) {
    row_label(th, "Screen model", 0, 0);
    if (value_button(nullptr, launcher_model_screen_kind_label(m), 220)) launcher_model_cycle_screen_kind(m);
  }
  // Needs the host's offer and a renderer_index other than 0. The presentation target beneath it
  // appears only while interpolation is on.
  if (m->interp_fps_offered && s.renderer_index != 0) {
    row_label(th, "Frame interpolation", 0, 0);
    if (check("##fi", s.frame_interpolation != 0)) launcher_model_toggle_frame_interp(m);
    if (s.frame_interpolation) {
      row_label(th, "Presentation target", 0, 0);
      if (value_button(nullptr, launcher_model_interp_fps_label(m), 150)) launcher_model_cycle_interp_fps(m);
    }
  }
  if (m->vsync_offered) {
    row_label(th, "VSync", 0, 0);
    if (value_button(nullptr, launcher_model_vsync_label(m), 120)) launcher_model_cycle_vsync(m);
    hover_tip(kTipVsync);
  }
  if (m->skip_fmv_offered) {
    row_label(th, "Skip FMVs", 0, 0);
    if (check("##skipfmv", s.skip_fmv != 0)) launcher_model_toggle_skip_fmv(m);
  }
  if (m->rewind_offered) {
    row_label(th, "Rewind", 0, 0);
    if (check("##rewind_enabled", s.rewind_enabled != 0)) launcher_model_toggle_rewind_enabled(m);
    hover_tip(kTipRewind);
    // Greys out the depth and interval rows while rewind is off. Their tips use the default hover
    // flags, so they too stay away until the rows are enabled.
    ImGui::BeginDisabled(s.rewind_enabled == 0);
    row_label(th, "Rewind buffer", 0, 0);
    if (value_button(nullptr, launcher_model_rewind_depth_label(m), 100)) launcher_model_cycle_rewind_depth(m);
    hover_tip(kTipRewindDepth);
    row_label(th, "Rewind interval", 0, 0);
    if (value_button(nullptr, launcher_model_rewind_interval_label(m), 100))
      launcher_model_cycle_rewind_interval(m);
    hover_tip(kTipRewindInterval);
    ImGui::EndDisabled();
  }
  if (m->hd_pack_offered) {
    if (check(tr("HD textures"), s.hd_pack != 0)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0.0f, 14.0f);
    const char* dir = s.hd_pack_dir;
    // Shows the last folder name to keep the row short; the tooltip below gives the full path. The
    // placeholder for an empty path gets no tooltip.
    const char* shown = dir[0] ? hd_folder_tail(dir) : tr("(none selected)");
    char buf[512];
    ImGui::TextColored(tcol(th, 12), "%s", elide_left(shown, ImGui::GetContentRegionAvail().x, buf, sizeof buf));
    if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
  }
}

void draw_compact(LauncherModel* m, const LauncherTheme* th) {
  const LauncherSettings& s = m->settings;
  // The label column is as wide as the widest text measured here, plus 18. Optional labels count
  // only when their row is drawn, so an absent long one does not push the controls to the right.
  float w = ImGui::CalcTextSize("Linear filtering").x;
  if (m->scaling_filter_offered) w = std::max(w, ImGui::CalcTextSize("Scaling filter").x);
  if (m->affine_filter_offered) w = std::max(w, ImGui::CalcTextSize("Affine background smoothing").x);
  if (m->shaders_offered) w = std::max(w, ImGui::CalcTextSize("Shader").x);
  if (m->integer_scale_offered) w = std::max(w, ImGui::CalcTextSize("Integer scaling").x);
  w += 18.0f;
  // The row's start is handed to row_label because SameLine takes a position within the window and
  // not a distance from the label. With x at 8 and w at 130 the controls begin at 138.
  const float x = ImGui::GetCursorPosX();
  row_label(th, "Window scale", x, w);
  if (value_button("window_scale", launcher_model_scale_label(m), 120)) launcher_model_cycle_scale(m);
  row_label(th, "Fullscreen", x, w);
  if (value_button("fullscreen", launcher_model_fullscreen_label(m), 120)) launcher_model_cycle_fullscreen(m);
  if (m->display_layout_count > 0) {
    row_label(th, "Screen layout", x, w);
    if (value_button("screen_layout", launcher_model_display_layout_label(m), 180))
      launcher_model_cycle_display_layout(m);
  }
  if (m->integer_scale_offered) {
    row_label(th, "Integer scaling", x, w);
    if (check("##intscale", s.integer_scale != 0)) launcher_model_toggle_integer_scale(m);
  }
  if (m->scaling_filter_offered) {
    row_label(th, "Scaling filter", x, w);
    if (value_button(nullptr, launcher_model_scaling_filter_label(m), 180)) launcher_model_cycle_scaling_filter(m);
  } else {
    row_label(th, "Linear filtering", x, w);
    if (check("##filter", s.linear_filter != 0)) launcher_model_toggle_filter(m);
  }
  if (m->affine_filter_offered) {
    row_label(th, "Affine background smoothing", x, w);
    if (check("##affine_filter", s.affine_filter != 0)) launcher_model_toggle_affine_filter(m);
  }
  if (m->shaders_offered) draw_shader_row(m, th, w);
  if (m->hd_pack_offered)
    draw_folder_switch_row(m, th, "HD texture pack", s.hd_pack != 0, launcher_model_toggle_hdpack, s.hd_pack_dir,
                           gap(th), "Select HD pack folder (contains hires.txt)", launcher_model_set_hdpack_dir);
}

// Display name of a preset: its relative path without the extension, '-', '_' and '/' as
// spaces, each word's first character upper-cased.
std::string preset_name(const fs::path& rel) {
  // "crt/my-shader_v2.glslp" becomes "Crt My Shader V2", and a file directly in the root gives its
  // bare stem. generic_string writes '/' on Windows as well, so the loop needs no test for a
  // backslash.
  std::string t = rel.parent_path().empty() ? rel.stem().string()
                                            : (rel.parent_path() / rel.stem()).generic_string();
  bool start = true;
  for (char& c : t) {
    // Runs before the tests below, so that a replaced separator counts as a space and the
    // character after it starts a new word.
    if (c == '-' || c == '_' || c == '/') c = ' ';
    // The cast matters: a negative char, as the bytes of a UTF-8 name can be, is outside what
    // isspace and toupper accept.
    if (start && !std::isspace(static_cast<unsigned char>(c)))
      c = char(std::toupper(static_cast<unsigned char>(c)));
    start = std::isspace(static_cast<unsigned char>(c)) != 0;
  }
  return t;
}

// Compares in lower case, so "CRT.GLSLP" is accepted too. Only the part from the last dot counts:
// "crt.v2.glsl" is a shader, "crt.glsl.txt" is not.
bool is_shader_file(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".glsl" || ext == ".glslp";
}

// The preset folder below the program's folder, as every other asset; the working folder
// would lose the presets when the program is started from elsewhere.
std::string shader_root() { return asset("assets/shaders"); }

}  // namespace

void refresh_shader_presets() {
  // Emptied before the folder is looked at, so a missing or unreadable folder leaves an empty list
  // and not the presets of an earlier scan.
  g_shader_presets.clear();
  const fs::path root = shader_root();
  std::error_code ec;
  if (!fs::exists(fs::status(root, ec)) || ec) return;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  // The error_code forms keep a file system error from throwing into the drawing code. A failed
  // step ends the scan, and the presets found so far are kept and sorted.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error for the single entry: a file whose status can't be read is skipped, while
    // ec would end the whole scan.
    std::error_code fe;
    if (!fs::is_regular_file(it->status(fe)) || fe) continue;
    if (!is_shader_file(it->path())) continue;
    const fs::path rel = it->path().lexically_relative(root);
    if (rel.empty()) continue;
    bool hidden = false;
    // A leading '.' or '_' on any component hides the preset, so "_include/common.glsl" is left
    // out though its own name is plain. Only the part below the root is tested; a dot folder above
    // the program does no harm.
    for (const fs::path& part : rel) {
      const std::string p = part.string();
      if (!p.empty() && (p[0] == '.' || p[0] == '_')) hidden = true;
    }
    if (hidden) continue;
    g_shader_presets.push_back({preset_name(rel), it->path().generic_string()});
  }
  // Directory iteration has no defined order, so the list is sorted by name for display. Names can
  // coincide: "crt-a.glsl" and "crt_a.glsl" both read "Crt A". That is why the row tells entries
  // apart by path and index.
  std::sort(g_shader_presets.begin(), g_shader_presets.end(),
            [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
}

// Used by both forms of the panel: draw_full passes a label width of 0, which puts the combo one
// wide gap after the label, and draw_compact passes its column width.
void draw_shader_row(LauncherModel* m, const LauncherTheme* th, float label_w) {
  if (!m || !m->shaders_offered) return;
  const float x = ImGui::GetCursorPosX();
  row_label(th, "Shader", x, label_w);
  // Rescans whenever the row is drawn, so a file dropped into the folder appears without a
  // restart. It has to come before the lookup below, which takes a pointer into the list.
  refresh_shader_presets();
  const char* path = m->settings.shader_path;
  const bool set = path[0] != 0;
  const char* custom = tr("Custom");
  // Starts from "None" or "Custom" and is replaced when an entry has the stored path. A chosen
  // file outside the preset folder therefore stays "Custom".
  const char* preview = set ? custom : tr("None");
  for (const ShaderPresetEntry& e : g_shader_presets)
    if (e.path == path) {
      // Points into the list and would dangle after the refresh inside the combo, hence the copy
      // taken before the combo opens.
      preview = e.name.c_str();
      break;
    }
  const float g = gap(th);
  // Reserves the three buttons and the gaps before them: 78 + 72 + 64 + 3 * 8 is 238, so 500
  // available leaves 262 for the combo. In a narrow panel the combo keeps 120.
  ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * g));
  // Compares pointers and not text: preview still equals custom only if no entry replaced it. A
  // preset that happens to be named "Custom" is not mistaken for the placeholder.
  const bool show_custom = set && preview == custom;
  std::string preview_text = preview;  // the list is rebuilt while the combo is open
  if (ImGui::BeginCombo("##shader_preset", preview_text.c_str())) {
    refresh_shader_presets();
    if (ImGui::Selectable(tr("None"), !set)) launcher_model_clear_shader_path(m);
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      // A copy, so that the name and path stay valid through the setter call and the tooltip even
      // if the list should change.
      const ShaderPresetEntry e = g_shader_presets[i];
      ImGui::PushID(int(i));
      if (ImGui::Selectable(e.name.c_str(), e.path == m->settings.shader_path))
        launcher_model_set_shader_path(m, e.path.c_str());
      hover_tip(e.path.c_str());
      ImGui::PopID();
    }
    // Shows the outside file as the current choice. It is disabled because selecting it would have
    // nothing to do; such a path is set through Browse.
    if (show_custom) {
      ImGui::BeginDisabled();
      ImGui::Selectable(custom, true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  // Belongs to the combo, so it comes before the next button is submitted.
  if (m->settings.shader_path[0]) hover_tip(m->settings.shader_path);
  ImGui::SameLine(0.0f, g);
  if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
    request_path_picker(BUILTIN_PICK_OPEN, "Select GLSL shader", kShaderPatterns, 2,
                        "GLSL shader (.glsl .glslp)", false,
                        [m](const char* path) { launcher_model_set_shader_path(m, path); });
  ImGui::SameLine(0.0f, g);
  if (ImGui::Button(tr("Folder"), ImVec2(72, 30))) {
    const std::string root = shader_root();
    std::error_code ec;
    // Creates the folder if needed, so there is one to open on a fresh installation. The error is
    // ignored, as a folder that already exists needs nothing.
    fs::create_directories(root, ec);
    ImGuiPlatformIO& pio = ImGui::GetPlatformIO();
    // The shell hook is optional in ImGui's platform layer; where a backend leaves it null the
    // button does nothing more.
    if (pio.Platform_OpenInShellFn) pio.Platform_OpenInShellFn(ImGui::GetCurrentContext(), root.c_str());
  }
  hover_tip("Open assets/shaders to add presets.");
  ImGui::SameLine(0.0f, g);
  // The path is read again here because the combo above may have changed it in this same frame.
  ImGui::BeginDisabled(!m->settings.shader_path[0]);
  if (ImGui::Button(tr("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}

void draw_display_controls(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  eyebrow("DISPLAY");
  if (full_form(m))
    draw_full(m, th);
  else
    draw_compact(m, th);
}
