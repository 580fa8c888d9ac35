// The software present path into a real SDL window on the (virtual) display: the picture as
// the window shows it (read back through a screenshot request) and the blank path of a
// disabled display. Without a display the tests skip with the reason, and fail with it when
// CI=true.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/engine_tables.h"
#include "host/game_window.h"
#include "host/host_osd.h"
#include "host/present.h"
#include "host/present_shot.h"
#include "host/window_icon.h"
#include "render/sw_backend.h"
#include "tests/support/ci.h"

namespace fs = std::filesystem;

namespace {

class SoftwarePresent : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
      why = "no display: DISPLAY is not set (scripts/test.sh starts Xvfb)";
    } else {
      // A busy virtual server may refuse a first attempt; each failure is printed.
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (!SDL_Init(SDL_INIT_VIDEO)) {
          why = std::string("SDL video: ") + SDL_GetError();
        } else if (!(sdl_window = SDL_CreateWindow("present test", 640, 480, 0))) {
          why = std::string("window: ") + SDL_GetError();
        } else {
          why.clear();
          break;
        }
        std::fprintf(stderr, "present tests: attempt %d: %s\n", attempt + 1, why.c_str());
        SDL_Quit();
        SDL_Delay(200);
      }
    }
    if (!why.empty()) SKIP_OR_FAIL_IN_CI("the present tests cannot run: " << why);
    g_headless = 0;
    g_gl_active = 0;
    g_video_scale = 1;
    g_video_aa = 0;
    g_video_aspect_num = 4, g_video_aspect_den = 3;
    sw_backend_register();
    gr_set_backend(0);
    gpu_init();
    dir_ = fs::temp_directory_path() / ("psx_present_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    if (!old_.empty()) fs::current_path(old_);
    if (!dir_.empty()) fs::remove_all(dir_);
    game_window_teardown();
    g_headless = 1;
  }

  // The window picture of the next present, as RGBA rows.
  std::vector<uint8_t> present_and_read(int* w, int* h) {
    const uint32_t seq = present_shot_seq();
    EXPECT_EQ(present_shot_request("frame.png"), 1);
    present_display_frame();
    EXPECT_EQ(present_shot_seq(), seq + 1) << "the present served the request";
    EXPECT_EQ(present_shot_ok(), 1);
    std::ifstream in("frame.png", std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    unsigned char* px = host_image_decode_rgba(bytes.data(), bytes.size(), w, h);
    if (!px) return {};
    std::vector<uint8_t> out(px, px + size_t(*w) * *h * 4);
    host_image_free(px);
    return out;
  }

  fs::path dir_, old_;
};

TEST_F(SoftwarePresent, ShortPictureIsCentredWithBlackLinesAbove) {
  g_ws_native_wide = 0;        // a short picture keeps its proportion only without native wide
  gpu_write_gp1(0x08000001u);  // 320 dots, 15-bit
  gpu_write_gp1(0x07000000u | 24u | (248u << 10));  // 224 lines
  gpu_write_gp1(0x03000000u);                       // display on
  uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 320; ++x) vram[y * 1024 + x] = 0x7FFF;
  int w = 0, h = 0;
  const std::vector<uint8_t> px = present_and_read(&w, &h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  auto red = [&](int x, int y) { return px[(size_t(y) * w + x) * 4]; };
  // 224 lines drawn 448 high at scale 1, centred: 16 black lines above and below.
  for (int y : {0, 15, 464, 479}) EXPECT_EQ(red(320, y), 0) << "row " << y;
  for (int y : {16, 240, 463}) EXPECT_EQ(red(320, y), 248) << "row " << y;
  EXPECT_EQ(red(0, 100), 248);
  EXPECT_EQ(red(639, 100), 248);
  PresentRecord r{};
  ASSERT_EQ(present_ring_get(present_ring_total() - 1, &r), 1);
  EXPECT_EQ(r.path, 3) << "canonical";
  EXPECT_EQ(r.src_w, 320);
  EXPECT_EQ(r.src_h, 224);
  g_ws_native_wide = 1;
}

// One display range, shown in 15-bit and in 24-bit colour: the picture lands on the same
// window rows (with native wide configured, which fills the height, and without it; in 240
// and in 480 lines).
TEST_F(SoftwarePresent, TwentyFourBitPictureLandsWhereFifteenBitDoes) {
  struct Case {
    int32_t native_wide;
    uint32_t mode;  // GP1(08) without the colour depth bit
    uint32_t y1, y2;
  } cases[] = {
      {1, 0x01, 24, 248}, {0, 0x01, 24, 248}, {1, 0x25, 24, 248},
      {0, 0x25, 24, 248}, {0, 0x01, 32, 256},
  };
  uint16_t* vram = gpu_get_vram();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "native wide " << c.native_wide << ", mode 0x" << std::hex
                                    << c.mode << std::dec << ", lines " << c.y1 << ".." << c.y2);
    g_ws_native_wide = c.native_wide;
    int rows[2][2] = {};  // per depth: first and last window row of the picture
    for (int depth24 = 0; depth24 < 2; ++depth24) {
      gpu_init();
      for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = 0x7FFF;
      gpu_depth24_note_upload(0, 1024);
      gpu_write_gp1(0x08000000u | c.mode | (depth24 ? 0x10u : 0u));
      gpu_write_gp1(0x07000000u | c.y1 | (c.y2 << 10));
      gpu_write_gp1(0x03000000u);
      int w = 0, h = 0;
      const std::vector<uint8_t> px = present_and_read(&w, &h);
      ASSERT_EQ(h, 480);
      int first = -1, last = -1;
      for (int y = 0; y < h; ++y)
        if (px[(size_t(y) * w + w / 2) * 4] > 0) {
          if (first < 0) first = y;
          last = y;
        }
      rows[depth24][0] = first, rows[depth24][1] = last;
    }
    EXPECT_EQ(rows[1][0], rows[0][0]) << "first row";
    EXPECT_EQ(rows[1][1], rows[0][1]) << "last row";
  }
  g_ws_native_wide = 1;
}

// The screenshot is the frame as drawn: the toast over the picture. In a window wider than
// 4:3 it is the renderer's logical 640 x 480 frame (SDL reads the logical target back).
TEST_F(SoftwarePresent, ScreenshotShowsTheToastOverThePicture) {
  SDL_DestroyWindow(sdl_window);
  sdl_window = SDL_CreateWindow("present test wide", 800, 480, 0);
  ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x03000000u);
  uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) vram[y * 1024 + x] = 0x7FFF;
  host_osd_reset();
  host_osd_push("HELLO", 600000);  // shown however slow the present below is
  int w = 0, h = 0;
  const std::vector<uint8_t> px = present_and_read(&w, &h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = &px[(size_t(y) * w + x) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(rgb(320, 240), 0xF8F8F8u) << "the picture";
  EXPECT_EQ(rgb(9, 9), 0x202020u) << "the toast at the margin, over the picture";
  EXPECT_EQ(rgb(7, 7), 0xF8F8F8u) << "the picture around it";
  host_osd_reset();
}

TEST_F(SoftwarePresent, DisabledDisplayIsShownBlackOncePerStretch) {
  gpu_write_gp1(0x03000001u);  // display off
  const uint64_t base = present_ring_total();
  for (int i = 0; i < 10; ++i) {
    present_display_frame();
    EXPECT_EQ(s_disabled_frame_presented, 1);
  }
  ASSERT_EQ(present_ring_total(), base + 10);
  for (uint64_t i = base; i < base + 10; ++i) {
    PresentRecord r{};
    ASSERT_EQ(present_ring_get(i, &r), 1);
    EXPECT_EQ(r.path, 0) << "blank";
    EXPECT_EQ(r.out_w, 0);
  }
  // A state load during the stretch presents black once more.
  s_force_present_after_load = 1;
  present_display_frame();
  EXPECT_EQ(s_force_present_after_load, 0);
  // The display coming back clears the stretch.
  gpu_write_gp1(0x03000000u);
  present_display_frame();
  EXPECT_EQ(s_disabled_frame_presented, 0);
}

}  // namespace
