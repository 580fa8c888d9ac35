// The controller screen's operations on the model: input sources and the pad mode that follows
// them, deadzone, mouse and gyro ranges, the skip-launcher confirmation, button, assist, hotkey
// and camera captures with what they store, map-all, the binding resets and the labels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

namespace {

// A PlayStation host with per-player pad modes, the mouse, gyro and two assist actions.
std::unique_ptr<LauncherModel> psx_model() {
  // make_unique value-initialises the model, and the tests lean on that: fields such as kb_binds,
  // pad_binds and the capture flags are expected to read 0 when nothing has stored into them.
  auto m = std::make_unique<LauncherModel>();
  m->profile = &kSystemProfilePsx;
  m->pad_modes_offered = 1;
  // Needed for a source change to move the pad mode; with 0 here the mode stays as it was, which
  // the "fixed pad mode" row checks.
  m->per_player_pad_mode = 1;
  m->mouse_offered = 1;
  m->motion_offered = 1;
  m->assist_offered = 1;
  // Only assist actions 0 and 1 can be armed for capture with this count; the capture table uses
  // action 2 as the first one refused.
  m->assist_count = 2;
  return m;
}

// ---- Sources and pad modes ----

TEST(LauncherInputSource, SetSourceAndThePadModeRule) {
  // One call of launcher_model_set_source and the whole state it must leave. The player passed and
  // the player checked are separate fields because an index outside 0..7 is held to the nearest
  // end, so 9 lands on index 7 and -3 on index 0.
  struct Case {
    const char* name;
    const LauncherSystemProfile* profile;
    uint8_t per_player;
    int32_t player;
    int32_t source;
    const char* pad_name;
    const char* guid;
    int32_t want_player;  // where it lands
    int32_t want_source;
    int32_t want_id;
    const char* want_name;
    const char* want_guid;
    // 7 is none of the modes the rule writes, so a 7 afterwards proves that the mode was left
    // alone.
    int32_t want_mode;  // from a start mode of 7
  };
  const std::string long_name(100, 'n');
  const std::string long_guid(60, 'g');
  // The expected cuts are one character short of 64 and 40, which leaves room for the terminating
  // zero. Both source strings are longer than that, so the row fails if a copy overruns or loses
  // its terminator.
  const std::string cut_name(63, 'n');
  const std::string cut_guid(39, 'g');
  // With no modes listed by the family, a keyboard gives mode 2 and a gamepad mode 1, while none
  // changes nothing. A family that lists its own modes, as Genesis does, is left alone, and a
  // missing family follows the PlayStation rule. Source 5 is held to 2, but the pad's id, name and
  // GUID are stored only when the caller passed exactly 2.
  const Case cases[] = {
      {"player 3 to the keyboard", &kSystemProfilePsx, 1, 2, 1, "Pad", "abc", 2, 1, 0, "", "", 2},
      {"player 1 to a gamepad", &kSystemProfilePsx, 1, 0, 2, "Pad", "abc", 0, 2, 42, "Pad", "abc",
       1},
      {"no pad name", &kSystemProfilePsx, 1, 1, 2, nullptr, nullptr, 1, 2, 42, "Gamepad", "", 1},
      {"long name and GUID cut", &kSystemProfilePsx, 1, 1, 2, long_name.c_str(), long_guid.c_str(),
       1, 2, 42, cut_name.c_str(), cut_guid.c_str(), 1},
      {"none leaves the mode", &kSystemProfilePsx, 1, 0, 0, "Pad", "abc", 0, 0, 0, "", "", 7},
      {"source 5 is a gamepad without its pad", &kSystemProfilePsx, 1, 0, 5, "Pad", "abc", 0, 2, 0,
       "", "", 1},
      {"source -1 is none", &kSystemProfilePsx, 1, 0, -1, "Pad", "abc", 0, 0, 0, "", "", 7},
      {"player 9 is player 8", &kSystemProfilePsx, 1, 9, 1, nullptr, nullptr, 7, 1, 0, "", "", 2},
      {"player -3 is player 1", &kSystemProfilePsx, 1, -3, 1, nullptr, nullptr, 0, 1, 0, "", "", 2},
      {"fixed pad mode", &kSystemProfilePsx, 0, 0, 1, nullptr, nullptr, 0, 1, 0, "", "", 7},
      {"family with pad modes", &kSystemProfileGenesis, 1, 0, 1, nullptr, nullptr, 0, 1, 0, "", "",
       7},
      {"no family", nullptr, 1, 0, 1, nullptr, nullptr, 0, 1, 0, "", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = psx_model();
    m->profile = c.profile;
    m->per_player_pad_mode = c.per_player;
    for (int32_t& mode : m->settings.player_pad_mode) mode = 7;
    // Stale pad data goes in first, so that the rows for keyboard and none show the id, name and
    // GUID being cleared and not merely never set.
    m->pad_instance_id[c.want_player] = 99;
    std::strcpy(m->pad_name[c.want_player], "old");
    std::strcpy(m->settings.pad_guid[c.want_player], "old");

    launcher_model_set_source(m.get(), c.player, c.source, 42, c.pad_name, c.guid);
    EXPECT_EQ(m->settings.player_source[c.want_player], c.want_source);
    EXPECT_EQ(m->pad_instance_id[c.want_player], c.want_id);
    EXPECT_STREQ(m->pad_name[c.want_player], c.want_name);
    EXPECT_STREQ(m->settings.pad_guid[c.want_player], c.want_guid);
    EXPECT_EQ(m->settings.player_pad_mode[c.want_player], c.want_mode);
  }
  // Calls on a null model carry no expectation here or in the later tests; they pass by returning
  // without touching memory.
  launcher_model_set_source(nullptr, 0, 1, 0, nullptr, nullptr);
}

// Cycling steps none, keyboard, gamepad and round again, applying the same pad mode rule as
// set_source. Unlike set_source it does not clear the stored pad, so a player who passes through
// none and keyboard finds the same pad on returning to gamepad.
TEST(LauncherInputSource, CycleKeepsThePad) {
  auto m = psx_model();
  launcher_model_set_source(m.get(), 1, 2, 5, "Pad", "abc");
  const int32_t want_source[] = {0, 1, 2, 0};
  // The start is gamepad with mode 1, so the first step to none still shows 1. Keyboard then
  // writes 2, gamepad writes 1, and the last step to none keeps that 1.
  const int32_t want_mode[] = {1, 2, 1, 1};  // none leaves the mode
  for (int i = 0; i < 4; ++i) {
    launcher_model_cycle_player_src(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[1], want_source[i]) << i;
    EXPECT_EQ(m->settings.player_pad_mode[1], want_mode[i]) << i;
  }
  EXPECT_EQ(m->pad_instance_id[1], 5);
  EXPECT_STREQ(m->settings.pad_guid[1], "abc");
  m->settings.player_source[1] = -5;  // a stored value out of range comes back onto the cycle
  launcher_model_cycle_player_src(m.get(), 1);
  // One step on from -5 is -4, which is 2 modulo 3. The C++ remainder of -4 by 3 is -1, so the
  // wrap has to bring negative results back into 0..2.
  EXPECT_EQ(m->settings.player_source[1], 2);
  launcher_model_cycle_player_src(nullptr, 0);
}

// A pad mode is taken only if modes are offered, the host allows them per player and the family
// and source accept the value; otherwise the old mode stays. On PlayStation a keyboard player may
// only have mode 2, while a gamepad player's value is held to 1..2.
TEST(LauncherInputSource, SetPadMode) {
  struct Case {
    const char* name;
    const LauncherSystemProfile* profile;
    uint8_t offered;
    uint8_t per_player;
    int32_t source;  // of the player acted on
    // Held to 0..1 and not to 0..7 as in set_source: 5 acts on index 1.
    int32_t p;
    int32_t mode;
    int32_t want_player;
    int32_t want_mode;  // from a start mode of 7
  };
  // The keyboard row with mode 3 fixes the order of the checks. If the value were clamped first, 3
  // would become 2 and be accepted; checked first, it is refused and 7 remains. A family with its
  // own list is judged by that list alone, so on Genesis a keyboard player may take mode 1, and 2
  // is refused as past the two listed modes.
  const Case cases[] = {
      {"keyboard player 1 refuses Analog", &kSystemProfilePsx, 1, 1, 1, 0, 1, 0, 7},
      {"keyboard player 1 takes D-Pad", &kSystemProfilePsx, 1, 1, 1, 0, 2, 0, 2},
      {"keyboard refuses 3 before the clamp", &kSystemProfilePsx, 1, 1, 1, 0, 3, 0, 7},
      {"gamepad player takes Analog", &kSystemProfilePsx, 1, 1, 2, 0, 1, 0, 1},
      {"gamepad mode 5 held at 2", &kSystemProfilePsx, 1, 1, 2, 0, 5, 0, 2},
      {"gamepad mode 0 held at 1", &kSystemProfilePsx, 1, 1, 2, 0, 0, 0, 1},
      {"p of 5 is player 2", &kSystemProfilePsx, 1, 1, 2, 5, 1, 1, 1},
      {"p of -4 is player 1", &kSystemProfilePsx, 1, 1, 2, -4, 1, 0, 1},
      {"listed mode", &kSystemProfileGenesis, 1, 1, 1, 0, 1, 0, 1},
      {"unlisted mode", &kSystemProfileGenesis, 1, 1, 1, 0, 2, 0, 7},
      {"not offered", &kSystemProfilePsx, 0, 1, 2, 0, 1, 0, 7},
      {"fixed by the host", &kSystemProfilePsx, 1, 0, 2, 0, 1, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = psx_model();
    m->profile = c.profile;
    m->pad_modes_offered = c.offered;
    m->per_player_pad_mode = c.per_player;
    for (int32_t& mode : m->settings.player_pad_mode) mode = 7;
    // Written straight into the settings, because set_source would also apply the pad mode rule
    // and overwrite the start mode of 7.
    m->settings.player_source[c.want_player] = c.source;
    launcher_model_set_pad_mode(m.get(), c.p, c.mode);
    EXPECT_EQ(m->settings.player_pad_mode[c.want_player], c.want_mode);
  }
  launcher_model_set_pad_mode(nullptr, 0, 1);
}

// The count comes from the player's current pad mode when the family lists modes, else from the
// family, and is 12 when there is no family. Captured binds are stored only below this count, so a
// change here changes which buttons can be bound.
TEST(LauncherInputSource, ActiveButtonCount) {
  auto m = psx_model();
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 24u);
  m->profile = nullptr;
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 12u);
  m->profile = &kSystemProfileGenesis;  // 3-Button (8) and 6-Button (12)
  m->settings.player_pad_mode[0] = 0;
  m->settings.player_pad_mode[1] = 1;
  // The player index is held to 0..1 here too: -1 reads index 0 with its 8 buttons, and 6 reads
  // index 1 with its 12.
  EXPECT_EQ(launcher_model_active_button_count(m.get(), -1), 8u);
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 6), 12u);
  m->settings.player_pad_mode[1] = 9;  // no such mode: the family's count
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 1), 12u);
  EXPECT_EQ(launcher_model_active_button_count(nullptr, 0), 0u);
}

TEST(LauncherInputRange, DeadzoneMouseAndGyro) {
  auto m = psx_model();
  m->settings.player_deadzone[3] = 95;
  // 95 + 10 would be 105 and is held at 100; the next call takes 100 - 250 = -150 up to 0. An
  // index past the end, such as 12, acts on the last player, index 7.
  launcher_model_deadzone_delta(m.get(), 3, 10);
  EXPECT_EQ(m->settings.player_deadzone[3], 100);
  launcher_model_deadzone_delta(m.get(), 3, -250);
  EXPECT_EQ(m->settings.player_deadzone[3], 0);
  launcher_model_deadzone_delta(m.get(), 12, 15);
  EXPECT_EQ(m->settings.player_deadzone[7], 15);

  // The same inputs go through both setters to show their different limits: 0.01 to 0.5 for the
  // mouse and 0.25 to 4.0 for the gyro. So 0.9 is cut to 0.5 for the mouse but stored unchanged
  // for the gyro.
  struct FloatCase {
    float value;
    float want_mouse;
    float want_gyro;
  };
  // NaN must end at the lower limit. Comparisons with NaN are false, so a clamp that only asks
  // "below the minimum" or "above the maximum" would let it through into the settings.
  const FloatCase floats[] = {
      {0.005f, 0.01f, 0.25f}, {0.9f, 0.5f, 0.9f},  {0.2f, 0.2f, 0.25f},
      {9.0f, 0.5f, 4.0f},     {NAN, 0.01f, 0.25f},
  };
  for (const FloatCase& c : floats) {
    SCOPED_TRACE(c.value);
    launcher_model_set_mouse_sensitivity(m.get(), c.value);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, c.want_mouse);
    launcher_model_set_gyro_sensitivity(m.get(), c.value);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, c.want_gyro);
  }
  // 2.0 is inside the gyro's limits, so only the missing motion support can refuse it. The 0.25
  // still there is what the NaN row stored last.
  m->motion_offered = 0;
  launcher_model_set_gyro_sensitivity(m.get(), 2.0f);
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);

  // X is flipped once and Y twice, so X ends on and Y back at its start value; a toggle that only
  // switched on would fail on Y.
  launcher_model_toggle_mouse_invert_x(m.get());
  launcher_model_toggle_mouse_invert_y(m.get());
  launcher_model_toggle_mouse_invert_y(m.get());
  EXPECT_EQ(m->settings.mouse_invert_x, 1);
  EXPECT_EQ(m->settings.mouse_invert_y, 0);

  // Each row is mouse button, action passed and action expected. A negative action such as -9 is
  // stored as -1.
  const int32_t binds[][3] = {{0, 4, 4}, {2, -9, -1}};
  for (const auto& b : binds) {
    launcher_model_set_mouse_bind(m.get(), b[0], b[1]);
    EXPECT_EQ(m->settings.mouse_button_action[b[0]], b[2]);
  }
  // A mouse button outside 0..2 is refused, not held to the nearest one. Clamping would turn
  // button 3 into 2 and -1 into 0 and overwrite their actions with 1; the 6 guards the middle slot
  // in the same way.
  m->settings.mouse_button_action[1] = 6;
  launcher_model_set_mouse_bind(m.get(), 3, 1);
  launcher_model_set_mouse_bind(m.get(), -1, 1);
  EXPECT_EQ(m->settings.mouse_button_action[0], 4);
  EXPECT_EQ(m->settings.mouse_button_action[1], 6);
  EXPECT_EQ(m->settings.mouse_button_action[2], -1);

  launcher_model_deadzone_delta(nullptr, 0, 1);
  launcher_model_set_mouse_sensitivity(nullptr, 0.1f);
  launcher_model_set_gyro_sensitivity(nullptr, 1.0f);
  launcher_model_toggle_mouse_invert_x(nullptr);
  launcher_model_toggle_mouse_invert_y(nullptr);
  launcher_model_set_mouse_bind(nullptr, 0, 1);
}

TEST(LauncherInputSource, MouseMakesPlayerOneAKeyboardPlayer) {
  auto m = psx_model();
  launcher_model_set_source(m.get(), 0, 2, 8, "Pad", "abc");
  // Any value but zero counts as on and is stored as 1. Switching the mouse on also moves player 1
  // to the keyboard by the set_source rule: the pad's id and GUID go, and the pad mode becomes 2.
  launcher_model_set_mouse_source(m.get(), 5);
  EXPECT_EQ(m->settings.player_source[0], 1);
  EXPECT_EQ(m->pad_instance_id[0], 0);
  EXPECT_STREQ(m->settings.pad_guid[0], "");
  EXPECT_EQ(m->settings.player_pad_mode[0], 2);
  EXPECT_EQ(m->settings.mouse_enabled, 1);
  launcher_model_set_mouse_source(m.get(), 0);
  EXPECT_EQ(m->settings.mouse_enabled, 0);

  // Without mouse support the call must do nothing at all. Player 1 is put back on a gamepad
  // first, so that a source wrongly moved to the keyboard would show.
  m->mouse_offered = 0;
  launcher_model_set_source(m.get(), 0, 2, 8, "Pad", "abc");
  launcher_model_set_mouse_source(m.get(), 1);
  EXPECT_EQ(m->settings.player_source[0], 2);
  EXPECT_EQ(m->settings.mouse_enabled, 0);
  launcher_model_set_mouse_source(nullptr, 1);
}

TEST(LauncherInputSource, SkipLauncherNeedsConfirmation) {
  auto m = psx_model();
  // While the setting is off, a request only opens the question; skip_launcher itself is written
  // by the confirm. Cancelling closes the question and leaves the setting at 0.
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->skip_confirm_open, 1);
  EXPECT_EQ(m->settings.skip_launcher, 0);
  launcher_model_skip_cancel(m.get());
  EXPECT_EQ(m->skip_confirm_open, 0);
  EXPECT_EQ(m->settings.skip_launcher, 0);
  launcher_model_request_skip_toggle(m.get());
  launcher_model_skip_confirm(m.get());
  EXPECT_EQ(m->skip_confirm_open, 0);
  EXPECT_EQ(m->settings.skip_launcher, 1);
  launcher_model_request_skip_toggle(m.get());  // switching it off needs no confirmation
  EXPECT_EQ(m->settings.skip_launcher, 0);
  EXPECT_EQ(m->skip_confirm_open, 0);
  launcher_model_request_skip_toggle(nullptr);
  launcher_model_skip_confirm(nullptr);
  launcher_model_skip_cancel(nullptr);
}

// ---- Captures ----

struct CaptureState {
  // A snapshot of the capture flags. The first three describe the button capture: whether it is
  // armed, whether it waits for a pad and not a key, and whether it is for an assist action. The
  // hotkey and camera captures have flags of their own and can stand beside it.
  uint8_t active, from_pad, assist, hotkey, camera;
  int32_t index, slot;
};

CaptureState capture_of(const LauncherModel& m) {
  // The values are matched to the members by position. The five flags share one type, so swapping
  // two here would still compile and make the tables check the wrong flag.
  return {m.capture_active,        m.capture_from_pad, m.capture_is_assist, m.hotkey_capture_active,
          m.camera_capture_active, m.capture_index,    m.capture_slot};
}

void expect_capture(const LauncherModel& m, const CaptureState& w) {
  const CaptureState s = capture_of(m);
  EXPECT_EQ(s.active, w.active);
  EXPECT_EQ(s.from_pad, w.from_pad);
  EXPECT_EQ(s.assist, w.assist);
  EXPECT_EQ(s.hotkey, w.hotkey);
  EXPECT_EQ(s.camera, w.camera);
  // Index and slot mean something only while a button capture is armed. Otherwise they may hold
  // leftovers: a hotkey capture started over a capture of button 3 can leave index 3 behind, so
  // the zeros in such rows are not compared.
  if (w.active) {
    EXPECT_EQ(s.index, w.index);
    EXPECT_EQ(s.slot, w.slot);
  }
}

TEST(LauncherCapture, ArmingAndItsRanges) {
  using Begin = void (*)(LauncherModel*);
  struct Case {
    const char* name;
    const LauncherSystemProfile* profile;
    bool armed_before;  // a key capture of button 3 is armed first
    // A plain function pointer, so the lambdas in the table cannot capture and must do all their
    // work through the model they are given.
    Begin begin;
    CaptureState want;
    // Rows without an armed capture start from 0, so a 1 there was written by the start itself.
    // Where armed_before is set, the 1 was already written by arming button 3.
    uint8_t want_mouse_ok;
  };
  // An index out of range refuses the start and leaves the hotkey and camera flags standing. The
  // limit is the family's button count, so 23 is the last on PlayStation and 11 the last without a
  // family; hotkeys end at 15 and camera actions at 11. A pad start out of range arms nothing new,
  // but turns a key capture that is already armed into a pad capture with its index kept.
  const Case cases[] = {
      {"key capture",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) { launcher_model_begin_capture(m, 23); },
       {1, 0, 0, 0, 0, 23, 0},
       1},
      {"button 24 on psx",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) { launcher_model_begin_capture(m, 24); },
       {0, 0, 0, 1, 1, 0, 0},
       0},
      {"button 12 without a family",
       nullptr,
       false,
       [](LauncherModel* m) { launcher_model_begin_capture(m, 12); },
       {0, 0, 0, 1, 1, 0, 0},
       0},
      {"button 11 without a family",
       nullptr,
       false,
       [](LauncherModel* m) { launcher_model_begin_capture(m, 11); },
       {1, 0, 0, 0, 0, 11, 0},
       1},
      {"negative button",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) { launcher_model_begin_capture(m, -1); },
       {0, 0, 0, 1, 1, 0, 0},
       0},
      {"alternate slot",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) { launcher_model_begin_capture_slot(m, 5, 1); },
       {1, 0, 0, 0, 0, 5, 1},
       1},
      {"slot 2 is the primary",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) { launcher_model_begin_capture_slot(m, 5, 2); },
       {1, 0, 0, 0, 0, 5, 0},
       1},
      {"pad capture",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 7); },
       {1, 1, 0, 0, 0, 7, 0},
       1},
      {"pad capture out of range turns the armed one",
       &kSystemProfilePsx,
       true,
       [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 30); },
       {1, 1, 0, 1, 1, 3, 0},
       1},
      {"pad capture out of range with nothing armed",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 30); },
       {0, 0, 0, 1, 1, 0, 0},
       0},
      {"assist capture keeps the camera capture",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) { launcher_model_begin_assist_capture(m, 1, 9); },
       {1, 1, 1, 0, 1, 1, 0},
       0},
      {"assist action past the count",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) { launcher_model_begin_assist_capture(m, 2, 0); },
       {0, 0, 0, 1, 1, 0, 0},
       0},
      {"assist not offered",
       &kSystemProfilePsx,
       false,
       [](LauncherModel* m) {
         // The table has no column for this flag, so the row clears it just before the start.
         m->assist_offered = 0;
         launcher_model_begin_assist_capture(m, 0, 0);
       },
       {0, 0, 0, 1, 1, 0, 0},
       0},
      {"hotkey capture",
       &kSystemProfilePsx,
       true,
       [](LauncherModel* m) { launcher_model_begin_hk_capture(m, 15); },
       {0, 0, 0, 1, 0, 0, 0},
       1},
      {"hotkey 16",
       &kSystemProfilePsx,
       true,
       [](LauncherModel* m) { launcher_model_begin_hk_capture(m, 16); },
       {1, 0, 0, 1, 1, 3, 0},
       1},
      {"camera capture",
       &kSystemProfilePsx,
       true,
       [](LauncherModel* m) { launcher_model_begin_camera_capture(m, 11); },
       {0, 0, 0, 0, 1, 0, 0},
       1},
      {"camera action 12",
       &kSystemProfilePsx,
       true,
       [](LauncherModel* m) { launcher_model_begin_camera_capture(m, 12); },
       {1, 0, 0, 1, 1, 3, 0},
       1},
      {"camera action -1",
       &kSystemProfilePsx,
       true,
       [](LauncherModel* m) { launcher_model_begin_camera_capture(m, -1); },
       {1, 0, 0, 1, 1, 3, 0},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = psx_model();
    m->profile = c.profile;
    if (c.armed_before) {
      // Arming comes before the two flags below are set, because a successful key start clears
      // both of them.
      launcher_model_begin_capture(m.get(), 3);
    } else {
      m->capture_mouse_ok = 0;
    }
    // The other two kinds stand armed, so that a start shows which flags it clears.
    m->hotkey_capture_active = 1;
    m->camera_capture_active = 1;
    c.begin(m.get());
    expect_capture(*m, c.want);
    EXPECT_EQ(m->capture_mouse_ok, c.want_mouse_ok);
  }
  launcher_model_begin_capture(nullptr, 0);
  launcher_model_begin_capture_slot(nullptr, 0, 1);
  launcher_model_begin_pad_capture(nullptr, 0);
  launcher_model_begin_assist_capture(nullptr, 0, 0);
  launcher_model_begin_hk_capture(nullptr, 0);
  launcher_model_begin_camera_capture(nullptr, 0);
}

TEST(LauncherCapture, StoringWhatWasCaught) {
  using Step = void (*)(LauncherModel*);
  // A caught input is stored only if its kind matches the armed capture: a key during a pad
  // capture, or a pad input during a key capture, is dropped. Assist captures go to the shared
  // assist binds and not to the player's.
  struct Case {
    const char* name;
    Step arm;
    Step store;
    int32_t want_kb;  // kb_binds[config_player][5]
    int32_t want_pad;
    int32_t want_assist_kb;  // assist_kb_binds[1]
    int32_t want_assist_pad;
    uint8_t want_armed;  // storing leaves the capture as it was
  };
  const Case cases[] = {
      {"key into a key capture", [](LauncherModel* m) { launcher_model_begin_capture(m, 5); },
       [](LauncherModel* m) { launcher_model_set_captured_key(m, 44); }, 44, 0, 0, 0, 1},
      {"key during a pad capture", [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 5); },
       [](LauncherModel* m) { launcher_model_set_captured_key(m, 44); }, 0, 0, 0, 0, 1},
      {"pad into a pad capture", [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 5); },
       [](LauncherModel* m) { launcher_model_set_captured_pad(m, 3); }, 0, 3, 0, 0, 1},
      {"pad during a key capture", [](LauncherModel* m) { launcher_model_begin_capture(m, 5); },
       [](LauncherModel* m) { launcher_model_set_captured_pad(m, 3); }, 0, 0, 0, 0, 1},
      {"nothing armed", [](LauncherModel*) {},
       [](LauncherModel* m) { launcher_model_set_captured_key(m, 44); }, 0, 0, 0, 0, 0},
      {"assist key", [](LauncherModel* m) { launcher_model_begin_assist_capture(m, 1, 0); },
       [](LauncherModel* m) { launcher_model_set_captured_key(m, 60); }, 0, 0, 60, 0, 1},
      {"assist pad", [](LauncherModel* m) { launcher_model_begin_assist_capture(m, 1, 1); },
       [](LauncherModel* m) { launcher_model_set_captured_pad(m, 9); }, 0, 0, 0, 9, 1},
      {"past the buttons of a 3-button pad",
       [](LauncherModel* m) {
         m->profile = &kSystemProfileGenesis;
         // The player shown is index 3, but the active count looks up modes for indices 0 and 1
         // only, so 3 is held to 1 and this is the mode that decides the count.
         m->settings.player_pad_mode[1] = 0;
         // Arming button 9 succeeds although the pad has 8 buttons, because starting checks the
         // family's 12. The smaller count is applied on storing, which is why the index is moved
         // by hand afterwards.
         launcher_model_begin_capture(m, 9);
         m->capture_index = 5;  // stored only below the active count of 8
         launcher_model_set_captured_key(m, 1);
         // 8 is the first index past the active buttons. The key 44 stored next must be dropped,
         // so bind 8 stays 0 and bind 5 keeps the 1 stored a moment ago.
         m->capture_index = 8;
       },
       [](LauncherModel* m) { launcher_model_set_captured_key(m, 44); }, 1, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = psx_model();
    // Chooses the row of binds that caught inputs go to, so it is set before the arming step and
    // the store run.
    m->config_player = 3;
    c.arm(m.get());
    c.store(m.get());
    EXPECT_EQ(m->settings.kb_binds[3][5], c.want_kb);
    EXPECT_EQ(m->settings.pad_binds[3][5], c.want_pad);
    EXPECT_EQ(m->settings.assist_kb_binds[1], c.want_assist_kb);
    EXPECT_EQ(m->settings.assist_pad_binds[1], c.want_assist_pad);
    EXPECT_EQ(m->settings.kb_binds[3][8], 0);
    EXPECT_EQ(m->capture_active, c.want_armed);
  }
  // A player shown outside 0..7 stores nothing.
  auto m = psx_model();
  launcher_model_begin_capture(m.get(), 0);
  m->config_player = 8;
  launcher_model_set_captured_key(m.get(), 44);
  m->config_player = -1;
  launcher_model_set_captured_key(m.get(), 44);
  // Every player is checked, since holding 8 to 7 or -1 to 0 would write 44 into the last or the
  // first player's binds.
  for (const auto& player : m->settings.kb_binds) EXPECT_EQ(player[0], 0);
  launcher_model_set_captured_key(nullptr, 1);
  launcher_model_set_captured_pad(nullptr, 1);
}

TEST(LauncherCapture, CancelEndsEveryButtonCapture) {
  auto m = psx_model();
  launcher_model_set_source(m.get(), 0, 2, 1, "Pad", "abc");
  // Map-all with a pad, moved on by one step, gives from_pad, wait_rest and the position values
  // other than 0, so the cancel has something to clear.
  launcher_model_begin_map_all(m.get());
  launcher_model_map_all_advance(m.get());
  // These are raised only after map-all has armed its captures, since a successful button start
  // clears both flags.
  m->camera_capture_active = 1;
  m->hotkey_capture_active = 1;
  launcher_model_cancel_capture(m.get());
  EXPECT_EQ(m->capture_active, 0);
  EXPECT_EQ(m->capture_from_pad, 0);
  EXPECT_EQ(m->capture_is_assist, 0);
  EXPECT_EQ(m->map_all_active, 0);
  EXPECT_EQ(m->map_all_wait_rest, 0);
  EXPECT_EQ(m->map_all_pos, 0);
  EXPECT_EQ(m->camera_capture_active, 1);  // ended by their own cancels
  EXPECT_EQ(m->hotkey_capture_active, 1);
  launcher_model_cancel_hk_capture(m.get());
  launcher_model_cancel_camera_capture(m.get());
  EXPECT_EQ(m->camera_capture_active, 0);
  EXPECT_EQ(m->hotkey_capture_active, 0);
  launcher_model_cancel_capture(nullptr);
  launcher_model_cancel_hk_capture(nullptr);
  launcher_model_cancel_camera_capture(nullptr);
}

// ---- Map-all ----

TEST(LauncherMapAll, GamepadPlayerWalksTheOrder) {
  // The position is the step and the value is the button armed at that step, so step 4 asks for
  // button 16. Each of the 24 buttons occurs exactly once; a repeat would overwrite an earlier
  // bind and leave another button unasked.
  const std::vector<int32_t> want = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                     20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};
  auto m = psx_model();
  // Map-all works on the player shown, so the pad with its GUID has to be given to this same index
  // for the captures to wait for a pad.
  m->config_player = 2;
  launcher_model_set_source(m.get(), 2, 2, 7, "Pad", "0300abcd");
  launcher_model_begin_map_all(m.get());
  std::vector<int32_t> armed;
  for (int step = 0; step < 24; ++step) {
    SCOPED_TRACE(step);
    // ASSERT and not EXPECT: if the walk ended early, the later steps would only record leftover
    // indices.
    ASSERT_EQ(m->map_all_active, 1);
    EXPECT_EQ(m->capture_active, 1);
    EXPECT_EQ(m->capture_from_pad, 1);
    EXPECT_EQ(m->map_all_pos, step);
    // The first capture may take an input at once. After each advance to a further pad capture the
    // flag is 1, which tells the caller to wait until the pad is at rest before it accepts the
    // next input.
    EXPECT_EQ(m->map_all_wait_rest, step == 0 ? 0 : 1);
    armed.push_back(m->capture_index);
    // Storing comes before the advance, because the advance moves capture_index on to the next
    // button. The value differs at each step, so the check after the loop can tell which step
    // wrote which bind: step 4 must leave 104 in button 16.
    launcher_model_set_captured_pad(m.get(), 100 + step);
    m->map_all_wait_rest = 0;  // as the screens do once the pad is at rest
    launcher_model_map_all_advance(m.get());
  }
  EXPECT_EQ(armed, want);
  EXPECT_EQ(m->map_all_active, 0);
  EXPECT_EQ(m->map_all_wait_rest, 0);
  EXPECT_EQ(m->map_all_pos, 0);
  EXPECT_EQ(m->capture_active, 0);
  EXPECT_EQ(m->capture_from_pad, 0);
  for (int step = 0; step < 24; ++step) EXPECT_EQ(m->settings.pad_binds[2][want[step]], 100 + step);

  launcher_model_map_all_advance(m.get());  // ended: nothing more
  EXPECT_EQ(m->capture_active, 0);
  // The screens' shared order table must agree with the walk, so a change to the order has to be
  // made in both the table and this list.
  EXPECT_EQ(std::vector<int32_t>(kPsxGamepadBindOrder, kPsxGamepadBindOrder + 24), want);
}

TEST(LauncherMapAll, KeyboardPlayersAndOtherFamilies) {
  // A gamepad source without a GUID maps keys, and never waits for a pad at rest.
  auto m = psx_model();
  m->config_player = 1;
  // A null GUID is stored as empty, and map-all takes the pad path only for a gamepad source with
  // a GUID.
  launcher_model_set_source(m.get(), 1, 2, 7, "Pad", nullptr);
  launcher_model_begin_map_all(m.get());
  EXPECT_EQ(m->capture_from_pad, 0);
  launcher_model_map_all_advance(m.get());
  EXPECT_EQ(m->capture_index, 1);
  EXPECT_EQ(m->capture_from_pad, 0);
  EXPECT_EQ(m->map_all_wait_rest, 0);

  // Only the PlayStation family maps all.
  auto snes = psx_model();
  // Refusal leaves both the map-all and the capture flag at 0. A missing family is refused as
  // well, although the pad mode rule treats it like PlayStation.
  snes->profile = &kSystemProfileSnes;
  launcher_model_begin_map_all(snes.get());
  EXPECT_EQ(snes->map_all_active, 0);
  EXPECT_EQ(snes->capture_active, 0);
  auto none = psx_model();
  none->profile = nullptr;
  launcher_model_begin_map_all(none.get());
  EXPECT_EQ(none->map_all_active, 0);

  // A family without buttons starts map-all but arms nothing of its own.
  const LauncherSystemProfile bare = {.system_id = "psx"};
  auto b = psx_model();
  b->profile = &bare;
  launcher_model_set_source(b.get(), 0, 2, 7, "Pad", "abc");
  // Armed by hand, as begin_capture would refuse any index for a family without buttons. Map-all's
  // own start is refused for the same reason, so index 9 survives, but the pad start still turns
  // this capture into a pad capture.
  b->capture_active = 1;
  b->capture_index = 9;
  launcher_model_begin_map_all(b.get());
  EXPECT_EQ(b->map_all_active, 1);
  EXPECT_EQ(b->capture_index, 9);
  EXPECT_EQ(b->capture_from_pad, 1);
  launcher_model_map_all_advance(b.get());  // input 1 is past its buttons: the pad keeps it
  EXPECT_EQ(b->capture_index, 9);
  EXPECT_EQ(b->map_all_wait_rest, 1);
  launcher_model_begin_map_all(nullptr);
  launcher_model_map_all_advance(nullptr);
}

// ---- Resets ----

TEST(LauncherBindingReset, PlayerAndAssistDefaults) {
  struct Case {
    const char* name;
    uint8_t assist_offered;
    uint8_t defaults_available;
    bool want_player_reset;
    bool want_assist_reset;
  };
  // The two resets have different conditions. The player reset needs both the defaults and the
  // assist support, so "no assist" leaves the player's binds at 1 even with defaults available.
  // The assist reset needs only the assist support, so it still runs without defaults.
  const Case cases[] = {
      {"both", 1, 1, true, true},
      {"no defaults", 1, 0, false, true},
      {"no assist", 0, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = psx_model();
    m->assist_offered = c.assist_offered;
    m->defaults_available = c.defaults_available;
    for (int i = 0; i < 24; ++i) {
      // Every default differs by index, so a copy shifted by one button or taken from the wrong
      // device is caught: button 23 must come back as 223 and pad button 0 as 300.
      m->settings_defaults.kb_binds[4][i] = 200 + i;
      m->settings_defaults.pad_binds[4][i] = 300 + i;
      m->settings.kb_binds[4][i] = 1;
      m->settings.pad_binds[4][i] = 1;
      // Player index 5 is not reset. Its 1 must survive, which shows that the reset stays within
      // the row asked for.
      m->settings.kb_binds[5][i] = 1;
    }
    for (int i = 0; i < 8; ++i) {
      // The assist defaults sit on the model itself and not in settings_defaults, which is why
      // their reset does not depend on defaults_available.
      m->assist_kb_defaults[i] = 40 + i;
      m->assist_pad_defaults[i] = 50 + i;
      m->settings.assist_kb_binds[i] = 1;
      m->settings.assist_pad_binds[i] = 1;
    }
    launcher_model_reset_player_bindings(m.get(), 4);
    launcher_model_reset_assist_bindings(m.get());
    EXPECT_EQ(m->settings.kb_binds[4][23], c.want_player_reset ? 223 : 1);
    EXPECT_EQ(m->settings.pad_binds[4][0], c.want_player_reset ? 300 : 1);
    EXPECT_EQ(m->settings.kb_binds[5][0], 1);
    // All eight assist binds are restored, not just the two that assist_count covers: index 7
    // returns to 40 + 7 = 47.
    EXPECT_EQ(m->settings.assist_kb_binds[7], c.want_assist_reset ? 47 : 1);
    EXPECT_EQ(m->settings.assist_pad_binds[0], c.want_assist_reset ? 50 : 1);
  }
  launcher_model_reset_player_bindings(nullptr, 0);
  launcher_model_reset_assist_bindings(nullptr);
}

// ---- Labels ----

TEST(LauncherInputLabel, SourceLabels) {
  struct Case {
    const char* name;
    int32_t p;
    int32_t source;
    const char* pad_name;
    const char* guid;
    uint8_t mouse_offered;
    int32_t mouse_enabled;
    const char* want;
  };
  // The mouse is named only for player 1 on the keyboard with the mouse both offered and enabled.
  // For a gamepad the stored name is shown unless it is the generic "Gamepad", which gives way to
  // the GUID; with the GUID empty too, the generic name remains.
  const Case cases[] = {
      {"none", 0, 0, nullptr, nullptr, 1, 1, "None"},
      {"player 1 with the mouse", 0, 1, nullptr, nullptr, 1, 1, "Keyboard + Mouse"},
      {"player 1 without the mouse", 0, 1, nullptr, nullptr, 1, 0, "Keyboard"},
      {"mouse not offered", 0, 1, nullptr, nullptr, 0, 1, "Keyboard"},
      {"player 2 while player 1 uses the mouse", 1, 1, nullptr, nullptr, 1, 1, "Keyboard"},
      {"named pad", 2, 2, "Arcade Stick", "abc", 1, 0, "Arcade Stick"},
      {"generic name shows the GUID", 2, 2, "Gamepad", "abc", 1, 0, "abc"},
      {"no name, no GUID", 2, 2, nullptr, nullptr, 1, 0, "Gamepad"},
      {"player 9 is player 8", 8, 2, "Eighth", "abc", 1, 0, "Eighth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = psx_model();
    m->mouse_offered = c.mouse_offered;
    m->settings.mouse_enabled = c.mouse_enabled;
    // Player 1 is put on the keyboard before the row's own source is set, so the player 2 row has
    // a keyboard and mouse player beside it. Rows for player 1 overwrite this.
    m->settings.player_source[0] = 1;
    launcher_model_set_source(m.get(), c.p, c.source, 1, c.pad_name, c.guid);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), c.p), c.want);
  }
  auto m = psx_model();
  // Written directly, since set_source would have held the value itself. The label has to do its
  // own clamping, and with no pad name or GUID stored it falls back to the generic name.
  m->settings.player_source[0] = 9;  // held within 0..2
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Gamepad");
  // A null model gives an empty string and not a null pointer, so the result can be used as text
  // without a check.
  EXPECT_STREQ(launcher_model_player_src_label(nullptr, 0), "");
}

TEST(LauncherInputLabel, NumbersAndNames) {
  auto m = psx_model();
  // Stored scale and scale shown: 0 is displayed as 1x, while 1 and 3 are shown as they are.
  const int32_t scales[][2] = {{0, 1}, {1, 1}, {3, 3}};
  for (const auto& s : scales) {
    m->settings.window_scale = s[0];
    EXPECT_EQ(std::string(launcher_model_scale_label(m.get())), std::to_string(s[1]) + "x");
  }
  // Seven characters and the terminating zero fill the 8 bytes, so the last two digits and the "x"
  // are lost.
  m->settings.window_scale = 123456789;  // cut to the label's 8 bytes
  EXPECT_STREQ(launcher_model_scale_label(m.get()), "1234567");
  m->settings.audio_rate = 44100;
  EXPECT_STREQ(launcher_model_freq_label(m.get()), "44100 Hz");
  EXPECT_STREQ(launcher_model_scale_label(nullptr), "");
  EXPECT_STREQ(launcher_model_freq_label(nullptr), "");

  const char* buttons[] = {"Up", "Down", "Left", "Right", "A",     "B",
                           "X",  "Y",    "L",    "R",     "Start", "Select"};
  // These names take no model, so they do not change with the family. They cover indices 0 to 11
  // only; outside that the result is "?", never null.
  for (int32_t i = 0; i < 12; ++i) EXPECT_STREQ(launcher_button_name(i), buttons[i]);
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_button_name(-1), "?");
  const char* views[] = {"Dashboard", "Settings",     "Controller", "Netplay",
                         "Mods",      "Assist Tools", "Credits"};
  for (int32_t i = 0; i < 7; ++i) EXPECT_STREQ(launcher_view_name(i), views[i]);
  EXPECT_STREQ(launcher_view_name(7), "?");
  EXPECT_STREQ(launcher_view_name(-1), "?");
}

}  // namespace
