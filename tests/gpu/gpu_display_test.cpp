// GP1 display control and the description of the displayed picture.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_state.h"

namespace {

// Sends GP1 command words and checks the effect on the registers, on the picture description from
// gpu_get_display_info and on the GPUREAD latch. gp1 puts the command number in the top byte above
// its argument, and hrange and vrange pack both ends of a display range, the second end starting
// at bit 12 or bit 10. The fixture begins with gpu_init, so registers a test leaves alone hold
// their reset values. Undefined commands end the process and are therefore tried in a child, whose
// crash file the parent reads.
uint32_t gp1(uint32_t index, uint32_t arg) { return index << 24 | arg; }
uint32_t hrange(uint32_t x1, uint32_t x2) { return gp1(0x06, x1 | x2 << 12); }
uint32_t vrange(uint32_t y1, uint32_t y2) { return gp1(0x07, y1 | y2 << 10); }

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { gpu_init(); }
  GpuDisplayInfo info() {
    GpuDisplayInfo i{};
    gpu_get_display_info(&i);
    return i;
  }
};

// One row of the table: the GP1 words sent after gpu_init, then the fields expected back. The last
// number is compared with screen_offset_y.
struct InfoCase {
  const char* name;
  std::vector<uint32_t> gp1_words;
  int32_t width, height, frame_height, frame_top, vram_skip, offset;
};

TEST_F(DisplayTest, DisplayInfoTable) {
  // Width is the horizontal range over the clocks per dot: 2560 / 8 = 320 and 2560 / 10 = 256,
  // while 2560 / 7 = 365 comes out as 364. Height is the part of the vertical range inside the
  // picture: NTSC 10..250 loses the six lines above 16, which leaves 234. Interlaced 480-line mode
  // doubles the lines, so 40..300 gives 2 * 260 = 520.
  const InfoCase cases[] = {
      {"defaults at 320 dots", {gp1(0x08, 0x01)}, 320, 240, 240, 0, 0, 0},
      {"reset mode is 256 dots", {}, 256, 240, 240, 0, 0, 0},
      {"368 dots over 608..3168", {gp1(0x08, 0x40), hrange(608, 3168)}, 364, 240, 240, 0, 0, 0},
      {"ntsc 10..250", {gp1(0x08, 0x01), vrange(10, 250)}, 320, 234, 234, 0, 0, -3},
      {"ntsc 10..250 in 24-bit", {gp1(0x08, 0x11), vrange(10, 250)}, 320, 234, 240, 0, 6, -3},
      {"pal 20..308", {gp1(0x08, 0x09), vrange(20, 308)}, 320, 288, 288, 0, 0, 1},
      {"480i 16..256", {gp1(0x08, 0x05)}, 320, 480, 480, 0, 0, 0},
      {"480i pal 24-bit with top rows",
       {gp1(0x08, 0x1D), vrange(40, 300)}, 320, 520, 576, 40, 0, 14},
      {"y2 <= y1 falls back to 240", {gp1(0x08, 0x09), vrange(200, 100)}, 320, 240, 240, 0, 0, 0},
      {"range entirely above the picture", {gp1(0x08, 0x01), vrange(2, 10)}, 320, 0, 0, 0, 0, 0},
      {"x range too short gives 4 dots", {gp1(0x08, 0x03), hrange(100, 101)}, 4, 240, 240, 0, 0, 0},
      {"width is at most 640", {gp1(0x08, 0x03), hrange(0, 4000)}, 640, 240, 240, 0, 0, 0},
  };
  for (const InfoCase& c : cases) {
    // Each row starts from reset values; otherwise the mode and ranges of the row before would
    // carry over.
    gpu_init();
    for (uint32_t w : c.gp1_words) gpu_write_gp1(w);
    GpuDisplayInfo i = info();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(i.width, c.width);
    EXPECT_EQ(i.height, c.height);
    EXPECT_EQ(i.frame_height, c.frame_height);
    EXPECT_EQ(i.frame_top, c.frame_top);
    EXPECT_EQ(i.vram_skip, c.vram_skip);
    EXPECT_EQ(i.screen_offset_y, c.offset);
  }
}

TEST_F(DisplayTest, EmptyHorizontalRangeKeepsTheTableWidth) {
  const struct {
    uint32_t mode;
    int32_t width;
  } cases[] = {{0x00, 256}, {0x01, 320}, {0x02, 512}, {0x03, 640}, {0x40, 368}};
  for (const auto& c : cases) {
    gpu_write_gp1(gp1(0x08, c.mode));
    // Start and end are equal, so the range gives no width and the mode alone decides it.
    gpu_write_gp1(hrange(3000, 3000));
    EXPECT_EQ(info().width, c.width) << "mode " << c.mode;
  }
}

TEST_F(DisplayTest, DisplayRegistersAndInfoFields) {
  // Argument 0 switches the display on, which a reset leaves off.
  gpu_write_gp1(gp1(0x03, 0));
  gpu_write_gp1(gp1(0x04, 2));
  gpu_write_gp1(gp1(0x05, 320 | 256u << 10));
  GpuDisplayInfo i = info();
  EXPECT_EQ(i.display_x, 320);
  EXPECT_EQ(i.display_y, 256);
  EXPECT_EQ(i.disabled, 0);
  EXPECT_EQ(i.depth24, 0);
  EXPECT_EQ(dma_direction, 2);

  // Bits 30-31 are ignored: 0x43 acts as 0x03.
  gpu_write_gp1(0x43000001u);
  EXPECT_EQ(display_disabled, 1);

  // Set by hand so that command 0x02 has a pending interrupt flag to clear.
  irq1_flag = 1;
  gpu_write_gp1(gp1(0x02, 0));
  EXPECT_EQ(irq1_flag, 0);

  int32_t x1, x2, y1, y2, h1, h2;
  // 0x42 is 2 in bits 0-1 plus bit 6; these come back separately as h1 = 2 and h2 = 1. The four
  // range values are still those of the reset.
  gpu_write_gp1(gp1(0x08, 0x42));
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
  EXPECT_EQ(x1, 512);
  EXPECT_EQ(x2, 3072);
  EXPECT_EQ(y1, 16);
  EXPECT_EQ(y2, 256);
  EXPECT_EQ(h1, 2);
  EXPECT_EQ(h2, 1);
  // Null outputs are accepted, so a caller can ask for just some of the values.
  gpu_get_crtc_debug(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(DisplayTest, ModeWordSetsEveryField) {
  // Bits 0-1 together form hres1, hence 3; the other six bits are one flag each.
  gpu_write_gp1(gp1(0x08, 0xFF));
  EXPECT_EQ(hres1, 3);
  EXPECT_EQ(vres, 1);
  EXPECT_EQ(video_mode, 1);
  EXPECT_EQ(display_depth, 1);
  EXPECT_EQ(vertical_interlace, 1);
  EXPECT_EQ(hres2, 1);
  EXPECT_EQ(reverse_flag, 1);
  EXPECT_EQ(gpu_display_is_depth24(), 1);
}

TEST_F(DisplayTest, ClearingInterlaceResetsTheFieldAndTheTickLeavesIt) {
  gpu_write_gp1(gp1(0x08, 0x20));
  gpu_vblank_tick();  // lcf 0 -> 1, field takes the old lcf (0)
  gpu_vblank_tick();  // lcf 1 -> 0, field 1
  EXPECT_EQ(interlace_field, 1);
  gpu_write_gp1(gp1(0x08, 0x00));
  EXPECT_EQ(interlace_field, 0);
  // With interlace off the tick still flips lcf but no longer copies it into interlace_field.
  gpu_vblank_tick();
  EXPECT_EQ(interlace_field, 0);
  EXPECT_EQ(lcf, 1);
}

TEST_F(DisplayTest, ResetKeepsVramAndRestoresDisplayDefaults) {
  vram[5 * 1024 + 7] = 0x1234;
  // The registers are moved away from their reset values first, so one that the reset missed would
  // show.
  gpu_write_gp1(gp1(0x08, 0x3F));
  gpu_write_gp1(gp1(0x03, 0));
  gpu_write_gp1(gp1(0x05, 100));
  gpu_write_gp1(hrange(1, 2));
  gpu_write_gp1(vrange(3, 4));
  gpu_write_gp1(gp1(0x00, 0));
  EXPECT_EQ(vram[5 * 1024 + 7], 0x1234);
  EXPECT_EQ(display_disabled, 1);
  EXPECT_EQ(hres1, 0);
  EXPECT_EQ(display_depth, 0);
  EXPECT_EQ(display_area_x, 0);
  EXPECT_EQ(h_display_x1, 512);
  EXPECT_EQ(h_display_x2, 3072);
  EXPECT_EQ(v_display_y1, 16);
  EXPECT_EQ(v_display_y2, 256);
}

TEST_F(DisplayTest, CommandBufferResetAbandonsAPacket) {
  gpu_write_gp0(0x2C808080u);  // 9-word textured quad
  gpu_write_gp0(0x00100010u);
  gpu_write_gp0(0x00000000u);
  // State 1 means a packet is being collected; three of its nine words have arrived.
  ASSERT_EQ(gp0_state, 1);
  gpu_write_gp1(gp1(0x01, 0));
  EXPECT_EQ(gp0_state, 0);
  EXPECT_EQ(gp0_words_collected, 0);
  EXPECT_EQ(gp0_words_needed, 0);
}

TEST_F(DisplayTest, InformationCommandsFillTheReadLatch) {
  gpu_write_gp0(0xE2012345u);                      // texture window
  gpu_write_gp0(0xE3000000u | 5u | 7u << 10);      // area top-left (5, 7)
  gpu_write_gp0(0xE4000000u | 300u | 200u << 10);  // bottom-right (300, 200)
  gpu_write_gp0(0xE5000000u | 0x7FEu | 0x7FDu << 11);  // offset (-2, -3)
  // The latch returns the register fields as they were written, without the command byte. The
  // corner (300, 200) reads as 200 << 10 | 300, and the negative offsets stay raw 11-bit numbers,
  // 0x7FE for -2.
  const struct {
    uint32_t word;
    uint32_t latch;
  } cases[] = {
      {gp1(0x10, 2), 0x12345u},
      {gp1(0x10, 3), 7u << 10 | 5u},
      {gp1(0x10, 4), 200u << 10 | 300u},
      {gp1(0x10, 5), 0x7FDu << 11 | 0x7FEu},
      {gp1(0x10, 7), 2u},
      {gp1(0x10, 8), 0u},
      {gp1(0x1F, 0xFFF7), 2u},  // any index 0x10-0x1F; only bits 0-3 select
  };
  for (const auto& c : cases) {
    gpu_write_gp1(c.word);
    EXPECT_EQ(gpu_read_gpuread(), c.latch) << std::hex << c.word;
  }
  gpu_write_gp1(gp1(0x10, 7));
  gpu_write_gp1(gp1(0x10, 6));  // leaves the latch as it was
  EXPECT_EQ(gpu_read_gpuread(), 2u);
}

TEST_F(DisplayTest, HeightChangeIn24BitModeHoldsThePresent) {
  gpu_write_gp1(vrange(16, 256));  // remembers 240 lines
  gpu_write_gp1(gp1(0x08, 0x11));
  gpu_write_gp1(vrange(16, 240));  // 224 lines
  // Each non-zero tick uses up one held present, and the first zero ends the loop. The change from
  // 240 to 224 lines gives three.
  int holds = 0;
  while (gpu_depth24_present_hold_tick()) holds++;
  EXPECT_EQ(holds, 3);

  gpu_init();
  gpu_write_gp1(vrange(16, 256));
  gpu_write_gp1(gp1(0x08, 0x01));  // 15-bit
  gpu_write_gp1(vrange(16, 240));
  // The same change of height in 15-bit mode holds nothing back.
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

std::string read_file(const char* path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(DisplayDeathTest, UndefinedCommandsStopWithTheirMessage) {
  // In this style the child starts the test program anew and runs up to the death test, instead of
  // only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the low six bits of the command byte select a command, so 0xFF is reported as 0x3F, while
  // the word itself is printed whole.
  const struct {
    uint32_t word;
    const char* line;
  } cases[] = {
      {0x09000000u, "GPU GP1 unknown command 0x09 (word 0x09000000)"},
      {0x0F00ABCDu, "GPU GP1 unknown command 0x0F (word 0x0F00ABCD)"},
      {0x20000000u, "GPU GP1 unknown command 0x20 (word 0x20000000)"},
      {0xFF000001u, "GPU GP1 unknown command 0x3F (word 0xFF000001)"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(gpu_write_gp1(c.word), ::testing::ExitedWithCode(1), "") << c.line;
    // The child has exited by now, and the file it wrote is found under the same relative name.
    // Every row has its own message, so text from an earlier row can't satisfy the check.
    EXPECT_NE(read_file("psx_crash.txt").find(c.line), std::string::npos) << c.line;
  }
}

}  // namespace
