/*
 * Drives the three 16-bit counters through register writes and timers_advance, then checks their
 * counts, mode flags, request bits in i_stat, distance to the next interrupt and saved state. The
 * Timers fixture resets the runtime before each test, and its setup helper puts one counter into a
 * known state. Parameter tables supply hand-worked cases for events, for the interrupt distance
 * and for damaged save sections. The last part feeds one pseudo-random run of operations to both
 * the runtime and RefCounters, a direct model, and requires them to agree after each step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "runtime/timers.h"

namespace {

constexpr uint32_t kBase = 0x1F801100u;
constexpr uint32_t COUNT = 0, MODE = 4, TARGET = 8;

// CLOCK_0_1 divides only counters 0 and 1 (5 and 2146 cycles a tick) and CLOCK_2 only counter 2 (8
// cycles a tick); on another counter the bit has no effect on speed. NO_IRQ is a level, set while
// no request is pending. The two REACHED bits stay set until the mode is read or written.
constexpr uint32_t RESET_AT_TARGET = 1u << 3, IRQ_TARGET = 1u << 4, IRQ_WRAP = 1u << 5, REPEAT = 1u << 6,
                   TOGGLE = 1u << 7, CLOCK_0_1 = 1u << 8, CLOCK_2 = 1u << 9, NO_IRQ = 1u << 10,
                   REACHED_TARGET = 1u << 11, REACHED_WRAP = 1u << 12;

// Counters sit 0x10 apart, so counter 2's target is 0x1F801100 + 0x20 + 8 = 0x1F801128.
uint32_t reg(uint32_t counter, uint32_t offset) { return kBase + 0x10 * counter + offset; }

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    timers_init();
    // i_stat is a global that the counters only add bits to here, so a bit left by an earlier test
    // would look like a new request.
    i_stat = 0;
    i_mask = 0;
  }

  // The mode must be written first, because a mode write sets the count to zero and would wipe a
  // count written before it.
  void setup_counter(uint32_t i, uint32_t mode, uint32_t target, uint32_t count) {
    timers_write(reg(i, MODE), mode);
    timers_write(reg(i, TARGET), target);
    timers_write(reg(i, COUNT), count);
  }

  // Mode and count without the side effect of a register read.
  uint32_t mode_of(uint32_t i) {
    int32_t m = 0;
    // A timers_read of the mode would clear bits 11 and 12, so the debug getter is used; null
    // skips the outputs that aren't wanted.
    timers_get_debug(i, nullptr, nullptr, &m, nullptr);
    return (uint32_t)m;
  }
  uint16_t count_of(uint32_t i) { return (uint16_t)timers_read(reg(i, COUNT)); }
  // Running total of events whose interrupt bit was enabled, including toggle events that leave
  // i_stat alone. Most tests take the difference from a value read beforehand.
  uint64_t fired(uint32_t i) {
    uint64_t f = 0;
    timers_get_debug(i, nullptr, nullptr, nullptr, &f);
    return f;
  }
};

// A count already equal to its target is a full lap away from it, so target 0 from count 0 is
// 65536 ticks off, not 0. The same tick that reaches it also wraps the count, which sets both
// flags, but only IRQ_TARGET is enabled and so one event fires.
TEST_F(Timers, TargetZeroFiresOnlyWhenTheCountWraps) {
  setup_counter(0, IRQ_TARGET | REPEAT, 0, 0);
  EXPECT_EQ(timers_cycles_to_irq(1u << 4), 65536u);
  uint64_t before = fired(0);
  timers_advance(65535);
  EXPECT_EQ(mode_of(0) & (REACHED_TARGET | REACHED_WRAP), 0u);
  EXPECT_EQ(fired(0) - before, 0u);
  timers_advance(1);
  EXPECT_EQ(mode_of(0) & (REACHED_TARGET | REACHED_WRAP), REACHED_TARGET | REACHED_WRAP);
  EXPECT_EQ(fired(0) - before, 1u);
  EXPECT_EQ(i_stat, 1u << 4);
  EXPECT_EQ(count_of(0), 0u);
  EXPECT_NE(mode_of(0) & NO_IRQ, 0u) << "a pulse leaves the request line high again";
}

// One counter's setup, the slices of cycles to apply in order, and the state expected afterwards.
// Several slices show that a part-finished tick carries over from one call to the next.
struct EventCase {
  const char* name;
  uint32_t counter;
  uint32_t mode;
  uint32_t target;
  uint32_t count;
  std::vector<uint32_t> advances;
  uint16_t count_after;
  uint32_t flags_after;  // bits 11 and 12
  uint64_t fired;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class TimerEvents : public Timers, public ::testing::WithParamInterface<EventCase> {};

TEST_P(TimerEvents, CountsAndRequests) {
  const EventCase& c = GetParam();
  setup_counter(c.counter, c.mode, c.target, c.count);
  uint64_t before = fired(c.counter);
  for (uint32_t n : c.advances) timers_advance(n);
  EXPECT_EQ(count_of(c.counter), c.count_after);
  EXPECT_EQ(mode_of(c.counter) & (REACHED_TARGET | REACHED_WRAP), c.flags_after);
  EXPECT_EQ(fired(c.counter) - before, c.fired);
  // Counter n requests on bit 4 + n. Nothing acknowledges the bit during the case, so two events
  // still leave a single 1.
  EXPECT_EQ((i_stat >> (4 + c.counter)) & 1u, c.fired ? 1u : 0u);
}

// Worked numbers: 250 ticks with a reset at 100 give two events and a count of 50. With target 3,
// 7 ticks are 3 + 3 + 1. At 5 cycles a tick, 12 cycles make 2 ticks and leave 2 cycles over; 2
// more make only 4, so the count stays 2. In the one-shot case the target event at 0x10 uses up
// the interrupt, and the wrap 0xFFF0 ticks later just sets its flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerEvents,
    ::testing::Values(
        EventCase{"ffff_to_target_0_reaches_and_wraps_at_once",
                  0,
                  RESET_AT_TARGET | IRQ_TARGET | REPEAT,
                  0,
                  0xFFFF,
                  {1},
                  0,
                  REACHED_TARGET | REACHED_WRAP,
                  1},
        EventCase{"one_shot_raises_only_the_first_event",
                  1,
                  IRQ_TARGET | IRQ_WRAP,
                  0x10,
                  0,
                  {0x10, 0xFFF0},
                  0,
                  REACHED_TARGET | REACHED_WRAP,
                  1},
        EventCase{"reset_at_target_repeats",
                  2,
                  RESET_AT_TARGET | IRQ_TARGET | REPEAT,
                  100,
                  0,
                  {250},
                  50,
                  REACHED_TARGET,
                  2},
        EventCase{"wrap_before_a_target_behind_the_count",
                  0,
                  IRQ_WRAP | REPEAT,
                  5,
                  0xFFF0,
                  {0x10},
                  0,
                  REACHED_WRAP,
                  1},
        EventCase{
            "no_interrupt_bits_only_flags", 0, RESET_AT_TARGET, 3, 0, {7}, 1, REACHED_TARGET, 0},
        EventCase{"dot_clock_five_cycles_a_tick", 0, CLOCK_0_1, 0, 0, {12, 2}, 2, 0, 0},
        EventCase{"hblank_2146_cycles_a_tick", 1, CLOCK_0_1, 0, 0, {2146 * 3 + 5}, 3, 0, 0},
        EventCase{"counter_2_eighth_clock", 2, CLOCK_2, 0, 0, {8 * 7 + 7}, 7, 0, 0},
        EventCase{"bit_9_is_no_clock_for_counter_0", 0, CLOCK_2, 0, 0, {10}, 10, 0, 0},
        EventCase{"counter_2_ignores_bit_8", 2, CLOCK_0_1, 0, 0, {10}, 10, 0, 0}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

TEST_F(Timers, ToggleModeRaisesOnEveryOtherEvent) {
  setup_counter(1, TOGGLE | RESET_AT_TARGET | IRQ_TARGET | REPEAT, 10, 0);
  std::vector<bool> raised;
  std::vector<bool> request_low;
  for (int event = 0; event < 5; ++event) {
    // Cleared each turn so that bit 5 shows this event alone and not one from an earlier turn.
    i_stat = 0;
    timers_advance(10);
    raised.push_back(i_stat & (1u << 5));
    request_low.push_back(!(mode_of(1) & NO_IRQ));
  }
  EXPECT_EQ(raised, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(request_low, (std::vector<bool>{true, false, true, false, true}));
  // All five events count as fired, though only the first, third and fifth raised the line.
  EXPECT_EQ(fired(1), 5u);
}

TEST_F(Timers, ReadingTheModeClearsItsFlags) {
  setup_counter(0, 0, 2, 0);
  // A full lap from 0 passes target 2 and then wraps, so both flags are set although no interrupt
  // bit is enabled.
  timers_advance(0x10000);
  EXPECT_EQ(timers_read(reg(0, MODE)) & (REACHED_TARGET | REACHED_WRAP), REACHED_TARGET | REACHED_WRAP);
  EXPECT_EQ(timers_read(reg(0, MODE)) & (REACHED_TARGET | REACHED_WRAP), 0u);
  EXPECT_EQ(timers_read(reg(0, MODE)) & NO_IRQ, NO_IRQ) << "a mode write leaves no request pending";
}

TEST_F(Timers, ModeWriteRestartsTheDividedClock) {
  setup_counter(0, CLOCK_0_1, 0, 0);
  // Three of the five cycles of a tick are now held as a fraction. The mode write drops them, so
  // the next tick needs five new cycles: four leave the count at 0 and the fifth makes it 1.
  timers_advance(3);
  timers_write(reg(0, MODE), CLOCK_0_1);
  timers_advance(4);
  EXPECT_EQ(count_of(0), 0u) << "the three cycles before the write are gone";
  timers_advance(1);
  EXPECT_EQ(count_of(0), 1u);
}

TEST_F(Timers, RegistersOutsideTheBlockReadZero) {
  setup_counter(2, IRQ_TARGET, 0x1234, 0x0042);
  EXPECT_EQ(timers_read(reg(2, TARGET)), 0x1234u);
  EXPECT_EQ(timers_read(reg(2, COUNT)), 0x0042u);
  EXPECT_EQ(timers_read(reg(2, 0xC)), 0u);
  // This is the address just past counter 2's block, and the next one is just below counter 0's;
  // neither may alias a real counter.
  EXPECT_EQ(timers_read(0x1F801130u), 0u);
  EXPECT_EQ(timers_read(0x1F8010FCu), 0u);
  timers_write(0x1F801130u, 0xFFFF);
  // Offset 2 falls inside the count's word but names no register, so the write must not reach the
  // count.
  timers_write(reg(2, 2), 0xFFFF);
  EXPECT_EQ(timers_read(reg(2, COUNT)), 0x0042u);
  timers_write(reg(2, TARGET), 0x12345678u);
  EXPECT_EQ(timers_read(reg(2, TARGET)), 0x5678u) << "16-bit registers";
  timers_write(reg(2, MODE), 0xFFFFFFFFu);
  EXPECT_EQ(mode_of(2), 0x7FFu) << "bits 0..9 written, bit 10 set";
}

// mask selects request lines by their i_stat bits, 4 to 6 for counters 0 to 2. A result of
// 0xFFFFFFFF means that no selected counter will interrupt.
struct HorizonCase {
  const char* name;
  uint32_t counter;
  uint32_t mode;
  uint32_t target;
  uint32_t count;
  uint32_t advance;
  uint32_t mask;
  uint32_t cycles;
};

void PrintTo(const HorizonCase& c, std::ostream* os) { *os << c.name; }

class TimerHorizon : public Timers, public ::testing::WithParamInterface<HorizonCase> {};

TEST_P(TimerHorizon, CyclesToTheNextInterrupt) {
  const HorizonCase& c = GetParam();
  // If the mask were ignored, this counter would give 10 and spoil the cases that ask for another
  // line. Cases on counter 0 overwrite it.
  setup_counter(0, IRQ_TARGET | REPEAT, 10, 0);  // a nearer event on counter 0, line 4
  if (c.counter != 0) setup_counter(c.counter, c.mode, c.target, c.count);
  else setup_counter(0, c.mode, c.target, c.count);
  timers_advance(c.advance);
  EXPECT_EQ(timers_cycles_to_irq(c.mask), c.cycles);
}

// The distance is ticks to the nearest enabled event, times cycles a tick, less the fraction
// already counted. Two hblank ticks with 100 cycles gone leave 4292 - 100 = 4192. From 0xFFF0 the
// wrap is 16 ticks away, while target 0x8000 is 0x8010 away, so the wrap wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerHorizon,
    ::testing::Values(
        HorizonCase{"hblank_target_mask_line_5_only", 1, CLOCK_0_1 | IRQ_TARGET, 2, 0, 0, 1u << 5,
                    2 * 2146},
        HorizonCase{"hblank_part_way_through_a_tick", 1, CLOCK_0_1 | IRQ_TARGET, 2, 0, 100, 1u << 5,
                    2 * 2146 - 100},
        HorizonCase{"all_lines_take_the_nearest", 1, CLOCK_0_1 | IRQ_TARGET, 2, 0, 0, 0xFFFFFFFFu,
                    10},
        HorizonCase{"eighth_clock_wrap_only", 2, CLOCK_2 | IRQ_WRAP, 0, 0xFFFE, 0, 1u << 6, 16},
        HorizonCase{"wrap_nearer_than_target", 0, IRQ_TARGET | IRQ_WRAP, 0x8000, 0xFFF0, 0, 1u << 4,
                    16},
        HorizonCase{"dot_clock_target", 0, CLOCK_0_1 | IRQ_TARGET, 4, 0, 3, 1u << 4, 20 - 3},
        HorizonCase{"no_interrupt_bits", 2, RESET_AT_TARGET, 1, 0, 0, 1u << 6, 0xFFFFFFFFu},
        HorizonCase{"masked_out", 1, IRQ_TARGET, 5, 0, 0, 1u << 6, 0xFFFFFFFFu}),
    [](const ::testing::TestParamInfo<HorizonCase>& i) { return std::string(i.param.name); });

// ---- Save-state section ----

std::vector<uint8_t> saved() {
  // The 48 bytes hold three 16-bit counts at 0, three 32-bit modes at 6, three 16-bit targets at
  // 18, three 32-bit toggles at 24 and three 32-bit fractions at 36. The tests below index by
  // these offsets.
  std::vector<uint8_t> s(TIMERS_SECTION_BYTES);
  timers_save_section(s.data());
  return s;
}

void put32(std::vector<uint8_t>& s, size_t off, uint32_t v) { memcpy(s.data() + off, &v, 4); }

TEST_F(Timers, SectionRoundTripsInItsLayout) {
  setup_counter(0, CLOCK_0_1 | TOGGLE | IRQ_TARGET | REPEAT, 0x0304, 0x0102);
  setup_counter(1, IRQ_WRAP, 0x0506, 0x0708);
  setup_counter(2, CLOCK_2, 0x090A, 0x0B0C);
  // Three cycles are less than a tick for counters 0 and 2, so their counts stay put; counter 1
  // runs undivided and moves from 0x0708 to 0x070B.
  timers_advance(3);  // dot-clock and eighth-clock fractions of 3
  std::vector<uint8_t> s = saved();
  EXPECT_EQ(s[0], 0x02);
  EXPECT_EQ(s[1], 0x01);
  uint32_t mode0;
  memcpy(&mode0, s.data() + 6, 4);
  EXPECT_EQ(mode0, CLOCK_0_1 | TOGGLE | IRQ_TARGET | REPEAT | NO_IRQ);
  EXPECT_EQ(s[18], 0x04);
  EXPECT_EQ(s[36], 3);
  EXPECT_EQ(s[44], 3);
  // Wiping the counters first proves that the matching state afterwards came from the section.
  timers_init();
  ASSERT_EQ(timers_load_section(s.data(), s.size()), 1);
  EXPECT_EQ(saved(), s);
  timers_advance(2);
  EXPECT_EQ(count_of(0), 0x0103u) << "the restored fraction completes the tick";
}

// damage edits a good section in place, and the section is then cut or padded to size, so the
// length cases need no edit.
struct DamageCase {
  const char* name;
  size_t size;
  std::function<void(std::vector<uint8_t>&)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class TimerSectionDamage : public Timers, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(TimerSectionDamage, IsRefusedAndChangesNothing) {
  setup_counter(0, CLOCK_0_1 | IRQ_TARGET, 0x40, 0x11);
  setup_counter(1, TOGGLE | IRQ_TARGET | REPEAT, 0x50, 0x22);
  setup_counter(2, CLOCK_2, 0x60, 0x33);
  // Leaves fractions of 4 on counters 0 and 2, both valid, with every toggle 0 and NO_IRQ set.
  // Each damage case then breaks one rule of an otherwise good section.
  timers_advance(4);
  std::vector<uint8_t> good = saved();
  std::vector<uint8_t> bad = good;
  GetParam().damage(bad);
  // Makes the running state differ from the section, so that a load that copied some fields before
  // refusing would show up.
  setup_counter(0, 0, 0x99, 0x77);  // the running state the load must leave alone
  std::vector<uint8_t> running = saved();
  bad.resize(GetParam().size);
  EXPECT_EQ(timers_load_section(bad.data(), bad.size()), 0);
  EXPECT_EQ(saved(), running);
  EXPECT_EQ(timers_load_section(good.data(), good.size()), 1) << "the undamaged section loads";
}

// A section is refused unless its mode bits exist, each toggle is 0 or 1, and each fraction is
// below the counter's cycles a tick: at most 4 for the dot clock, 7 for the eighth clock and 0
// when undivided. A toggle of 1 is valid only in toggle mode and with NO_IRQ clear; counter 0 here
// is in pulse mode, and counter 1 still has NO_IRQ set.
INSTANTIATE_TEST_SUITE_P(
    Damage, TimerSectionDamage,
    ::testing::Values(
        DamageCase{"one_byte_short", 47, [](std::vector<uint8_t>&) {}},
        DamageCase{"one_byte_long", 49, [](std::vector<uint8_t>&) {}},
        DamageCase{"mode_bit_13", 48, [](std::vector<uint8_t>& s) { s[6 + 4 * 2 + 1] |= 0x20; }},
        DamageCase{"mode_high_byte", 48, [](std::vector<uint8_t>& s) { s[6 + 3] = 0x80; }},
        DamageCase{"toggle_two", 48, [](std::vector<uint8_t>& s) { put32(s, 24 + 4, 2); }},
        DamageCase{"toggle_set_in_pulse_mode", 48,
                   [](std::vector<uint8_t>& s) { put32(s, 24, 1); }},
        DamageCase{"request_bit_disagrees_with_toggle", 48,
                   [](std::vector<uint8_t>& s) { put32(s, 24 + 4, 1); }},
        DamageCase{"dot_clock_fraction_five", 48, [](std::vector<uint8_t>& s) { put32(s, 36, 5); }},
        DamageCase{"eighth_clock_fraction_eight", 48,
                   [](std::vector<uint8_t>& s) { put32(s, 36 + 8, 8); }},
        DamageCase{"fraction_on_the_system_clock", 48,
                   [](std::vector<uint8_t>& s) { put32(s, 36 + 4, 1); }}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

TEST_F(Timers, SnapshotSetterChecksToo) {
  uint16_t count[3] = {1, 2, 3}, target[3] = {4, 5, 6};
  uint32_t mode[3] = {NO_IRQ, NO_IRQ, NO_IRQ}, toggle[3] = {0, 0, 0}, frac[3] = {0, 0, 0};
  ASSERT_EQ(timers_set_snapshot(count, mode, target, toggle, frac), 1);
  EXPECT_EQ(count_of(2), 3u);
  // Counter 2 runs undivided here, so only a fraction of 0 fits. The new count of 9 goes in with
  // it and must not be stored either.
  uint32_t bad_frac[3] = {0, 0, 9};
  count[2] = 9;
  EXPECT_EQ(timers_set_snapshot(count, mode, target, toggle, bad_frac), 0);
  EXPECT_EQ(count_of(2), 3u);
  EXPECT_EQ(timers_load_section(nullptr, 48), 0);
  timers_get_debug(3, nullptr, nullptr, nullptr, nullptr);  // beyond the counters: nothing
}

}  // namespace

// ---- The kept horizon and the cycles applied later, against stepping as it comes ----

namespace {

// The counters as a plain model: every advance applied at once, event by event, and the
// horizon worked out from the registers at every query.
struct RefCounters {
  // toggle is 1 while a toggle-mode request is low, with NO_IRQ clear. frac holds the cycles left
  // over from the last whole tick and stays below per_tick.
  uint16_t count[3] = {};
  uint32_t mode[3] = {}, toggle[3] = {}, frac[3] = {};
  uint16_t target[3] = {};
  uint32_t istat = 0;

  static uint32_t per_tick(uint32_t i, uint32_t m) {
    if (i == 0 && (m & CLOCK_0_1)) return 5;
    if (i == 1 && (m & CLOCK_0_1)) return 2146;
    if (i == 2 && (m & CLOCK_2)) return 8;
    return 1;
  }
  // Ticks until the count next equals the target, from 1 to 0x10000. From 0xFFF0 to target 5 it is
  // 0x15, across the wrap; a count already on its target needs a full lap.
  uint32_t to_target(uint32_t i) const {
    uint32_t d = (uint32_t)(target[i] - count[i]) & 0xFFFFu;
    return d ? d : 0x10000u;
  }
  uint32_t to_wrap(uint32_t i) const { return 0x10000u - count[i]; }
  // A pulse raises the line each time, while toggle mode raises it only on the flip to 1. Without
  // REPEAT the first event also clears the enable bits, so later events set flags only and horizon
  // skips the counter. This happens even when target and wrap fall on the same tick: the wrap then
  // finds its bit gone.
  void irq(uint32_t i) {
    if (!(mode[i] & TOGGLE)) {
      istat |= 1u << (4 + i);
    } else {
      toggle[i] ^= 1u;
      if (toggle[i]) {
        mode[i] &= ~NO_IRQ;
        istat |= 1u << (4 + i);
      } else {
        mode[i] |= NO_IRQ;
      }
    }
    if (!(mode[i] & REPEAT)) mode[i] &= ~(IRQ_TARGET | IRQ_WRAP | REPEAT);
  }
  void advance(uint32_t cycles) {
    for (uint32_t i = 0; i < 3; ++i) {
      // Added in 64 bits so that a large slice plus the fraction can't overflow.
      const uint64_t acc = (uint64_t)frac[i] + cycles;
      const uint32_t p = per_tick(i, mode[i]);
      uint32_t ticks = p == 1 ? cycles : (uint32_t)(acc / p);
      if (p != 1) frac[i] = (uint32_t)(acc % p);
      while (ticks) {
        // A step ends at the nearest of the slice's end, the target and the wrap, so no event is
        // jumped over. Both distances are at least 1, so the loop always moves on.
        uint32_t step = ticks < to_target(i) ? ticks : to_target(i);
        if (to_wrap(i) < step) step = to_wrap(i);
        const bool at_target = step == to_target(i);
        // The full sum is kept because the stored count is cut to 16 bits and may be reset to 0.
        // From 0xFFFF with target 0, one tick gives 0x10000: the target is reached and the wrap is
        // still seen.
        const uint32_t sum = count[i] + step;
        count[i] = (uint16_t)sum;
        if (at_target) {
          mode[i] |= REACHED_TARGET;
          if (mode[i] & IRQ_TARGET) irq(i);
          if (mode[i] & RESET_AT_TARGET) count[i] = 0;
        }
        if (sum > 0xFFFFu) {
          mode[i] |= REACHED_WRAP;
          if (mode[i] & IRQ_WRAP) irq(i);
        }
        ticks -= step;
      }
    }
  }
  uint32_t horizon(uint32_t mask) const {
    uint32_t best = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 3; ++i) {
      if (!(mask & (1u << (4 + i))) || !(mode[i] & (IRQ_TARGET | IRQ_WRAP))) continue;
      uint32_t d = (mode[i] & IRQ_TARGET) ? to_target(i) : 0xFFFFFFFFu;
      if ((mode[i] & IRQ_WRAP) && to_wrap(i) < d) d = to_wrap(i);
      // The largest product is 0x10000 * 2146 = 140640256, which fits in 32 bits. d is a real
      // distance here, since counters with neither interrupt bit were skipped.
      const uint32_t c = d * per_tick(i, mode[i]);
      const uint32_t cand = c > frac[i] ? c - frac[i] : 0;
      if (cand < best) best = cand;
    }
    return best;
  }
  // A mode write keeps bits 0 to 9 and sets NO_IRQ, which also drops both REACHED flags, and it
  // restarts the count, toggle and fraction. Count and target writes leave the fraction alone.
  void write(uint32_t i, uint32_t off, uint32_t v) {
    if (off == COUNT) count[i] = (uint16_t)v;
    if (off == TARGET) target[i] = (uint16_t)v;
    if (off == MODE) {
      mode[i] = (v & 0x3FFu) | NO_IRQ;
      count[i] = 0;
      toggle[i] = 0;
      frac[i] = 0;
    }
  }
  // Reading the mode returns the flags as they were and then clears them, so the read changes
  // state and must be made on both sides together.
  uint32_t read(uint32_t i, uint32_t off) {
    if (off == COUNT) return count[i];
    if (off == TARGET) return target[i];
    const uint32_t m = mode[i];
    mode[i] &= ~(REACHED_TARGET | REACHED_WRAP);
    return m;
  }
};

TEST_F(Timers, KeptHorizonAndLaterCyclesMatchSteppingAsItComes) {
  RefCounters ref;
  // The fixed seed makes each run identical, so a step number in a failure message can be
  // reproduced.
  uint32_t seed = 0x5EED1u;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short periods, so they are dropped.
    return seed >> 8;
  };
  static const uint32_t modes[] = {IRQ_TARGET | REPEAT | RESET_AT_TARGET,
                                   IRQ_WRAP | REPEAT,
                                   IRQ_TARGET | IRQ_WRAP | REPEAT,
                                   IRQ_TARGET,
                                   RESET_AT_TARGET | IRQ_WRAP | REPEAT,
                                   IRQ_TARGET | REPEAT | TOGGLE | RESET_AT_TARGET,
                                   IRQ_TARGET | REPEAT | RESET_AT_TARGET | CLOCK_0_1,
                                   IRQ_WRAP | REPEAT | CLOCK_2,
                                   RESET_AT_TARGET,
                                   0};
  uint64_t irqs = 0;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t r = next();
    const uint32_t i = r % 3;
    switch ((r >> 2) % 16) {
      case 0: {
        // The 10 must match the number of entries in modes.
        const uint32_t m = modes[(r >> 6) % 10];
        timers_write(reg(i, MODE), m);
        ref.write(i, MODE, m);
        break;
      }
      case 1: {
        // Two targets in three lie between 1 and 3000 so that events come often; the rest can be
        // any 16-bit value, including 0.
        const uint32_t t = (r >> 6) % 3 ? 1 + (r >> 8) % 3000 : (r >> 8) & 0xFFFFu;
        timers_write(reg(i, TARGET), t);
        ref.write(i, TARGET, t);
        break;
      }
      case 2:
        timers_write(reg(i, COUNT), (r >> 6) & 0xFFFFu);
        ref.write(i, COUNT, (r >> 6) & 0xFFFFu);
        break;
      case 3: {
        const uint32_t off = (r >> 6) % 3 == 0 ? COUNT : (r >> 6) % 3 == 1 ? MODE : TARGET;
        ASSERT_EQ(timers_read(reg(i, off)), ref.read(i, off)) << "step " << step;
        break;
      }
      case 4:  // a query with only some lines, as the idle skip makes
        ASSERT_EQ(timers_cycles_to_irq(1u << (4 + i)), ref.horizon(1u << (4 + i))) << "step " << step;
        break;
      default: {  // the device service: mostly short slices, some long ones, a few single cycles
        const uint32_t k = (r >> 6) % 8;
        const uint32_t n = k == 0 ? 1 : k < 6 ? 1 + (r >> 9) % 200 : 1 + (r >> 9) % 70000;
        timers_advance(n);
        ref.advance(n);
        break;
      }
    }
    // Asked after every operation, so a kept horizon that a write, a read or an advance failed to
    // update shows at that very step.
    ASSERT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), ref.horizon(0xFFFFFFFFu)) << "step " << step;
    ASSERT_EQ(i_stat, ref.istat) << "step " << step;
    // Acknowledged on both sides at once, or the next comparison would fail. The popcount is
    // needed because several counters can raise their lines in one step.
    if (i_stat) {
      irqs += __builtin_popcount(i_stat);
      i_stat = 0;
      ref.istat = 0;
    }
    if (step % 64 == 63) {  // the whole state, which applies what is owed
      uint16_t count[3], target[3];
      uint32_t mode[3], toggle[3], frac[3];
      timers_get_snapshot(count, mode, target, toggle, frac);
      for (uint32_t c = 0; c < 3; ++c) {
        ASSERT_EQ(count[c], ref.count[c]) << "step " << step << " counter " << c;
        ASSERT_EQ(mode[c], ref.mode[c]) << "step " << step << " counter " << c;
        ASSERT_EQ(target[c], ref.target[c]) << "step " << step << " counter " << c;
        ASSERT_EQ(toggle[c], ref.toggle[c]) << "step " << step << " counter " << c;
        ASSERT_EQ(frac[c], ref.frac[c]) << "step " << step << " counter " << c;
      }
    }
  }
  // Without this floor, a run in which hardly any counter interrupted could agree with the model
  // and prove little.
  EXPECT_GT(irqs, 1000u) << "the counters interrupted often";
}

}  // namespace
