/*
 * Checks how guest cycles, once committed to the clock, are handed to the emulated devices in
 * slices, and how the next service deadline is chosen afterwards. Each test starts the clock at a
 * fixed cycle, plants events or charges in the shared fake devices, then commits work through
 * run_block or an MMIO sync. The fakes record the slices and positions they receive, which are
 * compared with the clock and the deadline. The last test instead covers installing a device
 * table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "runtime/psx_device_table.h"

namespace {

constexpr uint64_t kStart = 50000;

// Commits `span` cycles the way generated code does: batched inside a function, flushed at its end.
void run_block(uint32_t span) {
  g_psx_cyc_bb_defer = 1;
  psx_cyc_charge(span);
  psx_cyc_bb_defer_cleanup();
}

struct SliceCase {
  const char* name;
  uint32_t span;
  std::vector<uint64_t> timer_events;  // cycles after the start
  // The entries add up to span, so no cycle is lost or stepped twice: 299 + 1 + 9700 = 10000.
  std::vector<uint32_t> slices;
  uint64_t next_service;  // cycles after the end of the span
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

class ServiceSlices : public CoreTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(ServiceSlices, EndSlicesExactlyOnEvents) {
  const SliceCase& c = GetParam();
  start_at(kStart);
  // Events are stored as absolute cycles, so an offset of 300 becomes 50300.
  for (uint64_t e : c.timer_events) g_fake.src[FAKE_TIMERS].events.push_back(kStart + e);
  run_block(c.span);
  EXPECT_EQ(psx_cycle_count, kStart + c.span);
  EXPECT_EQ(g_fake.src[FAKE_TIMERS].advances, c.slices);
  for (int s : {FAKE_VBLANK, FAKE_CDROM, FAKE_DMA, FAKE_SIO})
    EXPECT_EQ(g_fake.src[s].advances, c.slices) << "every device is stepped in the same slices";
  EXPECT_EQ(psx_next_service_cycle, kStart + c.span + c.next_service);
}

// A slice stops one cycle short of an event, and a slice of 1 then lands on it. With events at 300
// and 800 in a span of 1000, that gives 299, 1, 499, 1, and the last 200 go in one piece. An event
// at 800 after a span of 100 leaves 700 to the next service, while one 20000 ahead is cut to
// 16384.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceSlices,
    ::testing::Values(SliceCase{"event_300_ahead_of_a_10000_cycle_service", 10000, {300}, {299, 1, 9700}, 16384},
                      SliceCase{"two_events_in_the_span", 1000, {300, 800}, {299, 1, 499, 1, 200}, 16384},
                      SliceCase{"remaining_fewer_than_the_horizon_in_one_piece", 4000, {5000}, {4000}, 1000},
                      SliceCase{"remaining_equal_to_the_horizon_split", 4000, {4000}, {3999, 1}, 16384},
                      SliceCase{"event_due_now_gets_a_slice_of_one", 100, {0}, {1, 99}, 16384},
                      SliceCase{"no_event_next_service_at_the_16384_cap", 100, {}, {100}, 16384},
                      SliceCase{"event_beyond_the_cap_is_capped", 100, {100 + 20000}, {100}, 16384},
                      SliceCase{"nearer_event_sets_the_next_service", 100, {100 + 700}, {100}, 700}),
    [](const ::testing::TestParamInfo<SliceCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, ServiceStepsDevicesInOrderWithScheduledEventsAroundEachSlice) {
  start_at(kStart);
  g_fake.keep_log = true;
  run_block(50);
  std::vector<std::string> expected = {"sched",     "sio 50",    "cdrom 50", "dma 50",
                                       "timers 50", "vblank 50", "spu",      "sched"};
  EXPECT_EQ(g_fake.log, expected);
}

TEST_F(CoreTest, MmioSyncStepsDevicesToTheExactCurrentCycle) {
  start_at(kStart);
  // The deadline lies beyond the 500 cycles charged below, so the sync is what brings the devices
  // forward.
  psx_next_service_cycle = kStart + 16384;
  g_psx_cyc_bb_defer = 1;
  psx_cyc_charge(500);  // uncommitted work of a generated block
  ASSERT_EQ(fake_devices_stepped(FAKE_TIMERS), 0u);
  psx_devices_mmio_sync();
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, kStart + 500);
  for (int s : {FAKE_VBLANK, FAKE_TIMERS, FAKE_CDROM, FAKE_DMA, FAKE_SIO})
    EXPECT_EQ(g_fake.src[s].pos, kStart + 500) << "source " << s;
}

TEST_F(CoreTest, MmioSyncInStepOnlyRefreshesTheNextService) {
  start_at(kStart);
  run_block(10);
  ASSERT_EQ(psx_next_service_cycle, kStart + 10 + 16384);
  g_fake.src[FAKE_CDROM].events.push_back(kStart + 10 + 50);  // the access scheduled an event
  // The devices already stand at the current cycle, so there is nothing to step; only the deadline
  // moves, from 16384 cycles ahead to 50.
  psx_devices_mmio_sync();
  EXPECT_EQ(psx_next_service_cycle, kStart + 10 + 50);
  EXPECT_EQ(fake_devices_stepped(FAKE_CDROM), 10u);
}

// A DMA transfer charges its bus time while it is being stepped. Those cycles stay on the
// clock and are owed to the devices, which the next service steps; the slices still end on
// the devices' own events.
TEST_F(CoreTest, CyclesChargedByADeviceDuringServiceAreSteppedNext) {
  start_at(kStart);
  g_fake.src[FAKE_TIMERS].events.push_back(kStart + 300);
  g_fake.src[FAKE_DMA].charge_on_advance = 40;
  run_block(1000);
  EXPECT_EQ(psx_cycle_count, kStart + 1040);
  EXPECT_EQ(g_fake.src[FAKE_TIMERS].advances, (std::vector<uint32_t>{299, 1, 700}));
  psx_devices_mmio_sync();
  EXPECT_EQ(g_fake.src[FAKE_TIMERS].advances, (std::vector<uint32_t>{299, 1, 700, 40}));
  for (int s : {FAKE_VBLANK, FAKE_TIMERS, FAKE_CDROM, FAKE_DMA, FAKE_SIO})
    EXPECT_EQ(g_fake.src[s].pos, psx_cycle_count) << "source " << s;
  // A depth of 1 shows that the charge made inside the DMA step did not start a nested service.
  EXPECT_EQ(g_fake.src[FAKE_DMA].max_depth, 1);
}

TEST_F(CoreTest, DeviceTableWithAMissingOperationIsRefused) {
  // Copying the default table leaves the cleared operation as the only reason for refusal.
  PsxDeviceTable t = *psx_device_table_default();
  t.dma_advance = nullptr;
  const PsxDeviceTable* before = g_psx_device_table;
  EXPECT_EQ(psx_device_table_set(&t), 0);
  EXPECT_EQ(g_psx_device_table, before);
}

}  // namespace
