// The pad input a debug client injects: one word for a number of frames, or a route of steps
// played frame by frame, the four stick bytes and the turbo flag. Set by the input commands,
// read by the getters of debug/debug_server.h; emulation thread only.
#pragma once

#include <stdint.h>

inline constexpr uint32_t DEBUG_INPUT_ROUTE_STEPS = 4096;

struct DebugInputStep {
  int32_t frames;  // 0 holds the step
  uint16_t buttons;
};

struct DebugInputState {
  int32_t override_word = -1;   // -1 none
  int32_t override_frames = 0;  // 0 holds the word
  int32_t route_active = 0;
  uint32_t route_index = 0;
  uint32_t route_count = 0;
  int32_t route_remaining = 0;
  DebugInputStep route[DEBUG_INPUT_ROUTE_STEPS] = {};
  int32_t axis_active = 0;
  uint8_t axis[4] = {0x80, 0x80, 0x80, 0x80};
  int32_t turbo = 0;
};

extern DebugInputState g_debug_input;
