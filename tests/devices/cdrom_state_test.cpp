// The 4,931-byte save-state section (round trip, relative deadlines, length and range
// checks), post-load pacing, warm routes and the diagnostic rings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdrom_test_util.h"
#include "debug/frame_count.h"
#include "devices/cdrom.h"

using namespace cdt;

namespace {

// Takes the controller's whole save-state section as raw bytes. The tests compare two of these to
// show that a load restored everything, or that a refused load changed nothing.
std::vector<uint8_t> section() {
  std::vector<uint8_t> s(cdrom_snapshot_bytes());
  cdrom_snapshot_write(s.data());
  return s;
}

// Little-endian, low byte first: 17 at offset 37 becomes 11 00 00 00 in hex. There is no bounds
// check, so off + 3 must lie inside the section.
void put32(std::vector<uint8_t>& s, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[off + size_t(i)] = uint8_t(v >> (8 * i));
}

std::string warm_json() {
  char buf[512];
  const int n = cdrom_warm_route_stats_json(buf, int(sizeof buf));
  EXPECT_GT(n, 0);
  return std::string(buf);
}

// One of the warm-route counters (matches, mismatches, sectors), which count for the whole run:
// a reset leaves them as they were, so a test reads what it added.
long warm_count(const char* name) {
  // The opening quote is part of the key, so a search for "matches" cannot stop inside
  // "mismatches". std::stol then reads up to the first character that is not a digit.
  const std::string j = warm_json(), key = std::string("\"") + name + "\":";
  const size_t at = j.find(key);
  EXPECT_NE(at, std::string::npos) << name << " in " << j;
  return at == std::string::npos ? -1 : std::stol(j.substr(at + key.size()));
}

class CdromState : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_fixtures::write_bytes(dir_ / "disc.iso", sample_volume());
    reset((dir_ / "disc.iso").c_str());
  }
  // A busy controller: double speed, a sector in the buffer partly read, GetID due 10,000
  // cycles from now, parameters waiting.
  void make_busy_state() {
    command_acked(0x0E, {0x80});
    setloc(16);
    command_acked(0x06);
    ASSERT_NE(run_until_flag(1000000), 0u);
    ack();
    cdrom_write(kStatus, 0);
    // 0x80 requests the sector's data, and the ten reads below leave the slot's read position at
    // 10, which the round trip looks for at offset 2405.
    cdrom_write(kPort3, 0x80);
    for (int i = 0; i < 10; ++i) cdrom_read(kPort2);
    // Pause answers twice. The second answer is awaited and acknowledged, so the only answer still
    // due after the next command is GetID's.
    command_acked(0x09);
    ASSERT_NE(run_until_flag(3000000), 0u);
    ack();
    command_acked(0x1A);
    // GetID's second answer comes 33,868 cycles after the command, and command_acked moves no
    // clock, so 23,868 cycles here leave exactly 10,000.
    step(33868 - 10000);
    cdrom_write(kStatus, 0);
    // Two parameters with no command after them stay in the queue, so the saved param_count is 2.
    cdrom_write(kPort2, 0x12);
    cdrom_write(kPort2, 0x34);
  }
  disc_fixtures::TempDir dir_;
};

TEST_F(CdromState, SectionIsAlways4931Bytes) {
  EXPECT_EQ(cdrom_snapshot_bytes(), 4931u);
  make_busy_state();
  EXPECT_EQ(cdrom_snapshot_bytes(), 4931u);
}

TEST_F(CdromState, RoundTripRestoresStateAndRelativeDeadlines) {
  make_busy_state();
  const std::vector<uint8_t> saved = section();
  EXPECT_EQ(saved[37], 2) << "param_count";
  EXPECT_EQ(saved[2405], 10) << "the slot's read position";

  // The clock restarts and runs to 1,000,000 before the load, so a deadline stored as an absolute
  // cycle would come back wrong.
  reset(nullptr);
  step(1000000);
  ASSERT_EQ(cdrom_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
  EXPECT_EQ(section(), saved);
  CdromDebugSnapshot snap;
  cdrom_debug_snapshot(&snap);
  EXPECT_EQ(snap.pending_due_in, 10000u) << "the GetID answer is still 10,000 cycles away";
  EXPECT_EQ(snap.param_count, 2);
  const uint64_t t = now();
  // run_until_flag steps right up to the controller's next event, so the difference is exact. Its
  // 0 for a timeout would wrap to a huge number and fail as well.
  EXPECT_EQ(run_until_flag(20000) - t, 10000u);
  EXPECT_EQ(flag(), 2);
  ack();
  // The current sector came along: its remaining bytes read on from position 10.
  const std::vector<uint8_t> iso = sample_volume();
  cdrom_write(kStatus, 0);
  // No new data request is made: the byte must come from the restored buffer. The sector is LBA 16
  // of the image, and its first ten bytes were read before the save.
  EXPECT_EQ(cdrom_read(kPort2), iso[16 * 2048 + 10]);
}

TEST_F(CdromState, PostLoadWindowCapsLongWaits) {
  make_busy_state();
  const std::vector<uint8_t> saved = section();
  reset(nullptr);
  ASSERT_EQ(cdrom_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
  cdrom_accelerate_after_savestate();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
  CdromDebugSnapshot snap;
  cdrom_debug_snapshot(&snap);
  // The 10,000 cycles left on the GetID answer are cut to 4,096 as soon as the window opens.
  EXPECT_EQ(snap.pending_due_in, 4096u);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
  // One call per vblank uses up the window of 180. The test steps no cycles here, so the wait ends
  // with the window and not with time passing on the guest clock.
  for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

TEST_F(CdromState, WrongLengthIsRefusedAndChangesNothing) {
  make_busy_state();
  const std::vector<uint8_t> before = section();
  // Zeroed and one byte longer than a section, so the 4,932 case has real memory behind it and
  // only the length argument is wrong.
  std::vector<uint8_t> other(4932, 0);
  EXPECT_EQ(cdrom_snapshot_read(other.data(), 4930), 0);
  EXPECT_EQ(cdrom_snapshot_read(other.data(), 4932), 0);
  EXPECT_EQ(cdrom_snapshot_read(nullptr, 4931), 0);
  EXPECT_EQ(section(), before);
}

TEST_F(CdromState, DamagedFieldsAreRefusedAndChangeNothing) {
  make_busy_state();
  const std::vector<uint8_t> good = section();
  // Each row damages one field of a good section, mostly by a value just past its limit, such as
  // 17 parameters or a slot size of 2,341. Size 1 writes a single byte, size 4 goes through put32.
  // The offsets are those of the section's layout and must move with it.
  struct Case {
    const char* field;
    size_t offset;
    int size;
    uint32_t value;
  } cases[] = {
      {"index_reg", 0, 1, 4},
      {"irq_enable", 3, 1, 0x20},
      {"param_count", 37, 4, 17},
      {"param_count negative", 37, 4, 0xFFFFFFFFu},
      {"response_read", 57, 4, 17},
      {"response_read past count", 57, 4, 2},
      {"response_count", 61, 4, 17},
      {"slot read position past size", 2405, 4, 2049},
      {"slot size", 2413, 4, 2341},
      {"last_sector_size", 4761, 4, 5000},
      {"xa history", 4856, 4, 40000},
      {"instant rate", 4887, 4, 0},
      {"divisor", 4879, 4, 0x80000000u},
      {"queued parameter count", 4921, 4, 17},
      {"second response due", 4896, 4, 0x80000000u},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    if (c.size == 1)
      bad[c.offset] = uint8_t(c.value);
    else
      put32(bad, c.offset, c.value);
    // A fresh controller differs from the busy one saved, so fields copied in before the bad one
    // was found would show in the comparison.
    reset(nullptr);
    const std::vector<uint8_t> before = section();
    EXPECT_EQ(cdrom_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << c.field;
    EXPECT_EQ(section(), before) << c.field << ": the controller was changed";
  }
  // Shows that the refusals came from the edited fields and not from the section they were made
  // from.
  EXPECT_EQ(cdrom_snapshot_read(good.data(), uint32_t(good.size())), 1) << "the undamaged section still loads";
}

TEST_F(CdromState, StateSavedWithTheLidOpenKeepsItOpenForTwoSeconds) {
  debug_force_cd_reinsert();
  const std::vector<uint8_t> saved = section();
  reset(nullptr);
  ASSERT_EQ(cdrom_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
  ack();
  EXPECT_EQ(cdrom_has_disc(), 0);
  // 67,737,600 cycles are two seconds at 33,868,800 a second, run in slices of at most 1,000,000.
  run_for(67737600, 1000000);
  EXPECT_EQ(cdrom_has_disc(), 1);
  // The lid bit, 0x10, outlasts the closing of the lid: the first GetStat still reports it and
  // clears it, so the second reads 0.
  EXPECT_EQ(command_acked(0x01).at(0) & 0x10, 0x10);
  EXPECT_EQ(command_acked(0x01).at(0) & 0x10, 0x00);
}

TEST_F(CdromState, WarmRouteMatchAndMismatch) {
  EXPECT_NE(warm_json().find("\"arm_lba\":-1,\"route_entries\":0,\"next_entry\":0,\"rate\":0"), std::string::npos)
      << warm_json();
  const uint32_t route[] = {200, 300, 400};
  EXPECT_EQ(cdrom_register_warm_route(100, route, 0, 8), 0) << "no entries";
  // The array has three entries, so a count of 65 must be refused before any entry is read.
  EXPECT_EQ(cdrom_register_warm_route(100, route, 65, 8), 0) << "too many entries";
  EXPECT_EQ(cdrom_register_warm_route(-1, route, 3, 8), 0) << "negative arm LBA";
  EXPECT_EQ(cdrom_register_warm_route(100, nullptr, 3, 8), 0);
  EXPECT_EQ(cdrom_register_warm_route(100, route, 3, 8), 1);
  const long matches = warm_count("matches"), mismatches = warm_count("mismatches"),
             sectors = warm_count("sectors");
  // Gives what this test added to the three counters, in the order matches, mismatches, sectors.
  auto counted = [&] {
    return std::to_string(warm_count("matches") - matches) + " " +
           std::to_string(warm_count("mismatches") - mismatches) + " " +
           std::to_string(warm_count("sectors") - sectors);
  };

  // Setloc to the arm LBA only arms the route. The first entry, 200, makes it active, and 300
  // moves next_entry to 2, where 400 is expected.
  setloc(100);
  EXPECT_NE(warm_json().find("\"armed\":1,\"active\":0"), std::string::npos) << warm_json();
  setloc(200);
  setloc(300);
  setloc(300);  // a repeat changes nothing
  EXPECT_NE(
      warm_json().find("\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":100,"
                       "\"route_entries\":3,\"next_entry\":2,\"rate\":8,"),
      std::string::npos)
      << warm_json();
  // Two entries were followed, yet only one match is counted.
  EXPECT_EQ(counted(), "1 0 0") << "matches, mismatches, sectors";

  // While the route is active, data reads run at 8 sectors per frame.
  command_acked(0x06);
  const uint64_t t = now();
  // 564,480 cycles are one frame, a sixtieth of a second, so at 8 sectors a frame each sector
  // takes 70,560.
  EXPECT_EQ(run_until_flag(1000000) - t, 564480u / 8);
  ack();

  // 999 is neither the expected 400 nor a repeat of 300, so the route ends and a mismatch is
  // counted. The one sector read above is in the third counter.
  setloc(999);
  EXPECT_NE(warm_json().find("\"active\":0,\"routes\":1,\"active_route\":-1"), std::string::npos) << warm_json();
  EXPECT_EQ(counted(), "1 1 1");

  setloc(100);
  setloc(555);  // armed, but no route starts there
  EXPECT_EQ(counted(), "1 2 1");
}

TEST_F(CdromState, TraceRingWrapsAndKeepsSequenceNumbers) {
  cdrom_debug_clear_trace();
  // Each status read adds one record. The read after the ring is full lands in slot 0 again, with
  // sequence number CDROM_TRACE_SIZE, and the returned total counts overwritten records too.
  for (int i = 0; i < CDROM_TRACE_SIZE + 1; ++i) cdrom_read(kStatus);
  CdromTraceRecord* ring = nullptr;
  EXPECT_EQ(cdrom_debug_get_trace(&ring), uint64_t(CDROM_TRACE_SIZE) + 1);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring[0].seq, uint64_t(CDROM_TRACE_SIZE));
  EXPECT_EQ(ring[0].kind, 'R');
  EXPECT_EQ(ring[0].value, kStatus);
}

TEST_F(CdromState, TimingRecordsAndStatistics) {
  cdrom_timing_reset();
  step(12345);
  char buf[2048];
  ASSERT_GT(cdrom_timing_stats_json(buf, int(sizeof buf)), 0);
  const std::string idle = buf;
  EXPECT_NE(idle.find("\"stream_starts\":0,\"records\":0,\"dropped\":0,\"data_sectors\":0"), std::string::npos);
  EXPECT_NE(idle.find("\"window_cycles\":12345,"), std::string::npos) << idle;
  EXPECT_EQ(cdrom_timing_stats_json(nullptr, 10), 1);
  EXPECT_EQ(cdrom_timing_stats_json(buf, 0), 0);

  // Record numbers are taken from the running total, so the test counts from where it stood.
  const uint64_t first = cdrom_timing_total();
  // At a real drive's 75 sectors a second one sector takes 451,584 cycles, more than the 100,000
  // allowed to each below. The instant rate of 4,096 a frame needs about 138.
  cdrom_set_speed(0);
  cdrom_set_instant_rate(4096);
  setloc(16);
  command_acked(0x06);
  for (int i = 0; i < CDROM_TIMING_SIZE + 2; ++i) {
    ASSERT_NE(run_until_flag(100000), 0u);
    ack();
  }
  const uint64_t total = cdrom_timing_total();
  EXPECT_EQ(total - first, uint64_t(CDROM_TIMING_SIZE) + 2);
  CdromTimingRecord r;
  EXPECT_EQ(cdrom_timing_record(total - 1, &r), 1);
  EXPECT_EQ(r.flags & (CDROM_TIMING_DATA | CDROM_TIMING_ARMED), CDROM_TIMING_DATA | CDROM_TIMING_ARMED);
  EXPECT_EQ(r.actual_cycle, r.due_cycle);
  // The ring holds records total - 4,096 to total - 1. This is the oldest one left, and the
  // numbers on either side of that range are refused.
  EXPECT_EQ(cdrom_timing_record(total - CDROM_TIMING_SIZE, &r), 1);
  EXPECT_EQ(cdrom_timing_record(total - CDROM_TIMING_SIZE - 1, &r), 0) << "4,097 behind";
  EXPECT_EQ(cdrom_timing_record(total, &r), 0) << "not written yet";
  ASSERT_GT(cdrom_timing_stats_json(buf, int(sizeof buf)), 0);
  const std::string busy = buf;
  // 4,098 records were written and the first two overwritten, so the sector statistics cover the
  // 4,096 still held.
  EXPECT_NE(busy.find("\"stream_starts\":1,\"records\":4098,\"dropped\":2,\"data_sectors\":4096,"
                      "\"schedule_exact\":4096"),
            std::string::npos)
      << busy;
}

TEST_F(CdromState, BurstsSplitAfter30Frames) {
  struct Case {
    uint32_t gap;
    uint32_t bursts;
  } cases[] = {{30, 1}, {31, 2}};
  uint32_t base = 0;
  for (const Case& c : cases) {
    reset(nullptr);
    // Taken after the reset and before any read, so the difference holds only this case's bursts.
    const uint32_t before = cdrom_get_burst_total();
    base += 10000;  // far from every earlier burst
    s_frame_count = base;
    command_acked(0x0E, {0x80});
    setloc(16);
    command_acked(0x06);
    ASSERT_NE(run_until_flag(1000000), 0u);
    ack();
    // Only the frame counter jumps, between two sectors of the same read. A gap of 30 frames still
    // joins them into one burst, and 31 starts a second.
    s_frame_count += c.gap;
    ASSERT_NE(run_until_flag(1000000), 0u);
    ack();
    command_acked(0x09);
    EXPECT_EQ(cdrom_get_burst_total() - before, c.bursts) << "gap " << c.gap;
    CdromBurstRecord newest;
    ASSERT_EQ(cdrom_get_bursts(&newest, 1), 1);
    // The newest burst ends at the second sector's frame in both cases: 10,030, then 20,031.
    EXPECT_EQ(newest.last_frame, base + c.gap);
  }
  // The frame counter is a global, so it is put back for the tests that follow.
  s_frame_count = 0;
}

}  // namespace
