// A VRAM of the test's own, handed to the software backend with every setting at its
// default before each test.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "render/sw_backend.h"

inline uint16_t* test_vram() {
  static uint16_t v[512 * 1024];
  return v;
}

class SwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
    memset(test_vram(), 0, 512 * 1024 * sizeof(uint16_t));
    sw_renderer_init(test_vram());
    sw_set_texture_filter(0);
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  }
  void TearDown() override {
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
  }

  static uint16_t& px(int32_t x, int32_t y) { return test_vram()[(size_t)y * 1024 + (size_t)x]; }

  // The hi-res surface as 15-bit words, read back through its scan-out.
  static std::vector<uint32_t> hires(int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t s = sw_renderer_scale();
    std::vector<uint32_t> out((size_t)w * s * h * s);
    sw_render_display_hires(out.data(), w * s * 4, x, y, w, h);
    return out;
  }

  // Coordinates of every non-zero VRAM word in the rectangle, row by row.
  static std::vector<std::pair<int, int>> drawn(int32_t w, int32_t h) {
    std::vector<std::pair<int, int>> out;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (px(x, y)) out.push_back({x, y});
    return out;
  }

  static int64_t count_nonzero() {
    int64_t n = 0;
    for (size_t k = 0; k < 512 * 1024; ++k) n += test_vram()[k] != 0;
    return n;
  }
};

inline uint16_t rgb15(int r, int g, int b) {
  return (uint16_t)(r | (g << 5) | (b << 10));
}
