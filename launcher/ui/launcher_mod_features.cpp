// The Mods view's feature page: toolbar, the grouped feature list and the selected feature's
// detail (origin, author links, notes, required owner files, validation and options). Nothing
// is kept here but the option widgets' edit states: every frame reads the provider anew.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_mods.h"
#include "launcher/ui/launcher_pickers.h"
#include "launcher/ui/launcher_colors.h"

// Shows the installed mod features and passes what the user changes to the mod provider.
// draw_mod_features runs the frame: toolbar first, then the feature count, the selection brought
// into range, the filtered and sorted list, and the detail pane. Edits go out through the
// provider's callbacks and no record is patched here, so the next frame shows whatever the
// provider kept. Failed operations pass through mod_note_error into g_mod_status_text, which the
// toolbar prints. g_mod_selected_feature is an index into the provider's features, not a row of
// the list.
int32_t g_mod_selected_feature = 0;
char g_mods_search[96];

namespace {

// Option type compared in draw_mod_option_widget, next to the boolean and choice types, which have
// named constants.
const int32_t kOptionText = 3;

// Theme colour slots for tcol: section headings, emphasis, secondary text, and warnings.
const int kAccent = 7, kHighlight = 10, kMuted = 12, kWarning = 14;

const char* tr(const char* s) {
  return launcher_i18n_text(s);
}

void set_status(const char* text) {
  std::snprintf(g_mod_status_text, sizeof g_mod_status_text, "%s", text);
}

// These five callbacks are called by the page without another test, so all must be present before
// anything is drawn. The install, error, resource, choice and diagnostic callbacks are optional
// and are tested where they are used.
bool feature_slots(const TrelvikLauncherCModProvider* p) {
  return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
         p->feature_set_option;
}

// Changes the string in place. Bytes outside A-Z are untouched, so UTF-8 text stays intact but
// accented letters still match by case.
void lower_ascii(char* s) {
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = char(*s - 'A' + 'a');
}

// Null for values other than 1 and 2. Callers rely on that null to leave out both the badge and
// the note.
const char* stability_title(int32_t stability) {
  return stability == 1 ? "EXPERIMENTAL" : stability == 2 ? "DEVELOPER" : nullptr;
}

// Anything but 1 gets the developer text, so callers check stability_title for null first.
const char* stability_note(int32_t stability) {
  if (stability == 1)
    return "Works, but has not been validated on this game. Expect rough edges, and turn it off "
           "if something looks wrong.";
  return "A work-in-progress instrument rather than a player feature. Released builds do not "
         "include it -- you are seeing it because this is a local build.";
}

// Looks for the whole search text, ignoring ASCII case, in one string made of the feature's
// fields. The words are not searched separately: "fast load" finds a feature named "Fast Load",
// "load fast" does not.
bool feature_matches(const TrelvikLauncherCModFeature& f, const char* search) {
  if (!search[0]) return true;
  std::string hay;
  for (const char* part : {f.name, f.id, f.group, f.author, f.description, f.package_name,
                           f.package_id, f.diagnostic}) {
    // One space goes before each field but the name, even when the name is empty. A match can
    // therefore run from the end of one field into the next.
    if (!hay.empty() || part != f.name) hay += ' ';
    hay += part;
  }
  // The badge title is added in its translated form, so the word the user sees on screen is the
  // one that can be searched.
  if (const char* title = stability_title(f.reserved_b)) {
    hay += ' ';
    hay += tr(title);
  }
  // Lowered in a copy, because search is the buffer behind the toolbar's text field and must keep
  // what the user typed.
  std::string needle = search;
  lower_ascii(hay.data());
  lower_ascii(needle.data());
  return hay.find(needle) != std::string::npos;
}

// Only asks for a file; the installation happens in the callback, once a path has been picked. The
// callback keeps m and p as plain pointers, so both must still exist by then.
void install_package(LauncherModel* m, const TrelvikLauncherCModProvider* p, bool translated) {
  const char* ext =
      p->package_extension && p->package_extension[0] ? p->package_extension : ".rizudu";
  const char* desc = p->package_file_label && p->package_file_label[0]
                         ? p->package_file_label
                         : "PSXTrelvik mod package (.rizudu)";
  char pattern[64];
  // The extension carries its own dot: ".rizudu" becomes "*.rizudu".
  std::snprintf(pattern, sizeof pattern, "*%s", ext);
  const char* patterns[] = {pattern};
  request_path_picker(
      BUILTIN_PICK_OPEN, translated ? "Install Mod Package" : tr("Install Mod Package"), patterns,
      1, desc, false, [m, p, translated](const char* path) {
        // A provider without an install callback takes the same branch as a failed install, and
        // the user sees an error either way.
        if (p->install && p->install(p->context, path)) {
          const char* ok = "Package installed. Changes apply when you press PLAY.";
          set_status(translated ? tr(ok) : ok);
        } else {
          mod_note_error(m);
        }
      });
}

// Must run before build_list in a frame, so that a letter typed into the search field filters the
// list drawn right below it.
void draw_toolbar(LauncherModel* m, const LauncherTheme* th, const TrelvikLauncherCModProvider* p) {
  const char* ext =
      p->package_extension && p->package_extension[0] ? p->package_extension : ".rizudu";
  char label[96];
  std::snprintf(label, sizeof label, "Install %s", ext);
  if (ImGui::Button(label)) install_package(m, p, true);
  ImGui::SameLine();
  if (ImGui::Button(tr("Enable all"))) set_all_mod_features(m, true);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Enable every installed mod feature"));
  ImGui::SameLine();
  if (ImGui::Button(tr("Disable all"))) set_all_mod_features(m, false);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", tr("Search features, groups, packages..."),
                           g_mods_search, sizeof g_mods_search);
  if (g_mod_status_text[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, kWarning));
    ImGui::TextWrapped("%s", g_mod_status_text);
    ImGui::PopStyleColor();
  }
  ImGui::Spacing();
}

// Reads n features from the provider and keeps those that may be shown and match the search. A
// feature that cannot be read is left out without an error.
std::vector<ModFeatureListItem> build_list(const TrelvikLauncherCModProvider* p, int32_t n) {
  std::vector<ModFeatureListItem> list;
  for (int32_t i = 0; i < n; ++i) {
    ModFeatureListItem item;
    // Cleared first so that whatever the provider leaves unset reads as zero.
    std::memset(&item, 0, sizeof item);
    // The provider's index travels with the record, since filtering and sorting change the row's
    // position while the selection and feature_get work with the provider's numbering.
    item.index = i;
    if (!p->feature_get(p->context, i, &item.feature)) continue;
    // A hidden feature is listed only while it is enabled, which leaves the user a way to turn it
    // off. Once off, it drops out of the list on the next frame.
    if (item.feature.hidden && !item.feature.enabled) continue;
    if (!feature_matches(item.feature, g_mods_search)) continue;
    list.push_back(item);
  }
  // The order puts the group first, and draw_list depends on that: it finds a group by walking
  // over neighbouring rows.
  std::stable_sort(list.begin(), list.end(), mod_feature_less);
  return list;
}

// A list row: the selectable takes an id of its own and the names are drawn as plain text, so
// a name holding "##" shows whole.
void draw_row_selectable(const TrelvikLauncherCModFeature& f, bool selected, bool* clicked) {
  // Taken before the selectable moves the cursor. Both text lines are painted over the row from
  // this point and are not items themselves, so the whole row stays clickable.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  *clicked = ImGui::Selectable("##row", selected, 0, ImVec2(0, 44));
  char second[320];
  std::snprintf(second, sizeof second, "%s%s%s", f.package_name[0] ? f.package_name : f.package_id,
                f.version[0] ? "  " : "", f.version);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
  dl->AddText(at, col, f.name, f.name + std::strlen(f.name));
  dl->AddText(ImVec2(at.x, at.y + ImGui::GetTextLineHeight()), col, second,
              second + std::strlen(second));
}

// Draws one collapsible header per group, with the rows under it. n is the provider's full count
// and serves only to choose the message for an empty list.
void draw_list(LauncherModel* m, const LauncherTheme* th, const TrelvikLauncherCModProvider* p,
               const std::vector<ModFeatureListItem>& list, int32_t n) {
  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders);
  size_t i = 0;
  while (i < list.size()) {
    const char* group = list[i].feature.group;
    // Finds the end of the run sharing this group: rows i up to, but not including, end. In an
    // unsorted list the same group would get several headers.
    size_t end = i;
    while (end < list.size() && std::strcmp(list[end].feature.group, group) == 0) ++end;
    ImGui::PushID(group[0] ? group : "##general");
    // While a search is active every header is forced open, so matches cannot sit unseen in a
    // collapsed group.
    if (g_mods_search[0]) ImGui::SetNextItemOpen(true);
    const bool open =
        ImGui::CollapsingHeader(group[0] ? group : tr("General"), ImGuiTreeNodeFlags_DefaultOpen);
    // The open flag is tested in the loop condition, so a collapsed group draws no rows but still
    // reaches PopID and moves on to the next group.
    for (size_t r = i; open && r < end; ++r) {
      const TrelvikLauncherCModFeature& f = list[r].feature;
      // Both ids are pushed because two packages may use the same feature id; the fixed names
      // "##enabled" and "##row" need the pair to stay distinct.
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.id);
      // The checkbox works on a local flag. If the provider refuses the change, the next frame
      // reads the old state and the box goes back.
      bool on = f.enabled != 0;
      if (ImGui::Checkbox("##enabled", &on)) {
        if (!p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0)) mod_note_error(m);
      }
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s %s", f.enabled ? tr("Disable") : tr("Enable"), f.name);
      if (f.has_diagnostic) {
        ImGui::SameLine();
        ImGui::TextColored(tcol(th, kWarning), "!");
        if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
      }
      if (const char* title = stability_title(f.reserved_b)) {
        ImGui::SameLine();
        ImGui::TextColored(tcol(th, f.reserved_b == 1 ? kWarning : kHighlight), "%s",
                           tr(f.reserved_b == 1 ? "EXP" : "DEV"));
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip("%s\n%s", tr(title), tr(stability_note(f.reserved_b)));
      }
      ImGui::SameLine();
      bool clicked = false;
      draw_row_selectable(f, g_mod_selected_feature == list[r].index, &clicked);
      if (clicked) g_mod_selected_feature = list[r].index;
      ImGui::PopID();
      ImGui::PopID();
    }
    ImGui::PopID();
    i = end;
  }
  // With n above 0 the features exist but were filtered out, so the message speaks of matching
  // rather than of installing.
  if (list.empty())
    ImGui::TextColored(tcol(th, kMuted), "%s",
                       n == 0 ? tr("No mod features installed.") : tr("No matching features."));
  ImGui::EndChild();
}

// Lists the files or folders the user has to supply for this feature, each with its status and a
// button to choose it. Draws nothing when the provider lacks any of the three resource callbacks
// or reports no resources.
void draw_resources(LauncherModel* m, const LauncherTheme* th, const TrelvikLauncherCModProvider* p,
                    const TrelvikLauncherCModFeature& f) {
  if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path)
    return;
  const int32_t r = p->feature_resource_count(p->context, f.package_id, f.id);
  if (r <= 0) return;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextColored(tcol(th, kAccent), "%s", tr("Required owner files"));
  for (int32_t i = 0; i < r; ++i) {
    TrelvikLauncherCModResource res;
    std::memset(&res, 0, sizeof res);
    if (!p->feature_resource_get(p->context, f.package_id, f.id, i, &res)) continue;
    // Several resources can show the same button text, such as "Select file"; the resource id
    // keeps those buttons apart.
    ImGui::PushID(res.id);
    ImGui::TextUnformatted(res.label);
    if (res.description[0]) ImGui::TextWrapped("%s", res.description);
    ImGui::TextColored(tcol(th, res.present ? kHighlight : kWarning), "%s",
                       res.status[0] ? res.status : tr("Not selected"));
    if (res.path[0]) {
      // Shows just the last path component, cutting at either kind of slash: "D:\discs/game.bin"
      // appears as "game.bin". The full path is in the tooltip.
      const char* tail = res.path;
      for (const char* c = res.path; *c; ++c)
        if (*c == '/' || *c == '\\') tail = c + 1;
      ImGui::TextColored(tcol(th, kMuted), "%s", tail);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", res.path);
    }
    const bool folder =
        std::strcmp(res.format, "directory") == 0 || std::strcmp(res.format, "folder") == 0;
    const char* button = folder ? (res.path[0] ? "Change folder" : "Select folder")
                                : (res.path[0] ? "Change file" : "Select file");
    if (ImGui::Button(tr(button))) {
      // Names by value: the records are gone by the time the browser hands a path over.
      const std::string package_id = f.package_id, feature_id = f.id, resource_id = res.id,
                        label = res.label;
      auto take = [m, p, package_id, feature_id, resource_id, label](const char* chosen) {
        // An empty path counts as no choice: the stored path and the status line stay as they
        // were.
        if (!chosen[0]) return;
        if (p->feature_resource_set_path(p->context, package_id.c_str(), feature_id.c_str(),
                                         resource_id.c_str(), chosen)) {
          std::snprintf(g_mod_status_text, sizeof g_mod_status_text,
                        "%s verified. Changes apply on PLAY.", label.c_str());
        } else {
          mod_note_error(m);
        }
      };
      if (folder) {
        request_path_picker(BUILTIN_PICK_FOLDER, res.label, nullptr, 0, nullptr, false, take);
      } else {
        std::vector<std::string> pieces;
        std::string cur;
        // Splits the comma-separated patterns. "*.bin,,*.cue" gives "*.bin" and "*.cue": empty
        // pieces are dropped, while spaces are kept as part of a piece. The terminating zero is
        // handled like a comma, so the last piece is stored before the loop ends.
        for (const char* c = res.file_patterns;; ++c) {
          if (*c == ',' || *c == '\0') {
            if (!cur.empty()) pieces.push_back(cur);
            cur.clear();
            if (!*c) break;
          } else {
            cur += *c;
          }
        }
        // These pointers refer to the strings in pieces, so pieces must not change from here until
        // the request has been made.
        std::vector<const char*> pats;
        for (const std::string& s : pieces) pats.push_back(s.c_str());
        request_path_picker(BUILTIN_PICK_OPEN, res.label, pats.empty() ? nullptr : pats.data(),
                            int32_t(pats.size()),
                            res.file_description[0] ? res.file_description : nullptr, false, take);
      }
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

// Draws the options in the provider's order, with a heading wherever the group changes.
void draw_options(LauncherModel* m, const LauncherTheme* th, const TrelvikLauncherCModProvider* p,
                  const TrelvikLauncherCModFeature& f) {
  if (f.option_count <= 0) return;
  ImGui::Spacing();
  ImGui::Separator();
  char running[96] = "";
  for (int32_t i = 0; i < f.option_count; ++i) {
    TrelvikLauncherCModOption opt;
    std::memset(&opt, 0, sizeof opt);
    if (!p->feature_option_get(p->context, f.package_id, f.id, i, &opt)) continue;
    // Compared with the preceding option only, so the provider has to deliver a group's options
    // together. Groups A, A, B, A would give three headings, with A twice.
    if (std::strcmp(opt.group, running) != 0) {
      std::snprintf(running, sizeof running, "%s", opt.group);
      ImGui::Spacing();
      ImGui::TextColored(tcol(th, kAccent), "%s", opt.group[0] ? opt.group : tr("Configuration"));
      ImGui::Separator();
    }
    draw_mod_feature_option(m, f, opt);
  }
}

// Reads the selected feature directly from the provider instead of the filtered list, so its
// details stay open while a search hides its row.
void draw_detail(LauncherModel* m, const LauncherTheme* th, const TrelvikLauncherCModProvider* p,
                 int32_t n) {
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
  TrelvikLauncherCModFeature f;
  std::memset(&f, 0, sizeof f);
  if (n <= 0 || !p->feature_get(p->context, g_mod_selected_feature, &f)) {
    ImGui::TextColored(tcol(th, kMuted), "%s", tr("Install or select a feature to configure it."));
    // EndChild has to match BeginChild on this early way out as well.
    ImGui::EndChild();
    return;
  }
  ImGui::TextColored(tcol(th, kHighlight), "%s", f.name);
  if (const char* title = stability_title(f.reserved_b)) {
    ImGui::SameLine();
    ImGui::TextColored(tcol(th, f.reserved_b == 1 ? kWarning : kHighlight), "%s", tr(title));
  }
  if (f.group[0]) {
    ImGui::SameLine();
    ImGui::TextColored(tcol(th, kMuted), "%s", f.group);
  }
  ImGui::TextColored(tcol(th, kMuted), "%s %s%s%s", tr("From"),
                     f.package_name[0] ? f.package_name : f.package_id, f.version[0] ? " " : "",
                     f.version);
  if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
  if (f.source_url[0]) {
    ImGui::TextColored(tcol(th, kMuted), "%s", tr("Source: "));
    ImGui::SameLine(0, 0);
    ImGui::TextLinkOpenURL(f.source_name[0] ? f.source_name : tr("Project page"), f.source_url);
  }
  if (stability_title(f.reserved_b)) {
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, f.reserved_b == 1 ? kWarning : kHighlight));
    ImGui::TextWrapped("%s", tr(stability_note(f.reserved_b)));
    ImGui::PopStyleColor();
    ImGui::Spacing();
  }
  if (f.description[0]) {
    ImGui::TextWrapped("%s", f.description);
    ImGui::Spacing();
  }
  // This flag turns on the camera section. The button to the bindings appears only while the
  // feature is enabled; otherwise a text says to enable it first.
  if (f.reserved_a) {
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(tcol(th, kAccent), "%s", tr("3D camera controls"));
    if (f.enabled) {
      ImGui::TextWrapped("%s", tr("This mod adds live camera input. Review the current right-stick "
                                  "and keyboard bindings before playing."));
      if (ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
    } else {
      ImGui::TextWrapped("%s", tr("Enable this feature to expose its camera bindings on the "
                                  "Controller page."));
    }
    ImGui::Spacing();
  }
  draw_resources(m, th, p, f);
  draw_mod_feature_diagnostics(p, th, f);
  draw_options(m, th, p, f);
  ImGui::EndChild();
}

// What an integer field must remember between frames, because InputScalar edits a number while the
// provider stores text.
struct ModIntegerEditState {
  // The number in the widget, which may hold an edit not yet passed on and not yet within the
  // option's range.
  int64_t value = 0;
  // The option text that value was last loaded from or written as. A difference from the
  // provider's text means value is out of date.
  std::string text;
  bool typed = false;  // edited in the field since it took focus
};

// Keyed by widget id. An entry is created the first time a field is drawn and stays for the rest
// of the run.
std::unordered_map<ImGuiID, ModIntegerEditState>& integer_states() {
  static std::unordered_map<ImGuiID, ModIntegerEditState> states;
  return states;
}

char s_text_edit[128];
// Id of the text field that owns s_text_edit while it is being edited, or 0 for none.
ImGuiID s_text_editing = 0;

// The minimum is applied last, so it wins if a provider reports a minimum above the maximum.
int64_t clamp_option(int64_t v, const TrelvikLauncherCModOption& o) {
  v = std::min(v, o.max);
  return std::max(v, o.min);
}

// Reads a decimal number and keeps it in range. Text with trailing characters, such as "12px", or
// a number too large for 64 bits gives the minimum. Empty text parses as 0 and is then clamped.
int64_t parse_option(const char* text, const TrelvikLauncherCModOption& o) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno == ERANGE || (end && *end)) return clamp_option(o.min, o);
  return clamp_option(v, o);
}

}  // namespace

// Puts the provider's own message in the status line, or a general one when there is no model,
// provider, error callback or text. Call it right after the failure, before another provider call
// can replace the message.
void mod_note_error(LauncherModel* m) {
  const TrelvikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  const char* err = p && p->error ? p->error(p->context) : nullptr;
  set_status(err && err[0] ? err : "The mod operation failed.");
}

// Orders by group, then name, package id and feature id; the first difference decides. The
// comparison is by byte, so "Zoom" comes before "audio". Equal items return false, as the sort
// requires.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
  const TrelvikLauncherCModFeature &x = a.feature, &y = b.feature;
  for (const auto& key : {std::make_pair(x.group, y.group), std::make_pair(x.name, y.name),
                          std::make_pair(x.package_id, y.package_id), std::make_pair(x.id, y.id)}) {
    const int c = std::strcmp(key.first, key.second);  // compares unsigned bytes
    if (c != 0) return c < 0;
  }
  return false;
}

// Switches every feature or none, ignoring the search text and the hidden flag. With A off, B on
// and C off, enabling all turns A on and skips B; if C then fails, A is turned off again and the
// error is shown.
void set_all_mod_features(LauncherModel* m, bool enable) {
  const TrelvikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
  const int32_t n = p->feature_count(p->context);
  // A negative count is treated as zero. The whole snapshot is read before the first change, so a
  // failed read leaves every feature as it was.
  std::vector<TrelvikLauncherCModFeature> snap(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) {
    std::memset(&snap[size_t(i)], 0, sizeof snap[0]);
    if (!p->feature_get(p->context, i, &snap[size_t(i)])) {
      mod_note_error(m);
      return;
    }
  }
  std::vector<size_t> changed;
  for (size_t i = 0; i < snap.size(); ++i) {
    const TrelvikLauncherCModFeature& f = snap[i];
    // Features already in the wanted state are skipped, which also keeps them out of the rollback.
    if ((f.enabled != 0) == enable) continue;
    if (p->feature_enable(p->context, f.package_id, f.id, enable ? 1 : 0)) {
      changed.push_back(i);
      continue;
    }
    // The message is copied now because the rollback calls the same provider, which may overwrite
    // its last error.
    char kept[256] = "";
    if (p->error) {
      const char* err = p->error(p->context);
      if (err) std::snprintf(kept, sizeof kept, "%s", err);
    }
    // Undone in reverse order, so the features go back through the same steps they came by. The
    // results are not checked; the status reports the first failure.
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
      const TrelvikLauncherCModFeature& back = snap[*it];
      p->feature_enable(p->context, back.package_id, back.id, back.enabled);
    }
    if (kept[0])
      set_status(kept);
    else
      mod_note_error(m);
    return;
  }
  set_status(enable ? "All mod features enabled. Changes apply on PLAY."
                    : "All mod features disabled. Changes apply on PLAY.");
}

// Returns true only in the frame where the field loses focus after an edit, so the provider gets
// one finished text rather than every keystroke. out must hold 128 bytes and is written only then.
bool draw_mod_text_option(const TrelvikLauncherCModOption& o, char* out) {
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
  const ImGuiID id = ImGui::GetID("##text");
  // Refilled from the provider unless this field is the one being edited; otherwise each frame
  // would wipe out the typing.
  if (s_text_editing != id) std::snprintf(s_text_edit, sizeof s_text_edit, "%s", o.value);
  ImGui::InputText("##text", s_text_edit, sizeof s_text_edit);
  if (ImGui::IsItemActivated()) s_text_editing = id;
  bool changed = false;
  if (ImGui::IsItemDeactivated()) {
    if (ImGui::IsItemDeactivatedAfterEdit()) {
      std::snprintf(out, 128, "%s", s_text_edit);
      changed = true;
    }
    // Cleared only if this field still owns the buffer, since another field drawn earlier in the
    // frame may just have claimed it.
    if (s_text_editing == id) s_text_editing = 0;
  }
  return changed;
}

// Returns true once per finished change, with the number clamped, fitted to the step and written
// to out, which must hold 128 bytes. Typing "120" reports nothing until focus leaves the field; a
// click on a step button reports at once.
bool draw_mod_integer_option(const TrelvikLauncherCModOption& o, char* out) {
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
  const int64_t parsed = parse_option(o.value, o);
  const ImGuiID id = ImGui::GetID("##integer");
  ModIntegerEditState& st = integer_states()[id];
  // Reloads only when the provider's text has changed. Doing so every frame would undo an edit
  // still in progress.
  if (st.text != o.value) {
    st.value = parsed;
    st.text = o.value;
  }
  // At least 1, because the step is also the divisor of the remainder below.
  const int64_t step = o.step >= 2 ? o.step : 1;
  // The number's text field inside the widget: step buttons are items of their own.
  ImGui::PushID("##integer");
  // InputScalar builds its text field with an empty label under its own id, so this yields the id
  // of that inner field. It depends on ImGui's internal layout and needs checking when the library
  // is updated.
  const ImGuiID field = ImGui::GetID("");
  ImGui::PopID();
  const bool edited = ImGui::InputScalar("##integer", ImGuiDataType_S64, &st.value, &step, nullptr);
  // Focus leaving the field after an edit, or a change made while the field is not being edited
  // (a step button). The group's own deactivation would count a step button's release too.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool active = ImGui::GetActiveID() == field;
  if (edited && active) st.typed = true;
  // The field was active last frame and no longer is: focus has just left it.
  const bool left = g.ActiveIdPreviousFrame == field && !active;
  // typed covers edits from earlier frames, edited one arriving in the very frame focus leaves.
  // Without typed, a number entered some frames ago would never be passed on.
  const bool commit = (left && (st.typed || edited)) || (edited && !active);
  if (left) st.typed = false;
  if (!commit) return false;
  int64_t v = clamp_option(st.value, o);
  // Rounds down to a whole number of steps above the minimum: with minimum 5 and step 5, 17
  // becomes 17 - (12 % 5) = 15. The result cannot fall below the minimum. Unsigned arithmetic
  // keeps the difference from overflowing when the range spans most of the 64-bit values.
  v = int64_t(uint64_t(v) - (uint64_t(v) - uint64_t(o.min)) % uint64_t(step));
  st.value = v;
  std::snprintf(out, 128, "%lld", static_cast<long long>(v));
  // If the provider accepts this text, the next frame finds no difference. If it refuses, its old
  // text differs and the widget goes back to the old number.
  st.text = out;
  return true;
}

// Picks the widget by option type; a type that is not text, boolean or choice is edited as an
// integer. When it returns true, value, a buffer of 128 bytes, holds the new text for the
// provider.
bool draw_mod_option_widget(const TrelvikLauncherCModOption& o,
                            const TrelvikLauncherCModChoice* choices, int32_t choice_count,
                            char* value) {
  if (o.type == kOptionText) return draw_mod_text_option(o, value);
  if (o.type == TRELVIK_MOD_OPTION_BOOLEAN) {
    // Only the exact text "true" counts as on.
    bool on = std::strcmp(o.value, "true") == 0;
    if (!ImGui::Checkbox(o.label, &on)) return false;
    std::snprintf(value, 128, "%s", on ? "true" : "false");
    return true;
  }
  if (o.type != TRELVIK_MOD_OPTION_CHOICE) return draw_mod_integer_option(o, value);
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
  // A stored value that matches none of the choices is shown as it is.
  const char* preview = o.value;
  for (int32_t i = 0; i < choice_count; ++i)
    if (std::strcmp(choices[i].value, o.value) == 0) {
      preview = choices[i].label[0] ? choices[i].label : choices[i].value;
      break;
    }
  bool changed = false;
  if (ImGui::BeginCombo("##choice", preview)) {
    for (int32_t i = 0; i < choice_count; ++i) {
      const bool sel = std::strcmp(choices[i].value, o.value) == 0;
      // Choices may share a label, so the index keeps their ids apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(choices[i].label, sel)) {
        std::snprintf(value, 128, "%s", choices[i].value);
        changed = true;
      }
      if (sel) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// Draws one option and sends a change to the provider right away. It calls feature_set_option
// without testing it, relying on the check made in draw_mod_features.
void draw_mod_feature_option(LauncherModel* m, const TrelvikLauncherCModFeature& f,
                             const TrelvikLauncherCModOption& o) {
  const TrelvikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  if (!p) return;
  // The widgets use fixed names such as "##text" and "##integer"; the option id makes them
  // distinct, and with them the edit states stored by widget id.
  ImGui::PushID(o.id);
  char value[128];
  std::snprintf(value, sizeof value, "%s", o.value);
  if (o.disabled) ImGui::BeginDisabled();
  std::vector<TrelvikLauncherCModChoice> choices;
  for (int32_t i = 0; p->feature_choice_get && i < o.choice_count; ++i) {
    TrelvikLauncherCModChoice c;
    std::memset(&c, 0, sizeof c);
    // Only choices that could be read are kept, so the count passed on may be smaller than the
    // option's choice_count.
    if (p->feature_choice_get(p->context, f.package_id, f.id, o.id, i, &c)) choices.push_back(c);
  }
  const bool changed = draw_mod_option_widget(o, choices.data(), int32_t(choices.size()), value);
  if (!o.disabled && o.description[0] && ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", o.description);
  if (o.disabled) ImGui::EndDisabled();
  if (changed && !o.disabled) {
    if (!p->feature_set_option(p->context, f.package_id, f.id, o.id, value)) mod_note_error(m);
  }
  ImGui::PopID();
}

// Shows the feature's own one-line diagnostic, then the provider's list of findings. The line
// appears even without the diagnostic callbacks, and is in the warning colour only when
// has_diagnostic is set.
void draw_mod_feature_diagnostics(const TrelvikLauncherCModProvider* p, const LauncherTheme* th,
                                  const TrelvikLauncherCModFeature& f) {
  if (f.diagnostic[0]) {
    ImGui::Spacing();
    ImGui::TextColored(tcol(th, f.has_diagnostic ? kWarning : kMuted), "%s", f.diagnostic);
  }
  if (!p || !p->diagnostic_count || !p->diagnostic_get) return;
  const int32_t d = p->diagnostic_count(p->context, f.package_id, f.id);
  if (d <= 0) return;
  ImGui::Spacing();
  ImGui::TextColored(tcol(th, kAccent), "Validation");
  ImGui::Separator();
  for (int32_t i = 0; i < d; ++i) {
    TrelvikLauncherCModDiagnostic diag;
    std::memset(&diag, 0, sizeof diag);
    if (!p->diagnostic_get(p->context, f.package_id, f.id, i, &diag)) continue;
    ImGui::PushID(i);
    ImGui::PushStyleColor(
        ImGuiCol_Text, tcol(th, diag.kind == TRELVIK_MOD_DIAGNOSTIC_PROBLEM ? kWarning : kMuted));
    ImGui::TextWrapped("%s", diag.message);
    ImGui::PopStyleColor();
    if (diag.resource[0]) ImGui::TextColored(tcol(th, kMuted), "Resource: %s", diag.resource);
    if (diag.feature[0])
      ImGui::TextColored(tcol(th, kMuted), "Also involved: %s%s%s", diag.package,
                         diag.package[0] ? " / " : "", diag.feature);
    ImGui::PopID();
  }
}

// Writes the author text on one line, turning each known name in it into a link. With links for
// "Ann" and "Bo", "Ann and Bo" becomes a link, the plain text " and ", and a second link.
void draw_linkified_mod_author(const char* author, const TrelvikLauncherCModAuthorLink* links,
                               int32_t link_count, const LauncherTheme* th) {
  if (!author || !author[0]) return;
  const ImVec4 muted = tcol(th, kMuted);
  ImGui::TextColored(muted, "by: ");
  const size_t len = std::strlen(author);
  size_t pos = 0;
  int link_id = 0;
  while (pos < len) {
    const char* best = nullptr;
    int32_t which = -1;
    for (int32_t i = 0; links && i < link_count && i < TRELVIK_MOD_AUTHOR_LINKS; ++i) {
      // An empty name would match at the current position and advance it by nothing, so the loop
      // would never end.
      if (!links[i].name[0] || !links[i].url[0]) continue;
      const char* at = std::strstr(author + pos, links[i].name);
      // The match nearest the current position wins; when two names start at the same place, the
      // earlier link entry is used.
      if (at && (!best || at < best)) {
        best = at;
        which = i;
      }
    }
    ImGui::SameLine(0, 0);
    // No name is left in the remaining text, so it is written as plain text and the line is
    // complete.
    if (!best) {
      ImGui::PushStyleColor(ImGuiCol_Text, muted);
      ImGui::TextUnformatted(author + pos, author + len);
      ImGui::PopStyleColor();
      return;
    }
    if (best > author + pos) {
      ImGui::PushStyleColor(ImGuiCol_Text, muted);
      ImGui::TextUnformatted(author + pos, best);
      ImGui::PopStyleColor();
      ImGui::SameLine(0, 0);
    }
    // A name can occur more than once in the text; the counter gives each link its own id.
    ImGui::PushID(link_id++);
    ImGui::TextLinkOpenURL(links[which].name, links[which].url);
    ImGui::PopID();
    pos = size_t(best - author) + std::strlen(links[which].name);
  }
}

// Draws nothing unless the provider has all the callbacks tested in feature_slots.
void draw_mod_features(LauncherModel* m, const LauncherTheme* th) {
  const TrelvikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  if (!feature_slots(p)) return;
  draw_toolbar(m, th, p);
  // Read after the toolbar, whose buttons call into the provider, and then used for the rest of
  // the frame.
  const int32_t n = p->feature_count(p->context);
  // The number of features can shrink between frames: with 3 left, a selection of 5 becomes 2, the
  // last one.
  if (n < 1)
    g_mod_selected_feature = 0;
  else if (g_mod_selected_feature >= n)
    g_mod_selected_feature = n - 1;
  const std::vector<ModFeatureListItem> list =
      n > 0 ? build_list(p, n) : std::vector<ModFeatureListItem>();
  draw_list(m, th, p, list, n);
  ImGui::SameLine();
  draw_detail(m, th, p, n);
}

// Starts the same package installation from outside this page. It needs only a provider, not the
// feature callbacks, and does nothing without one.
void launcher_mods_install(LauncherModel* m, bool translated) {
  if (m && m->mod_provider) install_package(m, m->mod_provider, translated);
}
