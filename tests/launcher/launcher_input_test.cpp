// Gamepad polling against SDL's virtual gamepads (no display needed): which pads are listed and
// opened, the at-rest test and button mask, and the gyroscope switched on, read and off.
#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/host/virtual_pad.h"

namespace {

class LauncherInput : public testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
  }
  void TearDown() override {
    launcher_input_shutdown();
    for (VirtualPad& p : pads_) p.detach();
    SDL_Quit();
  }
  void attach(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "virtual pad " + std::to_string(i);
      pads_[i].attach(name.c_str(), uint16_t(i + 1));
    }
  }
  // Whether the launcher holds the pad open (the test itself opens only joysticks).
  static bool opened(const VirtualPad& p) { return SDL_GetGamepadFromID(p.id) != nullptr; }
  int poll(int capacity, int want_gyro = 0) {
    return launcher_input_poll(out_, capacity, want_gyro);
  }

  std::array<VirtualPad, 9> pads_;
  LauncherPad out_[LAUNCHER_INPUT_MAX_PADS + 2];
};

TEST_F(LauncherInput, NineAttachedListEight) {
  attach(9);
  ASSERT_EQ(poll(10), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(out_[i].instance_id, pads_[i].id);
    EXPECT_EQ(std::string(out_[i].name), "virtual pad " + std::to_string(i));
    EXPECT_EQ(std::string(out_[i].guid), pads_[i].guid());
    EXPECT_EQ(std::string(out_[i].guid).size(), 32u);
    EXPECT_EQ(out_[i].gyro_valid, 0);
    EXPECT_TRUE(opened(pads_[i])) << i;
  }
  EXPECT_FALSE(opened(pads_[8]));

  // A smaller capacity closes the pads beyond it.
  ASSERT_EQ(poll(2), 2);
  EXPECT_TRUE(opened(pads_[0]));
  EXPECT_TRUE(opened(pads_[1]));
  for (int i = 2; i < 9; ++i) EXPECT_FALSE(opened(pads_[i])) << i;

  launcher_input_shutdown();
  EXPECT_FALSE(opened(pads_[0]));
}

TEST_F(LauncherInput, NewPadWaitsForAFreeSlot) {
  attach(9);
  ASSERT_EQ(poll(8), 8);
  pads_[2].detach();
  ASSERT_EQ(poll(8), 8);  // the ninth takes the eighth record, but every slot is still held
  EXPECT_EQ(out_[7].instance_id, pads_[8].id);
  EXPECT_FALSE(opened(pads_[8]));
  ASSERT_EQ(poll(8), 8);
  EXPECT_TRUE(opened(pads_[8]));
}

TEST_F(LauncherInput, NothingToPoll) {
  EXPECT_EQ(poll(8), 0);
  attach(1);
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
  EXPECT_EQ(poll(0), 0);
  EXPECT_FALSE(opened(pads_[0]));
  ASSERT_EQ(poll(8), 1);
  pads_[0].detach();
  EXPECT_EQ(poll(8), 0);
  EXPECT_EQ(launcher_input_gamepad_at_rest(int32_t(out_[0].instance_id)), 1);
}

TEST_F(LauncherInput, AtRestAndButtonMask) {
  attach(1);
  ASSERT_EQ(poll(8), 1);
  VirtualPad& pad = pads_[0];
  const int32_t id = int32_t(pad.id);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  struct Case {
    SDL_GamepadAxis axis;
    int16_t value;
    int32_t at_rest;
  } cases[] = {
      {SDL_GAMEPAD_AXIS_LEFTX, 7999, 1},  {SDL_GAMEPAD_AXIS_LEFTX, 8000, 0},
      {SDL_GAMEPAD_AXIS_LEFTY, -7999, 1}, {SDL_GAMEPAD_AXIS_LEFTY, -8000, 0},
      {SDL_GAMEPAD_AXIS_RIGHTX, 8000, 0}, {SDL_GAMEPAD_AXIS_RIGHTY, -8000, 0},
  };
  for (const Case& c : cases) {
    pad.axis(c.axis, c.value);
    SDL_UpdateGamepads();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.at_rest) << c.axis << " at " << c.value;
    pad.axis(c.axis, 0);
  }
  // A trigger rests at its low end: it must stay at 7999 or below of its 0..32767.
  SDL_Gamepad* g = SDL_GetGamepadFromID(pad.id);
  ASSERT_NE(g, nullptr);
  const auto trigger_at = [&](int raw) {
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, int16_t(raw));
    SDL_UpdateGamepads();
    return SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFT_TRIGGER);
  };
  EXPECT_EQ(trigger_at(-32768), 0);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  // The lowest joystick value that SDL reports as a trigger of 8000 or more.
  int lo = -32768, hi = 32767;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (trigger_at(mid) >= 8000)
      hi = mid;
    else
      lo = mid + 1;
  }
  ASSERT_EQ(trigger_at(lo - 1), 7999);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  ASSERT_EQ(trigger_at(lo), 8000);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);

  pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  pad.button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true);
  SDL_UpdateGamepads();
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id),
            (1u << SDL_GAMEPAD_BUTTON_SOUTH) | (1u << SDL_GAMEPAD_BUTTON_DPAD_RIGHT));
  pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
  pad.button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, false);
  SDL_UpdateGamepads();
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);

  // A pad that is not open is at rest and holds nothing.
  EXPECT_EQ(launcher_input_gamepad_at_rest(id + 1000), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
}

TEST_F(LauncherInput, GyroscopeOnReadAndOff) {
  pads_[0].gyro = true;
  attach(2);  // the second pad has no gyroscope
  ASSERT_EQ(poll(8, 1), 2);
  ASSERT_EQ(pads_[0].sensor_switches, std::vector<bool>{true});
  pads_[0].send_gyro(0.25f, -0.5f, 1.75f);
  SDL_UpdateGamepads();
  ASSERT_EQ(poll(8, 1), 2);
  EXPECT_EQ(out_[0].gyro_valid, 1);
  EXPECT_FLOAT_EQ(out_[0].gyro_rate, 1.75f);
  EXPECT_EQ(out_[1].gyro_valid, 0);

  ASSERT_EQ(poll(8, 0), 2);
  EXPECT_EQ(out_[0].gyro_valid, 0);
  EXPECT_EQ(pads_[0].sensor_switches, (std::vector<bool>{true, false}));

  ASSERT_EQ(poll(8, 1), 2);
  EXPECT_EQ(pads_[0].sensor_switches, (std::vector<bool>{true, false, true}));
  launcher_input_shutdown();
  EXPECT_EQ(pads_[0].sensor_switches, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
