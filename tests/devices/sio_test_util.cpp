/*
 * Drives the port through register reads and writes and steps its clock from event to event;
 * exchange() builds on data() and run(), and transaction() on select(), exchange() and deselect().
 */
#include "sio_test_util.h"

#include "devices/memcard.h"
#include "runtime/memory.h"

namespace sio_test {

void reset(void) {
  memcard_init(nullptr);  // no card files: both slots empty
  sio_init();
  i_stat = 0;
}

uint16_t stat(void) {
  return (uint16_t)sio_read(SIO_BASE + SIO_REG_STAT);
}
void ctrl(uint16_t v) {
  sio_write(SIO_BASE + SIO_REG_CTRL, v, 2);
}
void data(uint8_t b) {
  sio_write(SIO_BASE + SIO_REG_DATA, b, 1);
}
uint8_t rx(void) {
  return (uint8_t)sio_read(SIO_BASE + SIO_REG_DATA);
}

void run(uint32_t n) {
  while (n > 0) {
    const uint32_t h = sio_cycles_to_irq(0xFF);
    const uint32_t step = h < n ? h : n;
    // One advance handles one event and drops the cycles past it, so 1,258 cycles after a data
    // write go as 1,088 and then 170.
    sio_advance(step);
    n -= step;
  }
}

void select(int port) {
  ctrl((uint16_t)(k_select | (port ? SIO_CTRL_PORT2 : 0)));
}
void deselect(void) {
  ctrl(0);
}

Byte exchange(uint8_t out) {
  Byte b{};
  data(out);
  run(SIO_BYTE_CYCLES);
  b.reply = rx();
  run(SIO_ACK_DELAY);
  b.ack = (sio_peek_stat() & SIO_STAT_ACK) != 0;
  // OR-ed into the current control value so that select survives; the /ACK bit is read before this
  // because the write clears it.
  ctrl((uint16_t)(sio_peek_ctrl() | SIO_CTRL_ACK));
  i_stat = 0;
  return b;
}

std::vector<Byte> transaction(int port, const std::vector<uint8_t>& out) {
  std::vector<Byte> r;
  select(port);
  for (uint8_t b : out) r.push_back(exchange(b));
  deselect();
  return r;
}

std::vector<uint8_t> replies(const std::vector<Byte>& bytes) {
  std::vector<uint8_t> r;
  for (const Byte& b : bytes) r.push_back(b.reply);
  return r;
}

}  // namespace sio_test
