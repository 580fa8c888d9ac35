// The Mods view's lower part: the Features / Installed packages switch and the packages page
// (list, detail, version picker, removal, and for providers without per-feature slots the
// package's own switch and options).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_mods.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_colors.h"

// Draws the packages half of the Mods view through the provider's callback table, asking it again
// every frame, so the package records themselves are not kept between frames. draw_mods_pages is
// the entry: it settles which page shows, then runs toolbar, list and detail in that order. A
// click in the list stores the selected index, which the detail pane reads later in the same
// frame. The shared search text filters both the package rows and the options. Changes the
// provider refuses go to mod_note_error, and the toolbar, already drawn by then, shows the text on
// the next frame.
int32_t g_mod_selected_package = 0;
uint8_t g_mods_view_mode = 0;

namespace {

const int kAccent = 7, kHighlight = 10, kMuted = 12, kWarning = 14;

const char* tr(const char* s) {
  return launcher_i18n_text(s);
}

// Tests that the slots are filled and calls none of them, so a provider that currently has zero
// features still gets the two-page view.
bool per_feature(const TrelvikLauncherCModProvider* p) {
  return p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
         p->feature_set_option;
}

// Works in place on A to Z only, whatever the locale: 'Q' is 81 - 65 + 97 = 113, 'q'. Bytes of
// multi-byte UTF-8 characters fall outside that range and stay intact.
void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

void draw_toolbar(LauncherModel* m, const LauncherTheme* th, const TrelvikLauncherCModProvider* p) {
  const char* ext =
      p->package_extension && p->package_extension[0] ? p->package_extension : ".rizudu";
  char label[96];
  std::snprintf(label, sizeof label, "%s %s", tr("Install"), ext);
  if (ImGui::Button(label)) launcher_mods_install(m, false);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", "Search mods and options...", g_mods_search,
                           sizeof g_mods_search);
  if (g_mod_status_text[0]) {
    // Beside the search when it fits there, else wrapped on a line of its own: never cut off.
    ImGui::SameLine();
    // Measured after SameLine, so the available width is what remains to the right of the search
    // box; NewLine then cancels the SameLine.
    if (ImGui::CalcTextSize(g_mod_status_text).x > ImGui::GetContentRegionAvail().x)
      ImGui::NewLine();
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, kWarning));
    ImGui::TextWrapped("%s", g_mod_status_text);
    ImGui::PopStyleColor();
  }
  ImGui::Spacing();
}

// A list row: its own id, the name and version drawn as plain text, so "##" in a name shows.
void draw_list(const LauncherTheme* th, const TrelvikLauncherCModProvider* p, bool features) {
  ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Borders);
  const int32_t n = p->package_count(p->context);
  bool any = false;
  // i stays the provider's index even when rows are filtered out. If only packages 2 and 5 match,
  // clicking the second visible row stores 5.
  for (int32_t i = 0; i < n; ++i) {
    TrelvikLauncherCModPackage pkg;
    // Zeroed first, so a field the provider leaves unset reads as 0 or an empty string.
    std::memset(&pkg, 0, sizeof pkg);
    if (!p->package_get(p->context, i, &pkg)) continue;
    if (!mod_text_matches(g_mods_search, pkg)) continue;
    any = true;
    // Every row uses the label "##row", so the pushed index is what keeps their ImGui ids apart.
    ImGui::PushID(i);
    // Taken before the Selectable moves the cursor; both text lines are then painted over the row
    // from this point.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("##row", i == g_mod_selected_package, 0, ImVec2(0, 52)))
      g_mod_selected_package = i;
    char second[196];
    if (features)
      std::snprintf(second, sizeof second, "%s", pkg.version);
    else
      std::snprintf(second, sizeof second, "%s  %s", pkg.version,
                    pkg.enabled ? "[enabled]" : "[disabled]");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
    // Draw-list text is not an item: it neither advances the layout nor takes clicks, so the whole
    // row stays clickable.
    dl->AddText(at, col, pkg.name, pkg.name + std::strlen(pkg.name));
    dl->AddText(ImVec2(at.x, at.y + ImGui::GetTextLineHeight()), col, second,
                second + std::strlen(second));
    if (pkg.has_notice) ImGui::TextColored(tcol(th, kWarning), "%s", pkg.notice);
    ImGui::PopID();
  }
  if (!any) ImGui::TextColored(tcol(th, kMuted), "No matching packages.");
  ImGui::EndChild();
}

void draw_versions(LauncherModel* m, const TrelvikLauncherCModProvider* p,
                   const TrelvikLauncherCModPackage& pkg) {
  // All three slots are needed to list and switch versions, and below two versions there is
  // nothing to switch to. Returning before SameLine leaves the caller's layout untouched.
  if (!p->version_count || !p->version_get || !p->select) return;
  const int32_t v = p->version_count(p->context, pkg.id);
  if (v < 2) return;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(170);
  const bool open = ImGui::BeginCombo("##mod_version", pkg.version);
  // The combo's own hover, before its popup's rows become the last item.
  const bool hovered = !open && ImGui::IsItemHovered();
  if (open) {
    for (int32_t i = 0; i < v; ++i) {
      TrelvikLauncherCModVersion ver;
      std::memset(&ver, 0, sizeof ver);
      if (!p->version_get(p->context, pkg.id, i, &ver)) continue;
      ImGui::PushID(i);
      if (ImGui::Selectable(ver.version, ver.selected != 0)) {
        if (!p->select(p->context, pkg.id, ver.version)) mod_note_error(m);
      }
      if (ver.selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (hovered) ImGui::SetTooltip("Select an installed version (rollback)");
}

// One package option: the feature page's widgets, with the package's own choices and slot.
void draw_package_option(LauncherModel* m, const TrelvikLauncherCModProvider* p,
                         const TrelvikLauncherCModPackage& pkg,
                         const TrelvikLauncherCModOption& o) {
  ImGui::PushID(o.id);
  char value[128];
  std::snprintf(value, sizeof value, "%s", o.value);
  std::vector<TrelvikLauncherCModChoice> choices;
  // Without choice_get the list stays empty. Refused records are skipped, so the vector can be
  // shorter than choice_count and its own size is what the widget gets.
  for (int32_t i = 0; p->choice_get && i < o.choice_count; ++i) {
    TrelvikLauncherCModChoice c;
    std::memset(&c, 0, sizeof c);
    if (p->choice_get(p->context, pkg.id, o.id, i, &c)) choices.push_back(c);
  }
  // The widget edits the local 128-byte copy, not the option record. The hover test must follow
  // directly, since it asks about the last item drawn.
  const bool changed = draw_mod_option_widget(o, choices.data(), int32_t(choices.size()), value);
  if (o.description[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", o.description);
  // A missing set_option counts as a refusal, so the edit is reported instead of silently dropped.
  if (changed && !(p->set_option && p->set_option(p->context, pkg.id, o.id, value)))
    mod_note_error(m);
  ImGui::PopID();
}

void draw_package_options(LauncherModel* m, const LauncherTheme* th,
                          const TrelvikLauncherCModProvider* p,
                          const TrelvikLauncherCModPackage& pkg) {
  // Group of the last option drawn. A heading appears whenever it changes, so the provider's order
  // matters: groups A, A, B, A give three headings. Options hidden by the search do not touch it,
  // so a group with no match gets no heading.
  char running[96] = "";
  for (int32_t i = 0; i < pkg.option_count; ++i) {
    TrelvikLauncherCModOption o;
    std::memset(&o, 0, sizeof o);
    if (!p->option_get || !p->option_get(p->context, pkg.id, i, &o)) continue;
    if (g_mods_search[0]) {
      // A copy of the package with the option's texts put in lets mod_text_matches do the search.
      // The id and author remain the package's, so a search that hits either keeps all its options
      // visible.
      TrelvikLauncherCModPackage probe = pkg;
      std::snprintf(probe.name, sizeof probe.name, "%s", o.label);
      // Truncation only loses the tail for searching; a negative result is an output error, and
      // the text is then emptied.
      if (std::snprintf(probe.description, sizeof probe.description, "%s %s", o.description,
                        o.group) < 0)
        probe.description[0] = 0;
      if (!mod_text_matches(g_mods_search, probe)) continue;
    }
    if (std::strcmp(o.group, running) != 0) {
      std::snprintf(running, sizeof running, "%s", o.group);
      ImGui::Spacing();
      ImGui::TextColored(tcol(th, kAccent), "%s", o.group[0] ? o.group : "General");
      ImGui::Separator();
    }
    draw_package_option(m, p, pkg, o);
  }
}

void draw_detail(LauncherModel* m, const LauncherTheme* th, const TrelvikLauncherCModProvider* p,
                 bool features) {
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
  TrelvikLauncherCModPackage pkg;
  std::memset(&pkg, 0, sizeof pkg);
  // The index is not clamped and may no longer name a package, so a failed lookup shows the hint.
  // The search is not applied here: a selected package stays in view even when its row is filtered
  // out.
  if (!p->package_get(p->context, g_mod_selected_package, &pkg)) {
    ImGui::TextColored(tcol(th, kMuted), "Install or select a package to configure it.");
    // BeginChild always needs its EndChild, on this early exit too.
    ImGui::EndChild();
    return;
  }
  ImGui::TextColored(tcol(th, kHighlight), "%s", pkg.name);
  ImGui::SameLine();
  ImGui::TextColored(tcol(th, kMuted), "%s", pkg.version);
  if (pkg.author[0])
    draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, th);
  if (pkg.description[0]) ImGui::TextWrapped("%s", pkg.description);
  if (pkg.source_url[0]) {
    ImGui::TextColored(tcol(th, kMuted), "Source: ");
    ImGui::SameLine(0, 0);
    ImGui::TextLinkOpenURL(pkg.source_name[0] ? pkg.source_name : "Project page", pkg.source_url);
  }
  if (pkg.license[0]) ImGui::TextColored(tcol(th, kMuted), "License: %s", pkg.license);
  ImGui::Spacing();
  if (!features) {
    // A per-frame copy: if the provider refuses the change, the next frame shows the state it
    // reports again.
    bool on = pkg.enabled != 0;
    if (ImGui::Checkbox(tr("Enabled"), &on)) {
      if (!(p->enable && p->enable(p->context, pkg.id, on ? 1 : 0))) mod_note_error(m);
    }
  }
  draw_versions(m, p, pkg);
  if (pkg.removable) {
    ImGui::SameLine();
    // Nothing is removed here; the request also receives the selection's address.
    if (ImGui::Button("Remove"))
      request_mod_remove(pkg.id, pkg.version, pkg.name, &g_mod_selected_package);
  }
  ImGui::Separator();
  // With per-feature slots, the switch and options are left off this page.
  if (!features && pkg.option_count >= 1) draw_package_options(m, th, p, pkg);
  ImGui::EndChild();
}

}  // namespace

bool mod_text_matches(const char* search, const TrelvikLauncherCModPackage& pkg) {
  if (!search || !search[0]) return true;
  // One string joined with spaces, so a search can span fields: name "Foo" with id "bar" matches
  // "foo bar". Words must appear in the order typed.
  std::string hay = std::string(pkg.name) + " " + pkg.id + " " + pkg.author + " " + pkg.description;
  std::string needle = search;
  lower_ascii(hay);
  lower_ascii(needle);
  return hay.find(needle) != std::string::npos;
}

void draw_mods_pages(LauncherModel* m, const LauncherTheme* th) {
  const TrelvikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  if (!p) return;
  const bool features = per_feature(p);
  if (features) {
    if (ImGui::RadioButton(tr("Features"), g_mods_view_mode == 0)) g_mods_view_mode = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(tr("Installed packages"), g_mods_view_mode != 0)) g_mods_view_mode = 1;
    ImGui::Spacing();
    // Read after the radio buttons, so a click changes the page in the same frame.
    if (g_mods_view_mode != 1) {
      draw_mod_features(m, th);
      return;
    }
  } else {
    g_mods_view_mode = 1;
  }
  // draw_list and draw_detail call these two slots unchecked and rely on this test; optional slots
  // are tested where they are used.
  if (!p->package_count || !p->package_get) {
    // No page to carry the status line (a provider that only commits, say): a failed commit
    // must still say why.
    if (g_mod_status_text[0]) ImGui::TextColored(tcol(th, kWarning), "%s", g_mod_status_text);
    return;
  }
  draw_toolbar(m, th, p);
  draw_list(th, p, features);
  ImGui::SameLine();
  draw_detail(m, th, p, features);
}
