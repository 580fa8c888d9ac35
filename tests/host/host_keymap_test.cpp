// The hotkey map: defaults, config.ini [KeyMap] as read, the exact modifier-group match and
// the labels.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "host/host_keymap.h"
#include "disc_fixtures.h"

using disc_fixtures::TempDir;
using disc_fixtures::write_text;

namespace {

// Replaces the map the whole process shares, not one owned by the test. That is why tests that
// load a file finish with host_keymap_load(nullptr), which brings the defaults back for whichever
// test runs next.
void load_keymap(const TempDir& dir, const std::string& text) {
  write_text(dir.path() / "config.ini", text);
  host_keymap_load((dir.path() / "config.ini").string().c_str());
}

std::string label(int action) {
  char buf[64];
  return host_keymap_label(action, buf, sizeof buf);
}

// Feeds key events to the default map. Either side's key satisfies a modifier group, but a group
// that is missing or extra spoils the match: Alt+Shift+Return is not Alt+Return. Num Lock, Caps
// Lock and the GUI key do not count, so F still matches with them on. Actions 8 and -1 match
// nothing, even with F6, which is a bound key.
TEST(HotkeyMap, DefaultsAndExactModifierGroups) {
  host_keymap_load(nullptr);
  struct Case {
    int action;
    SDL_Keycode key;
    SDL_Scancode sc;
    uint16_t mod;
    int want;
  } cases[] = {
      {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, 1},
      {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_RALT, 1},
      {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, 0, 0},
      {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT | SDL_KMOD_LSHIFT, 0},
      {HOTKEY_FULLSCREEN, SDLK_F, SDL_SCANCODE_F, SDL_KMOD_RCTRL, 1},
      {HOTKEY_DISPLAY_PERF, SDLK_F, SDL_SCANCODE_F, 0, 1},
      {HOTKEY_DISPLAY_PERF, SDLK_F, SDL_SCANCODE_F, SDL_KMOD_LCTRL, 0},
      {HOTKEY_DISPLAY_PERF, SDLK_F, SDL_SCANCODE_F, SDL_KMOD_NUM | SDL_KMOD_CAPS | SDL_KMOD_GUI, 1},
      {HOTKEY_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, 0, 1},
      {HOTKEY_VOLUME_UP, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, 1},
      {HOTKEY_VOLUME_DOWN, SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, 1},
      {HOTKEY_REWIND, SDLK_F8, SDL_SCANCODE_F8, 0, 1},
      {HOTKEY_SAVE_STATE_MENU, SDLK_F7, SDL_SCANCODE_F7, 0, 1},
      {HOTKEY_SCANLINES, SDLK_F6, SDL_SCANCODE_F6, 0, 1},
      {HOTKEY_SCANLINES, SDLK_F7, SDL_SCANCODE_F7, 0, 0},
      // Another layout: a different keycode on the bound key still matches by scancode.
      {HOTKEY_SCANLINES, SDLK_Q, SDL_SCANCODE_F6, 0, 1},
      {8, SDLK_F6, SDL_SCANCODE_F6, 0, 0},
      {-1, SDLK_F6, SDL_SCANCODE_F6, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_keymap_match_event(c.action, c.key, c.sc, c.mod), c.want)
        << "action " << c.action << " key " << SDL_GetKeyName(c.key) << " mod " << c.mod;
  }
  // This call takes no scancode, so Q cannot match through the physical F6 key as it does in the
  // table above.
  EXPECT_EQ(host_keymap_match(HOTKEY_SCANLINES, SDLK_Q, 0), 0) << "no scancode in this test";
  EXPECT_EQ(host_keymap_match(HOTKEY_SCANLINES, SDLK_F6, 0), 1);
  EXPECT_EQ(label(HOTKEY_FULLSCREEN), "Alt+RETURN");
  EXPECT_EQ(label(HOTKEY_SAVE_STATE_MENU), "F7");
  EXPECT_EQ(label(HOTKEY_VOLUME_UP), "KEYPAD +");
  EXPECT_EQ(label(9), "");
  // A null buffer must still yield a string; EXPECT_STREQ would fail on a null pointer.
  EXPECT_STREQ(host_keymap_label(0, nullptr, 4), "");
}

// Loads one file that mixes good lines with odd ones, then checks what each left in the map.
// Section and action names match in either case, as [keymap] and turbo show, and a usable list
// replaces the default keys instead of adding to them.
TEST(HotkeyMap, ConfigIniKeyMap) {
  TempDir dir;
  load_keymap(dir,
              "turbo = Shift+F1\n"  // before any section: ignored
              "[Other]\nTurbo = F2\n"
              "[keymap]\n"
              "  turbo = Shift+Space, Tab\n"
              "VolumeUp = A, B, C, D, E\n"
              "Rewind = none\n"
              "Scanlines = (unbound)\n"
              "DisplayPerf = ctrl+alt+G\n"
              "Fullscreen =\n"
              "SaveStateMenu = NoSuchKey, F9\n"
              "Unknown = F10\n"
              "no equals\n");
  // Indexed by scancode, as SDL's keyboard state is. Modifiers are passed separately, so holding
  // Shift is not entered here.
  bool keys[SDL_SCANCODE_COUNT] = {};
  keys[SDL_SCANCODE_SPACE] = true;
  EXPECT_EQ(host_keymap_down(HOTKEY_TURBO, keys, SDL_KMOD_LSHIFT), 1);
  EXPECT_EQ(host_keymap_down(HOTKEY_TURBO, keys, SDL_KMOD_RSHIFT), 1);
  EXPECT_EQ(host_keymap_down(HOTKEY_TURBO, keys, 0), 0) << "Space alone is not Shift+Space";
  keys[SDL_SCANCODE_SPACE] = false;
  keys[SDL_SCANCODE_TAB] = true;
  EXPECT_EQ(host_keymap_down(HOTKEY_TURBO, keys, 0), 1);
  // Without a key array nothing counts as held, although Tab was down a line earlier.
  EXPECT_EQ(host_keymap_down(HOTKEY_TURBO, nullptr, 0), 0);
  EXPECT_EQ(host_keymap_match_event(HOTKEY_TURBO, SDLK_F2, SDL_SCANCODE_F2, 0), 0);
  // D is the fourth of the five keys listed, the last one kept; E is dropped.
  EXPECT_EQ(host_keymap_match_event(HOTKEY_VOLUME_UP, SDLK_D, SDL_SCANCODE_D, 0), 1);
  EXPECT_EQ(host_keymap_match_event(HOTKEY_VOLUME_UP, SDLK_E, SDL_SCANCODE_E, 0), 0) << "four at most";
  EXPECT_EQ(host_keymap_match_event(HOTKEY_REWIND, SDLK_F8, SDL_SCANCODE_F8, 0), 1) << "none restores the default";
  // "(unbound)" does not unbind: F6, the default, still works.
  EXPECT_EQ(host_keymap_match_event(HOTKEY_SCANLINES, SDLK_F6, SDL_SCANCODE_F6, 0), 1);
  // Left Ctrl with right Alt: the sides may be mixed, since each group is tested by itself.
  EXPECT_EQ(host_keymap_match_event(HOTKEY_DISPLAY_PERF, SDLK_G, SDL_SCANCODE_G, SDL_KMOD_LCTRL | SDL_KMOD_RALT), 1);
  EXPECT_EQ(host_keymap_match_event(HOTKEY_DISPLAY_PERF, SDLK_F, SDL_SCANCODE_F, 0), 0) << "the file replaces";
  // An empty value keeps the default too. SDL_KMOD_ALT sets the left and right bits together,
  // which still counts as one group.
  EXPECT_EQ(host_keymap_match_event(HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_ALT), 1);
  // The unknown name before F9 is skipped without losing the rest of the list.
  EXPECT_EQ(host_keymap_match_event(HOTKEY_SAVE_STATE_MENU, SDLK_F9, SDL_SCANCODE_F9, 0), 1);
  EXPECT_EQ(label(HOTKEY_DISPLAY_PERF), "Ctrl+Alt+G");
  // With two bindings, Shift+Space and Tab, the label shows the first.
  EXPECT_EQ(label(HOTKEY_TURBO), "Shift+SPACE");

  load_keymap(dir, "[KeyMap]\nTurbo = none\n");
  EXPECT_EQ(host_keymap_match_event(HOTKEY_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, 0), 1) << "Turbo = none keeps Tab";
  host_keymap_load((dir.path() / "missing.ini").string().c_str());
  EXPECT_EQ(host_keymap_match_event(HOTKEY_DISPLAY_PERF, SDLK_F, SDL_SCANCODE_F, 0), 1);
  host_keymap_load(nullptr);
}

TEST(HotkeyMap, UnknownKeyNamesAreReported) {
  TempDir dir;
  // Capture starts before the load because the report is printed while the file is read. The
  // comparison is exact: one line, naming the key without its Ctrl+ prefix.
  testing::internal::CaptureStderr();
  load_keymap(dir, "[KeyMap]\nTurbo = Ctrl+Nope\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_keymap: unknown key 'Nope'\n");
  host_keymap_load(nullptr);
}

// The values are characters the file format also uses. "Scanlines = =" must split at the first
// equals sign, "[" must not open a section, ";" must not start a comment, and the plus in "Keypad
// +" belongs to the key name.
TEST(HotkeyMap, LabelsOfPunctuationAndLongNames) {
  TempDir dir;
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"'", "APOS"},       {"Keypad +", "KEYPAD +"}, {"=", "EQUAL"},  {"[", "LBRK"},
      {"\\", "BSLH"}, {"`", "GRAVE"},         {"/", "SLASH"},  {"Shift+;", "Shift+SEMI"},
      {"Alt+[", "Alt+LBRK"},
  };
  for (const Case& c : cases) {
    load_keymap(dir, std::string("[KeyMap]\nScanlines = ") + c.value + "\n");
    EXPECT_EQ(label(HOTKEY_SCANLINES), c.want) << c.value;
  }
  // Room for three characters and the terminator, so "Alt+RETURN" is cut to "Alt".
  char small[4];
  host_keymap_load(nullptr);
  EXPECT_STREQ(host_keymap_label(HOTKEY_FULLSCREEN, small, sizeof small), "Alt");
  host_keymap_load(nullptr);
}

}  // namespace

#include "host/frame_diag.h"
#include "host/host_osd.h"
#include "host/savestate_menu_loop.h"
#include "host/vblank_host.h"
#include "state/psx_rewind.h"

namespace {

// The key-down steps of the frame's event loop: which hotkey acts, and which ignore repeats.
TEST(HotkeyOrder, EachHotkeyReachesItsActionOnce) {
  host_keymap_load(nullptr);
  // Gives the rewind code its way to show messages; the F8 row expects one on screen.
  psx_rewind_set_frontend_hooks(host_osd_push, host_keymap_label);
  struct Case {
    SDL_Keycode key;
    SDL_Scancode sc;
    uint16_t mod;
    bool repeat;
    const char* out;
    bool toast;
  } cases[] = {
      {SDLK_F7, SDL_SCANCODE_F7, 0, false, "", false},  // opens the save-state menu
      {SDLK_F7, SDL_SCANCODE_F7, 0, true, "", false},
      {SDLK_F8, SDL_SCANCODE_F8, 0, false, "", true},  // rewind is off here: says so
      {SDLK_F8, SDL_SCANCODE_F8, 0, true, "", false},
      {SDLK_F8, SDL_SCANCODE_F8, SDL_KMOD_LCTRL, false, "", false},
      {SDLK_F, SDL_SCANCODE_F, 0, false, "", true},  // the FPS readout: "FPS readout on"
      {SDLK_F, SDL_SCANCODE_F, SDL_KMOD_RCTRL, false, "", true},  // Ctrl+F: full screen, not the readout
      {SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, false, "", true},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, true, "", false},  // a held repeat toggles once
      {SDLK_RETURN, SDL_SCANCODE_RETURN, 0, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(SDL_GetKeyName(c.key)) + (c.repeat ? " (repeat)" : "") + " mod " +
                 std::to_string(c.mod));
    // Clears the message of the row before. Otherwise the toast from F8 would still be up for its
    // repeat, which expects none.
    host_osd_reset();
    testing::internal::CaptureStdout();
    vblank_host_key_down(c.key, c.sc, c.mod, c.repeat);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    // Only the return value matters here, 1 while a message is showing, so the three outputs are
    // passed as null.
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), c.toast ? 1 : 0);
    // The menu's open state outlives the row, so it is checked and closed at once. The repeat row
    // is left out, as a held F7 is not meant to open it again.
    if (c.key == SDLK_F7 && !c.repeat) {
      EXPECT_EQ(savestate_menu_open, 1);
      EXPECT_EQ(savestate_menu_open_key, int32_t(SDLK_F7));
      savestate_menu_key_down(SDLK_ESCAPE, 0, false);  // closed again for the cases after it
      EXPECT_EQ(savestate_menu_open, 0);
    }
  }
  host_osd_reset();
  frame_diag_reset_for_tests();  // the readout F switched on
}

}  // namespace
