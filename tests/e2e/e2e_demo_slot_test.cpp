// Save slot 1 in the middle of the demo and load it in a new run. Run A asks for a save of
// slot 1 three hundred frames after the game started and records the picture three hundred
// frames after the save was written. Run B starts with PSX_LOAD_SLOT=1, which start-up stages
// and the first safe point loads; three hundred frames after the load the picture is run A's.
// Run B has the post-load probe on: it reports those 300 frames and changes nothing in them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include "e2e_harness.h"
#include "e2e_reference.h"
#include "host/post_load_probe.h"
#include "runtime/fntrace.h"
#include "state/savestate.h"
#include "state/savestate_menu.h"

namespace {

using namespace test_machine;

constexpr uint64_t k_save_frame = 300;
constexpr uint64_t k_follow_frames = 300;

struct SlotRun {
  bool loading = false;
  bool started = false, requested = false, served = false, done = false;
  uint64_t start_vblank = 0, served_vblank = 0;
  e2e::Picture at_served, picture;
  int save_failed = 0;
};
SlotRun* s_run = nullptr;

void on_frame(uint64_t vblank) {
  SlotRun& r = *s_run;
  if (r.done) return;
  if (!r.started && fntrace_is_game_started()) {
    r.started = true;
    r.start_vblank = vblank;
  }
  if (!r.loading && r.started && !r.requested && vblank - r.start_vblank >= k_save_frame) {
    r.requested = savestate_request_save(1) == 1;
  } else if (!r.served) {
    if (r.loading ? savestate_take_load_completed() == 1
                  : (r.requested && !savestate_pending())) {
      r.served = true;
      r.served_vblank = vblank;
      r.at_served = e2e::display_picture();
      r.save_failed = r.loading ? 0 : savestate_take_save_failed();
    }
  }
  if (r.served && vblank - r.served_vblank == k_follow_frames) {
    r.picture = e2e::display_picture();
    r.done = true;
  }
}

int stop_when_done(CPUState*, uint32_t) { return s_run->done ? 1 : 0; }

void run_demo(SlotRun* r, const std::string& dir) {
  s_run = r;
  e2e::set_frame_hook(on_frame);
  e2e::DiscRun how = e2e::demo_disc_run(GameCode::Compiled, true);
  how.state_dir = dir;
  how.dispatch_watch = stop_when_done;
  CPUState ctx;
  const e2e::DiscRunResult res = e2e::run_disc(&ctx, how);
  e2e::set_frame_hook(nullptr);
  s_run = nullptr;
  EXPECT_TRUE(res.booted);
}

TEST(DemoSlot, SlotOneLoadedAtStartUpReplaysTheSavedRun) {
  char dir[] = "/tmp/e2e_demo_slot_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  unsetenv("PSX_LOAD_SLOT");
  SlotRun a;
  run_demo(&a, dir);
  ASSERT_TRUE(a.requested);
  ASSERT_TRUE(a.served) << "the save was never served";
  ASSERT_EQ(a.save_failed, 0);
  ASSERT_TRUE(a.done);
  ASSERT_TRUE(savestate_slot_exists(1));

  setenv("PSX_LOAD_SLOT", "1", 1);
  setenv("PSX_POST_LOAD_PROBE", "1", 1);
  post_load_probe_reset_for_tests();
  SlotRun b;
  b.loading = true;
  testing::internal::CaptureStderr();
  run_demo(&b, dir);
  const std::string probe = testing::internal::GetCapturedStderr();
  unsetenv("PSX_LOAD_SLOT");
  unsetenv("PSX_POST_LOAD_PROBE");
  post_load_probe_reset_for_tests();
  const auto count = [&probe](const std::string& what) {
    size_t n = 0;
    for (size_t at = probe.find(what); at != std::string::npos; at = probe.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("savestate: post_load_probe armed (300 vblanks;"), 1u);
  EXPECT_EQ(count("post_load_probe #1: "), 1u);
  EXPECT_EQ(count("post_load_probe #300: "), 1u);
  EXPECT_EQ(count("post_load_probe DONE: n=300 "), 1u) << "300 frames of host work after the load";
  ASSERT_TRUE(b.served) << "slot 1 was not loaded";
  ASSERT_TRUE(b.done);
  EXPECT_GT(a.picture.width, 0);
  EXPECT_EQ(e2e::differing_pixels(a.picture, b.picture), 0u);
  EXPECT_TRUE(a.picture == b.picture);
  // The demo moves: picture P is not the picture at the save.
  EXPECT_FALSE(a.at_served == a.picture);

  // The open menu on slot 2 (index 1), with run A's thumbnail and a fixed file date, matches
  // its reference picture.
  char path[600];
  ASSERT_TRUE(savestate_slot_path(1, path, sizeof path));
  const utimbuf when = {1767225600, 1767225600};  // 2026-01-01 00:00 UTC
  ASSERT_EQ(utime(path, &when), 0);
  setenv("TZ", "UTC", 1);
  tzset();
  psx_savestate_menu_set_key_label_source(nullptr);
  psx_savestate_menu_set_state(1, 1);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  e2e::Picture menu;
  menu.width = w;
  menu.height = h;
  menu.argb.assign(px, px + size_t(w) * size_t(h));
  psx_savestate_menu_set_state(0, 1);
  EXPECT_EQ(e2e::reference_difference(menu, std::string(E2E_REFERENCE_DIR) + "/savestate_menu.png",
                                      "savestate_menu_actual.png"),
            0u);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
