// A GPU on the recording fake renderer with a 320 x 240 display at VRAM x 0, the frame counter
// under the test's control, and the widescreen engine back at its start-up configuration.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "debug/frame_count.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gte.h"
#include "gpu/ws_aspect_cone_math.h"
#include "gpu/ws_ui_group.h"
#include "tests/gpu/fake_backend.h"

inline void ws_gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

inline uint32_t ws_xy(int32_t x, int32_t y) {
  return ((uint32_t)x & 0x7FFu) | ((uint32_t)y & 0x7FFu) << 16;
}

class WsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_backend_install();
    s_frame_count = 1000;
    gpu_write_gp1(0x08000001u);  // 320 wide
    gpu_write_gp1(0x03000000u);  // display on
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(0);
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gte_set_display_aspect(4, 3);
    fake_backend_reset();
  }
  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gte_set_display_aspect(4, 3);
  }
  // Squash 16:9 with every frame a game frame.
  static void squash_16_9(void) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
  }
  static void native_wide_16_9(void) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
  }
};
