// The device trace: every interrupt source raised in the interrupt controller, with the guest
// clock and frame. Off until armed; emulation thread only.
#pragma once

#include <stdint.h>

inline constexpr uint32_t DEVICE_TRACE_RING_SIZE = 1048576;

struct DeviceTraceRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t source;  // the I_STAT bit
  uint32_t detail;
};

void device_trace_arm(int on);
// Ring zeroed, count 0; arming kept.
void device_trace_reset(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
void device_trace_note(uint32_t source, uint32_t detail);
// The newest min(n, total, ring size) records, oldest first -> how many were copied.
uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t n);
const char* device_source_str(uint32_t source);
