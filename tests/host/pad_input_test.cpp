// Pads from SDL virtual gamepads (no hardware): buttons and sticks reach the controller port,
// a second gamepad goes to player 2, a GUID given in capitals finds its pad, the keyboard
// bindings press buttons on both pads, the pad hotkey codes, rumble reaching the device, and
// the save-state input guard, and what the rewind strip takes from the keys and pads.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "disc_fixtures.h"
#include "devices/sio_state.h"
#include "host/config_merge.h"
#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/pad_input.h"
#include "host/psx_keybinds.h"
#include "host/rewind_loop.h"
#include "host/vblank_host.h"
#include "state/psx_rewind.h"
#include "state/psx_rewind_state.h"
#include "virtual_pad.h"

namespace {

bool s_keys[SDL_SCANCODE_COUNT];
const bool* fake_keys(void) { return s_keys; }

class VirtualGamepads : public testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    std::fill(std::begin(s_keys), std::end(s_keys), false);
    pad_input_set_keyboard_source(fake_keys);
    // The default gamepad map and key bindings, whatever earlier tests read.
    testing::internal::CaptureStdout();
    controller_map_load_input_ini(dir.path().string());
    testing::internal::GetCapturedStdout();
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    sio_init();
    g_offline_pad_count = 2;
    for (PlayerInput& p : g_players) p = PlayerInput{};
    g_players[0].device = g_players[1].device = PLAYER_DEVICE_GAMEPAD;
    g_players[0].deadzone = g_players[1].deadzone = 3277;
    controller_deadzone = 3277;
    a.attach("virtual pad A", 1);
    b.attach("virtual pad B", 2);
  }
  void TearDown() override {
    close_controller();
    a.detach();
    b.detach();
    pad_input_set_keyboard_source(nullptr);
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    SDL_Quit();
  }
  void sample() {
    SDL_UpdateGamepads();
    sample_pad_into_sio();
  }
  // Player 1 on the keyboard, player 2 unplugged (the opened-controller lines are dropped).
  static void keyboard_player_alone() {
    g_players[0].device = PLAYER_DEVICE_KEYBOARD;
    g_players[1].device = PLAYER_DEVICE_NONE;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
  }
  disc_fixtures::TempDir dir;
  VirtualPad a, b;
};

TEST_F(VirtualGamepads, ButtonsAndSticksReachThePortAndTheSecondPadIsPlayerTwo) {
  testing::internal::CaptureStdout();
  refresh_player_devices();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "psxtrelvik runtime: opened controller for slot: virtual pad A\n"
            "psxtrelvik runtime: opened controller for slot: virtual pad B\n");
  EXPECT_EQ(g_players[0].joystick_id, int32_t(a.id));
  EXPECT_EQ(g_players[1].joystick_id, int32_t(b.id));
  EXPECT_EQ(std::string(g_players[1].guid), b.guid()) << "the opened pad's GUID replaces the wanted one";
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  EXPECT_EQ(sio_get_pad_connected(1), 1);

  a.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  a.button(SDL_GAMEPAD_BUTTON_START, true);
  a.axis(SDL_GAMEPAD_AXIS_LEFTX, 16384);
  a.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 30000);
  b.button(SDL_GAMEPAD_BUTTON_EAST, true);
  b.button(SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  sample();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~(0x4000 | 0x0008 | 0x0200)));
  EXPECT_EQ(sio_get_pad_buttons_slot(1), uint16_t(0xFFFF & ~(0x2000 | 0x0010)));
  uint8_t st[4];
  sio_get_pad_sticks(0, st);
  EXPECT_EQ(st[0], 184) << "left X from (16384, 0) with dead zone 3277";
  EXPECT_EQ(st[1], 128);
  sio_get_pad_sticks(1, st);
  EXPECT_EQ(st[0], 128);

  // Digital: the left stick presses the D-pad instead of moving the stick bytes.
  g_players[0].pad_mode = 2;
  a.axis(SDL_GAMEPAD_AXIS_LEFTX, 0);
  a.axis(SDL_GAMEPAD_AXIS_LEFTY, -20000);
  sample();
  EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0x0010, 0) << "left stick up is D-pad up";
  sio_get_pad_sticks(0, st);
  EXPECT_EQ(st[1], 128);
  g_players[0].pad_mode = 1;
  sample();
  EXPECT_NE(sio_get_pad_buttons_slot(0) & 0x0010, 0) << "analog: the stick presses nothing";
  sio_get_pad_sticks(0, st);
  EXPECT_LT(st[1], 128);
}

TEST_F(VirtualGamepads, UpperCaseGuidInTheSettingsFindsItsPad) {
  std::string wanted = b.guid();
  for (char& c : wanted) c = char(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(wanted, b.guid()) << "the GUID text has letters";
  std::snprintf(g_players[0].guid, sizeof g_players[0].guid, "%s", wanted.c_str());
  g_players[1].device = PLAYER_DEVICE_NONE;
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_players[0].joystick_id, int32_t(b.id)) << "not the first pad, the one named";
  EXPECT_EQ(sio_get_pad_connected(1), 0);

  // Unplugging a pad that no player holds closes nothing; the player's own pad is given up.
  close_controller();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].joystick_id, -1);
}

TEST_F(VirtualGamepads, KeyboardBindingsPressTheSameButtonOnBothPads) {
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  s_keys[SDL_SCANCODE_X] = true;  // cross in the default bindings
  sample();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~0x4000));
  EXPECT_EQ(sio_get_pad_buttons_slot(1), uint16_t(0xFFFF & ~0x4000));
}

TEST_F(VirtualGamepads, KeyboardPlayerIsDigitalAndNonePlayerIsNotWritten) {
  keyboard_player_alone();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  sio_set_pad_state_slot(1, 0x1234);
  s_keys[SDL_SCANCODE_LEFT] = true;
  sample();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~0x0080));
  EXPECT_EQ(sio_get_pad_analog(0), 0) << "a keyboard player's pad is digital";
  EXPECT_EQ(sio_get_pad_connected(1), 0);
}

// A key chord a hotkey takes is the hotkey's only: it never also presses a pad button, also
// while it is let go in another order, and neither do the modifier keys of the chord. Keys
// held with other modifiers than a binding's are no hotkey and reach the pad.
TEST_F(VirtualGamepads, HotkeyChordsNeverReachThePad) {
  keyboard_player_alone();
  // Besides the defaults: hotkeys on keys that are also pad bindings (cross X, circle S,
  // select Right Shift).
  const std::string ini = (dir / "config.ini").string();
  FILE* f = std::fopen(ini.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("[KeyMap]\nTurbo = Shift+Space\nScanlines = Ctrl+X\nDisplayPerf = S\n", f);
  std::fclose(f);

  constexpr uint16_t kIdle = 0xFFFF, kStart = 0xFFFF & ~0x0008, kSelect = 0xFFFF & ~0x0001;
  constexpr uint16_t kCross = 0xFFFF & ~0x4000, kCircle = 0xFFFF & ~0x2000;
  struct Step {
    std::vector<SDL_Scancode> held;
    uint16_t word;
  };
  struct Case {
    const char* name;
    bool custom;  // the config.ini above, else the default hotkeys
    std::vector<Step> steps;
  } const cases[] = {
      {"Return alone is Start", false, {{{SDL_SCANCODE_RETURN}, kStart}}},
      {"Alt+Return is full screen only", false,
       {{{SDL_SCANCODE_LALT}, kIdle}, {{SDL_SCANCODE_LALT, SDL_SCANCODE_RETURN}, kIdle}}},
      {"right Alt too", false, {{{SDL_SCANCODE_RALT, SDL_SCANCODE_RETURN}, kIdle}}},
      {"Alt let go first: Return stays the hotkey's until released", false,
       {{{SDL_SCANCODE_LALT, SDL_SCANCODE_RETURN}, kIdle},
        {{SDL_SCANCODE_RETURN}, kIdle},
        {{}, kIdle},
        {{SDL_SCANCODE_RETURN}, kStart}}},
      {"Ctrl+Alt+Return is no hotkey", false,
       {{{SDL_SCANCODE_LCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_RETURN}, kStart}}},
      {"Alt+X is no hotkey", false, {{{SDL_SCANCODE_LALT, SDL_SCANCODE_X}, kCross}}},
      {"Right Shift alone is Select", true, {{{SDL_SCANCODE_RSHIFT}, kSelect}}},
      {"Shift+Space takes its Shift", true, {{{SDL_SCANCODE_RSHIFT, SDL_SCANCODE_SPACE}, kIdle}}},
      {"Ctrl+X is scanlines, not cross", true, {{{SDL_SCANCODE_RCTRL, SDL_SCANCODE_X}, kIdle}}},
      {"X alone is cross", true, {{{SDL_SCANCODE_X}, kCross}}},
      {"S is the performance display, not circle", true, {{{SDL_SCANCODE_S}, kIdle}}},
      {"Shift+S is no hotkey: circle", true, {{{SDL_SCANCODE_LSHIFT, SDL_SCANCODE_S}, kCircle}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_keymap_load(c.custom ? ini.c_str() : nullptr);
    std::fill(std::begin(s_keys), std::end(s_keys), false);
    sample();  // nothing held: nothing taken from an earlier case
    for (size_t i = 0; i < c.steps.size(); ++i) {
      std::fill(std::begin(s_keys), std::end(s_keys), false);
      for (SDL_Scancode k : c.steps[i].held) s_keys[k] = true;
      sample();
      EXPECT_EQ(sio_get_pad_buttons_slot(0), c.steps[i].word) << "step " << i;
    }
  }
  host_keymap_load(nullptr);
}

TEST_F(VirtualGamepads, PadHotkeyCodes) {
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  struct Case {
    int32_t code;
    std::vector<SDL_GamepadButton> buttons;
    int16_t axis0;
    int want;
  } cases[] = {
      {1272, {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_RIGHT_STICK}, 0, 1},
      {1272, {SDL_GAMEPAD_BUTTON_BACK}, 0, 0},
      {2040, {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER}, 0, 1},
      {1005, {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_WEST}, 0, 1},
      {1005, {SDL_GAMEPAD_BUTTON_SOUTH}, 0, 0},
      {7, {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_START}, 0, 1},
      {7, {SDL_GAMEPAD_BUTTON_START}, 0, 0},
      {101, {SDL_GAMEPAD_BUTTON_BACK}, 16001, 1},
      {101, {SDL_GAMEPAD_BUTTON_BACK}, 16000, 0},
      {100, {SDL_GAMEPAD_BUTTON_BACK}, -16001, 1},
      {101, {}, 20000, 0},
      {0, {SDL_GAMEPAD_BUTTON_BACK}, 0, 0},
      {50, {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_SOUTH}, 0, 0},
      {-3, {SDL_GAMEPAD_BUTTON_BACK}, 0, 0},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < SDL_GAMEPAD_BUTTON_COUNT; ++i) a.button(SDL_GamepadButton(i), false);
    for (SDL_GamepadButton btn : c.buttons) a.button(btn, true);
    a.axis(SDL_GAMEPAD_AXIS_LEFTX, c.axis0);
    SDL_UpdateGamepads();
    EXPECT_EQ(hotkey_pad_binding_down(c.code), c.want) << "code " << c.code;
  }
  close_controller();
  EXPECT_EQ(hotkey_pad_binding_down(1272), 0) << "no open gamepad";
}

TEST_F(VirtualGamepads, RumbleReachesTheDevice) {
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  update_controller_rumble();  // levels become known: both 0, nothing sent
  EXPECT_TRUE(a.rumble.empty());
  g_sio_pads.rumble_large[0] = 255;
  g_sio_pads.rumble_small[0] = 0;
  update_controller_rumble();
  update_controller_rumble();  // renewed; SDL passes an unchanged level on only once
  ASSERT_EQ(a.rumble.size(), 1u);
  EXPECT_EQ(a.rumble[0].low, 65535);
  EXPECT_EQ(a.rumble[0].high, 0);
  g_sio_pads.rumble_small[0] = 1;
  g_sio_pads.rumble_large[0] = 0x10;
  update_controller_rumble();
  EXPECT_EQ(a.rumble.back().low, 0x10 * 257);
  EXPECT_EQ(a.rumble.back().high, 0xFFFF);
  g_sio_pads.rumble_small[0] = g_sio_pads.rumble_large[0] = 0;
  update_controller_rumble();
  update_controller_rumble();
  ASSERT_EQ(a.rumble.size(), 3u) << "one stop call, then nothing";
  EXPECT_EQ(a.rumble.back().low, 0);
  EXPECT_TRUE(b.rumble.empty());

  // A pad that refuses is reported once.
  b.refuse_rumble = true;
  g_sio_pads.rumble_large[1] = 200;
  testing::internal::CaptureStderr();
  update_controller_rumble();
  update_controller_rumble();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("psxtrelvik runtime: controller for slot 2 rejected rumble: "), 0u) << err;
  EXPECT_EQ(err.find("rejected", err.find("rejected") + 1), std::string::npos) << err;

  // Closing a running pad stops it first.
  g_sio_pads.rumble_large[0] = 100;
  update_controller_rumble();
  const size_t before = a.rumble.size();
  close_controller();
  ASSERT_EQ(a.rumble.size(), before + 1);
  EXPECT_EQ(a.rumble.back().low, 0);
  g_sio_pads.rumble_large[0] = g_sio_pads.rumble_large[1] = 0;
}

TEST_F(VirtualGamepads, SaveStateGuardHoldsBothSlotsIdleUntilReleased) {
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  const uint32_t now = uint32_t(SDL_GetTicks());
  g_savestate_input_guard_min_until = now - 1;  // past the minimum
  g_savestate_input_guard_max_until = now + 600000;
  s_keys[SDL_SCANCODE_RETURN] = true;  // start in the default bindings, and a menu key
  a.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  sample();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
  s_keys[SDL_SCANCODE_RETURN] = false;
  sample();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "the pad's button is still held";
  a.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
  sample();
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u) << "released: the guard ends";
  a.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  sample();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~0x4000));

  // Past the longest guard a held key no longer holds the game back.
  a.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
  const uint32_t later = uint32_t(SDL_GetTicks());
  g_savestate_input_guard_min_until = later - 700;
  g_savestate_input_guard_max_until = later - 1;
  s_keys[SDL_SCANCODE_RETURN] = true;
  sample();
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~0x0008)) << "Return is start again";

  // Before the shortest guard even released inputs keep the slots idle.
  s_keys[SDL_SCANCODE_RETURN] = false;
  a.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  g_savestate_input_guard_min_until = later + 600000;
  g_savestate_input_guard_max_until = later + 700000;
  sample();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
  EXPECT_NE(g_savestate_input_guard_max_until, 0u);
}

int32_t s_policy_calls = 0;
ControllerPolicyInput s_policy_seen{};
int32_t s_policy_answer = 2;
int32_t policy(const ControllerPolicyInput* in) {
  ++s_policy_calls;
  s_policy_seen = *in;
  return s_policy_answer;
}

TEST_F(VirtualGamepads, ModPolicyDecidesTheMode) {
  g_mod_controller_policy[0] = {policy, 2, 0};
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sio_get_pad_analog(0), 0) << "presented in the policy's initial mode";
  a.axis(SDL_GAMEPAD_AXIS_LEFTX, 20000);
  a.button(SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
  s_policy_answer = 2;
  sample();
  EXPECT_EQ(s_policy_seen.size, 48u);
  EXPECT_EQ(s_policy_seen.player, 1u);
  EXPECT_EQ(s_policy_seen.slot, 0u);
  EXPECT_EQ(s_policy_seen.base_mode, 1u);
  EXPECT_EQ(s_policy_seen.left_stick_active, 1u);
  EXPECT_EQ(s_policy_seen.dpad_active, 1u);
  EXPECT_EQ(s_policy_seen.provisional_word, uint32_t(0xFFFF & ~0x0080));
  EXPECT_GT(s_policy_seen.sticks[0], 128u);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~(0x0080 | 0x0020))) << "digital: stick right is D-pad right";
  s_policy_answer = 7;
  testing::internal::CaptureStderr();
  sample();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "psxtrelvik: mod controller policy returned invalid mode 7 (player 1)\n");
  g_mod_controller_policy[0] = ModControllerPolicy{};
}

TEST_F(VirtualGamepads, UnpluggingOnlyAPlayersPadClosesThePads) {
  testing::internal::CaptureStdout();
  refresh_player_devices();
  VirtualPad c;
  c.attach("virtual pad C", 3);
  vblank_host_event_loop();  // C's arrival: both players already hold a pad
  c.detach();
  vblank_host_event_loop();
  EXPECT_EQ(g_players[0].joystick_id, int32_t(a.id)) << "a pad no player holds closes nothing";
  EXPECT_EQ(g_players[1].joystick_id, int32_t(b.id));

  // Player 1's pad goes: both are closed, then each player takes the next free pad.
  const SDL_JoystickID b_id = b.id;
  a.detach();
  vblank_host_event_loop();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_players[0].joystick_id, int32_t(b_id));
  EXPECT_EQ(g_players[1].gamepad, nullptr) << "no pad left for player 2";
  EXPECT_EQ(g_players[1].joystick_id, -1);
}

// PSX_DEV_INPUT is read once per process, so each value runs in a fresh child process.
void developer_switch_child(VirtualPad& pad, const char* value) {
  setenv("PSX_DEV_INPUT", value, 1);
  g_players[0].device = g_players[1].device = PLAYER_DEVICE_NONE;
  refresh_player_devices();
  sio_set_pad_state_slot(0, 0x1234);
  s_keys[SDL_SCANCODE_X] = true;  // player 1's cross
  pad.button(SDL_GAMEPAD_BUTTON_EAST, true);
  SDL_UpdateGamepads();
  sample_pad_into_sio();
  const uint16_t w = sio_get_pad_buttons_slot(0);
  std::exit(w == uint16_t(0xFFFF & ~(0x4000 | 0x2000)) ? 1 : w == 0x1234 ? 2 : 3);
}

TEST_F(VirtualGamepads, DeveloperSwitchFeedsSlotZeroFromEveryInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{" On ", true}, {"yes", true}, {"1", true}, {"TRUE", true}, {"0", false}, {"off", false}, {"2", false}};
  for (const Case& c : cases) {
    // On: player 1 has no device, yet slot 0 takes the keyboard bindings and every gamepad.
    // Off: the slot is not written at all.
    EXPECT_EXIT(developer_switch_child(b, c.value), testing::ExitedWithCode(c.on ? 1 : 2), "") << '"' << c.value << '"';
  }
}

// ---- The rewind strip's inputs ----

std::string nav_text(const RewindNav& n) {
  std::string t;
  if (n.left) t += "left ";
  if (n.right) t += "right ";
  if (n.accept) t += "accept ";
  if (n.cancel) t += "cancel ";
  return t;
}

RewindNav rewind_nav_now() {
  SDL_UpdateGamepads();
  RewindNav n = rewind_nav_from(s_keys, rewind_player1_pad_word(s_keys));
  rewind_nav_add_gamepad(&n, g_players[0].gamepad);
  return n;
}

TEST_F(VirtualGamepads, RewindStripTakesKeysAndTheKeyboardPlayersButtons) {
  keyboard_player_alone();
  struct Case {
    SDL_Scancode key;
    const char* want;
  } cases[] = {
      {SDL_SCANCODE_LEFT, "left "},     {SDL_SCANCODE_RIGHT, "right "},    {SDL_SCANCODE_RETURN, "accept "},
      {SDL_SCANCODE_SPACE, "accept "},  {SDL_SCANCODE_Z, "accept "},       {SDL_SCANCODE_A, "accept "},
      {SDL_SCANCODE_ESCAPE, "cancel "}, {SDL_SCANCODE_BACKSPACE, "cancel "}, {SDL_SCANCODE_B, "cancel "},
      // X is also player 1's cross: both, and the strip lets cancel win.
      {SDL_SCANCODE_X, "accept cancel "},
      {SDL_SCANCODE_S, "cancel "},       // circle
      {SDL_SCANCODE_Y, "cancel "},       // R3
      {SDL_SCANCODE_RSHIFT, "cancel "},  // select
      {SDL_SCANCODE_UP, ""},
  };
  for (const Case& c : cases) {
    std::fill(std::begin(s_keys), std::end(s_keys), false);
    s_keys[c.key] = true;
    EXPECT_EQ(nav_text(rewind_nav_now()), c.want) << SDL_GetScancodeName(c.key);
  }
  g_players[0].device = PLAYER_DEVICE_NONE;
  EXPECT_EQ(rewind_player1_pad_word(s_keys), 0xFFFF);
}

TEST_F(VirtualGamepads, RewindStripTakesTheGamepadAndItsBindingClosesIt) {
  testing::internal::CaptureStdout();
  refresh_player_devices();
  testing::internal::GetCapturedStdout();
  struct Case {
    std::vector<SDL_GamepadButton> buttons;
    int16_t x;
    const char* want;
  } cases[] = {
      {{SDL_GAMEPAD_BUTTON_DPAD_LEFT}, 0, "left "},
      {{SDL_GAMEPAD_BUTTON_DPAD_RIGHT}, 0, "right "},
      {{}, -16001, "left "},
      {{}, -16000, ""},
      {{}, 16001, "right "},
      {{SDL_GAMEPAD_BUTTON_SOUTH}, 0, "accept "},
      {{SDL_GAMEPAD_BUTTON_EAST}, 0, "cancel "},  // circle
      {{SDL_GAMEPAD_BUTTON_BACK}, 0, "cancel "},  // select
      {{SDL_GAMEPAD_BUTTON_RIGHT_STICK}, 0, "cancel "},
      {{SDL_GAMEPAD_BUTTON_WEST}, 0, ""},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < SDL_GAMEPAD_BUTTON_COUNT; ++i) a.button(SDL_GamepadButton(i), false);
    for (SDL_GamepadButton btn : c.buttons) a.button(btn, true);
    a.axis(SDL_GAMEPAD_AXIS_LEFTX, c.x);
    EXPECT_EQ(nav_text(rewind_nav_now()), c.want) << "x " << c.x;
  }
  a.axis(SDL_GAMEPAD_AXIS_LEFTX, 0);

  // The rewind binding (Back + right stick click) opens the strip on its press edge; inside
  // the strip the same buttons are cancel once they were released and pressed again.
  unsetenv("PSX_REWIND");
  psx_rewind_set_enabled(1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_rewind_configure(1, 0x80010000u), 1);
  testing::internal::GetCapturedStderr();
  g_hotkey_pad_rewind = 1272;
  auto press = [&](bool down) {
    a.button(SDL_GAMEPAD_BUTTON_BACK, down);
    a.button(SDL_GAMEPAD_BUTTON_RIGHT_STICK, down);
    SDL_UpdateGamepads();
  };
  press(false);
  rewind_poll_toggle_buttons();
  EXPECT_EQ(psx_rewind_is_open(), 0);
  press(true);
  rewind_poll_toggle_buttons();
  EXPECT_EQ(psx_rewind_is_open(), 1);
  rewind_poll_toggle_buttons();
  EXPECT_EQ(psx_rewind_is_open(), 1) << "held: no second toggle";
  RewindNav n = rewind_nav_now();
  psx_rewind_nav_held(n.left, n.right, n.accept, n.cancel, 100);
  EXPECT_EQ(psx_rewind_is_open(), 1) << "still held from opening: no edge";
  press(false);
  n = rewind_nav_now();
  psx_rewind_nav_held(n.left, n.right, n.accept, n.cancel, 110);
  press(true);
  n = rewind_nav_now();
  psx_rewind_nav_held(n.left, n.right, n.accept, n.cancel, 120);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  psx_rewind_shutdown();
}

// The loop itself, with keys that change from one pass to the next: Left on the second pass,
// Return on the fourth. It steps back once, accepts, and guards the pads on the way out; the
// rewind hotkey pressed inside it closes the strip without a load.
int s_pass = 0;
const bool* scripted_keys(void) {
  ++s_pass;
  std::fill(std::begin(s_keys), std::end(s_keys), false);
  if (s_pass == 2) s_keys[SDL_SCANCODE_LEFT] = true;
  if (s_pass == 4) s_keys[SDL_SCANCODE_RETURN] = true;
  return s_keys;
}

TEST_F(VirtualGamepads, RewindLoopStepsBackAcceptsAndGuardsThePads) {
  host_keymap_load(nullptr);
  unsetenv("PSX_REWIND");
  psx_rewind_set_enabled(1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_rewind_configure(1, 0x80010000u), 1);
  testing::internal::GetCapturedStderr();
  psx_rewind_detail::Run& r = psx_rewind_detail::run();
  for (uint32_t i = 0; i < 3; ++i) r.ticks[i] = 100 + i;
  r.count = 3;
  ASSERT_EQ(psx_rewind_toggle(), 1);
  s_pass = 0;
  pad_input_set_keyboard_source(scripted_keys);
  const uint32_t before = uint32_t(SDL_GetTicks());
  rewind_run_loop();
  EXPECT_EQ(s_pass, 4);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_detail::strip().load_pending, 1);
  EXPECT_EQ(psx_rewind_detail::strip().load_tick, 101u);
  EXPECT_GE(g_savestate_input_guard_min_until, before + 90);
  EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);

  psx_rewind_detail::strip().load_pending = 0;
  ASSERT_EQ(psx_rewind_toggle(), 1);
  pad_input_set_keyboard_source(fake_keys);
  std::fill(std::begin(s_keys), std::end(s_keys), false);
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = SDLK_F8;
  e.key.scancode = SDL_SCANCODE_F8;
  e.key.down = true;
  ASSERT_TRUE(SDL_PushEvent(&e));
  rewind_run_loop();
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_detail::strip().load_pending, 0);
  psx_rewind_shutdown();
}

}  // namespace
