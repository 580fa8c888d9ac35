// The interrupt-timing guest programs on the machine (built once per program: GUEST_TIMER_IRQ
// runs timer_irq.c, GUEST_CDROM_IRQ cdrom_irq.c, GUEST_EXE names it). Each program arms a
// device event with its last register write and waits on RAM for its own handler. What the
// handler reads must be the same interpreted and compiled, the same as where every device is
// stepped at every cycle (so each sees its event at its own cycle), and only the few cycles
// behind the event that the wait's pass and the handler's entry take.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devices/cdrom_state.h"  // IRQ_PRESENT_DELAY
#include "runtime/psx_cycles.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

// From the event to the handler's read: the rest of the wait's pass, the check at its back
// edge, the handler's entry and its first instruction (7 cycles), and at the first interrupt
// the fills of the handler's cache lines too (21); GetStat's also holds the command's store.
constexpr uint32_t kSlack = 24;

struct Way {
  const char* name;
  GameCode mode;
  bool every_cycle;
};

constexpr Way kWays[] = {
    {"interpreted, every cycle", GameCode::Interpreted, true},
    {"interpreted", GameCode::Interpreted, false},
    {"compiled, every cycle", GameCode::Compiled, true},
    {"compiled", GameCode::Compiled, false},
};

Report run_way(const Exe& exe, const Way& w) {
  CPUState ctx;
  g_event_step_conservative = w.every_cycle ? 1 : 0;
  // The program takes some 50,000 cycles even where each interrupt waits for the service cap;
  // a wait that never ends (its interrupt never taken) runs into this limit.
  Report r = run_bare(&ctx, BIOS_IMAGE, exe, w.mode, 4000000ull);
  g_event_step_conservative = 0;
  return r;
}

// Every way's report; the first (every device stepped at every cycle, interpreted) is the
// reference the others must equal in data words, registers, RAM and the cycle of the done word.
std::vector<Report> run_all_ways() {
  std::vector<Report> out;
  Exe exe;
  EXPECT_TRUE(parse_exe(read_file(GUEST_EXE), &exe)) << GUEST_EXE;
  EXPECT_TRUE(has_game_unit());
  for (const Way& w : kWays) {
    out.push_back(run_way(exe, w));
    const Report& r = out.back();
    EXPECT_TRUE(r.done) << w.name << ": a wait never ended (its interrupt was not taken)";
    EXPECT_EQ(r.result, RESULT_PASS) << w.name;
  }
  const Report& ref = out[0];
  for (size_t k = 1; k < out.size(); ++k) {
    const Report& r = out[k];
    const char* name = kWays[k].name;
    EXPECT_EQ(r.data, ref.data) << name;
    for (int g = 1; g < 32; ++g) {
      if (g == 26 || g == 27) continue;  // k0/k1 belong to the handler
      EXPECT_EQ(r.gpr[g], ref.gpr[g]) << name << ": register " << g;
    }
    EXPECT_EQ(r.ram_crc, ref.ram_crc) << name << ": RAM from 0x10000";
    EXPECT_EQ(r.run.done_cycles, ref.run.done_cycles) << name << ": cycles up to the done word";
  }
  EXPECT_GT(out[1].run.interp_insns, 0u) << "the interpreted run interpreted the program";
  EXPECT_LT(out[3].run.interp_insns, out[1].run.interp_insns / 100 + 1) << "the compiled run was compiled";
  return out;
}

#ifdef GUEST_TIMER_IRQ
TEST(TimerIrq, HandlerReadsTheCounterJustPastItsTarget) {
  const std::vector<Report> runs = run_all_ways();
  constexpr uint32_t kTargets[] = {100, 1000, 8000};
  for (size_t w = 0; w < runs.size(); ++w) {
    ASSERT_GE(runs[w].data.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      const uint32_t seen = runs[w].data[k];
      EXPECT_GE(seen, kTargets[k]) << kWays[w].name << ", target " << kTargets[k];
      EXPECT_LE(seen, kTargets[k] + kSlack) << kWays[w].name << ", target " << kTargets[k];
      if (w == 0) RecordProperty("counter_at_" + std::to_string(kTargets[k]), std::to_string(seen));
    }
  }
  printf("timer_irq: the handler read the counter at %u, %u, %u for targets 100, 1000, 8000\n",
         runs[3].data[0], runs[3].data[1], runs[3].data[2]);
}
#endif

#ifdef GUEST_CDROM_IRQ
TEST(CdromIrq, GetStatsFirstResponseComesWhenTheDrivePresentsIt) {
  const std::vector<Report> runs = run_all_ways();
  for (size_t w = 0; w < runs.size(); ++w) {
    ASSERT_GE(runs[w].data.size(), 2u);
    const uint32_t delay = runs[w].data[0];
    EXPECT_GE(delay, IRQ_PRESENT_DELAY) << kWays[w].name;
    EXPECT_LE(delay, IRQ_PRESENT_DELAY + kSlack) << kWays[w].name;
    EXPECT_EQ(runs[w].data[1], 0x10u) << kWays[w].name << ": the status of an empty drive";
  }
  RecordProperty("getstat_cycles", std::to_string(runs[0].data[0]));
  printf("cdrom_irq: GetStat's first response came %u cycles after the command\n", runs[3].data[0]);
}
#endif

}  // namespace
