// The synchronous pad option (PSX_SIO_PAD_SYNC_RX=1): pad bytes are answered at the data
// write itself and only the /ACK is timed, 1,258 cycles later. The switch is read once, so
// this binary turns it on before its first register access.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "devices/sio.h"
#include "devices/sio_state.h"
#include "runtime/memory.h"
#include "sio_test_util.h"

namespace {

using namespace sio_test;

TEST(SioSync, PadBytesAnswerAtOnceAndTheAckComesLater) {
  setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
  reset();
  sio_connect_pad(0);
  select(0);
  data(0x01);
  EXPECT_EQ(g_sio.shift_active, 0) << "nothing shifts";
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);
  EXPECT_NE(sio_peek_stat() & SIO_STAT_RX_READY, 0);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK), 0);
  EXPECT_EQ(sio_cycles_to_irq(0xFF), (uint32_t)(SIO_BYTE_CYCLES + SIO_ACK_DELAY));
  run(SIO_BYTE_CYCLES + SIO_ACK_DELAY - 1);
  EXPECT_EQ(i_stat & (1u << SIO_IRQ_LINE), 0u);
  run(1);
  EXPECT_NE(i_stat & (1u << SIO_IRQ_LINE), 0u);
  EXPECT_NE(sio_peek_stat() & SIO_STAT_ACK, 0);
  ctrl(k_select | SIO_CTRL_ACK);
  data(0x42);
  EXPECT_EQ(rx(), PAD_ID_DIGITAL);
  // A byte for nobody is still timed.
  deselect();
  select(0);
  data(0x81);
  EXPECT_EQ(g_sio.shift_active, 1);
}

// Each byte the pad answers at once is counted on the audit record of the device active
// after it: /ACK scheduled, a reply without /ACK, or an /ACK whose interrupt is disabled.
TEST(SioSync, ArmAuditCountsEveryImmediateByte) {
  setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
  reset();
  sio_connect_pad(0);
  uint32_t before[21];
  sio_get_card_arm_audit(before);
  select(0);
  data(0x01);  // /ACK scheduled
  run(SIO_BYTE_CYCLES + SIO_ACK_DELAY);
  // The /ACK interrupt off from here; each byte's /ACK acknowledged as a driver does.
  const uint16_t no_irq = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK;
  for (uint8_t b : {0x42, 0x00, 0x00, 0x00}) {  // the poll's last byte has no /ACK
    ctrl(no_irq);
    data(b);
  }
  uint32_t after[21];
  sio_get_card_arm_audit(after);
  const uint32_t* pad = after + 7;
  EXPECT_EQ(pad[0] - before[7], 5u) << "bytes";
  EXPECT_EQ(pad[1] - before[8], 1u) << "/ACK scheduled";
  EXPECT_EQ(pad[2] - before[9], 1u) << "replies without /ACK";
  EXPECT_EQ(pad[3] - before[10], 3u) << "/ACK interrupt disabled";
  EXPECT_EQ(pad[4], (uint32_t)(SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK));
  EXPECT_EQ(after[0], before[0]) << "nothing on the card's record";
}

}  // namespace
