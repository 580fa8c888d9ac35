// Where the presenter puts the picture: the display rectangle at forced 4:3 or the display
// aspect, and the height rule of short CPU pictures; and the presenter's settings.
#include <gtest/gtest.h>

#include "render/gl_present.h"

namespace {

TEST(GlPresentGeometry, DisplayRectangleFitsTheAspectAndCentres) {
  struct {
    int32_t ww, wh;
    int forced;
    int num, den;
    GlRectI want;
  } cases[] = {
      {1920, 1080, 0, 4, 3, {240, 0, 1440, 1080}},
      {1024, 1080, 1, 16, 9, {0, 156, 1024, 768}},  // forced 4:3 ignores the aspect
      {1920, 1080, 0, 16, 9, {0, 0, 1920, 1080}},
      {640, 480, 0, 0, 5, {0, 0, 640, 480}},  // a bad aspect is 4:3
      {0, 0, 0, 4, 3, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    gl_renderer_set_display_aspect(c.num, c.den);
    const GlRectI r = gl_present_display_rect(c.ww, c.wh, c.forced);
    EXPECT_EQ(r.x, c.want.x) << c.ww << "x" << c.wh;
    EXPECT_EQ(r.y, c.want.y) << c.ww << "x" << c.wh;
    EXPECT_EQ(r.w, c.want.w) << c.ww << "x" << c.wh;
    EXPECT_EQ(r.h, c.want.h) << c.ww << "x" << c.wh;
  }
  gl_renderer_set_display_aspect(4, 3);
}

TEST(GlPresentGeometry, ShortPicturesKeepTheirHeightAgainst240Lines) {
  const GlRectI d{240, 0, 1440, 1080};
  const GlRectI r = gl_present_picture_rect(d, 176);
  EXPECT_EQ(r.h, 792);
  EXPECT_EQ(r.y, 144);
  EXPECT_EQ(r.x, 240);
  EXPECT_EQ(gl_present_picture_rect(d, 240).h, 1080);
  EXPECT_EQ(gl_present_picture_rect(d, 192).h, 1080);
  EXPECT_EQ(gl_present_picture_rect(GlRectI{0, 0, 10, 1}, 1).h, 1);
}

TEST(GlPresentSettings, ScanlineStrengthIsClamped) {
  float s = -1;
  struct {
    float in, out;
  } cases[] = {{0.3f, 0.3f}, {-2.0f, 0.0f}, {7.0f, 1.0f}};
  for (const auto& c : cases) {
    gl_renderer_set_scanlines(1, c.in);
    EXPECT_EQ(gl_renderer_get_scanlines(&s), 1);
    EXPECT_FLOAT_EQ(s, c.out) << c.in;
  }
  gl_renderer_set_scanlines(0, 0.5f);
  EXPECT_EQ(gl_renderer_get_scanlines(nullptr), 0);
}

}  // namespace
