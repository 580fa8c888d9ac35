// Helpers of the controller-port tests: register access, time stepped the way the device
// service steps it (slices that never cross the port's next event), whole exchanges.
#pragma once

#include <stdint.h>

#include <vector>

#include "devices/sio.h"

namespace sio_test {

// Power-on port with both card slots empty, I_STAT clear.
void reset(void);

uint16_t stat(void);  // a status read (counts as one of the /ACK's visible reads)
void ctrl(uint16_t v);
void data(uint8_t b);
uint8_t rx(void);

// Advances the port by n cycles in slices bounded by sio_cycles_to_irq.
void run(uint32_t n);

// Transmit enabled, select asserted, /ACK interrupt on, the given port.
inline constexpr uint16_t k_select = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_EN;
void select(int port);
void deselect(void);

struct Byte {
  uint8_t reply;
  bool ack;  // the device acknowledged (the /ACK arrived)
};

// One byte: written, shifted, read back; then waits out the /ACK time and notes whether it
// came. Acknowledges STAT and I_STAT afterwards, as a driver does.
Byte exchange(uint8_t out);
// A whole select period on `port`: select, every byte, deselect.
std::vector<Byte> transaction(int port, const std::vector<uint8_t>& out);
std::vector<uint8_t> replies(const std::vector<Byte>& bytes);

}  // namespace sio_test
