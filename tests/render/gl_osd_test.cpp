// The end of every shown frame: where the on-screen images go and how large, that they are
// drawn opaque over the picture, and the screenshot hand-shake with its confined file.
#include <stb_image.h>
#include <unistd.h>

#include <filesystem>

#include "host/present_shot_serve.h"
#include "presenter_fixture.h"

namespace {

// Checks the on-screen images and screenshots that go with a presented frame. The placement tests
// compare computed rectangles with worked numbers and draw nothing. The drawing tests put images
// into the fake host, present a frame and read back-buffer pixels. The screenshot tests leave a
// request in the fake host, present, and then look at the answer and at the files on disk.
TEST(GlOsdPlacement, ScaleAndMarginFollowTheWindowHeight) {
  struct {
    // The scale is the window height divided by 480, rounded down and held between 1 and 8: 959
    // gives 1, 960 gives 2, and 4320 would give 9 but stays at 8.
    int32_t wh, k;
  } cases[] = {{1080, 2}, {400, 1}, {480, 1}, {959, 1}, {960, 2}, {4320, 8}, {9000, 8}, {0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(gl_osd_scale(c.wh), c.k) << c.wh;
    const GlOsdPlace t = gl_osd_place_toast(100, 24, 1920, c.wh);
    EXPECT_EQ(t.x, 8 * c.k) << c.wh;
    EXPECT_EQ(t.y_top, 8 * c.k) << c.wh;
    EXPECT_EQ(t.w, 100 * c.k) << c.wh;
    EXPECT_EQ(t.h, 24 * c.k) << c.wh;
  }
}

TEST(GlOsdPlacement, VolumeBarSitsAtTheRightEdgeCentred) {
  struct {
    int32_t iw, ih, ww, wh;
    // With scale k, x is the window width less the scaled image and a margin of 8 * k: 1920 - 64 -
    // 16 = 1840. The top is half the height left over: (1080 - 480) / 2 = 300.
    GlOsdPlace want;
  } cases[] = {
      {32, 240, 1920, 1080, {1840, 300, 64, 480}},
      {32, 240, 640, 400, {600, 80, 32, 240}},
      {32, 240, 40, 400, {8, 80, 32, 240}},    // wider than the window: at the margin
      {32, 240, 640, 200, {600, 8, 32, 240}},  // taller than the window: at the margin
  };
  for (const auto& c : cases) {
    const GlOsdPlace p = gl_osd_place_volume(c.iw, c.ih, c.ww, c.wh);
    EXPECT_EQ(p.x, c.want.x) << c.ww << "x" << c.wh;
    EXPECT_EQ(p.y_top, c.want.y_top) << c.ww << "x" << c.wh;
    EXPECT_EQ(p.w, c.want.w) << c.ww << "x" << c.wh;
    EXPECT_EQ(p.h, c.want.h) << c.ww << "x" << c.wh;
  }
}

TEST(GlOsdPlacement, RewindStripSlidesUpFromTheBottom) {
  struct {
    int32_t ih, ww, wh;
    float slide;
    // The strip spans the window's width, and its top is the window height less the shown part of
    // its height: at slide 0.5, 1080 - 198 = 882. At slide 0 it starts just below the window, and
    // a slide above 1 counts as 1, so 2.0 gives 480 - 176 = 304.
    GlOsdPlace want;
  } cases[] = {
      {176, 1920, 1080, 1.0f, {0, 684, 1920, 396}},  // 176 * 1080 / 480 lines
      {176, 1920, 1080, 0.5f, {0, 882, 1920, 396}}, {176, 1920, 1080, 0.0f, {0, 1080, 1920, 396}},
      {7, 640, 480, 1.0f, {0, 473, 640, 7}},  // 7 * 480 < 3840: its own height
      {176, 640, 480, 2.0f, {0, 304, 640, 176}},
  };
  for (const auto& c : cases) {
    const GlOsdPlace p = gl_osd_place_rewind(640, c.ih, c.ww, c.wh, c.slide);
    EXPECT_EQ(p.x, c.want.x) << c.ih << " " << c.slide;
    EXPECT_EQ(p.y_top, c.want.y_top) << c.ih << " " << c.slide;
    EXPECT_EQ(p.w, c.want.w) << c.ih << " " << c.slide;
    EXPECT_EQ(p.h, c.want.h) << c.ih << " " << c.slide;
  }
}

using GlOsd = PresenterTest;

TEST_F(GlOsd, ImagesAreDrawnOpaqueWhereTheyBelong) {
  // A height of 480 gives scale 1, so the toast and the volume bar appear at their own size.
  window(960, 480);
  fake::g.toast = fake::solid(40, 24, 0x0000FF00u);  // alpha 0 is drawn all the same
  fake::g.volume = fake::solid(32, 240, 0xFF0000FFu);
  fake::g.rewind = fake::solid(640, 176, 0xFFFF0000u);
  fake::g.slide = 0.5f;
  gl_renderer_present_blank();
  // The toast covers columns 8..47 and rows 8..31; the probes take its two opposite corners and
  // the pixels just beside them.
  EXPECT_EQ(fake::back_px(8, 8), 0x00FF00u);
  EXPECT_EQ(fake::back_px(47, 31), 0x00FF00u);
  EXPECT_EQ(fake::back_px(7, 8), 0u);
  EXPECT_EQ(fake::back_px(48, 31), 0u);
  // The bar starts at 960 - 32 - 8 = 920 and at (480 - 240) / 2 = 120, and ends at column 951 and
  // row 359.
  EXPECT_EQ(fake::back_px(920, 120), 0x0000FFu);
  EXPECT_EQ(fake::back_px(951, 359), 0x0000FFu);
  EXPECT_EQ(fake::back_px(919, 120), 0u);
  EXPECT_EQ(fake::back_px(952, 120), 0u);
  // Half of the 176-line strip has come up from the bottom edge.
  EXPECT_EQ(fake::back_px(0, 391), 0u);
  // 480 - 88 = 392 is the first row of the strip.
  EXPECT_EQ(fake::back_px(0, 392), 0xFF0000u);
  EXPECT_EQ(fake::back_px(959, 479), 0xFF0000u);
  EXPECT_EQ(fake::g.present_done, 1);

  // The save-state menu covers the whole window, over everything else.
  fake::g.menu = fake::solid(640, 480, 0xFF808080u);
  // The test does not take back the three earlier images, so finding only the menu's grey shows
  // that it is drawn last.
  gl_renderer_present_blank();
  EXPECT_EQ(outside_not(GlRectI{0, 0, 0, 0}, 0x808080u), 0);
  EXPECT_EQ(fake::g.present_done, 2);
}

TEST_F(GlOsd, ImageRowsKeepTheirOrderAndPixelsStaySharp) {
  window(960, 960);  // k = 2
  fake::Image img = fake::solid(2, 2, 0xFF000000u);
  // Red and green form the top row, blue and white the bottom one, so a flip in either direction
  // changes the colours found.
  img.px = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  fake::g.toast = img;
  gl_renderer_present_blank();
  const struct {
    int x, y;
    // Each image pixel becomes a 2 x 2 block, the first at (16, 16). Two opposite corners of each
    // block are probed, since smoothing would mix colours where blocks meet.
    uint32_t want;
  } px[] = {{16, 16, 0xFF0000u}, {17, 17, 0xFF0000u}, {18, 16, 0x00FF00u}, {19, 17, 0x00FF00u},
            {16, 18, 0x0000FFu}, {17, 19, 0x0000FFu}, {18, 18, 0xFFFFFFu}, {19, 19, 0xFFFFFFu}};
  for (const auto& p : px) EXPECT_EQ(fake::back_px(p.x, p.y), p.want) << p.x << "," << p.y;
}

// Gives each screenshot test an empty folder of its own and a way to place a request with the fake
// host.
class GlScreenshot : public PresenterTest {
 protected:
  void SetUp() override {
    PresenterTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    // The process id and the test name keep test programs running side by side out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("psx_gl_shot_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    gl_renderer_set_screenshot_dir(dir_.c_str());
  }
  void TearDown() override {
    gl_renderer_set_screenshot_dir(nullptr);
    // GoogleTest calls TearDown even when SetUp stopped early; dir_ is then still empty and there
    // is nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    PresenterTest::TearDown();
  }
  // Only sets the request up; the file is written, or the request refused, during the next
  // present.
  void request(const std::string& path, int target = PRESENT_SHOT_IN_FOLDER) {
    fake::g.shot_pending = true;
    fake::g.shot_path = path;
    fake::g.shot_target = target;
  }
  // Lists paths relative to the folder, sub-folders included as entries of their own. They are
  // sorted because directory iteration has no fixed order.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
      out.push_back(e.path().lexically_relative(dir_).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(GlScreenshot, WindowIsWrittenTopRowFirstWithTheImages) {
  // The window is as large as the displayed area, so each VRAM pixel lands on one window pixel.
  window(320, 240);
  upload_pattern(0, 0, 320, 240);
  fake::g.toast = fake::solid(16, 24, 0xFF00FF00u);
  request("shot.png");
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(fake::g.shot_done, 1);
  EXPECT_EQ(fake::g.shot_ok, 1);
  ASSERT_EQ(files(), std::vector<std::string>{"shot.png"});
  int w = 0, h = 0, n = 0;
  uint8_t* px = stbi_load((dir_ / "shot.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint8_t* p = px + ((size_t)y * 320 + x) * 3;
      // Compares row y of the file with row y of the window, so a picture stored bottom row first
      // would fail.
      wrong += ((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]) != fake::back_px(x, y);
    }
  stbi_image_free(px);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(fake::back_px(8, 8), 0x00FF00u) << "the toast is in the picture";
  EXPECT_EQ(fake::back_px(0, 0), rgb8_of(pattern(0, 0))) << "the top row comes first";
  // One request, one file: the next frame writes nothing.
  gl_renderer_present_blank();
  EXPECT_EQ(fake::g.shot_done, 1);
}

TEST_F(GlScreenshot, PathsOutsideTheFolderAndWriteErrorsAreReportedAndLeaveNothing) {
  window(64, 64);
  // In turn: an absolute path, a climb out of the folder, a climb hidden behind a sub-folder, an
  // empty name, and a folder that does not exist.
  const char* refused[] = {"/tmp/psx_gl_abs_shot.png", "../escape.png", "a/../../escape.png", "",
                           "missing_dir/shot.png"};
  for (const char* path : refused) {
    const int before = fake::g.shot_done;
    request(path);
    gl_renderer_present_blank();
    // A refused request is still answered, with ok at 0, and the answer count goes up by one.
    EXPECT_EQ(fake::g.shot_done, before + 1) << path;
    EXPECT_EQ(fake::g.shot_ok, 0) << path;
    EXPECT_TRUE(files().empty()) << path;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/psx_gl_abs_shot.png"));
  EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "escape.png"));
  // A name inside a sub-folder that exists is fine.
  std::filesystem::create_directories(dir_ / "sub");
  request("sub/ok.png");
  gl_renderer_present_blank();
  EXPECT_EQ(fake::g.shot_ok, 1);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "sub" / "ok.png"));
}

// The player's own file is written where its path says, outside the screenshot folder too,
// whole through the safe replace; one that cannot be written is reported and leaves nothing.
TEST_F(GlScreenshot, ThePlayersOwnFileIsWrittenWhereItsPathSays) {
  window(64, 48);
  // A sibling of the screenshot folder, which TearDown does not remove; the test deletes it itself
  // at the end.
  const std::filesystem::path outside = dir_.string() + "_own";
  std::filesystem::create_directories(outside);
  // A folder with a picture's name, so that the last case finds its target path taken.
  std::filesystem::create_directories(outside / "a_folder.png");
  {
    std::FILE* f = std::fopen((outside / "old.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // These three bytes are no picture, so the decode below succeeds only if the file was
    // replaced.
    std::fputs("old", f);
    std::fclose(f);
  }
  const struct {
    const char* name;
    std::filesystem::path path;
    bool ok;
  } cases[] = {
      {"absolute, outside the folder", outside / "own.png", true},
      {"an existing file replaced", outside / "old.png", true},
      {"a folder that does not exist", outside / "nowhere" / "x.png", false},
      {"a folder where the file would be", outside / "a_folder.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = fake::g.shot_done;
    request(c.path.string(), PRESENT_SHOT_OWN_FILE);
    gl_renderer_present_blank();
    EXPECT_EQ(fake::g.shot_done, before + 1);
    EXPECT_EQ(fake::g.shot_ok, c.ok ? 1 : 0);
    if (!c.ok) continue;
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load(c.path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    stbi_image_free(px);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
  }
  EXPECT_TRUE(files().empty()) << "nothing lands in the screenshot folder";
  EXPECT_FALSE(std::filesystem::exists(outside / "nowhere"));
  EXPECT_TRUE(std::filesystem::is_empty(outside / "a_folder.png"));
  // Looks for leftover temporary files after both the successful and the failed writes.
  for (const auto& e : std::filesystem::directory_iterator(outside))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  std::filesystem::remove_all(outside);
}

}  // namespace
