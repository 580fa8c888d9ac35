// The GTE's widescreen projection (narrowing, dome widening at configured call sites, depth
// statistics) and its geometry-correction cache.
#include "gpu/gte_ws.h"
#include "runtime/cpu_state.h"
#include "runtime/psx_cycles.h"
#include "tests/gpu/ws_fixture.h"

namespace {

// Projects single vertices with RTPS and checks how the display aspect narrows screen x, where
// dome widening takes over, and what the projection records on the side. project_x sets the
// matrix, centre and H on each call, so a test chooses only x, z, the aspect and the return
// address in ctx.gpr[31]. Dome sites, thresholds, depth statistics and the geometry cache are
// reached without a context and would outlive a test, so SetUp and TearDown put them back. Reading
// the depth statistics also clears them, which SetUp uses and the tests must allow for.
class GteWsTest : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    psx_cycles_reset_for_boot();
    cpu_state_init(&ctx);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_ws_set_dome_expand(0, 0, 0);
    gte_ws_set_far_threshold(900);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    gte_geometry_correction_set(0);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_ws_set_dome_expand(0, 0, 0);
    WsTest::TearDown();
  }
  // RTPS of (x, 0, z) with the identity rotation, H = 1000 and the centre at x 160.
  int32_t project_x(int32_t x, int32_t z) {
    // 0x1000 is 1.0 in the matrix's 4.12 format; control words 0, 2 and 4 hold the diagonal
    // elements in their low halves.
    gte_write_ctrl(&ctx, 0, 0x1000);
    gte_write_ctrl(&ctx, 2, 0x1000);
    gte_write_ctrl(&ctx, 4, 0x1000);
    gte_write_ctrl(&ctx, 24, 160u << 16);
    gte_write_ctrl(&ctx, 25, 120u << 16);
    gte_write_ctrl(&ctx, 26, 1000);
    // The mask keeps a negative x from spilling into the upper half, which holds y and must stay
    // 0.
    gte_write_data(&ctx, 0, (uint32_t)x & 0xFFFFu);
    gte_write_data(&ctx, 1, (uint32_t)z);
    gte_execute(&ctx, 0x0080001u);  // RTPS, sf = 1
    // Screen x is the signed low half of SXY2. Without scaling it is 160 + x * 1000 / z, so x =
    // 100 at z = 1000 gives 260.
    return (int16_t)(gte_read_data(&ctx, 14) & 0xFFFFu);
  }
  CPUState ctx{};
};

TEST_F(GteWsTest, DisplayAspectScales) {
  // The last four: products past 32 bits are formed wide, so square sides reduce to 4/3, and
  // terms that still pass 32 bits make no factor.
  const struct {
    // The factor is 4h / 3w in lowest terms: 16:9 gives 36/48 = 3/4 and 21:9 gives 36/63 = 4/7. A
    // zero or negative side gives 1/1.
    int32_t w, h, num, den;
  } cases[] = {{16, 9, 3, 4},
               {0, 9, 1, 1},
               {16, -1, 1, 1},
               {21, 9, 4, 7},
               {4, 3, 1, 1},
               {INT32_MAX, INT32_MAX, 4, 3},
               {1 << 30, 1 << 30, 4, 3},
               {INT32_MAX, 1, 1, 1},
               {1, INT32_MAX, 1, 1}};
  for (const auto& c : cases) {
    gte_set_display_aspect(c.w, c.h);
    int32_t num = 0, den = 0;
    gte_ws_get_scale(&num, &den);
    EXPECT_EQ(num, c.num) << c.w << ":" << c.h;
    EXPECT_EQ(den, c.den) << c.w << ":" << c.h;
  }
  int32_t on, num, den;
  gte_ws_set_dome_expand(1, 4, 3);
  gte_ws_get_dome(&on, &num, &den);
  EXPECT_EQ(num, den) << "not wider than 4:3";
  gte_ws_set_dome_expand(1, 16, 9);
  gte_ws_get_dome(&on, &num, &den);
  // The dome factor is the inverse, 3w / 4h, and is not reduced: 3 * 16 = 48 over 4 * 9 = 36.
  EXPECT_EQ(num, 48);
  EXPECT_EQ(den, 36);
  gte_ws_set_dome_expand(1, INT32_MAX, 1);
  gte_ws_get_dome(&on, &num, &den);
  EXPECT_EQ(num, den) << "a factor whose terms pass 32 bits is none";
}

TEST_F(GteWsTest, NarrowingTruncatesTowardZero) {
  squash_16_9();
  gte_set_display_aspect(16, 9);
  EXPECT_EQ(gte_ws_adjust_projection(-1000, 100, false), -750);
  // 1001 * 3 / 4 is 750.75, and the fraction is dropped.
  EXPECT_EQ(gte_ws_adjust_projection(1001, 100, false), 750);
  int32_t mn = -1, mx = -1, n = -1, far = -1;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(mn, 0) << "nothing noted without suppression or dome";
  EXPECT_EQ(n, 0);
}

TEST_F(GteWsTest, ProjectionIsNarrowedOnlyOnWidenedFrames) {
  EXPECT_EQ(project_x(100, 1000), 260);
  gte_set_display_aspect(16, 9);
  gpu_ws_configure(16, 9, 0, 0, 1);  // not a game frame: shown at 4:3
  EXPECT_EQ(project_x(100, 1000), 260);
  squash_16_9();
  // The offset of 100 from the centre shrinks to 75, and 160 + 75 = 235. The aspect alone was not
  // enough above; the frame must be widened too.
  EXPECT_EQ(project_x(100, 1000), 235);
}

TEST_F(GteWsTest, DomeSitesMatchTheCallersReturnAddress) {
  squash_16_9();
  gte_set_display_aspect(16, 9);
  gte_ws_set_dome_expand(1, 16, 9);
  const uint32_t site[1] = {0x80012340u};  // the JAL of the calling routine
  gte_ws_configure_dome_sites(site, 1);
  // A JAL returns past its delay slot, so the site 0x80012340 matches a return address 8 bytes on.
  ctx.gpr[31] = 0x80012348u;
  // Depth 1000 lies beyond the far threshold of 900 from SetUp, and 100 * 48 / 36 = 133.
  EXPECT_EQ(project_x(100, 1000), 160 + 133) << "far vertex at the dome site: widened";
  ctx.gpr[31] = 0x80012350u;
  EXPECT_EQ(project_x(100, 1000), 235) << "elsewhere: narrowed";
  int32_t mn = 0, mx = 0, n = 0, far = 0;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(far, 1);
  EXPECT_EQ(mx, 1000);
  // The second read finds nothing because the first one cleared the statistics.
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(n, 0);
}

TEST_F(GteWsTest, DomeProbeRecordsByCaller) {
  gte_dome_probe(1, 500);
  ctx.gpr[31] = 0x80020008u;
  project_x(10, 1000);
  project_x(10, 1200);
  ctx.gpr[31] = 0x80030008u;
  // This caller gets no entry at all, since 400 is below the threshold of 500.
  project_x(10, 400);  // nearer than the probe threshold
  uint32_t ra[4] = {}, count[4] = {};
  int32_t max_sz[4] = {};
  ASSERT_EQ(gte_dome_probe_dump(ra, count, max_sz, 4), 1);
  EXPECT_EQ(ra[0], 0x80020008u);
  EXPECT_EQ(count[0], 2u);
  EXPECT_EQ(max_sz[0], 1200);
  gte_dome_probe(0, 0);
}

TEST_F(GteWsTest, GeometryCacheSkipsClampedVerticesAndMarksAmbiguousPixels) {
  gte_geometry_correction_set(1);
  ASSERT_EQ(gte_geometry_correction_enabled(), 1);
  // Unclamped, x would be 10160. The clamped pixel no longer matches the precise position, so it
  // is not recorded and the lookup below counts as unrec.
  EXPECT_EQ(project_x(10000, 1000), 0x3FF);
  int32_t x = 0, y = 0;
  const uint32_t sxy = gte_read_data(&ctx, 14);
  EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
  uint32_t lookups = 0, hits = 0, unrec = 0, ambig = 0;
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  EXPECT_EQ(unrec, 1u);

  gte_geom_cache_record(5, 6, 0x50000, 0x60000);
  gte_geom_cache_record(5, 6, 0x50000, 0x60000);  // the same position twice stays usable
  const uint32_t word = 5u | 6u << 16;
  ASSERT_EQ(gte_geometry_correction_lookup(word, &x, &y), 1);
  EXPECT_EQ(x, 0x50000);
  // 0x58000 is 5.5 where the pixel already holds 5.0. The cache cannot tell which vertex is meant,
  // so the lookup gives up.
  gte_geom_cache_record(5, 6, 0x58000, 0x60000);
  EXPECT_EQ(gte_geometry_correction_lookup(word, &x, &y), 0);
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  EXPECT_EQ(ambig, 1u);
  gte_precision_timeline_invalidate();  // a new generation forgets the pixel
  EXPECT_EQ(gte_geometry_correction_lookup(word, &x, &y), 0);
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  EXPECT_EQ(unrec, 2u);
}

TEST_F(GteWsTest, TheReplaySandboxScalesButRecordsNothing) {
  squash_16_9();
  gte_set_display_aspect(16, 9);
  gte_ws_set_dome_expand(1, 16, 9);
  gte_ws_set_suppress(1);
  const int32_t outside = project_x(100, 500);
  int32_t n = -1;
  // This read also clears the count, so the 0 expected after the sandbox can come only from the
  // sandboxed projection.
  gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
  EXPECT_EQ(n, 1) << "suppression notes every widened depth";
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(project_x(100, 500), outside);
  gte_replay_side_effects_end();
  gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
  EXPECT_EQ(n, 0);
  gte_ws_set_suppress(0);
}

}  // namespace
