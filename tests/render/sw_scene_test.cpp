// Small scenes sent through the GPU's GP0 port with the software backend active, rendered
// into VRAM and compared pixel for pixel with the reference images in reference/. With
// PSX_UPDATE_REFERENCES=1 (refused in CI) the test writes the references instead (look at them
// before committing them).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/sw_backend.h"
#include "render_scenes.h"
#include "tests/support/ci.h"

#include <stb_image.h>
#include <stb_image_write.h>

namespace {

using namespace render_scenes;

std::vector<uint8_t> scene_rgb() {
  std::vector<uint8_t> rgb(kSize * kSize * 3);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const uint16_t c = gpu_vram_peek((uint32_t)x, (uint32_t)y);
      const int ch[3] = {c & 31, (c >> 5) & 31, (c >> 10) & 31};
      for (int k = 0; k < 3; ++k) rgb[(y * kSize + x) * 3 + k] = (uint8_t)((ch[k] << 3) | (ch[k] >> 2));
    }
  return rgb;
}

class GpuScene : public ::testing::TestWithParam<int> {};

TEST_P(GpuScene, MatchesReference) {
  const Scene& scene = kScenes[GetParam()];
  sw_backend_register();
  gr_set_backend(0);
  ASSERT_EQ(g_b, &SW_BACKEND);
  gpu_init();
  // Drawing area: the scene's 64 x 64 corner; no drawing offset.
  gp0({0xE3000000u, 0xE4000000u | 63u | (63u << 10), 0xE5000000u});
  scene.draw();
  const std::vector<uint8_t> rgb = scene_rgb();
  const std::string path = std::string(PSX_RENDER_REFERENCE_DIR) + "/" + scene.name + ".png";

  if (updating_references()) {
    const std::string tmp = path + ".tmp";
    ASSERT_TRUE(stbi_write_png(tmp.c_str(), kSize, kSize, 3, rgb.data(), kSize * 3));
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
    reference_written(path);
    return;
  }
  int w = 0, h = 0, n = 0;
  uint8_t* ref = stbi_load(path.c_str(), &w, &h, &n, 3);
  ASSERT_NE(ref, nullptr) << "missing reference " << path;
  ASSERT_EQ(w, kSize);
  ASSERT_EQ(h, kSize);
  int diffs = 0, first = -1;
  for (int k = 0; k < kSize * kSize; ++k)
    if (memcmp(ref + k * 3, rgb.data() + k * 3, 3) != 0) {
      if (first < 0) first = k;
      ++diffs;
    }
  stbi_image_free(ref);
  if (diffs) {
    const std::string actual = std::string(scene.name) + ".actual.png";
    stbi_write_png(actual.c_str(), kSize, kSize, 3, rgb.data(), kSize * 3);
    ADD_FAILURE() << diffs << " pixels differ from " << path << ", first at ("
                  << first % kSize << ", " << first / kSize << "); this run's picture is "
                  << actual;
  }
  // A scene that drew nothing would match an all-black reference: each one draws.
  int lit = 0;
  for (uint8_t b : rgb) lit += b != 0;
  EXPECT_GT(lit, 100);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GpuScene,
                         ::testing::Range(0, (int)(sizeof kScenes / sizeof kScenes[0])),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kScenes[info.param].name);
                         });

}  // namespace
