// The bundled demo at a 16:9 display aspect on the software renderer: the widescreen tables of
// its game.toml handed to the engine as the front end hands them, the GTE narrowing the
// projected cube by 3:4 (more of the scene fits the 4:3 picture that is then shown at 16:9),
// while the 2D title, drawn in screen space, stays exactly where it is at 4:3.
//
// PSX_UPDATE_REFERENCES=1 writes the references. A mismatch leaves the pictures in the test's
// working directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/config_loader.h"
#include "e2e_harness.h"
#include "e2e_reference.h"
#include "gpu/gpu.h"
#include "gpu/gte.h"

namespace {

using namespace test_machine;

constexpr uint32_t k_frame = 120;
constexpr int32_t k_title_rows = 40;  // the two title lines; the ball stays below

// The game.toml step of start-up and the projection refresh at a 16:9 aspect.
void engage_widescreen(const PSXTrelvikV4::GameConfig& cfg, int32_t num, int32_t den) {
  gpu_ws_set_gte_game_mode(cfg.gte_game_mode ? 1 : 0);
  gpu_ws_set_full_2d(cfg.full_2d ? 1 : 0);
  gte_ws_configure_dome_sites(cfg.dome_call_sites.data(), (int32_t)cfg.dome_call_sites.size());
  const bool wide = num * 3 != den * 4;
  const int32_t mode = !wide ? 0 : cfg.native_wide ? 2 : 1;
  if (mode == 1)
    gte_set_display_aspect(num, den);
  else
    gte_set_display_aspect(4, 3);
  gpu_ws_configure(num, den, cfg.sprite_anchor_addr, cfg.hud_sprt_squash ? 1 : 0, mode);
}

e2e::Picture run_demo_frame(GameCode mode) {
  e2e::DiscRun how = e2e::demo_disc_run(mode, false);
  how.frames = k_frame;
  how.capture = {k_frame};
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  EXPECT_TRUE(r.game_started);
  EXPECT_EQ(r.pictures.size(), 1u);
  return r.pictures.empty() ? e2e::Picture{} : r.pictures[0];
}

uint64_t differing_rows(const e2e::Picture& a, const e2e::Picture& b, int32_t y0, int32_t y1) {
  uint64_t n = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      n += a.argb[(size_t)(y * a.width + x)] != b.argb[(size_t)(y * b.width + x)];
  return n;
}

// Horizontal extent of the cube: pixels other than the background colour in the rows it
// covers below the ball (which stays above row 80 and right of x = 200 around frame 120).
void cube_extent(const e2e::Picture& p, int32_t* lo, int32_t* hi) {
  const uint32_t background = p.argb[(size_t)(200 * p.width + 300)];
  *lo = p.width;
  *hi = -1;
  for (int32_t y = 80; y < 180; ++y)
    for (int32_t x = 0; x < 225; ++x)
      if (p.argb[(size_t)(y * p.width + x)] != background) {
        if (x < *lo) *lo = x;
        if (x > *hi) *hi = x;
      }
}

TEST(DemoWidescreen, SixteenNineNarrowsTheCubeAndLeavesTheTitle) {
  ASSERT_TRUE(has_game_unit());
  const PSXTrelvikV4::GameConfig cfg = PSXTrelvikV4::load_game_config(DEMO_GAME_TOML);
  ASSERT_TRUE(cfg.gte_game_mode) << "the demo's frames count as game frames by their projections";
  ASSERT_FALSE(cfg.native_wide) << "the demo is widened by the GTE projection";
  engage_widescreen(cfg, 16, 9);
  const e2e::Picture wide = run_demo_frame(GameCode::Compiled);
  engage_widescreen(cfg, 4, 3);
  ASSERT_EQ(wide.width, 320);
  ASSERT_EQ(wide.height, 240);

  e2e::Picture at43;
  ASSERT_TRUE(e2e::read_png(std::string(E2E_REFERENCE_DIR) + "/demo_frame120.png", &at43));
  EXPECT_EQ(differing_rows(wide, at43, 0, k_title_rows), 0u) << "the title moved";
  EXPECT_GT(e2e::differing_pixels(wide, at43), 500u) << "the cube was not narrowed";
  // The projected x is scaled by 3:4 about the projection centre (x = 160).
  int32_t lo43, hi43, lo, hi;
  cube_extent(at43, &lo43, &hi43);
  cube_extent(wide, &lo, &hi);
  ASSERT_LT(lo43, hi43);
  EXPECT_NEAR(lo - 160, (lo43 - 160) * 3 / 4, 2);
  EXPECT_NEAR(hi - 160, (hi43 - 160) * 3 / 4, 2);

  const std::string ref_path = std::string(E2E_REFERENCE_DIR) + "/demo_wide_frame120.png";
  EXPECT_EQ(e2e::reference_difference(wide, ref_path, "DemoWidescreen_frame120.png"), 0u)
      << "differs from " << ref_path << " (PSX_UPDATE_REFERENCES=1 writes it)";
}

// Further runs that draw a reference frame exactly.
struct FrameCase {
  const char* name;
  int32_t num, den;
  GameCode mode;
  const char* reference;
};
const FrameCase k_frame_cases[] = {
    // The projection narrowing is the GTE's, so the interpreter draws the same widened frame.
    {"InterpretedRunDrawsTheSameWidenedFrame", 16, 9, GameCode::Interpreted,
     "demo_wide_frame120.png"},
    // At 4:3 the same tables change nothing: the picture is today's reference.
    {"FourThreeWithTheTablesDrawsTheReferenceFrame", 4, 3, GameCode::Compiled, "demo_frame120.png"},
};

class DemoWidescreenFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DemoWidescreenFrame, IsTheReference) {
  const FrameCase& c = GetParam();
  ASSERT_TRUE(has_game_unit());
  const PSXTrelvikV4::GameConfig cfg = PSXTrelvikV4::load_game_config(DEMO_GAME_TOML);
  engage_widescreen(cfg, c.num, c.den);
  const e2e::Picture got = run_demo_frame(c.mode);
  engage_widescreen(cfg, 4, 3);
  e2e::Picture ref;
  ASSERT_TRUE(e2e::read_png(std::string(E2E_REFERENCE_DIR) + "/" + c.reference, &ref));
  EXPECT_EQ(e2e::differing_pixels(got, ref), 0u);
}

INSTANTIATE_TEST_SUITE_P(DemoWidescreen, DemoWidescreenFrame, ::testing::ValuesIn(k_frame_cases),
                         [](const ::testing::TestParamInfo<FrameCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
