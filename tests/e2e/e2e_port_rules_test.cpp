// The controller port as the console has it: after power-on its receive flag stays low until
// the data register has been read once; its interrupt flag (JOY_STAT bit 9) cannot be cleared
// while a device still holds /ACK low, and clearing it before I_STAT's edge-triggered bit 7
// can lose the next /ACK; the receive FIFO keeps each reply until it is read, so
// a byte written before the previous reply was read leaves the replies one behind; and a
// device drops its packet when the select line goes high while it still expects bytes. Our
// port model is kinder on each point, so a guest that breaks one still reads its pad and card
// here and nothing on a faithful console. This test watches every access to the port's
// registers and holds our own guest code (the BIOS's pad and card exchanges under the demo,
// and the BIOS's screens) to the rules; a fixture program that breaks each one once shows
// that the watch sees exactly those.
//
// The watch sits in this test alone: the linker hands the port's register functions to the
// wrappers below (-Wl,--wrap), the program itself is unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "e2e_harness.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t k_data = SIO_BASE + SIO_REG_DATA;
constexpr uint32_t k_stat = SIO_BASE + SIO_REG_STAT;
constexpr uint32_t k_ctrl = SIO_BASE + SIO_REG_CTRL;

enum Rule {
  k_rx_before_first_read,
  k_irq_clear_while_ack_low,
  k_irq_clear_before_istat,
  k_write_over_unread_reply,
  k_deselect_inside_packet,
  k_rules
};

const char* const k_rule_text[k_rules] = {
    "reply read on the receive flag before any read of the data register since reset",
    "interrupt flag cleared (JOY_CTRL bit 4) while /ACK is low",
    "interrupt flag cleared (JOY_CTRL bit 4) before I_STAT's bit 7",
    "byte written before the previous reply was read",
    "select line dropped inside a transaction",
};

struct Watch {
  bool data_read = false;       // the data register was read since reset
  bool rx_seen = false;         // the last port access was a status read showing the receive flag
  bool reply_unread = false;    // a byte went out and its reply has not been read
  uint32_t bytes_selected = 0;  // bytes written since the select line went low
  uint32_t irqs_at_write = 0;   // the port's interrupts raised so far, at the last byte written
  uint64_t vblank = 0;
  uint64_t card_reads_at_reset = 0;
  uint64_t bytes = 0, replies = 0, packets = 0;
  int count[k_rules] = {};
  std::vector<std::string> faults;
};

Watch s_watch;

std::string hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

void fault(Rule rule, const std::string& detail) {
  ++s_watch.count[rule];
  if (s_watch.faults.size() < 64)
    s_watch.faults.push_back("vblank " + std::to_string(s_watch.vblank) + ": " + k_rule_text[rule] +
                             " (" + detail + ")");
}

uint32_t port_irqs() {
  return sio_get_irq_ring(nullptr, nullptr);
}

// Why the device still expects bytes, or null when the packet is over.
const char* packet_open() {
  SioPaceState pace;
  sio_get_pace_state(&pace);
  if (pace.v[2] || pace.v[4]) return "a byte is still shifting";
  if (pace.v[5]) return "the device's /ACK is still due";
  if (s_watch.bytes_selected && port_irqs() != s_watch.irqs_at_write)
    return "the device acknowledged the last byte and waits for the next";
  return nullptr;
}

void on_data_write(uint32_t byte) {
  Watch& w = s_watch;
  ++w.bytes;
  if (w.reply_unread) fault(k_write_over_unread_reply, "byte " + hex(byte & 0xFF));
  w.reply_unread = true;
  ++w.bytes_selected;
  w.irqs_at_write = port_irqs();
}

void on_ctrl_write(uint32_t value) {
  Watch& w = s_watch;
  const uint16_t old = sio_peek_ctrl();
  if ((value & SIO_CTRL_ACK) && (sio_peek_stat() & SIO_STAT_ACK))
    fault(k_irq_clear_while_ack_low, "JOY_CTRL " + hex(value));
  // Interrupt 7 is edge-triggered: a flag cleared first can rise again before I_STAT's bit
  // goes, and I_STAT then never shows it.
  if ((value & SIO_CTRL_ACK) && (sio_peek_stat() & SIO_STAT_IRQ) && (i_stat & (1u << SIO_IRQ_LINE)))
    fault(k_irq_clear_before_istat, "JOY_CTRL " + hex(value));
  const bool was_selected = old & SIO_CTRL_SELECT, selected = value & SIO_CTRL_SELECT;
  if (was_selected && !selected) {
    if (const char* why = packet_open())
      fault(k_deselect_inside_packet,
            std::string(why) + ", " + std::to_string(w.bytes_selected) + " bytes into it");
  }
  if (was_selected != selected) {
    w.bytes_selected = 0;
    w.packets += selected;
  }
}

void on_data_read() {
  Watch& w = s_watch;
  ++w.replies;
  if (!w.data_read && w.rx_seen) fault(k_rx_before_first_read, "JOY_DATA");
  w.data_read = true;
  w.reply_unread = false;
}

}  // namespace

// The wrapped register functions (their C++ names as the linker sees them).
extern "C" {
void __real__Z8sio_initv(void);
uint32_t __real__Z8sio_readj(uint32_t addr);
void __real__Z9sio_writejjj(uint32_t addr, uint32_t value, uint32_t width);

// Power-on: the receive flag waits for the first read again.
void __wrap__Z8sio_initv(void) {
  __real__Z8sio_initv();
  s_watch.data_read = s_watch.rx_seen = s_watch.reply_unread = false;
  s_watch.bytes_selected = 0;
  s_watch.card_reads_at_reset = sio_get_mc_read_done();
}

uint32_t __wrap__Z8sio_readj(uint32_t addr) {
  if (addr == k_data) on_data_read();
  const uint32_t v = __real__Z8sio_readj(addr);
  s_watch.rx_seen = addr == k_stat && (v & SIO_STAT_RX_READY);
  return v;
}

void __wrap__Z9sio_writejjj(uint32_t addr, uint32_t value, uint32_t width) {
  s_watch.rx_seen = false;
  if (addr == k_data) on_data_write(value);
  if (addr == k_ctrl) on_ctrl_write(value & 0xFFFF);
  __real__Z9sio_writejjj(addr, value, width);
}
}

namespace {

using namespace test_machine;

using e2e::listed;

// Player 1 holds RIGHT all the time, set as the front end sets the pad every VBlank.
void hold_right(uint64_t vblank) {
  s_watch.vblank = vblank;
  sio_set_pad_state_slot(0, (uint16_t)~PAD_BTN_RIGHT);
}

// Our own guest code: the demo from reset (the BIOS's boot, the demo's boot count read from
// and written to card 1, then 1,800 frames of pad polls with a direction held), and a disc
// with nothing to boot (the BIOS's message screen).
TEST(PortRules, OurGuestCodeKeepsThem) {
  for (const e2e::OwnCodeRun& c : e2e::own_code_runs(NO_BOOT_DISC)) {
    SCOPED_TRACE(c.name);
    s_watch = Watch{};
    e2e::set_frame_hook(hold_right);
    CPUState ctx;
    const e2e::DiscRunResult r = e2e::run_disc(&ctx, c.how);
    e2e::set_frame_hook(nullptr);
    ASSERT_TRUE(r.booted);
    if (c.demo) {
      ASSERT_TRUE(r.game_started);
      EXPECT_EQ(r.frames, c.how.frames);
      EXPECT_GT(sio_get_mc_read_done(), s_watch.card_reads_at_reset) << "the demo read card 1";
      EXPECT_GE(s_watch.packets, 2u * c.how.frames) << "both ports polled every frame";
      EXPECT_GT(s_watch.replies, s_watch.packets);
    }
    for (int rule = 0; rule < k_rules; ++rule)
      EXPECT_EQ(s_watch.count[rule], 0) << k_rule_text[rule];
    EXPECT_TRUE(s_watch.faults.empty()) << listed(s_watch.faults);
  }
}

void plug_pad(void) {
  sio_set_pad_connected(0, 1);
}

// The fixture breaks each rule once in one packet, then polls the pad the console's way.
TEST(PortRules, TheWatchSeesAProgramBreakingThem) {
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(RULES_BROKEN_EXE), &exe));
  s_watch = Watch{};
  set_boot_hook(plug_pad);
  CPUState ctx;
  const Report rep = run_bare(&ctx, BIOS_IMAGE, exe, GameCode::Interpreted);
  set_boot_hook(nullptr);
  ASSERT_TRUE(rep.done);
  EXPECT_EQ(rep.result, RESULT_PASS) << std::hex << rep.result;
  EXPECT_EQ(rep.data[0], 0xFFFF5A41u) << std::hex << rep.data[0];
  for (int rule = 0; rule < k_rules; ++rule)
    EXPECT_EQ(s_watch.count[rule], 1) << k_rule_text[rule] << "\n" << listed(s_watch.faults);
  EXPECT_EQ(s_watch.faults.size(), size_t(k_rules)) << listed(s_watch.faults);
}

}  // namespace
