// The disc verdict block, the state mark and the save rows of the game and save panels.
#include "launcher/ui/launcher_verdict.h"

#include <cstdio>
#include <cstring>

#include "common/file_open.h"
#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_pickers.h"

// Draws the disc verdict of the game panel and the rows for a game password and battery save,
// reading both from the launcher model. verdict_headline and verdict_rows turn the model's verdict
// into text, colours and marks, and draw_verdict_block lays these out with a disc picker between
// them. The code is rebuilt every frame, so what must outlast a frame sits in the model or in the
// two password statics below. Buttons act on the model directly, except an import, which goes
// through the path picker and its callback.
const float kVerdictFailRed[4] = {0.945f, 0.322f, 0.322f, 1.0f};

namespace {

// Kept across frames: set by Edit, cleared by Save and by Cancel. There is one flag and one buffer
// for the whole process, not one per model.
bool s_pw_editing = false;
// Holds 127 bytes and the terminator; Edit refills it from the model, so text left over from a
// cancelled edit does not come back.
char s_pw_buf[128];
// draw_save_row passes the count as a literal 2, so a pattern added here needs that number raised
// too.
const char* const kSramPatterns[] = {"*.srm", "*.sav"};

// The UTF-8 bytes of an em dash, shown where a value is missing.
const char* const kDash = "\xE2\x80\x94";

// A metric of zero or less counts as unset, so a theme that leaves it out still gets a usable gap.
float metric(const LauncherTheme* t, int i, float fallback) {
  return t && t->metrics[i] > 0.0f ? t->metrics[i] : fallback;
}

// The save exists when its file opens and its size can be taken.
bool save_exists(const char* path) {
  if (!path || !path[0]) return false;
  FILE* f = file_fopen_regular(path, nullptr, nullptr, 0);
  if (!f) return false;
  // An empty file counts as a save, since ftell gives 0; a failed seek or tell does not.
  bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
  std::fclose(f);
  return ok;
}

// The key is translated here but the value is not, so verdict_rows must hand over values that are
// ready to show. Without a mark the third cell stays empty.
void check_row(const char* key, const char* value, bool mark, bool ok, const LauncherTheme* th) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextColored(tcol(th, 12), "%s", launcher_i18n_text(key));
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value);
  ImGui::TableSetColumnIndex(2);
  if (mark) state_mark(ok, th);
}

}  // namespace

// Draws a check or a cross in a square as high as a text line. The points are fractions of that
// height, so the mark grows with the font: at 20 px the check runs from x 3.2 through 8 to 16.8.
void state_mark(bool ok, const LauncherTheme* theme) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const float c = p.y + h * 0.5f;
  const ImU32 colour = ImGui::ColorConvertFloat4ToU32(tcol(theme, ok ? 13 : 14));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (ok) {
    const ImVec2 pts[3] = {ImVec2(p.x + 0.16f * h, c), ImVec2(p.x + 0.4f * h, c + 0.26f * h),
                           ImVec2(p.x + 0.84f * h, c - 0.26f * h)};
    dl->AddPolyline(pts, 3, colour, ImDrawFlags_None, 2.0f);
  } else {
    dl->AddLine(ImVec2(p.x + 0.22f * h, c - 0.24f * h), ImVec2(p.x + 0.78f * h, c + 0.24f * h),
                colour, 2.0f);
    dl->AddLine(ImVec2(p.x + 0.78f * h, c - 0.24f * h), ImVec2(p.x + 0.22f * h, c + 0.24f * h),
                colour, 2.0f);
  }
  // Draw list shapes do not move the cursor; this reserves their square so that the next item does
  // not land on top of them.
  ImGui::Dummy(ImVec2(h, h));
}

// Tests for a missing file first, so a status left in the model cannot show without a disc. A
// status that matches none of the three named values ends as "Disc not recognized". Every branch
// sets an icon, and draw_verdict_block relies on that when it reads the icon without a null check.
VerdictHeadline verdict_headline(const LauncherModel* m, const LauncherTheme* theme) {
  VerdictHeadline h{};
  auto set = [&](const char* text, ImVec4 c, const LauncherTexture* icon) {
    h.text = launcher_i18n_text(text);
    h.rgba[0] = c.x, h.rgba[1] = c.y, h.rgba[2] = c.z, h.rgba[3] = c.w;
    h.icon = icon;
  };
  const int32_t st = m ? m->disc_verdict.status : 0;
  if (!m || !m->has_game_file)
    set("No disc selected", tcol(theme, 12), &g_verdict_none);
  else if (st == TRELVIK_DISC_ACCEPTED)
    set("Disc verified", tcol(theme, 13), &g_verdict_ok);
  else if (st == TRELVIK_DISC_ACCEPTED_WARNING)
    set("Disc verified (warnings)", tcol(theme, 14), &g_verdict_warn);
  else if (st == TRELVIK_DISC_REJECTED)
    set("Disc verification failed",
        ImVec4(kVerdictFailRed[0], kVerdictFailRed[1], kVerdictFailRed[2], kVerdictFailRed[3]),
        &g_verdict_bad);
  else
    set("Disc not recognized", tcol(theme, 14), &g_verdict_none);
  return h;
}

// Track checks only matter to a netplay match; the verdict carries no track count here, so the
// row shows only for a track message.
int verdict_rows(const LauncherModel* m, VerdictRow rows[4], char* count, int count_size) {
  if (!m) return 0;
  const LauncherDiscVerdict& v = m->disc_verdict;
  int n = 0;
  if (!m->has_game_file) {
    rows[n++] = {"Serial", kDash, false, false};
    rows[n++] = {"Region", kDash, false, false};
    rows[n++] = {"ISO header", kDash, false, false};
    return n;
  }
  // The rows point into the model's verdict and, for a track count, into the caller's buffer, so
  // both must outlive them. An empty serial or region becomes a dash with a cross.
  rows[n++] = {"Serial", v.serial[0] ? v.serial : kDash, true, v.serial[0] != '\0'};
  rows[n++] = {"Region", v.region[0] ? v.region : kDash, true, v.region[0] != '\0'};
  rows[n++] = {"ISO header", launcher_i18n_text(v.identified ? "OK" : "Mismatch"), true,
               v.identified != 0};
  const int32_t tracks = 0;
  const bool track_msg = v.message[0] != '\0' && !v.layout_accepted;
  // A message alone is not enough: with netplay available and a message set, an accepted layout
  // still gives three rows and a refused one gives four.
  if (m->netplay_available && (tracks > 0 || track_msg)) {
    std::snprintf(count, size_t(count_size), "%d", int(tracks));
    rows[n++] = {"Tracks", tracks > 0 ? count : kDash, true, v.layout_accepted != 0};
  }
  return n;
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme* theme, float width) {
  if (!m) return;
  const LauncherDiscVerdict& v = m->disc_verdict;
  const bool has_file = m->has_game_file != 0;
  const VerdictHeadline head = verdict_headline(m, theme);
  const LauncherTexture* icon = head.icon;

  const float line = ImGui::GetTextLineHeight();
  const float ih = 1.35f * line;
  const bool loaded = icon->id != 0;
  // Keeps the picture's proportions at 1.35 text lines: with a 20 px line the height is 27, and a
  // 64 by 32 icon becomes 54 wide. An icon that is not loaded is counted as a square.
  const float iw = (loaded && icon->height > 0) ? ih * float(icon->width) / float(icon->height) : ih;
  const float total = iw + 6.0f + ImGui::CalcTextSize(head.text).x;
  // Centres icon and text as one group: 160 px in a width of 300 moves the cursor by 70. A group
  // wider than the block stays at the left edge.
  if (width > total) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - total) * 0.5f);
  if (loaded) {
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::Image(ImTextureRef(ImTextureID(icon->id)), ImVec2(iw, ih));
    ImGui::SetCursorPos(at);
    ImGui::Dummy(ImVec2(iw, ih));
  } else if (has_file) {
    // Stands in for an icon that did not load. Just the plain accepted status draws the check; a
    // disc accepted with warnings gets the cross here.
    state_mark(v.status == TRELVIK_DISC_ACCEPTED, theme);
  } else {
    ImGui::Dummy(ImVec2(iw, ih));
  }
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::TextColored(ImVec4(head.rgba[0], head.rgba[1], head.rgba[2], head.rgba[3]), "%s",
                     head.text);
  ImGui::Dummy(ImVec2(0, 8));

  const int32_t discs = launcher_model_disc_count(m);
  if (discs >= 2) {
    ImGui::TextColored(tcol(theme, 12), "%s", launcher_i18n_text("Disc Selection"));
    ImGui::Dummy(ImVec2(0, 4));
    const int32_t sel = launcher_model_disc_selected(m);
    // A negative selection means no current disc and leaves the preview empty.
    const char* preview = sel >= 0 ? launcher_model_disc_label(m, sel) : "";
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##disc_selection", preview ? preview : "")) {
      for (int32_t i = 0; i < discs; ++i) {
        // The index goes into the id, so two discs with the same label stay separate entries.
        ImGui::PushID(int(i));
        const bool current = i == sel;
        if (ImGui::Selectable(launcher_model_disc_label(m, i), current))
          launcher_model_select_disc(m, i);
        if (current) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 10));
  }

  VerdictRow rows[4];
  char count[16];
  const int n = verdict_rows(m, rows, count, sizeof count);
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp,
                        ImVec2(width, 0))) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
    for (int i = 0; i < n; ++i) check_row(rows[i].key, rows[i].value, rows[i].mark, rows[i].ok, theme);
    ImGui::EndTable();
  }
  // Why a disc was refused, or why its tracks do not suit a netplay match.
  const bool refused = v.status == TRELVIK_DISC_REJECTED;
  // A message on a disc that was not rejected stays hidden unless netplay is available and the
  // track layout was not accepted.
  if (has_file && v.message[0] && (refused || (m->netplay_available && !v.layout_accepted))) {
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(tcol(theme, 14), "%s", v.message);
    ImGui::PopTextWrapPos();
  }
}

// Draws the password row if either password path is set, then the battery save row if sram_present
// is set. The two are independent, and a model with neither draws nothing.
void draw_save_row(LauncherModel* m, const LauncherTheme* theme) {
  if (!m) return;
  const float gap = metric(theme, 1, 8.0f);
  const float wide_gap = metric(theme, 2, 16.0f);
  const float row_gap = metric(theme, 3, 24.0f);
  if ((m->password_text_path && m->password_text_path[0]) ||
      (m->password_record_path && m->password_record_path[0])) {
    const char* caption = "Password";
    if (m->password_record_label && m->password_record_label[0])
      caption = m->password_record_label;
    else if (m->password_text_label && m->password_text_label[0])
      caption = m->password_text_label;
    ImGui::TextColored(tcol(theme, 12), "%s", caption);
    ImGui::SameLine(0.0f, row_gap);
    if (!s_pw_editing) {
      // Taken before the text is drawn, because the text moves the cursor; the button is then
      // placed back from this right edge, whatever the password's length.
      const float row_end = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
      if (m->password_text[0])
        ImGui::TextUnformatted(m->password_text);
      else
        ImGui::TextColored(tcol(theme, 12), "%s", launcher_i18n_text("(Not set)"));
      ImGui::SameLine(row_end - 84.0f);
      if (ImGui::Button(launcher_i18n_text("Edit"), ImVec2(84, 30))) {
        std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
        s_pw_editing = true;
      }
    } else {
      // Leaves room for two 84 px buttons and the gaps before them: 400 px available with a gap of
      // 8 gives a field of 216. Below 80 the field stops shrinking.
      float w = ImGui::GetContentRegionAvail().x - 168.0f - 2.0f * gap;
      if (w < 80.0f) w = 80.0f;
      ImGui::SetNextItemWidth(w);
      ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
      ImGui::SameLine(0.0f, gap);
      if (ImGui::Button(launcher_i18n_text("Save"), ImVec2(84, 30))) {
        // The model changes here and not while typing, which is why Cancel has nothing to undo.
        launcher_model_password_commit(m, s_pw_buf);
        s_pw_editing = false;
      }
      ImGui::SameLine(0.0f, gap);
      if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
    }
    if (!m->sram_present) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (!m->sram_present) return;

  const char* path = m->sram_path ? m->sram_path : "";
  // Asked once per frame and reused below, so the text and the button state agree within the
  // frame.
  const bool exists = save_exists(path);
  const float row_x = ImGui::GetCursorPosX();
  const float row_end = row_x + ImGui::GetContentRegionAvail().x;
  ImGui::TextColored(tcol(theme, 12), "%s", launcher_i18n_text("Save"));
  ImGui::SameLine(row_x + 76.0f);
  if (exists) {
    // The name starts after the last slash or backslash; a path with neither is shown whole.
    const char* name = path;
    for (const char* p = path; *p; ++p)
      if (*p == '/' || *p == '\\') name = p + 1;
    // Room up to the two buttons: with 500 px left and gaps of 8 and 16 the name gets 308.
    // elide_right takes zero or less as no limit, so in a very narrow panel the name is not
    // shortened.
    const float fit = ImGui::GetContentRegionAvail().x - (gap + 168.0f) - wide_gap;
    char shown[320];
    elide_right(name, fit, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
  } else {
    ImGui::TextColored(tcol(theme, 12), "%s", launcher_i18n_text("no save yet"));
  }
  ImGui::SameLine(row_end - 168.0f - gap);
  // The callback holds the bare model pointer, so the model must still be alive when the picker
  // calls it.
  if (ImGui::Button(launcher_i18n_text("Import"), ImVec2(84, 30)))
    request_path_picker(BUILTIN_PICK_OPEN, "Import SRAM save", kSramPatterns, 2,
                        "Battery save (.srm .sav)", false,
                        [m](const char* path) { launcher_model_import_sram(m, path); });
  ImGui::SameLine(0.0f, gap);
  // Both tests use the value read before the buttons, so BeginDisabled and EndDisabled stay paired
  // even if Clear removes the file between them.
  if (!exists) ImGui::BeginDisabled();
  if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(84, 30))) launcher_model_clear_sram(m);
  if (!exists) ImGui::EndDisabled();
}
