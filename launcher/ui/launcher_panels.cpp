// The panel registry and the dashboard's own panels: the game, the players' controllers, the
// online identity and the saves (memory cards or battery saves). Each draws from the model
// every frame and changes it only through model operations.
#include "launcher/ui/launcher_panels.h"

#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_pickers.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_verdict.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/launcher_colors.h"

namespace {

// A child with this flag set and a height of 0 grows to fit its content. Panels that fill their
// column use plain borders instead, so the zero height then means the space that is left.
const ImGuiChildFlags kCard = ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY;

const char* tr(const char* s) { return launcher_i18n_text(s); }

// The zero checks on width and height matter as much as the id: the picture code divides by both
// to keep the aspect ratio.
bool usable(const LauncherTexture& t) { return t.id != 0 && t.width > 0 && t.height > 0; }

// The save panel's two pickers pass this array with a literal count of 3, so adding a pattern
// means changing both calls.
const char* const kMemcardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};

// ---- Availability ----

int avail_identity(const LauncherModel* m) { return m && m->identity_offered; }

// Memory cards are enough on their own, while battery saves also need a non-empty path to the save
// file. Any other save kind, or a model without a profile, hides the panel.
int avail_save(const LauncherModel* m) {
  if (!m || !m->profile) return 0;
  if (m->profile->save_kind == LAUNCHER_SAVE_MEMCARDS) return 1;
  return m->profile->save_kind == LAUNCHER_SAVE_BATTERY && m->sram_path && m->sram_path[0];
}

int avail_tpak(const LauncherModel* m) { return m && m->tpak_slot_count > 0; }

// One of the three input features is enough to offer the panel, and the tests stop at the first
// that holds.
int avail_input(const LauncherModel* m) {
  return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
         launcher_model_virtual_stylus_available(m);
}

int avail_system(const LauncherModel* m) { return m && m->bios_choice_offered; }

int avail_solar(const LauncherModel* m) { return m && m->solar_offered; }

// ---- Game panel ----

void draw_art_placeholder(const LauncherTheme* th, float art_h) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // Width follows height at 0.72, so 300 high gives 216 wide. In a 200 pixel column the width
  // drops to 200 but the height stays 300, which keeps the layout below in place.
  float pw = 0.72f * art_h;
  if (pw > avail) pw = avail;
  const float x = ImGui::GetCursorPosX() + (avail - pw) * 0.5f;
  ImGui::SetCursorPosX(x);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + pw, a.y + art_h);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, tu32(th, 3), 6.0f);
  dl->AddRect(a, b, tu32(th, 6), 6.0f);
  // Every part of the drawing is a fraction of this inner body, so it scales with the frame. A
  // frame 200 wide gives a body 104 wide and about 108 high, centred both ways.
  const float w = 0.52f * pw, h = 1.04f * w;
  const ImVec2 c(a.x + (pw - w) * 0.5f, a.y + (art_h - h) * 0.5f);
  dl->AddRectFilled(c, ImVec2(c.x + w, c.y + h), tu32(th, 8), 0.1f * w);
  // Each bar is 0.12 of the body wide with 0.12 between bars, running from 0.2 to 0.8, so the row
  // is symmetric. The bars start slightly above the body's top edge and overlap it.
  for (float left : {0.2f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(c.x + left * w, c.y - 0.05f * h),
                      ImVec2(c.x + (left + 0.12f) * w, c.y + 0.1f * h), tu32(th, 7), 0.03f * w);
  dl->AddRectFilled(ImVec2(c.x + 0.16f * w, c.y + 0.3f * h), ImVec2(c.x + 0.84f * w, c.y + 0.84f * h),
                    tu32(th, 2), 0.04f * w);
  // Draw list shapes don't move the layout cursor, so this item claims their space. Without it the
  // next widget would land on top of the picture.
  ImGui::Dummy(ImVec2(pw, art_h));
}

// Call this only once usable() has accepted g_boxart, as both dimensions serve as divisors here.
void draw_box_art(const LauncherTheme* th, float art_h) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // Height is fitted first, then width if the result is too wide. Art of 600 by 800 at a height of
  // 368 becomes 276 wide; in a 250 pixel column it shrinks to 250 by about 333.
  float w = art_h * float(g_boxart.width) / float(g_boxart.height), h = art_h;
  if (w > avail) {
    w = avail;
    h = avail * float(g_boxart.height) / float(g_boxart.width);
  }
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + h);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddImageRounded(ImTextureRef(ImTextureID(g_boxart.id)), a, b, ImVec2(0, 0), ImVec2(1, 1),
                      IM_COL32_WHITE, 4.0f);
  dl->AddRect(a, b, tu32(th, 6), 4.0f, 0, 1.0f);
  ImGui::Dummy(ImVec2(w, h));
}

void panel_game_draw(LauncherModel* m, const LauncherTheme* th) {
  const LauncherSystemProfile* prof = m->profile;
  const char* noun = m->game_file_noun && m->game_file_noun[0] ? m->game_file_noun : "ROM";
  // Only the exact value 1 counts as disc based. A missing profile takes the cartridge path, with
  // its shorter reserve and single status line.
  const bool disc_system = prof && prof->disc_based == 1;
  // When g_game_fill_h is set the card takes all the height left in its column; otherwise it is as
  // tall as its content.
  ImGui::BeginChild("game", ImVec2(0, 0), g_game_fill_h ? ImGuiChildFlags_Borders : kCard);
  const int32_t discs = launcher_model_disc_count(m);
  // Height set aside for what is drawn under the art, so the art gets the remainder. Each
  // condition below matches a block drawn later in this function; change one and the other must
  // follow, or the art takes too much or too little room.
  float reserve = disc_system ? 318.0f : 198.0f;
  if (discs >= 2) reserve += 62.0f;
  if (m->sram_path && m->sram_path[0]) reserve += 96.0f;
  if (m->password_text_path && m->password_text_path[0]) reserve += 96.0f;
  if (m->msu1_offer_shown && !m->msu1_offer_done) reserve += 198.0f;
  // For a cartridge game with a battery save the reserve is 198 + 96 = 294, so 600 pixels leave
  // 306 for the art. With 700 the result of 406 is cut to 368. The floor of 248 wins in a short
  // window, where the content may then exceed the space.
  float art_h = ImGui::GetContentRegionAvail().y - reserve;
  if (art_h > 368.0f) art_h = 368.0f;
  if (art_h < 248.0f) art_h = 248.0f;
  if (usable(g_boxart))
    draw_box_art(th, art_h);
  else
    draw_art_placeholder(th, art_h);
  ImGui::Dummy(ImVec2(0, 10));

  if (disc_system) {
    draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
  } else {
    const bool ok = launcher_model_rom_verified(m);
    char line[96];
    // The order matters: a verified game is reported first, then a file that is present but
    // unverified, and last no file at all. The same flag picks the mark and the text colour below.
    if (ok)
      std::snprintf(line, sizeof line, tr("%s verified"), noun);
    else if (m->has_game_file)
      std::snprintf(line, sizeof line, tr("%s not recognized"), noun);
    else
      std::snprintf(line, sizeof line, tr("No %s loaded"), noun);
    // Measures mark, gap and text together so that they are centred as one group. If the line is
    // wider than the card it starts at the left edge instead of being pushed to a negative offset.
    const float w = ImGui::GetFrameHeight() + 6.0f + ImGui::CalcTextSize(line).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
    state_mark(ok, th);
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(tcol(th, ok ? 13 : 14), "%s", line);
  }
  ImGui::Dummy(ImVec2(0, 10));

  // BeginTable returns false when the table is clipped away, and EndTable may then not be called,
  // so it stays inside this block.
  if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    if (!disc_system && m->game_region && m->game_region[0]) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextColored(tcol(th, 12), "%s", tr("Region"));
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(m->game_region);
    }
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextColored(tcol(th, 12), "%s", tr("File"));
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(m->has_game_file ? file_name_part(m->game_path) : "(none)");
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 12));

  // Zero means the button needs no disc number, either because there are fewer than two discs or
  // because the model gives no positive number for the selected one. With number 2 and the noun
  // "Disc", the untranslated label reads "Browse For Disc 2".
  const int32_t number = discs >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
  char label[48], title[96];
  if (number >= 1) {
    std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), tr(noun), int(number));
    std::snprintf(title, sizeof title, "Select %s %d", noun, int(number));
  } else {
    std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), tr(noun));
    std::snprintf(title, sizeof title, "Select %s", noun);
  }
  if (ImGui::Button(label, ImVec2(-1, 34))) {
    // Patterns, count and type label are passed together or dropped together, so the picker
    // doesn't get a type label without patterns behind it.
    const bool pats = prof && prof->file_patterns && prof->file_pattern_count > 0;
    request_file_picker(m, BUILTIN_PICKER_GAME, title, pats ? prof->file_patterns : nullptr,
                        pats ? prof->file_pattern_count : 0, pats ? prof->file_type_label : nullptr,
                        false);
  }

  // This must stay the same test as the one that adds 198 to the reserve above. The block goes
  // away once the model marks the offer as done.
  if (m->msu1_offer_shown && !m->msu1_offer_done) {
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, tcol(th, 3));
    ImGui::PushStyleColor(ImGuiCol_Border, tcol(th, 14));
    ImGui::BeginChild("msu1_patch_block", ImVec2(0, 0), kCard,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::TextColored(tcol(th, 14), "%s", "MSU-1 patch available");
    // This third colour is for the explanation only and is popped before the buttons, which keep
    // their normal text colour. The two card colours stay pushed until after EndChild.
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 12));
    ImGui::TextWrapped("%s", "An MSU-1 patch exists for this game. Patch a copy beside your ROM "
                             "(the original is never modified)?");
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    if (ImGui::Button(tr("Patch ROM"), ImVec2(-1, 32))) launcher_model_apply_msu1_patch(m);
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(-1, 32))) launcher_model_skip_msu1_patch(m);
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
  }

  // One save row serves both kinds of path, so either of them is enough to show it.
  if ((m->sram_path && m->sram_path[0]) || (m->password_text_path && m->password_text_path[0])) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushStyleColor(ImGuiCol_Separator, tcol(th, 6));
    ImGui::Separator();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 6));
    draw_save_row(m, th);
  }
  ImGui::EndChild();
}

// ---- Controller panel ----

struct ModeButton {
  int32_t id;
  const char* label;
};

void panel_controller_draw(LauncherModel* m, const LauncherTheme* th) {
  if (m->controller_panel_hidden) return;
  // The clamp gives at least one card and keeps the index within 0 to 7 for the per-player
  // settings read below.
  int32_t count = launcher_model_visible_player_count(m);
  if (count < 1) count = 1;
  if (count > 8) count = 8;
  const float W = 16.0f;
  const float avail = ImGui::GetContentRegionAvail().x;
  // A row of n cards needs n widths but only n - 1 gaps, so one gap is added before dividing. With
  // 1000 pixels, 1016 / 316 gives 3 columns, and each card stretches to (1000 - 32) / 3, about 322
  // pixels.
  int32_t cols = int32_t((avail + W) / (300.0f + W));
  if (cols < 1) cols = 1;
  if (cols > count) cols = count;
  float card_w = (avail - float(cols - 1) * W) / float(cols);
  if (card_w < 1.0f) card_w = avail;
  const LauncherSystemProfile* prof = m->profile;
  for (int32_t i = 0; i < count; ++i) {
    // Cards fill a row from left to right. The first card of each later row adds vertical space
    // instead of joining the previous line.
    if (i % cols != 0)
      ImGui::SameLine(0.0f, W);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0, W - ImGui::GetStyle().ItemSpacing.y));
    char id[16];
    std::snprintf(id, sizeof id, "pc%d", int(i));
    // Makes only the outer wrapper transparent. The colour is popped straight after BeginChild has
    // used it, so the inner card gets the normal background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(id, ImVec2(card_w, 0), ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    // The buffer can be reused because ImGui has finished with the first name by the time
    // BeginChild returns.
    std::snprintf(id, sizeof id, "player%d", int(i));
    ImGui::BeginChild(id, ImVec2(card_w, 0), kCard);
    ImGui::PushID(int(i));
    char title[64];
    // This host gives no netplay seat, so the local player is seat 1.
    if (i == 0 && m->netplay_available)
      std::snprintf(title, sizeof title, "%s %d / %s", tr("PLAYER"), 1, tr("NETPLAY"));
    else
      std::snprintf(title, sizeof title, "%s %d", tr("PLAYER"), int(i + 1));
    eyebrow(title);
    ImGui::PopID();

    const int32_t src = m->settings.player_source[i];
    const int32_t mode = m->settings.player_pad_mode[i];
    // Without modes from the profile the panel falls back to its own Analog and D-Pad pair, and a
    // keyboard player is then limited in which of them can be chosen.
    const bool no_modes = !prof || prof->pad_mode_count <= 0;
    const LauncherTexture* pic = &g_pad;
    // Profiles without an analog picture use the one generic pad. Otherwise a keyboard under the
    // fallback modes shows the digital pad whatever mode is stored, and for other players any mode
    // but digital shows the analog pad.
    if (prof && prof->pad_analog_image) {
      if (src == LAUNCHER_SOURCE_KEYBOARD && no_modes)
        pic = &g_pad_digital;
      else
        pic = mode == LAUNCHER_PAD_MODE_DIGITAL ? &g_pad_digital : &g_pad_analog;
    }
    image_fit_centered(*pic, 120.0f, 78.0f, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(0, 6));

    if (m->pad_modes_offered && m->per_player_pad_mode) {
      ModeButton modes[8];
      int32_t n = 0;
      if (!no_modes) {
        // Stops at the array's eight entries, so further modes in a longer profile list get no
        // button.
        for (int32_t k = 0; k < prof->pad_mode_count && n < 8; ++k)
          modes[n++] = {prof->pad_modes[k].id, prof->pad_modes[k].label};
      } else {
        modes[n++] = {LAUNCHER_PAD_MODE_ANALOG, "Analog"};
        modes[n++] = {LAUNCHER_PAD_MODE_DIGITAL, "D-Pad"};
      }
      // n is at least 1 here: a profile list is used only when its count is positive, and the
      // fallback adds two. For two modes in 300 pixels each button is (300 - 4) / 2 = 148 wide.
      const float bw = (ImGui::GetContentRegionAvail().x - float(n - 1) * 4.0f) / float(n);
      for (int32_t k = 0; k < n; ++k) {
        if (k > 0) ImGui::SameLine(0.0f, 4.0f);
        ImGui::PushID(int(k));
        // A locked button is not shown as current even if its id is the stored mode, so the
        // highlight can't rest on a choice the keyboard player can't make.
        const bool locked = src == LAUNCHER_SOURCE_KEYBOARD && no_modes && modes[k].id == 1;
        const bool current = !locked && modes[k].id == mode;
        if (locked) {
          // The same colour for all three button states means no reaction to the mouse. Both
          // branches push exactly four colours, which the single PopStyleColor(4) relies on.
          ImGui::PushStyleColor(ImGuiCol_Button, tcol(th, 4));
          ImGui::PushStyleColor(ImGuiCol_ButtonHovered, tcol(th, 4));
          ImGui::PushStyleColor(ImGuiCol_ButtonActive, tcol(th, 4));
          ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 12));
        } else {
          ImGui::PushStyleColor(ImGuiCol_Button, tcol(th, current ? 7 : 4));
          ImGui::PushStyleColor(ImGuiCol_ButtonHovered, tcol(th, current ? 7 : 5));
          ImGui::PushStyleColor(ImGuiCol_ButtonActive, tcol(th, 7));
          ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, current ? 9 : 11));
        }
        ImGui::BeginDisabled(locked);
        if (ImGui::Button(tr(modes[k].label), ImVec2(bw, 28))) launcher_model_set_pad_mode(m, i, modes[k].id);
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
        ImGui::PopID();
      }
      ImGui::Dummy(ImVec2(0, 6));
    }

    ImGui::PushID(int(i));
    ImGui::SetNextItemWidth(-1);
    // EndCombo belongs inside the block, as ImGui allows it only when BeginCombo returned true.
    if (ImGui::BeginCombo("##src", tr(launcher_model_player_src_label(m, i)))) {
      draw_source_selectables(m, i);
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));
    const float gap = 8.0f;
    const float half = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
    if (ImGui::Button(tr("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, i);
    ImGui::SameLine(0.0f, gap);
    // The status tells only whether a source is assigned in the settings; no device is queried
    // here.
    const bool has = src != LAUNCHER_SOURCE_NONE;
    const char* status = tr(has ? "connected" : "not assigned");
    // Dot of 10, gaps of 10 and 8, then the text, which is why the text is drawn at x0 + 28. A 72
    // pixel text makes the group 100 wide, so in a half of 146 it starts 23 pixels in.
    const float sw = 10.0f + 10.0f + 8.0f + ImGui::CalcTextSize(status).x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float x0 = at.x + (half - sw) * 0.5f;
    // Half of the 32 pixel button height, which lines the dot and text up with the Configure
    // button beside them.
    const float cy = at.y + 16.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (has)
      dl->AddCircleFilled(ImVec2(x0 + 5.0f, cy), 5.0f, tu32(th, 13));
    else
      dl->AddCircle(ImVec2(x0 + 5.0f, cy), 5.0f, tu32(th, 12), 0, 1.5f);
    dl->AddText(ImVec2(x0 + 28.0f, cy - ImGui::GetTextLineHeight() * 0.5f), tu32(th, has ? 13 : 12), status);
    // Reserves the right half of the row for the status, which was painted directly and takes no
    // layout space itself.
    ImGui::Dummy(ImVec2(half, 32));
    ImGui::PopID();
    ImGui::EndChild();
    ImGui::EndChild();
  }
}

// ---- Identity panel ----

void panel_identity_draw(LauncherModel* m, const LauncherTheme* th) {
  ImGui::BeginChild("identity", ImVec2(0, 0), kCard);
  eyebrow("ONLINE");
  ImGui::TextUnformatted(tr("Player name"));
  ImGui::SetNextItemWidth(-1);
  // Edits the settings buffer in place. The sizeof limit depends on the field being an array in
  // the struct; with a pointer it would give the pointer's size. An empty name shows the hint.
  ImGui::InputTextWithHint("##identity_name", tr("console default"), m->settings.netplay_nickname,
                           sizeof m->settings.netplay_nickname);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", "The name other players see online (the console nickname). Leave "
                            "empty for the default.");
  if (m->identity_note && m->identity_note[0]) {
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, 12));
    ImGui::TextWrapped("%s", m->identity_note);
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
}

// ---- Save panel ----

// Blocks in use; -1 while nothing tells (a card never inspected).
int32_t memcard_used_mask(const LauncherModel* m, int32_t slot) {
  // An inspection outranks the new-card flag. The mask keeps 15 bits, one per block, so a known
  // result is never negative and can't be confused with -1.
  if (m->memcard_inspected[slot]) return m->memcard_block_use[slot] & 0x7FFF;
  if (m->memcard_new[slot]) return 0;
  return -1;
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme* th, int32_t slot, float card_w, bool fill) {
  const int32_t mask = memcard_used_mask(m, slot);
  int used = 0;
  // The test for a positive mask matters because -1 has all bits set and would count as 15 used
  // blocks. A mask of 5 has bits 0 and 2 set and gives 2.
  for (int b = 0; b < 15; ++b)
    if (mask > 0 && (mask >> b) & 1) ++used;
  float pic_h = 108.0f;
  if (fill) {
    // The factor is the inverse of the width ratio 0.902439 below, so the picture is about half
    // the card wide: 300 gives about 166 high. The limit leaves 110 pixels for the rest, but the
    // floor of 92 is applied after it and wins in a very short card.
    pic_h = card_w * 0.5f * 1.1081082f;
    const float lim = ImGui::GetContentRegionAvail().y - 110.0f;
    if (pic_h > lim) pic_h = lim;
    if (pic_h < 92.0f) pic_h = 92.0f;
    if (pic_h > 200.0f) pic_h = 200.0f;
  }
  const ImVec2 top = ImGui::GetCursorPos();
  float pic_w = 0.902439f * pic_h;
  if (usable(g_memcard)) {
    pic_w = pic_h * float(g_memcard.width) / float(g_memcard.height);
    ImGui::Image(ImTextureRef(ImTextureID(g_memcard.id)), ImVec2(pic_w, pic_h));
  } else {
    ImGui::Dummy(ImVec2(pic_w, pic_h));
  }
  // Saved before the cursor jumps up to the text column, because the block strip must start under
  // the picture however tall the text is.
  const float below = ImGui::GetCursorPosY();
  const bool enabled = m->settings.memcard_enabled[slot] != 0;
  ImGui::SetCursorPos(ImVec2(top.x + pic_w + 14.0f, top.y));
  // The checkbox flips only this local copy. The model does the real toggle, and the next frame
  // reads the new state from the settings.
  bool on = enabled;
  if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
  const float x = top.x + pic_w + 14.0f;
  ImGui::SetCursorPos(ImVec2(x, top.y + ImGui::GetFrameHeight() + 10.0f));
  const char* path = m->settings.memcard_path[slot];
  char name[96];
  if (path[0])
    std::snprintf(name, sizeof name, "%s", file_name_part(path));
  else
    std::snprintf(name, sizeof name, "%s %d", tr("Memory Card"), int(slot + 1));
  ImGui::TextColored(tcol(th, enabled ? 7 : 12), "%s", name);
  // ImGui has already added its item spacing after the name, so subtracting it leaves a gap of
  // exactly 6 pixels. The strip below uses the same correction.
  ImGui::SetCursorPos(ImVec2(x, ImGui::GetCursorPosY() + 6.0f - ImGui::GetStyle().ItemSpacing.y));
  // Until an inspection tells, the card's use is unknown, not empty.
  if (mask < 0)
    ImGui::TextColored(tcol(th, 12), "%s", "\xE2\x80\x94 / 15");
  else
    ImGui::TextColored(tcol(th, 12), "%d / 15", used);

  ImGui::SetCursorPos(ImVec2(top.x, below + 14.0f - ImGui::GetStyle().ItemSpacing.y));
  // A disabled card has its strip dimmed to 40 percent. The pushed alpha doesn't reach colours
  // given straight to the draw list, so it is read back below, before the pop, and multiplied into
  // each square's colours.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  // Fifteen squares have fourteen gaps of 4 pixels, 56 in all. A width of 266 gives squares of 14;
  // a width of 356 would give 20 and is cut to 18.
  float c = (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f;
  if (c > 18.0f) c = 18.0f;
  if (c < 1.0f) c = 1.0f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float alpha = ImGui::GetStyle().Alpha;
  for (int b = 0; b < 15; ++b) {
    const ImVec2 a(at.x + float(b) * (c + 4.0f), at.y);
    // An unknown card has mask -1 and draws all its squares as free; only the dash in the text
    // above tells it from an empty one.
    const bool in_use = mask > 0 && ((mask >> b) & 1);
    ImVec4 fillc = tcol(th, in_use ? 7 : 4);
    ImVec4 edge = tcol(th, 6);
    fillc.w *= alpha;
    edge.w *= alpha;
    dl->AddRectFilled(a, ImVec2(a.x + c, a.y + c), ImGui::ColorConvertFloat4ToU32(fillc), 3.0f);
    dl->AddRect(a, ImVec2(a.x + c, a.y + c), ImGui::ColorConvertFloat4ToU32(edge), 3.0f, 0, 1.0f);
  }
  ImGui::Dummy(ImVec2(15.0f * c + 56.0f, c));
  ImGui::PopStyleVar();

  if (fill) {
    // Pushes the 32 pixel buttons to the bottom of a filled card, with at least 16 pixels above
    // them. The spacing that ImGui adds after the dummy is taken off its height.
    float push = ImGui::GetContentRegionAvail().y - 32.0f;
    if (push < 16.0f) push = 16.0f;
    ImGui::Dummy(ImVec2(0, push - ImGui::GetStyle().ItemSpacing.y));
  } else {
    ImGui::Dummy(ImVec2(0, 16));
  }
  const float gap = 8.0f;
  const float bw = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
  // The callback copies the model pointer and the slot, so it needs nothing from this frame's
  // locals, but the model must still exist when it runs. The New button's callback works the same
  // way.
  if (ImGui::Button(tr("Browse"), ImVec2(bw, 32)))
    request_path_picker(BUILTIN_PICK_OPEN, "Select memory card image", kMemcardPatterns, 3,
                        "PS1 memory card (.mcd .mcr .mc)", false,
                        [m, slot](const char* path) { launcher_model_set_memcard_path(m, slot, path); });
  ImGui::SameLine(0.0f, gap);
  if (ImGui::Button(tr("New"), ImVec2(bw, 32)))
    request_path_picker(BUILTIN_PICK_SAVE, "Create new memory card", kMemcardPatterns, 3,
                        "PS1 memory card (.mcd)", false,
                        [m, slot](const char* path) { launcher_model_new_memcard(m, slot, path); });
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* th) {
  const LauncherSystemProfile* prof = m->profile;
  // Without memory cards, or without a profile, the panel is a single card holding the same save
  // row that the game panel draws.
  if (!prof || prof->save_kind != LAUNCHER_SAVE_MEMCARDS) {
    ImGui::BeginChild("save", ImVec2(0, 0), kCard);
    eyebrow("SAVES");
    draw_save_row(m, th);
    ImGui::EndChild();
    return;
  }
  // Any count other than 1 or 2 is treated as 2, which keeps the slot index passed on below at 0
  // or 1.
  const int32_t cards = prof->card_slots == 1 || prof->card_slots == 2 ? prof->card_slots : 2;
  const float gap = 8.0f;
  const float avail = ImGui::GetContentRegionAvail().x;
  int32_t cols = int32_t((avail + gap) / (300.0f + gap));
  if (cols < 1) cols = 1;
  if (cols > cards) cols = cards;
  // Unlike the controller cards, these stay 300 wide and leave spare room unused; they shrink only
  // when the column itself is narrower. With 700 pixels, 708 / 308 gives two columns.
  float card_w = 300.0f;
  if (avail < 300.0f && cols == 1) card_w = avail;
  cols = int32_t((avail + gap) / (card_w + gap));
  if (cols < 1) cols = 1;
  if (cols > cards) cols = cards;
  const float avail_h = ImGui::GetContentRegionAvail().y;
  // Filling needs both the request flag and more than 180 pixels of height. Otherwise the cards
  // size themselves to their content.
  const bool fill = g_save_fill_h && avail_h > 180.0f;
  for (int32_t slot = 0; slot < cards; ++slot) {
    if (slot % cols != 0)
      ImGui::SameLine(0.0f, gap);
    else if (slot > 0)
      ImGui::Dummy(ImVec2(0, gap - ImGui::GetStyle().ItemSpacing.y));
    ImGui::PushID(int(slot));
    char id[16];
    std::snprintf(id, sizeof id, "mcc%d", int(slot));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const ImVec2 size(card_w, fill ? avail_h : 0.0f);
    // A filled card has a fixed height while its content has minimum sizes, so scrolling is turned
    // off to keep scroll bars out of a short window.
    const ImGuiWindowFlags scroll =
        fill ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : 0;
    ImGui::BeginChild(id, size, fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY, scroll);
    ImGui::PopStyleColor();
    std::snprintf(id, sizeof id, "mcp%d", int(slot));
    ImGui::BeginChild(id, ImVec2(card_w, fill ? 0.0f : 0.0f),
                      fill ? ImGuiChildFlags_Borders : kCard, scroll);
    draw_memcard_slot(m, th, slot, card_w, fill);
    ImGui::EndChild();
    ImGui::EndChild();
    ImGui::PopID();
  }
  // The request lasts for one draw, so whoever wants the cards to fill must set the flag again
  // before the next one.
  g_save_fill_h = false;
}

// Lookups stop at the entry with a null name, so it must stay last. The size counts twelve panels
// plus that entry and has to grow with each new panel. A null availability function means the
// panel is always offered.
const LauncherPanel kPanelRegistry[13] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

// Callers get the static table itself, with no count: they walk it until the null name and must
// not free it.
extern "C" const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

// Names are compared exactly, including case. A null or unknown name gives a null result, which
// launcher_panel_available accepts and reports as unavailable.
extern "C" const LauncherPanel* launcher_panel_find(const char* name) {
  if (!name) return nullptr;
  for (const LauncherPanel* p = kPanelRegistry; p->name; ++p)
    if (std::strcmp(p->name, name) == 0) return p;
  return nullptr;
}

extern "C" bool launcher_panel_available(const LauncherPanel* panel, const LauncherModel* m) {
  if (!panel) return false;
  if (!panel->avail) return true;
  return panel->avail(m) != 0;
}
