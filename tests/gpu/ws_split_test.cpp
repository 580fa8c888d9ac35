// Split-screen detection, the display-base registry and the native-wide target.
#include <string>

#include "debug/debug_server.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/ws_internal.h"
#include "tests/gpu/ws_fixture.h"

namespace {

using WsSplitTest = WsTest;

void draw_area(int32_t l, int32_t t, int32_t r, int32_t b) {
  // Both corners are inclusive, so x 159 is the last column of the left half of 320. The values
  // are not masked: a negative x, or one above 1023, would run into the y field.
  ws_gp0({0xE3000000u | (uint32_t)l | (uint32_t)t << 10,
          0xE4000000u | (uint32_t)r | (uint32_t)b << 10});
}

TEST_F(WsSplitTest, BothHalvesWithinEightFramesMakeASplitScreen) {
  draw_area(0, 0, 159, 239);
  // The tick closes the frame, so a half drawn before it is judged by the queries after it.
  gpu_vblank_tick();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  draw_area(160, 0, 319, 239);
  gpu_vblank_tick();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  int32_t split = 0, left = 0, right = 0;
  gpu_vertical_split_debug(&split, &left, &right);
  // The debug values are ages in frames: the left half was seen one tick ago, the right half in
  // the frame just closed.
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 0);
  // Eight more ticks take the left half's age from 1 to 9, past the limit of eight.
  for (int i = 0; i < 8; ++i) gpu_vblank_tick();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0) << "left half 9 frames old";
}

TEST_F(WsSplitTest, AChangeOfDisplayWidthRestartsDetection) {
  draw_area(0, 0, 159, 239);
  gpu_vblank_tick();
  draw_area(160, 0, 319, 239);
  gpu_vblank_tick();
  ASSERT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  gpu_write_gp1(0x08000002u);  // 512 wide
  // At 512 wide the left half ends at 255. The right half seen at the old width must not pair with
  // it.
  draw_area(0, 0, 255, 239);
  gpu_vblank_tick();
  int32_t split = 1, left = 0, right = 0;
  gpu_vertical_split_debug(&split, &left, &right);
  EXPECT_EQ(split, 0);
  EXPECT_EQ(left, 0);
  // 255 is the age of a half not seen since the restart.
  EXPECT_EQ(right, 255);
  gpu_write_gp1(0x08000001u);
}

TEST_F(WsSplitTest, DisplayBaseRegistryKeepsTheLastFourDistinct) {
  // Five writes but four distinct bases. The repeated 320 is neither added again nor moved to the
  // end, so 960 stays last.
  for (int32_t x : {0, 320, 640, 960, 320}) gpu_write_gp1(0x05000000u | (uint32_t)x);
  int32_t got[4] = {};
  ASSERT_EQ(ws_registered_bases(got), 4);
  EXPECT_EQ(std::to_string(got[0]) + "," + std::to_string(got[3]), "0,960");
  // A new base drops the oldest (x = 1023 is the highest a display start can hold).
  gpu_write_gp1(0x05000000u | 1000u);
  ASSERT_EQ(ws_registered_bases(got), 4);
  // 0 was the oldest and is gone. 320 comes next in spite of its second write, because order
  // follows first registration.
  EXPECT_EQ(got[0], 320);
  EXPECT_EQ(got[3], 1000);
  gpu_write_gp1(0x05000000u);
}

TEST_F(WsSplitTest, HostBoundsReachIntoTheMarginsInNativeWide) {
  draw_area(0, 0, 319, 239);
  int32_t l = 0, r = 0;
  draw_area_host_x_bounds(&l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 319);
  native_wide_16_9();
  draw_area_host_x_bounds(&l, &r);
  // One margin is added on each side: 0 - 53 and 319 + 53. The width is 320 x 4/3 = 426.67, cut to
  // 426, which leaves 106 extra pixels.
  EXPECT_EQ(l, -53);
  EXPECT_EQ(r, 372);
  EXPECT_EQ(ws_nw_present_width(), 426);
  EXPECT_EQ(ws_nw_extra(), 106);
}

TEST_F(WsSplitTest, SyncTargetTellsTheRendererTheWideSurface) {
  draw_area(0, 0, 319, 239);
  // The log is emptied after the draw area is set, so what follows comes from the mode change.
  fake_backend_reset();
  native_wide_16_9();
  bool configured = false, target = false;
  for (const FakeCall& c : fake_calls()) {
    // Each match overwrites the flag, so the last call of each kind decides.
    if (c.op == "wide_configure") configured = c.args == std::vector<int64_t>{426, 53};
    if (c.op == "wide_set_target") target = c.args == std::vector<int64_t>{0};
  }
  EXPECT_TRUE(configured);
  EXPECT_TRUE(target);
  fake_backend_reset();
  gpu_ws_configure(4, 3, 0, 0, 0);
  // back() on an empty vector is undefined, so the test must stop here if nothing was recorded.
  ASSERT_FALSE(fake_calls().empty());
  EXPECT_EQ(fake_calls().back().op, "wide_disable_target");
}

TEST_F(WsSplitTest, LocalViewportWithoutSplitScreenSetsNoTarget) {
  draw_area(0, 0, 319, 239);
  gpu_ws_set_netplay_local_viewport(1, 2);  // slot 2 means the left half
  fake_backend_reset();
  native_wide_16_9();
  for (const FakeCall& c : fake_calls()) EXPECT_NE(c.op, "wide_set_target");
  // With no split screen detected there is no half to show, so the width is 0 even though a slot
  // is chosen.
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
  gpu_ws_set_netplay_local_viewport(0, 0);
}

TEST_F(WsSplitTest, DisplayOffClearsTheRevealedMarginsOfEveryBase) {
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x05000000u | 320u);
  native_wide_16_9();
  gpu_ws_set_clear_reveal(1);
  fake_backend_reset();
  gpu_write_gp1(0x03000001u);  // on -> off
  gpu_write_gp1(0x03000001u);  // already off: nothing more
  std::vector<std::vector<int64_t>> clears;
  for (const FakeCall& c : fake_calls())
    if (c.op == "wide_clear_margins") clears.push_back(c.args);
  // The registry lives for the run: every base registered so far is cleared, in order.
  int32_t bases[4] = {};
  const int32_t n = ws_registered_bases(bases);
  // A second round of clears from the repeated write would make this 2n.
  ASSERT_EQ(clears.size(), (size_t)n);
  for (int32_t i = 0; i < n; ++i)
    EXPECT_EQ(clears[(size_t)i], (std::vector<int64_t>{bases[i], 0, 512, 0, 3}));
  EXPECT_TRUE(ws_is_registered_base(0) && ws_is_registered_base(320));
  // The fixture does not reset this setting, so it must not leak into later tests.
  gpu_ws_set_clear_reveal(0);
  gpu_write_gp1(0x03000000u);
}

TEST_F(WsSplitTest, TraceEntriesCarryTheOrderingTableRank) {
  g_debug_query_rings = 1;  // the packet ring records for the query server only
  // A frame number of its own lets the dump below pick out this test's packets.
  s_frame_count = 9000;
  gpu_ws_begin_linked_list();
  gpu_set_gp0_linked_list_node(0x1000, 0);  // empty node: rank 0
  gpu_set_gp0_linked_list_node(0x1010, 0);  // rank 1
  // A three-word fill of 16 x 1 pixels, sent while the second empty node's rank is current.
  ws_gp0({0x02000000u, 0, ws_xy(16, 1)});
  gpu_ws_end_linked_list();
  GpuGp0RingEntry e[4];
  const int32_t n = gpu_gp0_ring_dump_frame(9000, e, 4);
  // Switched off before the assertion, so a failure cannot leave recording on for later tests.
  g_debug_query_rings = 0;
  ASSERT_GE(n, 1);
  EXPECT_EQ(e[n - 1].ot_rank, 1);
}

TEST_F(WsSplitTest, ASnapshotLoadReSynchronisesTheWideTarget) {
  draw_area(0, 0, 319, 239);
  native_wide_16_9();
  std::vector<uint8_t> snap(gpu_snapshot_bytes());
  gpu_snapshot_write(snap.data());
  // The log is emptied between write and read, so a target call found below can come just from the
  // load.
  fake_backend_reset();
  ASSERT_EQ(gpu_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
  bool target = false;
  for (const FakeCall& c : fake_calls()) target |= c.op == "wide_set_target";
  EXPECT_TRUE(target);
}

}  // namespace
