// Rewind on a machine that has run the BIOS for a while: captures at the safe point (the
// newest snapshots kept in the list and the ring alike, the movie interval, thumbnails of a
// disabled display, nothing taken while the strip is open or nothing is due), and loads run
// inside the guest loop: going back to the oldest snapshot leaves exactly that one, and the
// machine then reaches the next frame exactly as it did the first time; a load is served
// before a due capture, and a tick captured again replaces its snapshot and thumbnail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gpu/gpu_display.h"
#include "state/boot_state.h"
#include "state/psx_rewind.h"
#include "state/psx_rewind_state.h"
#include "state/rbe_snap_ring.h"
#include "state/savestate.h"
#include "state_fixture.h"
#include "test_machine.h"

using namespace psx_rewind_detail;
using namespace state_test;

namespace {

constexpr uint32_t kBios = 0x1234u, kEntry = 0x80010000u;
const char* const kEnv[] = {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL",
                            "PSX_REWIND_DEPTH"};

std::vector<std::string> g_toasts;
void record_toast(const char* text, int32_t ms) {
  g_toasts.push_back(std::string(text) + " " + std::to_string(ms));
}

class RewindMachine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(boot_machine(&s_ctx)); }
  void SetUp() override {
    for (const char* e : kEnv) unsetenv(e);
    reset_for_tests();
    psx_rewind_set_frontend_hooks(record_toast, nullptr);
    g_toasts.clear();
  }
  void TearDown() override {
    psx_rewind_shutdown();
    reset_for_tests();
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
  }
  static void configure(int interval, int depth) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_depth(depth);
    psx_rewind_set_interval(interval);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_rewind_configure(kBios, kEntry), 1);
    testing::internal::GetCapturedStderr();
  }
  // One front-end frame and one safe point right after it.
  static void frame() {
    psx_rewind_note_frame();
    psx_rewind_poll(&s_ctx, s_ctx.pc);
  }
  static std::vector<uint32_t> ticks() {
    return std::vector<uint32_t>(run().ticks, run().ticks + run().count);
  }
  static std::vector<uint32_t> range(uint32_t from, uint32_t to, uint32_t step = 1) {
    std::vector<uint32_t> v;
    for (uint32_t t = from; t <= to; t += step) v.push_back(t);
    return v;
  }
  static CPUState s_ctx;
};
CPUState RewindMachine::s_ctx;

TEST_F(RewindMachine, NewestFiftyKeptInListAndRing) {
  configure(1, 50);
  for (int i = 0; i < 51; ++i) frame();
  EXPECT_EQ(ticks(), range(2, 51));
  EXPECT_EQ(run().selected, 49u) << "each capture selects the newest";
  RbeSnapRing* ring = run().ring;
  EXPECT_EQ(rbe_snap_ring_count(ring), 50u);
  EXPECT_EQ(rbe_snap_ring_has(ring, 1), 0);
  for (uint32_t t : range(2, 51)) {
    ASSERT_EQ(rbe_snap_ring_has(ring, t), 1) << t;
    EXPECT_EQ(run().thumbs[size_t(t - 2) * kThumbWords], t)
        << "the thumbnail entry carries its tick";
  }
  uint64_t len = 0;
  const uint8_t* snap = rbe_snap_ring_peek(ring, 51, &len);
  ASSERT_NE(snap, nullptr);
  char reason[128] = "";
  EXPECT_EQ(boot_state_check_buffer(snap, size_t(len), kBios, kEntry, reason, sizeof reason), 1)
      << reason;
  // Raw: every section stored.
  Container c;
  ASSERT_TRUE(split(std::vector<uint8_t>(snap, snap + len), &c));
  for (const Section& s : c.sections) EXPECT_EQ(s.flags, BOOT_STATE_FLAG_STORED) << s.id;
}

// The list was made for the depth at configuration: a deeper setting afterwards keeps to it
// (and to the ring's capacity) until rewind is configured again.
TEST_F(RewindMachine, DepthSetAfterConfigurationWaitsForTheNextOne) {
  configure(1, 50);
  psx_rewind_set_depth(200);
  EXPECT_EQ(settings().depth, 200u);
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_EQ(ticks(), range(11, 60));
  EXPECT_EQ(rbe_snap_ring_depth(run().ring), 50u);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_rewind_configure(kBios, kEntry), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(run().room, 200u);
  EXPECT_EQ(run().count, 0u) << "a new configuration starts empty";
}

TEST_F(RewindMachine, MovieInTwentyFourBitModeIsCapturedEveryFourFrames) {
  configure(15, 50);
  gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(ticks(), range(1, 17, 4));
  gpu_write_gp1(0x08000001u);  // back to 15-bit: the interval is 15 again
  for (int i = 0; i < 20; ++i) frame();
  std::vector<uint32_t> want = range(1, 17, 4);
  want.push_back(32);
  EXPECT_EQ(ticks(), want);
}

TEST_F(RewindMachine, NothingIsTakenUnlessDueAndClosed) {
  configure(15, 50);
  frame();
  ASSERT_EQ(ticks(), range(1, 1));
  psx_rewind_poll(&s_ctx, s_ctx.pc);  // no frame counted: nothing due
  psx_rewind_poll(nullptr, 0);
  for (int i = 0; i < 14; ++i) frame();
  EXPECT_EQ(ticks(), range(1, 1));
  ASSERT_EQ(psx_rewind_toggle(), 1);
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_EQ(run().frame, 15u) << "frames are not counted while the strip is open";
  EXPECT_EQ(ticks(), range(1, 1));
  ASSERT_EQ(psx_rewind_toggle(), 1);
  frame();
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 16}));
}

TEST_F(RewindMachine, ThumbnailOfADisabledDisplayIsClear) {
  configure(1, 50);
  gpu_write_gp1(0x03000001u);
  frame();
  gpu_write_gp1(0x03000000u);
  frame();
  ASSERT_EQ(run().count, 2u);
  const uint32_t* off = run().thumbs + 1;
  const uint32_t* on = run().thumbs + kThumbWords + 1;
  const size_t n = size_t(REWIND_THUMB_W) * REWIND_THUMB_H;
  EXPECT_TRUE(std::all_of(off, off + n, [](uint32_t p) { return p == 0; }));
  EXPECT_TRUE(std::all_of(on, on + n, [](uint32_t p) { return (p >> 24) == 0xFF; }));
  // The same samples as a slot's thumbnail.
  std::vector<uint32_t> slot(n);
  savestate_sample_thumb(slot.data(), 0xFF000000u);
  EXPECT_TRUE(std::equal(on, on + n, slot.begin()));
}

// ---- Loads, inside the guest loop ----

struct Script {
  bool recapture = false;  // accept after the frame was counted (a capture is due)
  int frames = 0, accept_at = 12;
  bool accepted = false;
  uint32_t target = 0;
  int loaded = 0;
  bool checked = false;
  int checked_at = 0;
  // At the first VBlank after the load, before it is counted.
  uint32_t count = 0, selected = 0, first_tick = 0, frame = 0, ring_count = 0;
  bool ring_has_target = false, sentinel_left = false;
  std::map<uint32_t, MachinePrint> before;  // by frame, the first time round
  MachinePrint after;
};
Script* s_script = nullptr;
CPUState* s_live = nullptr;
constexpr uint32_t kSentinel = 0x12345678u;

void on_loaded(void) {
  ++s_script->loaded;
}

void accept_oldest(Script& s) {
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_move(-1000);
  s.target = run().ticks[run().selected];
  std::fill(run().thumbs + 1, run().thumbs + kThumbWords, kSentinel);
  ASSERT_EQ(psx_rewind_accept(), 1);
  s.accepted = true;
}

void on_vblank(void) {
  Script& s = *s_script;
  if (s.loaded && !s.checked) {
    s.checked = true;
    s.checked_at = s.frames;
    s.count = run().count;
    s.selected = run().selected;
    s.first_tick = run().count ? run().ticks[0] : 0;
    s.frame = run().frame;
    s.ring_count = rbe_snap_ring_count(run().ring);
    s.ring_has_target = rbe_snap_ring_has(run().ring, s.target) == 1;
    s.sentinel_left = run().thumbs[1] == kSentinel;
  }
  ++s.frames;
  if (!s.accepted && !s.recapture && s.frames == s.accept_at) accept_oldest(s);
  psx_rewind_note_frame();
  if (!s.accepted && s.recapture && s.frames == s.accept_at) accept_oldest(s);
  if (!s.recapture) {
    if (!s.loaded)
      s.before[run().frame] = print_machine(s_live);
    else if (s.after.raw.empty())
      s.after = print_machine(s_live);
  }
}

int script_done(const uint8_t*) {
  return s_script->checked && s_script->frames > s_script->checked_at + 2;
}

void run_script(CPUState* ctx, Script* s) {
  s_script = s;
  s_live = ctx;
  savestate_set_frontend_hooks(nullptr, on_loaded);
  gpu_set_vblank_callback(on_vblank);
  test_machine::Limits l;
  l.max_cycles = 60000000;
  l.ram_watch = script_done;
  test_machine::run(ctx, ctx->pc, l);
  gpu_set_vblank_callback(nullptr);
  savestate_set_frontend_hooks(nullptr, nullptr);
  s_script = nullptr;
}

TEST_F(RewindMachine, LoadingTheOldestLeavesExactlyOneAndReplaysTheSameFrame) {
  // Captures at frames 1, 5, 9: at frame 12 none is due, so none follows the load.
  configure(4, 50);
  Script s;
  run_script(&s_ctx, &s);
  ASSERT_TRUE(s.accepted);
  ASSERT_EQ(s.loaded, 1) << "the snapshot was not loaded";
  ASSERT_TRUE(s.checked);
  EXPECT_EQ(s.target, 1u);
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.selected, 0u);
  EXPECT_EQ(s.first_tick, s.target);
  EXPECT_EQ(s.ring_count, 1u);
  EXPECT_TRUE(s.ring_has_target);
  EXPECT_EQ(s.frame, s.target) << "the frame count goes back with the snapshot";
  EXPECT_NE(std::find(g_toasts.begin(), g_toasts.end(), "Rewind loaded 1200"), g_toasts.end());
  // No capture was due when it loaded, so nothing replaced the thumbnail.
  EXPECT_TRUE(s.sentinel_left);
  // The next frame is the one the machine reached the first time round.
  ASSERT_TRUE(s.before.count(s.target + 1));
  ASSERT_FALSE(s.after.raw.empty());
  EXPECT_TRUE(s.after == s.before[s.target + 1]) << differing(s.after, s.before[s.target + 1]);
}

// A capture due when the load came: the load is served first, and the capture that follows
// counts under the loaded tick (when a safe point comes before the next frame, it replaces the
// loaded snapshot; that case is pinned down without the guest loop below).
TEST_F(RewindMachine, ALoadComesBeforeADueCapture) {
  configure(1, 50);
  Script s;
  s.recapture = true;
  run_script(&s_ctx, &s);
  ASSERT_EQ(s.loaded, 1) << "the snapshot was not loaded";
  ASSERT_TRUE(s.checked);
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.first_tick, s.target);
  EXPECT_EQ(s.ring_count, 1u);
}

TEST_F(RewindMachine, ATickCapturedAgainReplacesItsSnapshotAndThumbnail) {
  configure(1, 50);
  frame();
  frame();
  ASSERT_EQ(ticks(), range(1, 2));
  uint64_t len = 0;
  const uint8_t* old_snap = rbe_snap_ring_peek(run().ring, 2, &len);
  ASSERT_NE(old_snap, nullptr);
  uint32_t* thumb = run().thumbs + kThumbWords + 1;
  std::fill(thumb, thumb + REWIND_THUMB_W * REWIND_THUMB_H, kSentinel);
  run().selected = 0;
  // Due again with no frame counted, as a load leaves it when a capture was due.
  run().capture_due = 1;
  psx_rewind_poll(&s_ctx, s_ctx.pc);
  EXPECT_EQ(ticks(), range(1, 2));
  EXPECT_EQ(rbe_snap_ring_count(run().ring), 2u);
  EXPECT_NE(rbe_snap_ring_peek(run().ring, 2, &len), old_snap) << "the snapshot was replaced";
  EXPECT_NE(thumb[0], kSentinel) << "the thumbnail was taken again";
  EXPECT_EQ(run().selected, 0u) << "a replaced entry does not move the selection";
  EXPECT_EQ(run().capture_due, 0);
}

}  // namespace
