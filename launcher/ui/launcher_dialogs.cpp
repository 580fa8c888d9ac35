// The launcher's confirmations and the Transfer Pak dialog. The model's request flags say what
// is pending; each dialog shows while its flag is set, answers through a model operation and
// closes in the frame its flag is cleared.
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_pickers.h"

namespace {

// Draws the popups that ask before a BIOS switch, a rebuild, a launcher skip, a mod removal or a
// settings reset, and the Transfer Pak window. The confirmations share one shape: begin_modal
// turns a pending flag into an ImGui popup, the buttons answer, and the flag is tested again
// before EndPopup so that a cleared one closes the popup at once. Mod removal keeps its flag and
// data in g_mod_remove, filled by request_mod_remove. The Transfer Pak window is opened by a slot
// number left in g_tpak_open_req instead, and g_tpak_modal_slot holds that slot while the window
// is up.
int32_t g_tpak_modal_slot = -1;

// The package "Remove mod package?" asks about, while it is open.
struct ModRemoval {
  bool open = false;
  // The three strings are copies, cut to these sizes, so the question does not depend on the
  // caller's strings staying alive while the popup is up.
  char id[96] = {};
  char version[32] = {};
  char name[128] = {};
  // Borrowed from the caller and written when Remove is pressed, which may be many frames after
  // the request, so the integer must outlive the popup. May be null.
  int32_t* selected = nullptr;
};
ModRemoval g_mod_remove;

// The picker calls below pass the length 2 by hand; a pattern added to either array needs that
// number changed too.
const char* const kGbPatterns[] = {"*.gb", "*.gbc"};
const char* const kSavPatterns[] = {"*.sav", "*.srm"};

// The Appearing condition places the window only when it shows up, and the 0.5, 0.5 pivot puts its
// middle on the viewport's centre instead of its corner.
void center_next() {
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
}

// Opens the modal while its flag is set; closes it once the flag is cleared. -> drawing it.
bool begin_modal(const char* title, bool pending) {
  // ImGui derives the popup's id from the title and the current window's id stack, so this test,
  // OpenPopup and BeginPopupModal must run from the same window.
  const bool open = ImGui::IsPopupOpen(title);
  if (pending && !open) ImGui::OpenPopup(title);
  // A popup that is still open after its flag went away carries on past this line, because
  // CloseCurrentPopup works only between BeginPopupModal and EndPopup.
  if (!pending && !open) return false;
  center_next();
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
  if (!pending) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  // True leaves the popup open for the caller, who must call EndPopup; after false, EndPopup must
  // not be called.
  return true;
}

// PushTextWrapPos takes a position in the window, not a width, hence the cursor's x is added.
// TextUnformatted prints the text as it is, so a % in a path is not read as a format.
void wrapped(float width, const char* text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

void wrapped_colored(const ImVec4& col, float width, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col);
  wrapped(width, text);
  ImGui::PopStyleColor();
}

// ImGui adds its item spacing around the dummy, so the space seen is larger than h.
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// One of the three members is enough for the Generate button to be offered.
bool host_generates(const LauncherModel* m) {
  return m->prepare_simple || m->prepare || m->rebuild;
}

// "Generate & rebuild…", disabled with the reason while it cannot run. -> pressed.
bool generate_button(const LauncherModel* m) {
  const bool offers = host_generates(m);
  const bool game = m->has_game_file && m->game_path[0];
  const bool enabled = offers && game;
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button("Generate & rebuild\xE2\x80\xA6", ImVec2(200, 32));
  ImGui::EndDisabled();
  // A disabled item reports no hover by default; the flag lets the tooltip explain why the button
  // is off.
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // The missing generator is named before the missing disc: with both absent, choosing a disc
    // would still leave the button disabled.
    if (!offers)
      ImGui::SetTooltip("%s", "Generate is unavailable (project/SDK not found).\nLaunch from "
                              "Ostrel, or run the game from its source tree (src/current).");
    else if (!game)
      ImGui::SetTooltip("%s", "Select a disc image first");
    else
      ImGui::SetTooltip("%s", "Generate is unavailable.");
  }
  return pressed && enabled;
}

void bios_selection(const LauncherTheme* th, const char* label, const char* path, float width) {
  gap(8);
  // An empty path stands for OpenBIOS and is told on the label's own line. A real path gets a
  // wrapped line to itself, as it may be longer than the dialog is wide.
  if (!path[0]) {
    ImGui::TextColored(tcol(th, 12), "%s OpenBIOS", label);
  } else {
    ImGui::TextColored(tcol(th, 12), "%s", label);
    wrapped(width, path);
  }
}

void bios_message(const LauncherModel* m, const LauncherTheme* th, float width) {
  // Without a status text not even the gap is drawn, so the auto-sized dialog stays compact.
  if (!m->bios_status_text[0]) return;
  gap(6);
  wrapped_colored(tcol(th, 14), width, m->bios_status_text);
}

void draw_switch_bios(LauncherModel* m, const LauncherTheme* th) {
  if (!begin_modal("Switch BIOS?", m->bios_confirm_open)) return;
  wrapped(420, "This retail BIOS is not compiled into the current build yet. Generate & rebuild "
               "will emit its BIOS C and rebuild the game binary with your current disc and "
               "toolchain. OpenBIOS switches never need this \xE2\x80\x94 use Use OpenBIOS instead.");
  bios_selection(th, "Selected:", m->pending_bios_path, 420);
  bios_message(m, th, 420);
  gap(12);
  if (generate_button(m)) launcher_model_bios_confirm_accept(m);
  ImGui::SameLine();
  if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) {
    // The pending switch is cancelled before OpenBIOS is requested through the empty path, so the
    // cancel cannot act on the newer request.
    launcher_model_bios_confirm_cancel(m);
    launcher_model_request_bios_path(m, "");
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_bios_confirm_cancel(m);
  // The flag is read afresh because the calls above may have changed it. An answer that leaves it
  // set keeps the dialog up, and bios_message shows the model's status text in the next frame.
  if (!m->bios_confirm_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Covers the case in which press_play finds the BIOS in the way of a start. It names the path
// already stored in the settings, where the switch dialog names the pending one.
void draw_bios_not_ready(LauncherModel* m, const LauncherTheme* th) {
  if (!begin_modal("BIOS not ready to Play", m->bios_play_prompt_open)) return;
  wrapped(440, "The selected retail BIOS is not compiled into this build. Generate & rebuild "
               "with it (same disc and toolchain), switch to OpenBIOS to Play without rebuilding, "
               "or cancel and keep the current selection.");
  bios_selection(th, "Current selection:", m->settings.bios_path, 440);
  bios_message(m, th, 440);
  gap(12);
  if (generate_button(m)) launcher_model_bios_play_generate(m);
  ImGui::SameLine();
  if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) launcher_model_bios_play_use_openbios(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_bios_play_cancel(m);
  if (!m->bios_play_prompt_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The two rebuild confirmations: what happens, how long (warning colour), what peers need.
bool rebuild_text(const LauncherTheme* th, const char* what, const char* expect, const char* peers) {
  // The three paragraphs wrap at the same 460 pixels, which in turn sets the width of the
  // auto-sized popup.
  wrapped(460, what);
  gap(8);
  wrapped_colored(tcol(th, 14), 460, expect);
  gap(6);
  wrapped_colored(tcol(th, 12), 460, peers);
  gap(12);
  return true;
}

void draw_pgo(LauncherModel* m, const LauncherTheme* th) {
  if (!begin_modal("Optimize FMV Playback?", m->pgo_confirm_open)) return;
  rebuild_text(th,
               "This will rebuild an instrumented binary, run the intro FMV in PGO training mode "
               "(video window open \xE2\x80\x94 do not close or interact with it), then rebuild "
               "the game with those profiles. Existing generated C is reused; the setup wizard "
               "is not run.",
               "Expect several minutes. Keep this launcher open until training finishes, then "
               "the optimized binary relaunches.",
               "Each peer may run this independently for rollback netplay. Digests must still "
               "match.");
  if (ImGui::Button("Start training", ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
  if (!m->pgo_confirm_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_fmv_timing(LauncherModel* m, const LauncherTheme* th) {
  if (!begin_modal("Apply FMV Timing Opt?", m->fmv_timing_confirm_open)) return;
  rebuild_text(th,
               "This regenerates game C from game.toml (including load_charge_batch for VLC "
               "leaves), then rebuilds. It does not disable load-delay and does not run PGO "
               "training.",
               "Expect a few minutes for generate + rebuild. The launcher will relaunch the new "
               "binary when done.",
               "Both peers need the same load_charge_batch setting for matching rollback digests.");
  if (ImGui::Button("Generate & rebuild", ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
  if (!m->fmv_timing_confirm_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The footer's checkbox asks the model for the change and does not write the setting itself; the
// answer is passed on here. The checkbox is redrawn from the settings each frame, so after Cancel
// it shows what the model holds.
void draw_skip(LauncherModel* m) {
  if (!begin_modal("Skip the launcher on boot?", m->skip_confirm_open)) return;
  // What brings the launcher back is what the front end reads: its switch and its settings file.
  ImGui::TextUnformatted("The launcher will no longer appear - the game boots straight in. Run "
                         "with \"--launcher\" or set skip_launcher = false under [launcher] in "
                         "settings.toml to bring it back.");
  if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_skip_cancel(m);
  ImGui::SameLine();
  if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) launcher_model_skip_confirm(m);
  if (!m->skip_confirm_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_mod_remove(LauncherModel* m) {
  // This flag lives in g_mod_remove and not in the model, so the buttons below clear it directly.
  if (!begin_modal("Remove mod package?", g_mod_remove.open)) return;
  ImGui::Text("Remove %s %s from this installation?", g_mod_remove.name, g_mod_remove.version);
  if (ImGui::Button("Cancel", ImVec2(110, 0))) g_mod_remove.open = false;
  ImGui::SameLine();
  if (ImGui::Button("Remove", ImVec2(110, 0))) {
    const TrelvikLauncherCModProvider* mp = m->mod_provider;
    // A provider without a remove call counts as a failed removal, the same as a result of 0. The
    // tests run left to right, so the call is reached only when both pointers are set.
    if (!mp || !mp->remove || mp->remove(mp->context, g_mod_remove.id, g_mod_remove.version) == 0) {
      const char* err = mp && mp->error ? mp->error(mp->context) : nullptr;
      // A null or empty message from the provider falls back to the general sentence, so a failure
      // does not leave the status blank.
      std::snprintf(g_mod_status_text, sizeof g_mod_status_text, "%s",
                    err && err[0] ? err : "The mod operation failed.");
    } else if (g_mod_remove.selected && *g_mod_remove.selected > 0) {
      // After a successful removal the selection moves back one row, 2 becoming 1, so that it does
      // not point past a list that has lost its last entry. Row 0 stays where it is.
      --*g_mod_remove.selected;
    }
    // A failed removal closes the question too; the reason is left in g_mod_status_text.
    g_mod_remove.open = false;
  }
  if (!g_mod_remove.open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void centered_text(const ImVec4& col, const char* text) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = ImGui::CalcTextSize(text).x;
  // Text wider than the room stays at the cursor instead of being moved left by a negative offset.
  // With 400 available and a text of 100, it starts 150 further in.
  if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
  ImGui::TextColored(col, "%s", text);
}

void draw_tpak_modal(LauncherModel* m, const LauncherTheme* th) {
  const int32_t count = m->tpak_slot_count;
  if (count < 1) return;
  // A request is a slot index, with -1 for none, and is consumed here so that the popup opens
  // once. OpenPopup is called here and not where the request is made, which ties the popup to the
  // window this function runs in.
  if (g_tpak_open_req >= 0) {
    g_tpak_modal_slot = g_tpak_open_req;
    g_tpak_open_req = -1;
    ImGui::OpenPopup("Transfer Pak");
  }
  // A file chosen in the built-in browser is chosen inside this dialog: a popup of the window's
  // own would close it.
  const bool browsing = g_rom_picker.open && g_rom_picker.embedded;
  // The browser needs more width while the dialog is already up, when an Appearing size would have
  // no effect, so its size is forced on each frame. A height of 0 lets ImGui fit the contents.
  if (browsing)
    ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  else
    ImGui::SetNextWindowSize(ImVec2(440, 0), ImGuiCond_Appearing);
  center_next();
  if (!ImGui::BeginPopupModal("Transfer Pak", nullptr,
                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                  ImGuiWindowFlags_NoMove))
    return;
  const int32_t slot = g_tpak_modal_slot;
  // The slot is checked against both the run's count and LAUNCHER_TPAK_SLOTS before it indexes the
  // arrays below. The check sits inside the popup because it can only be closed from there.
  if (slot < 0 || slot >= count || slot >= LAUNCHER_TPAK_SLOTS) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  if (browsing) {
    draw_builtin_rom_picker_contents(m, th, false);
    ImGui::EndPopup();
    return;
  }
  // Slots count from 0 and ports from 1, so slot 0 reads PORT 1.
  ImGui::TextColored(tcol(th, 10), "TRANSFER PAK  \xC2\xB7  PORT %d", int(slot + 1));
  ImGui::Separator();
  gap(6);
  const char* rom = m->settings.tpak_rom_path[slot];
  const bool has_cart = rom[0] != '\0';
  const TrelvikLauncherCTpakInfo& info = m->tpak_info[slot];
  // Cartridge details are used only when a path is set, the slot's entry is marked valid and the
  // entry says so itself. Otherwise the picture is the general one and the title is the file's
  // name.
  const bool valid = has_cart && m->tpak_info_valid[slot] && info.valid;
  // Kinds 1 to 4 pick their own picture; any other value, 7 for example, becomes 0, which keeps
  // the index within 0 to 4.
  const int32_t colour = valid && info.kind >= 1 && info.kind <= 4 ? info.kind : 0;
  image_fit_centered(g_cart[colour], 132.0f, 138.0f, ImGui::GetContentRegionAvail().x);
  gap(6);
  if (!has_cart) {
    centered_text(tcol(th, 12), "No cartridge inserted");
  } else {
    centered_text(tcol(th, 11), valid && info.title[0] ? info.title : file_name_part(rom));
    if (valid && info.trainer_name[0]) {
      char line[160];
      // An ID of 0 is left out of the line instead of being printed.
      if (info.trainer_id)
        std::snprintf(line, sizeof line, "Trainer %s  \xC2\xB7  ID %u", info.trainer_name,
                      unsigned(info.trainer_id));
      else
        std::snprintf(line, sizeof line, "Trainer %s", info.trainer_name);
      centered_text(tcol(th, 12), line);
    }
  }
  gap(10);
  // The callback holds the model pointer and the slot by value, so a choice made in a later frame
  // still goes to the slot it was asked for, even if g_tpak_modal_slot has changed.
  if (ImGui::Button(has_cart ? "Change cartridge..." : "Insert cartridge...", ImVec2(-1, 32)))
    request_path_picker(BUILTIN_PICK_OPEN, "Select Game Boy cartridge", kGbPatterns, 2,
                        "Game Boy cartridge (.gb .gbc)", true,
                        [m, slot](const char* path) { launcher_model_set_tpak_rom(m, slot, path); });
  if (has_cart) {
    // has_cart was read earlier in the frame, so the save controls below are still drawn once
    // after a removal and go in the next frame.
    if (ImGui::Button("Remove cartridge", ImVec2(-1, 28))) launcher_model_clear_tpak(m, slot);
    gap(8);
    ImGui::TextColored(tcol(th, 12), "%s", "Battery save");
    const char* save = m->settings.tpak_save_path[slot];
    char shown[512];
    ImGui::TextUnformatted(elide_left(save[0] ? file_name_part(save) : "Default (runtime chooses)",
                                      ImGui::GetContentRegionAvail().x, shown, sizeof shown));
    // Two buttons and the 8 pixels between them fill the row: 408 available gives 200 each. The 8
    // must match the SameLine spacing below.
    const float bw = (ImGui::GetContentRegionAvail().x - 8.0f) * 0.5f;
    if (ImGui::Button("Browse save...", ImVec2(bw, 26)))
      request_path_picker(BUILTIN_PICK_OPEN, "Select battery save", kSavPatterns, 2, "Battery save (.sav)", true,
                          [m, slot](const char* path) { launcher_model_set_tpak_save(m, slot, path); });
    ImGui::SameLine(0.0f, 8.0f);
    // The empty path means the default save, which the line above the buttons shows as such.
    if (ImGui::Button("Use default", ImVec2(bw, 26))) launcher_model_set_tpak_save(m, slot, "");
  }
  gap(10);
  ImGui::Separator();
  gap(4);
  // Nothing is applied here: the choices above went to the model as they were made.
  if (ImGui::Button("Done", ImVec2(-1, 30))) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

// Called on every frame, whether or not anything is pending; begin_modal returns early for a
// dialog that is neither asked for nor open.
void draw_confirm_dialogs(LauncherModel* m, const LauncherTheme* theme) {
  draw_switch_bios(m, theme);
  draw_bios_not_ready(m, theme);
  draw_pgo(m, theme);
  draw_fmv_timing(m, theme);
  draw_skip(m);
  draw_mod_remove(m);
}

// Only records the question; the popup appears at the next draw_confirm_dialogs call. In draw_ui
// that call follows the body, so a request made there is shown in the same frame. Null strings
// become empty ones.
void request_mod_remove(const char* package_id, const char* version, const char* name, int32_t* selected) {
  g_mod_remove = ModRemoval();
  std::snprintf(g_mod_remove.id, sizeof g_mod_remove.id, "%s", package_id ? package_id : "");
  std::snprintf(g_mod_remove.version, sizeof g_mod_remove.version, "%s", version ? version : "");
  std::snprintf(g_mod_remove.name, sizeof g_mod_remove.name, "%s", name ? name : "");
  g_mod_remove.selected = selected;
  g_mod_remove.open = true;
}

// Drawn by draw_ui by itself and not with the other confirmations. The footer's Restore Defaults
// button asks the model for it, and the settings are left alone until the answer given here.
void draw_restore_defaults_dialog(LauncherModel* m, const LauncherTheme*) {
  if (!begin_modal("Restore default settings?", m->restore_confirm_open)) return;
  ImGui::TextUnformatted("This resets display, audio, controller, and launcher choices. Your "
                         "selected ROM, SRAM, and save states are not changed.");
  if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_cancel_restore_defaults(m);
  ImGui::SameLine();
  if (ImGui::Button("Restore Defaults", ImVec2(150, 0))) launcher_model_restore_defaults(m);
  if (!m->restore_confirm_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_tpak_dialog(LauncherModel* m, const LauncherTheme* theme) { draw_tpak_modal(m, theme); }
