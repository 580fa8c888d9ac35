#include "runtime/timers.h"

#include <stdio.h>

#include "debug/event_ring.h"
#include "runtime/interrupts.h"

struct TimerRecord {
  uint16_t count;
  uint32_t mode;
  uint16_t target;
  uint32_t toggle;
};

static TimerRecord timers[3];
static uint32_t timer_frac[3];
static const uint32_t timer_irq[3] = {4, 5, 6};
uint64_t g_timer_irq_fired[3];

static const uint32_t MODE_RESET_AT_TARGET = 1u << 3;
static const uint32_t MODE_IRQ_TARGET = 1u << 4;
static const uint32_t MODE_IRQ_WRAP = 1u << 5;
static const uint32_t MODE_REPEAT = 1u << 6;
static const uint32_t MODE_TOGGLE = 1u << 7;
static const uint32_t MODE_CLOCK_0_1 = 1u << 8;
static const uint32_t MODE_CLOCK_2 = 1u << 9;
static const uint32_t MODE_NO_IRQ = 1u << 10;
static const uint32_t MODE_REACHED_TARGET = 1u << 11;
static const uint32_t MODE_REACHED_WRAP = 1u << 12;
static const uint32_t MODE_ALL_BITS = 0x1FFFu;

static const uint32_t DOT_CLOCK_CYCLES = 5;
static const uint32_t HBLANK_CYCLES = 2146;
static const uint32_t SYSCLOCK_8_CYCLES = 8;

// The counters' own clock: the cycles the device service has given them (s_given), of which
// the first s_stepped are applied to the counts; the rest are owed. They are kept owed only
// while s_given stays short of s_event_at, the position at which the first counter reaches
// its target or wraps (with or without an interrupt; 0 while unknown), so applying them later
// in one piece reaches no event and ends exactly where applying them slice by slice would
// have: a count only grows by its ticks, and the ticks of a + b cycles on a divided clock are
// those of a, then those of b from the fraction a left. Everything that looks at or changes
// the counters applies them first.
static uint64_t s_given = 0;
static uint64_t s_stepped = 0;
static uint64_t s_event_at = 0;

// Position of the next interrupt of any counter (all lines), kept between calls (IRQ_NONE: no
// counter is armed): a slice that reaches no counter's target or wrap leaves every armed
// counter's next interrupt where it was on the counters' clock. Anything else that can move
// it (a register write, a state load, an event in a slice) drops the kept value and the next
// query works it out afresh.
static const uint64_t IRQ_NONE = ~0ull;
static bool s_irq_known = false;
static uint64_t s_irq_at = IRQ_NONE;

static inline void forget_events(void) {
  s_event_at = 0;
  s_irq_known = false;
  psx_devices_horizon_moved();
}

static void settle(void);

// CPU cycles per tick of the counter's clock source under `mode`; 1 is the system clock.
static uint32_t cycles_per_tick(uint32_t i, uint32_t mode) {
  if (i == 0 && (mode & MODE_CLOCK_0_1)) return DOT_CLOCK_CYCLES;
  if (i == 1 && (mode & MODE_CLOCK_0_1)) return HBLANK_CYCLES;
  if (i == 2 && (mode & MODE_CLOCK_2)) return SYSCLOCK_8_CYCLES;
  return 1;
}

void timers_init(void) {
  for (uint32_t i = 0; i < 3; ++i) {
    timers[i] = TimerRecord{};
    timer_frac[i] = 0;
    g_timer_irq_fired[i] = 0;  // counted from power-on, as the VBlank's raises are
  }
  s_given = s_stepped = 0;
  forget_events();
}

// Counter and register offset of a guest address inside the block; false outside it.
static bool decode(uint32_t addr, uint32_t* counter, uint32_t* offset) {
  if (addr < 0x1F801100u || addr > 0x1F80112Fu) return false;
  *counter = (addr - 0x1F801100u) >> 4;
  *offset = addr & 0xFu;
  return true;
}

uint32_t timers_read(uint32_t addr) {
  uint32_t i, off;
  if (!decode(addr, &i, &off)) return 0;
  settle();
  TimerRecord& t = timers[i];
  switch (off) {
    case 0: return t.count;
    case 4: {
      uint32_t m = t.mode;
      t.mode &= ~(MODE_REACHED_TARGET | MODE_REACHED_WRAP);
      return m;
    }
    case 8: return t.target;
    default: return 0;
  }
}

void timers_write(uint32_t addr, uint32_t value) {
  uint32_t i, off;
  if (!decode(addr, &i, &off)) return;
  settle();
  TimerRecord& t = timers[i];
  switch (off) {
    case 0: t.count = (uint16_t)value; break;
    case 4:
      t.mode = (value & 0x3FFu) | MODE_NO_IRQ;
      t.count = 0;
      t.toggle = 0;
      timer_frac[i] = 0;
      event_ring_record_aux(9, (int)(0x18 + i), t.target);
      break;
    case 8: t.target = (uint16_t)value; break;
    default: break;
  }
  forget_events();
}

static void request_irq(uint32_t i) {
  TimerRecord& t = timers[i];
  ++g_timer_irq_fired[i];
  if (!(t.mode & MODE_TOGGLE)) {
    t.mode &= ~MODE_NO_IRQ;
    psx_irq_raise(timer_irq[i], i);
    t.mode |= MODE_NO_IRQ;
  } else {
    t.toggle ^= 1u;
    if (t.toggle) {
      t.mode &= ~MODE_NO_IRQ;
      psx_irq_raise(timer_irq[i], i);
    } else {
      t.mode |= MODE_NO_IRQ;
    }
  }
  if (!(t.mode & MODE_REPEAT)) t.mode &= ~(MODE_IRQ_TARGET | MODE_IRQ_WRAP | MODE_REPEAT);
  event_ring_record_aux(10, (int)(0x18 + i), t.count);
}

// Ticks to the target (a full period when the count sits on it) and to the wrap.
static uint32_t ticks_to_target(const TimerRecord& t) {
  uint32_t d = (uint32_t)(t.target - t.count) & 0xFFFFu;
  return d ? d : 0x10000u;
}
static uint32_t ticks_to_wrap(const TimerRecord& t) { return 0x10000u - t.count; }


// Ticks that `cycles` more cycles make on counter i's clock, carrying the fraction. The
// divisors are constants, so each divide is a multiply.
static inline uint32_t clock_ticks(uint32_t i, uint32_t per_tick, uint32_t cycles) {
  const uint32_t f = timer_frac[i];
  if (f < per_tick && cycles < per_tick - f) {  // the usual short slice on a divided clock: no tick
    timer_frac[i] = f + cycles;
    return 0;
  }
  const uint64_t acc = (uint64_t)f + cycles;
  uint64_t q;
  switch (per_tick) {
    case DOT_CLOCK_CYCLES: q = acc / DOT_CLOCK_CYCLES; break;
    case HBLANK_CYCLES: q = acc / HBLANK_CYCLES; break;
    case SYSCLOCK_8_CYCLES: q = acc / SYSCLOCK_8_CYCLES; break;
    default: q = acc / per_tick; break;
  }
  timer_frac[i] = (uint32_t)(acc - q * per_tick);
  return (uint32_t)q;
}

// Steps every counter by `cycles`; true when any reached its target or wrapped.
static bool step_counters(uint32_t cycles) {
  bool event = false;
  for (uint32_t i = 0; i < 3; ++i) {
    TimerRecord& t = timers[i];
    uint32_t per_tick = cycles_per_tick(i, t.mode);
    uint32_t ticks = per_tick == 1 ? cycles : clock_ticks(i, per_tick, cycles);
    if (ticks == 0) continue;
    uint32_t d_target = ticks_to_target(t);
    uint32_t d_wrap = ticks_to_wrap(t);
    if (ticks < d_target && ticks < d_wrap) {  // short of both: only the count moves
      t.count = (uint16_t)(t.count + ticks);
      continue;
    }
    event = true;
    while (ticks > 0) {
      d_target = ticks_to_target(t);
      d_wrap = ticks_to_wrap(t);
      uint32_t step = ticks < d_target ? ticks : d_target;
      if (d_wrap < step) step = d_wrap;
      uint32_t sum = (uint32_t)t.count + step;
      t.count = (uint16_t)sum;
      if (step == d_target) {
        t.mode |= MODE_REACHED_TARGET;
        if (t.mode & MODE_IRQ_TARGET) request_irq(i);
        if (t.mode & MODE_RESET_AT_TARGET) t.count = 0;
      }
      if (sum > 0xFFFFu) {
        t.mode |= MODE_REACHED_WRAP;
        if (t.mode & MODE_IRQ_WRAP) request_irq(i);
      }
      ticks -= step;
    }
  }
  return event;
}

// Cycles until the first counter reaches its target or wraps: its ticks to the nearer of
// the two times its divisor, less the fraction already counted (at least 1).
static uint32_t cycles_to_any_event(void) {
  uint32_t best = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < 3; ++i) {
    const TimerRecord& t = timers[i];
    uint32_t d = ticks_to_target(t);
    const uint32_t w = ticks_to_wrap(t);
    if (w < d) d = w;
    const uint32_t c = d * cycles_per_tick(i, t.mode) - timer_frac[i];  // at most 0x10000 x 2,146
    if (c < best) best = c;
  }
  return best;
}

static void settle(void) {
  if (s_given == s_stepped) return;
  const uint32_t n = (uint32_t)(s_given - s_stepped);  // short of s_event_at: below 2^32
  s_stepped = s_given;
  step_counters(n);  // reaches no event
}

static __attribute__((noinline)) void advance_to_event(uint32_t cycles) {
  settle();
  s_given += cycles;
  s_stepped = s_given;
  if (step_counters(cycles)) s_irq_known = false;
  s_event_at = s_given + cycles_to_any_event();
}

void timers_advance(uint32_t cycles) {
  // Mostly the slice stays short of every counter's next event: it is only owed.
  const uint64_t to = s_given + cycles;
  if (to < s_event_at)
    s_given = to;
  else if (cycles)
    advance_to_event(cycles);
}

static uint32_t horizon_for(uint32_t mask) {
  uint32_t best = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < 3; ++i) {
    const TimerRecord& t = timers[i];
    if (!(mask & (1u << (4 + i)))) continue;
    if (!(t.mode & (MODE_IRQ_TARGET | MODE_IRQ_WRAP))) continue;
    uint32_t d = (t.mode & MODE_IRQ_TARGET) ? ticks_to_target(t) : 0xFFFFFFFFu;
    if (t.mode & MODE_IRQ_WRAP) {
      uint32_t w = ticks_to_wrap(t);
      if (w < d) d = w;
    }
    uint32_t c = d * cycles_per_tick(i, t.mode);  // at most 0x10000 x 2,146: fits
    uint32_t candidate = c > timer_frac[i] ? c - timer_frac[i] : 0;
    if (candidate < best) best = candidate;
  }
  return best;
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
  const uint32_t all = 7u << 4;
  if ((mask & all) != all) {
    settle();
    return horizon_for(mask);
  }
  if (!s_irq_known) {
    settle();
    const uint32_t h = horizon_for(all);  // at most 0x10000 x 2,146 when there is one
    s_irq_at = h == 0xFFFFFFFFu ? IRQ_NONE : s_given + h;
    s_irq_known = true;
  }
  return s_irq_at == IRQ_NONE ? 0xFFFFFFFFu : (uint32_t)(s_irq_at - s_given);
}

void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t toggle[3],
                         uint32_t frac[3]) {
  settle();
  for (uint32_t i = 0; i < 3; ++i) {
    count[i] = timers[i].count;
    mode[i] = timers[i].mode;
    target[i] = timers[i].target;
    toggle[i] = timers[i].toggle;
    frac[i] = timer_frac[i];
  }
}

// The counters only ever hold modes made of the written bits 0..10 and the flags 11 and 12;
// a toggle state of 0 or 1 that only toggle mode moves, and with it the inverted request
// bit; and a fraction below the clock divisor (0 on the system clock).
static const char* snapshot_fault(const uint32_t mode[3], const uint32_t toggle[3], const uint32_t frac[3],
                                  uint32_t* which) {
  for (uint32_t i = 0; i < 3; ++i) {
    *which = i;
    if (mode[i] & ~MODE_ALL_BITS) return "mode has bits above 12";
    if (toggle[i] > 1) return "toggle state is not 0 or 1";
    if (mode[i] & MODE_TOGGLE) {
      if (((mode[i] & MODE_NO_IRQ) != 0) == (toggle[i] != 0))
        return "request bit disagrees with the toggle state";
    } else if (toggle[i] != 0) {
      return "toggle state set outside toggle mode";
    }
    if (frac[i] >= cycles_per_tick(i, mode[i])) return "clock fraction not below its divisor";
  }
  return nullptr;
}

int timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                        const uint32_t toggle[3], const uint32_t frac[3]) {
  uint32_t which = 0;
  if (const char* fault = snapshot_fault(mode, toggle, frac, &which)) {
    fprintf(stderr, "psxtrelvik: root-counter state refused: counter %u %s\n", which, fault);
    return 0;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    timers[i].count = count[i];
    timers[i].mode = mode[i];
    timers[i].target = target[i];
    timers[i].toggle = toggle[i];
    timer_frac[i] = frac[i];
  }
  s_stepped = s_given;  // what was owed belonged to the state replaced
  forget_events();
  return 1;
}

static void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t* p, uint32_t v) {
  for (int b = 0; b < 4; ++b) p[b] = (uint8_t)(v >> (8 * b));
}
static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void timers_save_section(uint8_t out[TIMERS_SECTION_BYTES]) {
  uint16_t count[3], target[3];
  uint32_t mode[3], toggle[3], frac[3];
  timers_get_snapshot(count, mode, target, toggle, frac);
  for (uint32_t i = 0; i < 3; ++i) {
    put16(out + 0 + 2 * i, count[i]);
    put32(out + 6 + 4 * i, mode[i]);
    put16(out + 18 + 2 * i, target[i]);
    put32(out + 24 + 4 * i, toggle[i]);
    put32(out + 36 + 4 * i, frac[i]);
  }
}

int timers_load_section(const uint8_t* data, size_t size) {
  if (data == nullptr || size != TIMERS_SECTION_BYTES) {
    fprintf(stderr, "psxtrelvik: root-counter section of %zu bytes refused (expected %u)\n",
            data ? size : (size_t)0, TIMERS_SECTION_BYTES);
    return 0;
  }
  uint16_t count[3], target[3];
  uint32_t mode[3], toggle[3], frac[3];
  for (uint32_t i = 0; i < 3; ++i) {
    count[i] = get16(data + 0 + 2 * i);
    mode[i] = get32(data + 6 + 4 * i);
    target[i] = get16(data + 18 + 2 * i);
    toggle[i] = get32(data + 24 + 4 * i);
    frac[i] = get32(data + 36 + 4 * i);
  }
  return timers_set_snapshot(count, mode, target, toggle, frac);
}

void timers_get_debug(uint32_t index, int16_t* count, int16_t* target, int32_t* mode, uint64_t* fired) {
  if (index > 2) return;
  settle();
  if (count) *count = (int16_t)timers[index].count;
  if (target) *target = (int16_t)timers[index].target;
  if (mode) *mode = (int32_t)timers[index].mode;
  if (fired) *fired = g_timer_irq_fired[index];
}
