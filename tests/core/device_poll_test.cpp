// Polls of registers that only device events change (interrupt status and mask, GPU status,
// port status, DMA control words): the devices are stepped only when an event is due or they
// are not quiet, and what the guest reads, when interrupts rise and where the devices end up
// equal a run that steps them at every access.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "core_fixture.h"
#include "debug/event_ring.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "devices/spu.h"
#include "devices/sio.h"
#include "devices/sio_state.h"
#include "runtime/psx_device_table.h"

namespace {

constexpr uint64_t kStart = 80000;

void run_block(uint32_t span) {
  g_psx_cyc_bb_defer = 1;
  psx_cyc_charge(span);
  psx_cyc_bb_defer_cleanup();
}

struct PollCase {
  const char* name;
  uint32_t span;     // uncommitted cycles of a generated block when the poll comes
  uint64_t event;    // next timer event, cycles after the start
  bool quiet;        // what the devices answer
  uint64_t stepped;  // cycles every device has been stepped after the poll
};

void PrintTo(const PollCase& c, std::ostream* os) {
  *os << c.name;
}

class PollSync : public CoreTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollSync, StepsTheDevicesOnlyWhenSomethingIsDue) {
  const PollCase& c = GetParam();
  start_at(kStart);
  g_fake.src[FAKE_TIMERS].events.push_back(kStart + c.event);
  g_fake.quiet = c.quiet;
  psx_devices_mmio_sync_poll();  // a first poll works out the devices' horizon
  g_psx_cyc_bb_defer = 1;
  psx_cyc_charge(c.span);
  psx_devices_mmio_sync_poll();
  EXPECT_EQ(g_psx_cyc_batch, 0u) << "the batch is committed either way";
  EXPECT_EQ(psx_cycle_count, kStart + c.span);
  for (int s : {FAKE_VBLANK, FAKE_TIMERS, FAKE_CDROM, FAKE_DMA, FAKE_SIO})
    EXPECT_EQ(fake_devices_stepped((FakeSourceId)s), c.stepped) << "source " << s;
  g_psx_cyc_bb_defer = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollSync,
    ::testing::Values(PollCase{"no_event_due_devices_stay", 500, 2000, true, 0},
                      PollCase{"event_one_cycle_ahead_devices_stay", 1999, 2000, true, 0},
                      PollCase{"event_due_now_steps", 2000, 2000, true, 2000},
                      PollCase{"event_passed_steps", 2500, 2000, true, 2500},
                      PollCase{"devices_not_quiet_step", 500, 2000, false, 500},
                      PollCase{"service_cap_reached_steps", 16384, 100000, true, 16384}),
    [](const ::testing::TestParamInfo<PollCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, DevicesLeftBehindByPollsAreSteppedInTheSameSlicesLater) {
  start_at(kStart);
  g_fake.src[FAKE_TIMERS].events.push_back(kStart + 2000);
  psx_devices_mmio_sync_poll();
  for (int i = 0; i < 5; ++i) {
    run_block(300);
    psx_devices_mmio_sync_poll();
  }
  EXPECT_TRUE(g_fake.src[FAKE_TIMERS].advances.empty());
  run_block(600);  // 2,100 cycles in: the service passes the event
  EXPECT_EQ(g_fake.src[FAKE_TIMERS].advances, (std::vector<uint32_t>{1999, 1, 100}));
  EXPECT_EQ(g_fake.src[FAKE_SIO].advances, (std::vector<uint32_t>{1999, 1, 100}));
}

// A register access may arm a nearer event (a counter's new target, a port byte) after the
// horizon was worked out: the next poll must work it out again instead of trusting it.
TEST_F(CoreTest, PollAfterAnotherRegisterAccessLooksAgain) {
  start_at(kStart);
  g_fake.src[FAKE_TIMERS].events.push_back(kStart + 5000);
  psx_devices_mmio_sync_poll();
  run_block(100);
  psx_devices_mmio_sync();  // the access: as if it armed an event 300 cycles in
  g_fake.src[FAKE_TIMERS].events.insert(g_fake.src[FAKE_TIMERS].events.begin(), kStart + 300);
  run_block(400);
  psx_devices_mmio_sync_poll();
  EXPECT_EQ(g_fake.src[FAKE_TIMERS].advances, (std::vector<uint32_t>{100, 199, 1, 200}));
  // Nothing but polls since: the fresh horizon (the event at 5,000) holds.
  run_block(400);
  psx_devices_mmio_sync_poll();
  EXPECT_EQ(fake_devices_stepped(FAKE_TIMERS), 500u);
  // Devices that are not quiet may move their own events at the poll's read.
  g_fake.quiet = false;
  run_block(10);
  psx_devices_mmio_sync_poll();
  EXPECT_EQ(fake_devices_stepped(FAKE_TIMERS), 910u);
}

// The machine's own devices: the same pseudo-random guest, once with the status polls as they
// are and once with every device stepped before each poll, must read the same values at the
// same cycles and leave the counters in the same state.
class PollDifferential : public BusTest {
 protected:
  struct Trace {
    std::vector<uint64_t> read_cycle;
    std::vector<uint32_t> value;
    uint64_t end_cycle = 0;
    uint16_t count[3] = {};
    uint32_t mode[3] = {};
    uint32_t since_vblank = 0;
    uint32_t polls = 0;
    uint32_t stepping_polls = 0;  // polls that serviced the devices
  };

  Trace run(bool step_every_access) {
    psx_cycles_reset_for_boot();
    psx_cycles_resync_after_restore(&ctx);
    timers_init();
    i_stat = 0;
    i_mask = 0;
    interrupts_set_cycles_since_vblank(0);
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
    // Counter 0 interrupts every 20,000 cycles, counter 2 at every wrap of sysclock/8.
    psx_write_word(0x1F801108u, 20000);
    psx_write_word(0x1F801104u, 0x58);
    psx_write_word(0x1F801124u, 0x260);
    Trace t;
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t span = 1 + (seed >> 8) % 2500;
      if (seed & 0x80000000u) {
        run_block(span);
      } else {
        for (uint32_t k = 0; k < span; k += 50) psx_cyc_charge(50);  // interpreter-style charges
      }
      if (step_every_access) psx_devices_mmio_sync();
      const uint64_t services = g_plp_svc_calls;
      const uint32_t v =
          (seed & 0x40000000u) ? psx_read_word(0x1F801070u) : psx_read_half(0x1F801070u);
      ++t.polls;
      if (g_plp_svc_calls != services) ++t.stepping_polls;
      t.read_cycle.push_back(psx_get_cycle_count());
      t.value.push_back(v);
      if (v & 0x31u) psx_write_word(0x1F801070u, ~(v & 0x31u));  // acknowledge what rose
      if ((seed & 0x3F00u) == 0) t.value.push_back(psx_read_word(0x1F801100u));  // a counter read
    }
    psx_devices_mmio_sync();
    t.end_cycle = psx_cycle_count;
    uint16_t target[3];
    uint32_t toggle[3], frac[3];
    timers_get_snapshot(t.count, t.mode, target, toggle, frac);
    t.since_vblank = interrupts_get_cycles_since_vblank();
    g_plp_cycle_diag = 0;
    return t;
  }
};

TEST_F(PollDifferential, LazyPollsReadWhatSteppingAtEveryAccessReads) {
  const Trace eager = run(true);
  const Trace lazy = run(false);
  ASSERT_EQ(lazy.value.size(), eager.value.size());
  for (size_t i = 0; i < eager.value.size(); ++i)
    ASSERT_EQ(lazy.value[i], eager.value[i]) << "read " << i;
  EXPECT_EQ(lazy.read_cycle, eager.read_cycle);
  EXPECT_EQ(lazy.end_cycle, eager.end_cycle);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(lazy.count[c], eager.count[c]) << "counter " << c;
    EXPECT_EQ(lazy.mode[c], eager.mode[c]) << "counter " << c;
  }
  EXPECT_EQ(lazy.since_vblank, eager.since_vblank);
  uint32_t vblanks = 0, timer0 = 0;
  for (uint32_t v : eager.value) {
    vblanks += v & 1u;
    timer0 += (v >> 4) & 1u;
  }
  EXPECT_GT(vblanks, 3u) << "VBlank rose during the run";
  EXPECT_GT(timer0, 100u) << "counter 0 interrupted during the run";
  EXPECT_LT(lazy.stepping_polls * 3, lazy.polls) << "most polls left the devices alone";
}

// The machine's own devices under register traffic: counters re-armed with new modes and
// targets, controller bytes started and acknowledged, SPU transfers whose completion comes
// later, drive commands whose answers come later and their acknowledges, interrupts
// acknowledged, between polls
// of the interrupt and port status. The run that steps every device before each access is
// the reference: every access reads the same at the same cycle with the same interrupts
// raised, and every 16 accesses both bring the devices to the clock (a service, which only
// moves where the slices end) and must stand in the same state.
class LazyDifferential : public BusTest {
 protected:
  struct Step {
    uint64_t cycle;
    uint32_t value, istat, since_vblank;
    std::vector<uint8_t> state;
    bool operator==(const Step& o) const {
      return cycle == o.cycle && value == o.value && istat == o.istat && since_vblank == o.since_vblank &&
             state == o.state;
    }
  };

  static std::vector<uint8_t> device_state() {
    std::vector<uint8_t> s(TIMERS_SECTION_BYTES);
    timers_save_section(s.data());
    const size_t t = s.size();
    s.resize(t + sio_snapshot_bytes());
    sio_snapshot_write(s.data() + t);
    const size_t d = s.size();
    s.resize(d + dma_snapshot_bytes());
    dma_snapshot_write(s.data() + d);
    const size_t c = s.size();
    s.resize(c + cdrom_snapshot_bytes());
    cdrom_snapshot_write(s.data() + c);
    return s;
  }

  static size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
  }

  // What two runs' steps hold, side by side, for the message of a step where they part.
  static std::string step_difference(const Step& a, const Step& b) {
    std::ostringstream o;
    o << "cycle " << a.cycle << "/" << b.cycle << " value " << a.value << "/" << b.value << " i_stat " << a.istat
      << "/" << b.istat << " since VBlank " << a.since_vblank << "/" << b.since_vblank << " state byte "
      << first_difference(a.state, b.state);
    return o.str();
  }

  void spend(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t span = 1 + (seed >> 8) % 1800;
    if (seed & 0x80000000u) {
      run_block(span);
    } else {
      for (uint32_t k = 0; k < span; k += 40) psx_cyc_charge(40);
    }
  }

  // One register access chosen by the seed; returns what a read read (0 for a write).
  uint32_t access(uint32_t r, bool eager) {
    if (eager) psx_devices_mmio_sync();
    const uint32_t c = (r >> 4) % 3;
    switch (r % 17) {
      case 0:
      case 1:
      case 2: {
        const uint32_t v = (r & 0x100u) ? psx_read_word(0x1F801070u) : psx_read_half(0x1F801070u);
        if (v & 0xFDu) psx_write_word(0x1F801070u, ~(v & 0xFDu));
        return v;
      }
      case 3:
      case 4:
        return psx_read_half(0x1F801044u);
      case 5: {  // a counter's mode: interrupt on target or wrap, once or repeated, on any clock
        static const uint32_t modes[] = {0x58, 0x50, 0x68, 0x18, 0x158, 0x258, 0x70, 0xD8, 0x0};
        psx_write_word(0x1F801104u + 0x10 * c, modes[(r >> 8) % 9]);
        return 0;
      }
      case 6:
        psx_write_word(0x1F801108u + 0x10 * c, 1 + (r >> 8) % 6000);
        return 0;
      case 7:
        return psx_read_word(0x1F801100u + 0x10 * c);
      case 8:  // select the pad with /ACK interrupts and send a byte
        psx_write_half(0x1F80104Au, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_EN);
        psx_write_byte(0x1F801040u, (r & 0x100u) ? 0x01 : 0x42);
        return 0;
      case 9:
        psx_write_half(0x1F80104Au,
                       SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_EN | SIO_CTRL_ACK);
        return 0;
      case 10:
        if (r & 0x100u) psx_write_half(0x1F80104Au, 0);  // deselect
        return psx_read_byte(0x1F801040u);
      case 11:
        psx_write_word(0x1F801074u, (r >> 8) & 0xFFu);
        return psx_read_word(0x1F801074u);
      case 12:  // the CD-ROM's register bank
        psx_write_byte(0x1F801800u, (r >> 8) & 3u);
        return 0;
      case 13:  // a drive command: GetStat answers once, GetID twice, the second much later
        psx_write_byte(0x1F801800u, 0);
        psx_write_byte(0x1F801801u, (r & 0x100u) ? 0x1A : 0x01);
        return 0;
      case 14: {  // the drive's flags, acknowledged when set
        psx_write_byte(0x1F801800u, 1);
        const uint32_t f = psx_read_byte(0x1F801803u);
        if ((f & 7u) && (r & 0x100u)) psx_write_byte(0x1F801803u, 0x1F);
        return f;
      }
      case 15:  // is the SPU transfer still under way?
        return psx_read_word(0x1F8010C8u);
      default:  // an SPU transfer into RAM, which completes 48 cycles a word later
        psx_write_word(0x1F8010F0u, psx_read_word(0x1F8010F0u) | 0x00080000u);  // channel 4 on
        psx_write_word(0x1F8010F4u, 0x10900000u);  // its interrupt and master on, flag cleared
        psx_write_word(0x1F8010C0u, 0x2000u);
        psx_write_word(0x1F8010C4u, 0x00010000u | (1 + (r >> 8) % 40));
        psx_write_word(0x1F8010C8u, 0x01000200u);
        return psx_read_word(0x1F8010C8u);
    }
  }

  // The clock and the devices a run starts from.
  void fresh_devices() {
    psx_cycles_reset_for_boot();
    psx_cycles_resync_after_restore(&ctx);
    timers_init();
    dma_init();
    cdrom_init(nullptr);
    sio_init();
    g_sio_counters = SioCounters{};  // the byte sequence is saved with a port interrupt
  }

  std::vector<Step> run(bool eager, uint32_t* lazy_polls) {
    fresh_devices();
    sio_connect_pad(0);
    i_stat = 0;
    i_mask = 0;
    interrupts_set_cycles_since_vblank(0);
    g_plp_cycle_diag = 1;
    std::vector<Step> steps;
    uint32_t seed = 0xC0FFEEu;
    *lazy_polls = 0;
    for (int i = 0; i < 4000; ++i) {
      spend(seed);
      seed = seed * 1103515245u + 12345u;
      const uint64_t services = g_plp_svc_calls;
      const uint32_t v = access(seed >> 8, eager);
      if (g_plp_svc_calls == services && psx_cycle_count != 0) ++*lazy_polls;
      Step st{psx_get_cycle_count(), v, i_stat, 0, {}};
      if (i % 16 == 15) {  // now and then the devices are brought to the clock and compared
        psx_devices_service_to_now();
        st.since_vblank = interrupts_get_cycles_since_vblank();
        st.state = device_state();
      }
      steps.push_back(st);
    }
    g_plp_cycle_diag = 0;
    return steps;
  }
};

TEST_F(LazyDifferential, RegisterTrafficBetweenPollsLeavesEveryDeviceAsSteppingAtEveryAccess) {
  uint32_t eager_lazy = 0, lazy_lazy = 0;
  const std::vector<Step> eager = run(true, &eager_lazy);
  const std::vector<Step> lazy = run(false, &lazy_lazy);
  ASSERT_EQ(lazy.size(), eager.size());
  uint32_t irq_timer = 0, irq_port = 0, irq_dma = 0, irq_drive = 0;
  for (size_t i = 0; i < eager.size(); ++i) {
    ASSERT_TRUE(lazy[i] == eager[i]) << "step " << i << ": " << step_difference(lazy[i], eager[i]);
    if (i && (eager[i].istat & ~eager[i - 1].istat & 0x70u)) ++irq_timer;
    if (i && (eager[i].istat & ~eager[i - 1].istat & 0x80u)) ++irq_port;
    if (i && (eager[i].istat & ~eager[i - 1].istat & 0x08u)) ++irq_dma;
    if (i && (eager[i].istat & ~eager[i - 1].istat & 0x04u)) ++irq_drive;
  }
  EXPECT_GT(irq_timer, 50u) << "the counters interrupted during the run";
  EXPECT_GT(irq_port, 20u) << "the port interrupted during the run";
  EXPECT_GT(irq_dma, 20u) << "the DMA interrupted during the run";
  EXPECT_GT(irq_drive, 20u) << "the drive interrupted during the run";
  EXPECT_GT(lazy_lazy, 300u) << "many polls left the devices alone";
}

}  // namespace

// A due VBlank held back by a memory-card transfer: the services step the devices up to the
// next event of another device or the hold's end rather than a cycle at a time. The reference
// steps every device at every cycle with the scheduled events after each: both must read the
// same at the same cycles, raise the same interrupts, let the VBlank through at the same
// cycle and leave the devices in the same state.
class HeldVBlankDifferential : public LazyDifferential {
 protected:
  static constexpr uint32_t kPeriod = 20000;  // a short frame, so the hold ends in the run

  // The cycles VBlank was raised at (the mid-frame pump runs then; the SPU's sample events,
  // which also run it, are off).
  static std::vector<uint64_t>& raised_at() {
    static std::vector<uint64_t> v;
    return v;
  }
  static void note_raise() { raised_at().push_back(psx_get_cycle_count()); }

  std::vector<Step> run_held(bool every_cycle, std::vector<uint64_t>* vblanks, std::string* events) {
    raised_at().clear();
    psx_set_midframe_audio_pump(note_raise);
    event_ring_clear();
    fresh_devices();
    interrupts_init();
    g_event_step_conservative = every_cycle ? 1 : 0;
    g_mc.state = 1;  // a card command under way, making no more progress
    interrupts_set_cycles_since_vblank(kPeriod - 3000);
    std::vector<Step> steps;
    uint32_t seed = 0xBEEF01u;
    for (int i = 0; i < 600; ++i) {
      spend(seed);
      seed = seed * 1103515245u + 12345u;
      // Counters, interrupt status and mask, port status and SPU transfers; no port bytes
      // (they would move the transfer along) and no drive commands.
      static const uint32_t kinds[] = {0, 1, 2, 3, 5, 6, 7, 11, 15, 16};
      const uint32_t r = seed >> 8;
      const uint32_t v = access(r - r % 17 + kinds[(r >> 12) % 10], false);
      Step st{psx_get_cycle_count(), v, i_stat, 0, {}};
      if (i % 16 == 15) {
        psx_devices_service_to_now();
        st.since_vblank = interrupts_get_cycles_since_vblank();
        st.state = device_state();
      }
      steps.push_back(st);
    }
    g_event_step_conservative = 0;
    g_mc.state = 0;
    psx_set_midframe_audio_pump(nullptr);
    *vblanks = raised_at();
    // Every event the devices recorded, with the cycle it was recorded at.
    std::vector<char> text(1u << 22);
    events->assign(text.data(), event_ring_dump_json(text.data(), text.size(), 20000));
    return steps;
  }

  void SetUp() override {
    LazyDifferential::SetUp();
    saved_period_ = vblank_cycles;
    vblank_cycles = kPeriod;
  }
  void TearDown() override {
    vblank_cycles = saved_period_;
    g_event_step_conservative = 0;
    g_mc.state = 0;
    psx_set_midframe_audio_pump(nullptr);
    LazyDifferential::TearDown();
  }

 private:
  uint32_t saved_period_ = 0;
};

TEST_F(HeldVBlankDifferential, ServicesWhileACardTransferHoldsVBlankMatchSteppingEveryCycle) {
  std::vector<uint64_t> every_vblanks, sliced_vblanks;
  std::string every_events, sliced_events;
  const std::vector<Step> every = run_held(true, &every_vblanks, &every_events);
  const std::vector<Step> sliced = run_held(false, &sliced_vblanks, &sliced_events);
  ASSERT_EQ(sliced.size(), every.size());
  uint32_t irq_timer = 0;
  for (size_t i = 0; i < every.size(); ++i) {
    ASSERT_TRUE(sliced[i] == every[i]) << "step " << i << ": " << step_difference(sliced[i], every[i]);
    if (i && (every[i].istat & ~every[i - 1].istat & 0x70u)) ++irq_timer;
  }
  EXPECT_EQ(sliced_vblanks, every_vblanks);
  EXPECT_TRUE(sliced_events == every_events) << "the devices' event records differ";
  // The VBlank came due 3,000 cycles in and was held for ten periods of silence.
  ASSERT_FALSE(every_vblanks.empty());
  EXPECT_EQ(every_vblanks.front(), 10ull * kPeriod);
  EXPECT_GT(every_events.size(), 1000u);
  EXPECT_GT(irq_timer, 20u) << "the counters interrupted while VBlank was held";
}

// The service's shortcuts: a service starting from the horizon the last one ended with, the
// horizon after a last slice short of the next event counted down rather than asked again,
// the drive's idle mark, the sample events' gate. The plain service asks every device at
// every slice (g_psx_service_plain). The same guest traffic must be cut into the same slices,
// read the same at the same cycles, raise the same interrupts, pump at the same cycles and
// leave every device and every event record the same.
class ShortcutDifferential : public LazyDifferential {
 protected:
  struct Scenario {
    const char* name;
    uint32_t list_share;  // of 16 accesses, how many start or poll a GPU list walk
    bool sample_events;   // the SPU's interrupt enabled, so the sample events run
    bool card_hold;       // a card command under way holds due VBlanks back
    bool straight;        // devices also changed other than through the bus (see below)
  };

  struct Run {
    std::vector<Step> steps;
    std::vector<uint64_t> slice_tops, pumps;
    std::string events;
    uint64_t horizon_queries = 0;
    uint32_t walks = 0;  // list walks started
  };

  static Run*& current() {
    static Run* r = nullptr;
    return r;
  }
  // The scheduled events open every slice: where each one begins shows how the service cut
  // the time.
  static void noting_scheduled_events() {
    interrupts_service_scheduled_events();
    current()->slice_tops.push_back(psx_cycle_count);
  }
  static void noting_pump() { current()->pumps.push_back(psx_get_cycle_count()); }

  // An ordering table of n empty entries at base, cleared by channel 6, then walked by
  // channel 2 from its far end: a node every 8 cycles, as a frame's list mostly is.
  void start_list(uint32_t r) {
    if (psx_read_word(0x1F8010A8u) & (1u << 24)) return;  // the last walk is still under way
    ++current()->walks;
    const uint32_t n = 2 + (r >> 8) % 60, base = 0x40000u + 0x1000u * ((r >> 4) % 4);
    psx_write_word(0x1F8010F0u, psx_read_word(0x1F8010F0u) | 0x08000800u);  // channels 2 and 6 on
    // Its interrupt and the master on, the last walk's flag acknowledged.
    psx_write_word(0x1F8010F4u, 0x04840000u | (psx_read_word(0x1F8010F4u) & 0x7F0000u));
    psx_write_word(0x1F8010E0u, base + 4 * (n - 1));
    psx_write_word(0x1F8010E4u, n);
    psx_write_word(0x1F8010E8u, 0x11000002u);
    psx_write_word(0x1F8010A0u, base + 4 * (n - 1));
    psx_write_word(0x1F8010A8u, 0x01000401u);
  }

  // Changes the bus does not see: an interrupt check running the scheduled events (which may
  // let a held VBlank through), registers written straight, the debugger's reinsert.
  uint32_t straight_change(uint32_t r) {
    switch ((r >> 8) % 4) {
      case 0: interrupts_service_scheduled_events(); break;
      case 1: timers_write(0x1F801108u, 1 + (r >> 12) % 3000); break;
      case 2:  // an SPU transfer, its completion 48 cycles a word later
        dma_write(0x1F8010F0u, dma_read(0x1F8010F0u) | 0x00080000u);
        dma_write(0x1F8010F4u, 0x10900000u);
        dma_write(0x1F8010C4u, 0x00010000u | (1 + (r >> 12) % 40));
        dma_write(0x1F8010C8u, 0x01000200u);
        break;
      default:
        if ((r >> 12) % 8 == 0) debug_force_cd_reinsert();
        break;
    }
    run_block(2000 + (r >> 16) % 20000);  // long enough for a moved event to fall inside
    return 0;
  }

  uint32_t scenario_access(const Scenario& sc, uint32_t r) {
    if (sc.straight && (r >> 24) % 4 == 0) return straight_change(r);
    if ((r >> 20) % 16 < sc.list_share) {
      if (r & 1u) return psx_read_word(0x1F8010A8u);  // is the walk done?
      start_list(r);
      return 0;
    }
    if (sc.card_hold) {
      static const uint32_t kinds[] = {0, 1, 2, 3, 5, 6, 7, 11, 15, 16};  // no port bytes, no drive
      return access(r - r % 17 + kinds[(r >> 12) % 10], false);
    }
    return access(r, false);
  }

  Run run_scenario(const Scenario& sc, bool plain) {
    Run out;
    current() = &out;
    extern uint64_t g_spu_sample_deadline_queries;
    event_ring_clear();
    fresh_devices();
    interrupts_init();
    sio_connect_pad(0);
    PsxDeviceTable table = *psx_device_table_default();
    table.service_scheduled_events = noting_scheduled_events;
    EXPECT_EQ(psx_device_table_set(&table), 1);
    EXPECT_EQ(g_psx_device_table_machine, 1) << "the noting table's devices are the machine's";
    g_psx_service_plain = plain ? 1 : 0;
    psx_set_midframe_audio_pump(noting_pump);
    psx_write_half(0x1F801DAAu, sc.sample_events ? 0x0040u : 0u);  // the SPU's control register
    if (sc.card_hold) {
      g_mc.state = 1;
      interrupts_set_cycles_since_vblank(vblank_cycles - 3000);
    }
    const uint64_t queries = g_spu_sample_deadline_queries;
    uint32_t seed = 0x5EED00u + sc.list_share;
    for (int i = 0; i < 3000; ++i) {
      spend(seed);
      seed = seed * 1103515245u + 12345u;
      const uint32_t v = scenario_access(sc, seed >> 4);
      Step st{psx_get_cycle_count(), v, i_stat, 0, {}};
      if (i % 16 == 15) {
        psx_devices_service_to_now();
        st.since_vblank = interrupts_get_cycles_since_vblank();
        st.state = device_state();
      }
      out.steps.push_back(st);
    }
    out.horizon_queries = g_spu_sample_deadline_queries - queries;
    std::vector<char> text(1u << 22);
    out.events.assign(text.data(), event_ring_dump_json(text.data(), text.size(), 20000));
    g_psx_service_plain = 0;
    g_mc.state = 0;
    psx_write_half(0x1F801DAAu, 0);
    psx_set_midframe_audio_pump(nullptr);
    psx_device_table_set(nullptr);
    current() = nullptr;
    return out;
  }

  void SetUp() override {
    LazyDifferential::SetUp();
    saved_period_ = vblank_cycles;
    vblank_cycles = 40000;  // short frames: VBlanks, and holds that end, within the run
  }
  void TearDown() override {
    vblank_cycles = saved_period_;
    g_psx_service_plain = 0;
    g_mc.state = 0;
    psx_set_midframe_audio_pump(nullptr);
    psx_device_table_set(nullptr);
    LazyDifferential::TearDown();
  }

 private:
  uint32_t saved_period_ = 0;
};

TEST_F(ShortcutDifferential, ShortcutsCutTheSameSlicesAndLeaveEverythingAsThePlainService) {
  static const Scenario kScenarios[] = {
      {"register_traffic", 0, false, false, false},
      {"gpu_lists_between_registers", 6, false, false, false},
      {"gpu_lists_mostly", 13, false, false, false},
      {"sample_events_and_lists", 5, true, false, false},
      {"card_hold_and_lists", 5, false, true, false},
      {"card_hold_and_straight_changes", 5, false, true, true},
      {"straight_changes", 5, true, false, true},
  };
  for (const Scenario& sc : kScenarios) {
    SCOPED_TRACE(sc.name);
    const Run plain = run_scenario(sc, true);
    const Run quick = run_scenario(sc, false);
    ASSERT_EQ(quick.steps.size(), plain.steps.size());
    for (size_t i = 0; i < plain.steps.size(); ++i)
      ASSERT_TRUE(quick.steps[i] == plain.steps[i])
          << "step " << i << ": " << step_difference(quick.steps[i], plain.steps[i]);
    ASSERT_EQ(quick.slice_tops.size(), plain.slice_tops.size());
    EXPECT_TRUE(quick.slice_tops == plain.slice_tops) << "the services cut the time differently";
    EXPECT_EQ(quick.pumps, plain.pumps);
    EXPECT_TRUE(quick.events == plain.events) << "the devices' event records differ";
    EXPECT_LT(quick.horizon_queries, plain.horizon_queries) << "the shortcuts were taken";
    EXPECT_GT(plain.slice_tops.size(), 5000u);
    if (sc.sample_events) {
      EXPECT_GT(plain.pumps.size(), 2000u) << "the sample events ran";
    }
    if (sc.list_share) {
      uint32_t done = 0;
      for (size_t i = 1; i < plain.steps.size(); ++i)
        done += (plain.steps[i].istat & ~plain.steps[i - 1].istat & 0x08u) ? 1 : 0;
      EXPECT_GT(plain.walks, 200u) << "lists were walked";
      EXPECT_GT(done, 5u) << "walks ended with their interrupt";
    }
  }
}
// A device changed between two services other than through the bus, each way in turn, with
// the next event it arms well within the next service: that service must end a slice on it
// as the plain service does.
TEST_F(ShortcutDifferential, ChangesOutsideTheBusAreSeenByTheNextService) {
  static const struct {
    const char* name;
    bool pump, sample_irq;  // before the change: the audio pump, the SPU's interrupt enable
    void (*change)();
  } kChanges[] = {
      {"counter_target", false, false, [] {
         timers_write(0x1F801108u, 3000);
         timers_write(0x1F801104u, 0x58);
       }},
      {"dma_transfer", false, false, [] {
         dma_write(0x1F8010F0u, dma_read(0x1F8010F0u) | 0x00080000u);
         dma_write(0x1F8010C4u, 0x00010000u | 50);
         dma_write(0x1F8010C8u, 0x01000200u);
       }},
      {"drive_reinsert", false, false, [] { debug_force_cd_reinsert(); }},
      {"vblank_counter", false, false,
       [] { interrupts_set_cycles_since_vblank(vblank_cycles - 4000); }},
      {"sample_events_on", true, false, [] { spu_write(0x1F801DAAu, 0x0040u, 2); }},
      {"sample_pump_on", false, true, [] { psx_set_midframe_audio_pump(noting_pump); }},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> tops[2];
    for (int plain = 0; plain < 2; ++plain) {
      Run out;
      current() = &out;
      fresh_devices();
      interrupts_init();
      spu_write(0x1F801DAAu, c.sample_irq ? 0x0040u : 0u, 2);
      psx_set_midframe_audio_pump(c.pump ? noting_pump : nullptr);
      PsxDeviceTable table = *psx_device_table_default();
      table.service_scheduled_events = noting_scheduled_events;
      ASSERT_EQ(psx_device_table_set(&table), 1);
      g_psx_service_plain = plain;
      run_block(100);  // a service: the horizon it ends with has nothing near
      c.change();
      out.slice_tops.clear();
      run_block(12000);
      psx_devices_service_to_now();  // as the next register access would
      tops[plain] = out.slice_tops;
      g_psx_service_plain = 0;
      spu_write(0x1F801DAAu, 0, 2);
      psx_set_midframe_audio_pump(nullptr);
      psx_device_table_set(nullptr);
      current() = nullptr;
    }
    EXPECT_EQ(tops[0], tops[1]);
    EXPECT_GT(tops[1].size(), 2u) << "the change armed an event within the service";
  }
}

// Card and pad exchanges made as the BIOS makes them, through the bus: the data write, the
// interrupt status polled until the port's line rises (the receive flag for a last byte), the
// reply read, the port status polled until /ACK is gone, the acknowledge. A VBlank comes due
// inside a card transfer and is held back until it ends. While the hold lasts the next
// service falls on the next event of another device rather than the next commit, and a
// register access brings it back to the next commit; stepping every cycle is the reference.
class CardExchangeDifferential : public HeldVBlankDifferential {
 protected:
  enum Op : uint8_t { READ, WRITE, PAD, LEAVE, DROP, RESET, CHECK };
  struct Case {
    const char* name;
    uint32_t vblank_in;       // cycles from the start until the first VBlank is due
    std::vector<Op> script;
  };
  struct Run {
    std::vector<Step> steps;
    std::vector<uint64_t> vblanks;
    std::string events;
    std::vector<uint8_t> card;
    std::vector<uint8_t> replies;
    std::vector<uint8_t> port_rings;  // the port's byte, interrupt, transaction and hand-off records
    uint32_t held_polls = 0, held_lazy_polls = 0;  // polls while the hold lasted, without a service
  };

  template <typename T>
  static void append(std::vector<uint8_t>* out, const T* p, size_t n) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    out->insert(out->end(), b, b + n * sizeof(T));
  }
  static std::vector<uint8_t> port_rings() {
    std::vector<uint8_t> out;
    const SioByteTraceRecord* trace;
    const SioIrqRecord* irqs;
    const SioCardTxn* txns;
    uint32_t n_trace, n_irqs, n_txns, n_handoff, handoffs;
    sio_get_trace(&trace, &n_trace);
    sio_get_irq_ring(&irqs, &n_irqs);
    sio_get_card_txns(&txns, &n_txns, nullptr);
    const SioCardHandoffEntry* handoff = sio_get_card_handoff(&n_handoff, &handoffs);
    append(&out, trace, n_trace);
    append(&out, irqs, n_irqs);
    append(&out, txns, n_txns);
    append(&out, handoff, sio_card_handoff_cap());
    append(&out, &handoffs, 1);
    return out;
  }

  Run* run_ = nullptr;
  uint32_t pass_ = 0;  // guest cycles of one poll pass, varied so that polls fall on events

  void pass() {
    pass_ = pass_ * 1103515245u + 12345u;
    run_block(6 + (pass_ >> 16) % 9);
  }
  void note(uint32_t v) {
    run_->steps.push_back(Step{psx_get_cycle_count(), v, i_stat, 0, {}});
    if (run_->steps.size() % 64 == 0) {
      psx_devices_service_to_now();
      run_->steps.back().since_vblank = interrupts_get_cycles_since_vblank();
      run_->steps.back().state = device_state();
    }
  }
  uint32_t poll_word(uint32_t a) {
    const bool held = interrupts_cycles_to_vblank() == 0 && sio_card_protocol_active();
    const uint64_t services = g_plp_svc_calls;
    const uint32_t v = psx_read_word(a);
    if (held) {
      ++run_->held_polls;
      if (g_plp_svc_calls == services) ++run_->held_lazy_polls;
    }
    note(v);
    return v;
  }
  uint32_t poll_half(uint32_t a) {
    const uint32_t v = psx_read_half(a);
    note(v);
    return v;
  }

  // One byte each way, as the BIOS's exchange does; more: the device acknowledges it.
  uint8_t exchange(uint16_t ctrl, uint8_t out, bool more) {
    psx_write_byte(SIO_BASE + SIO_REG_DATA, out);
    block_then_check(3);
    for (int i = 0; i < 4000; ++i) {
      pass();
      const bool in = more ? (poll_word(0x1F801070u) & 0x80u) != 0
                           : (poll_half(SIO_BASE + SIO_REG_STAT) & SIO_STAT_RX_READY) != 0;
      if (in) break;
    }
    run_block(9);
    const uint8_t in = (uint8_t)psx_read_byte(SIO_BASE + SIO_REG_DATA);
    note(in);
    run_->replies.push_back(in);
    if (!more) return in;
    for (int i = 0; i < 4000; ++i) {
      pass();
      if (!(poll_half(SIO_BASE + SIO_REG_STAT) & SIO_STAT_ACK)) break;
    }
    run_block(7);
    psx_write_half(SIO_BASE + SIO_REG_CTRL, ctrl | SIO_CTRL_ACK);
    run_block(1);
    psx_write_word(0x1F801070u, ~0x80u);
    block_then_check(4);
    return in;
  }

  uint16_t select(int port) {
    const uint16_t ctrl = (uint16_t)(SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_EN |
                                     (port ? SIO_CTRL_PORT2 : 0));
    psx_write_half(SIO_BASE + SIO_REG_CTRL, ctrl | SIO_CTRL_ACK);
    run_block(3);
    psx_write_word(0x1F801070u, ~0x80u);
    run_block(20);
    return ctrl;
  }
  // A generated block's end, where its interrupt check sees what the commit left.
  void block_then_check(uint32_t n) {
    run_block(n);
    note(i_stat);
  }
  void deselect() {
    psx_write_half(SIO_BASE + SIO_REG_CTRL, 0);
    block_then_check(2);
    psx_write_word(0x1F801070u, ~0x80u);
    block_then_check(40);
  }

  // A sector command up to its end (or, with stop, its first stop bytes).
  void card_command(uint8_t cmd, uint16_t sector, uint32_t stop) {
    const uint16_t ctrl = select(0);
    std::vector<uint8_t> out = {SIO_ADDR_CARD, cmd, 0, 0, (uint8_t)(sector >> 8), (uint8_t)sector};
    uint8_t sum = (uint8_t)((sector >> 8) ^ sector);
    if (cmd == MC_CMD_READ) {
      out.insert(out.end(), 4 + 128 + 2, 0);
    } else {
      for (uint32_t i = 0; i < 128; ++i) {
        out.push_back((uint8_t)(sector * 3 + i * 7));
        sum ^= out.back();
      }
      out.push_back(sum);
      out.insert(out.end(), 3, 0);
    }
    const uint32_t n = stop ? stop : (uint32_t)out.size();
    for (uint32_t i = 0; i < n; ++i) exchange(ctrl, out[i], i + 1 < out.size());
    if (!stop) deselect();
  }

  void pad_poll() {
    const uint16_t ctrl = select(0);
    const uint8_t out[] = {SIO_ADDR_PAD, PAD_CMD_POLL, 0, 0, 0};
    for (uint32_t i = 0; i < 5; ++i) exchange(ctrl, out[i], i + 1 < 5);
    deselect();
  }

  Run run_case(const Case& c, bool every_cycle, const std::string& dir) {
    Run out;
    run_ = &out;
    pass_ = 0xCA4Du;
    raised_at().clear();
    psx_set_midframe_audio_pump(note_raise);
    event_ring_clear();
    memcard_init(dir.c_str());
    fresh_devices();
    g_mc = McSlotState{};  // the live card state outlives the port's init
    sio_diag_clear();
    interrupts_init();
    sio_connect_pad(0);
    i_mask = 0x81u;
    g_event_step_conservative = every_cycle ? 1 : 0;
    g_plp_cycle_diag = 1;
    interrupts_set_cycles_since_vblank(kPeriod - c.vblank_in);
    // A counter interrupting now and then, so that the slices end on other events too.
    psx_write_word(0x1F801118u, 7000);
    psx_write_word(0x1F801114u, 0x58);
    uint16_t sector = 3;
    for (Op op : c.script) {
      switch (op) {
        case READ: card_command(MC_CMD_READ, sector++, 0); break;
        case WRITE: card_command(MC_CMD_WRITE, sector++, 0); break;
        case PAD: pad_poll(); break;
        case LEAVE: card_command(MC_CMD_READ, sector++, 30); break;  // the card left mid-read
        case DROP:  // deselected in the middle of a write
          card_command(MC_CMD_WRITE, sector++, 70);
          deselect();
          break;
        case RESET:  // the port reset in the middle of a read
          card_command(MC_CMD_READ, sector++, 50);
          psx_write_half(SIO_BASE + SIO_REG_CTRL, SIO_CTRL_RESET);
          block_then_check(5);
          break;
        case CHECK:  // an interrupt check's own look at the scheduled events, and a while
          for (int i = 0; i < 400; ++i) {
            run_block(700);
            interrupts_service_scheduled_events();
            poll_word(0x1F801070u);
          }
          break;
      }
    }
    psx_devices_service_to_now();
    note(interrupts_get_cycles_since_vblank());
    g_event_step_conservative = 0;
    g_plp_cycle_diag = 0;
    psx_set_midframe_audio_pump(nullptr);
    out.vblanks = raised_at();
    std::vector<char> text(1u << 22);
    out.events.assign(text.data(), event_ring_dump_json(text.data(), text.size(), 20000));
    out.card.resize(MEMCARD_BYTES);
    memcard_export_raw(0, out.card.data());
    out.port_rings = port_rings();
    // What the next test finds: no card, the port and its workarounds idle, nothing pending.
    memcard_init(nullptr);
    sio_init();
    sio_diag_clear();
    g_mc = McSlotState{};
    timers_init();
    interrupts_init();
    run_ = nullptr;
    return out;
  }
};

TEST_F(CardExchangeDifferential, HeldVBlankServicesMatchSteppingEveryCycle) {
  static const Case kCases[] = {
      {"card_read", 15000, {READ, PAD, READ}},
      {"card_write", 19000, {WRITE, PAD, READ}},
      {"transfers_back_to_back", 5000, {READ, WRITE, READ, WRITE}},
      {"vblank_due_before_the_transfer", 1, {READ, PAD}},
      {"pad_exchanges_only", 3000, {PAD, PAD, PAD}},
      {"transfer_left_mid_command", 10000, {LEAVE, CHECK, PAD}},
      {"deselect_mid_command", 8000, {DROP, PAD, READ}},
      {"port_reset_mid_command", 12000, {RESET, PAD, READ}},
  };
  const std::string base = temp_path("card_exchange");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Run runs[2];
    for (int k = 0; k < 2; ++k) {
      const std::string dir = base + "_" + c.name + (k ? "_sliced" : "_every");
      runs[k] = run_case(c, k == 0, dir);
      std::filesystem::remove_all(dir);
    }
    const Run& every = runs[0];
    const Run& sliced = runs[1];
    ASSERT_EQ(sliced.steps.size(), every.steps.size());
    for (size_t i = 0; i < every.steps.size(); ++i)
      ASSERT_TRUE(sliced.steps[i] == every.steps[i])
          << "step " << i << ": " << step_difference(sliced.steps[i], every.steps[i]);
    EXPECT_EQ(sliced.vblanks, every.vblanks);
    EXPECT_TRUE(sliced.events == every.events) << "the devices' event records differ";
    EXPECT_TRUE(sliced.card == every.card) << "the card's bytes differ";
    EXPECT_EQ(sliced.replies, every.replies);
    EXPECT_TRUE(sliced.port_rings == every.port_rings) << "the port's records differ";
    EXPECT_FALSE(every.vblanks.empty());
    if (c.script[0] != PAD) {
      EXPECT_GT(every.held_polls, 200u) << "the VBlank was held during a transfer";
      EXPECT_GT(sliced.held_lazy_polls * 10, sliced.held_polls * 9)
          << "most polls while it was held stepped nothing";
    }
  }
}

// The busy-wait skip asks how far the devices can go before an event changes what a loop's
// passes see. With a due VBlank held back by a card transfer that is no further than the
// hold's end or the port's next event that may end the transfer, whichever lines the loop
// watches. A byte that keeps the card's command going changes only the port's status before
// its /ACK, so a loop that does not read the status sees the port first at the /ACK. Devices
// left behind by polls answer from where they stand, less the cycles they lag.
TEST_F(CardExchangeDifferential, SkipHorizonEndsAtTheFirstEventThePassesCanSee) {
  static const struct {
    const char* name;
    uint32_t card;      // the live card state (0: idle)
    bool card_owns;     // the card owns the exchange (the port routes the next byte to it)
    bool due;           // the VBlank is due
    bool byte;          // a byte shifting on the port
    uint32_t lines;     // the interrupt lines the loop watches
    int port_status;    // the loop reads the port's status
    bool lag;           // polls left the devices behind the clock
    uint32_t expected;  // cycles from the query on
  } kCases[] = {
      {"held_port_idle", 1, false, true, false, 0x1u, 1, false, 10 * kPeriod - 500},
      {"held_byte_shifting", 1, false, true, true, 0x1u, 1, false, SIO_BYTE_CYCLES},
      {"held_byte_shifting_port_watched", 1, false, true, true, 0x81u, 1, false, SIO_BYTE_CYCLES},
      {"not_due_byte_shifting", 1, false, false, true, 0x1u, 1, false, kPeriod - 500},
      {"not_due_byte_shifting_port_watched", 1, false, false, true, 0x81u, 1, false,
       SIO_BYTE_CYCLES},
      {"command_going_on_status_unread", 10, true, false, true, 0x81u, 0, false,
       SIO_BYTE_CYCLES + SIO_ACK_DELAY},
      {"command_going_on_status_read", 10, true, false, true, 0x81u, 1, false, SIO_BYTE_CYCLES},
      {"command_ending_status_unread", 12, true, false, true, 0x81u, 0, false, SIO_BYTE_CYCLES},
      {"held_command_going_on", 10, true, true, true, 0x1u, 0, false,
       SIO_BYTE_CYCLES + SIO_ACK_DELAY},
      {"held_command_ending", 18, true, true, true, 0x1u, 0, false, SIO_BYTE_CYCLES},
      {"devices_behind_the_clock", 1, false, false, true, 0x81u, 1, true, SIO_BYTE_CYCLES - 300},
      {"held_devices_behind_the_clock", 1, false, true, true, 0x1u, 1, true, SIO_BYTE_CYCLES - 300},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fresh_devices();
    interrupts_init();
    sio_diag_clear();
    g_mc = McSlotState{};
    g_mc.state = c.card;
    if (c.card_owns) g_sio.active_device = SIO_DEVICE_CARD;
    interrupts_set_cycles_since_vblank(c.due ? kPeriod : 0);
    run_block(500);
    psx_write_half(SIO_BASE + SIO_REG_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT);
    if (c.byte) psx_write_byte(SIO_BASE + SIO_REG_DATA, 0);
    g_plp_cycle_diag = 1;
    uint64_t services = g_plp_svc_calls;
    if (c.lag) {
      run_block(100);
      psx_read_word(0x1F801070u);  // a poll: the horizon, with the devices left where they are
      services = g_plp_svc_calls;
      run_block(200);
    }
    EXPECT_EQ(psx_devices_cycles_to_event_on(c.lines, 0, c.port_status), c.expected);
    if (c.lag) EXPECT_EQ(g_plp_svc_calls, services) << "the devices were left behind";
    g_plp_cycle_diag = 0;
  }
  sio_init();
  g_mc = McSlotState{};
  interrupts_init();
}

// A read of a register the busy-wait skip can stand in for sends the next interrupt check to
// the full one, where the skip watches; the port's status only while a read of it changes
// nothing else, not while /ACK shows for its last read or two.
TEST_F(BusTest, PollReadsTheSkipCanStandInForAskForTheFullCheck) {
  static const struct {
    const char* name;
    uint32_t addr;
    int32_t ack_reads;  // reads for which /ACK still shows
    bool asks;
  } kCases[] = {
      {"interrupt_status", 0x1F801070u, 0, true},
      {"interrupt_mask", 0x1F801074u, 0, true},
      {"port_status", 0x1F801044u, 0, true},
      {"port_status_ack_showing", 0x1F801044u, 2, false},
      {"port_status_ack_last_read", 0x1F801044u, 1, false},
      {"gpu_status", 0x1F801814u, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sio_init();
    g_sio.ack_visible_reads = c.ack_reads;
    g_psx_irq_gate &= (uint8_t)~PSX_IRQ_GATE_POLL;
    psx_read_half(c.addr);
    EXPECT_EQ((g_psx_irq_gate & PSX_IRQ_GATE_POLL) != 0, c.asks);
  }
  g_psx_irq_gate &= (uint8_t)~PSX_IRQ_GATE_POLL;
  sio_init();
}
