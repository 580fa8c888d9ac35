// With PSX_GL_PRESENT_PROBE=1 (set before the first present record, which reads it once) each
// record carries the GL error and the window pixel at the viewport centre, and a VRAM present
// also the colour-target pixel at the source centre.
#include <stdlib.h>

#include "presenter_fixture.h"

namespace {

const int s_env = setenv("PSX_GL_PRESENT_PROBE", "1", 1);

using PresentProbe = PresenterTest;

TEST_F(PresentProbe, RecordsCarryTheWindowAndTargetPixels) {
  ASSERT_EQ(s_env, 0);
  window(320, 240);
  upload_pattern(0, 0, 320, 240);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  GlPresentRecord r;
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.gl_error, 0);
  EXPECT_EQ(r.target_valid, 1);
  const uint32_t target = (uint32_t)r.target[0] << 16 | (uint32_t)r.target[1] << 8 | r.target[2];
  EXPECT_EQ(target, rgb8_of(pattern(160, 120)));
  // GL row 120 of a 240-line window is the 120th row from the top: VRAM row 119.
  const uint32_t win = (uint32_t)r.win[0] << 16 | (uint32_t)r.win[1] << 8 | r.win[2];
  EXPECT_EQ(win, rgb8_of(pattern(160, 119)));
  EXPECT_EQ(win, fake::back_px(160, 119));

  const uint32_t px = 0xFF336699u;
  gl_renderer_present(&px, 1, 1, 0, 0, 0);
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.path, 2);
  EXPECT_EQ(r.target_valid, 0);
  EXPECT_EQ(r.win[0], 0x33);
  EXPECT_EQ(r.win[1], 0x66);
  EXPECT_EQ(r.win[2], 0x99);
}

}  // namespace
