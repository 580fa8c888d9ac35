// GP0 intake: packet lengths, uploads, downloads, polylines, GPUSTAT, the command-buffer
// reset, fatal stops, renderer selection and VRAM dirty rows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_dirty.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gp0.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"
#include "runtime/memory.h"
#include "tests/gpu/fake_backend.h"

namespace {

// Feeds words to the GP0 port and follows them through packet collection, uploads, downloads,
// polylines and status reads, while a fake backend records the calls it receives. gp0 sends a list
// of words in order, and px reads a pixel back from vram with wrapped coordinates. gp0_state shows
// the stage of the intake: 0 waits for a command, 1 collects a packet, 2 takes upload pixels. Code
// that ends the process, or reads a setting once per process, runs in a child. The last tests
// cover the choice of renderer and the tracking of changed VRAM rows.
void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

uint16_t px(uint32_t x, uint32_t y) { return vram[(y & 511u) * 1024u + (x & 1023u)]; }

class Gp0Test : public ::testing::Test {
 protected:
  void SetUp() override { fake_backend_install(); }
};

// A count of -1 marks the polylines, which run until a terminator, and 0 marks bytes that begin no
// packet. The table needs no GPU state, so this test does without the fixture.
TEST(Gp0LengthTable, LengthsByCommandByte) {
  struct Case {
    uint32_t first, last;
    int32_t words;
  } cases[] = {
      {0x00, 0x01, 1},   {0x02, 0x02, 3},   {0x03, 0x1F, 1},   {0x20, 0x23, 4},
      {0x24, 0x27, 7},   {0x28, 0x2B, 5},   {0x2C, 0x2F, 9},   {0x30, 0x33, 6},
      {0x34, 0x37, 9},   {0x38, 0x3B, 8},   {0x3C, 0x3F, 12},  {0x40, 0x47, 3},
      {0x48, 0x4F, -1},  {0x50, 0x57, 4},   {0x58, 0x5F, -1},  {0x60, 0x63, 3},
      {0x64, 0x67, 4},   {0x68, 0x6B, 2},   {0x6C, 0x6F, 3},   {0x70, 0x73, 2},
      {0x74, 0x77, 3},   {0x78, 0x7B, 2},   {0x7C, 0x7F, 3},   {0x80, 0x9F, 4},
      {0xA0, 0xDF, 3},   {0xE0, 0xEF, 1},   {0xF0, 0xFE, 0},   {0xFF, 0xFF, 1},
  };
  int covered = 0;
  for (const Case& c : cases)
    for (uint32_t cmd = c.first; cmd <= c.last; ++cmd, ++covered)
      EXPECT_EQ(gp0_command_word_count(cmd), c.words) << std::hex << "command 0x" << cmd;
  // The ranges add up to 256, one check for each possible command byte.
  EXPECT_EQ(covered, 256);
}

TEST_F(Gp0Test, PacketExecutesOnItsLastWord) {
  // A flat triangle is four words: nothing is drawn before the fourth.
  gp0({0x20FF0000u, 0x00000000u, 0x00000010u});
  EXPECT_TRUE(fake_draw_calls().empty());
  EXPECT_EQ(gp0_state, 1);
  gp0({0x00100000u});
  ASSERT_EQ(fake_draw_calls().size(), 1u);
  EXPECT_EQ(fake_draw_calls()[0].op, "draw_flat_triangle");
  EXPECT_EQ(gp0_state, 0);
  // Only a lower bound, as the counter may also include words written during set-up.
  EXPECT_EQ(gp0_write_count >= 4u, true);
}

TEST_F(Gp0Test, PacketRemembersItsSourceAddress) {
  // The address is announced before the command word, and the packet that word begins takes it
  // over.
  gpu_set_gp0_source(0x80012340);
  gp0({0xE1000000u});
  EXPECT_EQ(gp0_cmd_source_addr, (int32_t)0x80012340);
}

// Upload set-up: x, y, then w | h << 16.
void start_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // Leaves the intake waiting for pixels, two to a word with an odd total rounded up: 8 by 4 needs
  // 16 words, 3 by 3 needs 5.
  gp0({0xA0000000u, x | y << 16, w | h << 16});
}

TEST_F(Gp0Test, UploadWrapsAtTheRightAndBottomEdges) {
  start_upload(1020, 510, 8, 4);
  EXPECT_EQ(gp0_state, 2);
  // The low half of a word is the earlier pixel, so word 0 carries pixels 1 and 2.
  for (uint32_t i = 0; i < 16; ++i)  // 32 pixels, numbered 1..32
    gpu_write_gp0((2 * i + 1) | (2 * i + 2) << 16);
  EXPECT_EQ(gp0_state, 0);
  const uint32_t rows[4] = {510, 511, 0, 1};
  const uint32_t cols[8] = {1020, 1021, 1022, 1023, 0, 1, 2, 3};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(px(cols[c], rows[r]), r * 8 + c + 1) << r << "," << c;
  // The column left of the rectangle and the first one after its wrapped part must stay untouched.
  EXPECT_EQ(px(1019, 510), 0);
  EXPECT_EQ(px(4, 510), 0);
  // The backend gets the whole rectangle once, packed row by row.
  int transfers = 0;
  for (const FakeCall& c : fake_calls()) {
    if (c.op != "vram_transfer_in") continue;
    ++transfers;
    // The backend is given the rectangle with its size as sent, not split at the VRAM edges.
    EXPECT_EQ(c.args, (std::vector<int64_t>{1020, 510, 8, 4}));
    ASSERT_EQ(c.pixels.size(), 32u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(c.pixels[i], i + 1);
  }
  EXPECT_EQ(transfers, 1);
}

TEST_F(Gp0Test, OddPixelUploadsDropTheLastHighHalfword) {
  struct Case {
    uint32_t w, h, words;
  } cases[] = {{1, 1, 1}, {3, 1, 2}, {3, 3, 5}, {2, 2, 2}};
  for (const Case& c : cases) {
    // A fresh start for each case: the 3 by 3 upload fills (102, 101), the very pixel that the 2
    // by 2 case later expects to be 0.
    fake_backend_install();
    start_upload(100, 100, c.w, c.h);
    // Sends all words but the last, so the upload must still be open afterwards.
    for (uint32_t i = 0; i + 1 < c.words; ++i) gpu_write_gp0(0x7FFF7FFFu);
    EXPECT_EQ(gp0_state, 2) << c.w << "x" << c.h;
    gpu_write_gp0(0x12341111u);  // the last word
    EXPECT_EQ(gp0_state, 0);
    // An even pixel count ends on the high half, 0x1234, and an odd one on the low half, 0x1111.
    // For 3 by 3 the last index is 8, which lies at column 8 % 3 = 2 and row 8 / 3 = 2.
    const bool odd = (c.w * c.h) & 1;
    const uint32_t last = c.w * c.h - 1;
    EXPECT_EQ(px(100 + last % c.w, 100 + last / c.w), odd ? 0x1111 : 0x1234);
    // The next word starts a command again (a no-op here) instead of feeding the upload.
    gp0({0x00000000u});
    // The pixel just right of the last row would show a dropped high half that had been stored
    // after all.
    EXPECT_EQ(px(100 + c.w, 100 + c.h - 1), 0);
  }
}

TEST_F(Gp0Test, UploadHonoursMaskCheckAndSet) {
  vram[10 * 1024 + 11] = 0x8001;  // protected pixel
  gp0({0xE6000002u});             // check the mask bit
  start_upload(10, 10, 2, 1);
  gpu_write_gp0(0x22221111u);
  EXPECT_EQ(px(10, 10), 0x1111);
  EXPECT_EQ(px(11, 10), 0x8001);  // left alone

  // With the check off, the pixel protected before is overwritten too. Bit 15 is added to both:
  // 0x1111 becomes 0x9111 and 0x2222 becomes 0xA222.
  gp0({0xE6000001u});  // force the mask bit on, no check
  start_upload(10, 10, 2, 1);
  gpu_write_gp0(0x22221111u);
  EXPECT_EQ(px(10, 10), 0x9111);
  EXPECT_EQ(px(11, 10), 0xA222);
}

TEST_F(Gp0Test, OddPixelDownloadEndsWithAZeroHalfAndClearsStatusBit27) {
  vram[5 * 1024 + 7] = 0x1111;
  vram[5 * 1024 + 8] = 0x2222;
  vram[5 * 1024 + 9] = 0x3333;
  gp0({0xC0000000u, 7u | 5u << 16, 3u | 1u << 16});
  // Bit 27 stays set as long as the download has words left, here two words for three pixels.
  EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
  EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
  EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
  EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
  EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);  // the latch
}

TEST_F(Gp0Test, DownloadWrapsAndSizeZeroMeansWholeVram) {
  vram[3 * 1024 + 1023] = 0xAAAA;
  vram[3 * 1024 + 0] = 0xBBBB;
  gp0({0xC0000000u, 1023u | 3u << 16, 2u | 1u << 16});
  // The second pixel wraps to column 0 of the same row and fills the high half.
  EXPECT_EQ(gpu_read_gpuread(), 0xBBBBAAAAu);
  // Two pixels fit in one word, so that single read finished the download.
  EXPECT_EQ(vram_read_active, 0);
  gp0({0xC0000000u, 0u, 0u});
  EXPECT_EQ(vram_read_w, 1024);
  EXPECT_EQ(vram_read_h, 512);
}

TEST_F(Gp0Test, MonochromePolylineStopsAtTheTerminator) {
  gp0({0x48000010u, 0x00000000u, 0x00000100u});  // red 0x10 -> 2
  gp0({0x00100100u, 0x55555555u});
  EXPECT_EQ(gp0_state, 0);
  const auto d = fake_draw_calls();
  // Each vertex after the first draws a line from the one before it, so three vertices give two
  // lines. The vertex word 0x00100100 is x 256, y 16.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].op, "draw_line");
  EXPECT_EQ(d[0].args, (std::vector<int64_t>{0, 0, 256, 0, 2}));
  EXPECT_EQ(d[1].args, (std::vector<int64_t>{256, 0, 256, 16, 2}));
  gp0({0x00200020u});  // a new command word (no-op), not a vertex
  EXPECT_EQ(fake_draw_calls().size(), 2u);
}

TEST_F(Gp0Test, ShadedPolylineAlternatesColourAndVertexAndEndsOnAColourSlot) {
  gp0({0xE5000000u | 8u | (4u << 11)});  // offset (8, 4)
  // Drops whatever set-up recorded, so that only the polyline's own calls are examined.
  fake_backend_reset();
  gp0({0x580000F8u, 0x00000000u});  // command colour red 0xF8 -> 31, first vertex
  gp0({0x0000F800u, 0x00100010u});  // green -> 31 << 5, second vertex
  // This pattern ends a polyline just as 0x55555555 does in the monochrome test.
  gp0({0x50005000u});               // terminator where a colour was expected
  EXPECT_EQ(gp0_state, 0);
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].op, "draw_shaded_line");
  // Both ends have the offset (8, 4) added and carry their own colour: (0, 0) becomes (8, 4) in
  // red, and (16, 16) becomes (24, 20) in green.
  EXPECT_EQ(d[0].args, (std::vector<int64_t>{8, 4, 31, 24, 20, 31 << 5}));
}

TEST_F(Gp0Test, OverlongPolylineSegmentIsSkippedButMovesThePen) {
  // The first vertex is x = -512 in 11-bit two's complement and the second is x = 512. That
  // segment is not drawn, yet the next one starts from 512.
  gp0({0x48000000u, 0x00000000u | (uint32_t)(-512 & 0x7FF), 0x00000200u});  // dx = 1024
  gp0({0x00000210u, 0x55555555u});
  const auto d = fake_draw_calls();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].args, (std::vector<int64_t>{512, 0, 528, 0, 0}));
}

TEST_F(Gp0Test, GpustatFixedBitsAndDmaDirection) {
  const uint32_t s = gpu_read_gpustat();
  EXPECT_NE(s & (1u << 26), 0u);
  EXPECT_NE(s & (1u << 28), 0u);
  EXPECT_NE(s & (1u << 23), 0u);  // display off after reset
  for (int dir = 0; dir < 4; ++dir) {
    dma_direction = dir;
    const uint32_t v = gpu_read_gpustat();
    // Bits 29-30 repeat the direction. Bit 25 is clear for direction 0 and set for the other three
    // while the intake is idle.
    EXPECT_EQ((v >> 25) & 1u, dir != 0 ? 1u : 0u);
    EXPECT_EQ((v >> 29) & 3u, (uint32_t)dir);
  }
}

// The switch is read once per process, so each setting runs in a child of its own.
TEST_F(Gp0Test, PollHackRaisesVblankOnTheThousandthReadOnlyWhenSwitchedOn) {
  // The child makes 999 reads, which must leave the VBlank bit clear, then one more. That read
  // returns the poll counter to 0 in every case; with the switch on it also raises the bit, adds
  // one to g_pollhack_vblank_count and flips lcf. The child exits with 0 if all of this holds and
  // with 3 otherwise.
  struct Case {
    const char* value;
    bool fires;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (c.value) setenv("PSX_POLLHACK_VBLANK", c.value, 1);
          else unsetenv("PSX_POLLHACK_VBLANK");
          i_stat = 0;
          gpustat_poll_count = 0;
          const uint64_t before = g_pollhack_vblank_count;
          const int32_t lcf_before = lcf;
          for (int i = 0; i < 999; ++i) gpu_read_gpustat();
          const bool early = (i_stat & 1u) != 0;
          gpu_read_gpustat();
          const bool fired = (i_stat & 1u) != 0 && g_pollhack_vblank_count == before + 1 &&
                             lcf == (lcf_before ^ 1);
          const bool quiet = (i_stat & 1u) == 0 && g_pollhack_vblank_count == before;
          exit(!early && gpustat_poll_count == 0 && (c.fires ? fired : quiet) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.value ? c.value : "(unset)");
  }
}

TEST_F(Gp0Test, CommandBufferResetHandsTheWrittenPartOfAnUploadToTheBackend) {
  // The backend keeps pixels of its own here, so the test can tell whether the partial upload
  // reached it as well as vram.
  fake_backend_install(/*own_copy=*/true);
  start_upload(50, 60, 4, 3);
  // Six pixels: all of row 0 and half of row 1.
  gp0({0x00020001u, 0x00040003u, 0x00060005u});
  gpu_write_gp1(0x01000000u);
  EXPECT_EQ(gp0_state, 0);
  for (int i = 0; i < 6; ++i) {
    const uint32_t x = 50 + i % 4, y = 60 + i / 4;
    EXPECT_EQ(px(x, y), i + 1);
    EXPECT_EQ(fake_own_pixel(x, y), i + 1) << "backend copy at " << x << "," << y;
  }
  // The seventh pixel was never sent, so the backend's copy must not have changed there.
  EXPECT_EQ(fake_own_pixel(52, 61), 0);
  // The stream is over: the next word is a command again.
  gp0({0x02000000u | 0x1Fu, 0u, 16u | 1u << 16});
  // Had the upload still been open, the three words of the fill would have been taken as pixels
  // and nothing drawn.
  ASSERT_FALSE(fake_draw_calls().empty());
  EXPECT_EQ(fake_draw_calls().back().op, "fill_rect");
}

TEST_F(Gp0Test, CommandBufferResetLeavesADownloadRunning) {
  gp0({0xC0000000u, 0u, 2u | 1u << 16});
  // Leaves a triangle packet unfinished. The reset abandons that packet, while the download, which
  // is tracked apart from gp0_state, goes on.
  gp0({0x20000000u});  // a packet in the middle
  gpu_write_gp1(0x01000000u);
  EXPECT_EQ(gp0_state, 0);
  EXPECT_EQ(vram_read_active, 1);
}

TEST_F(Gp0Test, ResetRestoresPowerOnRegistersButKeepsVram) {
  gp0({0xE1000FFFu, 0xE6000003u, 0xE5000000u | 5u});
  vram[77] = 0x4321;
  gpu_write_gp1(0x00000000u);
  EXPECT_EQ(texpage_x, 0);
  EXPECT_EQ(texture_disable, 0);
  EXPECT_EQ(set_mask_bit, 0);
  EXPECT_EQ(draw_offset_x, 0);
  EXPECT_EQ(display_disabled, 1);
  EXPECT_EQ(h_display_x1, 512);
  EXPECT_EQ(v_display_y2, 256);
  // -1 means that no source address has been announced.
  EXPECT_EQ(gp0_next_source_addr, -1);
  EXPECT_EQ(vram[77], 0x4321);
  // gpu_init clears VRAM, unlike the reset command above.
  gpu_init();
  EXPECT_EQ(vram[77], 0);
}

// ---- Fatal stops ----

class ScratchDir {
 public:
  // Makes a new directory and moves the process into it, because the fatal stop writes its files
  // under relative names and a death-test child inherits the working directory.
  ScratchDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/gpu_gp0_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir_.c_str()), 0);
  }
  // Returns to the old directory before removing this one; if that fails, the directory is left in
  // place.
  ~ScratchDir() {
    if (chdir(old_.c_str()) != 0) return;
    std::string cmd = "rm -rf " + dir_;
    if (system(cmd.c_str()) != 0) return;
  }
  // A file that can't be opened gives an empty string, so a check for non-empty content also
  // checks that the file exists.
  std::string read(const char* name) const {
    std::ifstream f(dir_ + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::string dir_, old_;
};

TEST_F(Gp0Test, UndefinedCommandsStopThroughTheCommonFatalStop) {
  // 0xF0 and 0xFE have length 0 in the length table and are reported as unknown. 0x1F has a length
  // of one word but is reported as unimplemented.
  struct Case {
    uint32_t word;
    const char* line;
  } cases[] = {
      {0xF0123456u, "GPU GP0 unknown command 0xF0 (word 0xF0123456)\n"},
      {0xFE000000u, "GPU GP0 unknown command 0xFE (word 0xFE000000)\n"},
      {0x1F000000u, "GPU GP0 unimplemented command 0x1F (word 0x1F000000)\n"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so the crash file can be compared whole and not just
    // searched.
    ScratchDir dir;
    EXPECT_EXIT(
        {
          fake_backend_install();
          gpu_write_gp0(c.word);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(dir.read("psx_crash.txt"), c.line);
    EXPECT_FALSE(dir.read("psx_last_run_report.json").empty());
  }
}

// ---- Renderer selection ----

TEST(GpuRenderSelection, UnavailableRenderersFallBackToSoftware) {
  // Only the software slot is filled; the providers for opengl and vulkan are null.
  gr_register_backends(&FAKE_BACKEND, nullptr, nullptr);
  // Known numbers without a provider, 1 and 2, print a message before falling back. The undefined
  // number 7 falls back silently, and 0 is the software renderer itself.
  struct Case {
    int32_t n;
    const char* out;
  } cases[] = {
      {2, "psxtrelvik: renderer = vulkan requested but unavailable — falling back to software\n"},
      {1, "psxtrelvik: renderer = opengl requested but unavailable — falling back to software\n"},
      {7, ""},
      {0, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    gr_set_backend(c.n);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.n;
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(g_b, &FAKE_BACKEND);
  }
}

// Stands in as the opengl provider and returns a backend whose wide slots are null.
const GpuRenderBackend* fake_as_opengl(void) { return &FAKE_BACKEND_NO_WIDE; }

TEST(GpuRenderSelection, AvailableRendererIsAnnouncedWithItsName) {
  gr_register_backends(&FAKE_BACKEND, fake_as_opengl, nullptr);
  ::testing::internal::CaptureStdout();
  gr_set_backend(1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "psxtrelvik: renderer = opengl (fake)\n");
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_EQ(g_b, &FAKE_BACKEND_NO_WIDE);
  // Null wide slots: the forwarders do nothing and answer 0.
  fake_backend_reset();
  EXPECT_EQ(gr_wide_supported(), 0);
  EXPECT_EQ(gr_render_wide_display(nullptr, 0, 0, 0, 1), 0);
  EXPECT_EQ(gr_wide_set_target(0), nullptr);
  gr_wide_clear(0, 0, 1, 0);
  gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(fake_call_count(), 0u);
  // The first backend does fill the wide slots, so the same forwarders now pass on its answers,
  // such as the 7 below.
  gr_set_backend(0);
  EXPECT_EQ(gr_wide_supported(), 1);
  EXPECT_EQ(gr_render_wide_display(nullptr, 0, 0, 0, 1), 7);
  // Takes the opengl provider away again so that later tests don't find it.
  gr_register_backends(&FAKE_BACKEND, nullptr, nullptr);
}

// ---- VRAM dirty rows ----

TEST(VramDirtyRows, OffByDefaultEverythingCountsAsDirty) {
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
  // While tracking is off a mark is ignored: the mask stays zero, although the row count reports
  // all 512 rows.
  gpu_vram_dirty_mark_rows(0, 10);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu_vram_dirty_mask()[i], 0u);
}

TEST(VramDirtyRows, MarkingWrapsAndWholeHeightMarksEverything) {
  gpu_vram_dirty_set_tracking(1);
  // Switching tracking on starts with every row dirty, which is why the test clears before it
  // marks anything.
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_any(), 0);
  gpu_vram_dirty_mark_rows(510, 4);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
  // Rows 510, 511, 0 and 1 are marked, with 64 rows to a mask word. Rows 0 and 1 are bits 0-1 of
  // word 0; row 510 is 7 * 64 + 62, so it and 511 are bits 62-63 of word 7.
  EXPECT_EQ(gpu_vram_dirty_mask()[0], 3u);
  EXPECT_EQ(gpu_vram_dirty_mask()[7], 3ull << 62);
  // Tracking goes by whole rows, so a rectangle one pixel wide still marks all of its 512 rows.
  gpu_vram_dirty_mark_rect(0, 0, 1, 512);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  gpu_vram_dirty_clear();
  gpu_vram_dirty_mark_rect(0, 5, 0, 3);  // empty width
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
  gpu_vram_dirty_set_tracking(0);
}

// The setting is read once per process: each value runs in a child of its own.
TEST(VramDirtyRows, VerifySwitchIsOnForNonEmptyValuesNotStartingWithZero) {
  struct Case {
    const char* value;
    int32_t on;
  } cases[] = {{"0", 0}, {"1", 1}, {"yes", 1}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (c.value) setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
          else unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
          const int32_t first = gpu_vram_dirty_verify_enabled();
          setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.on ? "0" : "1", 1);  // too late to matter
          exit(first == c.on && gpu_vram_dirty_verify_enabled() == c.on ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.value ? c.value : "(unset)");
  }
}

TEST_F(Gp0Test, UploadMarksTheRowsItWrites) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  // Two rows starting at 511 wrap to row 0, which gives bit 63 of word 7 and bit 0 of word 0.
  start_upload(0, 511, 2, 2);
  gp0({0x00010001u, 0x00010001u});
  EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);
  EXPECT_EQ(gpu_vram_dirty_mask()[0], 1u);
  EXPECT_EQ(gpu_vram_dirty_mask()[7], 1ull << 63);
  // Tracking is a global setting, so it is switched off again for the tests that follow.
  gpu_vram_dirty_set_tracking(0);
}

}  // namespace
