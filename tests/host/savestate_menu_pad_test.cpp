// The save-state menu driven from an SDL virtual gamepad (player 1): the pad binding that opens
// the menu does not close it while still held, only after a release and a new press; a held
// direction moves one slot at once and then one every 160 ms; the face buttons load and
// cancel; and the modal loop returns once the menu has closed, with the input guard set.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/config_merge.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/pad_input.h"
#include "host/savestate_menu_loop.h"
#include "state/savestate_menu.h"
#include "virtual_pad.h"
#include "osd_toast.h"

namespace {

class MenuPad : public testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    host_keymap_load(nullptr);
    saved_binding_ = g_hotkey_pad_save_state_menu;
    g_hotkey_pad_save_state_menu = 2040;  // the default: Back + right shoulder
    for (PlayerInput& p : g_players) p = PlayerInput{};
    g_players[0].device = PLAYER_DEVICE_GAMEPAD;
    g_players[1].device = PLAYER_DEVICE_NONE;
    pad.attach("virtual menu pad", 7);
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_players[0].joystick_id, int32_t(pad.id));
    savestate_menu_open = 0;
    savestate_menu_slot = 0;
    psx_savestate_menu_set_state(0, 0);
    settle();
    host_osd_reset();
  }
  void TearDown() override {
    release_all();
    settle();
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, 0);
    host_osd_reset();
    close_controller();
    pad.detach();
    g_hotkey_pad_save_state_menu = saved_binding_;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    SDL_Quit();
  }
  void release_all() {
    for (int i = 0; i < SDL_GAMEPAD_BUTTON_COUNT; ++i) pad.button(SDL_GamepadButton(i), false);
    for (int i = 0; i < SDL_GAMEPAD_AXIS_COUNT; ++i) pad.axis(SDL_GamepadAxis(i), 0);
    SDL_UpdateGamepads();
  }
  // Forgets the edge memory of both the VBlank toggle and the loop's navigation: nothing held.
  void settle() {
    release_all();
    const uint8_t open = savestate_menu_open;
    savestate_menu_poll_toggle_buttons();
    savestate_menu_open = 1;
    savestate_menu_poll_nav(0);
    savestate_menu_open = open;
    psx_savestate_menu_set_state(open, savestate_menu_slot);
  }
  void hold_toggle(bool down) {
    pad.button(SDL_GAMEPAD_BUTTON_BACK, down);
    pad.button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, down);
    SDL_UpdateGamepads();
  }
  VirtualPad pad;
  int32_t saved_binding_ = 0;
};

TEST_F(MenuPad, ToggleOpensAndClosesOnlyAfterARelease) {
  hold_toggle(true);
  savestate_menu_poll_toggle_buttons();  // the VBlank's toggle: a press edge opens
  ASSERT_EQ(savestate_menu_open, 1);
  EXPECT_EQ(savestate_menu_ignore_toggle_release, 1);
  EXPECT_EQ(savestate_menu_open_key, 0);
  for (uint32_t t = 100; t <= 500; t += 100) savestate_menu_poll_nav(t);
  EXPECT_EQ(savestate_menu_open, 1) << "still held from the opening press";
  hold_toggle(false);
  savestate_menu_poll_nav(600);
  EXPECT_EQ(savestate_menu_open, 1);
  EXPECT_EQ(savestate_menu_ignore_toggle_release, 0) << "released once";
  host_osd_reset();
  hold_toggle(true);
  savestate_menu_poll_nav(700);
  EXPECT_EQ(savestate_menu_open, 0) << "a new press closes";
  EXPECT_EQ(osd_toast_pixels(), osd_toast_of("Save states closed", 800));
  // Back in the VBlank work with the binding still down: no new edge, the menu stays closed.
  savestate_menu_poll_toggle_buttons();
  EXPECT_EQ(savestate_menu_open, 0);
  // Released and pressed again between VBlanks: it opens; another edge there closes it.
  hold_toggle(false);
  savestate_menu_poll_toggle_buttons();
  hold_toggle(true);
  savestate_menu_poll_toggle_buttons();
  EXPECT_EQ(savestate_menu_open, 1);
  hold_toggle(false);
  savestate_menu_poll_toggle_buttons();
  hold_toggle(true);
  savestate_menu_poll_toggle_buttons();
  EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(MenuPad, HeldDirectionMovesAtOnceThenEvery160Ms) {
  enum Input { NONE, DOWN, UP, LEFT_AND_RIGHT, STICK_RIGHT, STICK_LEFT, STICK_AT_THRESHOLD };
  struct Step {
    uint32_t now;
    Input in;
    int slot;
  } const steps[] = {
      {1000, DOWN, 1},  // a press moves at once
      {1100, DOWN, 1},
      {1159, DOWN, 1},
      {1160, DOWN, 2},  // 160 ms after the last step
      {1319, DOWN, 2},
      {1320, DOWN, 3},
      {1330, NONE, 3},            // released: the held direction is forgotten
      {1331, UP, 2},              // a new press moves at once
      {1340, DOWN, 3},            // so does a change of direction
      {1350, LEFT_AND_RIGHT, 3},  // right wins over left: still +1, held, not yet due
      {1500, LEFT_AND_RIGHT, 4},
      {1510, NONE, 4},
      {1520, STICK_LEFT, 3},
      {1530, NONE, 3},
      {1540, STICK_RIGHT, 4},
      {1550, NONE, 4},
      {1560, STICK_AT_THRESHOLD, 4},  // 16000 is not past the threshold
  };
  savestate_menu_open = 1;
  savestate_menu_slot = 0;
  psx_savestate_menu_set_state(1, 0);
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "at " << s.now << " ms");
    release_all();
    switch (s.in) {
      case NONE:
        break;
      case DOWN:
        pad.button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
        break;
      case UP:
        pad.button(SDL_GAMEPAD_BUTTON_DPAD_UP, true);
        break;
      case LEFT_AND_RIGHT:
        pad.button(SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
        pad.button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true);
        break;
      case STICK_RIGHT:
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 16001);
        break;
      case STICK_LEFT:
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, -16001);
        break;
      case STICK_AT_THRESHOLD:
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 16000);
        break;
    }
    SDL_UpdateGamepads();
    savestate_menu_poll_nav(s.now);
    EXPECT_EQ(savestate_menu_slot, s.slot);
    EXPECT_EQ(psx_savestate_menu_selected_slot(), s.slot);
  }
  // Up from the first slot wraps to the last.
  release_all();
  savestate_menu_poll_nav(2000);
  savestate_menu_slot = 0;
  pad.button(SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  SDL_UpdateGamepads();
  savestate_menu_poll_nav(2010);
  EXPECT_EQ(savestate_menu_slot, 11);
}

TEST_F(MenuPad, SouthLoadsAnEmptySlotWithAToastAndEastCancels) {
  savestate_menu_open = 1;
  savestate_menu_slot = 4;
  psx_savestate_menu_set_state(1, 4);
  pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_UpdateGamepads();
  savestate_menu_poll_nav(100);
  EXPECT_EQ(osd_toast_pixels(), osd_toast_of("Slot 5 is empty", 1200));
  EXPECT_EQ(savestate_menu_open, 1) << "an empty slot keeps the menu open";
  host_osd_reset();
  savestate_menu_poll_nav(200);
  EXPECT_TRUE(osd_toast_pixels().empty()) << "held: no second press";
  release_all();
  pad.button(SDL_GAMEPAD_BUTTON_EAST, true);
  SDL_UpdateGamepads();
  savestate_menu_poll_nav(300);
  EXPECT_EQ(savestate_menu_open, 0);
  EXPECT_EQ(osd_toast_pixels(), osd_toast_of("Save states closed", 800));
}

TEST_F(MenuPad, LoopReturnsOnceClosedAndSetsTheInputGuard) {
  savestate_menu_open_with(SDLK_F7);
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = SDLK_ESCAPE;
  ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
  const uint32_t before = uint32_t(SDL_GetTicks());
  savestate_menu_run_loop();
  const uint32_t after = uint32_t(SDL_GetTicks());
  EXPECT_EQ(savestate_menu_open, 0);
  EXPECT_GE(g_savestate_input_guard_min_until, before + 90);
  EXPECT_LE(g_savestate_input_guard_min_until, after + 90);
  EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
}

}  // namespace
