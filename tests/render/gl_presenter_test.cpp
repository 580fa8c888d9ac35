// The presenter's paths on a real window: the VRAM rectangle scaled into the letterbox, frames
// skipped while nothing changed, CPU pictures with their height and width rules, filters,
// scanlines, the bezel, the black frame, the wide target and the held frame.
#include "gpu/ws_aspect_cone_math.h"
#include "presenter_fixture.h"

namespace {

using Presenter = PresenterTest;

TEST_F(Presenter, VramRectangleIsScaledIntoTheLetterbox) {
  window(800, 480);
  upload_pattern(0, 0, 320, 240);
  const uint64_t coh = gl_renderer_coh_total(), pres = gl_renderer_pres_total();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(fake::g.present_done, 1);
  const GlRectI d = gl_present_display_rect(800, 480, 0);
  EXPECT_EQ(d.x, 80);
  EXPECT_EQ(d.w, 640);
  EXPECT_EQ(wrong_pixels(d, 0, 0, 320, 240), 0);
  EXPECT_EQ(outside_not(d, 0x000000), 0) << "the bars are black";
  EXPECT_EQ(take_swaps(), 1u);

  const std::vector<GlCoherenceRecord> k8 = records_since(coh, GL_COH_PRESENT);
  ASSERT_EQ(k8.size(), 1u);
  EXPECT_EQ(k8[0].x0, 0);
  EXPECT_EQ(k8[0].y0, 0);
  EXPECT_EQ(k8[0].x1, 319);
  EXPECT_EQ(k8[0].y1, 239);
  ASSERT_EQ(gl_renderer_pres_total(), pres + 1);
  GlPresentRecord r;
  ASSERT_EQ(gl_renderer_pres_get(pres, &r), 1);
  EXPECT_EQ(r.path, 0);
  EXPECT_EQ(r.src_w, 320);
  EXPECT_EQ(r.src_h, 240);
  EXPECT_EQ(r.vp_x, 80);
  EXPECT_EQ(r.vp_w, 640);
  EXPECT_EQ(r.vp_h, 480);
  // The probe switch is off: no error, no probe pixels.
  EXPECT_EQ(r.gl_error, 0);
  EXPECT_EQ(r.win[0] | r.win[1] | r.win[2] | r.target_valid, 0);
}

TEST_F(Presenter, ForcedFourThreeIgnoresTheWideAspect) {
  window(640, 360);
  gl_renderer_set_display_aspect(16, 9);
  upload_pattern(64, 32, 256, 224);
  gl_renderer_present_vram(64, 32, 256, 224, 0, 1);
  const GlRectI d = gl_present_display_rect(640, 360, 1);
  EXPECT_EQ(d.w, 480);
  EXPECT_EQ(d.x, 80);
  EXPECT_EQ(wrong_pixels(d, 64, 32, 256, 224), 0);
  EXPECT_EQ(outside_not(d, 0x000000), 0);
}

TEST_F(Presenter, UnchangedFramesAreSkippedUnlessSomethingWantsOne) {
  window(320, 240);
  upload_pattern(0, 0, 320, 240);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  take_swaps();
  struct Step {
    const char* what;
    void (*before)();
    bool drawn;
  } steps[] = {
      {"repeat", [] {}, false},
      {"drawing inside", [] { gr_fill_rect(16, 16, 8, 8, 5); }, true},
      {"repeat after drawing", [] {}, false},
      {"drawing elsewhere", [] { gr_fill_rect(600, 300, 8, 8, 5); }, false},
      {"on-screen display", [] { fake::g.osd_needs = 1; }, true},
      {"display done", [] { fake::g.osd_needs = 0; }, false},
      {"vsync cadence", [] { fake::g.vsync_owns = 1; }, true},
      {"cadence back", [] { fake::g.vsync_owns = 0; }, false},
      {"a black frame between",
       [] {
         gl_renderer_present_blank();
         take_swaps();
       },
       true},
  };
  for (const Step& s : steps) {
    s.before();
    take_skips();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(take_swaps(), s.drawn ? 1u : 0u) << s.what;
    EXPECT_EQ(take_skips(), s.drawn ? 0u : 1u) << s.what;
  }
  // Another rectangle is drawn; a rectangle outside VRAM is skipped when repeated.
  gl_renderer_present_vram(0, 0, 256, 240, 0, 0);
  EXPECT_EQ(take_swaps(), 1u);
  gl_renderer_present_vram(2000, 900, 64, 64, 0, 0);
  gl_renderer_present_vram(2000, 900, 64, 64, 0, 0);
  EXPECT_EQ(take_swaps(), 1u);
  EXPECT_EQ(take_skips(), 1u);
}

TEST_F(Presenter, InvalidationDrawsTheNextEightPresents) {
  window(320, 240);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_invalidate_present();
  int32_t forced = 0;
  gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
  EXPECT_EQ(forced, 8);
  take_swaps(), take_skips();
  for (int i = 0; i < 10; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(take_swaps(), 8u);
  EXPECT_EQ(take_skips(), 2u);
  gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
  EXPECT_EQ(forced, 0);
}

// A CPU picture of 0xFFRRGGBB words from the pattern.
std::vector<uint32_t> picture(int w, int h) {
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[(size_t)y * w + x] = 0xFF000000u | rgb8_of(pattern(x, y));
  return px;
}

TEST_F(Presenter, ShortCpuPictureKeepsItsHeightAgainst240Lines) {
  window(640, 480);
  const std::vector<uint32_t> px = picture(320, 176);
  gl_renderer_present(px.data(), 320, 176, 0, 0, 0);
  const GlRectI r{0, 64, 640, 352};  // 176 * 480 / 240 lines, centred
  EXPECT_EQ(wrong_pixels(r, 0, 0, 320, 176), 0);
  EXPECT_EQ(outside_not(r, 0x000000), 0);
  GlPresentRecord rec;
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &rec), 1);
  EXPECT_EQ(rec.path, 2);
  EXPECT_EQ(rec.vp_h, 352);
  EXPECT_EQ(rec.vp_y, 64);
}

TEST_F(Presenter, ActiveWidthShowsOnlyTheFirstColumns) {
  window(640, 480);
  const std::vector<uint32_t> px = picture(320, 240);
  gl_renderer_present(px.data(), 320, 240, 0, 0, 160);
  const GlRectI r{0, 0, 320, 480};
  // Columns 0..159 spread over 320 pixels: the same rule with the active width as the source.
  EXPECT_EQ(wrong_pixels(r, 0, 0, 160, 240), 0);
  EXPECT_EQ(outside_not(r, 0x000000), 0);
}

// Brightness of the middle row of a two-texel black | white picture filtered into 640 pixels.
std::vector<int> edge_profile(int linear, uint32_t mode) {
  const uint32_t px[2] = {0xFF000000u, 0xFFFFFFFFu};
  gl_renderer_set_fmv_filter(mode);
  gl_renderer_present(px, 2, 1, linear, 1, 0);
  std::vector<int> out;
  for (int x = 0; x < 640; ++x) out.push_back((int)(fake::back_px(x, 240) & 0xFF));
  return out;
}

TEST_F(Presenter, MovieFiltersShapeTheEdge) {
  window(640, 480);
  const std::vector<int> nearest = edge_profile(1, 0), off = edge_profile(0, 3);
  const std::vector<int> bilinear = edge_profile(1, 1), sharp = edge_profile(1, 2);
  const std::vector<int> bicubic = edge_profile(1, 3);
  for (int x : {0, 160, 319}) EXPECT_EQ(nearest[x], 0) << x;
  for (int x : {320, 480, 639}) EXPECT_EQ(nearest[x], 255) << x;
  EXPECT_EQ(off, nearest) << "without the filter flag the picture is nearest";
  // Bilinear ramps across the whole picture; sharp bilinear keeps flat texel interiors and
  // only blends near the edge; bicubic ramps too, but along its own curve.
  EXPECT_NEAR(bilinear[320], 128, 3);
  EXPECT_GT(bilinear[160], 40);
  EXPECT_LT(bilinear[480], 215);
  EXPECT_EQ(sharp[160], 0);
  EXPECT_EQ(sharp[480], 255);
  EXPECT_GT(sharp[320], 60);
  EXPECT_LT(sharp[320], 195);
  EXPECT_NEAR(bicubic[320], 128, 3);
  gl_renderer_set_fmv_filter(1);
  EXPECT_EQ(edge_profile(1, 7), bilinear) << "an unknown mode is ignored";
  int differ = 0;
  for (int x = 0; x < 640; ++x) differ += std::abs(bicubic[x] - bilinear[x]) > 4;
  EXPECT_GT(differ, 100);
}

TEST_F(Presenter, ScanlinesDarkenBetweenBeamsOnlyWhenEnlarged) {
  window(640, 480);
  std::vector<uint32_t> white((size_t)160 * 120, 0xFFFFFFFFu);
  // Four window rows per picture row: every picture row has a bright beam and a dark gap.
  auto band = [&](int* lo, int* hi) {
    gl_renderer_present(white.data(), 160, 120, 0, 0, 0);
    *lo = 255, *hi = 0;
    for (int y = 200; y < 208; ++y) {
      const int v = (int)(fake::back_px(100, y) & 0xFF);
      *lo = std::min(*lo, v), *hi = std::max(*hi, v);
    }
  };
  int lo = 0, hi = 0;
  gl_renderer_set_scanlines(1, 1.0f);
  band(&lo, &hi);
  EXPECT_LT(lo, 100);
  EXPECT_GT(hi, 230);
  gl_renderer_set_scanlines(1, 0.5f);
  band(&lo, &hi);
  EXPECT_GT(lo, 127);
  EXPECT_LT(lo, 200);
  EXPECT_GT(hi, 240);
  gl_renderer_set_scanlines(0, 1.0f);
  band(&lo, &hi);
  EXPECT_EQ(lo, 255);
  // At the picture's own size there is nothing between the beams.
  gl_renderer_set_scanlines(1, 1.0f);
  window(320, 240);
  white.assign((size_t)320 * 240, 0xFFFFFFFFu);
  gl_renderer_present(white.data(), 320, 240, 0, 0, 0);
  EXPECT_EQ(fake::back_px(10, 10), 0xFFFFFFu);
  EXPECT_EQ(fake::back_px(10, 11), 0xFFFFFFu);
}

// Software OpenGL runs every branch of a shader for every pixel: each present program holds
// only the sampling and scanline steps its picture uses, so the plain picture pays for one
// texture read. A uniform a program does not use has no location.
TEST_F(Presenter, EachPresentProgramCarriesOnlyItsOwnSteps) {
  struct Case {
    int sharp, scan;
    bool tex_size, sharp_scale, scanline;
  } cases[] = {
      {0, 0, false, false, false}, {0, 1, false, false, true},  // plain
      {1, 0, true, true, false},   {1, 1, true, true, true},    // sharp bilinear
      {2, 0, true, false, false},  {2, 1, true, false, true},   // bicubic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sampling " + std::to_string(c.sharp) + ", scanlines " + std::to_string(c.scan));
    ASSERT_NE(g_gl.prog_present_v[c.sharp][c.scan], 0u);
    const GlPresentUniforms& u = g_gl.pres_uv[c.sharp][c.scan];
    EXPECT_NE(u.tex, -1);
    EXPECT_NE(u.uv_rect, -1);
    EXPECT_EQ(u.tex_size != -1, c.tex_size);
    EXPECT_EQ(u.sharp_scale != -1, c.sharp_scale);
    EXPECT_EQ(u.scanline != -1, c.scanline);
    EXPECT_EQ(u.scan_strength != -1, c.scanline);
  }
  EXPECT_EQ(g_gl.prog_present, g_gl.prog_present_v[0][0]);
}

TEST_F(Presenter, BezelFillsTheBarsAndIsReplacedOrDropped) {
  window(800, 480);
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  std::vector<uint8_t> red(4 * 4 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  ASSERT_EQ(gl_renderer_set_bezel(red.data(), 4, 4), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 1);
  upload_pattern(0, 0, 320, 240);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  const GlRectI d = gl_present_display_rect(800, 480, 0);
  EXPECT_EQ(outside_not(d, 0xFF0000), 0) << "the bars show the bezel";
  EXPECT_EQ(wrong_pixels(d, 0, 0, 320, 240), 0) << "the picture is drawn over it";
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 4, 4), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(outside_not(d, 0x000000), 0);
}

TEST_F(Presenter, BlankFrameIsBlackAndEndsTheSkipping) {
  window(320, 240);
  upload_pattern(0, 0, 320, 240);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_blank();
  EXPECT_EQ(outside_not(GlRectI{0, 0, 0, 0}, 0x000000), 0);
  GlPresentRecord r;
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.path, 3);
  EXPECT_EQ(r.vp_w, 320);
  EXPECT_EQ(r.vp_h, 240);
  take_swaps();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(take_swaps(), 1u);
}

TEST_F(Presenter, HeldFrameIsShownAgainWithoutChangingTheSkipping) {
  window(800, 480);
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing held after invalidation";
  upload_pattern(0, 0, 320, 240);
  fake::g.toast = fake::solid(8, 8, 0xFF00FF00u);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  const std::vector<uint8_t> shown = fake::g.back;
  fake::g.toast.shown = false;
  gr_fill_rect(0, 0, 320, 240, 0);  // the game moves on; the held frame does not
  take_swaps();
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  EXPECT_EQ(take_swaps(), 1u);
  const GlRectI d = gl_present_display_rect(800, 480, 0);
  EXPECT_EQ(wrong_pixels(d, 0, 0, 320, 240), 0) << "the held copy has no on-screen images";
  EXPECT_NE(fake::g.back, shown) << "the toast was drawn over the first showing only";
  // The last path and rectangle stay: an unchanged present right after is still compared.
  gr_fill_rect(0, 0, 320, 240, 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(take_skips(), 1u);
  gl_renderer_invalidate_present();
  EXPECT_EQ(gl_renderer_present_hold_last(), 0);
}

TEST_F(Presenter, HeldWindowCopyKeepsItsAspectInAnotherWindow) {
  struct {
    int32_t tw, th, ww, wh;
    GlRectI want;
  } cases[] = {
      {800, 480, 800, 480, {0, 0, 800, 480}},
      {640, 480, 800, 480, {80, 0, 640, 480}},
      {640, 480, 640, 240, {160, 0, 320, 240}},
      {800, 480, 400, 480, {0, 120, 400, 240}},
  };
  for (const auto& c : cases) {
    const GlRectI r = gl_present_hold_rect(c.tw, c.th, c.ww, c.wh);
    EXPECT_EQ(r.x, c.want.x) << c.tw << "x" << c.th << " in " << c.ww << "x" << c.wh;
    EXPECT_EQ(r.y, c.want.y) << c.tw << "x" << c.th << " in " << c.ww << "x" << c.wh;
    EXPECT_EQ(r.w, c.want.w) << c.tw << "x" << c.th << " in " << c.ww << "x" << c.wh;
    EXPECT_EQ(r.h, c.want.h) << c.tw << "x" << c.th << " in " << c.ww << "x" << c.wh;
  }
}

TEST_F(Presenter, WideTargetIsShownAtTheDisplayAspectAndSkippedWhenUnchanged) {
  window(736, 480);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no wide width";
  gl_renderer_set_display_aspect(368, 240);
  gr_wide_configure(368, 24);
  gr_wide_set_target(0);
  gr_wide_clear(0, 0, 240, 0x801F);  // whole wide rows red, margins included
  upload_pattern(0, 0, 320, 240);    // the centre comes from VRAM by the wide-fast copy
  ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  // 368 columns into 736 pixels: margins 48 pixels wide.
  EXPECT_EQ(fake::back_px(10, 100), 0xFF0000u);
  EXPECT_EQ(fake::back_px(725, 100), 0xFF0000u);
  // In between, wide columns 24..343 show VRAM columns 0..319 by the scaling rule.
  int wrong = 0, checked = 0;
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 736; ++x) {
      const double tu = 0.5 + (x + 0.5) / 736 * 367, tv = 0.5 + (y + 0.5) / 480 * 239;
      const int u = (int)tu, v = (int)tv;
      if (tu - u < 1e-3 || tv - v < 1e-3 || u < 24 || u >= 344) continue;
      ++checked;
      wrong += fake::back_px(x, y) != rgb8_of(pattern(u - 24, v));
    }
  EXPECT_GT(checked, 20000);
  EXPECT_EQ(wrong, 0);
  GlPresentRecord r;
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.path, 1);
  EXPECT_EQ(r.src_w, 368);
  // The widescreen debug values are published at every wide present.
  EXPECT_EQ(g_bdg_clearx, -999999);
  EXPECT_EQ(g_bdg_cur, 1);
  EXPECT_EQ(g_bdg_base, 0);
  EXPECT_EQ(g_bdg_w, 368);
  EXPECT_EQ(g_bdg_off, 24);
  EXPECT_EQ(g_gl.bd_stretched_draws, 0u);
  EXPECT_EQ(g_gl.bd_prims, 0u);
  take_swaps(), take_skips();
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  EXPECT_EQ(take_skips(), 1u);
  gr_fill_rect(100, 100, 4, 4, 3);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  EXPECT_EQ(take_swaps(), 1u);
  gr_wide_disable_target();
  gr_wide_configure(0, 0);
}

}  // namespace
