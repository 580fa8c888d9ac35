// Gamepad polling for the launcher. Slots hold the opened pads from one poll to the next: a pad
// is opened on the first poll that lists it within the capacity and closed when a poll no longer
// does, when no pad is connected, or at shutdown. A gyroscope stays switched on from the first
// poll that wants it until a poll that does not, the pad's closing or shutdown.
#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "launcher/launcher_binds_internal.h"

namespace {

// SDL3's gamepad numbering: buttons 0..25, axes 0..5.
constexpr int kButtons = 26;
constexpr int kAxes = 6;
// A stick or trigger counts as released within this distance of rest.
constexpr int kRestLimit = 7999;

struct OpenPad {
  uint32_t instance_id;
  SDL_Gamepad* pad;  // null: the slot is free
  int32_t gyro_on;
};
OpenPad s_open[LAUNCHER_INPUT_MAX_PADS];

void close_slot(OpenPad& s) {
  if (s.pad) {
    if (s.gyro_on) SDL_SetGamepadSensorEnabled(s.pad, SDL_SENSOR_GYRO, false);
    SDL_CloseGamepad(s.pad);
  }
  s = OpenPad{};
}

bool enable_gyro(OpenPad& s) {
  if (!s.pad || s.gyro_on || !SDL_GamepadHasSensor(s.pad, SDL_SENSOR_GYRO)) return false;
  if (SDL_SetGamepadSensorEnabled(s.pad, SDL_SENSOR_GYRO, true)) s.gyro_on = 1;
  return s.gyro_on != 0;
}

OpenPad* slot_of(int32_t instance_id) {
  for (OpenPad& s : s_open)
    if (s.pad && s.instance_id == uint32_t(instance_id)) return &s;
  return nullptr;
}

}  // namespace

int32_t launcher_input_poll(LauncherPad* out, int32_t capacity, int32_t want_gyro) {
  if (!out || capacity <= 0) return 0;
  if (capacity > LAUNCHER_INPUT_MAX_PADS) capacity = LAUNCHER_INPUT_MAX_PADS;
  std::memset(out, 0, sizeof(LauncherPad) * size_t(capacity));

  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  if (!ids || count <= 0) {
    SDL_free(ids);
    for (OpenPad& s : s_open) close_slot(s);
    return 0;
  }

  int32_t filled = 0;
  for (int i = 0; i < count && filled < capacity; ++i) {
    const SDL_JoystickID id = ids[i];
    LauncherPad& rec = out[filled++];
    rec.instance_id = uint32_t(id);
    const char* name = SDL_GetGamepadNameForID(id);
    lb_copy(rec.name, sizeof rec.name, name ? name : "Gamepad");
    SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), rec.guid, int(sizeof rec.guid));

    OpenPad* slot = slot_of(int32_t(id));
    if (!slot) {
      for (OpenPad& s : s_open) {
        if (s.pad) continue;
        // A pad that will not open leaves the slot free and is tried again next poll.
        s.pad = SDL_OpenGamepad(id);
        s.instance_id = uint32_t(id);
        s.gyro_on = 0;
        if (s.pad && want_gyro) enable_gyro(s);
        slot = &s;
        break;
      }
    }
    if (!slot) continue;  // every slot is held: listed now, opened once one is free
    if (want_gyro) {
      enable_gyro(*slot);
      float data[3] = {0, 0, 0};
      if (slot->pad && slot->gyro_on &&
          SDL_GetGamepadSensorData(slot->pad, SDL_SENSOR_GYRO, data, 3)) {
        rec.gyro_valid = 1;
        rec.gyro_rate = data[2];
      }
    } else if (slot->gyro_on) {
      SDL_SetGamepadSensorEnabled(slot->pad, SDL_SENSOR_GYRO, false);
      slot->gyro_on = 0;
    }
  }
  SDL_free(ids);

  // Pads unplugged, or beyond the capacity of this poll, are closed.
  for (OpenPad& s : s_open) {
    if (!s.pad) continue;
    bool listed = false;
    for (int32_t r = 0; r < filled && !listed; ++r) listed = out[r].instance_id == s.instance_id;
    if (!listed) close_slot(s);
  }
  return filled;
}

int32_t launcher_input_gamepad_at_rest(int32_t instance_id) {
  const OpenPad* s = slot_of(instance_id);
  if (!s) return 1;
  for (int b = 0; b < kButtons; ++b)
    if (SDL_GetGamepadButton(s->pad, SDL_GamepadButton(b))) return 0;
  for (int a = 0; a < kAxes; ++a) {
    const int v = SDL_GetGamepadAxis(s->pad, SDL_GamepadAxis(a));
    if (v < -kRestLimit || v > kRestLimit) return 0;
  }
  return 1;
}

uint32_t launcher_input_gamepad_button_mask(int32_t instance_id) {
  const OpenPad* s = slot_of(instance_id);
  if (!s) return 0;
  uint32_t mask = 0;
  for (int b = 0; b < kButtons; ++b)
    if (SDL_GetGamepadButton(s->pad, SDL_GamepadButton(b))) mask |= 1u << b;
  return mask;
}

void launcher_input_shutdown(void) {
  for (OpenPad& s : s_open) close_slot(s);
}
