#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "runtime/bios_hle_plan.h"
#include "runtime/guest_code/dirty_ram_interp.h"

namespace {

using namespace unit;
using Trace = std::vector<uint32_t>;

// ---- The plan ----

struct PlanCase {
  const char* name;
  int call_requested, keep_intro, fast_boot, has_event_anchor, has_shell_anchor, game_entry_known;
  PsxBiosHlePlan want;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class HlePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(HlePlan, FollowsTheAnchorsAndTheWishes) {
  const PlanCase& c = GetParam();
  PsxBiosHlePlan p = psx_bios_hle_plan(c.call_requested, c.keep_intro, c.fast_boot, c.has_event_anchor,
                                       c.has_shell_anchor, c.game_entry_known);
  EXPECT_EQ(p.call_on, c.want.call_on);
  EXPECT_EQ(p.boot_skip_on, c.want.boot_skip_on);
  EXPECT_EQ(p.call_unavailable, c.want.call_unavailable);
  EXPECT_EQ(p.boot_skip_unavailable, c.want.boot_skip_unavailable);
}

// The compiled-in image has a shell anchor and no event-handler anchor.
INSTANTIATE_TEST_SUITE_P(
    Cases, HlePlan,
    ::testing::Values(PlanCase{"calls_asked_on_compiled_image", 1, 0, 0, 0, 1, 1, {0, 1, 1, 0}},
                      PlanCase{"calls_asked_keeping_the_intro", 1, 1, 0, 0, 1, 1, {0, 0, 1, 0}},
                      PlanCase{"fast_boot_alone", 0, 0, 1, 0, 1, 1, {0, 1, 0, 0}},
                      PlanCase{"fast_boot_entry_unknown", 0, 0, 1, 0, 1, 0, {0, 0, 0, 0}},
                      PlanCase{"fast_boot_without_shell_anchor", 0, 0, 1, 0, 0, 1, {0, 0, 0, 1}},
                      PlanCase{"calls_with_event_anchor", 1, 1, 0, 1, 1, 1, {1, 0, 0, 0}},
                      PlanCase{"nothing_asked", 0, 0, 0, 1, 1, 1, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<PlanCase>& i) { return std::string(i.param.name); });

// ---- Configuration, boot skip and the call ring ----

class BiosHle : public DispatchTest {
 protected:
  const PsxHleRingRecord* newest() { return psx_hle_ring_entry(psx_hle_ring_seq() - 1); }

  // The BIOS's B0 (or A0/C0) stub, leading to the fixture's STUB_TARGET.
  void write_stub(uint32_t vector) {
    psx_write_word(vector + 0, 0x3C080000u | (STUB_TARGET >> 16));
    psx_write_word(vector + 4, 0x25080000u | (STUB_TARGET & 0xFFFFu));
    psx_write_word(vector + 8, 0x01000008u);
    psx_write_word(vector + 12, 0);
  }
};

TEST_F(BiosHle, EachShortcutNeedsItsAnchor) {
  psx_bios_hle_configure(1, 0);  // the compiled-in image has no event-handler anchor
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (vedidudizo BIOS)");
  psx_bios_hle_configure(1, 1);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  EXPECT_NE(g_psx_bios_hle_hook, nullptr);
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
  fntrace_mark_game_started(&ctx);
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
  psx_bios_image.deliver_event_ret = 0x80001F00u;
  psx_bios_hle_configure(1, 0);
  EXPECT_EQ(psx_bios_hle_enabled(), 1);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
}

TEST_F(BiosHle, ShellIsSkippedOnceThenRuns) {
  psx_bios_hle_configure(0, 1);
  ctx.gpr[31] = STOPS;  // the BIOS called the shell from there
  ctx.gpr[2] = 0x1234u;
  const uint64_t seq = psx_hle_ring_seq();
  psx_dispatch(&ctx, 0x80000000u | OPENBIOS_SHELL_ENTRY_PHYS);
  EXPECT_EQ(trace(), Trace{STOPS & 0x1FFFFFFFu});  // as if the shell had returned at once
  EXPECT_EQ(ctx.gpr[2], 0u);
  ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
  EXPECT_EQ(newest()->kind, PSX_HLE_SHELL_SKIPPED);
  EXPECT_EQ(newest()->key, OPENBIOS_SHELL_ENTRY_PHYS);

  trace_clear();
  psx_dispatch(&ctx, 0xA0000000u | OPENBIOS_SHELL_ENTRY_PHYS);
  EXPECT_EQ(trace(), Trace{SHELL_KEY});
  EXPECT_EQ(psx_hle_ring_seq(), seq + 1);
}

TEST_F(BiosHle, ShellIsNotSkippedOnceTheGameHasStarted) {
  psx_bios_hle_configure(0, 1);
  fntrace_mark_game_started(&ctx);
  EXPECT_EQ(bios_hle_dispatch(&ctx, OPENBIOS_SHELL_ENTRY_PHYS), 0);
}

TEST_F(BiosHle, WithOnlyTheBootSkipAB0CallRunsTheBiosCode) {
  psx_bios_hle_configure(0, 1);
  write_stub(0xB0);
  ctx.gpr[9] = 0x08;  // OpenEvent
  ctx.gpr[4] = 0xF0000011u;
  psx_dispatch(&ctx, 0xB0);
  EXPECT_EQ(trace(), Trace{STUB_TARGET & 0x1FFFFFFFu});
  ASSERT_NE(newest(), nullptr);
  EXPECT_EQ(newest()->key, 0xB0u);
  EXPECT_EQ(newest()->fn, 0x08u);
  EXPECT_EQ(newest()->a0, 0xF0000011u);
  EXPECT_EQ(newest()->kind, PSX_HLE_PASSED);
}

TEST_F(BiosHle, TwoIdenticalCallsShareOneRecord) {
  psx_bios_hle_configure(0, 1);
  write_stub(0xA0);
  ctx.gpr[9] = 0x3F;
  ctx.gpr[4] = 0x11u;
  ctx.gpr[31] = 0x80012340u;
  const uint64_t seq = psx_hle_ring_seq();
  psx_dispatch(&ctx, 0xA0);
  psx_dispatch(&ctx, 0xA0);
  ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
  EXPECT_EQ(newest()->count, 2u);
  EXPECT_LE(newest()->first_cycle, newest()->last_cycle);
  ctx.gpr[4] = 0x12u;  // another argument: a record of its own
  psx_dispatch(&ctx, 0xA0);
  EXPECT_EQ(psx_hle_ring_seq(), seq + 2);
}

TEST_F(BiosHle, RingKeepsTheLast16384Records) {
  for (uint32_t i = 0; i < PSX_HLE_RING_SIZE + 5; ++i) {
    ctx.gpr[4] = i;
    bios_hle_dispatch(&ctx, 0xC0);
  }
  const uint64_t n = psx_hle_ring_seq();
  ASSERT_NE(psx_hle_ring_entry(n - PSX_HLE_RING_SIZE), nullptr);
  EXPECT_EQ(psx_hle_ring_entry(n - PSX_HLE_RING_SIZE)->seq, n - PSX_HLE_RING_SIZE);
  EXPECT_EQ(psx_hle_ring_entry(n - PSX_HLE_RING_SIZE - 1), nullptr);
  EXPECT_EQ(psx_hle_ring_entry(n), nullptr);
  EXPECT_EQ(psx_hle_ring_entry(n - 1)->a0, PSX_HLE_RING_SIZE + 4);
}

// ---- Event functions emulated on the BIOS's event table (an image with the anchor) ----

class EventEmulation : public BiosHle {
 protected:
  void SetUp() override {
    BiosHle::SetUp();
    psx_bios_image.deliver_event_ret = kRet;
    psx_bios_hle_configure(1, 0);
    psx_write_word(0xA0000120u, kTable);
    psx_write_word(0xA0000124u, 4 * 28);
  }

  // One B0 call through the hook: -> v0, with the cycles it charged.
  uint32_t call(uint32_t fn, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    ctx.gpr[9] = fn;
    ctx.gpr[4] = a0;
    ctx.gpr[5] = a1;
    ctx.gpr[6] = a2;
    ctx.gpr[7] = a3;
    uint64_t before = psx_get_cycle_count();
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0xB0), 1) << "fn " << fn;
    charged = psx_get_cycle_count() - before;
    return ctx.gpr[2];
  }
  uint32_t status(uint32_t i) { return psx_read_word(kTable + 28 * i + 4); }

  static constexpr uint32_t kRet = 0x80001F00u;
  static constexpr uint32_t kTable = 0x8000E000u;
  uint64_t charged = 0;
};

TEST_F(EventEmulation, OpenEnableDeliverTestClose) {
  EXPECT_EQ(call(0x08, 0xF0000011u, 0x4, 0x2000, 0), 0xF1000000u);  // OpenEvent
  EXPECT_EQ(charged, 46u);
  EXPECT_EQ(status(0), 0x1000u);
  EXPECT_EQ(psx_read_word(kTable + 0), 0xF0000011u);
  EXPECT_EQ(call(0x0C, 0xF1000000u), 1u);  // EnableEvent
  EXPECT_EQ(status(0), 0x2000u);
  EXPECT_EQ(call(0x07, 0xF0000011u, 0x4), 0u);  // DeliverEvent
  EXPECT_EQ(charged, 12u * 4 + 36);
  EXPECT_EQ(status(0), 0x4000u);
  EXPECT_EQ(call(0x0B, 0xF1000000u), 1u);  // TestEvent: delivered
  EXPECT_EQ(call(0x0B, 0xF1000000u), 0u);  // and tested
  EXPECT_EQ(status(0), 0x2000u);
  EXPECT_EQ(call(0x0D, 0xF1000000u), 1u);  // DisableEvent
  EXPECT_EQ(status(0), 0x1000u);
  EXPECT_EQ(call(0x09, 0xF1000000u), 1u);  // CloseEvent
  EXPECT_EQ(status(0), 0u);
  EXPECT_EQ(newest()->kind, PSX_HLE_EMULATED);
  EXPECT_EQ(newest()->result, 1u);
}

TEST_F(EventEmulation, DescriptorPastTheTableChangesNothingAndFails) {
  psx_write_word(kTable + 28 * 9 + 4, 0x2000u);  // just past the four blocks
  EXPECT_EQ(call(0x09, 0xF1000009u), 0u);
  EXPECT_EQ(call(0x0C, 0xF1000009u), 0u);
  EXPECT_EQ(call(0x0B, 0xF1000009u), 0u);
  EXPECT_EQ(psx_read_word(kTable + 28 * 9 + 4), 0x2000u);
}

TEST_F(EventEmulation, FullTableOpensNothing) {
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(call(0x08, 0xF0000001u + i, 0x20, 0x2000, 0), 0xF1000000u | i);
  EXPECT_EQ(call(0x08, 0xF0000009u, 0x20, 0x2000, 0), 0xFFFFFFFFu);
  EXPECT_EQ(charged, 6u * 4 + 40);
}

TEST_F(EventEmulation, DeliveryCallsTheHandlerAsANestedCall) {
  call(0x08, 0xF2000003u, 0x2, 0x1000, EVENT_HANDLER);
  call(0x0C, 0xF1000000u);
  ctx.gpr[31] = 0x80012340u;
  const int32_t phase = g_exec_phase;
  EXPECT_EQ(call(0x07, 0xF2000003u, 0x2), 0u);
  EXPECT_EQ(trace(), Trace{EVENT_HANDLER & 0x1FFFFFFFu});
  EXPECT_EQ(ctx.gpr[31], 0x80012340u);
  EXPECT_EQ(g_exec_phase, phase);
  EXPECT_EQ(status(0), 0x2000u);  // a handler event is not marked delivered
}

TEST_F(EventEmulation, OtherFunctionsAndBadTablesRunTheBiosCode) {
  ctx.gpr[9] = 0x0A;  // WaitEvent
  EXPECT_EQ(bios_hle_dispatch(&ctx, 0xB0), 0);
  EXPECT_EQ(newest()->kind, PSX_HLE_PASSED);
  ctx.gpr[9] = 0x08;
  psx_write_word(0xA0000124u, 27);  // smaller than one block
  EXPECT_EQ(bios_hle_dispatch(&ctx, 0xB0), 0);
  psx_write_word(0xA0000124u, 28);
  psx_write_word(0xA0000120u, 0);  // no table
  EXPECT_EQ(bios_hle_dispatch(&ctx, 0xB0), 0);
}

}  // namespace
