// The demo's frames as the player sees them: presented into a 1024 x 600 window on the
// virtual display and read back from the window's back buffer through the screenshot
// hand-shake (the picture, letterboxed at 4:3, before the swap). The software picture of frame
// 120 shown as a CPU picture, and the OpenGL backend's own frame 120 shown from its colour
// target, each equal their source scaled by the presenter's rule: viewport pixel i of n shows
// texel floor(0.5 + (i + 0.5) / n * (w - 1)) of a w-texel source, the bars are black.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../render/gl_fixture.h"
#include "e2e_harness.h"
#include "gpu/gpu_display.h"
#include "host/cmdline.h"
#include "host/present_shot.h"
#include "render/gl_present.h"

namespace {

using namespace test_machine;

constexpr uint32_t k_frame = 120;
constexpr int k_ww = 1024, k_wh = 600;

std::filesystem::path shot_dir() {
  static const std::filesystem::path d =
      std::filesystem::temp_directory_path() / ("psx_e2e_present_" + std::to_string(getpid()));
  return d;
}

// Presents through `present` with a screenshot request pending -> the window as written.
template <typename F>
e2e::Picture present_and_read(const char* name, F present) {
  std::filesystem::create_directories(shot_dir());
  gl_renderer_set_screenshot_dir(shot_dir().c_str());
  // The run itself was headless; this test's window is the one presented into.
  const int32_t headless = g_headless;
  g_headless = 0;
  const uint32_t seq = present_shot_seq();
  EXPECT_EQ(present_shot_request(name), 1);
  g_headless = headless;
  present();
  e2e::Picture out;
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 1);
  EXPECT_TRUE(e2e::read_png((shot_dir() / name).string(), &out));
  return out;
}

bool near_edge(double t) {
  const double f = t - floor(t);
  return f < 1e-3 || f > 1 - 1e-3;
}

// Pixels of the window that do not show `texel(u, v)` (0x00RRGGBB, compared through `mask`)
// inside the 4:3 display rectangle, or are not black outside it. Positions within a hair of a
// texel edge accept either neighbour.
template <typename T>
uint64_t wrong_pixels(const e2e::Picture& win, int32_t sw, int32_t sh, uint32_t mask, T texel) {
  const GlRectI d = gl_present_display_rect(k_ww, k_wh, 0);
  const int32_t top = k_wh - d.y - d.h;
  uint64_t wrong = 0;
  for (int32_t y = 0; y < win.height; ++y)
    for (int32_t x = 0; x < win.width; ++x) {
      const uint32_t got = win.argb[(size_t)y * win.width + x] & 0xFFFFFFu;
      const int32_t i = x - d.x, j = y - top;
      if (i < 0 || j < 0 || i >= d.w || j >= d.h) {
        wrong += got != 0;
        continue;
      }
      const double tu = 0.5 + (i + 0.5) / d.w * (sw - 1), tv = 0.5 + (j + 0.5) / d.h * (sh - 1);
      bool ok = false;
      for (int du = -1; du <= 1 && !ok; ++du)
        for (int dv = -1; dv <= 1 && !ok; ++dv) {
          if ((du && !near_edge(tu)) || (dv && !near_edge(tv))) continue;
          const int32_t u = (int32_t)floor(tu) + du, v = (int32_t)floor(tv) + dv;
          if (u < 0 || v < 0 || u >= sw || v >= sh) continue;
          ok = (got & mask) == (texel(u, v) & mask);
        }
      wrong += !ok;
    }
  return wrong;
}

void size_window() {
  SDL_SetWindowSize(g_gl.window, k_ww, k_wh);
  SDL_SyncWindow(g_gl.window);
  SDL_GL_SwapWindow(g_gl.window);  // the drawable takes the new size at a swap
}

int s_renderer = 0;
uint64_t s_target_vblank = 0;
e2e::Picture s_window, s_source;
GpuDisplayInfo s_info{};

void frame_hook(uint64_t vblank) {
  if (vblank == 1) {
    gr_set_backend(s_renderer);
    gr_init(gpu_get_vram_ptr());
    if (s_renderer == 1) gl_renderer_restage_vram_after_savestate();
  }
  if (s_renderer != 1 || vblank != s_target_vblank) return;
  gpu_get_display_info(&s_info);
  s_window = present_and_read("vram_frame.png", [] {
    gl_renderer_present_vram((uint32_t)s_info.display_x, (uint32_t)s_info.display_y,
                             (uint32_t)s_info.width, (uint32_t)s_info.height, 0, 0);
  });
  gl_renderer_sync_cpu();
  s_source.width = s_info.width, s_source.height = s_info.height;
  s_source.argb.assign((size_t)s_info.width * s_info.height, 0);
  const uint16_t* vram = gpu_get_vram_ptr();
  for (int32_t v = 0; v < s_info.height; ++v)
    for (int32_t u = 0; u < s_info.width; ++u) {
      const uint16_t w =
          vram[((s_info.display_y + v) & 511) * 1024 + ((s_info.display_x + u) & 1023)];
      s_source.argb[(size_t)v * s_info.width + u] = (uint32_t)((w & 31) << 3) << 16 |
                                                    (uint32_t)(((w >> 5) & 31) << 3) << 8 |
                                                    ((w >> 10) & 31) << 3;
    }
}

e2e::DiscRunResult run_demo(int renderer, uint64_t target_vblank) {
  s_renderer = renderer;
  s_target_vblank = target_vblank;
  e2e::set_frame_hook(frame_hook);
  e2e::DiscRun how = e2e::demo_disc_run(GameCode::Compiled, false);
  how.frames = k_frame + 4;
  how.capture.assign(1, k_frame);
  CPUState ctx;
  e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  e2e::set_frame_hook(nullptr);
  return r;
}

TEST(DemoPresentedOnTheVirtualDisplay, BackBufferEqualsThePictureScaledByTheRule) {
  GL_TEST_REQUIRE_CONTEXT();
  ASSERT_TRUE(has_game_unit());
  sw_backend_register();
  gl_renderer_set_display_aspect(4, 3);
  gl_renderer_set_scanlines(0, 0.5f);
  size_window();

  const e2e::DiscRunResult sw = run_demo(0, 0);
  ASSERT_TRUE(sw.game_started);
  ASSERT_EQ(sw.pictures.size(), 1u);
  const e2e::Picture& pic = sw.pictures[0];
  ASSERT_EQ(pic.width, 320);
  ASSERT_EQ(pic.height, 240);

  // The software picture through the CPU-picture path, as the software renderer's frames are
  // shown in an OpenGL window: every pixel exact.
  const e2e::Picture cpu_win = present_and_read("cpu_frame.png", [&] {
    gl_renderer_present(pic.argb.data(), pic.width, pic.height, 0, 0, 0);
  });
  ASSERT_EQ(cpu_win.width, k_ww);
  ASSERT_EQ(cpu_win.height, k_wh);
  const uint64_t cpu_wrong = wrong_pixels(cpu_win, 320, 240, 0xFFFFFFu, [&](int32_t u, int32_t v) {
    return pic.argb[(size_t)v * 320 + u];
  });
  EXPECT_EQ(cpu_wrong, 0u);
  if (cpu_wrong) {
    e2e::write_png("present_cpu_window.png", cpu_win);
    e2e::write_png("present_cpu_source.png", pic);
  }

  // The OpenGL run's own frame from the colour target: its 5 bits a channel, as packed back
  // into VRAM, are what the window shows.
  gr_set_backend(1);
  const e2e::DiscRunResult gl = run_demo(1, sw.game_start_vblank + k_frame);
  ASSERT_TRUE(gl.game_started);
  ASSERT_EQ(s_window.width, k_ww);
  ASSERT_EQ(s_window.height, k_wh);
  ASSERT_EQ(s_source.width, 320);
  ASSERT_EQ(s_source.height, 240);
  const uint64_t vram_wrong =
      wrong_pixels(s_window, 320, 240, 0xF8F8F8u,
                   [&](int32_t u, int32_t v) { return s_source.argb[(size_t)v * 320 + u]; });
  EXPECT_EQ(vram_wrong, 0u);
  if (vram_wrong) {
    e2e::write_png("present_vram_window.png", s_window);
    e2e::write_png("present_vram_source.png", s_source);
  }
  gr_set_backend(0);
  std::filesystem::remove_all(shot_dir());
}

}  // namespace
