// The controller port's registers, byte timing, /ACK and routing, with a digital pad on
// port 1 (index 0) as the device that answers.
#include <gtest/gtest.h>

#include "devices/sio.h"
#include "devices/sio_state.h"
#include "runtime/memory.h"
#include "sio_test_util.h"

namespace {

using namespace sio_test;

class SioPort : public ::testing::Test {
 protected:
  // The pad is connected after reset because sio_init puts the connected field back to its
  // default, and with that default nobody answers on the bus (the NoPad case below).
  void SetUp() override {
    reset();
    sio_connect_pad(0);
  }
};

TEST_F(SioPort, PowerOnRegisters) {
  EXPECT_EQ(sio_peek_stat(), SIO_STAT_TX_READY | SIO_STAT_TX_DONE);
  EXPECT_EQ(rx(), 0xFF);
  EXPECT_EQ(sio_read(SIO_BASE + SIO_REG_MODE), 0u);
  EXPECT_EQ(sio_read(SIO_BASE + SIO_REG_CTRL), 0u);
  EXPECT_EQ(sio_read(SIO_BASE + SIO_REG_BAUD), 0u);
  EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

// The port is dirtied first, with a finished byte, another in flight, a mode and an analog pad, so
// a field that sio_init left alone would still differ from a value-initialized struct.
TEST_F(SioPort, InitIsComplete) {
  const SioPortState fresh_port{};
  select(0);
  exchange(0x01);
  data(0x42);
  sio_write(SIO_BASE + SIO_REG_MODE, 0x0D, 2);
  sio_set_pad_analog(1, 1, 1, 2, 3, 4);
  sio_init();
  const SioPortState& p = g_sio;
  EXPECT_EQ(p.stat, fresh_port.stat);
  EXPECT_EQ(p.ctrl, fresh_port.ctrl);
  EXPECT_EQ(p.mode, fresh_port.mode);
  EXPECT_EQ(p.shift_active, 0);
  EXPECT_EQ(p.pending_ack, 0);
  EXPECT_EQ(p.active_device, SIO_DEVICE_NONE);
  EXPECT_EQ(p.bus_byte_index, 0u);
  EXPECT_EQ(g_sio_timing_active, 0);
  const SioPadState fresh{};
  const SioPadState& pads = g_sio_pads;
  EXPECT_EQ(pads.connected, fresh.connected);
  EXPECT_EQ(pads.state, fresh.state);
  EXPECT_EQ(pads.active_logical, fresh.active_logical);
  for (int port = 0; port < 2; ++port) {
    EXPECT_EQ(pads.buttons[port], fresh.buttons[port]);
    EXPECT_EQ(pads.analog[port], fresh.analog[port]);
    EXPECT_EQ(pads.in_config[port], fresh.in_config[port]);
    EXPECT_EQ(pads.type_req[port], fresh.type_req[port]);
    EXPECT_EQ(pads.supports_config[port], fresh.supports_config[port]);
    EXPECT_EQ(0, memcmp(pads.stick[port], fresh.stick[port], 4));
    EXPECT_EQ(0, memcmp(pads.rumble_map[port], fresh.rumble_map[port], SIO_PAD_RUMBLE_MAP_LEN));
  }
}

TEST_F(SioPort, ModeAndBaudReadBackAndUnassignedOffsetsReadZero) {
  sio_write(SIO_BASE + SIO_REG_MODE, 0x1234000D, 2);
  sio_write(SIO_BASE + SIO_REG_BAUD, 0x88, 2);
  EXPECT_EQ(sio_read(SIO_BASE + SIO_REG_MODE), 0x000Du);
  EXPECT_EQ(sio_read(SIO_BASE + SIO_REG_BAUD), 0x88u);
  for (uint32_t off : {0x2u, 0x6u, 0xCu, 0x10u, 0x1Eu})
    EXPECT_EQ(sio_read(SIO_BASE + off), 0u) << off;
  sio_write(SIO_BASE + SIO_REG_STAT, 0xFFFF, 2);  // read-only
  EXPECT_EQ(sio_peek_stat(), SIO_STAT_TX_READY | SIO_STAT_TX_DONE);
}

TEST_F(SioPort, DataWriteWithTransmitDisabledIsGated) {
  // Select without SIO_CTRL_TX_ENABLE: the write is counted both as a write and as gated, but it
  // starts no shift, so the status, the receive data and the event horizon stay as they were.
  ctrl(SIO_CTRL_SELECT);
  const uint64_t gated = sio_get_tx_gated(), writes = sio_get_tx_writes();
  const uint16_t st = sio_peek_stat();
  data(0x01);
  EXPECT_EQ(sio_get_tx_gated(), gated + 1);
  EXPECT_EQ(sio_get_tx_writes(), writes + 1);
  EXPECT_EQ(sio_peek_stat(), st);
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);
  EXPECT_EQ(g_sio.shift_active, 0);
  EXPECT_EQ(g_sio_timing_active, 0);
  EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, ByteShiftsForItsCyclesThenReceiveIsReady) {
  select(0);
  data(0x01);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_TX_READY | SIO_STAT_TX_DONE), 0);
  EXPECT_EQ(sio_cycles_to_irq(0xFF), (uint32_t)SIO_BYTE_CYCLES);
  // One cycle short of the end, 1,087 of 1,088, nothing has been received; the single cycle after
  // it completes the byte.
  run(SIO_BYTE_CYCLES - 1);
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_RX_READY, 0);
  run(1);
  EXPECT_NE(sio_peek_stat() & SIO_STAT_RX_READY, 0);
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_ACK, 0) << "/ACK is low until it arrives";
  EXPECT_EQ(rx(), 0xFF);
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_RX_READY, 0) << "reading the data clears bit 1";
  // The horizon now points to the next event, the /ACK, which falls 1,088 + 170 = 1,258 cycles
  // after the data write.
  EXPECT_EQ(sio_cycles_to_irq(0xFF), (uint32_t)SIO_ACK_DELAY);
}

// The port holds one byte shifting and one buffered: 0x01 shifts, 0x42 waits, and 0x99 finds no
// room. Slots 9 and 10 are checked as differences, so counts left by earlier tests don't matter.
TEST_F(SioPort, ThirdByteInARowIsDropped) {
  SioPaceState before, ps;
  sio_get_pace_state(&before);
  select(0);
  data(0x01);
  data(0x42);
  data(0x99);
  sio_get_pace_state(&ps);
  EXPECT_EQ(ps.v[4], 1u) << "second byte buffered";
  EXPECT_EQ(ps.v[9], before.v[9] + 1);
  EXPECT_EQ(ps.v[10], before.v[10] + 1) << "third byte dropped while busy";
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_TX_DONE, 0);
  run(SIO_BYTE_CYCLES);
  // The buffered byte shifts now; the first one's reply is waiting.
  EXPECT_EQ(g_sio.shift_active, 1);
  EXPECT_EQ(g_sio.shift_byte, 0x42);
  EXPECT_EQ(g_sio.tx_buffered, 0);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_RX_READY | SIO_STAT_TX_DONE),
            SIO_STAT_RX_READY | SIO_STAT_TX_DONE);
  EXPECT_EQ(rx(), 0xFF);
  run(SIO_BYTE_CYCLES);
  EXPECT_EQ(rx(), PAD_ID_DIGITAL) << "the second byte reached the pad";
  run(SIO_ACK_DELAY);
  data(0x00);
  run(SIO_BYTE_CYCLES);
  EXPECT_EQ(rx(), PAD_ID_HIGH) << "the pad never saw the dropped byte";
}

TEST_F(SioPort, AckVisibleForTwoStatusReadsAndControlBit4ClearsIt) {
  select(0);
  data(0x01);
  run(SIO_BYTE_CYCLES + SIO_ACK_DELAY);
  EXPECT_NE(i_stat & (1u << SIO_IRQ_LINE), 0u);
  // Each stat() is a register read and uses up one of the two reads the /ACK stays visible for, so
  // the third finds it gone; the interrupt bit stays latched until control bit 4 is written.
  EXPECT_NE(stat() & SIO_STAT_ACK, 0);
  EXPECT_NE(stat() & SIO_STAT_ACK, 0);
  EXPECT_EQ(stat() & SIO_STAT_ACK, 0);
  EXPECT_NE(sio_peek_stat() & SIO_STAT_IRQ, 0);

  data(0x42);
  run(SIO_BYTE_CYCLES + SIO_ACK_DELAY);
  EXPECT_NE(sio_peek_stat() & SIO_STAT_ACK, 0);
  // A control write replaces the whole register, so the select bits are repeated; without them the
  // acknowledge would also deselect the port.
  ctrl(k_select | SIO_CTRL_ACK);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_ACK | SIO_STAT_IRQ), 0);
  EXPECT_EQ(stat() & SIO_STAT_ACK, 0);
}

TEST_F(SioPort, AckWithoutInterruptEnableRaisesNoInterrupt) {
  // The same bits as k_select but without SIO_CTRL_ACK_IRQ_EN: the /ACK still shows in the status,
  // but neither the status interrupt bit nor I_STAT is set.
  ctrl(SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT);
  data(0x01);
  run(SIO_BYTE_CYCLES + SIO_ACK_DELAY);
  EXPECT_NE(sio_peek_stat() & SIO_STAT_ACK, 0);
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_IRQ, 0);
  EXPECT_EQ(i_stat & (1u << SIO_IRQ_LINE), 0u);
}

TEST_F(SioPort, PadAckStacksOnAnUnacknowledgedInterrupt) {
  select(0);
  // The line is already up, so I_STAT can't show a second interrupt; irq_seq counts it instead.
  i_stat = 1u << SIO_IRQ_LINE;
  const uint64_t irqs = g_sio_counters.irq_seq;
  data(0x01);
  run(SIO_BYTE_CYCLES + SIO_ACK_DELAY);
  EXPECT_EQ(g_sio_counters.irq_seq, irqs + 1);
  EXPECT_EQ(g_sio.pending_ack, 0);
}

TEST_F(SioPort, OneAdvanceHandlesOneEventAndDropsTheRest) {
  select(0);
  data(0x01);
  // 1,088 - 100 = 988 cycles leave 100 to go. The 5,000 that follow finish the shift and lose the
  // other 4,900 rather than spend them on the /ACK, so a caller that wants exact timing must slice
  // at sio_cycles_to_irq, as run() does.
  sio_advance(SIO_BYTE_CYCLES - 100);
  EXPECT_EQ(g_sio.shift_remaining, 100);
  sio_advance(5000);
  EXPECT_EQ(g_sio.shift_active, 0);
  EXPECT_NE(sio_peek_stat() & SIO_STAT_RX_READY, 0);
  EXPECT_EQ(g_sio.pending_ack, 1);
  EXPECT_EQ(g_sio.ack_remaining, SIO_ACK_DELAY) << "the /ACK keeps its full delay";
  EXPECT_EQ(sio_cycles_to_irq(0xFF), (uint32_t)SIO_ACK_DELAY);
}

TEST_F(SioPort, ShiftAndAckDueTogetherResolveToTheShift) {
  select(0);
  data(0x01);
  run(SIO_BYTE_CYCLES);
  data(0x42);  // shifts 1,088 cycles; the first byte's /ACK is 170 away
  // Setting the pending /ACK to 1,088 by hand makes it fall due in the same advance as the shift.
  // The shift wins, and its completion puts a new /ACK with the full 170 cycles over the old one.
  g_sio.ack_remaining = SIO_BYTE_CYCLES;
  sio_advance(SIO_BYTE_CYCLES);
  EXPECT_EQ(g_sio.shift_active, 0) << "the shift completed";
  EXPECT_EQ(g_sio.pending_ack, 1);
  EXPECT_EQ(g_sio.ack_remaining, SIO_ACK_DELAY) << "the new /ACK replaced the old one";
}

TEST_F(SioPort, HorizonIsNoneWhenTheMaskHidesTheLine) {
  select(0);
  data(0x01);
  // The argument is an interrupt mask: with the port's own bit cleared its events don't count, and
  // with that bit alone set they do.
  EXPECT_EQ(sio_cycles_to_irq(0xFF & ~(1u << SIO_IRQ_LINE)), 0xFFFFFFFFu);
  EXPECT_EQ(sio_cycles_to_irq(1u << SIO_IRQ_LINE), (uint32_t)SIO_BYTE_CYCLES);
}

TEST_F(SioPort, AdvanceCountsCallsAndCallsWithWork) {
  const uint64_t called = sio_get_advance_called(), work = sio_get_advance_with_work();
  // Of the three calls, the one with zero cycles isn't counted, and only the last finds a byte in
  // flight: two more calls, one more with work.
  sio_advance(0);
  sio_advance(10);
  select(0);
  data(0x01);
  sio_advance(10);
  EXPECT_EQ(sio_get_advance_called(), called + 2);
  EXPECT_EQ(sio_get_advance_with_work(), work + 1);
}

TEST_F(SioPort, DisablingTransmitCancelsTheByteInFlight) {
  select(0);
  data(0x01);
  data(0x42);
  // Select stays on and transmit goes off, so the byte in flight and the buffered one are both
  // discarded, yet the bus byte index keeps the 2 it reached from the two data writes.
  ctrl(SIO_CTRL_SELECT);
  EXPECT_EQ(g_sio.shift_active, 0);
  EXPECT_EQ(g_sio.tx_buffered, 0);
  EXPECT_EQ(g_sio_timing_active, 0);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_TX_READY | SIO_STAT_TX_DONE),
            SIO_STAT_TX_READY | SIO_STAT_TX_DONE);
  EXPECT_EQ(g_sio.bus_byte_index, 2u) << "select is still asserted";
}

TEST_F(SioPort, ResetClearsRegistersAndTiming) {
  select(0);
  sio_write(SIO_BASE + SIO_REG_MODE, 0x0D, 2);
  data(0x01);
  ctrl(SIO_CTRL_RESET);
  EXPECT_EQ(sio_peek_stat(), SIO_STAT_TX_READY | SIO_STAT_TX_DONE);
  EXPECT_EQ(sio_peek_ctrl(), 0);
  EXPECT_EQ(sio_read(SIO_BASE + SIO_REG_MODE), 0u);
  EXPECT_EQ(g_sio.shift_active, 0);
  EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(SioPort, DeselectEndsTheExchange) {
  select(0);
  exchange(0x01);
  EXPECT_EQ(g_sio.active_device, SIO_DEVICE_PAD);
  deselect();
  EXPECT_EQ(g_sio.active_device, SIO_DEVICE_NONE);
  EXPECT_EQ(g_sio_pads.state, SIO_PAD_IDLE);
  // A command byte without a new 0x01 reaches nobody.
  select(0);
  const Byte b = exchange(0x42);
  EXPECT_EQ(b.reply, 0xFF);
  EXPECT_FALSE(b.ack);
}

// One transaction and what it must give back. out, reply and ack run in parallel, one entry per
// byte sent, so the three lists need equal lengths.
struct RouteCase {
  const char* name;
  int connected_port;  // -1 none
  int port;
  std::vector<uint8_t> out;
  std::vector<uint8_t> reply;
  std::vector<bool> ack;
};

class SioRouting : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SioRouting, FirstByteChoosesTheDevice) {
  const RouteCase& c = GetParam();
  reset();
  if (c.connected_port >= 0) sio_connect_pad(c.connected_port);
  const std::vector<Byte> got = transaction(c.port, c.out);
  EXPECT_EQ(replies(got), c.reply);
  // Checked with ASSERT because the loop indexes c.ack by the position in got; a shorter list
  // would be read past its end.
  ASSERT_EQ(got.size(), c.ack.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].ack, c.ack[i]) << "byte " << i;
}

// The last argument turns each name into a test name, such as
// Sio/SioRouting.FirstByteChoosesTheDevice/PadOnPort2, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sio, SioRouting,
    ::testing::Values(
        RouteCase{"PadOnPort1", 0, 0, {0x01, 0x42}, {0xFF, PAD_ID_DIGITAL}, {true, true}},
        RouteCase{"PadOnPort2", 1, 1, {0x01, 0x42}, {0xFF, PAD_ID_DIGITAL}, {true, true}},
        RouteCase{"OtherPortEmpty", 0, 1, {0x01, 0x42}, {0xFF, 0xFF}, {false, false}},
        RouteCase{"NoPad", -1, 0, {0x01}, {0xFF}, {false}},
        RouteCase{"UnknownAddress", 0, 0, {0x55, 0x42}, {0xFF, 0xFF}, {false, false}},
        // No memory card answers yet: its probe is not acknowledged, and a pad select on the
        // same select period still reaches the pad.
        RouteCase{"EmptyCardSlot", 0, 0, {0x81, 0x52}, {0xFF, 0xFF}, {false, false}},
        RouteCase{"PadAfterEmptyCardProbe",
                  0,
                  0,
                  {0x81, 0x01, 0x42},
                  {0xFF, 0xFF, PAD_ID_DIGITAL},
                  {false, true, true}}),
    [](const ::testing::TestParamInfo<RouteCase>& i) { return std::string(i.param.name); });

}  // namespace
