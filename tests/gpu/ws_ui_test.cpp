// Sprite tags, the linked-list prepass with UI grouping, the primitive transforms and the
// census dump.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "debug/debug_server.h"
#include "gpu/gpu_state.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "tests/gpu/ws_fixture.h"

namespace {

using WsUiTest = WsTest;

constexpr uint32_t kAnchor = 0x80000200u;  // the game's anchor word

// The sprite routine's entry with a0 = the packet being built.
void tag_packet(uint32_t packet) {
  CPUState ctx{};
  ctx.gpr[4] = packet;
  ctx.read_word = psx_read_word;
  psx_ws_sprite_tag(&ctx);
}

TEST_F(WsUiTest, ATagLastsThroughFrameNPlusTwo) {
  psx_write_word(kAnchor, 100);
  gpu_ws_configure(16, 9, kAnchor, 0, 1);
  s_frame_count = 7000;
  tag_packet(0x80040000u);
  const struct {
    uint64_t frame;
    int tagged;
  } cases[] = {{7000, 1}, {7001, 1}, {7002, 1}, {7003, 0}};
  for (const auto& c : cases) {
    s_frame_count = c.frame;
    gp0_cmd_source_addr = 0x00040004;
    EXPECT_EQ(psx_ws_prim_is_tagged(), c.tagged) << c.frame;
  }
  s_frame_count = 7001;
  gpu_ws_set_full_2d(1);  // no sustained 3D scene here: every frame is a game frame
  int32_t anchor = 0;
  EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
  EXPECT_EQ(anchor, 100);
}

TEST_F(WsUiTest, PacketsSixteenKilobytesApartShareAProbeStart) {
  psx_write_word(kAnchor, 5);
  gpu_ws_configure(16, 9, kAnchor, 0, 1);
  s_frame_count = 8000;
  tag_packet(0x80050000u);
  tag_packet(0x80054000u);  // same slot start, next free slot
  for (uint32_t src : {0x00050004u, 0x00054004u}) {
    gp0_cmd_source_addr = (int32_t)src;
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << std::hex << src;
  }
}

TEST_F(WsUiTest, HudCornersShiftTheOuterThirds) {
  native_wide_16_9();
  gpu_ws_set_nw_hud_corners(1);
  gp0_cmd_source_addr = -1;
  EXPECT_EQ(ws_nw_hud_shift(300, 16), 53);
  EXPECT_EQ(ws_nw_hud_shift(150, 16), 0);
  EXPECT_EQ(ws_nw_hud_shift(4, 16), -53);
  gpu_ws_set_nw_hud_corners(0);
  EXPECT_EQ(ws_nw_hud_shift(300, 16), 0);
}

TEST_F(WsUiTest, FixedSpritesNeverShrinkToNothing) {
  squash_16_9();
  int32_t x = 300;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, 0, 1), 0) << "no HUD squash configured";
  gpu_ws_configure(16, 9, 0, 1, 1);  // HUD sprites squashed
  x = 300;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, 0, 1), 1);
  EXPECT_EQ(x, 320 + (300 - 320) * 3 / 4);
  x = 150;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, 0, 16), 12);
}

TEST_F(WsUiTest, GroupingPivots) {
  WsUiItem items[3] = {
      {1, 4, 20, 10, 8, 0, 0},     // left edge
      {1, 30, 20, 10, 8, 0, 0},    // same key, 10 apart: joins the first
      {2, 290, 20, 200, 8, 0, 0},  // right edge
  };
  ws_ui_group_assign(items, 3, 320, 0);
  EXPECT_EQ(items[0].anchor, 0);
  EXPECT_EQ(items[1].anchor, 0);
  EXPECT_EQ(items[1].root, items[0].root);
  EXPECT_EQ(items[2].anchor, 320);
  ws_ui_group_assign(items, 3, 320, 1);
  for (const WsUiItem& it : items) EXPECT_EQ(it.anchor, 160) << "dense: the centre";
  EXPECT_EQ(ws_ui_anchor_for_bounds(150, 20, 320), 160);
}

// A list in RAM: node 0 carries a packet before any empty node (never collected), node 1 is
// empty (rank 0), node 2 has a small 8x8 sprite, node 3 is empty (rank 1), node 4 has a
// textured rectangle, then the end: the end marker, or a link past RAM (bit 23), which ends
// the DMA's walk as well.
class WsUiPrepass : public WsUiTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(WsUiPrepass, PrepassKeepsTheLargestRankOnly) {
  const uint32_t base = 0x80060000u;
  auto node = [&](uint32_t at, uint32_t next, std::initializer_list<uint32_t> words) {
    psx_write_word(base + at, (uint32_t)words.size() << 24 | ((base + next) & 0xFFFFFFu));
    uint32_t a = base + at + 4;
    for (uint32_t w : words) {
      psx_write_word(a, w);
      a += 4;
    }
  };
  node(0x00, 0x20, {0x74808080u, ws_xy(10, 10), 0});
  node(0x20, 0x40, {});
  node(0x40, 0x60, {0x74808080u, ws_xy(20, 20), 0});
  node(0x60, 0x80, {});
  node(0x80, 0x00, {0x64808080u, ws_xy(280, 200), 0, ws_xy(16, 8)});
  psx_write_word(base + 0x80, 4u << 24 | GetParam());
  gpu_ws_set_auto_ui_squash(1);
  squash_16_9();
  gpu_ws_prepass_linked_list(base);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.ui_rank, 1);
  char json[4096];
  const int32_t n = psx_ws_ui_groups_json(json, sizeof json);
  const std::string j(json, (size_t)n);
  EXPECT_NE(j.find("\"n\":1,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"rank\":1},"), std::string::npos) << "one record of rank 1 dropped: " << j;
  EXPECT_NE(j.find("\"anchor\":320"), std::string::npos) << j;

  // The rectangle of the kept record is squashed about the right edge.
  gp0_cmd_source_addr = (int32_t)((base + 0x84) & 0x1FFFFFu);
  int32_t x = 280, w = 16;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, 200, &w, 8), 1);
  EXPECT_EQ(x, 320 + (280 - 320) * 3 / 4);
  EXPECT_EQ(w, 12);
  gpu_ws_set_auto_ui_squash(0);
}

INSTANTIATE_TEST_SUITE_P(ListEnds, WsUiPrepass, ::testing::Values(0xFFFFFFu, 0x800000u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return i.param == 0xFFFFFFu ? std::string("end_marker") : std::string("past_ram");
                         });

TEST_F(WsUiTest, FullDisplayRectangleIsNotSquashed) {
  gpu_ws_set_auto_ui_squash(1);
  squash_16_9();
  gp0_cmd_source_addr = 0x1000;
  int32_t x = 0, w = 320;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, 0, &w, 240), 0);
  EXPECT_EQ(w, 320);
  gpu_ws_set_auto_ui_squash(0);
}

TEST_F(WsUiTest, CensusDumpStaysInTheWorkingFolder) {
  const uint64_t before = gpu_ws_census_seq();
  ws_gp0({0x74808080u, ws_xy(3, 4), 0});
  EXPECT_EQ(gpu_ws_census_seq(), before) << "no query server, no census";
  g_debug_query_rings = 1;
  ws_gp0({0x74808080u, ws_xy(3, 4), 0});  // recorded
  g_debug_query_rings = 0;
  ASSERT_GT(gpu_ws_census_seq(), before);
  for (const char* bad : {"/tmp/census.csv", "../census.csv", "a/../../census.csv", ""})
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, bad), -1) << bad;
  char dir[] = "/tmp/ws_census_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  const int64_t lines = gpu_ws_census_dump(0, 0xFFFFFFFFu, "census.csv");
  FILE* f = fopen("census.csv", "r");
  char header[128] = {};
  if (f) {
    if (!fgets(header, sizeof header, f)) header[0] = 0;
    fclose(f);
  }
  remove("census.csv");
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir);
  EXPECT_GE(lines, 1);
  EXPECT_STREQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
}

// Through GP0: a tagged textured rectangle is squashed about its anchor before it is drawn.
TEST_F(WsUiTest, TaggedTexturedRectangleIsDrawnSquashedAboutItsAnchor) {
  ws_gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
  psx_write_word(kAnchor, 100);
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, kAnchor, 0, 1);
  s_frame_count = 9100;
  tag_packet(0x80040000u);
  fake_backend_reset();
  gpu_set_gp0_source(0x00040004);
  ws_gp0({0x64808080u, ws_xy(180, 50), 0, ws_xy(16, 16)});
  gpu_set_gp0_source(-1);
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].op, "draw_textured_rect_scaled");
  EXPECT_EQ(d[0].args[0], 100 + 60);  // 100 + (80 x 3/4)
  EXPECT_EQ(d[0].args[2], 12);
  EXPECT_EQ(d[0].args[6], 16) << "the whole texture, drawn narrower";
}

}  // namespace
