// The desktop's file dialog, or the built-in browser when there is none: one folder listed,
// files filtered by the caller's patterns, the chosen path applied to the model by kind.
#include "launcher/ui/launcher_pickers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "imgui.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_colors.h"

BuiltinRomPicker g_rom_picker;
int32_t g_disc_slot_target = -1;
char g_pick_buf[512];

namespace {

namespace fs = std::filesystem;

const char* const kBiosPatterns[] = {"*.bin", "*.rom"};

struct KindInfo {
  const char* title;
  const char* popup_id;
  const char* refusal;
};

const KindInfo kKinds[4] = {
    {"Select game file", "Select game file##builtin",
     "Select an existing file matching this game's file types."},
    {"Select BIOS file", "Select BIOS file##builtin", "Select an existing BIOS image (.bin / .rom)."},
    {"Select toolchain zip", "Select toolchain zip##builtin",
     "Select an existing toolchain .zip archive."},
    {"Select game file", "Select game file##builtin",
     "Select an existing file matching this game's file types."},
};

const KindInfo& kind_info(int32_t kind) { return kKinds[kind >= 0 && kind < 4 ? kind : 0]; }

void copy_text(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

bool regular_file(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool folder_exists(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

void apply_path(LauncherModel* m, int32_t kind, const char* path) {
  if (kind == BUILTIN_PICKER_DISC_SLOT) {
    if (m && g_disc_slot_target >= 0) launcher_model_set_disc_path(m, g_disc_slot_target, path);
    g_disc_slot_target = -1;
    return;
  }
  if (!m) return;
  if (kind == BUILTIN_PICKER_GAME) {
    launcher_model_set_rom(m, path);
  } else if (kind == BUILTIN_PICKER_BIOS) {
    launcher_model_request_bios_path(m, path);
  } else if (kind == BUILTIN_PICKER_TOOLCHAIN) {
    copy_text(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
    m->job_status_text[0] = '\0';
  }
}

// Where a new browser starts: a file the request already names, else a folder of the user's.
std::string start_point(const LauncherModel* m, int32_t kind) {
  const char* file = nullptr;
  if (m && kind == BUILTIN_PICKER_BIOS) file = m->settings.bios_path;
  if (m && kind == BUILTIN_PICKER_TOOLCHAIN) file = m->toolchain_zip_path;
  if (m && kind == BUILTIN_PICKER_GAME) file = m->game_path;
  if (file && regular_file(file)) return file;
  if (kind == BUILTIN_PICKER_GAME) {
    const char* hint = std::getenv("TRELVIK_DISC_HINT");
    if (regular_file(hint)) return hint;
  }
  const char* app = std::getenv("TRELVIK_APPIMAGE_PATH");
  if (app && app[0]) {
    const std::string dir = fs::path(app).parent_path().string();
    if (folder_exists(dir.c_str())) return dir;
  }
  const char* home = std::getenv("HOME");
  if (home && home[0]) return home;
  std::error_code ec;
  return fs::current_path(ec).string();
}

bool desktop_picker_wanted() {
  const char* v = std::getenv("TRELVIK_UI_BUILTIN_FILE_PICKER");
  const bool off = !v || !v[0] || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 ||
                   std::strcmp(v, "FALSE") == 0;
  return off && launcher_native_file_picker_available();
}

struct Entry {
  std::string path;
  std::string name;
  bool folder;
};

// The folder's entries, folders first, each group by lower-cased name. False when it cannot
// be read.
bool list_folder(const char* folder, std::vector<Entry>* out) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::error_code tec;
    const fs::file_status ls = e.symlink_status(tec);
    bool folder_entry = false;
    if (!tec && ls.type() == fs::file_type::directory) {
      folder_entry = true;
    } else if (tec || ls.type() == fs::file_type::symlink || ls.type() == fs::file_type::unknown ||
               ls.type() == fs::file_type::none) {
      std::error_code fec;
      const fs::file_status st = fs::status(e.path(), fec);
      if (fec || !fs::exists(st)) continue;
      folder_entry = st.type() == fs::file_type::directory;
    }
    const std::string path = e.path().string();
    if (!folder_entry && !builtin_picker_matches(path.c_str())) continue;
    out->push_back({path, e.path().filename().string(), folder_entry});
  }
  std::sort(out->begin(), out->end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return lower(a.name) < lower(b.name);
  });
  return true;
}

void close_browser(bool in_popup) {
  g_rom_picker.open = false;
  if (in_popup) ImGui::CloseCurrentPopup();
}

// One listing row: the name is drawn as text, so that a name holding "##" shows whole; the
// row's identity is the entry's path.
bool entry_row(const Entry& e, bool selected) {
  ImGui::PushID(e.path.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable("##entry", selected);
  const std::string shown = e.folder ? "[Folder] " + e.name : e.name;
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
  ImGui::PopID();
  return clicked;
}

}  // namespace

bool builtin_picker_matches(const char* path) {
  if (g_rom_picker.patterns.empty()) return true;
  if (!path) return false;
  const std::string name = lower(fs::path(path).filename().string());
  for (const std::string& raw : g_rom_picker.patterns) {
    const std::string pat = lower(raw);
    if (pat.empty() || pat == "*" || pat == "*.*") return true;
    if (pat.size() >= 2 && pat[0] == '*') {
      const std::string tail = pat.substr(1);
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    }
    if (name == pat) return true;
  }
  return false;
}

void request_file_picker(LauncherModel* m, int32_t kind, const char* title,
                         const char* const* patterns, int32_t pattern_count,
                         const char* description, bool embedded) {
  if (kind < 0 || kind > 3) kind = BUILTIN_PICKER_GAME;
  if (pattern_count < 0 || !patterns) pattern_count = 0;
  if (desktop_picker_wanted()) {
    const int32_t r = launcher_try_pick_file(title ? title : "", patterns, pattern_count,
                                             description, g_pick_buf, sizeof g_pick_buf);
    if (r == 0) return;
    if (r == 1) {
      g_rom_picker.kind = kind;
      apply_path(m, kind, g_pick_buf);
      return;
    }
  }
  g_rom_picker = BuiltinRomPicker();
  g_rom_picker.open = true;
  g_rom_picker.embedded = embedded;
  g_rom_picker.kind = kind;
  copy_text(g_rom_picker.title, sizeof g_rom_picker.title,
            title && title[0] ? title : kind_info(kind).title);
  for (int32_t i = 0; i < pattern_count; ++i)
    if (patterns[i]) g_rom_picker.patterns.push_back(patterns[i]);
  if (description) g_rom_picker.description = description;

  std::string start = start_point(m, kind);
  if (regular_file(start.c_str())) {
    copy_text(g_rom_picker.selected, sizeof g_rom_picker.selected, start.c_str());
    start = fs::path(start).parent_path().string();
  }
  if (!folder_exists(start.c_str())) {
    std::error_code ec;
    start = fs::current_path(ec).string();
  }
  copy_text(g_rom_picker.folder, sizeof g_rom_picker.folder, start.c_str());
  g_rom_picker.focus_request = true;
}

void request_bios_picker(LauncherModel* m, const char* title, bool embedded) {
  request_file_picker(m, BUILTIN_PICKER_BIOS, title, kBiosPatterns, 2, "BIOS image (.bin .rom)",
                      embedded);
}

void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme* theme, bool in_popup) {
  BuiltinRomPicker& p = g_rom_picker;
  ImGui::TextColored(tcol(theme, 7), "%s", p.title);
  ImGui::TextColored(tcol(theme, 12), "%s",
                     "Built-in browser (no desktop file-picker service required)");
  if (!p.description.empty()) ImGui::TextColored(tcol(theme, 12), "Showing: %s", p.description.c_str());
  ImGui::Dummy(ImVec2(0, 6));

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(launcher_i18n_text("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", p.folder, sizeof p.folder,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (folder_exists(p.folder))
      p.message[0] = '\0';
    else
      copy_text(p.message, sizeof p.message, "That folder does not exist or cannot be opened.");
  }
  if (ImGui::Button("Up", ImVec2(82, 30))) {
    const std::string parent = fs::path(p.folder).parent_path().string();
    if (!parent.empty()) {
      copy_text(p.folder, sizeof p.folder, parent.c_str());
      p.selected[0] = '\0';
      p.message[0] = '\0';
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Home", ImVec2(82, 30))) {
    const char* home = std::getenv("HOME");
    if (home) {
      copy_text(p.folder, sizeof p.folder, home);
      p.selected[0] = '\0';
      p.message[0] = '\0';
    }
  }

  // Read again every frame: the listing always shows what the folder holds now.
  std::vector<Entry> entries;
  if (!list_folder(p.folder, &entries) && !p.message[0])
    copy_text(p.message, sizeof p.message, "Unable to open this folder.");
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), ImGuiChildFlags_Borders);
  std::string go_to;
  for (const Entry& e : entries) {
    const bool selected = !e.folder && e.path == p.selected;
    if (!entry_row(e, selected)) continue;
    if (e.folder) {
      go_to = e.path;
    } else {
      copy_text(p.selected, sizeof p.selected, e.path.c_str());
    }
    p.message[0] = '\0';
  }
  ImGui::EndChild();
  if (!go_to.empty()) {
    copy_text(p.folder, sizeof p.folder, go_to.c_str());
    p.selected[0] = '\0';
  }

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("File");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  if (p.focus_request) {
    ImGui::SetKeyboardFocusHere();
    p.focus_request = false;
  }
  ImGui::InputText("##builtin_picker_selected", p.selected, sizeof p.selected);
  if (p.message[0]) ImGui::TextColored(tcol(theme, 14), "%s", p.message);
  ImGui::Dummy(ImVec2(0, 6));

  if (ImGui::Button("Use selected file", ImVec2(180, 34))) {
    if (regular_file(p.selected) && builtin_picker_matches(p.selected)) {
      char path[sizeof p.selected];
      copy_text(path, sizeof path, p.selected);
      close_browser(in_popup);
      apply_path(m, p.kind, path);
    } else {
      copy_text(p.message, sizeof p.message, kind_info(p.kind).refusal);
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110, 34))) close_browser(in_popup);
}

void draw_builtin_rom_picker_popup(LauncherModel* m, const LauncherTheme* theme) {
  if (!g_rom_picker.open || g_rom_picker.embedded) return;
  const char* id = kind_info(g_rom_picker.kind).popup_id;
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 0));
  if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove)) {
    draw_builtin_rom_picker_contents(m, theme, true);
    ImGui::EndPopup();
  }
}
