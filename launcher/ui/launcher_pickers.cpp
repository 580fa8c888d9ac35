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
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_colors.h"

// Turns a request for a file or folder into a path and hands it to the model or to the requester's
// own function. The desktop dialog is tried first and answers within the call; when it is switched
// off, unavailable or fails to run, open_browser fills g_rom_picker and the path arrives in a
// later frame. From then on the draw functions work on that one shared state: they edit folder and
// selection, accepted_path checks the choice by mode, and apply_path delivers it by kind. Opening
// the browser discards whatever request it held before.
BuiltinRomPicker g_rom_picker;
std::string g_builtin_picker_last_folder;
int32_t g_disc_slot_target = -1;
char g_pick_buf[512];

namespace {

namespace fs = std::filesystem;

// Matched without regard to case. request_bios_picker passes the number of entries by hand, so the
// two must change together.
const char* const kBiosPatterns[] = {"*.bin", "*.rom"};

// The fixed texts of one request kind: the title used when the caller gives none, the ImGui popup
// identity, and the message shown when an open request's choice is turned down.
struct KindInfo {
  const char* title;
  const char* popup_id;
  const char* refusal;
};

// Indexed by BuiltinPickerKind, so the order must follow the enum. ImGui hides what follows "##"
// but counts it in the identity; the last entry's popup_id is only a suffix that the popup code
// appends to the request's title.
const KindInfo kKinds[5] = {
    {"Select game file", "Select game file##builtin",
     "Select an existing file matching this game's file types."},
    {"Select BIOS file", "Select BIOS file##builtin", "Select an existing BIOS image (.bin / .rom)."},
    {"Select toolchain zip", "Select toolchain zip##builtin",
     "Select an existing toolchain .zip archive."},
    {"Select game file", "Select game file##builtin",
     "Select an existing file matching this game's file types."},
    {"Select file", "##builtin_path", "Select an existing file of the types shown."},
};

// A kind outside 0..4 falls back to the game entry, so the table is not read out of bounds.
const KindInfo& kind_info(int32_t kind) { return kKinds[kind >= 0 && kind < 5 ? kind : 0]; }

const char* const kSaveRefusal = "Type a file name in an existing folder.";
const char* const kFolderRefusal = "That folder does not exist or cannot be opened.";
const char* const kDesktopFailed =
    "The desktop file dialog could not open; choose in the built-in browser instead.";

// Cuts the text to fit and still terminates it; a null text empties the buffer.
void copy_text(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

// stat follows links, so a link to a regular file counts. Null and empty paths give false, which
// lets callers pass getenv results directly.
bool regular_file(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool folder_exists(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Changes ASCII letters only; other bytes, such as those of UTF-8 names, pass through unchanged.
std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Delivers a chosen path by kind, for the desktop dialog's game, BIOS, toolchain and disc requests
// as well as for the browser.
void apply_path(LauncherModel* m, int32_t kind, const char* path) {
  if (kind == BUILTIN_PICKER_DISC_SLOT) {
    if (m && g_disc_slot_target >= 0) launcher_model_set_disc_path(m, g_disc_slot_target, path);
    // The slot is used up by one path, even when there was no model to take it.
    g_disc_slot_target = -1;
    return;
  }
  if (kind == BUILTIN_PICKER_PATH) {
    // The caller's function may ask for another path, which replaces the request it came from.
    const std::function<void(const char*)> chosen = g_rom_picker.chosen;
    // The local copy keeps the function alive during the call: a new request made inside it
    // assigns over g_rom_picker, and with it the stored original.
    if (chosen) chosen(path);
    return;
  }
  // The remaining kinds all write to the model, so without one the path is dropped.
  if (!m) return;
  if (kind == BUILTIN_PICKER_GAME) {
    launcher_model_set_rom(m, path);
  } else if (kind == BUILTIN_PICKER_BIOS) {
    launcher_model_request_bios_path(m, path);
  } else if (kind == BUILTIN_PICKER_TOOLCHAIN) {
    copy_text(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
    // A new archive also clears the status text left in the model.
    m->job_status_text[0] = '\0';
  }
}

// The folder the running program lies in: where its own disc and files are.
std::string program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An empty result fails folder_exists, so start_point simply moves on to the next candidate.
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

// Where a new browser starts: a file the request already names, else the folder last chosen,
// else the program's own folder (or the AppImage's), else the user's home.
std::string start_point(const LauncherModel* m, int32_t kind) {
  // Stays null for disc-slot and path requests and for a null model; those start from the folders
  // further down.
  const char* file = nullptr;
  if (m && kind == BUILTIN_PICKER_BIOS) file = m->settings.bios_path;
  if (m && kind == BUILTIN_PICKER_TOOLCHAIN) file = m->toolchain_zip_path;
  if (m && kind == BUILTIN_PICKER_GAME) file = m->game_path;
  if (file && regular_file(file)) return file;
  // The hint is consulted only when the model's own game path is not an existing file.
  if (kind == BUILTIN_PICKER_GAME) {
    const char* hint = std::getenv("TRELVIK_DISC_HINT");
    if (regular_file(hint)) return hint;
  }
  if (folder_exists(g_builtin_picker_last_folder.c_str())) return g_builtin_picker_last_folder;
  const char* app = std::getenv("TRELVIK_APPIMAGE_PATH");
  if (app && app[0]) {
    const std::string dir = fs::path(app).parent_path().string();
    if (folder_exists(dir.c_str())) return dir;
  }
  const std::string own = program_folder();
  if (folder_exists(own.c_str())) return own;
  const char* home = std::getenv("HOME");
  // Returned without a check that it exists; open_browser tests the start folder and falls back to
  // the current one.
  if (home && home[0]) return home;
  std::error_code ec;
  return fs::current_path(ec).string();
}

bool desktop_picker_wanted() {
  const char* v = std::getenv("TRELVIK_UI_BUILTIN_FILE_PICKER");
  // The variable asks for the built-in browser: unset, empty, "0", "false" and "FALSE" leave the
  // desktop dialog in use, while a value such as "1" turns it off without asking whether one is
  // available.
  const bool off = !v || !v[0] || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 ||
                   std::strcmp(v, "FALSE") == 0;
  return off && launcher_native_file_picker_available();
}

// One row of the listing. The full path is its identity and what a click selects; the bare name is
// for sorting and display.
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
  // increment reports through ec instead of throwing. A read error midway ends the loop, and the
  // entries gathered so far are still sorted and returned as a success.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    // Hidden entries (a dot first) are the system's and the programs', not the player's; a
    // hidden folder can still be typed into the folder field.
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code tec;
    // Looks at the entry itself without following links, so ordinary files and folders need no
    // second lookup.
    const fs::file_status ls = e.symlink_status(tec);
    bool folder_entry = false;
    if (!tec && ls.type() == fs::file_type::directory) {
      folder_entry = true;
    } else if (tec || ls.type() == fs::file_type::symlink || ls.type() == fs::file_type::unknown ||
               ls.type() == fs::file_type::none) {
      std::error_code fec;
      const fs::file_status st = fs::status(e.path(), fec);
      // A link whose target is gone, or an entry that cannot be examined, is left out.
      if (fec || !fs::exists(st)) continue;
      folder_entry = st.type() == fs::file_type::directory;
    }
    const std::string path = e.path().string();
    // Folders skip the pattern test so that the player can walk through them; a folder request
    // lists no files at all.
    if (!folder_entry && (g_rom_picker.mode == BUILTIN_PICK_FOLDER ||
                          !builtin_picker_matches(path.c_str())))
      continue;
    out->push_back({path, name, folder_entry});
  }
  std::sort(out->begin(), out->end(), [](const Entry& a, const Entry& b) {
    // Kind decides before name: a folder "zeta" comes ahead of a file "Alpha".
    if (a.folder != b.folder) return a.folder;
    return lower(a.name) < lower(b.name);
  });
  return true;
}

// The path "Use selected file" (or "Use this folder") takes, by the request's mode; null when it
// is taken, else why not, or an empty text when the browser has said it itself. A save names a
// new file in an existing folder (a bare name is taken in the folder shown); a file that exists
// is replaced only when asked twice.
const char* accepted_path(std::string* out) {
  BuiltinRomPicker& p = g_rom_picker;
  if (p.mode == BUILTIN_PICK_FOLDER) {
    if (!folder_exists(p.folder)) return kFolderRefusal;
    *out = p.folder;
    return nullptr;
  }
  if (p.mode == BUILTIN_PICK_OPEN) {
    // The File field can be typed into, so the patterns are tested again here and not just in the
    // listing.
    if (!regular_file(p.selected) || !builtin_picker_matches(p.selected))
      return kind_info(p.kind).refusal;
    *out = p.selected;
    return nullptr;
  }
  if (!p.selected[0]) return kSaveRefusal;
  fs::path target(p.selected);
  // With "/home/p" shown, a typed "card.mcr" becomes "/home/p/card.mcr"; a name that already has a
  // folder part is kept as typed.
  if (!target.has_parent_path()) target = fs::path(p.folder) / target;
  const std::string parent = target.parent_path().string();
  // A path ending in "/" has no file name and is refused, as is one that names an existing folder.
  if (!target.has_filename() || !folder_exists(parent.c_str()) ||
      folder_exists(target.c_str()))
    return kSaveRefusal;
  struct stat st;
  // lstat examines the name itself, so a symbolic link is refused even when it points to a regular
  // file.
  if (lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return kSaveRefusal;
    // The first press stores the exact target and asks; a second press with the same target
    // passes. Another existing name in between asks again, because only the latest target is
    // remembered.
    if (p.replace_asked != target.string()) {
      p.replace_asked = target.string();
      std::snprintf(p.message, sizeof p.message,
                    "%s already exists. Press \"Use selected file\" again to replace it.",
                    target.filename().c_str());
      // The empty text tells the caller to keep the question just put into p.message.
      return "";
    }
  }
  *out = target.string();
  return nullptr;
}

void close_browser(bool in_popup) {
  // Only the flag changes; kind and the chosen function stay in place for the apply_path call that
  // follows.
  g_rom_picker.open = false;
  if (in_popup) ImGui::CloseCurrentPopup();
}

// One listing row: the name is drawn as text, so that a name holding "##" shows whole; the
// row's identity is the entry's path.
bool entry_row(const Entry& e, bool selected) {
  // Each row uses the same "##entry" label, so the pushed path is what tells the rows apart.
  ImGui::PushID(e.path.c_str());
  // Must be read before Selectable moves the cursor on, or the name would be drawn below its row.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable("##entry", selected);
  const std::string shown = e.folder ? "[Folder] " + e.name : e.name;
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
  ImGui::PopID();
  return clicked;
}

}  // namespace

// Tests the file name alone, ignoring ASCII case, against the current request's patterns. Only a
// leading "*" acts as a wildcard; other patterns must equal the whole name.
bool builtin_picker_matches(const char* path) {
  if (g_rom_picker.patterns.empty()) return true;
  if (!path) return false;
  const std::string name = lower(fs::path(path).filename().string());
  for (const std::string& raw : g_rom_picker.patterns) {
    const std::string pat = lower(raw);
    if (pat.empty() || pat == "*" || pat == "*.*") return true;
    if (pat.size() >= 2 && pat[0] == '*') {
      // "*.bin" leaves the tail ".bin"; for "DISC.BIN", lowered to 8 characters, the comparison
      // starts at 8 - 4 = 4 and matches.
      const std::string tail = pat.substr(1);
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    }
    if (name == pat) return true;
  }
  return false;
}

namespace {

// The browser, opened afresh for a request; an earlier request is forgotten.
void open_browser(const LauncherModel* m, int32_t kind, int32_t mode, const char* title,
                  const char* const* patterns, int32_t pattern_count, const char* description,
                  bool embedded) {
  // Resets the message, the replace question and the chosen function too, so a caller with a
  // function must store it after this call.
  g_rom_picker = BuiltinRomPicker();
  g_rom_picker.open = true;
  g_rom_picker.embedded = embedded;
  g_rom_picker.kind = kind;
  g_rom_picker.mode = mode;
  copy_text(g_rom_picker.title, sizeof g_rom_picker.title,
            title && title[0] ? title : kind_info(kind).title);
  // Copied into strings, so the caller's array need not outlive the request.
  for (int32_t i = 0; i < pattern_count; ++i)
    if (patterns[i]) g_rom_picker.patterns.push_back(patterns[i]);
  if (description) g_rom_picker.description = description;

  std::string start = start_point(m, kind);
  // A start point that is a file is preselected, and the browser opens in its folder.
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

// A desktop dialog that was there but would not run: the browser takes over, and the status
// line says why the desktop's own dialog did not show.
void note_desktop_failure() {
  copy_text(g_frame_status_text, sizeof g_frame_status_text, kDesktopFailed);
}

}  // namespace

void request_file_picker(LauncherModel* m, int32_t kind, const char* title,
                         const char* const* patterns, int32_t pattern_count,
                         const char* description, bool embedded) {
  // BUILTIN_PICKER_PATH is turned into a game request here, since this entry point has no function
  // to receive the path.
  if (kind < 0 || kind > 3) kind = BUILTIN_PICKER_GAME;
  if (pattern_count < 0 || !patterns) pattern_count = 0;
  if (desktop_picker_wanted()) {
    const int32_t r = launcher_try_pick_file(title ? title : "", patterns, pattern_count,
                                             description, g_pick_buf, sizeof g_pick_buf);
    // 0 ends the request with nothing applied and 1 brings a path; other results fall through to
    // the built-in browser.
    if (r == 0) return;
    if (r == 1) {
      g_rom_picker.kind = kind;
      apply_path(m, kind, g_pick_buf);
      return;
    }
    note_desktop_failure();
  }
  open_browser(m, kind, BUILTIN_PICK_OPEN, title, patterns, pattern_count, description, embedded);
}

void request_path_picker(int32_t mode, const char* title, const char* const* patterns,
                         int32_t pattern_count, const char* description, bool embedded,
                         std::function<void(const char* path)> chosen) {
  if (mode < BUILTIN_PICK_OPEN || mode > BUILTIN_PICK_FOLDER) mode = BUILTIN_PICK_OPEN;
  if (pattern_count < 0 || !patterns) pattern_count = 0;
  if (desktop_picker_wanted()) {
    // A local buffer, so a further request made from inside `chosen` does not overwrite the path
    // it was given.
    char path[1024];
    const int32_t r =
        mode == BUILTIN_PICK_OPEN
            ? launcher_try_pick_file(title, patterns, pattern_count, description, path, sizeof path)
        : mode == BUILTIN_PICK_SAVE
            ? launcher_try_pick_save_file(title, patterns, pattern_count, description, path,
                                          sizeof path)
            : launcher_try_pick_folder(title, path, sizeof path);
    if (r == 0) return;
    if (r == 1) {
      if (chosen) chosen(path);
      return;
    }
    note_desktop_failure();
  }
  // The null model keeps the model's own files out of the choice of start folder.
  open_browser(nullptr, BUILTIN_PICKER_PATH, mode, title, patterns, pattern_count, description,
               embedded);
  // Has to follow open_browser, which replaces the whole state and would wipe the function.
  g_rom_picker.chosen = std::move(chosen);
}

void request_bios_picker(LauncherModel* m, const char* title, bool embedded) {
  request_file_picker(m, BUILTIN_PICKER_BIOS, title, kBiosPatterns, 2, "BIOS image (.bin .rom)",
                      embedded);
}

// Draws one frame of the browser and acts on its clicks at once. The popup passes in_popup as
// true; a window that embeds the browser must pass false, so that accepting or cancelling does not
// close a popup.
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
    // Enter only sets or clears the message; the listing below reads p.folder itself.
    if (folder_exists(p.folder))
      p.message[0] = '\0';
    else
      copy_text(p.message, sizeof p.message, "That folder does not exist or cannot be opened.");
  }
  if (ImGui::Button("Up", ImVec2(82, 30))) {
    const std::string parent = fs::path(p.folder).parent_path().string();
    // A single relative name such as "roms" has no parent and stays as it is; "/" is its own
    // parent.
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
      // The selection belonged to the folder being left, so it goes with it.
      p.selected[0] = '\0';
      p.message[0] = '\0';
    }
  }

  // Read again every frame: the listing always shows what the folder holds now.
  std::vector<Entry> entries;
  // A message already showing, such as a refusal, is not overwritten.
  if (!list_folder(p.folder, &entries) && !p.message[0])
    copy_text(p.message, sizeof p.message, "Unable to open this folder.");
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), ImGuiChildFlags_Borders);
  // A clicked folder is only noted during the loop and entered after EndChild, so this frame draws
  // one listing throughout and the next frame reads the new folder.
  std::string go_to;
  for (const Entry& e : entries) {
    // Compares the exact text: a typed path marks its row only when spelled as the listing spells
    // it.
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

  const bool folder_mode = p.mode == BUILTIN_PICK_FOLDER;
  if (!folder_mode) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("File");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    if (p.focus_request) {
      // Applies to the next widget, hence its place before InputText. The flag is cleared so that
      // focus is taken once and not pulled back every frame.
      ImGui::SetKeyboardFocusHere();
      p.focus_request = false;
    }
    ImGui::InputText("##builtin_picker_selected", p.selected, sizeof p.selected);
  }
  if (p.message[0]) ImGui::TextColored(tcol(theme, 14), "%s", p.message);
  ImGui::Dummy(ImVec2(0, 6));

  if (ImGui::Button(folder_mode ? "Use this folder" : "Use selected file", ImVec2(180, 34))) {
    std::string path;
    const char* refusal = accepted_path(&path);
    if (!refusal) {
      // For a file, its folder is remembered; for a folder request, the folder itself.
      g_builtin_picker_last_folder = folder_mode ? path : fs::path(path).parent_path().string();
      // Closing comes before applying: the chosen function may open another request, and closing
      // afterwards would shut that new one.
      close_browser(in_popup);
      apply_path(m, p.kind, path.c_str());
    } else if (refusal[0]) {
      copy_text(p.message, sizeof p.message, refusal);
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110, 34))) close_browser(in_popup);
}

void draw_builtin_rom_picker_popup(LauncherModel* m, const LauncherTheme* theme) {
  if (!g_rom_picker.open || g_rom_picker.embedded) return;
  // A screen's own request names its popup after its title.
  const std::string own = std::string(g_rom_picker.title) + kind_info(BUILTIN_PICKER_PATH).popup_id;
  // For a path request the id is the title plus the suffix, such as "Select folder##builtin_path".
  // It points into `own`, which must live until the popup has been drawn.
  const char* id =
      g_rom_picker.kind == BUILTIN_PICKER_PATH ? own.c_str() : kind_info(g_rom_picker.kind).popup_id;
  // Runs each frame while the request is open, so closing the popup alone would bring it back;
  // close_browser clears the open flag as well.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // A height of 0 lets the window fit its contents.
  ImGui::SetNextWindowSize(ImVec2(720, 0));
  if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove)) {
    draw_builtin_rom_picker_contents(m, theme, true);
    // EndPopup may be called only when BeginPopupModal returned true.
    ImGui::EndPopup();
  }
}
