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

}  // namespace
