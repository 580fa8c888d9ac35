// First-run setup: the "First-run setup" modal (build tools page, BIOS and disc page), the
// multi-disc list and the "Setup progress" window shown while a setup job runs. Everything
// lives in the model; these pages only call its setup, BIOS, disc and job operations.
#include <cstdio>
#include <cstring>

#include <SDL3/SDL.h>

#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_pickers.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_verdict.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

// The calls that use these arrays pass their lengths as plain numbers (1, 5, 3, 7 and 2 from top
// to bottom), so adding or removing a pattern means changing the count at the call as well.
const char* const kZipPatterns[] = {"*.zip"};
const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car"};
// Narrower than the disc-row list above: the prepare picker for PlayStation discs does not offer
// .img or .iso.
const char* const kPsxDiscPrep[] = {"*.cue", "*.bin", "*.car"};
// The closing *.* lets the player choose a dump with any other extension.
const char* const kDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
const char* const kBiosPatterns[] = {"*.bin", "*.rom"};

// The links open the README installed beside the program, at the section on each subject:
// the program points nowhere outside the player's own machine.
const char* readme_link(const char* section) {
  // Three static buffers are handed out in turn. A returned link stays intact through the next two
  // calls and is overwritten by the third, so use it at once and do not free it. Nothing guards
  // the counter, so calls must come from one thread.
  static char urls[3][640];
  static int next = 0;
  char* out = urls[next];
  next = (next + 1) % 3;
  const char* base = SDL_GetBasePath();
  snprintf(out, sizeof urls[0], "file://%sREADME.md#%s", base ? base : "./", section);
  return out;
}

const char kPsxDiscNote[] =
    "This game needs a .cue + .bin dump of your disc, or an official re-release image (.car). "
    "The number of tracks matters: multitrack discs are usually Redump-style dumps, which you "
    "can make from your own disc. A single-track .bin or .iso cannot be turned into a "
    "multitrack dump.";

// FAMILY_OTHER also covers a console name that is null or not recognised; the pages then use their
// generic wording.
enum { FAMILY_OTHER = 0, FAMILY_PSX = 1, FAMILY_GBA = 2, FAMILY_SNES = 3 };

// Substring search that ignores case for ASCII letters only. Null on either side gives false. An
// empty needle matches any non-empty text, but not an empty one, because the outer loop then never
// runs.
bool contains_ci(const char* hay, const char* needle) {
  if (!hay || !needle) return false;
  const size_t n = strlen(needle);
  for (const char* p = hay; *p; ++p) {
    size_t i = 0;
    // Testing p[i] stops the comparison at the end of the text, so a needle longer than what
    // remains is not read past the terminator. It leaves i below n, which counts as no match.
    while (i < n && p[i]) {
      char a = p[i], b = needle[i];
      if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
      if (a != b) break;
      ++i;
    }
    if (i == n) return true;
  }
  return false;
}

// The console family the texts are written for, told from the console's name.
int32_t console_family(const LauncherModel* m) {
  const char* s = m->console_name;
  if (!s) return FAMILY_OTHER;
  // The first match wins, so a name that fits more than one family gets the earliest one tested
  // here.
  if (contains_ci(s, "playstation") || contains_ci(s, "psx") || contains_ci(s, "ps1")) return FAMILY_PSX;
  if (contains_ci(s, "game boy advance") || contains_ci(s, "gba")) return FAMILY_GBA;
  if (contains_ci(s, "super nintendo") || contains_ci(s, "snes")) return FAMILY_SNES;
  return FAMILY_OTHER;
}

// A null or empty title falls back to wording that still reads well inside a sentence. The pointer
// belongs to the model or is a literal, so callers only read it.
const char* title_of(const LauncherModel* m) {
  return m->game_title && m->game_title[0] ? m->game_title : "this game";
}

const char* noun_of(const LauncherModel* m) {
  return m->game_file_noun && m->game_file_noun[0] ? m->game_file_noun : "ROM";
}

bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->disc_based; }
// This flag also decides the step numbers. With it the BIOS is step 1, the disc 2 and preparation
// 3; without it the disc is 1 and preparation 2.
bool bios_required(const LauncherModel* m) { return m->bios_choice_offered != 0; }
// When set, the media page draws no Continue button and finishes by itself in the first frame that
// the model allows it.
bool auto_finish(const LauncherModel* m) { return m->preparation_required != 0; }
// Any one of the three is enough for the media page to show the preparation step, unless it is
// only confirming earlier picks.
bool prepare_offered(const LauncherModel* m) { return m->prepare || m->prepare_simple || m->rebuild; }
// Skipping turns update mode off without clearing the available flag, so resetting the skip flag,
// as the Back button does, brings the update wording back.
bool update_mode(const LauncherModel* m) {
  return m->toolchain_update_available && !m->toolchain_update_skipped;
}
// A path alone is not enough: a size text of "--" also makes the file count as unusable, which
// keeps the status at "Needed" and the prepare button disabled.
bool game_file_usable(const LauncherModel* m) {
  return m->has_game_file && m->game_path[0] && strcmp(m->game_size_text, "--") != 0;
}

// Text goes through "%s" here and in the other helpers, so a percent sign in a title or path is
// printed instead of being read as a format.
void hint(const LauncherTheme* th, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 12));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void status_word(const LauncherTheme* th, bool ok) {
  if (ok)
    ImGui::TextColored(tcol(th, 13), "OK");
  else
    ImGui::TextColored(tcol(th, 14), "Needed");
}

// The buffer lives on this stack frame, so the shortened text is drawn before returning and is not
// handed back to the caller.
void elided_path(const LauncherTheme* th, const char* path, const char* empty, float width) {
  char buf[600];
  if (path && path[0])
    ImGui::TextColored(tcol(th, 11), "%s", elide_left(path, width, buf, sizeof buf));
  else
    ImGui::TextColored(tcol(th, 12), "%s", empty);
}

// Call this right after the item it explains, since ImGui tests the last item drawn. The flag is
// needed because a disabled item does not otherwise report hovering. Null text means no tooltip,
// so a blocker reason can be passed in directly.
void disabled_tooltip(const char* text) {
  if (text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

bool wide_button(const char* label, float w, float h) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  const bool pressed = ImGui::Button(label, ImVec2(w, h));
  ImGui::PopStyleVar();
  return pressed;
}

// An empty first character means there is no message. The two texts are independent, so a status
// and an error can appear together.
void status_and_error(const LauncherModel* m, const LauncherTheme* th) {
  if (m->job_status_text[0]) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 13));
    ImGui::TextWrapped("%s", m->job_status_text);
    ImGui::PopStyleColor();
  }
  if (m->job_error_text[0]) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 14));
    ImGui::TextWrapped("%s", m->job_error_text);
    ImGui::PopStyleColor();
  }
}

// Returns true when the modal should close this frame (a job took over).
bool draw_toolchain_page(LauncherModel* m, const LauncherTheme* th) {
  // Read once, so the headings and buttons agree for the whole frame even if the skip button
  // changes the model partway through.
  const bool upd = update_mode(m);
  ImGui::TextColored(tcol(th, 7), "%s", upd ? "Toolchain update" : "Build tools");
  char text[512];
  if (upd)
    snprintf(text, sizeof text,
             "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
             "install for this session, or install from an offline zip.",
             title_of(m));
  else
    snprintf(text, sizeof text,
             "%s builds game sources on your machine. Install the portable cmake/clang pack "
             "(cmake-clang-v1), or provide a matching zip for offline setup.",
             title_of(m));
  hint(th, text);
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::TextUnformatted("1. Portable toolchain");
  hint(th,
       "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across "
       "titles (no per-game version pin). Uncheck to browse a local zip instead (for offline "
       "machines, grab a release asset from the repo below).");
  // Outside update mode the version line appears only if at least one version is known; the other
  // is then drawn as a dash.
  if (upd || m->toolchain_version[0] || m->toolchain_latest[0]) {
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::TextColored(tcol(th, upd ? 14 : 13), "Installed: %s   Latest: %s",
                       m->toolchain_version[0] ? m->toolchain_version : "—",
                       m->toolchain_latest[0] ? m->toolchain_latest : "—");
  }
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::TextColored(tcol(th, 12), "Source / manual download:");
  ImGui::SameLine();
  setup_url_link("Harrowby/ostrel-toolchains", readme_link("build-tools"));
  ImGui::Dummy(ImVec2(0, 6));
  bool auto_dl = m->toolchain_auto_download != 0;
  // ImGui hides the part from ## onward but uses the whole label as the item's ID, which keeps
  // these widgets apart from similar ones on the page.
  if (ImGui::Checkbox(upd ? "Download toolchain update##tc" : "Download latest portable toolchain##tc", &auto_dl)) {
    m->toolchain_auto_download = auto_dl ? 1 : 0;
    // Going back to automatic download drops the old error, so a complaint about an earlier
    // attempt does not linger. Unchecking leaves it on screen.
    if (auto_dl) m->job_error_text[0] = 0;
  }
  if (!auto_dl) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextUnformatted("Toolchain zip");
    hint(th, "Select a cmake-clang-v1-*.zip from Harrowby/ostrel-toolchains releases.");
    setup_url_link("Open ostrel-toolchains releases", readme_link("build-tools-offline"));
    ImGui::Dummy(ImVec2(0, 4));
    status_word(th, m->toolchain_zip_path[0] != 0);
    ImGui::SameLine();
    elided_path(th, m->toolchain_zip_path, "(none selected)", 320.0f);
    ImGui::SameLine();
    if (wide_button("Browse zip…##tc", 128, 32))
      request_file_picker(m, BUILTIN_PICKER_TOOLCHAIN, "Select cmake-clang-v1 toolchain zip", kZipPatterns, 1,
                          "Toolchain zip archives", true);
  }
  status_and_error(m, th);
  ImGui::Dummy(ImVec2(0, 14));
  // The model decides whether the step may proceed. The button is disabled on the same answer, so
  // the start call below is reached only when it was true in this frame.
  const bool can = launcher_model_can_advance_toolchain(m);
  ImGui::BeginDisabled(!can);
  const bool next = ImGui::Button(upd ? "Update##tc_next" : "Next##tc_next", ImVec2(100, 34));
  ImGui::EndDisabled();
  if (!can) disabled_tooltip("Enable automatic download or select a toolchain zip");
  if (next) launcher_model_start_ensure_toolchain(m);
  if (upd) {
    ImGui::SameLine();
    if (ImGui::Button("Skip for now##tc_skip", ImVec2(130, 34))) launcher_model_skip_toolchain_update(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Keep the installed toolchain for this session.");
  }
  ImGui::SameLine();
  // Quit only records the result. The modal sees it after the page has been drawn and closes the
  // popup then.
  if (ImGui::Button("Quit", ImVec2(100, 34))) m->launcher_result = LAUNCHER_RESULT_CLOSED;
  // Read after the buttons, so a start that sets job_running immediately closes the modal in the
  // same frame.
  return m->job_running != 0;
}

// Chooses one of three situations in order: a BIOS that needs a rebuild, a build that only needs
// its files confirmed, and a full setup. The rebuild case comes first, so it hides the confirm
// wording when both are true.
void media_intro(LauncherModel* m, const LauncherTheme* th, int32_t family) {
  char text[600];
  const char* title = title_of(m);
  const char* noun = noun_of(m);
  const bool bios = bios_required(m);
  if (launcher_model_setup_needs_bios_regen(m)) {
    ImGui::TextColored(tcol(th, 7), "Rebuild required for this BIOS");
    snprintf(text, sizeof text,
             "%s was built against a different BIOS. Keep your selection below and choose Generate & "
             "rebuild to compile this one in (you need a disc image for that), or switch back to "
             "OpenBIOS to play now.",
             title);
  } else if (launcher_model_setup_media_confirm_only(m)) {
    ImGui::TextColored(tcol(th, 7), "%s", bios ? "Confirm BIOS and disc" : "Confirm disc");
    if (family == FAMILY_PSX && bios)
      snprintf(text, sizeof text,
               "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
               "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
               "picks were cleared from settings.",
               title);
    else if (bios)
      snprintf(text, sizeof text,
               "This build is already ready. Confirm a BIOS image and a playable %s below — previous "
               "picks were cleared from settings.",
               noun);
    else
      snprintf(text, sizeof text,
               "This build is already ready. Confirm a playable %s below — the previous pick was "
               "cleared from settings.",
               noun);
  } else {
    ImGui::TextColored(tcol(th, 7), "Setup required");
    // Tested ahead of the BIOS cases, so the Super Nintendo text does not mention a BIOS even when
    // a BIOS choice is offered.
    if (family == FAMILY_SNES)
      snprintf(text, sizeof text,
               "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you "
               "must legally own this dump).",
               title, noun);
    else if (!bios)
      snprintf(text, sizeof text,
               "%s needs a playable %s before you can launch. Pick your file below (you must legally "
               "own this dump).",
               title, noun);
    else if (family == FAMILY_PSX)
      snprintf(text, sizeof text, "%s needs a %s to launch. You must legally own the dumps.", title, noun);
    else if (family == FAMILY_GBA)
      snprintf(text, sizeof text,
               "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick "
               "both below (you must legally own these dumps).",
               title, noun);
    else
      snprintf(text, sizeof text,
               "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you "
               "must legally own these dumps).",
               title, noun);
  }
  hint(th, text);
  ImGui::Dummy(ImVec2(0, 10));
}

// Draws the first step, with PlayStation treated as optional because an unset path there means the
// bundled OpenBIOS. The Browse button only files a picker request; the status word and path are
// read from the model again on each draw.
void bios_step(LauncherModel* m, const LauncherTheme* th, int32_t family) {
  const bool psx = family == FAMILY_PSX;
  ImGui::TextUnformatted(psx ? "1. PlayStation BIOS (optional)"
                             : family == FAMILY_GBA ? "1. GBA BIOS (required)" : "1. BIOS");
  hint(th, psx ? "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
               : family == FAMILY_GBA
                     ? "Setup packages do not ship a BIOS: browse for your own gba_bios.bin (16 KB), "
                       "dumped from a Game Boy Advance."
                     : "Browse for a BIOS image required by this console.");
  status_word(th, m->bios_ok != 0);
  ImGui::SameLine();
  elided_path(th, m->settings.bios_path, psx ? "OpenBIOS" : "(none selected)", 300.0f);
  ImGui::SameLine();
  if (wide_button("Browse BIOS##setup", 120, 32))
    request_file_picker(m, BUILTIN_PICKER_BIOS,
                        psx ? "Select PlayStation BIOS (SCPH1001.BIN)"
                            : family == FAMILY_GBA ? "Select GBA BIOS (gba_bios.bin)" : "Select BIOS file",
                        kBiosPatterns, 2, "BIOS image (.bin .rom)", true);
  if (psx) {
    ImGui::SameLine();
    // An unset path is how the model's settings express OpenBIOS, so the button is disabled when
    // there is nothing to switch.
    const bool already = m->settings.bios_path[0] == 0;
    ImGui::BeginDisabled(already);
    const bool use = wide_button("Use OpenBIOS##setup", 128, 32);
    ImGui::EndDisabled();
    // Called in both states, unlike most tooltips here: the text explains the button when it is
    // enabled and says why it is not when disabled.
    disabled_tooltip(already ? "OpenBIOS is already selected." : "Switch to bundled OpenBIOS (no rebuild).");
    if (use) launcher_model_request_bios_path(m, "");
  }
  if (m->bios_status_text[0]) {
    // Either a checksum warning or a needed rebuild gives the status text the warning colour;
    // otherwise it is drawn like a hint.
    const bool problem = m->bios_crc_warning || m->bios_needs_build;
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, problem ? 14 : 12));
    ImGui::TextWrapped("%s", m->bios_status_text);
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0, 12));
}

// The extension of a track image (".bin" / ".img" in any letter case), else null.
const char* track_image_ext(const char* path) {
  // The search covers the file name alone, so a dot in a folder name is not taken for an
  // extension. "game.bin.cue" yields ".cue" and therefore null, while "Track 1.BIN" yields ".BIN".
  // The result points into the path and lives as long as it does.
  const char* dot = strrchr(file_name_part(path), '.');
  if (!dot) return nullptr;
  // The length test turns a substring match into an exact one: ".bin2" contains ".bin" but has
  // five characters and is rejected.
  if (contains_ci(dot, ".bin") && strlen(dot) == 4) return dot;
  if (contains_ci(dot, ".img") && strlen(dot) == 4) return dot;
  return nullptr;
}

void disc_step(LauncherModel* m, const LauncherTheme* th, int32_t family) {
  const char* num = bios_required(m) ? "2" : "1";
  const char* noun = noun_of(m);
  const int32_t discs = launcher_model_disc_count(m);
  // Two or more discs get one row each with its own Browse button. Zero or one falls through to
  // the single file picker, which also serves cartridge games.
  if (discs >= 2) {
    ImGui::Text("%s. Disc images (%d)", num, discs);
    draw_setup_disc_frame(m, th);
  } else {
    ImGui::Text("%s. %s image", num, noun);
    if (family == FAMILY_PSX) {
      hint(th, kPsxDiscNote);
      setup_url_link("Open redumper", readme_link("disc-dumps"));
    } else {
      hint(th, family == FAMILY_GBA ? "Select your verified Game Boy Advance ROM (.gba)."
               : family == FAMILY_SNES ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                       : "Select your game ROM file.");
    }
    bool ok = game_file_usable(m);
    // For disc-based systems a usable file is not enough: the verdict must also accept it, with or
    // without a warning. A rejected disc therefore shows "Needed" although its path is displayed.
    if (ok && disc_profile(m))
      ok = m->disc_verdict.status == TRELVIK_DISC_ACCEPTED || m->disc_verdict.status == TRELVIK_DISC_ACCEPTED_WARNING;
    status_word(th, ok);
    ImGui::SameLine();
    elided_path(th, m->has_game_file ? m->game_path : "", "(none selected)", 360.0f);
    ImGui::SameLine();
    char label[96], title[96];
    snprintf(label, sizeof label, "Browse %s##setup", noun);
    if (family == FAMILY_PSX)
      snprintf(title, sizeof title, "Select %s (.cue/.bin/.car)", noun);
    else
      snprintf(title, sizeof title, "Select %s", noun);
    if (wide_button(label, 128, 32)) {
      // The profile may be null; the picker is then asked for with no patterns and a count of
      // zero.
      const LauncherSystemProfile* p = m->profile;
      request_file_picker(m, BUILTIN_PICKER_GAME, title, p ? p->file_patterns : nullptr,
                          p ? p->file_pattern_count : 0, p ? p->file_type_label : nullptr, true);
    }
  }
  if (disc_profile(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
  // This is advice and blocks nothing. It looks at game_path in both layouts, so it can also
  // appear under the multi-disc list.
  if (family == FAMILY_PSX && m->has_game_file) {
    const char* ext = track_image_ext(m->game_path);
    if (ext) {
      char text[256];
      snprintf(text, sizeof text,
               "You picked a track image (%s). Prefer the matching .cue in the same folder so "
               "multitrack discs are handled correctly.",
               ext);
      ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 14));
      ImGui::TextWrapped("%s", text);
      ImGui::PopStyleColor();
    }
  }
}

void prepare_step(LauncherModel* m, const LauncherTheme* th, int32_t family) {
  const bool psx = family == FAMILY_PSX;
  const bool bios = bios_required(m);
  ImGui::Dummy(ImVec2(0, 12));
  // A step label from the model replaces the built-in heading, but the number still depends on
  // whether a BIOS step was drawn.
  if (m->setup_step_label && m->setup_step_label[0])
    ImGui::Text("%s. %s", bios ? "3" : "2", m->setup_step_label);
  else if (psx)
    ImGui::TextUnformatted(bios ? "3. Generate from disc" : "2. Generate from disc");
  else
    ImGui::TextUnformatted(bios ? "3. Convert raw dump (optional)" : "2. Convert raw dump (optional)");
  hint(th, psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with "
                 "the local SDK, then verifies digests against the game identity. Always point "
                 "Generate at the .cue when one exists."
               : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                 "here. Output is written next to the game.");
  // The first that applies wins: the model's own label, then the rebuild wording if preparation
  // leads into a rebuild, then the text for the console family.
  const char* label = m->setup_play_label && m->setup_play_label[0] ? m->setup_play_label
                      : (m->rebuild_after_prepare && m->rebuild) ? "Generate & rebuild…"
                      : psx                                     ? "Prepare disc…"
                                                                : "Convert raw dump…";
  // Without a separate convert step, the job runs on the game file chosen above and the button
  // waits for that file. With one, the button is enabled at once and asks for a dump first, and
  // the job starts from the picker's callback.
  if (!m->convert_step_offered) {
    // The step works on the game file chosen above.
    const bool can = game_file_usable(m) && !m->job_running;
    ImGui::BeginDisabled(!can);
    const bool go = wide_button(label, 240, 32);
    ImGui::EndDisabled();
    if (!can) {
      char tip[96];
      snprintf(tip, sizeof tip, "Select a verified %s first", noun_of(m));
      disabled_tooltip(tip);
    }
    if (go) launcher_model_start_prepare_disc(m, m->game_path);
  } else if (wide_button(label, 240, 32)) {
    // The callback may run after this function has returned, so it captures the model pointer by
    // value and no locals. The model must outlive the open picker.
    auto prepare = [m](const char* path) { launcher_model_start_prepare_disc(m, path); };
    if (psx)
      request_path_picker(BUILTIN_PICK_OPEN, "Select disc (.cue/.bin/.car)", kPsxDiscPrep, 3,
                          "PlayStation disc (.cue/.bin/.car)", true, prepare);
    else
      request_path_picker(BUILTIN_PICK_OPEN, "Select raw disc dump to convert", kDumpPatterns, 7, "Disc dump",
                          true, prepare);
  }
}

// Gives the first reason that applies, in order, for the tooltip on the disabled finish button.
// With neither a game file nor a valid BIOS, the player is told about the file first. Null means
// none of these reasons holds, and no tooltip is drawn. The text with the noun sits in a static
// buffer that the next such call overwrites.
const char* finish_blocker(const LauncherModel* m) {
  static char text[96];
  if (!m->has_game_file || !m->game_path[0]) {
    snprintf(text, sizeof text, "Select a %s first", noun_of(m));
    return text;
  }
  if (m->job_running) return "Wait for the current job to finish";
  if (bios_required(m) && launcher_model_setup_needs_bios_regen(m))
    return "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
  if (bios_required(m) && !m->bios_ok) return "BIOS check required";
  // The track layout matters here only when netplay is available for a disc-based game; otherwise
  // it is not given as a reason.
  if (m->netplay_available && disc_profile(m) && !m->disc_verdict.layout_accepted)
    return "Disc mount / track layout not accepted";
  return nullptr;
}

// Returns true when the modal closes this frame.
bool draw_media_page(LauncherModel* m, const LauncherTheme* th) {
  const int32_t family = console_family(m);
  const bool confirm_only = launcher_model_setup_media_confirm_only(m);
  media_intro(m, th, family);
  if (bios_required(m)) bios_step(m, th, family);
  disc_step(m, th, family);
  // Confirming earlier picks needs no preparation, so the step is left out then. If its button has
  // started a job, the page returns before drawing the remaining controls and lets the modal
  // close.
  if (!confirm_only && prepare_offered(m)) {
    prepare_step(m, th, family);
    if (m->job_running) return true;
  }
  status_and_error(m, th);
  ImGui::Dummy(ImVec2(0, 14));
  bool first = true;
  // Which buttons appear varies, so each one that may come first in the row goes through this
  // helper. The first call leaves the cursor on its new line, and later calls continue the row.
  auto same_line = [&first] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  if (m->toolchain_step) {
    same_line();
    if (ImGui::Button("Back", ImVec2(100, 34))) {
      // Step 0 brings the toolchain page back on the next draw. Clearing the skip flag lets a
      // skipped update be offered again, and clearing both texts keeps this page's messages off
      // the other one, since the two pages share them.
      m->setup_step = 0;
      m->toolchain_update_skipped = 0;
      m->job_status_text[0] = 0;
      m->job_error_text[0] = 0;
    }
  }
  bool close = false;
  // The rebuild buttons appear here only when the preparation step above was not drawn, so the
  // page does not offer the same work twice. While a rebuild is needed and they are shown, they
  // take the place of the finish button.
  if (launcher_model_setup_needs_bios_regen(m) && (confirm_only || !prepare_offered(m))) {
    // Null means the rebuild can start. Any other value disables the button and becomes its
    // tooltip.
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    same_line();
    ImGui::BeginDisabled(blocker != nullptr);
    const bool regen = ImGui::Button("Generate & rebuild", ImVec2(220, 34));
    ImGui::EndDisabled();
    disabled_tooltip(blocker);
    if (regen) launcher_model_setup_start_bios_regen(m);
    ImGui::SameLine();
    if (ImGui::Button("Use OpenBIOS", ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Play now with the bundled OpenBIOS (no rebuild).");
    if (m->job_running) close = true;
  } else if (auto_finish(m)) {
    // The relaunch check keeps setup from being finished again, frame after frame, once a relaunch
    // has been requested.
    if (launcher_model_can_finish_setup(m) && m->launcher_result != LAUNCHER_RESULT_RELAUNCH) {
      launcher_model_finish_setup(m);
      close = true;
    }
  } else {
    const bool can = launcher_model_can_finish_setup(m);
    const char* label = confirm_only ? (bios_required(m) ? "Confirm BIOS and disc" : "Confirm disc")
                                     : "Continue to launcher";
    same_line();
    ImGui::BeginDisabled(!can);
    const bool fin = ImGui::Button(label, ImVec2(220, 34));
    ImGui::EndDisabled();
    if (!can) disabled_tooltip(finish_blocker(m));
    if (fin) {
      launcher_model_finish_setup(m);
      close = true;
    }
  }
  // Without a Back or finish button, as can happen when setup finishes by itself, Quit comes first
  // and must start the row.
  same_line();
  if (ImGui::Button("Quit", ImVec2(100, 34))) m->launcher_result = LAUNCHER_RESULT_CLOSED;
  return close;
}

}  // namespace

// The tooltip shows the full target, so the player can see what the link opens before clicking.
void setup_url_link(const char* label, const char* url) {
  ImGui::TextLinkOpenURL(label, url);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
}

void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme* th) {
  const int32_t count = launcher_model_disc_count(m);
  const int32_t located = launcher_model_discs_ready_count(m);
  ImGui::TextColored(tcol(th, located == count ? 13 : 14), "%d of %d located", located, count);
  ImGui::SameLine();
  ImGui::TextColored(tcol(th, 12), "- all discs are required.");
  ImGui::SameLine();
  ImGui::TextColored(tcol(th, 12), "(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(kPsxDiscNote);
    ImGui::TextUnformatted("Always point Generate at the .cue when one exists.");
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  const ImGuiStyle& st = ImGui::GetStyle();
  // The child window gets exactly the height its rows need, as its scrollbar is turned off. With 3
  // discs, a row height of 24 and padding of 8, that is 3 * 24 + 16 = 88.
  const float h = float(count) * ImGui::GetFrameHeightWithSpacing() + st.WindowPadding.y * 2.0f;
  ImGui::BeginChild("##setup_discs", ImVec2(0, h), ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar);
  for (int32_t i = 0; i < count; ++i) {
    // Every row has a button labelled "Browse", so the index is pushed to give each one its own
    // ID. It must be popped at the end of the row.
    ImGui::PushID(i);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(tcol(th, 11), "%s", launcher_model_disc_label(m, i));
    ImGui::SameLine(72.0f);
    const float right = ImGui::GetContentRegionMax().x;
    // What is left for the path after an 88-wide button and a gap of 12. With the right edge at
    // 600 and the text starting at 72, that is 600 - 72 - 88 - 12 = 428.
    const float width = right - ImGui::GetCursorPosX() - 88.0f - 12.0f;
    char buf[600];
    if (launcher_model_disc_ready(m, i)) {
      const char* path = launcher_model_disc_path(m, i);
      ImGui::TextColored(tcol(th, 11), "%s", elide_left(path, width, buf, sizeof buf));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    } else {
      // For a disc not yet located, the row shows the file name to look for, in the hint colour so
      // that it is not mistaken for a chosen path.
      const char* name = launcher_model_disc_suggested_name(m, i);
      if (name && name[0]) {
        ImGui::TextColored(tcol(th, 12), "%s", elide_left(name, width, buf, sizeof buf));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", name);
      } else {
        ImGui::TextColored(tcol(th, 12), "(not selected)");
      }
    }
    ImGui::SameLine(right - 88.0f);
    if (ImGui::Button("Browse", ImVec2(88, 0))) {
      // The picker request carries no row number, so the target disc is stored here beside it. Set
      // both together, or the pick could be applied to another disc.
      g_disc_slot_target = i;
      char title[96];
      snprintf(title, sizeof title, "Select %s (.cue/.bin/.car)", launcher_model_disc_label(m, i));
      request_file_picker(m, BUILTIN_PICKER_DISC_SLOT, title, kDiscPatterns, 5,
                          "Disc image (.cue .bin .img .iso .car)", true);
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  // The search starts from a disc already located, so it needs at least one, and it has nothing to
  // do once all are found. Of 3 discs, 1 or 2 located enables it.
  const bool can = located >= 1 && located < count;
  ImGui::BeginDisabled(!can);
  const bool find = ImGui::Button("Find other discs", ImVec2(150, 28));
  ImGui::EndDisabled();
  if (!can && located == 0) disabled_tooltip("Pick one disc first, then this looks for the rest.");
  // The outcome goes into the shared job status text. The media page draws that text after the
  // disc step, so the message appears in the same frame.
  if (find) {
    const int32_t found = launcher_model_autofill_sibling_discs(m);
    if (found > 0)
      snprintf(m->job_status_text, sizeof m->job_status_text, "Located %d more disc image(s).", found);
    else
      snprintf(m->job_status_text, sizeof m->job_status_text,
               "No sibling disc images found next to the one you picked -- browse for them.");
  }
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !m->setup_offered) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // While the embedded picker is open, its contents replace the page inside this same modal, which
  // also grows from 640 to 720 wide. The page returns once the picker closes.
  const bool browsing = g_rom_picker.open && g_rom_picker.embedded;
  const float width = browsing ? 720.0f : 640.0f;
  // The modal cannot move: in a short window its height gives way to the viewport and the page
  // scrolls inside, so the buttons stay reachable.
  float max_h = vp->Size.y * 0.92f;
  // The minimum must not exceed the maximum. A viewport 1000 high gives a range of 520 to 920; one
  // 500 high gives 460 for both.
  float min_h = 520.0f < max_h ? 520.0f : max_h;
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, min_h), ImVec2(width, max_h));
  // ImGui needs the popup opened before it can begin. This runs on every call, so a closed modal
  // opens again on the next call for as long as setup is still offered.
  if (!ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
  // EndPopup may be called only when this returned true, so the early return must skip it.
  if (!ImGui::BeginPopupModal("First-run setup", nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
    return;
  }
  ImGui::PushTextWrapPos(0.0f);
  bool close = false;
  if (browsing) {
    draw_builtin_rom_picker_contents(m, th, false);
  } else if (m->toolchain_step && m->setup_step == 0) {
    close = draw_toolchain_page(m, th);
  } else {
    close = draw_media_page(m, th);
  }
  ImGui::PopTextWrapPos();
  // Must come before EndPopup, while this popup is still the current one. Quit on either page
  // arrives here through launcher_result, not through the page's return value.
  if (close || m->launcher_result == LAUNCHER_RESULT_CLOSED) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Zero height lets the window fit its content while the width stays at 480.
  ImGui::SetNextWindowSize(ImVec2(480, 0));
  if (!ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
  if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                  ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse)) {
    return;
  }
  ImGui::PushTextWrapPos(0.0f);
  // The job's own title wins, then the model's play label, then a plain default, so the heading is
  // not blank.
  const char* title = m->job_title[0]                               ? m->job_title
                      : m->setup_play_label && m->setup_play_label[0] ? m->setup_play_label
                                                                      : "Setup";
  ImGui::TextColored(tcol(th, 7), "%s", title);
  char text[256];
  snprintf(text, sizeof text, "Please wait — %s is working. Do not close this window.", title_of(m));
  hint(th, text);
  ImGui::Dummy(ImVec2(0, 14));
  const char* status = m->job_status_text[0] ? m->job_status_text : "Working…";
  // Warnings are recognised from the wording of the status text, and case matters. Changing these
  // phrases where the status is written would lose the warning colour here.
  const bool warn = strncmp(status, "WARNING", 7) == 0 || strstr(status, "Do not close") || strstr(status, "DO NOT");
  ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, warn ? 14 : 7));
  ImGui::TextWrapped("%s", status);
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 8));
  // Negative progress means the amount done is unknown, and the bar follows job_spinner instead. A
  // progress of 0.4 fills 40 percent; -1 shows the spinner value.
  const float fraction = m->job_progress >= 0.0f ? m->job_progress : m->job_spinner;
  ImGui::ProgressBar(fraction, ImVec2(-1.0f, 14.0f), "");
  if (m->job_error_text[0]) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 14));
    ImGui::TextWrapped("%s", m->job_error_text);
    ImGui::PopStyleColor();
  }
  ImGui::PopTextWrapPos();
  // Checked after drawing, so the last status or error is still drawn in the frame that closes the
  // window. The player has no close button; the end of the job closes it.
  if (!m->job_running) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}
