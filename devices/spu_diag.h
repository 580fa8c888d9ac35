// The SPU's event ring: key on, key off, voice ends and interrupts, newest last.
#pragma once

#include <stdint.h>

enum SpuEventKind : uint8_t {
  SPU_EV_KEYON = 1,
  SPU_EV_KEYOFF = 2,
  SPU_EV_END_STOP = 3,
  SPU_EV_END_LOOP = 4,
  SPU_EV_IRQ = 5,
};

constexpr uint32_t SPU_EVENT_RING = 1u << 20;  // records

struct SpuEvent {
  uint64_t seq;
  uint32_t frame;  // low 32 bits of the presented-frame counter
  uint8_t kind;    // SpuEventKind
  uint8_t v;       // voice, 0xFF for an interrupt
  uint16_t pitch;
  uint32_t addr;
  uint16_t adsr_lo, adsr_hi, vol_l, vol_r;
};
static_assert(sizeof(SpuEvent) == 32, "SpuEvent is a 32-byte record");

uint64_t spu_event_total(void);
// The n most recent events, oldest first; -> n = min(count, total, ring size).
uint64_t spu_event_get(SpuEvent* out, uint32_t count);
void spu_event_reset(void);
