// The OpenGL backend's two copies of VRAM: the upload queue, what uploads put into the colour
// target, read-back, dual raster, the 24-bit movie band and the restage after a state load.
#include "gl_fixture.h"

#include "gpu/gpu_display.h"

namespace {

void gp1(uint32_t w) {
  gpu_write_gp1(w);
}

class GlCoherence : public GlTest {};

TEST_F(GlCoherence, ContextHasEveryEntryPointAndTheClampedScale) {
  EXPECT_EQ(gl_renderer_raster_ok(), 1);
  EXPECT_EQ(gl_renderer_has_context(), 1);
#define GL_PROC_CHECK(type, name) EXPECT_NE((void*)g_glp.name, nullptr) << #name;
  // The list macro expands the check once for each entry, so a pointer the context failed to load
  // fails the test under its own name.
  GL_PROC_LIST(GL_PROC_CHECK)
#undef GL_PROC_CHECK
  const int32_t before = gr_scale();
  // The requested scale is clamped and only takes effect at the next context.
  struct {
    int32_t asked, stored;
  } cases[] = {{0, 1}, {-3, 1}, {2, 2}, {9, 4}};
  // Requests end up between 1 and 4: 0 and -3 are stored as 1, 9 as 4. The live scale must not
  // move, because the targets already made were sized by it.
  for (const auto& c : cases) {
    gr_set_scale(c.asked);
    EXPECT_EQ(g_gl.requested_scale, c.stored) << c.asked;
    EXPECT_EQ(gr_scale(), before);
  }
  // Without this the 4 stored by the last case would stay requested for the next context.
  gr_set_scale(1);
}

// Interval -1 asks for adaptive sync, which a driver may refuse, so both -1 and the fallback 1
// pass. When -1 is reported, SDL is asked too, so that the stored value cannot differ from the one
// in force.
TEST_F(GlCoherence, AdaptiveSwapIntervalEndsAsOneWhenRefused) {
  gl_renderer_set_swap_interval(-1);
  const int got = gl_renderer_swap_interval();
  EXPECT_TRUE(got == -1 || got == 1) << got;
  if (got == -1) {
    int applied = 0;
    ASSERT_TRUE(SDL_GL_GetSwapInterval(&applied));
    EXPECT_EQ(applied, -1);
  }
  gl_renderer_set_swap_interval(0);
  EXPECT_EQ(gl_renderer_swap_interval(), 0);
}

TEST_F(GlCoherence, AdjacentPixelWritesMergeIntoOneRectangle) {
  gr_vram_write(5, 7, 1);
  gr_vram_write(6, 7, 2);
  gr_vram_write(7, 7, 3);
  int32_t up[5], pack[5];
  int dirty = 0;
  gl_renderer_diag(&dirty, up, pack);
  EXPECT_EQ(up[0], 1);
  EXPECT_EQ(up[1], 5);
  EXPECT_EQ(up[2], 7);
  EXPECT_EQ(up[3], 7);
  EXPECT_EQ(up[4], 7);
  // A column merges the same way; a rectangle inside a queued one adds nothing.
  gr_vram_write(100, 10, 1);
  gr_vram_write(100, 11, 1);
  gr_vram_write(6, 7, 9);
  gl_renderer_diag(&dirty, up, pack);
  EXPECT_EQ(up[0], 2);
  const std::vector<uint16_t> got = peek(5, 7, 3, 1);
  // The second write to (6, 7) left the count alone but must still win, so the middle word is 9
  // and not the 2 written first.
  EXPECT_EQ(got, (std::vector<uint16_t>{1, 9, 3}));
}

// VRAM is 1024 x 512 and transfers wrap on both axes. From x 1000, 24 columns fit and 40 continue
// at 0 to 39; from y 500, 12 lines fit and 52 continue at 0 to 51. That gives four rectangles,
// expected in the order right-bottom, left-bottom, right-top, left-top.
TEST_F(GlCoherence, TransferAcrossBothEdgesQueuesFourRectangles) {
  std::vector<uint16_t> px(64 * 64);
  // The largest value is 4095 * 7 + 1 = 28666, so no two source words are equal and a misplaced
  // piece shows.
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint16_t)(i * 7 + 1);
  const uint64_t from = gl_renderer_coh_total();
  gr_vram_transfer_in(1000, 500, 64, 64, px.data());
  gl_renderer_flush_cpu_uploads();
  const std::vector<GlCoherenceRecord> up = records_since(from, GL_COH_UPLOAD);
  ASSERT_EQ(up.size(), 4u);
  const int16_t want[4][4] = {
      {1000, 500, 1023, 511}, {0, 500, 39, 511}, {1000, 0, 1023, 51}, {0, 0, 39, 51}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(up[i].x0, want[i][0]) << i;
    EXPECT_EQ(up[i].y0, want[i][1]) << i;
    EXPECT_EQ(up[i].x1, want[i][2]) << i;
    EXPECT_EQ(up[i].y1, want[i][3]) << i;
  }
  const std::vector<GlCoherenceRecord> tr = records_since(from, GL_COH_TRANSFER);
  ASSERT_EQ(tr.size(), 1u);
  EXPECT_EQ(tr[0].x1, 1063);  // the transfer as given, unclipped
  // The wrapped corner landed on the GPU: source pixel (24, 12) is VRAM (0, 0).
  EXPECT_EQ(peek(0, 0, 1, 1)[0], px[12 * 64 + 24]);
}

TEST_F(GlCoherence, SeventeenthRectangleFlushesTheFirstSixteen) {
  const uint64_t from = gl_renderer_coh_total();
  // Steps of 10 across and 3 down keep the writes from touching, so none merge and the queue fills
  // to exactly 16.
  for (int i = 0; i < 16; ++i) gr_vram_write(i * 10, i * 3, (uint16_t)(i + 1));
  int32_t up[5];
  gl_renderer_diag(nullptr, up, nullptr);
  EXPECT_EQ(up[0], 16);
  EXPECT_TRUE(records_since(from, GL_COH_UPLOAD).empty());
  gr_vram_write(500, 400, 0x1234);
  gl_renderer_diag(nullptr, up, nullptr);
  // The overflowing write is not part of the flush it causes: it is the one rectangle queued
  // afterwards.
  EXPECT_EQ(up[0], 1);
  EXPECT_EQ(up[1], 500);
  EXPECT_EQ(records_since(from, GL_COH_UPLOAD).size(), 16u);
  EXPECT_EQ(peek(150, 45, 1, 1)[0], 16);
}

// Each 5-bit channel is stored times 8, so 31 becomes 248 and (1, 2, 3) becomes (8, 16, 24). Bit
// 15 goes to two places, alpha 255 and stencil bit 0, and the peek must rebuild the same word from
// the target.
TEST_F(GlCoherence, UploadedWordsSetColourAlphaAndStencil) {
  struct {
    uint16_t word;
    uint8_t rgba[4];
    uint8_t stencil;
  } cases[] = {
      {0x8000, {0, 0, 0, 255}, 1},
      {0x7FFF, {248, 248, 248, 0}, 0},
      {(uint16_t)(rgb15(1, 2, 3) | 0x8000), {8, 16, 24, 255}, 1},
  };
  int x = 300;
  for (const auto& c : cases) {
    gr_vram_write(x, 20, c.word);
    uint8_t rgba[4] = {1, 1, 1, 1}, st = 9;
    target_pixel(x, 20, rgba, &st);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rgba[k], c.rgba[k]) << std::hex << c.word << " " << k;
    EXPECT_EQ(st & 1, c.stencil) << std::hex << c.word;
    EXPECT_EQ(peek(x, 20, 1, 1)[0], c.word);
    x += 3;
  }
}

TEST_F(GlCoherence, ReadBackBringsGpuDrawingToTheCpuCopyOnlyWhenRead) {
  gr_fill_rect(10, 10, 4, 4, rgb15(31, 0, 0));
  int dirty = 0;
  gl_renderer_diag(&dirty, nullptr, nullptr);
  EXPECT_EQ(dirty, 1);
  // Looks at the CPU copy through its pointer, since gr_vram_read would itself start the read-back
  // being tested for.
  EXPECT_EQ(cpu()[10 * 1024 + 10], 0) << "drawing alone does not touch the CPU copy";
  const uint64_t from = gl_renderer_coh_total();
  EXPECT_EQ(gr_vram_read(11, 11), rgb15(31, 0, 0));
  EXPECT_EQ(records_since(from, GL_COH_READBACK).size(), 1u);
  gl_renderer_diag(&dirty, nullptr, nullptr);
  EXPECT_EQ(dirty, 0);
  gr_vram_read(0, 0);  // clean: no second read-back
  EXPECT_EQ(records_since(from, GL_COH_READBACK).size(), 1u);
}

TEST_F(GlCoherence, DualRasterNeverReadsTheGpu) {
  gl_renderer_set_cpu_auth_dual(1);
  gr_fill_rect(0, 0, 8, 8, rgb15(0, 31, 0));
  gr_draw_flat_rect(20, 0, 8, 8, rgb15(0, 0, 31));
  int dirty = 1;
  // Starting from 1 means the 0 has to come from the call. With both rasterisers drawing, a draw
  // leaves the CPU copy current and no read-back is owed.
  gl_renderer_diag(&dirty, nullptr, nullptr);
  EXPECT_EQ(dirty, 0);
  const uint64_t from = gl_renderer_coh_total();
  EXPECT_EQ(gr_vram_read(1, 1), rgb15(0, 31, 0)) << "the software copy is the authority";
  EXPECT_EQ(gr_vram_read(21, 1), rgb15(0, 0, 31));
  EXPECT_TRUE(records_since(from, GL_COH_READBACK).empty());
  // The GPU drew the same for display.
  EXPECT_EQ(peek(21, 1, 1, 1)[0], rgb15(0, 0, 31));
}

TEST_F(GlCoherence, PresentDirtyTilesFollowUploadsAndDraws) {
  gl_present_invalidate();
  // Clears the marks by hand so that the uploads and draws below are the only source of dirty
  // tiles.
  for (uint64_t& row : g_gl.present_dirty) row = 0;
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 1024, 512), 0);
  gr_vram_write(40, 40, 1);
  gl_renderer_flush_cpu_uploads();
  // Pixel (40, 40) lies in the tile covering 32 to 47 on both axes; its right neighbour, starting
  // at 48, stays clean.
  EXPECT_EQ(gl_renderer_present_rect_dirty(32, 32, 16, 16), 1);
  EXPECT_EQ(gl_renderer_present_rect_dirty(48, 32, 16, 16), 0);
  // An empty rectangle and one wholly outside VRAM both count as not dirty.
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 5), 0);
  EXPECT_EQ(gl_renderer_present_rect_dirty(2000, 0, 5, 5), 0);
  gr_fill_rect(1000, 500, 64, 64, 1);  // wraps into the top-left tile too
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 16), 1);
}

// A 320 x 240 24-bit display at (0, 0): its scan-out band is 480 x 240 VRAM words.
void display_24bit(bool on) {
  gp1(0x05000000u);                             // display area (0, 0)
  // The range is 3168 - 608 = 2560 clocks, and 2560 / 8 = 320 pixels.
  gp1(0x06000000u | 608u | (3168u << 12));      // horizontal range: 320 pixels at 8 dots
  gp1(0x07000000u | 16u | (256u << 10));        // vertical range: 240 lines
  gp1(0x08000000u | 0x01u | (on ? 0x10u : 0));  // 320 wide, 24-bit or 15-bit
  gp1(0x03000000u);                             // display on
}

TEST_F(GlCoherence, MovieFramesInTheBandAreNotUploadedAndSurviveEveryReadBack) {
  display_24bit(true);
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  ASSERT_EQ(di.depth24, 1);
  ASSERT_EQ(di.width, 320);
  ASSERT_EQ(di.height, 240);
  // The GPU has drawn before the first frame arrives, so entering 24-bit mode reads back.
  gr_fill_rect(600, 300, 16, 16, rgb15(3, 3, 3));
  std::vector<uint16_t> movie(320 * 240);
  for (size_t i = 0; i < movie.size(); ++i) movie[i] = (uint16_t)(0x1111 + i);
  // Taken after the fill, so the records counted below start with the movie transfer.
  const uint64_t from = gl_renderer_coh_total();
  gr_vram_transfer_in(0, 0, 320, 240, movie.data());
  ASSERT_EQ(cpu()[5 * 1024 + 5], movie[5 * 320 + 5]);
  ASSERT_TRUE(g_gl.d24_band.valid);
  // Uploads are recorded when the queue is flushed, so without this call the empty list could just
  // mean the frame was still waiting.
  gl_renderer_flush_cpu_uploads();
  EXPECT_TRUE(records_since(from, GL_COH_UPLOAD).empty()) << "movie data is not uploaded";
  EXPECT_EQ(peek(5, 5, 1, 1)[0], 0) << "the GPU does not hold the frame";

  // GPU drawing elsewhere makes the next CPU read a read-back: the band must not come back
  // from the GPU over the movie's pixels.
  gr_fill_rect(600, 300, 16, 16, rgb15(3, 3, 3));
  EXPECT_EQ(gr_vram_read(600, 300), rgb15(3, 3, 3));
  EXPECT_EQ(cpu()[5 * 1024 + 5], movie[5 * 320 + 5]);
  // The last word of the frame, at its bottom right corner, so a band cut short by a line or a
  // column is noticed.
  EXPECT_EQ(cpu()[239 * 1024 + 319], movie[239 * 320 + 319]);

  // Leaving 24-bit mode puts the last frame on the GPU instead of clearing it.
  display_24bit(false);
  gr_vram_write(1000, 500, 7);  // the mode is looked at by CPU writes
  gl_renderer_flush_cpu_uploads();
  EXPECT_EQ(peek(5, 5, 1, 1)[0], movie[5 * 320 + 5]);
  EXPECT_EQ(peek(319, 239, 1, 1)[0], movie[239 * 320 + 319]);
  gr_fill_rect(700, 300, 4, 4, 1);
  // The fill before it makes this read fetch from the GPU, now with no band held back, so the
  // movie word survives only if the frame was really uploaded.
  EXPECT_EQ(gr_vram_read(10, 10), movie[10 * 320 + 10]);
  EXPECT_EQ(g_gl.forced_full_presents, 8);
}

// Being inside the band is not enough to hold data back: this 16 x 16 transfer at (8, 8) is
// uploaded, while the 320 x 240 frame of the test above is not.
TEST_F(GlCoherence, SmallTransfersInTwentyFourBitModeAreUploaded) {
  display_24bit(true);
  std::vector<uint16_t> small(16 * 16, 0x4321);
  const uint64_t from = gl_renderer_coh_total();
  gr_vram_transfer_in(8, 8, 16, 16, small.data());
  gl_renderer_flush_cpu_uploads();
  EXPECT_EQ(records_since(from, GL_COH_UPLOAD).size(), 1u);
  EXPECT_EQ(peek(8, 8, 1, 1)[0], 0x4321);
  display_24bit(false);
}

TEST_F(GlCoherence, RestageAfterAStateLoadUploadsTheWholeCpuCopy) {
  gr_fill_rect(0, 0, 32, 32, rgb15(9, 9, 9));
  // Settles the read-back owed for the fill first, so that none is pending to land on the words
  // written by hand next.
  gr_vram_read(0, 0);
  // Writing through the pointer bypasses the upload queue, so only the restage can carry these
  // words to the GPU. They include values with bit 15 set, which puts the mask bit under the
  // comparison too.
  for (int i = 0; i < 1024 * 512; ++i) cpu()[i] = (uint16_t)(i & 0xFFFF);
  const uint64_t from = gl_renderer_coh_total();
  gl_renderer_restage_vram_after_savestate();
  const std::vector<GlCoherenceRecord> up = records_since(from, GL_COH_UPLOAD);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].x0, 0);
  EXPECT_EQ(up[0].x1, 1023);
  EXPECT_EQ(up[0].y1, 511);
  const std::vector<uint16_t> all = peek_all();
  EXPECT_EQ(memcmp(all.data(), cpu(), all.size() * 2), 0);
  uint32_t n = 99;
  int32_t bbox[4];
  // A return of 1 goes with equal copies, where the count is 0 and the box is empty, its right
  // edge being -1. The sample outputs may be null.
  EXPECT_EQ(gl_renderer_vram_diff(&n, bbox, nullptr, nullptr), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(bbox[2], -1);
}

// The fill covers 10 x 2 = 20 words, and the box has inclusive corners, (100, 50) to (109, 51).
// Samples come as x, y pairs and as GPU, CPU pairs; the CPU word is still 0 because the diff
// compares the copies without reading back first.
TEST_F(GlCoherence, VramDiffReportsCountBoxAndSamples) {
  gr_fill_rect(100, 50, 10, 2, rgb15(31, 31, 31));  // GPU only, not yet read back
  uint32_t n = 0;
  int32_t bbox[4], xy[16];
  uint16_t vals[16];
  EXPECT_EQ(gl_renderer_vram_diff(&n, bbox, xy, vals), 2);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(bbox[0], 100);
  EXPECT_EQ(bbox[1], 50);
  EXPECT_EQ(bbox[2], 109);
  EXPECT_EQ(bbox[3], 51);
  EXPECT_EQ(xy[0], 100);
  EXPECT_EQ(xy[1], 50);
  EXPECT_EQ(vals[0], rgb15(31, 31, 31));
  EXPECT_EQ(vals[1], 0);
}

TEST_F(GlCoherence, PeekRefusesRectanglesOutsideVram) {
  // Room for four words only, so the oversized rectangles have to be refused before anything is
  // written.
  uint16_t out[4];
  // The last three: their sums wrap the int range.
  struct {
    int32_t x, y, w, h;
  } bad[] = {{-1, 0, 1, 1},        {0, -1, 1, 1},       {1020, 0, 5, 1},
             {0, 510, 1, 3},       {0, 0, 0, 1},        {INT32_MAX, INT32_MAX, 128, 128},
             {0, 0, INT32_MAX, 1}, {1, 1, 1, INT32_MAX}};
  for (const auto& b : bad) EXPECT_EQ(gl_renderer_fbo_peek(b.x, b.y, b.w, b.h, out), 0);
  // The last word of VRAM is accepted: 1023 + 1 and 511 + 1 just reach the limits.
  EXPECT_EQ(gl_renderer_fbo_peek(1023, 511, 1, 1, out), 1);
}

TEST_F(GlCoherence, CoherenceRingKeepsTheLastRecords) {
  const uint64_t start = gl_renderer_coh_total();
  // With 65536 entries kept, 70000 records push out the first 70000 - 65536 = 4464. Record start +
  // 4464 is then the oldest left, and its x0 is 4464 & 1023 = 368.
  for (int i = 0; i < 70000; ++i) gl_coh_record(GL_COH_PEEK, i & 1023, 0, 0, 0);
  GlCoherenceRecord r;
  EXPECT_EQ(gl_renderer_coh_get(start, &r), 0);
  EXPECT_EQ(gl_renderer_coh_get(start + 4464, &r), 1);
  EXPECT_EQ(r.x0, 4464 & 1023);
  // The total is the index of the next record to be written, so nothing can be fetched there yet.
  EXPECT_EQ(gl_renderer_coh_get(gl_renderer_coh_total(), &r), 0);
}

TEST_F(GlCoherence, PresentProbeTakesAndZeroesOnlyWhatIsAsked) {
  gl_renderer_present_probe_reset();
  gr_vram_write(1, 1, 1);
  gr_vram_write(900, 400, 1);
  gl_renderer_flush_cpu_uploads();  // two rectangles, two dirty marks
  // Asking for nothing must zero nothing; the marks are checked only after this and the next call.
  gl_renderer_present_probe_take(nullptr, nullptr, nullptr, nullptr);
  uint64_t skips = 9, swaps = 9, marks = 0;
  int32_t forced = -1;
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
  EXPECT_EQ(skips, 0u);
  EXPECT_EQ(swaps, 0u);
  EXPECT_EQ(forced, g_gl.forced_full_presents);
  gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
  EXPECT_EQ(marks, 2u) << "untouched by the calls that did not ask for it";
  gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
  EXPECT_EQ(marks, 0u);
}

TEST_F(GlCoherence, PresentRingKeepsTheLast4096Records) {
  const uint64_t start = gl_renderer_pres_total();
  // Of 4100 records the first 4 are overwritten, so start + 3 is gone and start + 4 is the oldest.
  // That one was written with i = 4, hence src_x 4 and path 4 & 3 = 0.
  for (int i = 0; i < 4100; ++i) gl_pres_record(i & 3, i & 1023, 0, 1, 1, 0, 0, 1, 1);
  GlPresentRecord r;
  EXPECT_EQ(gl_renderer_pres_total(), start + 4100);
  EXPECT_EQ(gl_renderer_pres_get(start + 3, &r), 0);
  ASSERT_EQ(gl_renderer_pres_get(start + 4, &r), 1);
  EXPECT_EQ(r.src_x, 4);
  EXPECT_EQ(r.path, 0);
  EXPECT_EQ(gl_renderer_pres_get(start + 4100, &r), 0);
  // The index is valid here, so the 0 is due to the null output alone.
  EXPECT_EQ(gl_renderer_pres_get(start + 4099, nullptr), 0);
}

TEST_F(GlCoherence, PerfAggregateIsZeroFilledWithNoSamples) {
  GlPerfAggregate a;
  // Nonzero bytes everywhere, so the zeros found in the first pass must have been written by the
  // call even though it returns 0.
  memset(&a, 0x5A, sizeof a);
  for (int cls : {-1, 0, 1}) {
    EXPECT_EQ(gl_renderer_perf_aggregate(cls, &a), 0);
    EXPECT_EQ(a.n, 0.0);
    EXPECT_EQ(a.fbo_creates_avg, 0.0);
  }
  EXPECT_EQ(gl_renderer_perf_aggregate(-1, nullptr), 0);
}

}  // namespace
