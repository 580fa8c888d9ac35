#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "runtime/guest_code/lockstep.h"

namespace {

struct Fetch {
  uint32_t addr;
  uint64_t cycles;
};

struct CacheCase {
  const char* name;
  std::vector<Fetch> fetches;  // from a freshly reset cache
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class ICacheSequence : public CoreTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(ICacheSequence, ChargesRefillsOnMisses) {
  psx_icache_reset();
  g_psx_icache_active = 1;
  psx_next_service_cycle = psx_cycle_count + 100000;
  int i = 0;
  for (const Fetch& f : GetParam().fetches) {
    uint64_t before = psx_get_cycle_count();
    psx_icache_fetch(&ctx, f.addr);
    EXPECT_EQ(psx_get_cycle_count() - before, f.cycles) << "fetch " << i << " at 0x" << std::hex << f.addr;
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ICacheSequence,
    ::testing::Values(
        CacheCase{"word2_then_word0_then_word3_after_reset",
                  {{0x80001008u, 5}, {0x80001000u, 7}, {0x8000100Cu, 0}}},
        CacheCase{"refill_starts_at_the_missed_word", {{0x8000200Cu, 4}, {0x8000200Cu, 0}, {0x80002004u, 6}}},
        CacheCase{"same_word_through_kuseg_is_another_tag", {{0x80001000u, 7}, {0x00001000u, 7}, {0x80001000u, 7}}},
        CacheCase{"bios_rom_costs_4_every_time", {{0xBFC00000u, 4}, {0xBFC00000u, 4}, {0xBFC7FFF0u, 4}}},
        CacheCase{"kseg1_ram_is_uncached", {{0xA0001000u, 4}, {0xA0001000u, 4}}},
        CacheCase{"lines_4kb_apart_share_a_slot", {{0x80003000u, 7}, {0x80004000u, 7}, {0x80003000u, 7}}}),
    [](const ::testing::TestParamInfo<CacheCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, ICacheMissEndsTheRunningOverlapCreditAndAHitDoesNot) {
  psx_icache_reset();
  g_psx_icache_active = 1;
  psx_icache_fetch(&ctx, 0x80005000u);
  ctx.cur_slot = 8;
  ctx.scoreboard[8] = 3;
  psx_icache_fetch(&ctx, 0x80005004u);  // hit
  EXPECT_EQ(ctx.scoreboard[8], 3);
  psx_icache_fetch(&ctx, 0x80005010u);  // miss on the next line
  EXPECT_EQ(ctx.scoreboard[8], 0);
  EXPECT_EQ(ctx.cur_slot, 0);
}

TEST_F(CoreTest, ICacheOffChargesNothing) {
  psx_icache_reset();
  g_psx_icache_active = 0;
  uint64_t before = psx_get_cycle_count();
  psx_icache_fetch(&ctx, 0x80001000u);
  psx_icache_fetch_miss(&ctx, 0xBFC00000u);
  psx_icache_fetch_fn(&ctx, 0x80001008u);
  EXPECT_EQ(psx_get_cycle_count(), before);
  EXPECT_EQ(g_psx_icache_tv[0], 1u);
}

TEST_F(CoreTest, ICacheShadowReplaysTheRecordedTagsAndPutsTheLiveOnesBack) {
  psx_icache_reset();
  g_psx_icache_active = 1;
  psx_next_service_cycle = psx_cycle_count + 100000;
  auto cost = [&](uint32_t a) {
    uint64_t before = psx_get_cycle_count();
    psx_icache_fetch(&ctx, a);
    return psx_get_cycle_count() - before;
  };
  EXPECT_EQ(psx_icache_shadow_replay_begin(), 0) << "nothing recorded yet";
  cost(0x80006000u);
  ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
  EXPECT_EQ(cost(0x80007010u), 7u);  // the recorded run
  EXPECT_EQ(cost(0x80006000u), 0u);

  g_ls_replay_active = 1;
  ASSERT_EQ(psx_cycle_replay_begin(psx_cycle_count), 1);  // replayed cycles count only in a window
  ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
  EXPECT_EQ(cost(0x80006000u), 0u) << "the replay starts from the recorded entry tags";
  EXPECT_EQ(cost(0x80007010u), 7u);
  EXPECT_EQ(cost(0x80008020u), 7u);
  psx_icache_shadow_replay_end();
  psx_cycle_replay_end();
  g_ls_replay_active = 0;
  EXPECT_EQ(cost(0x80007010u), 0u) << "the live tags are back";
  EXPECT_EQ(cost(0x80008020u), 7u);

  ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
  psx_icache_shadow_abort();
  EXPECT_EQ(psx_icache_shadow_record_begin(), 1) << "an abort returns to idle";
  psx_icache_shadow_abort();
}

TEST_F(CoreTest, ICacheIsIdleDuringALockstepReplayWithoutShadow) {
  psx_icache_reset();
  g_psx_icache_active = 1;
  g_ls_replay_active = 1;
  psx_icache_fetch(&ctx, 0x80001000u);
  EXPECT_EQ(g_psx_icache_tv[0], 1u);
}

}  // namespace
