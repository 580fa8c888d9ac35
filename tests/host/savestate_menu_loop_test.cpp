// The save-state menu's keyboard rules: slot keys, wrapping, the opening key ignored until it
// is released, the empty-slot toast, and Shift+Enter saving where Enter alone loads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/pad_input.h"
#include "host/savestate_menu_loop.h"
#include "state/savestate.h"
#include "state/savestate_menu.h"
#include "osd_toast.h"

namespace {

// Each test begins with the menu open on slot 0 and 0 as the opening key, so no real key is being
// ignored. The open flag, the slot, the published menu state and the toast all belong to the
// process, so TearDown clears what a later test could trip over.
class MenuKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    host_keymap_load(nullptr);
    savestate_menu_slot = 0;
    savestate_menu_open_with(0);
    host_osd_reset();
  }
  void TearDown() override {
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, 0);
    host_osd_reset();
  }
};

TEST_F(MenuKeys, SlotKeysAndWrapping) {
  // Slots count from 0 while the keys read like a keyboard row: 1 is slot 0, 9 is slot 8, 0 is
  // slot 9, then minus and equals give 10 and 11. Left and up step back, right and down step
  // forward, modulo 12: 11 + 1 gives 0, and 0 - 1 gives 11.
  struct Case {
    int from;
    SDL_Keycode key;
    int to;
  } cases[] = {
      {4, SDLK_1, 0},     {0, SDLK_9, 8},      {0, SDLK_0, 9},    {0, SDLK_MINUS, 10},
      {0, SDLK_EQUALS, 11}, {0, SDLK_LEFT, 11}, {0, SDLK_UP, 11},  {11, SDLK_RIGHT, 0},
      {11, SDLK_DOWN, 0}, {5, SDLK_RIGHT, 6},
  };
  for (const Case& c : cases) {
    savestate_menu_slot = c.from;
    EXPECT_EQ(savestate_menu_key_down(c.key, 0, false), 1) << SDL_GetKeyName(c.key);
    EXPECT_EQ(savestate_menu_slot, c.to) << SDL_GetKeyName(c.key) << " from " << c.from;
    // The handler must also publish the move, so the menu state reports the same slot as the
    // host's variable.
    EXPECT_EQ(psx_savestate_menu_selected_slot(), c.to);
    EXPECT_EQ(savestate_menu_open, 1);
  }
  // A fresh press of right would give slot 4; the repeat returns 0 for not handled and leaves 3.
  savestate_menu_slot = 3;
  EXPECT_EQ(savestate_menu_key_down(SDLK_RIGHT, 0, true), 0) << "repeats are ignored";
  EXPECT_EQ(savestate_menu_slot, 3);
}

TEST_F(MenuKeys, OpeningKeyIsIgnoredUntilReleased) {
  // SetUp opened the menu without a key, so it is closed and opened again with F7 as the key to
  // ignore.
  savestate_menu_open = 0;
  savestate_menu_open_with(SDLK_F7);
  EXPECT_EQ(savestate_menu_key_down(SDLK_F7, 0, false), 0);
  EXPECT_EQ(savestate_menu_open, 1) << "the opening press, seen again before its key-up";
  savestate_menu_key_up(SDLK_F7);
  EXPECT_EQ(savestate_menu_key_down(SDLK_F7, 0, false), 1);
  EXPECT_EQ(savestate_menu_open, 0);
  EXPECT_EQ(osd_toast_pixels(), osd_toast_of("Save states closed"));
  for (SDL_Keycode close : {SDLK_ESCAPE, SDLK_BACKSPACE}) {
    // Opening with 0 leaves nothing to wait for, so the first press of either key closes.
    savestate_menu_open_with(0);
    savestate_menu_key_down(close, 0, false);
    EXPECT_EQ(savestate_menu_open, 0) << SDL_GetKeyName(close);
  }
}

// Requests stay queued in this process's save-state module, so they are made in a child.
TEST_F(MenuKeys, SubmitSavesLoadsOrToastsAnEmptySlot) {
  // A failed expectation inside the child would not reach the parent, so each check sets its own
  // bit in the exit status: 20, for example, means that checks 4 and 16 both failed.
  EXPECT_EXIT(
      {
        char tmpl[] = "/tmp/menu_keys_XXXXXX";
        if (!mkdtemp(tmpl)) _exit(10);
        savestate_set_disc_scope(0);
        savestate_configure(tmpl, 1, 0x80010000u, "openbios", 0);
        int bad = 0;
        // L on an empty slot: the toast, the menu stays open, nothing queued.
        savestate_menu_slot = 2;
        savestate_menu_open_with(0);
        savestate_menu_key_down(SDLK_L, 0, false);
        const std::vector<uint32_t> got = osd_toast_pixels();
        if (got.empty() || got != osd_toast_of("Slot 3 is empty")) bad |= 1;
        if (!savestate_menu_open || savestate_pending()) bad |= 2;
        // Shift+Enter saves and closes without a toast.
        host_osd_reset();
        savestate_menu_key_down(SDLK_RETURN, SDL_KMOD_LSHIFT, false);
        char status[160];
        savestate_status_json(status, sizeof status);
        if (savestate_menu_open || !savestate_pending() ||
            std::string(status).find("\"last_op\":\"save\",\"last_slot\":2") == std::string::npos)
          bad |= 4;
        if (!osd_toast_pixels().empty()) bad |= 8;
        // Enter alone loads an existing slot, with the input guard set.
        char path[600];
        savestate_slot_path(4, path, sizeof path);
        std::ofstream(path) << "x";
        savestate_menu_slot = 4;
        savestate_menu_open_with(0);
        g_savestate_input_guard_max_until = 0;
        savestate_menu_key_down(SDLK_RETURN, 0, false);
        savestate_status_json(status, sizeof status);
        if (savestate_menu_open || std::string(status).find("\"last_op\":\"load\",\"last_slot\":4") ==
                                       std::string::npos)
          bad |= 16;
        if (g_savestate_input_guard_max_until == 0) bad |= 32;
        std::filesystem::remove_all(tmpl);
        _exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
