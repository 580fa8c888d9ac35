// The input settings of the model: each player's source (nothing, the keyboard or a gamepad)
// with the pad mode that follows it, the deadzone, mouse and gyro values held in range, and the
// binding captures the controller screen arms while it waits for the next key or pad input.
//
// Captures: a button capture (key or gamepad, for config_player), an assist capture, a hotkey
// capture and a camera key capture; starting one clears the others, so one is armed at a time.
// Map-all arms one gamepad capture after another in kPsxGamepadBindOrder; between two inputs it
// sets map_all_wait_rest so that a held stick is not taken as the next binding. What a capture
// catches goes to the binding files through the binding pages; only assist bindings and the
// settings' own code tables are stored here.
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model_internal.h"

// Indices of the PlayStation inputs as the keyboard bindings number them.
const int32_t kPsxGamepadBindOrder[LAUNCHER_MAX_BUTTONS] = {
    0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13,
};

namespace {

// A model without a family binds as many buttons as the generic keyboard store holds.
constexpr int32_t kButtonsWithoutProfile = 12;
constexpr int32_t kMouseSlots = 3;

const char* const kButtonNames[] = {"Up", "Down", "Left", "Right", "A",     "B",
                                    "X",  "Y",    "L",    "R",     "Start", "Select"};
const char* const kViewNames[] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                  "Mods",      "Assist Tools", "Credits"};

// Out-of-range players are pulled to the nearest valid one rather than refused, so -1 acts on the
// first player.
int32_t player_of(int32_t p) {
  return lm_clamp(p, 0, LAUNCHER_MAX_PLAYERS - 1);
}

// Pad-mode setters and the button count look at player 1 or player 2 only.
int32_t first_or_second(int32_t p) {
  return p <= 0 ? 0 : 1;
}

bool has_pad_mode_list(const LauncherSystemProfile* prof) {
  return prof && prof->pad_modes && prof->pad_mode_count > 0;
}

// Null covers both a family without a list and an id the list does not hold. Callers that must
// tell these apart ask has_pad_mode_list first.
const LauncherPadMode* listed_pad_mode(const LauncherSystemProfile* prof, int32_t mode) {
  if (!has_pad_mode_list(prof)) return nullptr;
  for (int32_t i = 0; i < prof->pad_mode_count; ++i) {
    if (prof->pad_modes[i].id == mode) return &prof->pad_modes[i];
  }
  return nullptr;
}

// Only the upper end is limited here, to the size of the binding tables. A negative count makes
// every button fail the range tests of the capture starters.
int32_t capture_button_count(const LauncherModel* m) {
  if (!m->profile) return kButtonsWithoutProfile;
  const int32_t n = m->profile->button_count;
  return n > LAUNCHER_MAX_BUTTONS ? LAUNCHER_MAX_BUTTONS : n;
}

// With per-player modes and no family list, the keyboard plays the digital pad and a gamepad
// the analog one.
void follow_source_with_pad_mode(LauncherModel* m, int32_t p) {
  // Where the family lists its own modes, the mode stays as chosen, because the two generic modes
  // need not be in that list.
  if (!m->pad_modes_offered || !m->per_player_pad_mode || has_pad_mode_list(m->profile)) return;
  LauncherSettings& s = m->settings;
  if (s.player_source[p] == LAUNCHER_SOURCE_KEYBOARD) {
    s.player_pad_mode[p] = LAUNCHER_PAD_MODE_DIGITAL;
  } else if (s.player_source[p] == LAUNCHER_SOURCE_GAMEPAD) {
    s.player_pad_mode[p] = LAUNCHER_PAD_MODE_ANALOG;
  }
}

// The source alone is not enough: launcher_model_cycle_player_src can select the gamepad without
// giving it a GUID, and map-all then listens to the keyboard.
bool is_pad_player(const LauncherModel* m, int32_t p) {
  return m->settings.player_source[p] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[p][0];
}

// Arms one button and disarms the assist, hotkey and camera captures. The map-all fields are left
// alone, since map-all uses this for each of its steps.
void arm_button_capture(LauncherModel* m, int32_t button, int32_t slot, bool from_pad) {
  m->capture_active = 1;
  m->capture_index = button;
  m->capture_slot = slot;
  m->capture_mouse_ok = 1;
  m->camera_capture_active = 0;
  m->capture_is_assist = 0;
  m->hotkey_capture_active = 0;
  m->capture_from_pad = from_pad ? 1 : 0;
}

// Turns a waiting key capture into a gamepad one for the same target, and does nothing when no
// capture is armed.
void pad_takes_armed_capture(LauncherModel* m) {
  if (m->capture_active) m->capture_from_pad = 1;
}

void end_map_all(LauncherModel* m) {
  m->map_all_active = 0;
  m->map_all_wait_rest = 0;
  m->map_all_pos = 0;
}

void store_capture(LauncherModel* m, int32_t code, bool from_pad) {
  // Input from the device that was not asked for is dropped: a key code that arrives during a
  // gamepad capture changes nothing. Storing does not disarm the capture either, so ending it or
  // moving on is a separate call.
  if (!m || !m->capture_active || (m->capture_from_pad != 0) != from_pad) return;
  LauncherSettings& s = m->settings;
  const int32_t i = m->capture_index;
  if (m->capture_is_assist) {
    // The index must fit both the number of actions on offer and the fixed size of the tables.
    if (i < 0 || i >= m->assist_count || i >= LAUNCHER_ASSIST_ACTIONS) return;
    (from_pad ? s.assist_pad_binds : s.assist_kb_binds)[i] = code;
    return;
  }
  const int32_t p = m->config_player;
  // Unlike the setters, this refuses a bad player instead of clamping it, so a stray config_player
  // cannot overwrite the bindings of another.
  if (p < 0 || p >= LAUNCHER_MAX_PLAYERS) return;
  // The limit is that of the player's current pad mode, which can be lower than the one checked
  // when arming. With 16 family buttons and a mode of 12, button 14 can be armed but its code is
  // not stored.
  if (i < 0 || uint32_t(i) >= launcher_model_active_button_count(m, p)) return;
  (from_pad ? s.pad_binds : s.kb_binds)[p][i] = code;
}

float clamp_float(float v, float lo, float hi) {
  // A value that is not a number takes the lower bound rather than reaching the settings file.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

}  // namespace

// ---- Input sources ----

void launcher_model_set_source(LauncherModel* m, int32_t p, int32_t source, int32_t instance_id,
                               const char* name, const char* guid) {
  if (!m) return;
  p = player_of(p);
  LauncherSettings& s = m->settings;
  s.player_source[p] = lm_clamp(source, LAUNCHER_SOURCE_NONE, LAUNCHER_SOURCE_GAMEPAD);
  if (source == LAUNCHER_SOURCE_GAMEPAD) {
    m->pad_instance_id[p] = instance_id;
    lm_copy_text(m->pad_name[p], sizeof m->pad_name[p], name ? name : "Gamepad");
    lm_copy_text(s.pad_guid[p], sizeof s.pad_guid[p], guid);
  } else {
    // Dropping the GUID along with the name and instance keeps an earlier gamepad from being shown
    // or used if the source is later cycled back.
    m->pad_instance_id[p] = 0;
    m->pad_name[p][0] = 0;
    s.pad_guid[p][0] = 0;
  }
  // This reads the source just written, so it has to come last.
  follow_source_with_pad_mode(m, p);
}

void launcher_model_cycle_player_src(LauncherModel* m, int32_t p) {
  if (!m) return;
  p = player_of(p);
  int32_t& src = m->settings.player_source[p];
  // The 64-bit sum cannot overflow, and adding 3 before the second remainder brings negative
  // values into 0 to 2. A stored 2 wraps to 0, and -5 gives -4, then -1, then 2.
  src = int32_t(((int64_t(src) + 1) % 3 + 3) % 3);
  follow_source_with_pad_mode(m, p);
}

void launcher_model_set_pad_mode(LauncherModel* m, int32_t p, int32_t mode) {
  if (!m || !m->pad_modes_offered || !m->per_player_pad_mode) return;
  p = first_or_second(p);
  LauncherSettings& s = m->settings;
  if (has_pad_mode_list(m->profile)) {
    // An id outside the family's list is ignored and the old mode kept. Clamping would make no
    // sense here, as listed ids need not be consecutive.
    if (listed_pad_mode(m->profile, mode)) s.player_pad_mode[p] = mode;
    return;
  }
  // Without a list a keyboard player can only be digital, which agrees with what
  // follow_source_with_pad_mode sets.
  if (s.player_source[p] == LAUNCHER_SOURCE_KEYBOARD && mode != LAUNCHER_PAD_MODE_DIGITAL) return;
  s.player_pad_mode[p] = lm_clamp(mode, LAUNCHER_PAD_MODE_ANALOG, LAUNCHER_PAD_MODE_DIGITAL);
}

uint32_t launcher_model_active_button_count(const LauncherModel* m, int32_t p) {
  if (!m) return 0;
  int32_t n = capture_button_count(m);
  const LauncherPadMode* mode =
      listed_pad_mode(m->profile, m->settings.player_pad_mode[first_or_second(p)]);
  // A listed mode's own count replaces the family's, whether larger or smaller. The clamp below
  // turns a negative count into 0 before the unsigned conversion could make it huge.
  if (mode) n = mode->button_count;
  return uint32_t(lm_clamp(n, 0, LAUNCHER_MAX_BUTTONS));
}

void launcher_model_deadzone_delta(LauncherModel* m, int32_t p, int32_t delta) {
  if (!m) return;
  int32_t& dz = m->settings.player_deadzone[player_of(p)];
  // Adding in 64 bits lets any delta through without overflow before the limits apply: 95 plus 10
  // stops at 100, and 5 minus 10 stops at 0.
  const int64_t v = int64_t(dz) + delta;
  dz = int32_t(v < 0 ? 0 : (v > 100 ? 100 : v));
}

void launcher_model_set_mouse_source(LauncherModel* m, int32_t on) {
  if (!m || !m->mouse_offered) return;
  // The first player moves to the keyboard whether the mouse is being turned on or off, which also
  // drops that player's gamepad name and GUID.
  launcher_model_set_source(m, 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  m->settings.mouse_enabled = on != 0 ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
  if (m) m->settings.mouse_sensitivity = clamp_float(value, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int32_t slot, int32_t action) {
  if (!m || slot < 0 || slot >= kMouseSlots) return;
  // Every negative action is stored as -1, so readers have a single value to test for.
  m->settings.mouse_button_action[slot] = action < 0 ? -1 : action;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
  if (m && m->motion_offered) m->settings.gyro_sensitivity = clamp_float(value, 0.25f, 4.0f);
}

// Turning the skip off takes effect at once. Turning it on only opens the question, and the
// setting changes when launcher_model_skip_confirm is called.
void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  if (m->settings.skip_launcher) {
    m->settings.skip_launcher = 0;
  } else {
    m->skip_confirm_open = 1;
  }
}

void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  m->settings.skip_launcher = 1;
  m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_confirm_open = 0;
}

// ---- Binding capture ----

void launcher_model_begin_capture(LauncherModel* m, int32_t button) {
  launcher_model_begin_capture_slot(m, button, 0);
}

void launcher_model_begin_capture_slot(LauncherModel* m, int32_t button, int32_t slot) {
  if (!m || button < 0 || button >= capture_button_count(m)) return;
  // Any slot other than 1 is treated as slot 0.
  arm_button_capture(m, button, slot == 1 ? 1 : 0, false);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int32_t button) {
  if (!m) return;
  // A button out of range is not simply refused: if a capture is already armed, it keeps its
  // target and starts listening to the gamepad.
  if (button < 0 || button >= capture_button_count(m)) {
    pad_takes_armed_capture(m);
    return;
  }
  arm_button_capture(m, button, 0, true);
}

void launcher_model_begin_map_all(LauncherModel* m) {
  if (!lm_profile_is(m, "psx")) return;
  m->map_all_active = 1;
  m->map_all_wait_rest = 0;
  m->map_all_pos = 0;
  const bool pad = is_pad_player(m, player_of(m->config_player));
  // With no buttons there is no first input to arm, so the most that can happen is that a capture
  // already waiting passes to the gamepad.
  if (m->profile->button_count <= 0) {
    if (pad) pad_takes_armed_capture(m);
    return;
  }
  arm_button_capture(m, kPsxGamepadBindOrder[0], 0, pad);
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (!m || !m->map_all_active) return;
  const int32_t old = m->map_all_pos;
  // At the last position of the order table the run ends and the capture is disarmed with it, so
  // later input is not stored.
  if (old >= LAUNCHER_MAX_BUTTONS - 1) {
    end_map_all(m);
    m->capture_active = 0;
    m->capture_from_pad = 0;
    return;
  }
  m->map_all_pos = old < 0 ? 0 : old + 1;
  // The position is looked up in the order table, not used as the button itself: moving from
  // position 3 to 4 asks for input 16.
  const int32_t input = kPsxGamepadBindOrder[m->map_all_pos];
  const bool pad = is_pad_player(m, player_of(m->config_player));
  // Only a gamepad has sticks that need to return to rest, so a keyboard run goes straight on to
  // the next key.
  m->map_all_wait_rest = pad ? 1 : 0;
  if (input < capture_button_count(m)) {
    arm_button_capture(m, input, 0, pad);
  } else if (pad) {
    pad_takes_armed_capture(m);
  }
}

void launcher_model_begin_assist_capture(LauncherModel* m, int32_t action, uint8_t from_pad) {
  if (!m || !m->assist_offered || action < 0 || action >= m->assist_count) return;
  // Assist captures share the active flag and index with button captures. capture_is_assist tells
  // store_capture to read the index as an action and to ignore config_player.
  m->capture_active = 1;
  m->capture_is_assist = 1;
  m->hotkey_capture_active = 0;
  m->capture_from_pad = from_pad ? 1 : 0;
  m->capture_index = action;
  m->capture_slot = 0;
}

void launcher_model_set_captured_key(LauncherModel* m, int32_t code) {
  store_capture(m, code, false);
}

void launcher_model_set_captured_pad(LauncherModel* m, int32_t code) {
  store_capture(m, code, true);
}

// Cancelling one step abandons the whole map-all run. Hotkey and camera captures are untouched and
// have cancel calls of their own.
void launcher_model_cancel_capture(LauncherModel* m) {
  if (!m) return;
  m->capture_active = 0;
  m->capture_from_pad = 0;
  m->capture_is_assist = 0;
  end_map_all(m);
}

void launcher_model_begin_hk_capture(LauncherModel* m, int32_t hotkey) {
  if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEYS) return;
  // Clearing the active flag is enough to make store_capture ignore any key or gamepad code that
  // still arrives.
  m->capture_active = 0;
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 1;
  m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (m) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int32_t action) {
  if (!m || action < 0 || action >= LAUNCHER_CAMERA_ACTIONS) return;
  m->capture_active = 0;
  m->capture_from_pad = 0;
  m->hotkey_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_capture_index = action;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (m) m->camera_capture_active = 0;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int32_t p) {
  // Without loaded defaults the copy would replace the player's bindings with whatever
  // settings_defaults happens to hold, so nothing is done.
  if (!m || !m->assist_offered || !m->defaults_available) return;
  p = player_of(p);
  memcpy(m->settings.kb_binds[p], m->settings_defaults.kb_binds[p], sizeof m->settings.kb_binds[p]);
  memcpy(m->settings.pad_binds[p], m->settings_defaults.pad_binds[p],
         sizeof m->settings.pad_binds[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (!m || !m->assist_offered) return;
  // These defaults have tables of their own, so unlike the player reset this does not depend on
  // defaults_available.
  memcpy(m->settings.assist_kb_binds, m->assist_kb_defaults, sizeof m->settings.assist_kb_binds);
  memcpy(m->settings.assist_pad_binds, m->assist_pad_defaults, sizeof m->settings.assist_pad_binds);
}

// ---- Labels ----

const char* launcher_model_player_src_label(const LauncherModel* m, int32_t p) {
  if (!m) return "";
  const int32_t i = player_of(p);
  const LauncherSettings& s = m->settings;
  switch (lm_clamp(s.player_source[i], LAUNCHER_SOURCE_NONE, LAUNCHER_SOURCE_GAMEPAD)) {
    case LAUNCHER_SOURCE_KEYBOARD:
      // The test uses the raw argument, where anything up to 0 means the first player, the only
      // one launcher_model_set_mouse_source switches to the keyboard.
      if (p <= 0 && m->mouse_offered && s.mouse_enabled) return "Keyboard + Mouse";
      return "Keyboard";
    case LAUNCHER_SOURCE_GAMEPAD:
      // "Gamepad" is what launcher_model_set_source stores for a device without a name, so it is
      // passed over in favour of the GUID, which tells devices apart.
      if (m->pad_name[i][0] && strcmp(m->pad_name[i], "Gamepad") != 0) return m->pad_name[i];
      if (s.pad_guid[i][0]) return s.pad_guid[i];
      return "Gamepad";
  }
  return "None";
}

const char* launcher_model_scale_label(const LauncherModel* m) {
  // The buffer is shared by all calls, so the text lasts only until the next one. A scale of 0 or
  // less is shown as "1x".
  static char buf[8];
  if (!m) return "";
  const int32_t v = m->settings.window_scale;
  // A scale too long for the label's buffer is shown cut, as every label is.
  char text[16];
  snprintf(text, sizeof text, "%dx", v < 2 ? 1 : v);
  lm_copy_text(buf, sizeof buf, text);
  return buf;
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  static char buf[16];
  if (!m) return "";
  // A rate of 48000 gives "48000 Hz". Even the longest 32-bit value needs 14 characters and a
  // terminator, which fits the 16 bytes. The next call overwrites the text.
  snprintf(buf, sizeof buf, "%d Hz", m->settings.audio_rate);
  return buf;
}

const char* launcher_button_name(int32_t index) {
  // The count comes from the table itself, so an added name is reachable without changing the
  // range test.
  const int32_t n = int32_t(sizeof kButtonNames / sizeof kButtonNames[0]);
  return index >= 0 && index < n ? kButtonNames[index] : "?";
}

const char* launcher_view_name(int32_t index) {
  const int32_t n = int32_t(sizeof kViewNames / sizeof kViewNames[0]);
  return index >= 0 && index < n ? kViewNames[index] : "?";
}
