// The game's own readers load what the launcher wrote: keybinds.ini through the keyboard
// bindings, input.ini through the gamepad map, config.ini [KeyMap] through the hotkey map.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "binds_files.h"
#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/psx_keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"

using binds_files::Scratch;

namespace {

// Finds the game's row by key name, because the launcher's input index need not be the same
// number. An unknown name gives -1, which callers must rule out before using it as a row.
int host_row(const char* key) {
  for (int r = 0; r < psx_keybinds_button_count(); ++r)
    if (std::strcmp(psx_keybinds_button_name(r), key) == 0) return r;
  return -1;
}

TEST(BindsFrontEnd, KeyboardBindings) {
  Scratch dir;
  const std::string path = dir.file("keybinds.ini");
  // The launcher counts players from 0 and the game from 1, so player 3 written here is read back
  // below as player 4. The last two arguments are the slot (0 main, 1 alternative) and the key
  // code, where 0 unbinds.
  rui_psx_binds_init(path.c_str());
  rui_psx_binds_set_slot(path.c_str(), 0, 6, 0, 44);    // cross: Space
  rui_psx_binds_set_slot(path.c_str(), 0, 6, 1, 513);   // ... or Mouse1
  rui_psx_binds_set_slot(path.c_str(), 3, 21, 0, 229);  // player 4's rs_down: Right Shift
  rui_psx_binds_set_slot(path.c_str(), 1, 15, 0, 0);    // player 2's select unbound

  // The loader's console output is captured and dropped to keep the test log short.
  testing::internal::CaptureStdout();
  psx_keybinds_init(dir.path().c_str());
  testing::internal::GetCapturedStdout();
  for (uint32_t p = 0; p < PSX_BINDS_PLAYERS; ++p) {
    for (uint32_t i = 0; i < PSX_BINDS_INPUTS; ++i) {
      const int row = host_row(kPsxKbKeyName[i]);
      ASSERT_GE(row, 0) << kPsxKbKeyName[i];
      EXPECT_EQ(uint32_t(psx_keybinds_get_button(int(p) + 1, row)),
                rui_psx_binds_get_slot(path.c_str(), p, i, 0))
          << "player " << p + 1 << " " << kPsxKbKeyName[i];
      EXPECT_EQ(uint32_t(psx_keybinds_get_button_alt(int(p) + 1, row)),
                rui_psx_binds_get_slot(path.c_str(), p, i, 1))
          << "player " << p + 1 << " " << kPsxKbKeyName[i];
    }
  }
  // The loop only shows that both readers agree, which would also hold if both had missed a write.
  // These fixed codes prove that the values set above reached the file.
  EXPECT_EQ(psx_keybinds_get_button(1, host_row("cross")), 44);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, host_row("cross")), 513);
  EXPECT_EQ(psx_keybinds_get_button(4, host_row("rs_down")), 229);
}

TEST(BindsFrontEnd, GamepadMap) {
  Scratch dir;
  const std::string path = dir.file("input.ini");
  const std::string guid = "030000005e0400008e02000001000000";
  rui_psx_pad_binds_init(path.c_str());
  // After the input index come the kind of source (1 button, 2 axis, 0 none), its SDL number and,
  // for an axis, the direction: input 16 is the right stick's Y axis towards negative.
  rui_psx_pad_binds_set(path.c_str(), guid.c_str(), 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
  rui_psx_pad_binds_set(path.c_str(), guid.c_str(), 9, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1);
  rui_psx_pad_binds_set(path.c_str(), guid.c_str(), 16, 2, SDL_GAMEPAD_AXIS_RIGHTY, -1);
  rui_psx_pad_binds_set(path.c_str(), guid.c_str(), 7, 0, 0, 0);
  rui_psx_pad_binds_rename(path.c_str(), guid.c_str(), "Living room");

  testing::internal::CaptureStdout();
  controller_map_load_input_ini(dir.path().string());
  testing::internal::GetCapturedStdout();
  const auto it = controller_maps_by_guid.find(guid);
  ASSERT_NE(it, controller_maps_by_guid.end());
  for (int i = 0; i < PSX_BINDS_INPUTS; ++i) {
    // The launcher's own text for the input is run through the game's parser, so the two sides are
    // compared as source lists and not as spelling.
    char entry[PSX_PAD_ENTRY_SIZE];
    rui_psx_pad_binds_label(path.c_str(), guid.c_str(), i, entry, sizeof entry);
    const bool cleared = i == 7;  // the label falls back to the default; the file says none
    const PsxButtonMap* e = nullptr;
    for (const PsxButtonMap& m : it->second)
      if (std::strcmp(m.name, kPsxKbKeyName[i]) == 0) e = &m;
    // Fatal, because the next check reads through the pointer, which stays null when the map has
    // no entry of that name.
    ASSERT_NE(e, nullptr) << kPsxKbKeyName[i];
    EXPECT_EQ(e->sources, cleared ? std::vector<ControllerSource>{} : parse_source_list(entry))
        << kPsxKbKeyName[i] << " = " << entry;
  }
  EXPECT_EQ(controller_map[6].sources.size(), 1u);  // the global mapping is still its default
}

TEST(BindsFrontEnd, Hotkeys) {
  Scratch dir;
  const std::string path = dir.file("config.ini");
  // The file starts with the hotkey only as a commented-out line and with another section after
  // it, so the writer has to place its entries between existing text.
  binds_files::write_text(path, "[KeyMap]\n# Fullscreen = F11\n[Video]\nscale = 2\n");
  auto m = std::make_unique<LauncherModel>();
  // Setting a hotkey takes no path, so the file must be named first; it is let go again before the
  // game reads it.
  launcher_binds_keep_paths(path.c_str(), nullptr);
  launcher_binds_set_hotkey(m.get(), 0, SDLK_RETURN, SDL_KMOD_LALT);
  launcher_binds_set_hotkey(m.get(), 4, SDLK_F1, SDL_KMOD_LCTRL | SDL_KMOD_RSHIFT);
  launcher_binds_set_hotkey(m.get(), 15, SDLK_F9, 0);
  launcher_binds_keep_paths(nullptr, nullptr);

  host_keymap_load(path.c_str());
  EXPECT_EQ(host_keymap_match(HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_KMOD_LALT), 1);
  EXPECT_EQ(host_keymap_match(HOTKEY_FULLSCREEN, SDLK_RETURN, 0), 0);
  // The side of a modifier does not matter: left Ctrl with right Shift was stored, and right Ctrl
  // with left Shift must match. The old keys, Tab here and F7 below, must no longer trigger their
  // actions.
  EXPECT_EQ(host_keymap_match(HOTKEY_TURBO, SDLK_F1, SDL_KMOD_RCTRL | SDL_KMOD_LSHIFT), 1);
  EXPECT_EQ(host_keymap_match(HOTKEY_TURBO, SDLK_TAB, 0), 0);
  EXPECT_EQ(host_keymap_match(HOTKEY_SAVE_STATE_MENU, SDLK_F9, 0), 1);
  EXPECT_EQ(host_keymap_match(HOTKEY_SAVE_STATE_MENU, SDLK_F7, 0), 0);
}

}  // namespace
