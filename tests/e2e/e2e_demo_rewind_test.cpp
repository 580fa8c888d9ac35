// Rewind over the running demo, compiled and interpreted. Headless, the front end counts no
// frames for rewind, so the test does it at every VBlank as the window's front end would, with a
// snapshot due every frame. Two hundred frames after the game started the strip opens (the
// newest snapshot selected), steps back ten and accepts; the next safe point loads it. Every
// frame from there up to the accept shows again the picture the demo showed at that frame the
// first time round, and the list holds nothing newer than the loaded snapshot.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "host/config_merge.h"
#include "runtime/fntrace.h"
#include "state/psx_rewind.h"
#include "state/psx_rewind_state.h"

namespace {

using namespace test_machine;
using psx_rewind_detail::run;

constexpr uint64_t k_accept_frame = 200;  // frames after game start
constexpr int k_steps_back = 10;

struct RewindRun {
  bool started = false;
  uint64_t start_vblank = 0;
  std::map<uint32_t, e2e::Picture> first;  // by rewind frame, the first time round
  bool accepted = false;
  uint32_t target = 0, listed = 0, consecutive = 0, count_after = 0, accept_frame = 0;
  e2e::Picture before_accept;
  bool loaded = false, load_seen = false;
  uint32_t compared = 0, differing_frames = 0, first_differing = 0;
  e2e::Picture after_load;
  bool done = false;
};
RewindRun* s_run = nullptr;

void accept_back(RewindRun& r) {
  const auto& list = run();
  r.listed = list.count;
  for (uint32_t i = 1; i < list.count; ++i)
    if (list.ticks[i] == list.ticks[i - 1] + 1) ++r.consecutive;
  r.before_accept = e2e::display_picture();
  if (psx_rewind_toggle() != 1) return;
  psx_rewind_move(-k_steps_back);
  r.target = list.ticks[list.selected];
  r.accepted = psx_rewind_accept() == 1;
}

void on_frame(uint64_t vblank) {
  RewindRun& r = *s_run;
  if (r.done) return;
  psx_rewind_note_frame();
  const uint32_t frame = run().frame;
  if (!r.started && fntrace_is_game_started()) {
    r.started = true;
    r.start_vblank = vblank;
  }
  if (!r.accepted) {
    r.first[frame] = e2e::display_picture();
    if (r.started && vblank - r.start_vblank == k_accept_frame) {
      r.accept_frame = frame;
      accept_back(r);
    }
    return;
  }
  if (!r.load_seen) {
    // The first frame counted after the accept: the load set the count back to the snapshot.
    r.load_seen = true;
    r.loaded = frame == r.target + 1;
    r.count_after = run().count;
    r.after_load = e2e::display_picture();
    if (!r.loaded) {
      r.done = true;
      return;
    }
  }
  const auto it = r.first.find(frame);
  if (it != r.first.end()) {
    ++r.compared;
    if (!(it->second == e2e::display_picture()) && r.differing_frames++ == 0)
      r.first_differing = frame;
  }
  if (frame >= r.accept_frame) r.done = true;
}

int stop_when_done(CPUState*, uint32_t) {
  return s_run->done ? 1 : 0;
}

class DemoRewind : public ::testing::TestWithParam<GameCode> {};

TEST_P(DemoRewind, StepBackTenAndTheDemoReplaysFromThere) {
  // As settings.toml would give them (start-up hands them to rewind at every boot).
  g_rewind_enabled = 1;
  g_rewind_interval = 1;
  RewindRun r;
  s_run = &r;
  e2e::set_frame_hook(on_frame);
  e2e::DiscRun how = e2e::demo_disc_run(GetParam(), true);
  how.dispatch_watch = stop_when_done;
  CPUState ctx;
  const e2e::DiscRunResult res = e2e::run_disc(&ctx, how);
  e2e::set_frame_hook(nullptr);
  s_run = nullptr;
  ASSERT_TRUE(res.booted);
  ASSERT_TRUE(r.started);
  ASSERT_EQ(psx_rewind_enabled(), 1);
  // A snapshot every frame while the demo ran: the list is full and without gaps.
  EXPECT_EQ(r.listed, REWIND_DEFAULT_DEPTH);
  EXPECT_EQ(r.consecutive, REWIND_DEFAULT_DEPTH - 1);
  ASSERT_TRUE(r.accepted);
  ASSERT_TRUE(r.loaded) << "the snapshot of frame " << r.target << " was not loaded";
  EXPECT_EQ(r.count_after, REWIND_DEFAULT_DEPTH - k_steps_back) << "newer snapshots were dropped";
  // The demo moves, so the picture after the load is an earlier one, not the one at the accept.
  EXPECT_FALSE(r.after_load == r.before_accept);
  EXPECT_EQ(r.compared, r.accept_frame - r.target);
  EXPECT_GE(r.compared, uint32_t(k_steps_back));
  EXPECT_EQ(r.differing_frames, 0u) << "first at frame " << r.first_differing;
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoRewind,
                         ::testing::Values(GameCode::Compiled, GameCode::Interpreted),
                         [](const ::testing::TestParamInfo<GameCode>& i) {
                           return i.param == GameCode::Compiled ? std::string("Compiled")
                                                                : std::string("Interpreted");
                         });

}  // namespace
