// Temporal frame blending: which configurations enable it, the captures and their restarts,
// and the blended output frames of one source interval drawn from the stand-in schedule.
#include "presenter_fixture.h"

namespace {

struct Config {
  int enabled;
  double host, target, source;
  int want_on;
  double want_target;
  const char* log;
};

TEST(GlBlendConfig, RatesDecideWhetherBlendingRuns) {
  const Config cases[] = {
      {1, 144.0, 0.0, 59.94, 1, 144.0,
       "psxtrelvik: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest "
       "frames/s on the render thread (linear blend; no motion vectors)\n"},
      {1, 144.0, 50.0, 59.94, 1, 59.94,
       "psxtrelvik: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest "
       "frames/s on the render thread (linear blend; no motion vectors)\n"},
      {1, 144.0, 0.0, 0.5, 0, 0.0,
       "psxtrelvik: GL temporal frame blending disabled (host 144.0 Hz)\n"},
      {1, 144.0, 0.0, 1200.0, 0, 0.0,
       "psxtrelvik: GL temporal frame blending disabled (host 144.0 Hz)\n"},
      {1, 2000.0, 0.0, 60.0, 0, 0.0,
       "psxtrelvik: GL temporal frame blending disabled (host 2000.0 Hz)\n"},
      {0, 144.0, 0.0, 59.94, 0, 0.0,
       "psxtrelvik: GL temporal frame blending disabled (host 144.0 Hz)\n"},
  };
  for (const Config& c : cases) {
    ::testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(c.enabled, 0, c.host, c.target, c.source);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.log) << c.host << " " << c.source;
    int on = -1;
    double host = 0, target = -1;
    gl_renderer_interpolation_diag(&on, nullptr, nullptr, &host, &target, nullptr);
    EXPECT_EQ(on, c.want_on) << c.host << " " << c.source;
    EXPECT_DOUBLE_EQ(host, c.host);
    EXPECT_DOUBLE_EQ(target, c.want_target) << c.host << " " << c.source;
  }
  ::testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 1, 120.0, 0.0, 60.0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("(change-adaptive blend;"),
            std::string::npos);
  gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 0.0);
  // Disabled, nothing owns the cadence.
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
}

class GlBlend : public PresenterTest {
 protected:
  void SetUp() override {
    PresenterTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    window(320, 240);
    ::testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 0, 120.0, 0.0, 60.0);
    ::testing::internal::GetCapturedStdout();
    fake::g.begin_result = 1;
  }
  void TearDown() override {
    if (!gl_test_context().empty()) return;
    ::testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 0.0);
    ::testing::internal::GetCapturedStdout();
    PresenterTest::TearDown();
  }
  static int valid() {
    int v = -1;
    gl_renderer_interpolation_diag(nullptr, nullptr, &v, nullptr, nullptr, nullptr);
    return v;
  }
  static uint64_t blended() {
    uint64_t n = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &n);
    return n;
  }
  static void frame(uint16_t colour, std::vector<float> fractions, uint32_t w = 320) {
    gr_fill_rect(0, 0, 368, 240, colour);
    fake::g.fractions = std::move(fractions);
    gl_renderer_present_vram(0, 0, w, 240, 0, 0);
  }
};

TEST_F(GlBlend, OutputFramesCrossFadeFromThePreviousCapture) {
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
  const uint64_t b0 = blended();
  const uint64_t pres = gl_renderer_pres_total();
  frame(rgb15(31, 0, 0), {0.5f, 1.0f});
  EXPECT_EQ(valid(), 1);
  EXPECT_EQ(blended() - b0, 2u);
  EXPECT_EQ(fake::g.present_done, 2);
  // The first frame after enabling is the current frame alone, not a blend with black.
  EXPECT_EQ(fake::back_px(160, 120), 0xFF0000u);
  GlPresentRecord r;
  ASSERT_EQ(gl_renderer_pres_get(pres, &r), 1);
  EXPECT_EQ(r.path, 4);
  EXPECT_EQ(r.src_w, 320);
  EXPECT_EQ(r.src_h, 240);
  EXPECT_EQ(take_swaps(), 0u) << "blended frames are counted apart";

  frame(rgb15(0, 0, 31), {0.5f});
  EXPECT_EQ(valid(), 2);
  const uint32_t mid = fake::back_px(160, 120);
  EXPECT_NEAR((int)(mid >> 16), 128, 2);
  EXPECT_EQ((mid >> 8) & 0xFF, 0u);
  EXPECT_NEAR((int)(mid & 0xFF), 128, 2);
  frame(rgb15(0, 31, 0), {1.0f});
  EXPECT_EQ(fake::back_px(160, 120), 0x00FF00u);

  // The held frame is the last capture's source.
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  EXPECT_EQ(fake::back_px(160, 120), 0x00FF00u);
}

TEST_F(GlBlend, ChangeAdaptiveBlendSwitchesFramesWhereTheyDifferALot) {
  ::testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 1, 120.0, 0.0, 60.0);
  ::testing::internal::GetCapturedStdout();
  frame(rgb15(31, 0, 0), {1.0f});
  frame(rgb15(0, 0, 31), {0.4f});
  EXPECT_EQ(fake::back_px(160, 120), 0xFF0000u) << "nearer the previous frame: it alone";
  frame(rgb15(31, 0, 0), {0.6f});
  EXPECT_EQ(fake::back_px(160, 120), 0xFF0000u) << "nearer the current frame: it alone";
  // A small difference is blended as usual (fills keep c * 255 / 31).
  frame(rgb15(30, 0, 0), {0.5f});
  EXPECT_NEAR((int)(fake::back_px(160, 120) >> 16), 251, 1);
}

TEST_F(GlBlend, CapturesRestartAndDropWhenTheirSourceOrSettingsChange) {
  frame(rgb15(31, 0, 0), {});
  frame(rgb15(31, 0, 0), {});
  EXPECT_EQ(valid(), 2);
  // Identical rates keep the captures.
  ::testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 0, 120.0, 0.0, 60.0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(valid(), 2);
  // Another source width restarts at one capture.
  frame(rgb15(31, 0, 0), {}, 368);
  EXPECT_EQ(valid(), 1);
  // Suspension drops them and gives the cadence back; a changed rate, a CPU picture, a black
  // frame and invalidation drop them too, each resetting the schedule.
  struct {
    const char* what;
    void (*drop)();
  } drops[] = {
      {"suspend", [] { gl_renderer_set_interpolation_suspended(1); }},
      {"rate",
       [] {
         ::testing::internal::CaptureStdout();
         gl_renderer_set_interpolation(1, 0, 120.0, 0.0, 50.0);
         ::testing::internal::GetCapturedStdout();
       }},
      {"cpu picture",
       [] {
         const uint32_t px = 0xFF000000u;
         gl_renderer_present(&px, 1, 1, 0, 0, 0);
       }},
      {"blank", [] { gl_renderer_present_blank(); }},
      {"invalidate", [] { gl_renderer_invalidate_present(); }},
  };
  for (const auto& d : drops) {
    gl_renderer_set_interpolation_suspended(0);
    frame(rgb15(31, 0, 0), {});
    frame(rgb15(31, 0, 0), {});
    ASSERT_EQ(valid(), 2) << d.what;
    const int resets = fake::g.resets;
    d.drop();
    EXPECT_EQ(valid(), 0) << d.what;
    EXPECT_GT(fake::g.resets, resets) << d.what;
  }
  gl_renderer_set_interpolation_suspended(1);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  // Suspended, the present draws directly again.
  take_swaps();
  gl_renderer_invalidate_present();
  frame(rgb15(0, 31, 0), {0.5f});
  EXPECT_EQ(valid(), 0);
  EXPECT_EQ(take_swaps(), 1u);
}

TEST_F(GlBlend, ActiveBlendingNeverSkipsAFrame) {
  frame(rgb15(31, 0, 0), {1.0f});
  const int begins = fake::g.begins;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(take_skips(), 0u);
  EXPECT_EQ(fake::g.begins, begins + 1);
  // Nothing due: no output frame, nothing swapped.
  fake::g.begin_result = 0;
  const uint64_t b = blended();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(blended(), b);
}

TEST_F(GlBlend, OutputsWaitForTheirDeadlinesAndTheIntervalEnd) {
  // Deadlines 150, 250 and 350 ms away; on a machine too busy to reach the first one before
  // it passes nothing is left to sleep for, so the spans grow until a sleep happens.
  fake::g.grab = false;
  const uint64_t f = SDL_GetPerformanceFrequency();
  for (uint64_t scale = 1; scale <= 16; scale *= 4) {
    SCOPED_TRACE(scale);
    fake::g.sleeps.clear();
    fake::g.done_at.clear();
    const uint64_t t0 = SDL_GetPerformanceCounter();
    fake::g.deadlines = {t0 + f * 150 * scale / 1000, t0 + f * 250 * scale / 1000};
    fake::g.end_ticks = t0 + f * 350 * scale / 1000;
    frame(rgb15(31, 0, 0), {0.5f, 1.0f});
    const uint64_t t1 = SDL_GetPerformanceCounter();
    ASSERT_EQ(fake::g.done_at.size(), 2u);
    EXPECT_GE(fake::g.done_at[0], fake::g.deadlines[0]);
    EXPECT_GE(fake::g.done_at[1], fake::g.deadlines[1]);
    EXPECT_GE(t1, fake::g.end_ticks) << "the present returns at the end of the interval";
    // Sleeps stop a millisecond early and the last two are polled: never past a deadline.
    for (uint32_t ms : fake::g.sleeps) {
      EXPECT_GE(ms, 1u);
      EXPECT_LE(ms, 150 * scale - 1);
    }
    if (!fake::g.sleeps.empty()) return;
  }
  ADD_FAILURE() << "no output waited by sleeping, even with deadlines seconds away";
}

}  // namespace
