// Our BIOS's CD-ROM reads on a drive that starts as a real one does after power-on: its motor
// spins up for a number of frames, and until then every read is answered "not ready yet"
// (INT5, error 80h). The program (tests/guest/bios/cdread.c) calls CdReadSector before
// anything else has used the drive; the driver waits and tries again, frames apart, until
// the read goes through; a drive that stays not ready longer than the driver waits makes the
// read fail. Interpreted and compiled runs agree to the cycle of the done word.
#include <gtest/gtest.h>

#include <ostream>

#include "devices/cdrom.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

constexpr uint64_t k_frame_cycles = 564480;

struct ReadAnswers {
  int refused = 0;   // ReadN answered while the motor was still off
  int accepted = 0;  // ReadN that started a read
  int refused_after_accepted = 0;
};

// The commands the drive saw since its reset, from its command history.
ReadAnswers read_answers() {
  CdromCommandHistoryRecord* ring = nullptr;
  const uint64_t n = cdrom_debug_get_command_history(&ring);
  ReadAnswers a;
  const uint64_t first = n > CDROM_COMMAND_HISTORY_SIZE ? n - CDROM_COMMAND_HISTORY_SIZE : 0;
  for (uint64_t s = first; s < n; ++s) {
    const CdromCommandHistoryRecord& r = ring[s % CDROM_COMMAND_HISTORY_SIZE];
    if (r.kind != 'C' || r.cmd != 0x06) continue;
    if (r.stat_reg & 0x02) {
      ++a.accepted;
    } else {
      ++a.refused;
      if (a.accepted) ++a.refused_after_accepted;
    }
  }
  return a;
}

struct Case {
  const char* name;
  uint32_t spin_up_frames;
  bool read_succeeds;  // else the driver gives up after waiting five seconds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BiosCdromSpinUp : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    cdrom_test_set_spin_up(0);
    set_disc("");
  }
};

TEST_P(BiosCdromSpinUp, NotReadyAnswersTurnIntoASuccessfulRead) {
  const Case& c = GetParam();
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(CDREAD_EXE), &exe)) << CDREAD_EXE;
  ASSERT_TRUE(has_game_unit());
  set_disc(CDREAD_DISC);
  cdrom_test_set_spin_up(c.spin_up_frames);
  CPUState ctx;
  uint64_t done[2] = {};
  const GameCode modes[2] = {GameCode::Interpreted, GameCode::Compiled};
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(m == 0 ? "interpreted" : "compiled");
    const Report rep = run_exec(&ctx, BIOS_IMAGE, exe, modes[m], 2000000000ull);
    ASSERT_TRUE(rep.done) << "no done word; last function 0x" << std::hex << rep.run.last_fn;
    const ReadAnswers a = read_answers();
    done[m] = rep.run.done_cycles;
    if (!c.read_succeeds) {
      EXPECT_EQ(rep.result, RESULT_PASS | 1) << "CdReadSector reported the failure";
      EXPECT_EQ(a.accepted, 0);
      EXPECT_GT(a.refused, 20) << "tried every 10 frames for five seconds";
      EXPECT_GE(rep.run.done_cycles, 300 * k_frame_cycles * 9 / 10) << "gave up too early";
      continue;
    }
    EXPECT_EQ(rep.result, RESULT_PASS) << "first failing check " << (rep.result & 0xFFFF);
    if (c.spin_up_frames == 0) {
      EXPECT_EQ(a.refused, 0) << "a drive that is ready at once";
    } else {
      EXPECT_GT(a.refused, 1) << "the drive said \"not ready\" more than once";
      EXPECT_GE(rep.run.done_cycles, uint64_t(c.spin_up_frames) * k_frame_cycles) << "read before the motor was on";
    }
    EXPECT_GE(a.accepted, 1);
    EXPECT_EQ(a.refused_after_accepted, 0) << "once on, the motor stays on";
  }
  EXPECT_EQ(done[0], done[1]) << "guest cycles up to the done word, interpreted and compiled";
}

const Case k_cases[] = {
    {"ReadyAtOnce", 0, true},
    {"HalfASecond", 30, true},
    {"ThreeSeconds", 180, true},
    {"LongerThanTheDriverWaits", 600, false},
};

INSTANTIATE_TEST_SUITE_P(Bios, BiosCdromSpinUp, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
