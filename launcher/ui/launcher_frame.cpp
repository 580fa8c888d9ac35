// The launcher window: background, top bar, the current view's body, the footer with PLAY and
// the run's dialogs. Everything is read from the model each frame; every action goes straight
// to a model, bindings or mod provider call.
#include "launcher/ui/launcher_frame.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_colors.h"

// Builds one launcher frame in a single undecorated window that covers the viewport. draw_ui works
// in a fixed order: background, top bar, the body chosen by m->view, footer, then the popups, so a
// view change or a dialog request made early in the frame can be drawn later in it. Body panels
// are looked up by name in the profile's lists and arranged here, but draw themselves. PLAY does
// not start the game: press_play runs the BIOS, ROM patch and mod checks, then leaves
// LAUNCHER_RESULT_PLAY in the model. Failures are kept in global text buffers that later frames
// show.
bool g_game_fill_h = false;
// Both fill flags act as extra arguments, since a panel's draw call takes only the model and the
// theme. draw_dashboard sets one just before the panel's call and clears it right after, so it
// must not be relied on outside that call.
bool g_save_fill_h = false;

// The mods view's one-line status: the last failed mod operation.
char g_mod_status_text[256];
// The footer's status line; while it is empty nothing is drawn. press_play fills it when the mod
// provider turns the start down.
char g_frame_status_text[256];

namespace {

const float kGap = 16.0f;

const char* tr(const char* s) { return launcher_i18n_text(s); }

// A panel counts only when the profile lists it, it is registered and it is available.
const LauncherPanel* listed_panel(const LauncherModel* m, const char* const* list, const char* name) {
  // A profile without a list has no panels, and a list ends with a null pointer. A missing,
  // unregistered or unavailable panel gives the same null, so callers need one test only.
  if (!list) return nullptr;
  for (const char* const* p = list; *p; ++p) {
    if (std::strcmp(*p, name) != 0) continue;
    const LauncherPanel* panel = launcher_panel_find(name);
    if (!panel || !panel->draw) return nullptr;
    // The avail callback is optional; a panel without one counts as available.
    if (panel->avail && !panel->avail(m)) return nullptr;
    return panel;
  }
  return nullptr;
}

// Accepts null, so the result of listed_panel can be passed on unchecked.
void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme* th) {
  if (p && p->draw) p->draw(m, th);
}

void draw_background(const LauncherTheme* th) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 a = vp->Pos, s = vp->Size;
  // The background list lies behind all windows, so it shows only because the main window and its
  // child areas are given a transparent background.
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  // The gradient turns at 42 percent of the height: in a viewport 1000 high, colour 0 blends into
  // colour 1 down to 420 and back into colour 0 at 1000.
  const float mid = a.y + 0.42f * s.y;
  bg->AddRectFilledMultiColor(a, ImVec2(a.x + s.x, mid), tu32(th, 0), tu32(th, 0), tu32(th, 1),
                              tu32(th, 1));
  bg->AddRectFilledMultiColor(ImVec2(a.x, mid), ImVec2(a.x + s.x, a.y + s.y), tu32(th, 1),
                              tu32(th, 1), tu32(th, 0), tu32(th, 0));
  // A tint over the top 90 pixels. Both edges use the same colour, so only its strength fades,
  // from a tenth to nothing.
  bg->AddRectFilledMultiColor(a, ImVec2(a.x + s.x, a.y + 90.0f), tu32(th, 7, 0.1f),
                              tu32(th, 7, 0.1f), tu32(th, 7, 0.0f), tu32(th, 7, 0.0f));
  if (th->scanlines) {
    // The foreground list is drawn after the windows, so the lines also cover widgets and popups.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    for (float y = a.y; y < a.y + s.y; y += 3.0f)
      fg->AddLine(ImVec2(a.x, y), ImVec2(a.x + s.x, y), tu32(th, 16), 1.0f);
  }
}

void fitted_image(const LauncherTexture& t, float box_w, float box_h) {
  // Without a usable texture the box is still reserved, so the layout stays the same, and the
  // divisions below never see a zero size.
  if (t.id == 0 || t.height <= 0 || t.width <= 0) {
    ImGui::Dummy(ImVec2(box_w, box_h));
    return;
  }
  const float sx = box_w / float(t.width), sy = box_h / float(t.height);
  // The smaller scale keeps the whole image inside the box without distortion. A 200 by 100 image
  // in a 240 by 20 box has scales 1.2 and 0.2, takes 0.2 and is drawn 40 by 20.
  const float s = sx < sy ? sx : sy;
  const ImVec2 at = ImGui::GetCursorPos();
  const ImVec2 size(float(t.width) * s, float(t.height) * s);
  // Centred in height only; the image stays at the left edge of its box.
  ImGui::SetCursorPos(ImVec2(at.x, at.y + (box_h - size.y) * 0.5f));
  ImGui::Image(ImTextureRef(ImTextureID(t.id)), size);
  // The cursor goes back to the corner and an item of the full box size is submitted, so that
  // SameLine and the next item are placed by the box and not by the smaller image.
  ImGui::SetCursorPos(at);
  ImGui::Dummy(ImVec2(box_w, box_h));
}

void draw_top_bar(LauncherModel* m, const LauncherTheme* th) {
  const float bar_top = ImGui::GetCursorPosY();
  const float line = ImGui::GetTextLineHeight();
  // The title block's height is worked out ahead, as the brand image beside it is drawn first and
  // has to be centred on it. With a line height of 20 and a spacing of 8 it is 31 + 8 + 20 = 59.
  const float group_h = line * 1.55f + ImGui::GetStyle().ItemSpacing.y + line;
  const LauncherSystemProfile* prof = m->profile;
  if (g_brand.id != 0 && g_brand.width > 0) {
    float bw = 44.0f, bh = 33.0f;
    // A brand image named by the profile is 32 high and as wide as its own proportions ask, up to
    // 130: 200 by 100 gives 64, while 500 by 100 would give 160 and is held at 130. Otherwise the
    // box is 44 by 33.
    if (prof && prof->brand_image && prof->brand_image[0] && g_brand.height > 0) {
      bh = 32.0f;
      bw = 32.0f * float(g_brand.width) / float(g_brand.height);
      if (bw > 130.0f) bw = 130.0f;
    }
    ImGui::SetCursorPosY(bar_top + (group_h - bh) * 0.5f);
    fitted_image(g_brand, bw, bh);
    ImGui::SameLine();
    // SameLine goes back to the image's row, which was moved down for centring; the title has to
    // start at the bar's top again.
    ImGui::SetCursorPosY(bar_top);
  }
  ImGui::BeginGroup();
  // A null font keeps the current one and changes only its size.
  ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * 1.55f);
  ImGui::TextUnformatted(m->game_title ? m->game_title : "(null)");
  ImGui::PopFont();
  // A wordmark image takes the place of the console name; the two are not shown together.
  if (g_wordmark.id != 0) {
    ImGui::Dummy(ImVec2(0, 2));
    fitted_image(g_wordmark, 240, 20);
  } else if (m->console_name && m->console_name[0]) {
    ImGui::TextColored(tcol(th, 12), "%s", m->console_name);
  }
  ImGui::EndGroup();
  // Kept because the buttons are placed back up at the bar's top. The cursor returns to this
  // height afterwards, so that the dividing line falls below the title.
  const float below_group = ImGui::GetCursorPosY();

  // Right-aligned buttons of the view.
  const float right = ImGui::GetWindowContentRegionMax().x;
  // A top bar button and the view it opens. Four entries are just enough for the dashboard with
  // everything offered, so a further button needs a larger array.
  struct Btn {
    const char* label;
    int32_t view;
  } btns[4];
  int n = 0;
  if (m->view == LAUNCHER_VIEW_DASHBOARD) {
    btns[n++] = {"Settings", LAUNCHER_VIEW_SETTINGS};
    if (m->mod_provider) btns[n++] = {"Mods", LAUNCHER_VIEW_MODS};
    if (m->assist_tools_offered) btns[n++] = {"Assist Tools", LAUNCHER_VIEW_ASSIST};
    if (m->credits_text && m->credits_text[0]) btns[n++] = {"Credits", LAUNCHER_VIEW_CREDITS};
  } else {
    if (m->view == LAUNCHER_VIEW_NETPLAY && m->netplay_available) {
      // Leaves room for the Back button at the right edge: 110 for Back, 6 between the two and 170
      // for this one.
      ImGui::SetCursorPos(ImVec2(right - 110.0f - 170.0f - 6.0f, bar_top + 6.0f));
      const char* name = m->netplay_player_name[0] ? m->netplay_player_name : tr("Set player name");
      char label[96];
      // ImGui does not show the part after ## but counts it in the id, so a player name that
      // equals another button's label does not clash with it.
      std::snprintf(label, sizeof label, "%s##np_name", name);
      if (ImGui::Button(label, ImVec2(170, 34)))
        std::snprintf(m->netplay_name_edit, sizeof m->netplay_name_edit, "%s",
                      m->netplay_player_name);
    }
    btns[n++] = {"< Back", LAUNCHER_VIEW_DASHBOARD};
  }
  // Works out the row's full width so that it ends at the right edge. Three buttons take 3 * 110 +
  // 2 * 6 = 342, and each step of 116 below is one button and one gap.
  float x = right - (float(n) * 110.0f + float(n - 1) * 6.0f);
  for (int i = 0; i < n; ++i) {
    ImGui::SetCursorPos(ImVec2(x, bar_top + 6.0f));
    // The body is drawn after the top bar and reads m->view then, so a change of view made here
    // takes effect in the same frame.
    if (ImGui::Button(tr(btns[i].label), ImVec2(110, 34))) launcher_model_set_view(m, btns[i].view);
    x += 116.0f;
  }
  ImGui::SetCursorPosY(below_group);

  ImGui::Dummy(ImVec2(0, 8));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), tu32(th, 10, 0.9f), tu32(th, 10, 0.15f),
                              tu32(th, 10, 0.15f), tu32(th, 10, 0.9f));
  // Three rounded boxes behind the left half of the line, the widest and faintest first. Where
  // they overlap their strengths build up, which gives a glow that is brightest next to the line.
  const float grow[3] = {6, 4, 2};
  const float alpha[3] = {1.0f / 60.0f, 1.0f / 30.0f, 1.0f / 20.0f};
  for (int i = 0; i < 3; ++i)
    dl->AddRectFilled(ImVec2(p.x - grow[i], p.y - grow[i]),
                      ImVec2(p.x + w * 0.5f + grow[i], p.y + 2 + grow[i]), tu32(th, 10, alpha[i]),
                      grow[i]);
  ImGui::Dummy(ImVec2(w, 2));
  ImGui::Dummy(ImVec2(0, 12));
}

void draw_dashboard(LauncherModel* m, const LauncherTheme* th, float window_width) {
  const char* const* list = m->profile ? m->profile->dashboard_panels : nullptr;
  const LauncherPanel* game = listed_panel(m, list, "game");
  const LauncherPanel* ctrl = listed_panel(m, list, "controller");
  const LauncherPanel* save = listed_panel(m, list, "save");
  const LauncherPanel* tpak = listed_panel(m, list, "tpak");
  const LauncherPanel* ident = listed_panel(m, list, "identity");
  const ImGuiChildFlags grow = ImGuiChildFlags_AutoResizeY;
  // Keeps the column areas transparent so that the background gradient shows through; popped at
  // the end, which every layout below reaches.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  g_game_fill_h = false;
  g_save_fill_h = false;
  // Below 820 pixels there are no columns and the panels follow one another in this order. Absent
  // panels are skipped before the spacing, so they leave no double gap.
  if (window_width < 820.0f) {
    const LauncherPanel* order[5] = {game, ctrl, ident, save, tpak};
    bool first = true;
    for (const LauncherPanel* p : order) {
      if (!p) continue;
      if (!first) ImGui::Spacing();
      first = false;
      draw_panel(p, m, th);
    }
  } else if (save) {
    if (game) {
      ImGui::BeginChild("dash_l", ImVec2(400, 0), grow);
      draw_panel(game, m, th);
      ImGui::EndChild();
    }
    // Without a controller panel the right column still carries identity and saves, so the
    // memory cards stay reachable.
    if (game) ImGui::SameLine(0.0f, kGap);
    // With one or two visible players, or no controller panel, the right column simply grows with
    // its contents. From three players on, the other branch gives the column a set height and lets
    // the controller panel scroll inside it.
    if (launcher_model_visible_player_count(m) < 3 || !ctrl) {
      ImGui::BeginChild("dash_r", ImVec2(0, 0), grow);
      bool any = false;
      if (ctrl) {
        draw_panel(ctrl, m, th);
        any = true;
      }
      if (ident) {
        if (any) ImGui::Dummy(ImVec2(0, kGap));
        draw_panel(ident, m, th);
        any = true;
      }
      if (any) ImGui::Dummy(ImVec2(0, kGap));
      draw_panel(save, m, th);
      ImGui::EndChild();
    } else {
      float h = ImGui::GetContentRegionAvail().y;
      if (h < 80.0f) h = 80.0f;
      ImGui::BeginChild("dash_r", ImVec2(0, h), ImGuiChildFlags_None,
                        ImGuiWindowFlags_NoScrollbar);
      // Keeps 300 pixels and a gap for the save panel: a column 700 high leaves 384 for the
      // controllers. The lower limit of 100 holds in a short window, where the difference could
      // even be negative.
      float ch = ImGui::GetContentRegionAvail().y - 300.0f - kGap;
      if (ch < 100.0f) ch = 100.0f;
      ImGui::BeginChild("dash_ctrl", ImVec2(0, ch));
      draw_panel(ctrl, m, th);
      ImGui::EndChild();
      if (ident) {
        ImGui::Dummy(ImVec2(0, kGap));
        draw_panel(ident, m, th);
      }
      ImGui::Dummy(ImVec2(0, kGap));
      g_save_fill_h = true;
      draw_panel(save, m, th);
      g_save_fill_h = false;
      ImGui::EndChild();
    }
    if (tpak) {
      ImGui::Dummy(ImVec2(0, kGap));
      draw_panel(tpak, m, th);
    }
  } else {
    const bool with_tpak = tpak != nullptr;
    // With a Transfer Pak panel to follow, both columns size to their contents, which a height of
    // 0 with auto-resize means, so the panel can sit right below them. Without one they take all
    // the remaining height, but at least 80.
    float h = with_tpak ? 0.0f : ImGui::GetContentRegionAvail().y;
    if (!with_tpak && h < 80.0f) h = 80.0f;
    if (game) {
      ImGui::BeginChild("dash_l", ImVec2(400, h), with_tpak ? grow : ImGuiChildFlags_None);
      // The game panel is told to fill its column only when the column has a set height; an
      // auto-sized column has no spare height to fill.
      g_game_fill_h = !with_tpak;
      draw_panel(game, m, th);
      g_game_fill_h = false;
      ImGui::EndChild();
    }
    if (ctrl) {
      if (game) ImGui::SameLine(0.0f, kGap);
      ImGui::BeginChild("dash_r", ImVec2(0, h), with_tpak ? grow : ImGuiChildFlags_None);
      draw_panel(ctrl, m, th);
      if (ident) {
        ImGui::Dummy(ImVec2(0, kGap));
        draw_panel(ident, m, th);
      }
      ImGui::EndChild();
    }
    if (with_tpak) {
      ImGui::Dummy(ImVec2(0, kGap));
      draw_panel(tpak, m, th);
    }
  }
  ImGui::PopStyleColor();
}

// Tells draw_settings whether the video panel has anything to list, which decides between a
// growing box and a fixed one. An option added to the panel belongs in this test too, or a panel
// offering that option alone would get the fixed height.
bool video_has_options(const LauncherModel* m) {
  return m->integer_scale_offered || m->hd_pack_offered || m->scaling_filter_offered ||
         m->affine_filter_offered || m->shaders_offered || m->display_layout_count > 0 ||
         m->fmv_filter_offered || m->rewind_offered || m->vsync_offered ||
         m->window_size_offered || m->renderer_choice_offered || m->supersampling_offered ||
         m->antialiasing_offered || m->texture_filter_offered || m->screen_kind_offered ||
         m->interp_fps_offered || m->geometry_options_offered || m->widescreen_offered ||
         m->adaptive_view_offered;
}

// The same test for the audio panel, with the same need to keep it in step with the options on
// offer.
bool audio_has_options(const LauncherModel* m) {
  return m->audio_device_count > 0 || m->msu1_offered || m->spu_hq_offered ||
         m->language_count > 0;
}

void draw_settings(LauncherModel* m, const LauncherTheme* th) {
  const char* const* list = m->profile ? m->profile->settings_panels : nullptr;
  const LauncherPanel* video = listed_panel(m, list, "video");
  const LauncherPanel* audio = listed_panel(m, list, "audio");
  const bool psx = launcher_ui_is_psx(m);
  // Two equal columns with one gap between them: 1016 available gives 500 each.
  const float col_w = (ImGui::GetContentRegionAvail().x - kGap) * 0.5f;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  float left_x = ImGui::GetCursorPosX();
  float left_bottom = ImGui::GetCursorPosY();
  float top = ImGui::GetCursorPosY();
  if (video) {
    const bool g = video_has_options(m);
    // A panel with options grows with them; one without gets a plain box 240 high.
    ImGui::BeginChild("set_l", ImVec2(col_w, g ? 0.0f : 240.0f),
                      g ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None);
    draw_panel(video, m, th);
    ImGui::EndChild();
    // GetItemRectMax is a screen position, while SetCursorPos wants one inside the scrolled
    // window. A bottom edge at 500, with the window at 100 and scrolled by 50, gives 450.
    left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  bool right_col = false;
  float right_x = left_x, right_bottom = top;
  if (audio) {
    if (video) ImGui::SameLine(0.0f, kGap);
    const bool g = audio_has_options(m);
    // Read after SameLine, so it is the left edge of the second column, or of the only one when
    // there is no video panel.
    right_x = ImGui::GetCursorPosX();
    ImGui::BeginChild("set_r", ImVec2(col_w, g ? 0.0f : 240.0f),
                      g ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None);
    draw_panel(audio, m, th);
    ImGui::EndChild();
    right_col = true;
    right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  bool went_right = false;
  if (list) {
    for (const char* const* p = list; *p; ++p) {
      const char* name = *p;
      // Video and audio already have their places above; drawing them again from the list would
      // show them twice.
      if (!name[0] || !std::strcmp(name, "video") || !std::strcmp(name, "audio")) continue;
      const bool hotkeys = std::strcmp(name, "hotkeys") == 0;
      // Outside psx the hotkeys panel is left for the end of the page, below both columns.
      if (hotkeys && !psx) continue;
      const LauncherPanel* panel = listed_panel(m, list, name);
      // Only panels of column 1 are placed here, except that on psx the hotkeys panel is taken
      // whatever its column.
      if (!panel || (panel->column != 1 && !(psx && hotkeys))) continue;
      if (right_col) {
        ImGui::SetCursorPos(ImVec2(right_x, right_bottom + kGap));
        char id[64];
        // Every child area needs an id of its own, so the panel's name is made part of it.
        std::snprintf(id, sizeof id, "set_r_%s", name);
        ImGui::BeginChild(id, ImVec2(col_w, 0), ImGuiChildFlags_AutoResizeY);
        draw_panel(panel, m, th);
        ImGui::EndChild();
        // Moves the column's bottom down past this panel, so the next one is stacked below it.
        right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
        went_right = true;
      } else {
        draw_panel(panel, m, th);
      }
    }
  }
  // The stacked panels left the cursor under the right column. It is brought back to the left edge
  // below the longer one: bottoms of 600 and 840 put the next item at 856.
  if (right_col && went_right) {
    const float y = (left_bottom > right_bottom ? left_bottom : right_bottom) + kGap;
    ImGui::SetCursorPos(ImVec2(left_x, y));
    // An item at the new cursor makes the page as tall as its longer column.
    ImGui::Dummy(ImVec2(0, 0));
  }
  if (!psx) {
    const LauncherPanel* hk = listed_panel(m, list, "hotkeys");
    if (hk) draw_panel(hk, m, th);
  }
  ImGui::PopStyleColor();
}

// The packages that could not be loaded, above the mods pages: they are not in the lists, and
// a player at the launcher never sees the lines the program writes about them.
void draw_invalid_packages(const TrelvikLauncherCModProvider* p, const LauncherTheme* th) {
  // Both calls are optional for a provider, and the list needs the two of them.
  if (!p->invalid_package_count || !p->invalid_package_get) return;
  const int32_t n = p->invalid_package_count(p->context);
  if (n < 1) return;
  char header[96];
  // The translated text is itself the format, so a translation must keep the single %d. Singular
  // and plural are two separate texts.
  std::snprintf(header, sizeof header,
                tr(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"),
                n);
  if (ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen)) {
    ImGui::TextColored(tcol(th, 12), "%s", tr("These are not installed. Fix the manifest and restart."));
    for (int32_t i = 0; i < n; ++i) {
      TrelvikLauncherCModDiagnostic d;
      // Cleared before each call, so that a field the provider leaves alone reads as an empty
      // string and nothing carries over from the previous package.
      std::memset(&d, 0, sizeof d);
      // An entry the provider cannot deliver is skipped, and the rest of the list is still shown.
      if (!p->invalid_package_get(p->context, i, &d)) continue;
      ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 14));
      ImGui::TextWrapped("%s", d.message);
      ImGui::PopStyleColor();
      if (d.resource[0]) ImGui::TextWrapped("%s", d.resource);
    }
  }
  ImGui::Separator();
}

// The plan a guard turned down at the game's entry: the game then ran without its mods, and
// the player who comes back to the launcher hears which package's guard did it.
void draw_rejected_plan(const TrelvikLauncherCModProvider* p, const LauncherTheme* th) {
  if (!p->rejected_plan_get) return;
  TrelvikLauncherCModDiagnostic d;
  std::memset(&d, 0, sizeof d);
  // A result of 0 means there is no rejected plan, and then nothing is drawn, not even the
  // separator.
  if (!p->rejected_plan_get(p->context, &d)) return;
  if (ImGui::CollapsingHeader(tr("The last game started without its mods"),
                              ImGuiTreeNodeFlags_DefaultOpen)) {
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 14));
    ImGui::TextWrapped("%s", d.message);
    ImGui::PopStyleColor();
    ImGui::TextColored(tcol(th, 12), "%s",
                       tr("The package does not fit this game's executable: update or switch it off."));
  }
  ImGui::Separator();
}

void draw_mods_view(LauncherModel* m, const LauncherTheme* th) {
  // The ROM patch section does not depend on mods, so it is drawn before the test for a provider.
  if (m->rom_patch_offered) draw_rom_patch(m, th);
  if (!m->mod_provider) return;
  ImGui::Dummy(ImVec2(0, 8));
  draw_rejected_plan(m->mod_provider, th);
  draw_invalid_packages(m->mod_provider, th);
  draw_mods_pages(m, th);
}

void draw_body(LauncherModel* m, const LauncherTheme* th, float window_width) {
  // Keeps 92 pixels for the footer, whose line, margin and button row take 1.5 + 22.25 + 46 =
  // 69.75; the rest leaves room for spacing. The body scrolls by itself, so the footer stays in
  // place.
  float h = ImGui::GetContentRegionAvail().y - 92.0f;
  if (h < 80.0f) h = 80.0f;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("body", ImVec2(0, h));
  // BeginChild has already used the colour, so it is popped at once and areas opened inside the
  // body get the theme's own.
  ImGui::PopStyleColor();
  switch (m->view) {
    case LAUNCHER_VIEW_DASHBOARD:
      draw_dashboard(m, th, window_width);
      break;
    case LAUNCHER_VIEW_SETTINGS:
      draw_settings(m, th);
      break;
    case LAUNCHER_VIEW_CONTROLLER: {
      const char* const* list = m->profile ? m->profile->controller_panels : nullptr;
      draw_panel(listed_panel(m, list, "controller_config"), m, th);
      break;
    }
    case LAUNCHER_VIEW_NETPLAY:
      if (m->netplay_available) draw_netplay(m, th);
      break;
    case LAUNCHER_VIEW_MODS:
      draw_mods_view(m, th);
      break;
    case LAUNCHER_VIEW_ASSIST:
      draw_assist_tools(m, th);
      break;
    case LAUNCHER_VIEW_CREDITS:
      draw_credits(m, th);
      break;
    default:
      break;
  }
  // EndChild is due whatever BeginChild returned, unlike EndPopup.
  ImGui::EndChild();
}

const char* media_noun(const LauncherModel* m) {
  return m->game_file_noun && m->game_file_noun[0] ? m->game_file_noun : "ROM";
}

}  // namespace

// Writes the reason into the caller's buffer and returns that buffer, so the call can stand
// directly in a tooltip. The first matching cause wins: a BIOS problem is named even when the game
// file is missing as well.
const char* play_blocker_text(const LauncherModel* m, char* text, size_t size) {
  const char* noun = media_noun(m);
  if (m->bios_choice_offered && !m->bios_ok) {
    std::snprintf(text, size, "%s",
                  tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
  } else if (m->has_game_file && std::strcmp(m->game_size_text, "--") != 0) {
    // Reached only with a game file whose size text is not "--". The verdict matters for disc
    // profiles alone, and one accepted with a warning passes like a plain accepted one. A running
    // setup job is named only after that.
    const bool disc = m->profile && m->profile->disc_based;
    const int32_t st = m->disc_verdict.status;
    if (disc && st != TRELVIK_DISC_ACCEPTED && st != TRELVIK_DISC_ACCEPTED_WARNING)
      std::snprintf(text, size, tr("Select a verified %s first"), noun);
    else if (m->job_running)
      std::snprintf(text, size, "%s", tr("Wait for the current setup job to finish"));
    else
      std::snprintf(text, size, tr("Select a valid %s first"), noun);
  } else {
    std::snprintf(text, size, tr("Select a valid %s first"), noun);
  }
  return text;
}

namespace {

void press_play(LauncherModel* m) {
  // draw_play keeps the button enabled in this case, so that a press leads to the prompt and its
  // ways out instead of to a dead button.
  if (launcher_model_bios_blocks_play(m)) {
    launcher_model_bios_play_prompt(m);
    return;
  }
  if (!launcher_model_prepare_rom_patch(m)) {
    // With patching switched on, a failure leads to the mods view, where the ROM patch section is
    // drawn.
    if (m->rom_patch_offered && m->settings.rom_patch_enabled) launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
    return;
  }
  const TrelvikLauncherCModProvider* mp = m->mod_provider;
  if (mp && mp->commit) {
    // The commit comes after the patch step because it is given the effective ROM path. A result
    // of 0 is a refusal and ends the start here.
    if (mp->commit(mp->context, launcher_model_effective_rom_path(m)) == 0) {
      const char* err = mp->error ? mp->error(mp->context) : nullptr;
      std::snprintf(g_mod_status_text, sizeof g_mod_status_text, "%s",
                    err && err[0] ? err : "The mod operation failed.");
      // Said where PLAY was pressed too, whatever the view.
      const std::string line =
          std::string(tr("Cannot start with the selected mods:")) + " " + g_mod_status_text;
      // The mods view gets the bare reason and the footer this longer line. The message is built
      // as a string first, and snprintf then cuts it to the buffer's size.
      std::snprintf(g_frame_status_text, sizeof g_frame_status_text, "%s", line.c_str());
      return;
    }
  }
  // Reached only when no check above has returned; until then the launcher's result is left as it
  // was.
  m->launcher_result = LAUNCHER_RESULT_PLAY;
}

// The status line between the footer's left control and PLAY: wrapped to its room (two lines
// fit the row), the whole text in a tooltip. Lines of a many-line message are run together.
void draw_frame_status(const LauncherTheme* th, float left, float right, float row_top, float row_h) {
  if (!g_frame_status_text[0] || right - left < 40.0f) return;
  std::string text = g_frame_status_text;
  for (char& c : text)
    if (c == '\n') c = ' ';
  ImGui::SetCursorPos(ImVec2(left, row_top));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Text added through a draw list is not an ImGui item, so this dummy claims the area and gives
  // the hover test something to work on.
  ImGui::Dummy(ImVec2(right - left, row_h));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float wrap = right - left;
  const ImVec2 size = ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap);
  // A text lower than the row is centred, so 34 in a row of 46 starts 6 down. A higher one starts
  // at the top, which keeps its beginning readable when the clip rectangle cuts the rest.
  const float y = size.y < row_h ? at.y + (row_h - size.y) * 0.5f : at.y;
  dl->PushClipRect(at, ImVec2(at.x + wrap, at.y + row_h), true);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x, y), tu32(th, 14), text.c_str(),
              nullptr, wrap);
  dl->PopClipRect();
  // The tooltip appears only when the row has cut something off.
  if (hovered && size.y > row_h) ImGui::SetTooltip("%s", text.c_str());
}

void draw_play(LauncherModel* m, const LauncherTheme* th, float row_top, bool take_focus) {
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SetCursorPos(ImVec2(right - 210.0f, row_top));
  // A BIOS that blocks the start still leaves the button usable, because press_play answers it
  // with a prompt.
  const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
  ImGui::BeginDisabled(!enabled);
  // Takes the input only; everything seen of PLAY is painted over its rectangle below.
  const bool clicked = ImGui::InvisibleButton("##play", ImVec2(210, 46));
  ImGui::EndDisabled();
  ImGui::SetItemDefaultFocus();
  // The focus is shown, so that Space or Enter then presses PLAY.
  if (take_focus) {
    // SetItemDefaultFocus acts when the window appears, so a later request has to set the focus
    // itself, through ImGui's internal interface. It selects PLAY without pressing it.
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    ImGui::SetNavCursorVisible(true);
  }
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool focused = ImGui::IsItemFocused();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float rounding = 6.0f;
  // A disabled PLAY is drawn faded, as ImGui fades its own disabled widgets.
  const float fade = enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha;
  const float base_alpha = hovered ? 0.16f : 0.1f;
  // Six boxes laid over one another from the widest to the narrowest form the glow. Their strength
  // rises with k: at k = 3 the margin is 8 and the alpha half the base.
  for (int k = 1; k <= 6; ++k) {
    const float margin = float(14 - 2 * k);  // 12 for k = 1 (faintest) down to 2
    dl->AddRectFilled(ImVec2(a.x - margin, a.y - margin), ImVec2(b.x + margin, b.y + margin),
                      tu32(th, 7, base_alpha * float(k) / 6.0f * fade), rounding + margin);
  }
  dl->AddRectFilled(a, b, tu32(th, 8, fade), rounding);
  dl->PushClipRect(a, b, true);
  dl->AddRectFilledMultiColor(a, b, tu32(th, 7, fade), tu32(th, 7, fade), tu32(th, 8, fade),
                              tu32(th, 8, fade));
  dl->PopClipRect();
  dl->AddRect(a, b, tu32(th, 7, (hovered ? 0.9f : 0.5f) * fade), rounding, 0, 1.0f);
  if (focused)
    dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), tu32(th, 15), rounding + 2, 0,
                th->focus_width > 0 ? th->focus_width : 2.5f);
  const char* label = tr("PLAY");
  const ImVec2 ts = ImGui::CalcTextSize(label);
  // The 21 pixels are the triangle's 11 and a space of 10. A label 50 wide makes a pair of 71,
  // which starts 69.5 from the button's left edge.
  const float pair = ts.x + 21.0f;
  const float x0 = a.x + (210.0f - pair) * 0.5f;
  const float cy = (a.y + b.y) * 0.5f;
  dl->AddTriangleFilled(ImVec2(x0, cy - 6.05f), ImVec2(x0 + 11.0f, cy), ImVec2(x0, cy + 6.05f),
                        tu32(th, 9, fade));
  dl->AddText(ImVec2(x0 + 21.0f, cy - ts.y * 0.5f), tu32(th, 9, fade), label);
  if (clicked && enabled) press_play(m);
  if (!enabled && hovered) {
    char text[160];
    ImGui::SetTooltip("%s", play_blocker_text(m, text, sizeof text));
  }
  // A disabled button reports no press, so the raw mouse click is read instead and opens the
  // setup. draw_footer tests setup_open after this call, so the wizard can appear in the same
  // frame.
  if (!enabled && hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && m->setup_offered)
    m->setup_open = 1;
}

}  // namespace

void draw_footer(LauncherModel* m, const LauncherTheme* th) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddRectFilledMultiColor(
      p, ImVec2(p.x + w, p.y + 1.5f), tu32(th, 6, 0.2f), tu32(th, 10, 0.7f), tu32(th, 10, 0.7f),
      tu32(th, 6, 0.2f));
  const float row_top = ImGui::GetCursorPosY() + 1.5f + 22.25f;
  const float row_h = 46.0f;
  // The status text starts here and is moved to the right of the button or checkbox when one is
  // drawn.
  float status_left = ImGui::GetCursorPosX();
  if (m->view == LAUNCHER_VIEW_SETTINGS) {
    if (launcher_model_can_restore_defaults(m)) {
      ImGui::SetCursorPosY(row_top + 6.0f);
      if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 34)))
        launcher_model_request_restore_defaults(m);
      status_left = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + kGap;
    }
  } else if (m->view == LAUNCHER_VIEW_DASHBOARD) {
    ImGui::SetCursorPosY(row_top + (row_h - ImGui::GetFrameHeight()) * 0.5f);
    // The checkbox works on a local copy. A click only asks the model, and the next frame shows
    // the stored setting again.
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
    status_left = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + kGap;
  }
  if (m->view != LAUNCHER_VIEW_NETPLAY) {
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The views are compared as numbers, so the NETPLAY button appears only in those numbered
    // below LAUNCHER_VIEW_NETPLAY. Reordering these constants changes where it is shown.
    const bool netplay_button = m->netplay_available && m->view < LAUNCHER_VIEW_NETPLAY;
    // The status ends before the buttons: 210 for PLAY, one gap, and 182 for NETPLAY's 170 plus
    // 12. With a right edge of 1000 that is 592, or 774 without the NETPLAY button.
    draw_frame_status(th, status_left, right - 210.0f - kGap - (netplay_button ? 182.0f : 0.0f),
                      row_top, row_h);
    // These keys only move the focus to PLAY. Repeat is off, so holding one down does not keep
    // pulling the focus back.
    const bool focus_play = ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) ||
                            ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) ||
                            ImGui::IsKeyPressed(ImGuiKey_Backspace, false);
    if (m->netplay_available && m->view < LAUNCHER_VIEW_NETPLAY) {
      const float right = ImGui::GetWindowContentRegionMax().x;
      ImGui::SetCursorPos(ImVec2(right - 210.0f - 12.0f - 170.0f, row_top));
      if (ImGui::Button(tr("NETPLAY"), ImVec2(170, 46))) {
        // Cleared before the view changes, so the netplay view does not open with a lobby flag
        // left over from before.
        m->netplay_lobby_active = 0;
        launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
      }
    }
    draw_play(m, th, row_top, focus_play);
  } else {
    // The netplay footer lays its buttons out on the row.
    if (m->netplay_available) ImGui::SetCursorPosY(row_top);
    draw_netplay_footer(m, th);
  }
  // A running job keeps its progress window up even when the wizard itself is not marked open.
  if (m->setup_offered && (m->setup_open || m->job_running)) {
    // Polled before job_running is read again, so that a change made by the poll picks the right
    // window in this frame.
    launcher_model_poll_prepare_disc(m);
    if (m->job_running)
      draw_setup_progress_modal(m, th);
    else
      draw_setup_wizard_modal(m, th);
  }
}

void draw_ui(LauncherModel* m, const LauncherTheme* theme, float window_width) {
  // tcol copes with a missing theme, but the background and PLAY read the theme directly, so
  // without one nothing is drawn.
  if (!m || !theme) return;
  draw_background(theme);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Position and size are set on each frame, so the window follows the viewport when it is
  // resized.
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::SetNextWindowBgAlpha(0.0f);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  draw_top_bar(m, theme);
  draw_body(m, theme, window_width);
  draw_footer(m, theme);
  // The dialogs come after the views that ask for them and before End, so they share one parent
  // window and its id stack, which begin_modal needs to find its popups again from frame to frame.
  draw_builtin_rom_picker_popup(m, theme);
  draw_confirm_dialogs(m, theme);
  draw_netplay_dialogs(m, theme);
  draw_netplay_room_modal(m, theme);
  draw_restore_defaults_dialog(m, theme);
  draw_tpak_dialog(m, theme);
  ImGui::End();
}
