// The drive stepped by the machine's own device service, the way the guest meets it: reads,
// seeks, pauses and a lid opened and closed again, between waits of the guest's length. The
// service's shortcuts (the horizon carried from one service to the next and counted down over
// a last slice short of the next event, the drive's idle mark) against the plain service that
// asks every device at every slice: the same slices, the same flags and answers at the same
// cycles, the same drive state and event records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdrom_test_util.h"
#include "debug/event_ring.h"
#include "devices/sio.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/psx_device_table.h"
#include "runtime/timers.h"

using namespace cdt;

namespace {

struct Seen {
  uint64_t cycle;
  uint32_t what;  // the flag, or a data byte with bit 8 set
  std::vector<uint8_t> answer;
  bool operator==(const Seen& o) const {
    return cycle == o.cycle && what == o.what && answer == o.answer;
  }
};

struct DriveRun {
  std::vector<Seen> seen;
  std::vector<std::vector<uint8_t>> states;  // the drive's section now and then
  std::vector<uint64_t> slice_tops;
  std::string events;
};

DriveRun* s_run = nullptr;

void noting_scheduled_events() {
  interrupts_service_scheduled_events();
  s_run->slice_tops.push_back(psx_cycle_count);
}

std::vector<uint8_t> drive_state() {
  std::vector<uint8_t> s(cdrom_snapshot_bytes());
  cdrom_snapshot_write(s.data());
  return s;
}

// Guest time in the pieces a compiled block commits, then a register access as the bus makes
// it: the devices brought to the clock first.
void spend(uint32_t& seed, uint32_t most) {
  seed = seed * 1103515245u + 12345u;
  uint32_t left = 1 + (seed >> 8) % most;
  while (left) {
    const uint32_t piece = left < 700 ? left : 700;
    psx_advance_cycles(piece);
    left -= piece;
  }
  psx_devices_mmio_sync();
}

class CdromService : public ::testing::Test {
 protected:
  void SetUp() override { disc_fixtures::write_bytes(dir_ / "disc.iso", sample_volume(40 * 2048)); }
  void TearDown() override {
    cdrom_set_speed(1);
    g_psx_service_plain = 0;
    psx_device_table_set(nullptr);
    s_run = nullptr;
  }

  struct Drive {
    const char* name;
    int speed;          // cdrom_set_speed: 1 real time, 2 twice as fast while the guest keeps up
    uint32_t ack_odds;  // a flag seen is acknowledged at once one time in this many, else later
  };

  DriveRun run(bool plain, const Drive& drive) {
    DriveRun out;
    s_run = &out;
    PsxDeviceTable table = *psx_device_table_default();
    table.service_scheduled_events = noting_scheduled_events;
    EXPECT_EQ(psx_device_table_set(&table), 1);
    g_psx_service_plain = plain ? 1 : 0;
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    sio_init();
    event_ring_clear();
    reset((dir_ / "disc.iso").c_str());
    cdrom_set_speed(drive.speed);
    uint32_t seed = 0xD15Cu;
    for (int i = 0; i < 3000; ++i) {
      spend(seed, (seed >> 4) % 4 ? 5000 : 200000);
      seed = seed * 1103515245u + 12345u;
      if (i == 1500) debug_force_cd_reinsert();  // the lid, for two seconds
      if (const uint8_t f = flag()) {
        if ((seed >> 24) % drive.ack_odds) continue;  // the guest comes to it later
        out.seen.push_back(Seen{psx_cycle_count, f, response()});
        ack();
        continue;
      }
      switch ((seed >> 12) % 24) {
        case 0:
          command(0x01);
          break;  // GetStat
        case 1:
          command(0x0E, {uint8_t((seed & 0x100u) ? 0x80 : 0)});
          break;  // speed
        case 2:
          setloc(16 + int32_t((seed >> 16) % 20));
          break;
        case 3:
        case 4:
          command((seed & 0x200u) ? 0x06 : 0x1B);
          break;  // ReadN, ReadS
        case 5:
          command(0x09);
          break;  // Pause
        case 6:
          command(0x15);
          break;  // SeekL
        case 7:
          command(0x1A);
          break;  // GetID
        case 8:
        case 9: {  // a few bytes of the current sector
          cdrom_write(kStatus, 0);
          cdrom_write(kPort3, 0x80);
          for (int b = 0; b < 4; ++b)
            out.seen.push_back(Seen{psx_cycle_count, 0x100u | cdrom_read(kPort2), {}});
          break;
        }
        default:
          break;  // only waits
      }
      if (i % 25 == 24) {
        psx_devices_mmio_sync();
        out.states.push_back(drive_state());
      }
    }
    std::vector<char> text(1u << 22);
    out.events.assign(text.data(), event_ring_dump_json(text.data(), text.size(), 20000));
    g_psx_service_plain = 0;
    psx_device_table_set(nullptr);
    cdrom_set_speed(1);
    s_run = nullptr;
    return out;
  }

  disc_fixtures::TempDir dir_;
};

TEST_F(CdromService, ShortcutsLeaveTheDriveAsThePlainServiceLeavesIt) {
  static const Drive kDrives[] = {
      {"real_time_guest_keeps_up", 1, 1},
      {"faster_drive_guest_late", 2, 3},
  };
  for (const Drive& drive : kDrives) {
    SCOPED_TRACE(drive.name);
    const DriveRun plain = run(true, drive);
    const DriveRun quick = run(false, drive);
    ASSERT_EQ(quick.seen.size(), plain.seen.size());
    for (size_t i = 0; i < plain.seen.size(); ++i)
      ASSERT_TRUE(quick.seen[i] == plain.seen[i])
          << "access " << i << ": cycle " << quick.seen[i].cycle << "/" << plain.seen[i].cycle
          << " flag or byte " << quick.seen[i].what << "/" << plain.seen[i].what;
    ASSERT_EQ(quick.states.size(), plain.states.size());
    for (size_t i = 0; i < plain.states.size(); ++i)
      ASSERT_TRUE(quick.states[i] == plain.states[i]) << "state " << i;
    EXPECT_TRUE(quick.slice_tops == plain.slice_tops) << "the services cut the time differently";
    EXPECT_TRUE(quick.events == plain.events) << "the event records differ";
    // The run did what it is for: answers, sectors and the lid's interrupt.
    uint32_t data_ready = 0, errors = 0, bytes = 0;
    for (const Seen& s : plain.seen) {
      data_ready += s.what == 1 ? 1 : 0;
      errors += s.what == 5 ? 1 : 0;
      bytes += (s.what & 0x100u) && s.what != 0x100u ? 1 : 0;
    }
    EXPECT_GT(data_ready, 20u);
    EXPECT_GT(errors, 0u) << "commands refused while the lid was open";
    EXPECT_GT(bytes, 20u);
    EXPECT_GT(plain.slice_tops.size(), 10000u);
  }
}

// The idle mark is only ever trusted between entries that cannot start anything: each entry
// that can, alone (no register read after it, which would wake the drive too), must wake it,
// so that a drive left idle behaves as one that never took the mark.
struct WakeCase {
  const char* name;
  void (*entry)(const std::vector<uint8_t>& busy);
};

void wake_by_command(const std::vector<uint8_t>&) {
  cdrom_write(kStatus, 0);
  cdrom_write(kPort1, 0x1A);  // GetID: answers twice
}
void wake_by_reinsert(const std::vector<uint8_t>&) {
  debug_force_cd_reinsert();
}
void wake_by_state_load(const std::vector<uint8_t>& busy) {
  ASSERT_EQ(cdrom_snapshot_read(busy.data(), uint32_t(busy.size())), 1);
}

TEST_F(CdromService, EveryEntryThatCanStartSomethingWakesAnIdleDrive) {
  // A section of a drive with a read under way, saved from a plain run.
  g_psx_service_plain = 1;
  reset((dir_ / "disc.iso").c_str());
  setloc(16);
  command_acked(0x06);
  step(1000);
  const std::vector<uint8_t> busy = drive_state();
  static const WakeCase kCases[] = {
      {"command", wake_by_command},
      {"lid_reinsert", wake_by_reinsert},
      {"state_load", wake_by_state_load},
  };
  for (const WakeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> raised[2];
    std::vector<uint8_t> after[2];
    for (int plain = 0; plain < 2; ++plain) {
      g_psx_service_plain = plain;
      reset((dir_ / "disc.iso").c_str());
      step(100);
      step(100);  // idle: the shortcut run's drive has taken the mark
      c.entry(busy);
      for (int n = 0; n < 4000; ++n) {
        i_stat = 0;
        run_for(1000);
        if (i_stat & (1u << 2)) raised[plain].push_back(now());
      }
      after[plain] = drive_state();
    }
    EXPECT_FALSE(raised[1].empty()) << "the entry started something";
    EXPECT_EQ(raised[0], raised[1]);
    EXPECT_TRUE(after[0] == after[1]);
  }
  g_psx_service_plain = 0;
}

}  // namespace
