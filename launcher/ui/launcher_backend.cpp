// The launcher's frame loop: owns the ImGui context and its SDL3 and OpenGL3 back ends, the
// pictures, fonts and polled gamepads, routes each SDL event either to ImGui or to a pending
// binding capture, and draws one frame of the launcher window per iteration until the model
// holds a result.
#include "launcher/ui/launcher_backend.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_ui.h"

// Borrowed from the caller of launcher_backend_run: set once the ImGui context exists and nulled
// after it is destroyed, so it is valid only while that function runs.
const LauncherTheme* g_th = nullptr;
LauncherTexture g_boxart;
LauncherTexture g_pad, g_pad_analog, g_pad_digital;
LauncherTexture g_brand, g_wordmark;
LauncherTexture g_cart[5];
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
LauncherTexture g_memcard;
// Refilled by each frame's poll, with g_pad_count giving how many entries count. The last poll's
// contents outlive the loop, because launcher_binds_prepare_psx_launch reads them after the input
// layer is shut down.
LauncherPad g_pads[LAUNCHER_INPUT_MAX_PADS];
int32_t g_pad_count = 0;

namespace {

// Gamepad navigation stays off until a pad or joystick button goes down outside a capture; stick
// movement alone does not arm it. Each run starts disarmed.
bool s_pad_nav_armed = false;

const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga",
                                   "cart_yellow.tga", "cart_green.tga"};

// D-pad up, down, left, right: the SDL buttons the first four PlayStation inputs expect.
const int32_t kExpect[4] = {11, 12, 13, 14};

// Glyph tables. The atlas loads glyphs on demand, so each source is told what to leave out: the
// complement of the ranges it is meant to supply.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF,
                                 0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF,
                                 0};
const ImWchar kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF,
                                0x1F900, 0x1F9FF, 0};
const ImWchar kJapaneseRanges[] = {0x3000, 0x30FF, 0x31F0, 0x31FF, 0xFF00, 0xFFEF,
                                   0x4E00, 0x9FAF, 0};

// Exclusion lists: everything from 1 to the top code point outside the table's pairs.
ImWchar s_excl_main[16], s_excl_jp[16], s_excl_sym[24], s_excl_emoji[16];

// Walks the pairs with next as the first code point not yet covered, and writes a pair for each
// gap. For kRanges that gives 0x1-0x1F, 0x100-0x200F and 0x2028 to IM_UNICODE_CODEPOINT_MAX, then
// the closing 0.
void complement(const ImWchar* ranges, ImWchar* out, size_t cap) {
  size_t n = 0;
  uint32_t next = 1;
  // Testing n + 2 < cap keeps one slot free for the terminator after a pair, so a list too long
  // for out is cut short rather than overrun.
  for (const ImWchar* r = ranges; r[0] && n + 2 < cap; r += 2) {
    if (r[0] > next) {
      out[n++] = ImWchar(next);
      out[n++] = ImWchar(r[0] - 1);
    }
    next = uint32_t(r[1]) + 1;
  }
  if (next <= IM_UNICODE_CODEPOINT_MAX && n + 2 < cap) {
    out[n++] = ImWchar(next);
    out[n++] = ImWchar(IM_UNICODE_CODEPOINT_MAX);
  }
  out[n] = 0;
}

// Probes by opening, because ImGui's file loader by default asserts on a font it cannot open; null
// and empty paths count as unreadable.
bool readable(const char* path) {
  if (!path || !path[0]) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

LauncherTexture load_image(const char* rel) { return launcher_texture_load(asset(rel).c_str()); }

// A 32-bit controller picture keeps its alpha; any other (or an unreadable header) is keyed on
// the colour of its first pixel.
LauncherTexture load_pad_picture(const std::string& path) {
  uint8_t header[18];
  size_t got = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
  }
  // Byte 16 of a TGA header is the pixel depth. The size test comes first, so header is not read
  // when the file is missing or shorter than 18 bytes; those cases take the colour-key path.
  if (got == sizeof header && header[16] == 32) return launcher_texture_load(path.c_str());
  return launcher_texture_load_colorkey(path.c_str(), 24);
}

std::string img(const char* name) { return std::string("assets/img/") + name; }

void load_textures(const LauncherModel* m) {
  // The cover, pad and brand pictures have stock fallbacks when the model or profile names none;
  // the analog, digital and wordmark pictures have no fallback and are then simply not loaded.
  const LauncherSystemProfile* prof = m->profile;
  const char* cover = (m->boxart_path && m->boxart_path[0]) ? m->boxart_path : "assets/img/boxart.tga";
  g_boxart = load_image(cover);
  const char* pad_name = (prof && prof->pad_image) ? prof->pad_image : "pad.tga";
  g_pad = load_pad_picture(asset(img(pad_name).c_str()));
  if (prof && prof->pad_analog_image) g_pad_analog = load_image(img(prof->pad_analog_image).c_str());
  if (prof && prof->pad_digital_image)
    g_pad_digital = load_image(img(prof->pad_digital_image).c_str());
  const char* brand = (prof && prof->brand_image) ? prof->brand_image : "brand_mark.tga";
  if (brand[0]) g_brand = load_image(img(brand).c_str());
  if (prof && prof->wordmark_image && prof->wordmark_image[0])
    g_wordmark = load_image(img(prof->wordmark_image).c_str());
  if (m->tpak_slot_count > 0)
    for (int i = 0; i < 5; ++i) g_cart[i] = load_image(img(kCartFiles[i]).c_str());
  g_verdict_ok = load_image("assets/img/verdict_ok.tga");
  g_verdict_warn = load_image("assets/img/verdict_warn.tga");
  g_verdict_bad = load_image("assets/img/verdict_bad.tga");
  g_verdict_none = load_image("assets/img/verdict_none.tga");
  g_memcard = load_image("assets/img/memcard.tga");
}

// Called while the OpenGL back end is still up. The list has to name each texture global, and a
// picture that was not loaded is passed in its empty state; resetting afterwards leaves no stale
// handle for a later launcher_backend_run.
void free_textures() {
  LauncherTexture* all[] = {&g_boxart,       &g_pad,           &g_pad_analog,   &g_pad_digital,
                            &g_brand,        &g_verdict_ok,    &g_verdict_warn, &g_verdict_bad,
                            &g_verdict_none, &g_memcard,       &g_wordmark,     &g_cart[0],
                            &g_cart[1],      &g_cart[2],       &g_cart[3],      &g_cart[4]};
  for (LauncherTexture* t : all) {
    launcher_texture_free(t);
    *t = LauncherTexture{};
  }
}

// While this is true route_event withholds events from ImGui and the frame loop turns gamepad
// navigation off, so the input being bound cannot also operate the window.
bool any_capture(const LauncherModel* m) {
  return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

bool is_modifier_scancode(SDL_Scancode sc) { return sc >= 224 && sc <= 231; }

// The stored binding ends the capture, or moves map-all on.
void capture_done(LauncherModel* m) {
  if (m->map_all_active)
    launcher_model_map_all_advance(m);
  else
    launcher_model_cancel_capture(m);
}

int32_t current_pad(const LauncherModel* m) {
  const int32_t p = m->config_player;
  if (p < 0 || p >= LAUNCHER_MAX_PLAYERS) return 0;
  return m->pad_instance_id[p];
}

// Packs the input into one code that settings_pad_label can decode: button + 1 for a single
// button, 100 + 2 * axis for a negative axis and one more for a positive one, 1000 + button mask
// for a chord. Back (4) held with button 0 gives the mask 17 and the code 1017.
void route_gamepad_assist(LauncherModel* m, const SDL_Event& e) {
  int32_t code = 0;
  if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
    // About 61 % of full travel (20000 of 32767), so drift or a brush of the stick is not taken as
    // a choice.
    if (e.gaxis.value < 20000 && e.gaxis.value > -20000) return;
    code = 100 + 2 * int32_t(e.gaxis.axis) + (e.gaxis.value > 0 ? 1 : 0);
  } else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    const uint32_t mask = launcher_input_gamepad_button_mask(int32_t(e.gbutton.which)) |
                          (1u << e.gbutton.button);
    if (__builtin_popcount(mask) >= 2) {
      code = 1000 + int32_t(mask);
    } else {
      // Back alone leaves the capture running, so it can be held as the first half of a chord;
      // another button pressed on its own is stored at once.
      if (e.gbutton.button == SDL_GAMEPAD_BUTTON_BACK) return;
      code = int32_t(e.gbutton.button) + 1;
    }
  } else {
    return;
  }
  launcher_model_set_captured_pad(m, code);
  launcher_model_cancel_capture(m);
}

// Only a PlayStation player is tied to one pad; for the other families an event from whichever pad
// arrives first is used.
void route_gamepad_player(LauncherModel* m, const SDL_Event& e) {
  const bool psx = launcher_ui_is_psx(m);
  const bool pad_event = e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION ||
                         e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN ||
                         e.type == SDL_EVENT_GAMEPAD_BUTTON_UP;
  if (!pad_event) return;
  const uint32_t which = e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION ? e.gaxis.which : e.gbutton.which;
  if (psx) {
    const int32_t own = current_pad(m);
    if (own == 0 || uint32_t(own) != which) return;
  }
  // Input is swallowed until the sending pad is at rest, and the event that finds it so only
  // clears the flag; the next one can bind.
  if (m->map_all_wait_rest) {
    if (launcher_input_gamepad_at_rest(int32_t(which))) m->map_all_wait_rest = 0;
    return;
  }
  const int32_t index = m->capture_index;
  const int32_t player = m->config_player + 1;
  if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
    if (e.gaxis.value < 20000 && e.gaxis.value > -20000) return;
    const int32_t axis = e.gaxis.axis;
    // Ids 16 to 23 are the ones that accept stick axes 0 to 3; elsewhere a stick movement is
    // ignored, while the triggers, axes 4 and 5, pass for any id.
    if (psx && axis <= 3 && (index < 16 || index > 23)) return;
    launcher_binds_set_pad_button(m, player, index, 2, axis, e.gaxis.value >= 0 ? 1 : -1);
    capture_done(m);
  } else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    const int32_t b = e.gbutton.button;
    if (psx) {
      const bool dpad = b >= 11 && b <= 14;
      // Of the buttons, a D-pad id takes only its own direction and the other ids refuse the
      // D-pad: id 2 waits for button 13, and button 13 cannot be bound to id 5.
      if (index >= 0 && index <= 3) {
        if (b != 11 + index) return;
      } else if (dpad) {
        return;
      }
    }
    launcher_binds_set_pad_button(m, player, index, 1, b, 0);
    capture_done(m);
  }
}

void route_n64_pad(LauncherModel* m, const SDL_Event& e) {
  const int32_t player = m->config_player + 1;
  if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
    // Field kinds: 2 is a button, 3 a positive and 4 a negative axis, and 0 here means the axis
    // has not passed the threshold. The direction is part of the kind, so only the axis number is
    // stored beside it.
    int32_t kind = 0;
    if (e.gaxis.value > 20000) kind = 3;
    if (e.gaxis.value < -20000) kind = 4;
    if (!kind) return;
    launcher_binds_set_field(m, player, m->capture_index, m->capture_slot, kind, e.gaxis.axis);
  } else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    launcher_binds_set_field(m, player, m->capture_index, m->capture_slot, 2, e.gbutton.button);
  } else {
    return;
  }
  launcher_model_cancel_capture(m);
}

void route_keyboard(LauncherModel* m, const SDL_Event& e) {
  const int32_t player = m->config_player + 1;
  const int32_t slots = launcher_ui_binding_slots(m);
  const bool psx = launcher_ui_is_psx(m);
  if (e.type == SDL_EVENT_KEY_DOWN) {
    // A held key repeats, and each repeat would otherwise fill the next button in map-all.
    if (m->map_all_active && e.key.repeat) return;
    const int32_t sc = int32_t(e.key.scancode);
    if (m->capture_is_assist && m->assist_offered) {
      launcher_model_set_captured_key(m, sc);
    } else if (slots >= 2) {
      if (psx)
        launcher_binds_set_button_slot(m, player, m->capture_index, m->capture_slot, sc);
      else
        launcher_binds_set_field(m, player, m->capture_index, m->capture_slot, 1, sc);
    } else {
      launcher_binds_set_button(m, player, m->capture_index, uint32_t(sc));
    }
    capture_done(m);
  } else if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN) {
    if (slots < 2 || !m->capture_mouse_ok) return;
    if (e.button.button < 1 || e.button.button > 5) return;
    // Mouse buttons share the field with scancodes: adding 0x200 (512) puts left click at 0x201,
    // past SDL's scancode range.
    launcher_binds_set_button_slot(m, player, m->capture_index, m->capture_slot,
                                   0x200 + int32_t(e.button.button));
    capture_done(m);
  }
}

// Synthetic key and mouse events (the launcher automation, tests) may carry no window; they
// belong to the launcher's, or ImGui's back end would drop them.
void adopt_window(const LauncherPlatform* platform, SDL_Event* e) {
  const SDL_WindowID id = platform->window ? SDL_GetWindowID(platform->window) : 0;
  switch (e->type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
      if (!e->key.windowID) e->key.windowID = id;
      break;
    case SDL_EVENT_TEXT_INPUT:
      if (!e->text.windowID) e->text.windowID = id;
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      if (!e->button.windowID) e->button.windowID = id;
      break;
    case SDL_EVENT_MOUSE_MOTION:
      if (!e->motion.windowID) e->motion.windowID = id;
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      if (!e->wheel.windowID) e->wheel.windowID = id;
      break;
    default:
      break;
  }
}

// The order decides who gets the event: ImGui when no capture is pending, then Escape, then the
// camera capture, and last the button or hotkey capture, where a button capture wins if both are
// set. A quit request is only flagged here; the frame in progress is still drawn before the loop
// sees it.
void route_event(LauncherPlatform* platform, LauncherModel* m, SDL_Event& e) {
  adopt_window(platform, &e);
  if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED)
    platform->quit_requested = 1;
  if (!any_capture(m)) {
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN)
      s_pad_nav_armed = true;
    ImGui_ImplSDL3_ProcessEvent(&e);
    return;
  }
  // Tested ahead of the individual captures, so Escape cancels whichever is pending and cannot
  // itself be captured as a binding.
  if (e.type == SDL_EVENT_KEY_DOWN && e.key.key == SDLK_ESCAPE) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
    return;
  }
  if (m->camera_capture_active) {
    if (e.type != SDL_EVENT_KEY_DOWN) return;
    launcher_binds_set_camera(m, m->camera_capture_index, uint32_t(e.key.scancode));
    launcher_model_cancel_camera_capture(m);
    return;
  }
  if (m->hotkey_capture_active && !m->capture_active) {
    // A modifier alone is passed over so that a chord can form: with Ctrl then F5, the first press
    // is ignored and the second stores F5 with Ctrl in mod.
    if (e.type != SDL_EVENT_KEY_DOWN || is_modifier_scancode(e.key.scancode)) return;
    launcher_binds_set_hotkey(m, m->hotkey_capture_index, uint32_t(e.key.key), uint32_t(e.key.mod));
    launcher_model_cancel_hk_capture(m);
    return;
  }
  if (!m->capture_active) return;
  if (m->capture_from_pad) {
    if (m->capture_is_assist && m->assist_offered)
      route_gamepad_assist(m, e);
    else
      route_gamepad_player(m, e);
    return;
  }
  if (launcher_binds_wants_pad_capture(m, m->config_player + 1)) {
    route_n64_pad(m, e);
    return;
  }
  route_keyboard(m, e);
}

// A D-pad direction already held when the capture began is taken at once.
void capture_housekeeping(LauncherModel* m) {
  // A pad lying still sends no events, so the wait for release is also ended here from polled
  // state. This therefore runs after launcher_input_poll in each frame.
  const int32_t pad = current_pad(m);
  if (m->capture_active && m->capture_from_pad && m->map_all_wait_rest && pad &&
      launcher_input_gamepad_at_rest(pad))
    m->map_all_wait_rest = 0;
  if (!m->capture_active || !m->capture_from_pad || m->map_all_wait_rest) return;
  const int32_t index = m->capture_index;
  if (index < 0 || index > 3 || !launcher_ui_is_psx(m) || !pad) return;
  // A held button sends no second button-down event, so route_gamepad_player would not see it; the
  // polled mask does. For index 2 the test is bit 13, 0x2000.
  const uint32_t held = launcher_input_gamepad_button_mask(pad);
  if (!(held & (1u << kExpect[index]))) return;
  launcher_binds_set_pad_button(m, m->config_player + 1, index, 1, kExpect[index], 0);
  capture_done(m);
}

ImVec4 col(const LauncherTheme& t, int i) {
  return ImVec4(t.colors[i][0], t.colors[i][1], t.colors[i][2], t.colors[i][3]);
}

}  // namespace

bool launcher_ui_is_psx(const LauncherModel* m) {
  return m && m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, "psx") == 0;
}

int32_t launcher_ui_binding_slots(const LauncherModel* m) { return launcher_ui_is_psx(m) ? 2 : 1; }

// Resolves a path to forward slashes: one with a leading slash or a drive such as C:/ is returned
// as it is, anything else is put under the program's directory. "C:\art\box.tga" becomes
// "C:/art/box.tga"; null or empty yields the base directory itself.
std::string asset(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  const bool drive = p.size() >= 3 &&
                     ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                     p[1] == ':' && p[2] == '/';
  if ((!p.empty() && p[0] == '/') || drive) return p;
  const char* b = SDL_GetBasePath();
  std::string base = b ? b : "";
  for (char& c : base)
    if (c == '\\') c = '/';
  if (!base.empty() && !p.empty() && base.back() != '/') base += '/';
  return base + p;
}

// Rebuilds the font atlas and the style from nothing. It may only run between ImGui frames, since
// it clears fonts that a frame in progress would still be using.
void apply_scale(const LauncherTheme& theme, float scale, const char* main_font,
                 const char* japanese_font, const char* symbol_font, const char* emoji_font) {
  (void)scale;
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  const float size = theme.metrics[7] > 0.0f ? theme.metrics[7] : 18.0f;

  // The lists are static because the atlas keeps the pointers and reads them later, when it loads
  // glyphs.
  complement(kRanges, s_excl_main, IM_ARRAYSIZE(s_excl_main));
  complement(kJapaneseRanges, s_excl_jp, IM_ARRAYSIZE(s_excl_jp));
  complement(kSymbolRanges, s_excl_sym, IM_ARRAYSIZE(s_excl_sym));
  complement(kEmojiRanges, s_excl_emoji, IM_ARRAYSIZE(s_excl_emoji));

  ImFontConfig cfg;
  cfg.OversampleH = 2;
  cfg.OversampleV = 2;
  cfg.SizePixels = size;
  cfg.GlyphExcludeRanges = s_excl_main;
  ImFont* main = nullptr;
  if (readable(main_font)) main = io.Fonts->AddFontFromFileTTF(main_font, size, &cfg);
  // There must be a base font before the merges below, which add their glyphs to the font created
  // last.
  if (!main) {
    ImFontConfig def;
    def.SizePixels = size;
    io.Fonts->AddFontDefault(&def);
  }
  struct Merge {
    const char* path;
    const ImWchar* exclude;
    bool snap;
  } merges[] = {{japanese_font, s_excl_jp, false},
                {symbol_font, s_excl_sym, true},
                {emoji_font, s_excl_emoji, true}};
  for (const Merge& mf : merges) {
    if (!readable(mf.path)) continue;
    ImFontConfig mc;
    mc.MergeMode = true;
    mc.OversampleH = 2;
    mc.OversampleV = 2;
    mc.SizePixels = size;
    mc.PixelSnapH = mf.snap;
    mc.GlyphExcludeRanges = mf.exclude;
    io.Fonts->AddFontFromFileTTF(mf.path, size, &mc);
  }

  // Built on a default-constructed style and assigned whole, so a repeated call starts from the
  // same values, and style changes made elsewhere in between are lost.
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(24, 24);
  style.WindowRounding = 14;
  style.ChildRounding = 14;
  style.ChildBorderSize = 1;
  style.FramePadding = ImVec2(16, 8);
  style.FrameRounding = 6;
  style.GrabRounding = 6;
  style.FrameBorderSize = 1;
  style.ItemSpacing = ImVec2(16, 8);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = col(theme, 11);
  c[ImGuiCol_TextDisabled] = col(theme, 12);
  c[ImGuiCol_WindowBg] = col(theme, 0);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(theme, 2);
  c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = col(theme, 6);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(theme, 4);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] =
      c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] =
          col(theme, 5);
  c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = col(theme, 7);
  c[ImGuiCol_TextLink] = col(theme, 10);
  c[ImGuiCol_NavCursor] = col(theme, 15);
  ImGui::GetStyle() = style;
}

// Needs an open window with a live GL context. Set-up goes context, SDL3 back end, OpenGL3 back
// end, pictures, and the tear-down after the loop undoes it in reverse, as the back ends keep
// their data in the context and the pictures need OpenGL.
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model,
                             const LauncherTheme* theme) {
  launcher_boot_timing_mark("rui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  s_pad_nav_armed = false;
  const char* nav_always = std::getenv("LNG_NAV_ALWAYS");
  if (nav_always && nav_always[0] == '1') io.ConfigNavCursorVisibleAlways = true;

  g_th = theme;
  ImGui_ImplSDL3_InitForOpenGL(platform->window, platform->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("rui:imgui_gl_ready");

  load_textures(model);
  launcher_boot_timing_mark("rui:textures_loaded");

  const std::string font_main = asset("assets/fonts/LatoLatin-Regular.ttf");
  const std::string font_jp = asset("assets/fonts/NotoSansJP-Subset.ttf");
  const std::string font_sym = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
  const std::string font_emoji = asset("assets/fonts/OpenMoji-black-glyf.ttf");

  launcher_debug_init();

  const char* smoke = std::getenv("LNG_SMOKE_FRAMES");
  // Zero, a negative number or text that is not a number means no limit. With 3, three frames are
  // drawn and the fourth pass ends with LAUNCHER_RESULT_CLOSED.
  const int64_t smoke_limit = smoke ? int64_t(SDL_atoi(smoke)) : 0;
  int64_t frames_run = 0;
  const char* force = std::getenv("LNG_FORCE_SCALE");
  const bool force_scale = force && force[0] && SDL_atof(force) > 1.0;
  // Zero matches no real display scale, so the first pass builds the fonts before any frame
  // starts.
  float built_scale = 0.0f;
  bool first_frame_done = false;

  while (model->launcher_result == LAUNCHER_RESULT_RUNNING) {
    // A stop asked of the process (Ctrl+C) closes the launcher as its close button does.
    if (launcher_platform_stop_requested()) platform->quit_requested = 1;
    if (platform->quit_requested) break;
    if (smoke_limit > 0) {
      if (frames_run >= smoke_limit) {
        model->launcher_result = LAUNCHER_RESULT_CLOSED;
        break;
      }
      ++frames_run;
    }
    SDL_Event e;
    // Sleeps up to 16 ms when idle, about 60 frames a second, and wakes early for input; the queue
    // is then emptied so one frame sees all of it.
    if (SDL_WaitEventTimeout(&e, 16)) {
      route_event(platform, model, e);
      while (SDL_PollEvent(&e)) route_event(platform, model, e);
    }
    launcher_platform_refresh_metrics(platform);
    if (platform->display_scale != built_scale) {
      apply_scale(*theme, platform->display_scale, font_main.c_str(), font_jp.c_str(),
                  font_sym.c_str(), font_emoji.c_str());
      if (built_scale == 0.0f) launcher_boot_timing_mark("rui:fonts_built");
      built_scale = platform->display_scale;
    }
    g_pad_count = launcher_input_poll(g_pads, LAUNCHER_INPUT_MAX_PADS, model->motion_offered);
    launcher_binds_sync_psx_pad_sources(model, g_pads, g_pad_count);
    capture_housekeeping(model);

    ImGui_ImplOpenGL3_NewFrame();
    // Decided before ImGui::NewFrame, which reads the flag for this frame's navigation.
    if (!any_capture(model) && s_pad_nav_armed)
      io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    ImGui_ImplSDL3_NewFrame();
    // Has to sit between the two NewFrame calls: the SDL3 one has just set these sizes from the
    // window, and ImGui's consumes them.
    if (force_scale) {
      io.DisplaySize = ImVec2(float(platform->width), float(platform->height));
      io.DisplayFramebufferScale = ImVec2(platform->display_scale, platform->display_scale);
    }
    ImGui::NewFrame();
    draw_ui(model, theme, float(platform->width));
    ImGui::Render();

    glViewport(0, 0, platform->pixel_width, platform->pixel_height);
    glClearColor(theme->colors[0][0], theme->colors[0][1], theme->colors[0][2],
                 theme->colors[0][3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    launcher_debug_step(platform, model);
    launcher_platform_present(platform);
    if (!first_frame_done) {
      first_frame_done = true;
      launcher_boot_timing_mark("rui:first_swap");
    }
  }

  launcher_input_shutdown();
  free_textures();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;

  // A result the model already holds wins over a quit request arriving in the same frame.
  if (model->launcher_result == LAUNCHER_RESULT_RUNNING && platform->quit_requested)
    model->launcher_result = LAUNCHER_RESULT_CLOSED;
  if (model->launcher_result == LAUNCHER_RESULT_PLAY ||
      model->launcher_result == LAUNCHER_RESULT_RELAUNCH)
    launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
  return model->launcher_result;
}
