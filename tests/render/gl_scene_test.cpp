// The reference scenes of tests/render drawn by the OpenGL backend at scale 1 and read back
// through the debug peek, against the software pictures in reference/. Scenes of fills and
// sprites must match exactly; scenes with triangles or lines may differ on the pixels along
// their edges, up to the count stated per scene.
#include <stb_image.h>

#include "gl_fixture.h"
#include "render_scenes.h"

namespace {

using namespace render_scenes;

// Most pixels allowed to differ per scene (of 4096): the edges GL rasterises differently.
// Where colours are interpolated or blended at 8 bits a channel may also land a 5-bit step
// or two away anywhere (Gouraud shading samples the gradient at the pixel centre and rounds,
// the software steps from the corner and truncates; semi-transparency over a fill blends the
// fill's full 8-bit value); those near misses are counted apart, up to `near_steps`.
struct Rule {
  const char* name;
  int max_diffs;  // pixels further off than near_steps
  int near_steps;
};
const Rule kRules[] = {
    {"flat_triangle", 40, 0}, {"gouraud_triangle", 60, 2},      {"textured_triangle", 300, 0},
    {"clut4_sprite", 0, 0},   {"semi_transparent_quad", 60, 1}, {"lines", 160, 0},
};

class GlScene : public GlTest, public ::testing::WithParamInterface<int> {};

TEST_P(GlScene, MatchesTheSoftwareReference) {
  const Scene& scene = kScenes[GetParam()];
  const Rule& rule = kRules[GetParam()];
  ASSERT_STREQ(rule.name, scene.name);
  gp0({0xE3000000u, 0xE4000000u | 63u | (63u << 10), 0xE5000000u});
  scene.draw();
  const std::vector<uint16_t> got = peek(0, 0, kSize, kSize);
  const std::string path = std::string(PSX_RENDER_REFERENCE_DIR) + "/" + scene.name + ".png";
  int w = 0, h = 0, n = 0;
  uint8_t* ref = stbi_load(path.c_str(), &w, &h, &n, 3);
  ASSERT_NE(ref, nullptr) << "missing reference " << path;
  ASSERT_EQ(w, kSize);
  ASSERT_EQ(h, kSize);
  int diffs = 0, near = 0, lit = 0;
  for (int k = 0; k < kSize * kSize; ++k) {
    const uint16_t c = got[k];
    const int ch[3] = {c & 31, (c >> 5) & 31, (c >> 10) & 31};
    int worst = 0;
    for (int i = 0; i < 3; ++i) {
      const int d = abs(ch[i] - (ref[k * 3 + i] >> 3));
      worst = d > worst ? d : worst;
      lit += ch[i] != 0;
    }
    if (worst > 0 && worst <= rule.near_steps)
      ++near;
    else if (worst > 0)
      ++diffs;
  }
  stbi_image_free(ref);
  printf(
      "%s: %d of %d pixels differ from the software picture (at most %d), %d more by at "
      "most %d steps\n",
      scene.name, diffs, kSize * kSize, rule.max_diffs, near, rule.near_steps);
  EXPECT_LE(diffs, rule.max_diffs) << scene.name;
  EXPECT_GT(lit, 100) << "the scene draws";
}

INSTANTIATE_TEST_SUITE_P(Scenes, GlScene, ::testing::Range(0, kSceneCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kScenes[info.param].name);
                         });

}  // namespace
