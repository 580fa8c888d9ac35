// Widescreen configuration, the derived margins and the game-frame decision.
#include "runtime/memory.h"
#include "tests/gpu/ws_fixture.h"

namespace {

using WsConfigTest = WsTest;

TEST_F(WsConfigTest, NothingConfiguredMeansNoMarginAndNoNativeDecision) {
  EXPECT_EQ(psx_ws_x_margin(), 0);
  EXPECT_EQ(psx_ws_activation_margin(), 0);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  EXPECT_EQ(ws_native_wide_active(), 0);
  EXPECT_EQ(ws_disp_w(), 320);
}

// 3/4 is 4:3 divided by 16:9. The margin is half of what 320 pixels gain at 16:9: (426 - 320) / 2
// = 53.
TEST_F(WsConfigTest, SquashSixteenNineGivesThreeFourAndMargin53) {
  squash_16_9();
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.xnum, 3);
  EXPECT_EQ(d.xden, 4);
  EXPECT_EQ(d.present_native_43, 0);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  gpu_ws_set_activation_guard_pixels(300);  // clamped to 256
  EXPECT_EQ(psx_ws_activation_margin(), 53 + 256);
  gpu_ws_configure(0, 0, 0, 0, 1);  // behaves as 4:3
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.xnum, 1);
  EXPECT_EQ(d.xden, 1);
  EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(WsConfigTest, MarginRules) {
  struct Case {
    // An override of -1 means none; any other value here replaces the computed margin, guard
    // included. The guard widens the margin but never the offset, which only native wide has.
    const char* what;
    int32_t num, den, mode, override_px, guard;
    int32_t margin, offset;
  } cases[] = {
      {"native wide at 4:3 is not wide", 4, 3, 2, -1, 0, 0, 0},
      {"native wide 16:9", 16, 9, 2, -1, 0, 53, 53},
      {"native wide 16:9 with guard", 16, 9, 2, -1, 7, 60, 53},
      {"override 0 wins", 16, 9, 1, 0, 7, 0, 0},
      {"override 40 without guard", 16, 9, 1, 40, 7, 40, 0},
      {"squash with guard", 16, 9, 1, -1, 5, 58, 0},
  };
  for (const Case& c : cases) {
    // Makes the frames count as widened without a 3D scene. Squash has no margin in frames shown
    // at 4:3, so its rows would otherwise give 0.
    gpu_ws_set_full_2d(1);
    gpu_ws_set_margin_override(c.override_px);
    gpu_ws_set_cull_guard_pixels(c.guard);
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.what;
    EXPECT_EQ(ws_nw_configured_offset(), c.offset) << c.what;
  }
}

TEST_F(WsConfigTest, NativeWideKeepsItsMarginInFramesShownAt43) {
  gpu_ws_configure(16, 9, 0, 0, 2);  // no game mode: shown at 4:3
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  // The margin follows the configuration, while the extra width follows how the frame is shown, so
  // the two differ here.
  EXPECT_EQ(ws_nw_extra(), 0);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_x_margin(), 0) << "squash frames at 4:3 use the game's own tests";
}

TEST_F(WsConfigTest, SustainedOverhangStartsAndHoldsAGameFrame) {
  // The gate makes every frame a game frame; the sustained 3D scene comes from polygons that
  // hang over the screen edges.
  const int32_t in_play[1] = {1};
  psx_write_word(0x80000100u, 1);
  // The gate is open while the guest word equals one of the listed values, here just 1.
  gpu_ws_set_gameplay_state_gate(0x80000100u, in_play, 1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  // A flat triangle, command word first, whose left vertex is 100 pixels off the screen.
  const uint32_t wide_tri[4] = {0x20000000u, ws_xy(-100, 0), ws_xy(10, 0), ws_xy(0, 10)};
  auto frame = [&](uint64_t f, int overhangs) {
    s_frame_count = f;
    for (int i = 0; i < overhangs; ++i) gpu_ws_before_gp0_command(wide_tri, 4);
  };
  frame(2000, 3);
  frame(2001, 3);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "three overhangs a frame never sustain a scene";
  // Four overhangs in each of two frames running are enough, and the answer changes within the
  // second, 2003. It then holds through 2009, six frames later, and ends at 2010.
  frame(2002, 4);
  frame(2003, 4);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  s_frame_count = 2009;
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "six frames without overhangs still widen";
  s_frame_count = 2010;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsConfigTest, GameplayGateAnswersOnlyFromTheGuestWord) {
  const int32_t values[2] = {5, 9};
  gpu_ws_set_full_2d(1);
  gpu_ws_set_gameplay_state_gate(0x1F800000u, values, 2);  // scratchpad word
  gpu_ws_configure(16, 9, 0, 0, 1);
  psx_write_word(0x1F800000u, 7);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "full_2d does not override the gate";
  // The frame counter has not moved since the last question, so the guest word is read anew on
  // each call, unlike the video test below.
  psx_write_word(0x1F800000u, 9);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsConfigTest, GteCountsMarkWorldFramesFrom48Vertices) {
  auto stamp = [](void) {
    GpuWsDebugInfo d;
    gpu_ws_get_debug(&d);
    return d.sust_world3d_stamp;
  };
  // Vertices add up per frame: 15 * 3 + 1 = 46 here, 47 in the next frame and 48 in the two after,
  // where the stamp appears.
  s_frame_count = 3000;
  for (int i = 0; i < 15; ++i) psx_ws_note_gte_project(3);
  psx_ws_note_gte_project(1);  // 46
  s_frame_count = 3001;
  for (int i = 0; i < 15; ++i) psx_ws_note_gte_project(3);
  psx_ws_note_gte_project(1);
  psx_ws_note_gte_project(1);  // 47: not a world frame
  EXPECT_NE(stamp(), 3001);
  s_frame_count = 3002;
  for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);  // 48
  s_frame_count = 3003;
  for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);
  EXPECT_EQ(stamp(), 3003);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d);
  // Frame 3003 is still running, so the previous count is that of 3002.
  EXPECT_EQ(d.gte_prev_verts, 48);
}

TEST_F(WsConfigTest, GteGameModeKeepsFramesWidenedWhileTheSceneProjects) {
  gpu_ws_set_gte_game_mode(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  s_frame_count = 4000;
  // In this mode a single projection of three vertices will do, far below the 48 of a world frame.
  // It holds for 45 frames: 4045 is still widened, 4046 is not.
  psx_ws_note_gte_project(3);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  s_frame_count = 4045;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  s_frame_count = 4046;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsConfigTest, VideoTestIsTakenOncePerFrame) {
  squash_16_9();
  s_frame_count = 5000;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_write_gp1(0x08000011u);  // 24-bit display
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "cached for this frame";
  s_frame_count = 5001;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  // Back to 15-bit colour; the two words differ only in bit 4, the colour depth, so the width
  // stays at 320.
  gpu_write_gp1(0x08000001u);
}

}  // namespace
