// The device trace. Its ring is 32 MiB and only an armed chase fills it, so it is allocated on
// the first record; until then it reads back empty.
#include "debug/device_trace.h"

#include <stdlib.h>
#include <string.h>

#include "debug/parity_trace.h"

namespace {
// The size is a power of two, so masking a sequence number gives its slot: record 1,048,576 lands
// in slot 0, over the oldest one.
constexpr uint32_t k_mask = DEVICE_TRACE_RING_SIZE - 1;
DeviceTraceRecord* s_ring = nullptr;
uint64_t s_count = 0;
int32_t s_armed = 0;
}  // namespace

void device_trace_arm(int on) {
  s_armed = on != 0;
}

void device_trace_reset(void) {
  if (s_ring) {
    // Slots fill from 0 upwards, so clearing min(count, size) of them reaches each slot written
    // since the last reset.
    const uint64_t used = s_count < DEVICE_TRACE_RING_SIZE ? s_count : DEVICE_TRACE_RING_SIZE;
    memset(s_ring, 0, used * sizeof(DeviceTraceRecord));
  }
  s_count = 0;
}

int device_trace_is_armed(void) {
  return s_armed;
}
uint64_t device_trace_total(void) {
  return s_count;
}

void device_trace_note(uint32_t source, uint32_t detail) {
  if (!s_armed) return;
  if (!s_ring)
    s_ring =
        static_cast<DeviceTraceRecord*>(calloc(DEVICE_TRACE_RING_SIZE, sizeof(DeviceTraceRecord)));
  // A failed allocation drops the event without counting it, and the next event tries to allocate
  // again.
  if (!s_ring) return;
  DeviceTraceRecord& r = s_ring[s_count & k_mask];
  r.seq = s_count;
  r.cycle = parity_host_cycle();
  r.frame = parity_host_frame();
  r.source = source;
  r.detail = detail;
  ++s_count;
}

uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t n) {
  if (!s_ring || !out || n == 0 || s_count == 0) return 0;
  uint64_t take = n;
  if (take > s_count) take = s_count;
  if (take > DEVICE_TRACE_RING_SIZE) take = DEVICE_TRACE_RING_SIZE;
  // With 1,048,586 events recorded and n = 4, first is 1,048,582 and the loop copies slots 6 to 9.
  const uint64_t first = s_count - take;
  for (uint64_t i = 0; i < take; ++i) out[i] = s_ring[(first + i) & k_mask];
  return (uint32_t)take;
}

const char* device_source_str(uint32_t source) {
  // Indexed by interrupt bit number, so the order must stay; a source of 11 or more gives "?".
  static const char* const k_names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                        "timer2", "sio0", "sio1",  "spu", "pio"};
  return source < sizeof(k_names) / sizeof(k_names[0]) ? k_names[source] : "?";
}
