// The card data-write watch. The check runs inside every raw RAM write, so while disarmed it is
// one flag test.
#include "debug/card_data_writes.h"

#include <string.h>

#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

// Arming stores one wanted byte with its card context and raises this flag; the header's inline
// check then passes writes on until one matches, which fills the next ring slot and disarms. Each
// arm thus yields at most one record.
int32_t g_card_data_writes_armed = 0;

namespace {
CardDataWrite s_ring[k_card_data_writes_capacity];
uint32_t s_head = 0;
uint64_t s_count = 0;

struct Arm {
  int32_t armed;
  uint8_t value;
  uint16_t state;
  uint8_t index;
  uint8_t slot;
};
Arm s_arm = {};
}  // namespace

void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t index, uint8_t slot) {
  s_arm = Arm{1, value, state, index, slot};
  g_card_data_writes_armed = 1;
}

int card_data_writes_check_armed(uint32_t address, uint32_t value, uint32_t width) {
  // Only the low byte counts: armed with 0x80, a word write of 0x12345680 matches, 0x80123456 does
  // not.
  if (!s_arm.armed || (uint8_t)value != s_arm.value) return 0;
  CardDataWrite& r = s_ring[s_head];
  r.seq = s_count;
  r.cycle = psx_get_cycle_count();
  r.address = address;
  r.store_pc = g_debug_last_store_pc;
  r.function = g_debug_current_func_addr;
  r.value = value;
  r.card_state = s_arm.state;
  r.card_index = s_arm.index;
  r.width = (uint8_t)width;
  r.slot = s_arm.slot;
  s_head = (s_head + 1) % k_card_data_writes_capacity;
  ++s_count;
  s_arm.armed = 0;
  g_card_data_writes_armed = 0;
  return 1;
}

uint32_t card_data_writes_get(CardDataWrite* ring, uint64_t* count, uint32_t* head) {
  // Copies all 4,096 slots in storage order, so `ring` needs that room; once the count exceeds
  // 4,096, the oldest record sits at `head`.
  if (ring) memcpy(ring, s_ring, sizeof(s_ring));
  if (count) *count = s_count;
  if (head) *head = s_head;
  return s_count < k_card_data_writes_capacity ? (uint32_t)s_count : k_card_data_writes_capacity;
}

void card_data_writes_reset(void) {
  memset(s_ring, 0, sizeof(s_ring));
  s_head = 0;
  s_count = 0;
  s_arm = Arm{};
  g_card_data_writes_armed = 0;
}
