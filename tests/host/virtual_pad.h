// An SDL virtual joystick shaped as a gamepad (every button and axis, a gyroscope on request),
// for tests that need a real SDL gamepad without hardware. Rumble requests and the gyroscope's
// switching are recorded; rumble may be refused.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

struct RumbleCall {
  uint16_t low, high;
};

struct VirtualPad {
  SDL_JoystickID id = 0;
  SDL_Joystick* joy = nullptr;
  std::vector<RumbleCall> rumble;
  bool refuse_rumble = false;
  bool gyro = false;                  // set before attach
  std::vector<bool> sensor_switches;  // each on/off SDL asked of the sensors

  static bool SDLCALL on_rumble(void* user, Uint16 low, Uint16 high) {
    auto* self = static_cast<VirtualPad*>(user);
    self->rumble.push_back({low, high});
    return !self->refuse_rumble;
  }

  static bool SDLCALL on_sensors(void* user, bool enabled) {
    static_cast<VirtualPad*>(user)->sensor_switches.push_back(enabled);
    return true;
  }

  void attach(const char* name, uint16_t product) {
    static const SDL_VirtualJoystickSensorDesc kGyro = {SDL_SENSOR_GYRO, 0.0f};
    SDL_VirtualJoystickDesc d;
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.vendor_id = 0x1234;
    d.product_id = product;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    d.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    d.name = name;
    d.userdata = this;
    d.Rumble = on_rumble;
    if (gyro) {
      d.nsensors = 1;
      d.sensors = &kGyro;
      d.SetSensorsEnabled = on_sensors;
    }
    id = SDL_AttachVirtualJoystick(&d);
    ASSERT_NE(id, 0u) << SDL_GetError();
    joy = SDL_OpenJoystick(id);
    ASSERT_NE(joy, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGamepad(id));
  }
  void detach() {
    if (joy) SDL_CloseJoystick(joy);
    if (id) SDL_DetachVirtualJoystick(id);
    joy = nullptr, id = 0;
  }
  void button(SDL_GamepadButton b, bool down) { SDL_SetJoystickVirtualButton(joy, b, down); }
  void axis(SDL_GamepadAxis a, int16_t v) { SDL_SetJoystickVirtualAxis(joy, a, v); }
  // Reaches the gamepad on the next SDL update, while its gyroscope is on.
  void send_gyro(float x, float y, float z) {
    const float v[3] = {x, y, z};
    SDL_SendJoystickVirtualSensorData(joy, SDL_SENSOR_GYRO, SDL_GetTicksNS(), v, 3);
  }
  std::string guid() const {
    char buf[40];
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), buf, sizeof buf);
    return buf;
  }
};
