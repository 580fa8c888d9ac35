// Rewind's settings and its strip without a machine: the environment's values clamped and
// snapped, the setters, the configuration line, opening and closing with their toasts,
// choosing a snapshot (edges, the held-key repeat, both directions held), the slide curve
// and the strip's pixels. The list is filled here directly; capturing and loading are tested
// on the machine (rewind_test.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu_state.h"
#include "state/overlay_panel.h"
#include "state/psx_rewind.h"
#include "state/psx_rewind_state.h"

using namespace psx_rewind_detail;

namespace {

struct Toast {
  std::string text;
  int32_t ms;
};
std::vector<Toast> g_toasts;
void record_toast(const char* text, int32_t ms) {
  g_toasts.push_back({text, ms});
}
const char* no_label(int, char* buf, size_t) {
  buf[0] = '\0';
  return buf;
}

const char* const kEnv[] = {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL",
                            "PSX_REWIND_DEPTH"};

class Rewind : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* e : kEnv) unsetenv(e);
    reset_for_tests();
    psx_rewind_set_frontend_hooks(record_toast, no_label);
    g_toasts.clear();
  }
  void TearDown() override {
    psx_rewind_shutdown();
    reset_for_tests();
    for (const char* e : kEnv) unsetenv(e);
  }
  // Rewind on and configured with n listed snapshots, ticks 10, 20, ...; thumbnail i is one
  // colour, 0xFF000000 | (i + 1).
  void with_snapshots(uint32_t n, int depth = 50) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_depth(depth);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_rewind_configure(1, 0x80010000u), 1);
    testing::internal::GetCapturedStderr();
    psx_rewind_detail::Run& r = run();
    ASSERT_LE(n, r.room);
    for (uint32_t i = 0; i < n; ++i) {
      r.ticks[i] = 10 * (i + 1);
      uint32_t* e = r.thumbs + size_t(i) * kThumbWords;
      e[0] = r.ticks[i];
      std::fill(e + 1, e + kThumbWords, 0xFF000000u | (i + 1));
    }
    r.count = n;
    r.selected = n ? n - 1 : 0;
    mark_stale();
  }
  static std::vector<uint32_t> image() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!psx_rewind_overlay_image(&px, &w, &h) || w != 640 || h != 176) return {};
    return std::vector<uint32_t>(px, px + 640 * 176);
  }
  static void shown() {
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(2000);
  }
};

TEST_F(Rewind, EnvironmentValuesAreClampedAndSnapped) {
  struct Case {
    const char* name;
    const char* value;
    uint32_t depth, interval, fmv;
  } cases[] = {
      {"PSX_REWIND_DEPTH", "75", 50, 15, 4},         {"PSX_REWIND_DEPTH", "76", 100, 15, 4},
      {"PSX_REWIND_DEPTH", "3", 50, 15, 4},          {"PSX_REWIND_DEPTH", "1000", 200, 15, 4},
      {"PSX_REWIND_DEPTH", "-5", 200, 15, 4},        {"PSX_REWIND_DEPTH", "175", 150, 15, 4},
      {"PSX_REWIND_INTERVAL", "10", 50, 8, 4},       {"PSX_REWIND_INTERVAL", "14", 50, 15, 4},
      {"PSX_REWIND_INTERVAL", "0", 50, 1, 4},        {"PSX_REWIND_INTERVAL", "6", 50, 4, 4},
      {"PSX_REWIND_INTERVAL", "-1", 50, 15, 4},      {"PSX_REWIND_INTERVAL", "2", 50, 1, 4},
      {"PSX_REWIND_FMV_INTERVAL", "0", 50, 15, 1},   {"PSX_REWIND_FMV_INTERVAL", "9", 50, 15, 9},
      {"PSX_REWIND_FMV_INTERVAL", "40", 50, 15, 16}, {"PSX_REWIND_FMV_INTERVAL", "-2", 50, 15, 16},
      {"PSX_REWIND_DEPTH", "", 50, 15, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    reset_for_tests();
    setenv(c.name, c.value, 1);
    resolve();
    EXPECT_EQ(settings().depth, c.depth);
    EXPECT_EQ(settings().interval, c.interval);
    EXPECT_EQ(settings().fmv_interval, c.fmv);
    unsetenv(c.name);
  }
}

TEST_F(Rewind, SwitchAndPreferences) {
  struct Case {
    const char* env;  // PSX_REWIND, null unset
    int pref;         // psx_rewind_set_enabled before resolution, -1 none
    int want;
  } cases[] = {{nullptr, -1, 0}, {nullptr, 1, 1}, {nullptr, 0, 0}, {"1", 0, 1},
               {"yes", 0, 1},    {"0", 1, 0},     {"", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    reset_for_tests();
    if (c.env) setenv("PSX_REWIND", c.env, 1);
    if (c.pref >= 0) psx_rewind_set_enabled(c.pref);
    resolve();
    EXPECT_EQ(settings().enabled, c.want);
    unsetenv("PSX_REWIND");
  }
  // After resolution the setters change the live values, snapped; the switch only while the
  // environment does not decide it.
  reset_for_tests();
  psx_rewind_set_depth(125);
  psx_rewind_set_interval(10);
  EXPECT_EQ(settings().depth_pref, 100);
  EXPECT_EQ(settings().interval_pref, 8);
  resolve();
  EXPECT_EQ(settings().depth, 100u);
  EXPECT_EQ(settings().interval, 8u);
  psx_rewind_set_depth(176);
  psx_rewind_set_interval(13);
  EXPECT_EQ(settings().depth, 200u);
  EXPECT_EQ(settings().interval, 12u);
  psx_rewind_set_enabled(1);
  EXPECT_EQ(settings().enabled, 1);
  setenv("PSX_REWIND", "0", 1);
  psx_rewind_set_enabled(1);
  reset_for_tests();
  psx_rewind_set_enabled(1);
  resolve();
  EXPECT_EQ(settings().enabled, 0);
  psx_rewind_set_enabled(1);
  EXPECT_EQ(settings().enabled, 0) << "PSX_REWIND decides";
}

TEST_F(Rewind, ConfigurationLineNamesTheSecondsCovered) {
  struct Case {
    int depth, interval;
    const char* line;
  } cases[] = {
      {50, 15,
       "psxtrelvik: rewind on (interval=15 fmv=4 depth=50 ~12.5s) \xE2\x80\x94 F8 / View / L3\n"},
      {200, 1,
       "psxtrelvik: rewind on (interval=1 fmv=4 depth=200 ~3.3s) \xE2\x80\x94 F8 / View / L3\n"},
  };
  for (const Case& c : cases) {
    reset_for_tests();
    psx_rewind_set_enabled(1);
    psx_rewind_set_depth(c.depth);
    psx_rewind_set_interval(c.interval);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_rewind_configure(7, 0x80010000u), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(psx_rewind_enabled(), 1);
    EXPECT_EQ(run().room, uint32_t(c.depth));
    EXPECT_EQ(run().last_capture, -1);
  }
  // Off: nothing is built and nothing said.
  reset_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_rewind_configure(7, 0x80010000u), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(psx_rewind_enabled(), 0);
  EXPECT_EQ(run().ring, nullptr);
}

TEST_F(Rewind, ShutDownFreesEverything) {
  with_snapshots(3);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_shutdown();
  EXPECT_EQ(run().ring, nullptr);
  EXPECT_EQ(run().thumbs, nullptr);
  EXPECT_EQ(run().count, 0u);
  EXPECT_EQ(psx_rewind_enabled(), 0);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_needs_present(), 0);
  EXPECT_EQ(psx_rewind_slide(), 0.0f);
  psx_rewind_shutdown();  // twice is harmless
}

TEST_F(Rewind, OpeningAndClosingWithTheirToasts) {
  // Off: the strip does not open.
  resolve();
  EXPECT_EQ(psx_rewind_toggle(), 0);
  ASSERT_EQ(g_toasts.size(), 1u);
  EXPECT_EQ(g_toasts[0].text, "Rewind is off \xE2\x80\x94 enable it in Settings");
  EXPECT_EQ(g_toasts[0].ms, 1800);
  EXPECT_EQ(psx_rewind_is_open(), 0);

  reset_for_tests();
  with_snapshots(0);
  g_toasts.clear();
  EXPECT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  ASSERT_EQ(g_toasts.size(), 1u);
  EXPECT_EQ(g_toasts[0].text, "Rewind (no snaps yet)");
  EXPECT_EQ(g_toasts[0].ms, 1200);
  // Accept with nothing listed keeps it open; cancel closes it.
  EXPECT_EQ(psx_rewind_accept(), 0);
  psx_rewind_nav_held(0, 0, 0, 0, 100);
  psx_rewind_nav_held(0, 0, 1, 0, 110);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  EXPECT_EQ(strip().load_pending, 0);
  psx_rewind_nav_held(0, 0, 1, 1, 120);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(strip().anim_dir, -1);

  reset_for_tests();
  with_snapshots(4);
  run().selected = 0;
  g_toasts.clear();
  EXPECT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(run().selected, 3u) << "the newest is selected on opening";
  ASSERT_EQ(g_toasts.size(), 1u);
  EXPECT_EQ(g_toasts[0].text, "Rewind");
  EXPECT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(strip().load_pending, 0);
  // The direct controls act only while open.
  EXPECT_EQ(psx_rewind_cancel(), 0);
  EXPECT_EQ(psx_rewind_accept(), 0);
  psx_rewind_move(-1);
  EXPECT_EQ(run().selected, 3u);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_move(-2);
  EXPECT_EQ(run().selected, 1u);
  psx_rewind_move(-9);
  EXPECT_EQ(run().selected, 0u);
  psx_rewind_move(99);
  EXPECT_EQ(run().selected, 3u);
  psx_rewind_move(-1);
  EXPECT_EQ(psx_rewind_accept(), 1);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(strip().load_pending, 1);
  EXPECT_EQ(strip().load_tick, 30u);
}

TEST_F(Rewind, KeysHeldWhenTheStripOpensAreNoEdges) {
  with_snapshots(5);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  // Everything still held from before the strip opened: nothing happens.
  psx_rewind_nav_held(1, 1, 1, 1, 100);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  EXPECT_EQ(run().selected, 4u);
  psx_rewind_nav_held(0, 0, 0, 0, 110);
  psx_rewind_nav_held(0, 0, 1, 0, 120);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(strip().load_tick, 50u);
}

TEST_F(Rewind, HeldDirectionRepeatsAfter280ThenEvery70) {
  with_snapshots(10);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_nav_held(0, 0, 0, 0, 1000);
  struct Step {
    int left, right;
    uint64_t now;
    uint32_t selected;
  } steps[] = {
      {1, 0, 1000, 8},  // edge: one step at once
      {1, 0, 1279, 8}, {1, 0, 1280, 7}, {1, 0, 1349, 7}, {1, 0, 1350, 6},
      {1, 0, 1420, 5}, {0, 0, 1430, 5},  // released: the repeat ends
      {0, 1, 1440, 6},                   // right edge
      {0, 1, 1720, 7}, {0, 1, 1790, 8}, {0, 1, 1860, 9}, {0, 1, 1930, 9},  // held at the end
      {0, 0, 1940, 9}, {1, 1, 2000, 8},  // both pressed together: left wins and repeats leftwards
      {1, 1, 2280, 7}, {1, 1, 2350, 6}, {0, 0, 2360, 6}, {1, 0, 2400, 5},
      {1, 0, 2680, 4}, {1, 0, 2750, 3}, {1, 0, 2820, 2}, {1, 0, 2890, 1},
      {1, 0, 2960, 0}, {1, 0, 3030, 0},  // held at the start
  };
  for (const Step& s : steps) {
    psx_rewind_nav_held(s.left, s.right, 0, 0, s.now);
    EXPECT_EQ(run().selected, s.selected) << "at " << s.now;
  }
  EXPECT_EQ(psx_rewind_is_open(), 1);
}

TEST_F(Rewind, SlideCurveInAndOut) {
  with_snapshots(1);
  EXPECT_EQ(psx_rewind_needs_present(), 0);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_needs_present(), 1);
  struct Point {
    uint64_t now;
    float slide;
    int dir;
  } in[] = {
      {0, 0.0f, 1}, {46, 1.0f - 0.75f * 0.75f, 1}, {91, 0.75f, 1}, {181, 1.0f, 0}, {500, 1.0f, 0}};
  // A first tick at 0 starts the animation at 1.
  for (const Point& p : in) {
    psx_rewind_present_tick(p.now);
    EXPECT_NEAR(psx_rewind_slide(), p.slide, 1e-3) << "in at " << p.now;
    EXPECT_EQ(strip().anim_dir, p.dir) << "in at " << p.now;
  }
  EXPECT_EQ(strip().anim_start, 1u);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  Point out[] = {{1000, 1.0f, -1},
                 {1090, 0.25f, -1},
                 {1170, (10.0f / 180) * (10.0f / 180), -1},
                 {1180, 0.0f, 0}};
  for (const Point& p : out) {
    psx_rewind_present_tick(p.now);
    EXPECT_NEAR(psx_rewind_slide(), p.slide, 1e-3) << "out at " << p.now;
    EXPECT_EQ(strip().anim_dir, p.dir) << "out at " << p.now;
  }
  EXPECT_EQ(psx_rewind_needs_present(), 0);
  EXPECT_TRUE(image().empty()) << "hidden: no image";
}

// Whether `text` alone on the strip's background matches the image at (x, y).
bool shows(const std::vector<uint32_t>& got, int x, int y, const char* text, uint32_t colour) {
  std::vector<uint32_t> want(640 * 176, OVERLAY_STRIP_BG);
  overlay_panel_text(OverlayPanel{want.data(), 176, OVERLAY_STRIP_GLYPH_ROW, OVERLAY_STRIP_BG}, x,
                     y, text, colour, 1);
  const int w = int(std::strlen(text)) * 8;
  for (int yy = y; yy < y + 8; ++yy)
    for (int xx = x; xx < x + w && xx < 640; ++xx)
      if (got[size_t(yy) * 640 + size_t(xx)] != want[size_t(yy) * 640 + size_t(xx)]) return false;
  return true;
}

TEST_F(Rewind, StripPixelsOfThreeSnapshots) {
  with_snapshots(3);
  // The middle one selected; thumbnail 1 is a gradient so that its scaling shows.
  uint32_t* g = run().thumbs + kThumbWords + 1;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) g[y * 128 + x] = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_move(-1);
  shown();
  const std::vector<uint32_t> px = image();
  ASSERT_EQ(px.size(), 640u * 176u);
  auto at = [&](int x, int y) { return px[size_t(y) * 640 + size_t(x)]; };
  EXPECT_EQ(at(0, 0), OVERLAY_STRIP_BG);
  EXPECT_TRUE(shows(px, 12, 8, "REWIND", 0xFFFFD24Du));
  EXPECT_TRUE(shows(px, 120, 8, "2 / 3   F20", 0xFFE8E8E8u));
  // The selected one: 120 x 90 at (260, 20), sampled from 128 x 96, in a 3-pixel gold frame.
  for (int y : {0, 1, 45, 89})
    for (int x : {0, 1, 60, 119})
      EXPECT_EQ(at(260 + x, 20 + y),
                0xFF000000u | uint32_t(y * 96 / 90) << 8 | uint32_t(x * 128 / 120))
          << x << "," << y;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(at(260 - k, 20 + 40), 0xFFFFD24Du);
    EXPECT_EQ(at(379 + k, 20 + 40), 0xFFFFD24Du);
    EXPECT_EQ(at(300, 20 - k), 0xFFFFD24Du);
    EXPECT_EQ(at(300, 109 + k), 0xFFFFD24Du);
  }
  EXPECT_EQ(at(256, 60), OVERLAY_STRIP_BG);
  // The older one left of it (260 - 106), the newer one right of it (260 + 106 + 24), 96 x 72 at
  // row 28 in a 1-pixel grey frame.
  EXPECT_EQ(at(154, 28), 0xFF000001u);
  EXPECT_EQ(at(249, 99), 0xFF000001u);
  EXPECT_EQ(at(153, 50), 0xFF3A3A3Au);
  EXPECT_EQ(at(250, 50), 0xFF3A3A3Au);
  EXPECT_EQ(at(200, 27), 0xFF3A3A3Au);
  EXPECT_EQ(at(200, 100), 0xFF3A3A3Au);
  EXPECT_EQ(at(200, 101), OVERLAY_STRIP_BG);
  EXPECT_EQ(at(390, 28), 0xFF000003u);
  EXPECT_EQ(at(485, 99), 0xFF000003u);
  EXPECT_EQ(at(486, 50), 0xFF3A3A3Au);
  EXPECT_EQ(at(487, 50), OVERLAY_STRIP_BG);
  // The footer and the hotkey's label ("F8" without one).
  EXPECT_TRUE(shows(px, 36, 159, "SEEK", 0xFFE2E5EBu));
  EXPECT_TRUE(shows(px, 140, 159, "LOAD", 0xFFE2E5EBu));
  EXPECT_TRUE(shows(px, 240, 159, "CLOSE", 0xFFE2E5EBu));
  EXPECT_TRUE(shows(px, 512, 159, "F8 MENU", 0xFFAAAAAAu));
  EXPECT_EQ(at(12 + 9, 163), OVERLAY_GLYPH_DPAD);
  EXPECT_EQ(at(116 + 9, 163), OVERLAY_GLYPH_CROSS);
  EXPECT_EQ(at(216 + 9 + 7, 163), OVERLAY_GLYPH_CIRCLE);
}

TEST_F(Rewind, StripEdgesAndTheEmptyList) {
  with_snapshots(12);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  shown();
  std::vector<uint32_t> px = image();
  ASSERT_FALSE(px.empty());
  EXPECT_TRUE(shows(px, 120, 8, "12 / 12   F120", 0xFFE8E8E8u));
  // Newest selected at 260: the ones three and more to its left are cut at column 0 or not drawn.
  EXPECT_EQ(px[28 * 640 + 0], 0xFF000009u)
      << "entry 8 (260 - 3 x 106 = -58) is cut at the left edge";
  EXPECT_EQ(px[28 * 640 + 37], 0xFF000009u);
  EXPECT_EQ(px[28 * 640 + 38], 0xFF3A3A3Au);
  EXPECT_EQ(px[28 * 640 + 390], OVERLAY_STRIP_BG) << "nothing after the newest";
  // The image is redrawn only after a change.
  const uint32_t* before = nullptr;
  ASSERT_EQ(psx_rewind_overlay_image(&before, nullptr, nullptr), 1);
  EXPECT_EQ(strip().current, 1);
  psx_rewind_move(0);
  EXPECT_EQ(strip().current, 1);
  psx_rewind_move(-11);
  EXPECT_EQ(strip().current, 0);
  px = image();
  EXPECT_TRUE(shows(px, 120, 8, "1 / 12   F10", 0xFFE8E8E8u));
  // Selected first: the newer ones run off the right edge.
  EXPECT_EQ(px[28 * 640 + 639], 0xFF000004u)
      << "entry 3 (260 + 3 x 106 + 24 = 602) is cut at the right";
  psx_rewind_toggle();

  reset_for_tests();
  psx_rewind_set_frontend_hooks(record_toast,
                                [](int action, char* buf, size_t size) -> const char* {
                                  std::snprintf(buf, size, "%s", action == 5 ? "Ctrl+R" : "?");
                                  return buf;
                                });
  with_snapshots(0);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  shown();
  px = image();
  ASSERT_FALSE(px.empty());
  EXPECT_TRUE(shows(px, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u));
  EXPECT_TRUE(shows(px, 512, 159, "CTRL+R MENU", 0xFFAAAAAAu));
  EXPECT_EQ(px[60 * 640 + 300], OVERLAY_STRIP_BG);
}

// A load leaves through the deterministic scheduler's resume point; with host fibers it is
// refused with its line, the strip closed and nothing loaded.
void load_without_hle_scheduler(void) {
  setenv("PSX_HLE_SCHEDULER", "0", 1);
  reset_for_tests();
  psx_rewind_set_enabled(1);
  if (psx_rewind_configure(1, 0x80010000u) != 1) std::exit(2);
  run().ticks[0] = 7;
  run().count = 1;
  psx_rewind_toggle();
  psx_rewind_accept();
  CPUState ctx{};
  psx_rewind_poll(&ctx, 0);
  std::exit(!strip().load_pending && !psx_rewind_is_open() && run().count == 1 && ctx.pc == 0 ? 0
                                                                                              : 3);
}

TEST_F(Rewind, LoadNeedsTheHleScheduler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(load_without_hle_scheduler(), testing::ExitedWithCode(0),
              "psxtrelvik: rewind load needs HLE scheduler\n");
}

}  // namespace
