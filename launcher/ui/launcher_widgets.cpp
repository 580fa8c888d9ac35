// Small drawing pieces shared by the launcher screens.
#include "launcher/ui/launcher_widgets.h"

#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_colors.h"

// Gives the launcher screens their shared pieces: headings, fitted pictures, shortened text, the
// input source list and the Transfer Pak tile. The pieces draw at the current ImGui cursor and so
// must be called inside a frame, with colours taken from g_th and gamepads from g_pads. Text is
// measured and cut by whole UTF-8 characters, through utf8_char_len and copy_out. The source list
// writes a choice straight to the model, while a click on a tile leaves its slot number in this
// variable, where -1 stands for no request.
int32_t g_tpak_open_req = -1;

namespace {

// White stands in while no theme is set. The index is not checked, so it must be a valid colour
// slot.
ImU32 theme_u32(int i) {
  const LauncherTheme* t = g_th;
  if (!t) return IM_COL32_WHITE;
  return ImGui::ColorConvertFloat4ToU32(
      ImVec4(t->colors[i][0], t->colors[i][1], t->colors[i][2], t->colors[i][3]));
}

ImVec4 theme_vec(int i) {
  const LauncherTheme* t = g_th;
  if (!t) return ImVec4(1, 1, 1, 1);
  return ImVec4(t->colors[i][0], t->colors[i][1], t->colors[i][2], t->colors[i][3]);
}

// The size test also keeps image_fit_centered from dividing by zero.
bool usable(const LauncherTexture& t) { return t.id != 0 && t.width > 0 && t.height > 0; }

// Bytes a UTF-8 lead byte announces (1 for ASCII and stray bytes).
size_t utf8_announced(uint8_t c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0 && c < 0xF0) return 3;
  if (c >= 0xC0 && c < 0xE0) return 2;
  return 1;
}

// Copies as much as fits and drops a character cut in half at the end. The text must not be null;
// the elide functions turn null into an empty string first.
void copy_out(char* out, size_t out_size, const char* text) {
  if (!out || out_size == 0) return;
  std::snprintf(out, out_size, "%s", text);
  // A cut inside a character would leave half of it at the end.
  const size_t n = std::strlen(out);
  // Steps back over continuation bytes to the last lead byte. "a€" is 4 bytes; in a buffer of 4 it
  // is cut to 3, the lead at index 1 announces 3 bytes, 1 + 3 is more than 3, and "a" remains.
  size_t lead = n;
  while (lead > 0 && (uint8_t(out[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0 && lead - 1 + utf8_announced(uint8_t(out[lead - 1])) > n) out[lead - 1] = '\0';
}

// One gamepad row of the source list. The guid identifies the pad; the connected flag picks the
// label.
struct SourceEntry {
  char guid[40];
  char name[64];
  int32_t instance_id;
  bool connected;
};

}  // namespace

// Returns the bytes really present, not those announced: a three-byte lead with one continuation
// byte before a letter gives 2. The terminator is no continuation byte, so a cut-off character
// never leads past the end. On an empty string the result is still 1, so callers must test for the
// end first.
size_t utf8_char_len(const char* s) {
  const uint8_t c = uint8_t(s[0]);
  size_t n = 1;
  if (c >= 0xF0 && c < 0xF8)
    n = 4;
  else if (c >= 0xE0)
    n = c < 0xF0 ? 3 : 1;
  else if (c >= 0xC0)
    n = 2;
  for (size_t i = 1; i < n; ++i)
    if ((uint8_t(s[i]) & 0xC0) != 0x80) return i;
  return n;
}

void eyebrow(const char* text) {
  const char* t = launcher_i18n_text(text);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 c = theme_u32(10);
  dl->AddRectFilled(ImVec2(pos.x, pos.y + 0.12f * h), ImVec2(pos.x + 3, pos.y + 0.9f * h), c, 1.5f);
  float x = pos.x + 10;
  for (const char* p = t; *p;) {
    // Drawn one character at a time to add 2.2 px of spacing after each, which a single AddText
    // call would not do.
    const size_t n = utf8_char_len(p);
    dl->AddText(ImVec2(x, pos.y), c, p, p + n);
    x += ImGui::CalcTextSize(p, p + n).x + 2.2f;
    p += n;
  }
  // Reserves the width actually used, as the draw list leaves the cursor alone: three 8 px letters
  // take 10 + 3 * 10.2 = 40.6.
  ImGui::Dummy(ImVec2(x - pos.x, h));
  ImGui::Spacing();
}

void image_fit_centered(const LauncherTexture& tex, float max_w, float max_h, float avail_w) {
  ImVec2 size(max_w, max_h);
  const bool ok = usable(tex);
  if (ok) {
    const float sx = max_w / float(tex.width), sy = max_h / float(tex.height);
    // The smaller factor keeps the whole picture inside the box: 200 by 100 in 60 by 66 gives 0.3
    // and 0.66, so it is drawn 60 by 30. Small pictures are enlarged the same way.
    const float s = sx < sy ? sx : sy;
    size = ImVec2(float(tex.width) * s, float(tex.height) * s);
  }
  if (avail_w > size.x) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail_w - size.x) * 0.5f);
  if (ok)
    ImGui::Image(ImTextureRef(ImTextureID(tex.id)), size, ImVec2(0, 0), ImVec2(1, 1));
  else
    ImGui::Dummy(ImVec2(max_w, max_h));
}

// Shortens from the front, keeping the tail behind an ellipsis. The first tail that fits is the
// longest one, since characters are dropped one by one.
const char* elide_left(const char* text, float max_w, char* out, size_t out_size) {
  if (!text) text = "";
  if (ImGui::CalcTextSize(text).x <= max_w) {
    copy_out(out, out_size, text);
    return out;
  }
  char trial[320];
  // Keeps an empty text out of the loop, where the first step would go past its terminator.
  if (std::strlen(text) >= 2) {
    // Whole characters go, one at a time, so the tail never starts inside one.
    for (const char* p = text + utf8_char_len(text); *p; p += utf8_char_len(p)) {
      std::snprintf(trial, sizeof trial, "\xE2\x80\xA6%s", p);
      if (ImGui::CalcTextSize(trial).x <= max_w) {
        copy_out(out, out_size, trial);
        return out;
      }
    }
  }
  // Nothing fitted; the lone ellipsis is returned even if it is wider than max_w.
  copy_out(out, out_size, "\xE2\x80\xA6");
  return out;
}

// Shortens from the end, keeping the head before an ellipsis. A width of zero or less means no
// limit and returns the text unshortened.
const char* elide_right(const char* text, float max_w, char* out, size_t out_size) {
  if (!text) text = "";
  if (max_w <= 0.0f || ImGui::CalcTextSize(text).x <= max_w) {
    copy_out(out, out_size, text);
    return out;
  }
  // Character starts, so the head is cut only between characters.
  int len = int(std::strlen(text));
  while (len > 0) {
    // Moves back to the start of the last character: for "a€" the cut goes from byte 3 to byte 1,
    // and the next try is "a" with the ellipsis.
    int cut = len - 1;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    len = cut;
    char trial[320];
    std::snprintf(trial, sizeof trial, "%.*s\xE2\x80\xA6", len, text);
    if (ImGui::CalcTextSize(trial).x <= max_w) {
      copy_out(out, out_size, trial);
      return out;
    }
  }
  copy_out(out, out_size, "\xE2\x80\xA6");
  return out;
}

// Fills an open list with the sources player p can choose: none, keyboard, then gamepads. The
// current source is read once at the top, so a click moves the highlight in the next frame.
void draw_source_selectables(LauncherModel* m, int32_t p) {
  if (!m || p < 0 || p >= LAUNCHER_MAX_PLAYERS) return;
  const bool psx = launcher_ui_is_psx(m);
  const int32_t source = m->settings.player_source[p];
  if (ImGui::Selectable(launcher_i18n_text("None"), source == LAUNCHER_SOURCE_NONE)) {
    launcher_model_set_source(m, p, LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr);
    if (psx) launcher_binds_refresh(m);
  }
  // The mouse is offered to the first player alone. Both of that player's keyboard rows have the
  // same source, and mouse_enabled tells them apart.
  if (p > 0 || !m->mouse_offered) {
    if (ImGui::Selectable(launcher_i18n_text("Keyboard"), source == LAUNCHER_SOURCE_KEYBOARD)) {
      launcher_model_set_source(m, p, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
      if (psx) launcher_binds_refresh(m);
    }
  } else {
    const bool mouse = m->settings.mouse_enabled != 0;
    if (ImGui::Selectable(launcher_i18n_text("Keyboard + Mouse"),
                          source == LAUNCHER_SOURCE_KEYBOARD && mouse))
      launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(launcher_i18n_text("Keyboard"),
                          source == LAUNCHER_SOURCE_KEYBOARD && !mouse))
      launcher_model_set_mouse_source(m, 0);
  }

  SourceEntry entries[32];
  int32_t n = 0;
  auto connected_pad = [](const char* guid) -> const LauncherPad* {
    for (int32_t i = 0; i < g_pad_count; ++i)
      if (std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
    return nullptr;
  };
  // The first entry for a guid wins and later ones are dropped, so the order of the calls below
  // decides the name: known PlayStation pads, then the player's stored pad, then the connected
  // ones. Entries past 32 are ignored.
  auto add = [&](const char* guid, const char* name, int32_t id, bool connected) {
    if (!guid || !guid[0] || n >= 32) return;
    for (int32_t i = 0; i < n; ++i)
      if (std::strcmp(entries[i].guid, guid) == 0) return;
    SourceEntry& e = entries[n++];
    std::snprintf(e.guid, sizeof e.guid, "%s", guid);
    std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
    e.instance_id = id;
    e.connected = connected;
  };
  if (psx) {
    const int32_t known = launcher_binds_psx_known_count();
    for (int32_t i = 0; i < known; ++i) {
      char guid[40] = {}, name[64] = {};
      launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name);
      if (!guid[0]) continue;
      const LauncherPad* pad = connected_pad(guid);
      const char* shown = name;
      // A custom name is kept. Otherwise the connected pad's own name replaces the known one,
      // unless it is empty or just "Gamepad".
      if (pad && !launcher_binds_psx_name_is_custom(guid) && pad->name[0] &&
          std::strcmp(pad->name, "Gamepad") != 0)
        shown = pad->name;
      add(guid, shown, pad ? int32_t(pad->instance_id) : 0, pad != nullptr);
    }
  }
  const char* stored = m->settings.pad_guid[p];
  if (source == LAUNCHER_SOURCE_GAMEPAD && stored[0]) {
    const LauncherPad* pad = connected_pad(stored);
    // Lists the player's chosen pad even while it is unplugged, with the instance id the model
    // remembers.
    add(stored, m->pad_name[p], pad ? int32_t(pad->instance_id) : m->pad_instance_id[p],
        pad != nullptr);
  }
  for (int32_t i = 0; i < g_pad_count; ++i)
    add(g_pads[i].guid, g_pads[i].name, int32_t(g_pads[i].instance_id), true);

  const int32_t visible = launcher_model_visible_player_count(m);
  for (int32_t i = 0; i < n; ++i) {
    const SourceEntry& e = entries[i];
    const char* display = (!e.name[0] || std::strcmp(e.name, "Gamepad") == 0) ? "Controller" : e.name;
    char label[160];
    if (e.connected)
      std::snprintf(label, sizeof label, "%s##src%d", display, int(i));
    else
      std::snprintf(label, sizeof label, "%s %s##src%d", display,
                    launcher_i18n_text("(disconnected)"), int(i));
    bool taken = false;
    // A pad held by another visible player is greyed out; a player beyond the visible count does
    // not block it.
    for (int32_t q = 0; q < visible && q < LAUNCHER_MAX_PLAYERS; ++q)
      if (q != p && m->settings.player_source[q] == LAUNCHER_SOURCE_GAMEPAD &&
          std::strcmp(m->settings.pad_guid[q], e.guid) == 0)
        taken = true;
    const bool selected = source == LAUNCHER_SOURCE_GAMEPAD && std::strcmp(stored, e.guid) == 0;
    if (taken) ImGui::BeginDisabled();
    if (ImGui::Selectable(label, selected) && !taken) {
      launcher_model_set_source(m, p, LAUNCHER_SOURCE_GAMEPAD, e.instance_id, display, e.guid);
      if (psx) {
        launcher_binds_apply_psx_pad_profile(m, p);
        launcher_binds_refresh(m);
      }
    }
    if (taken) ImGui::EndDisabled();
  }
  if (n == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable(launcher_i18n_text("(no gamepad connected)"), false);
    ImGui::EndDisabled();
  }
}

void draw_tpak_tile(LauncherModel* m, const LauncherTheme* theme, int32_t i) {
  (void)theme;
  if (!m || i < 0 || i >= LAUNCHER_TPAK_SLOTS) return;
  char heading[32];
  std::snprintf(heading, sizeof heading, "TRANSFER PAK %d", int(i + 1));
  eyebrow(heading);
  // The tiles use the same widget names, so the slot number keeps their ids apart.
  ImGui::PushID(int(i));
  const char* rom = m->settings.tpak_rom_path[i];
  const bool has_rom = rom[0] != '\0';
  const TrelvikLauncherCTpakInfo& info = m->tpak_info[i];
  const bool valid = has_rom && m->tpak_info_valid[i] && info.valid;
  int k = 0;
  // Limits k to the five pictures of g_cart; picture 0 serves an empty slot, unread data and a
  // kind outside 1 to 4.
  if (valid && info.kind >= 1 && info.kind <= 4) k = info.kind;
  const float full_w = ImGui::GetContentRegionAvail().x;
  const ImVec2 pic = ImGui::GetCursorPos();
  image_fit_centered(g_cart[k], 60, 66, full_w);
  const ImVec2 after = ImGui::GetCursorPos();
  // Goes back to lay an invisible button over the picture, so the whole row is clickable. Its
  // width is kept at 1 or more because ImGui does not accept a zero size.
  ImGui::SetCursorPos(pic);
  if (ImGui::InvisibleButton("cart_hit", ImVec2(full_w > 1 ? full_w : 1, 66))) g_tpak_open_req = i;
  // Puts the caption below the full 66 px even under a low picture: one 30 px high with a spacing
  // of 4 ends at 34, and the cursor is moved to 70.
  ImGui::SetCursorPos(ImVec2(pic.x, after.y > pic.y + 66 ? after.y : pic.y + 66 + ImGui::GetStyle().ItemSpacing.y));

  const char* caption = nullptr;
  ImVec4 colour = theme_vec(11);
  if (!has_rom) {
    caption = launcher_i18n_text("Empty");
    colour = theme_vec(12);
  } else if (valid && info.title[0]) {
    caption = info.title;
  } else {
    // A ROM without valid info or a title is shown by its file name.
    caption = file_name_part(rom);
  }
  const float tw = ImGui::CalcTextSize(caption).x;
  if (tw < full_w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (full_w - tw) * 0.5f);
  ImGui::TextColored(colour, "%s", caption);
  ImGui::Dummy(ImVec2(0, 4));
  if (ImGui::Button(launcher_i18n_text(has_rom ? "Configure" : "Insert..."), ImVec2(-1, 28)))
    g_tpak_open_req = i;
  ImGui::PopID();
}
