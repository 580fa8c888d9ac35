// GP0 command execution as the renderer sees it: primitives, the quad split and the rectangle
// shortcuts, fills, copies, transfer set-up and the drawing environment.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_state.h"
#include "tests/gpu/fake_backend.h"

namespace {

using Args = std::vector<int64_t>;

// Feeds words to the GP0 port one at a time; a packet may be spread over several calls and runs
// once its last word is in.
void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

// Packs a vertex as GP0 takes it, with signed 11-bit x in bits 0-10 and y in bits 16-26: xy(-1, 0)
// is 0x7FF. Values outside -1024..1023 would wrap.
uint32_t xy(int32_t x, int32_t y) { return ((uint32_t)x & 0x7FFu) | ((uint32_t)y & 0x7FFu) << 16; }

class Gp0CmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_backend_install();
    // Opens the drawing area, since primitives wholly outside it are dropped before they reach the
    // backend.
    gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});  // the whole VRAM
    // Drops the set-up calls, so fake_calls()[0] is the first call made by the test itself.
    fake_backend_reset();
  }
  static std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const FakeCall& c : fake_calls()) out.push_back(c.op);
    return out;
  }
};

TEST_F(Gp0CmdTest, FlatQuadSplitsIntoTwoTrianglesInOrder) {
  gp0({0x28000000u | 0x0000F8u, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)});
  // Semi-transparency is sent once for the packet, while the perspective and precise settings are
  // sent again for each triangle, ahead of its draw.
  EXPECT_EQ(ops(), (std::vector<std::string>{
                       "set_semi_transparency", "set_perspective_triangle",
                       "set_precise_triangle", "draw_flat_triangle", "set_perspective_triangle",
                       "set_precise_triangle", "draw_flat_triangle"}));
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].args, (Args{0, 0, 10, 0, 0, 10, 31}));   // v0 v1 v2
  EXPECT_EQ(d[1].args, (Args{0, 10, 10, 0, 10, 10, 31}));  // v2 v1 v3
}

// The size limit applies to each half alone. v0 to v1 spans 600 + 500 = 1100 pixels, over the
// limit of 1023, so the first half goes; v2, v1, v3 spans 500 and stays.
TEST_F(Gp0CmdTest, QuadWithOneOversizedTriangleDrawsOnlyTheOther) {
  gp0({0x28000000u, xy(-600, 0), xy(500, 0), xy(0, 10), xy(10, 10)});
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].args, (Args{0, 10, 500, 0, 10, 10, 0}));
}

TEST_F(Gp0CmdTest, GouraudAndShadedTexturedQuadsKeepTheSplitOrderAndColours) {
  // The first vertex takes its colour from the command word. Reds 8, 16, 24 and 32 become 1, 2, 3
  // and 4, which shows whether each colour stays with its vertex.
  gp0({0x38000008u, xy(0, 0), 0x000010u, xy(8, 0), 0x000018u, xy(0, 8), 0x000020u, xy(8, 8)});
  auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].args, (Args{0, 0, 1, 8, 0, 2, 0, 8, 3}));
  EXPECT_EQ(d[1].args, (Args{0, 8, 3, 8, 0, 2, 8, 8, 4}));

  fake_backend_reset();
  // Shaded textured quad: colours stay 24-bit, raw flag from bit 24.
  gp0({0x3D112233u, xy(0, 0), 0x00000000u, 0x00445566u, xy(8, 0), 0x00050008u, 0x00778899u,
       xy(0, 8), 0x00000800u, 0x00AABBCCu, xy(8, 8), 0x00000808u});
  d = fake_draw_calls();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].op, "draw_shaded_textured_triangle");
  // Texture words hold u in the low byte and v in the next: 0x0808 is (8, 8). Page 5 comes from
  // the high half of the second one, and raw is the low bit of command 0x3D.
  EXPECT_EQ(d[0].args, (Args{0, 0, 0, 0, 0x112233, 8, 0, 8, 0, 0x445566, 0, 8, 0, 8, 0x778899, 0,
                             0, 5, 1}));
  EXPECT_EQ(d[1].args, (Args{0, 8, 0, 8, 0x778899, 8, 0, 8, 0, 0x445566, 8, 8, 8, 8, 0xAABBCC, 0,
                             0, 5, 1}));
}

// Width is 30 - 10 = 20, height 40 - 10 = 30, and red 0x1F >> 3 = 3. The same corners without the
// semi-transparency bit (0x28, not 0x2A) still split into two triangles.
TEST_F(Gp0CmdTest, SemiTransparentAxisAlignedQuadIsOneRectangle) {
  gp0({0x2A00001Fu, xy(10, 10), xy(30, 10), xy(10, 40), xy(30, 40)});
  auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].op, "draw_flat_rect");
  EXPECT_EQ(d[0].args, (Args{10, 10, 20, 30, 3}));

  fake_backend_reset();
  gp0({0x2800001Fu, xy(10, 10), xy(30, 10), xy(10, 40), xy(30, 40)});  // opaque
  d = fake_draw_calls();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].op, "draw_flat_triangle");
}

// A textured quad: command, then vertex / texture-coordinate pairs.
void textured_quad(const int32_t x[4], const int32_t y[4], const int32_t u[4], const int32_t v[4],
                   uint32_t clut, uint32_t tpage) {
  gp0({0x2C808080u});
  for (int i = 0; i < 4; ++i) {
    // The palette position rides in the high half of the first texture word, the page in that of
    // the second; the other two leave it zero.
    const uint32_t hi = i == 0 ? clut << 16 : i == 1 ? tpage << 16 : 0;
    gp0({xy(x[i], y[i]), (uint32_t)u[i] | (uint32_t)v[i] << 8 | hi});
  }
}

TEST_F(Gp0CmdTest, TexturedQuadSpriteBecomesATexturedRectangle) {
  const int32_t x[4] = {10, 74, 10, 74}, y[4] = {20, 20, 84, 84};
  const uint32_t clut = 2u | 5u << 6;  // x 32, y 5
  struct Case {
    // Texture size on both axes: 64 texels on 64 pixels take the plain rectangle, 32 need the
    // scaled one, which also gets the end coordinates.
    int32_t span;
    const char* op;
    Args args;
  } cases[] = {
      {64, "draw_textured_rect", Args{10, 20, 64, 64, 0, 0, 32, 5, 0x1A5}},
      {32, "draw_textured_rect_scaled", Args{10, 20, 64, 64, 0, 0, 32, 32, 32, 5, 0x1A5}},
  };
  for (const Case& c : cases) {
    fake_backend_reset();
    const int32_t u[4] = {0, c.span, 0, c.span}, v[4] = {0, 0, c.span, c.span};
    textured_quad(x, y, u, v, clut, 0x1A5);
    const auto d = fake_draw_calls();
    ASSERT_EQ(d.size(), 1u) << c.span;
    EXPECT_EQ(d[0].op, c.op);
    EXPECT_EQ(d[0].args, c.args);
  }
  // 0x1A5 taken apart: bits 0-3 give x 5, bit 4 gives y 0, bits 5-6 give blend mode 1, bits 7-8
  // give depth 3.
  EXPECT_EQ(texpage_x, 5);
  EXPECT_EQ(texpage_y, 0);
  EXPECT_EQ(semi_transparency, 1);
  EXPECT_EQ(texpage_colors, 3);
  EXPECT_EQ(fake_calls()[0].op, "set_color_modulation");
  EXPECT_EQ(fake_calls()[0].args, (Args{128, 128, 128, 0}));
}

// v0 sits on the right at x 74 with u 0, v1 on the left at x 10 with u 64. The rectangle starts at
// its left edge, so u runs from 64 down to 0, which takes the scaled call although both spans are
// 64.
TEST_F(Gp0CmdTest, MirroredSpriteTakesTheRightColumnFirst) {
  const int32_t x[4] = {74, 10, 74, 10}, y[4] = {20, 20, 84, 84};
  const int32_t u[4] = {0, 64, 0, 64}, v[4] = {0, 0, 64, 64};
  textured_quad(x, y, u, v, 0, 0);
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].op, "draw_textured_rect_scaled");
  EXPECT_EQ(d[0].args, (Args{10, 20, 64, 64, 64, 0, 0, 64, 0, 0, 0}));
}

TEST_F(Gp0CmdTest, RejectedTexturedTriangleStillSetsTheTexturePage) {
  // 1100 pixels wide: dropped, but its page (x 9, y 1, mode 2, 15-bit) is the new draw mode.
  const uint32_t tpage = 9u | 1u << 4 | 2u << 5 | 2u << 7;
  gp0({0x24808080u, xy(-600, 0), 0u, xy(500, 0), tpage << 16, xy(0, 10), 0u});
  EXPECT_TRUE(fake_draw_calls().empty());
  EXPECT_EQ(gpu_read_gpustat() & 0x1FFu, tpage);
}

// A span of 1023 by 511 is still drawn; starting one pixel earlier, at -1, makes it 1024 wide or
// 512 high and drops the triangle.
TEST_F(Gp0CmdTest, TriangleSizeLimits) {
  struct Case {
    int32_t x0, y0, x1, y1, x2, y2;
    bool drawn;
  } cases[] = {
      {0, 0, 1023, 0, 0, 511, true},
      {-1, 0, 1023, 0, 0, 10, false},
      {0, -1, 10, 0, 0, 511, false},
  };
  for (const Case& c : cases) {
    fake_backend_reset();
    gp0({0x20000000u, xy(c.x0, c.y0), xy(c.x1, c.y1), xy(c.x2, c.y2)});
    EXPECT_EQ(fake_draw_calls().size(), c.drawn ? 1u : 0u) << c.x0 << "," << c.y0;
  }
}

TEST_F(Gp0CmdTest, PrimitivesOutsideTheDrawingAreaAreDropped) {
  // Bounds are inclusive, so the area covers 100 to 200 on both axes. The line below starts one
  // column past it at 201, and the rectangle ends one row short at 50 + 50 - 1 = 99.
  gp0({0xE3000000u | 100u | 100u << 10, 0xE4000000u | 200u | 200u << 10});
  fake_backend_reset();
  gp0({0x20000000u, xy(0, 0), xy(50, 0), xy(0, 50)});                    // left of it
  gp0({0x40000000u, xy(201, 150), xy(300, 150)});                        // right of it
  gp0({0x60000000u, xy(150, 50), 10u | 50u << 16});                      // ends on row 99
  EXPECT_TRUE(fake_draw_calls().empty());
  gp0({0x20000000u, xy(0, 0), xy(100, 100), xy(0, 100)});                // touches (100, 100)
  EXPECT_EQ(fake_draw_calls().size(), 1u);
}

TEST_F(Gp0CmdTest, FullScreenFlatQuadIsOneRectangleWhateverTheDrawingArea) {
  gpu_write_gp1(0x08000001u);  // 320 wide
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  ASSERT_EQ(info.width, 320);
  ASSERT_EQ(info.height, 240);
  // Shrinks the area to the single pixel (10, 10) and sets the offset to (5, 5). The quad still
  // arrives whole: x and y are -8 + 5 = -3, width 330 + 8 = 338, height 250 + 8 = 258.
  gp0({0xE3000000u, 0xE4000000u | 10u | 10u << 10, 0xE5000000u | 5u | 5u << 11});
  fake_backend_reset();
  gp0({0x28000000u, xy(-8, -8), xy(330, -8), xy(-8, 250), xy(330, 250)});
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].op, "draw_flat_rect");
  EXPECT_EQ(d[0].args, (Args{-3, -3, 338, 258, 0}));
}

TEST_F(Gp0CmdTest, FillWidthRoundsUpToSixteenAndIgnoresTheOffset) {
  gp0({0xE5000000u | 100u});
  // x rounds down and w up to multiples of 16: 0x13 becomes 0x10, 1 becomes 16, 0x3F1 becomes
  // 0x400. A zero width stays zero yet still reaches the backend.
  struct Case {
    uint32_t x, w;
    int64_t want_x, want_w;
  } cases[] = {{0, 0x3F1, 0, 1024}, {0, 0, 0, 0}, {0x13, 1, 0x10, 16}, {0x3FF, 0x10, 0x3F0, 16}};
  for (const Case& c : cases) {
    fake_backend_reset();
    gp0({0x020000FFu, c.x | 7u << 16, c.w | 3u << 16});
    const auto d = fake_draw_calls();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].args, (Args{c.want_x, 7, c.want_w, 3, 31})) << std::hex << c.w;
  }
}

TEST_F(Gp0CmdTest, CopyAndTransferSizesOfZeroMeanTheWholeVram) {
  gp0({0x80000000u, 1u | 2u << 16, 3u | 4u << 16, 0u});
  ASSERT_EQ(fake_draw_calls().size(), 1u);
  EXPECT_EQ(fake_draw_calls()[0].args, (Args{1, 2, 3, 4, 1024, 512}));
  // Only the header is sent, so the GPU is left waiting for data: 1024 * 512 pixels at two a word
  // are 262144 words.
  gp0({0xA0000000u, 0u, 0u});
  EXPECT_EQ(vram_write_w, 1024);
  EXPECT_EQ(vram_write_h, 512);
  EXPECT_EQ(vram_write_remaining, 262144);
  EXPECT_EQ(gp0_state, 2);
}

TEST_F(Gp0CmdTest, RectangleSizes) {
  gp0({0xE1000000u | 3u | 1u << 4});  // page x 3, y 1 for textured rectangles
  // A width of 0x400 comes out as 1023 for a flat rectangle but drops a textured one. Commands
  // 0x68, 0x70 and 0x7C have fixed sizes of 1, 8 and 16, so they carry no size word.
  struct Case {
    std::vector<uint32_t> words;
    const char* op;  // nullptr: dropped
    Args args;
  } cases[] = {
      {{0x60000000u, xy(5, 6), 0x400u | 2u << 16}, "draw_flat_rect", Args{5, 6, 1023, 2, 0}},
      {{0x60000000u, xy(5, 6), 4u}, nullptr, {}},  // height 0
      {{0x64808080u, xy(5, 6), 0u, 0x400u | 2u << 16}, nullptr, {}},
      {{0x64808080u, xy(5, 6), 0x0201u, 3u | 2u << 16}, "draw_textured_rect",
       Args{5, 6, 3, 2, 1, 2, 0, 0, 0x13}},
      {{0x68000000u, xy(5, 6)}, "draw_flat_rect", Args{5, 6, 1, 1, 0}},
      {{0x70000000u, xy(5, 6)}, "draw_flat_rect", Args{5, 6, 8, 8, 0}},
      {{0x7C808080u, xy(5, 6), 0u}, "draw_textured_rect", Args{5, 6, 16, 16, 0, 0, 0, 0, 0x13}},
  };
  for (const Case& c : cases) {
    fake_backend_reset();
    for (uint32_t w : c.words) gpu_write_gp0(w);
    const auto d = fake_draw_calls();
    if (!c.op) {
      EXPECT_TRUE(d.empty()) << std::hex << c.words[0];
      continue;
    }
    ASSERT_EQ(d.size(), 1u) << std::hex << c.words[0];
    EXPECT_EQ(d[0].op, c.op);
    EXPECT_EQ(d[0].args, c.args) << std::hex << c.words[0];
  }
}

// The offset (2, 3) is added to both ends: (10, 20) becomes (12, 23), and (-1, 0) becomes (1, 3).
// The third line spans 1024 and is dropped, which leaves two draws.
TEST_F(Gp0CmdTest, LinesTakeTheOffsetAndDropOverlongSpans) {
  gp0({0xE5000000u | 2u | 3u << 11});
  fake_backend_reset();
  gp0({0x42000008u, xy(0, 0), xy(10, 20)});
  gp0({0x50000008u, xy(0, 0), 0x000010u, xy(-1, 0)});
  gp0({0x40000000u, xy(-512, 0), xy(512, 0)});  // 1024 apart
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].args, (Args{2, 3, 12, 23, 1}));
  EXPECT_EQ(d[1].op, "draw_shaded_line");
  EXPECT_EQ(d[1].args, (Args{2, 3, 1, 1, 3, 2}));
  EXPECT_EQ(fake_calls()[0].op, "set_semi_transparency");
  EXPECT_EQ(fake_calls()[0].args, (Args{1, 0}));
}

TEST_F(Gp0CmdTest, EnvironmentCommandsSetStateAndTellTheBackend) {
  // Seeds the minimum high and the maximum low so that the first offset replaces both; the -8 and
  // 16 expected below are the y offsets of the two 0xE5 commands.
  g_doff_min_this = 2147483647;
  g_doff_max_this = -2147483647;
  g_doff_cnt_this = 0;
  gp0({0xE1000FFFu});
  uint32_t s = gpu_read_gpustat();
  EXPECT_EQ(s & 0x7FFu, 0x7FFu);          // page, mode, depth, dither, draw to display
  EXPECT_NE(s & (1u << 15), 0u);          // texture disable
  EXPECT_EQ(texpage_colors, 3);
  gp0({0xE2ABCDEFu, 0xE3000000u | 17u | 33u << 10, 0xE4000000u | 300u | 200u << 10});
  gp0({0xE5000000u | (uint32_t)(-4 & 0x7FF) | (uint32_t)(-8 & 0x7FF) << 11});
  gp0({0xE5000000u | 16u << 11, 0xE6000003u});
  s = gpu_read_gpustat();
  EXPECT_NE(s & (1u << 11), 0u);
  EXPECT_NE(s & (1u << 12), 0u);
  int32_t area[6];
  gpu_get_draw_area(area);
  EXPECT_EQ(std::vector<int32_t>(area, area + 6), (std::vector<int32_t>{17, 33, 300, 200, 0, 16}));
  EXPECT_EQ(g_doff_min_this, -8);
  EXPECT_EQ(g_doff_max_this, 16);
  EXPECT_EQ(g_doff_cnt_this, 2);
  // Each drawing-area change also re-synchronises the native-wide target (off here).
  std::vector<std::string> want_ops = {"set_texture_window", "set_draw_area", "wide_disable_target",
                                       "set_draw_area", "wide_disable_target", "set_draw_offset",
                                       "set_draw_offset", "set_mask_bits"};
  EXPECT_EQ(ops(), want_ops);
  // Only the low 20 bits of the window word are passed on: 0xABCDEF becomes 0xBCDEF.
  EXPECT_EQ(fake_calls()[0].args, (Args{0xBCDEF}));
  EXPECT_EQ(fake_calls()[3].args, (Args{17, 33, 300, 200}));
  EXPECT_EQ(fake_calls()[5].args, (Args{-4, -8}));
  EXPECT_EQ(fake_calls()[7].args, (Args{1, 1}));
}

TEST_F(Gp0CmdTest, PacketsAreCountedByClass) {
  uint64_t before[5], after[5];
  gpu_get_gp0_stats(&before[0], &before[1], &before[2], &before[3], &before[4]);
  // Zero words after 0x02 and 0x60 are parameters, not nops, and 0xE0 adds to none of the five
  // classes. The empty fill and rectangle still count.
  gp0({0x00000000u, 0x02000000u, 0u, 0u, 0x60000000u, 0u, 0u, 0xE1000000u, 0xE0000000u});
  gp0({0x80000000u, 0u, 0u, 0u});
  gpu_get_gp0_stats(&after[0], &after[1], &after[2], &after[3], &after[4]);
  const uint64_t want[5] = {1, 1, 1, 1, 1};  // nop, fill, draw, environment, copy
  for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i] - before[i], want[i]) << i;
}

}  // namespace
