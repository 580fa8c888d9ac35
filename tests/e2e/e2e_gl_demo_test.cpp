// The demo disc with the OpenGL backend drawing at scale 1, against the same run drawn by the
// software rasteriser: the displayed pictures at frames 120 and 240 after game start.
// Both runs switch their backend at the first VBlank (the machine boots on software), so the
// guest sees the same sequence on each; the OpenGL run makes the CPU copy current before each
// picture is taken. Pixels may differ only where the demo's triangles have edges, up to the
// stated count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "../render/gl_fixture.h"
#include "e2e_harness.h"

namespace {

using namespace test_machine;

constexpr uint32_t k_frames[] = {120, 240};
// Of the 76,800 pixels of a frame: the rotating cube's and the sprite's edges.
constexpr uint64_t k_max_differing = 200;

int s_renderer = 0;
std::map<uint64_t, e2e::Picture> s_pictures;

void frame_hook(uint64_t vblank) {
  if (vblank == 1) {
    gr_set_backend(s_renderer);
    gr_init(gpu_get_vram_ptr());
    if (s_renderer == 1) gl_renderer_restage_vram_after_savestate();
  }
  if (s_renderer == 1) gl_renderer_sync_cpu();
  if (vblank >= 60) s_pictures[vblank] = e2e::display_picture();
}

e2e::DiscRunResult run_demo(int renderer) {
  s_renderer = renderer;
  s_pictures.clear();
  e2e::set_frame_hook(frame_hook);
  e2e::DiscRun how = e2e::demo_disc_run(GameCode::Compiled, false);
  how.frames = k_frames[1];
  how.capture.assign(std::begin(k_frames), std::end(k_frames));
  CPUState ctx;
  e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  e2e::set_frame_hook(nullptr);
  return r;
}

TEST(DemoOnOpenGl, FramesMatchTheSoftwarePictures) {
  GL_TEST_REQUIRE_CONTEXT();
  ASSERT_TRUE(has_game_unit());
  sw_backend_register();
  const e2e::DiscRunResult sw = run_demo(0);
  ASSERT_TRUE(sw.game_started);
  ASSERT_EQ(sw.pictures.size(), std::size(k_frames));
  // The VBlank at which this hook saw each frame the harness kept.
  uint64_t at[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    for (const auto& [v, p] : s_pictures)
      if (v >= sw.game_start_vblank + k_frames[i] - 2 && p == sw.pictures[i]) {
        at[i] = v;
        break;
      }
    ASSERT_NE(at[i], 0u) << "frame " << k_frames[i] << " not seen by the hook";
  }
  const std::map<uint64_t, e2e::Picture> software = s_pictures;

  const e2e::DiscRunResult gl = run_demo(1);
  ASSERT_TRUE(gl.game_started);
  EXPECT_EQ(gl.game_start_vblank, sw.game_start_vblank);
  EXPECT_EQ(g_b, &GL_BACKEND);
  EXPECT_EQ(gl_renderer_raster_ok(), 1);
  EXPECT_GT(g_gl.tex_prims, 0u) << "the GPU drew the demo";
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(s_pictures.count(at[i]));
    const e2e::Picture& got = s_pictures[at[i]];
    const e2e::Picture& want = software.at(at[i]);
    ASSERT_EQ(got.width, 320);
    ASSERT_EQ(got.height, 240);
    const uint64_t diff = e2e::differing_pixels(got, want);
    printf("frame %u: %llu of %d pixels differ between OpenGL and software (at most %llu)\n",
           k_frames[i], (unsigned long long)diff, got.width * got.height,
           (unsigned long long)k_max_differing);
    EXPECT_LE(diff, k_max_differing) << "frame " << k_frames[i];
    if (diff > k_max_differing) {
      e2e::write_png("gl_demo_frame" + std::to_string(k_frames[i]) + ".png", got);
      e2e::write_png("sw_demo_frame" + std::to_string(k_frames[i]) + ".png", want);
    }
  }
  gr_set_backend(0);
}

}  // namespace
