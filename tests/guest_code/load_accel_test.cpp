// The VSync-query shortcut: dormant until configured, its refusals, the site lists, the short
// path's results, and the time skip during a disc load bounded to 65..1,200,000 cycles.
#include "runtime/guest_code/load_accel.h"

#include <string>

#include "interp_fixture.h"
#include "runtime/interrupts.h"

namespace {

// Drives the VSync-query shortcut through an interpreter context and checks registers, stack
// words, statistics and the cycle clock. The fixture replaces the timer and CD-ROM event sources
// with fakes, so a test sets the distance to the next interrupt by writing a static. Timing tests
// first measure a query with skipping switched off, then expect exactly that cost plus the skipped
// cycles. The shortcut's settings and counters live outside the fixture, so they are reset before
// and after each test.
constexpr uint32_t kFunc = 0x80050000u, kSite = 0x80040010u, kSp = 0x801FFF00u;
constexpr uint32_t kGp = 0x80001000u, kT1 = 0x80001004u, kCache = 0x80001008u,
                   kCounter = 0x8000100Cu;

// Cycles to the next interrupt as the fakes report it. All ones lies above the 1,200,000 limit, so
// that source alone cannot cause a skip.
uint32_t s_timer_h = 0xFFFFFFFFu, s_cd_h = 0xFFFFFFFFu;
int s_loading = 1;
uint32_t fake_timers(uint32_t) {
  return s_timer_h;
}
uint32_t fake_cdrom(uint32_t) {
  return s_cd_h;
}
int fake_loading(void) {
  return s_loading;
}

class VsyncQueryTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    psx_vsync_query_hle_reset_for_tests();
    table_ = *psx_device_table_default();
    table_.timers_cycles_to_irq = fake_timers;
    table_.cdrom_cycles_to_irq = fake_cdrom;
    ASSERT_EQ(psx_device_table_set(&table_), 1);
    psx_vsync_query_hle_set_load_probe(fake_loading);
    s_timer_h = s_cd_h = 0xFFFFFFFFu;
    s_loading = 1;
  }
  void TearDown() override {
    psx_vsync_query_hle_reset_for_tests();
    InterpTest::TearDown();
  }
  // Four consecutive words from kGp: the two register addresses the shortcut checks for, the
  // cached value 0x10 and the counter 77. An argument of all ones in register 4 makes the call a
  // query. Configuring again keeps the site lists and switches, so tests may set those before
  // calling query().
  void layout() {
    put(kGp, {VSYNC_QUERY_GPUSTAT, VSYNC_QUERY_TIMER1, 0x10, 77});
    psx_vsync_query_hle_configure(kFunc, kCounter, kGp, kT1, kCache);
    ctx.gpr[4] = 0xFFFFFFFFu;
    ctx.gpr[16] = 5;
    ctx.gpr[17] = 6;
    ctx.gpr[29] = kSp;
    ctx.gpr[31] = kSite;
  }
  // One handled query from a fresh clock; -> the cycles it took.
  uint64_t query() {
    // Every measurement starts from the same clock state, so two results differ only by the skip.
    psx_cycles_reset_for_boot();
    psx_cycles_resync_after_restore(&ctx);
    layout();
    const uint64_t c0 = psx_get_cycle_count();
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 1);
    return psx_get_cycle_count() - c0;
  }
  static std::string stats() {
    char buf[512];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    return buf;
  }
  PsxDeviceTable table_;
};

TEST_F(VsyncQueryTest, UnconfiguredNeverTakesACallAndCountsNothing) {
  const std::string before = stats();
  const uint64_t c0 = psx_get_cycle_count();
  for (uint32_t a : {0u, kFunc, 0x80010000u, 0xBFC00000u})
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, a), 0);
  EXPECT_EQ(stats(), before);
  EXPECT_NE(before.find("\"calls\":0,\"handled\":0,"), std::string::npos) << before;
  EXPECT_EQ(psx_get_cycle_count(), c0);
}

TEST_F(VsyncQueryTest, HandledQueryReturnsTheCounterAndRestoresTheFrame) {
  layout();
  // A call to another address returns before it is counted, which is why the statistics below show
  // one call.
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc + 4), 0);  // another address
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 1);
  EXPECT_EQ(ctx.pc, kSite);
  EXPECT_EQ(ctx.gpr[2], 77u);
  EXPECT_EQ(ctx.gpr[3], 0x10u);
  EXPECT_EQ(ctx.gpr[16], 5u);
  EXPECT_EQ(ctx.gpr[17], 6u);
  EXPECT_EQ(ctx.gpr[29], kSp);
  EXPECT_EQ(ctx.gpr[31], kSite);
  // The stack pointer is restored, but the 32-byte frame below it must still hold the saved
  // registers: the return address at 0x801FFEF8, then registers 17 and 16 at 0x801FFEF4 and
  // 0x801FFEF0.
  EXPECT_EQ(word_at(kSp - 32 + 24), kSite);
  EXPECT_EQ(word_at(kSp - 32 + 20), 6u);
  EXPECT_EQ(word_at(kSp - 32 + 16), 5u);
  EXPECT_NE(stats().find("\"calls\":1,\"handled\":1,"), std::string::npos) << stats();
}

TEST_F(VsyncQueryTest, RefusalsAreCountedByReasonAndLeaveTheCallToCompiledCode) {
  layout();
  ctx.gpr[4] = 0;  // not a query
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 0);
  // Each condition is put back before the next is broken, so every refusal has a single cause.
  ctx.gpr[4] = 0xFFFFFFFFu;
  g_precise_mode = 1;
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 0);
  g_precise_mode = 0;
  put(kGp, {0x1F801810u});  // another layout
  EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 0);
  EXPECT_EQ(ctx.gpr[29], kSp);
  EXPECT_NE(stats().find("\"calls\":3,\"handled\":0,\"fallback_mode\":1,\"fallback_diagnostic\":1,"
                         "\"fallback_layout\":1,"),
            std::string::npos)
      << stats();
}

TEST_F(VsyncQueryTest, SiteListsHoldAtMost48DistinctSites) {
  // Sites 0x80040004 to 0x800400C4 are all distinct, so the 49th is dropped. kSite is the fourth
  // of them, yet the extra list accepts it too, once.
  for (uint32_t i = 1; i <= 49; ++i)
    psx_vsync_query_hle_add_event_horizon_site(0x80040000u + 4 * i);
  psx_vsync_query_hle_add_event_horizon_site(0);
  psx_vsync_query_hle_add_extra_event_horizon_site(kSite);
  psx_vsync_query_hle_add_extra_event_horizon_site(kSite);
  psx_vsync_query_hle_add_extra_event_horizon_site(0);
  EXPECT_NE(stats().find("\"horizon_sites\":48,"), std::string::npos) << stats();
  EXPECT_NE(stats().find("\"extra_horizon_sites\":1,"), std::string::npos) << stats();
}

TEST_F(VsyncQueryTest, DiscLoadSkipsToTheNextEventWithinBounds) {
  psx_vsync_query_hle_add_event_horizon_site(kSite);
  psx_vsync_query_hle_set_horizon_enabled(0);
  const uint64_t plain = query();
  psx_vsync_query_hle_set_horizon_enabled(1);
  struct Case {
    // With 40 and 5000, 40 is below 65, so the skip is 5000; with 40 and 30 neither reaches 65 and
    // only the plain cost remains.
    uint32_t next_event, cdrom, skipped;
  } cases[] = {
      {40, 5000, 5000},  // nearest event too close: the CD-ROM's interrupt instead
      {40, 30, 0},       // both too close
      {5000, 0xFFFFFFFFu, 5000},
      {1200000, 0xFFFFFFFFu, 1200000},
      {1200001, 0xFFFFFFFFu, 0},
  };
  uint64_t hits = 0, cycles = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next_event);
    s_timer_h = c.next_event;
    s_cd_h = c.cdrom;
    uint64_t h0 = 0, k0 = 0;
    // The totals keep growing across queries, so each case compares against its own starting
    // values.
    psx_vsync_query_hle_horizon_totals(&h0, &k0);
    EXPECT_EQ(query(), plain + c.skipped);
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits - h0, c.skipped ? 1u : 0u);
    EXPECT_EQ(cycles - k0, c.skipped);
  }
  // No load in progress, or a site that is not listed: no skip.
  s_timer_h = 5000;
  s_loading = 0;
  EXPECT_EQ(query(), plain);
  s_loading = 1;
  psx_vsync_query_hle_reset_for_tests();
  // The reset also dropped the load probe. Setting it again leaves the unlisted site as the reason
  // for no skip, until the any-site switch lifts that condition.
  psx_vsync_query_hle_set_load_probe(fake_loading);
  EXPECT_EQ(query(), plain);
  EXPECT_EQ(psx_vsync_query_hle_set_horizon_any(1), 1);
  EXPECT_EQ(query(), plain + 5000);
}

TEST_F(VsyncQueryTest, ExtraSitesCountApartAndHaveTheirOwnSwitch) {
  psx_vsync_query_hle_add_extra_event_horizon_site(kSite);
  s_timer_h = 5000;
  // The query made with the switch off adds no hit, so the later one accounts for the single extra
  // hit and its 5000 cycles, while the main list's counters stay at zero.
  psx_vsync_query_hle_set_extra_horizon_enabled(0);
  const uint64_t plain = query();
  psx_vsync_query_hle_set_extra_horizon_enabled(1);
  EXPECT_EQ(query(), plain + 5000);
  EXPECT_NE(stats().find("\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":1,"
                         "\"extra_horizon_hits\":1,\"extra_horizon_cycles\":5000"),
            std::string::npos)
      << stats();
}

}  // namespace
