// The register file, the interrupt presentation delay, command queueing, the lid and the
// commands' responses and second-response delays.
#include <gtest/gtest.h>

#include "cdrom_test_util.h"
#include "devices/cdrom.h"

using namespace cdt;

namespace {

class CdromRegisters : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_fixtures::write_bytes(dir_ / "disc.iso", sample_volume());
    reset((dir_ / "disc.iso").c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
  }
  disc_fixtures::TempDir dir_;
};

TEST_F(CdromRegisters, InterruptReachesTheControllerOnly5000CyclesAfterTheFlag) {
  // Moves the clock off its start, so that the 5,000 cycles are seen to count from the command.
  // The steps below stop one cycle short of the delay and then complete it.
  step(1234);
  const uint64_t t = now();
  command(0x01);
  EXPECT_EQ(flag(), 3) << "the flag register shows the response at once";
  EXPECT_EQ(i_stat & 4u, 0u);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 5000u);
  step(4999);
  EXPECT_EQ(i_stat & 4u, 0u) << "visible at " << now() - t;
  step(1);
  EXPECT_EQ(i_stat & 4u, 4u);
  // Once shown, the flag is no event of the controller's until the host acknowledges it.
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(CdromRegisters, InterruptRegisterReadsAndEnableMask) {
  // Indexes 0 and 2 read back the enable mask, 1 and 3 the flag with the top three bits set: 0xE0
  // | 3 = 0xE3.
  cdrom_write(kStatus, 1);
  cdrom_write(kPort2, 0x07);  // enable INT1..INT7 only
  command(0x01);
  cdrom_write(kStatus, 0);
  EXPECT_EQ(cdrom_read(kPort3), 0x07) << "index 0 shows the enable bits without 0xE0";
  cdrom_write(kStatus, 1);
  EXPECT_EQ(cdrom_read(kPort3), 0xE3);
  cdrom_write(kStatus, 2);
  EXPECT_EQ(cdrom_read(kPort3), 0x07);
  cdrom_write(kStatus, 3);
  EXPECT_EQ(cdrom_read(kPort3), 0xE3);
  EXPECT_EQ(cdrom_cycles_to_irq(~4u), 0xFFFFFFFFu) << "the CD-ROM line masked off";
}

TEST_F(CdromRegisters, StatusRegisterFifoBits) {
  cdrom_write(kStatus, 0);
  EXPECT_EQ(cdrom_read(kStatus) & 0xF8, 0x18) << "parameter FIFO empty and not full";
  // Bit 3 means empty and bit 4 not full, so both are clear with 16 bytes held. GetStat then
  // empties the FIFO, which sets both again, and its response adds 0x20.
  for (int i = 0; i < 20; ++i) cdrom_write(kPort2, uint8_t(i));
  EXPECT_EQ(cdrom_read(kStatus) & 0x18, 0x00) << "16 held, the rest dropped";
  command(0x01);
  EXPECT_EQ(cdrom_read(kStatus) & 0x38, 0x38) << "parameters taken, a response waiting";
  EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
  EXPECT_EQ(cdrom_read(kPort1), 0) << "a read beyond the response gives 0";
}

TEST_F(CdromRegisters, TwoCommandsUnderAnUnacknowledgedInt3RunOnlyTheSecond) {
  command(0x01);
  ASSERT_EQ(flag(), 3);
  response();
  // While INT3 is flagged a command is only stored, and there is one slot: GetTN (0x13) replaces
  // Test (0x19) and runs at the acknowledge. The history marks storing with Q and running with C.
  command(0x19, {0x20});
  EXPECT_EQ(cdrom_read(kStatus) & 0x80, 0x80) << "a command is queued";
  command(0x13);
  ack();
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x02, 0x01, 0x01})) << "GetTN ran";
  CdromCommandHistoryRecord* h = nullptr;
  const uint64_t n = cdrom_debug_get_command_history(&h);
  int executed_tests = 0, queued = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (h[i].kind == 'C' && h[i].cmd == 0x19) ++executed_tests;
    if (h[i].kind == 'Q') ++queued;
  }
  EXPECT_EQ(executed_tests, 0);
  EXPECT_EQ(queued, 2);
}

TEST_F(CdromRegisters, PartialAcknowledgeKeepsTheInterruptLatched) {
  command(0x01);
  run_for(5000);
  ASSERT_EQ(i_stat & 4u, 4u);
  ack(0x01);  // INT3 = bits 0 and 1: bit 1 stays
  EXPECT_EQ(flag(), 2);
  // Cleared by hand so that a second raise would show. The 10,000 cycles that follow are twice the
  // presentation delay.
  i_stat = 0;
  run_for(10000);
  EXPECT_EQ(i_stat & 4u, 0u) << "still latched: not raised again";
  ack(0x02);
  EXPECT_EQ(flag(), 0);
}

TEST_F(CdromRegisters, LidReopensAndTheFirstGetStatAfterClosingShowsTheShellBit) {
  debug_force_cd_reinsert();
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x11, 0x08}));
  ack();
  EXPECT_EQ(cdrom_has_disc(), 0);
  // The disc stays away for 67,737,600 cycles, two seconds, and this run stops one cycle short to
  // pin the moment of its return. The shell bit 0x10 then lasts until one GetStat has reported it.
  run_for(67737600 - 1, 1000000);
  EXPECT_EQ(cdrom_has_disc(), 0);
  run_for(1);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(command_acked(0x01), std::vector<uint8_t>({0x12}));
  EXPECT_EQ(command_acked(0x01), std::vector<uint8_t>({0x02}));
}

TEST_F(CdromRegisters, FixedResponses) {
  // The rows run in order on one controller: Getparam (0x0F) returns the 0x80 that the Setmode row
  // before it stored. 0x03 in the INT5 rows is the motor bit with the error bit.
  struct Case {
    uint8_t cmd;
    std::vector<uint8_t> params;
    uint8_t type;
    std::vector<uint8_t> response;
  } cases[] = {
      {0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
      {0x19, {0x04}, 3, {0x02}},
      {0x13, {}, 3, {0x02, 0x01, 0x01}},
      {0x0E, {0x80}, 3, {0x02}},
      {0x0F, {}, 3, {0x02, 0x80, 0x00, 0x00, 0x00}},
      {0x14, {0x00}, 3, {}},  // the lead-out: filled in below
      {0x14, {0x01}, 3, {0x02, 0x00, 0x02}},
      {0x07, {}, 5, {0x03, 0x20}},                 // the motor already runs
      {0x00, {}, 5, {0x03}},
      {0x1F, {}, 5, {0x03}},
  };
  const uint32_t leadout = uint32_t(sample_volume().size() / 2048) + 150;
  // GetTD gives minutes and seconds and drops the frames: a lead-out at 5,000 would be 5000 / 4500
  // = 1 and 500 / 75 = 6, sent as 01 06. Index 5 is tied to the row's place in the table.
  cases[5].response = {0x02, bcd(int(leadout / 4500)), bcd(int(leadout % 4500 / 75))};
  for (Case& c : cases) {
    cdrom_write(kStatus, 0);
    for (uint8_t p : c.params) cdrom_write(kPort2, p);
    // Writing the command runs it at once, so its parameters must already be in the FIFO. The
    // acknowledge below keeps the next row's command from being queued.
    cdrom_write(kPort1, c.cmd);
    EXPECT_EQ(flag(), c.type) << "command " << int(c.cmd);
    EXPECT_EQ(response(), c.response) << "command " << int(c.cmd);
    ack();
  }
}

TEST_F(CdromRegisters, NewCommandCancelsAPendingSecondResponse) {
  const uint64_t t = now();
  command_acked(0x1A);
  EXPECT_EQ(run_until_flag(100000) - t, 33868u) << "GetID's second response";
  EXPECT_EQ(flag(), 2);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));
  ack();

  command_acked(0x1A);
  // 1,000 cycles is well inside GetID's 33,868, so its INT2 is still pending when GetStat arrives;
  // the 200,000 cycles waited afterwards would have shown it.
  step(1000);
  command_acked(0x01);
  EXPECT_EQ(run_until_flag(200000), 0u) << "GetStat left no INT2 behind";
}

TEST_F(CdromRegisters, SecondResponseWaitsForTheAcknowledge) {
  const uint64_t t = now();
  command(0x1A);
  // 40,000 cycles go past the 33,868 at which INT2 was due. It is held, not lost, and the
  // acknowledge flags it in the same cycle, at 40,000 + 1,000.
  run_for(40000);
  EXPECT_EQ(flag(), 3) << "INT3 not acknowledged: the INT2 waits";
  step(1000);
  ack();
  EXPECT_EQ(flag(), 2) << "flagged at the acknowledge";
  EXPECT_EQ(now() - t, 41000u);
}

TEST_F(CdromRegisters, RequestRegisterRewindsTheSector) {
  command_acked(0x0E, {0x80});
  setloc(16);
  command_acked(0x06);
  ASSERT_NE(run_until_flag(1000000), 0u);
  ASSERT_EQ(flag(), 1);
  ack();
  cdrom_write(kStatus, 0);
  cdrom_write(kPort3, 0x80);
  const uint8_t first = cdrom_read(kPort2);
  cdrom_read(kPort2);
  cdrom_read(kPort2);
  // Clearing the request bit and setting it again returns to byte 0; a port that simply carried on
  // would give the fourth byte.
  cdrom_write(kPort3, 0x00);
  EXPECT_EQ(cdrom_read(kPort2), 0) << "no data while the request bit is clear";
  cdrom_write(kPort3, 0x80);
  EXPECT_EQ(cdrom_read(kPort2), first);
  EXPECT_EQ(first, 0x01) << "the primary volume descriptor's type byte";
}

// GetID's licence letters follow the region of the disc's boot serial; a disc without a
// known one answers as a North American disc.
TEST(CdromLicence, GetIdEndsWithTheLettersOfTheDiscsRegion) {
  struct Case {
    const char* boot;
    const char* letters;
  } const cases[] = {
      {"BOOT = cdrom:\\SLUS_123.45;1", "SCEA"},
      {"BOOT = cdrom:\\SCES_123.45;1", "SCEE"},
      {"BOOT = cdrom:\\SLPM_123.45;1", "SCEI"},
      {"BOOT = cdrom:\\PSXT_000.01;1", "SCEA"},
  };
  // The region comes from the boot line, so each case writes and mounts a disc of its own. The
  // letters are the last four of GetID's eight bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boot);
    disc_fixtures::TempDir dir;
    disc_fixtures::write_bytes(dir / "disc.iso", disc_fixtures::sample_iso(c.boot));
    reset((dir / "disc.iso").c_str());
    command_acked(0x1A);
    ASSERT_NE(run_until_flag(100000), 0u);
    ASSERT_EQ(flag(), 2);
    const std::vector<uint8_t> r = response();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(std::string(r.begin() + 4, r.end()), c.letters);
    ack();
  }
  EXPECT_STREQ(cdrom_licence_letters(""), "SCEA");
  EXPECT_STREQ(cdrom_licence_letters(nullptr), "SCEA");
}

// The drive as after power-on: while the motor spins up, reads and GetID answer "not ready
// yet" and the motor bit stays clear, Init included; once the frames have passed the same
// read delivers its sector.
TEST_F(CdromRegisters, SpinUpAnswersNotReadyUntilTheMotorIsOn) {
  // The setting takes effect at a reset. Putting it back to 0 straight afterwards leaves the
  // running spin-up alone and keeps it out of later resets.
  cdrom_test_set_spin_up(3);
  reset((dir_ / "disc.iso").c_str());
  cdrom_test_set_spin_up(0);
  EXPECT_EQ(command_acked(0x01), std::vector<uint8_t>({0x00})) << "motor off at power-on";
  command_acked(0x0E, {0x80});
  setloc(16);
  command(0x06);
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x01, 0x80}));
  ack();
  command(0x1A);
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x01, 0x80}));
  ack();
  command_acked(0x0A);
  ASSERT_NE(run_until_flag(200000), 0u);
  EXPECT_EQ(response(), std::vector<uint8_t>({0x00})) << "Init does not end the spin-up";
  ack();

  // Runs to an absolute cycle, since waiting for Init's second response has already used part of
  // the three frames of 564,480 cycles. This counts on the reset having started the clock at 0.
  run_for(3ull * 564480u - now());
  EXPECT_EQ(command_acked(0x01), std::vector<uint8_t>({0x02})) << "the motor is on";
  command_acked(0x0E, {0x80});
  setloc(16);
  EXPECT_EQ(command_acked(0x06), std::vector<uint8_t>({0x22})) << "motor on, reading";
  ASSERT_NE(run_until_flag(1000000), 0u);
  EXPECT_EQ(flag(), 1) << "the sector arrived";
  ack();

  // Off by default: the next power-on has the motor on at once.
  reset((dir_ / "disc.iso").c_str());
  EXPECT_EQ(command_acked(0x01), std::vector<uint8_t>({0x02}));
}

// A register poll may leave a quiet controller unstepped; anything stamped against the clock
// when the controller is stepped keeps it from being quiet.
TEST_F(CdromRegisters, QuietOnlyWithNothingInFlight) {
  EXPECT_EQ(cdrom_is_quiet(), 1) << "after reset";
  command(0x01);
  EXPECT_EQ(cdrom_is_quiet(), 0) << "flag not yet presented";
  step(5000);
  ASSERT_EQ(i_stat & 4u, 4u);
  EXPECT_EQ(cdrom_is_quiet(), 1) << "flag presented, waiting for the host only";
  ack();
  EXPECT_EQ(cdrom_is_quiet(), 1) << "acknowledged";
  command(0x1A);  // GetID: a second response follows
  // Long enough to present INT3, but well short of the INT2 due at 33,868, so that one is still
  // pending at the next check.
  step(5000);
  ack();
  EXPECT_EQ(cdrom_is_quiet(), 1) << "second response pending: only its own cycle delivers it";
  run_until_flag(100000000);
  ack();
  EXPECT_EQ(cdrom_is_quiet(), 1);
  debug_force_cd_reinsert();
  // Acknowledged before its 5,000 cycles are up, the lid's INT5 has nothing left to present, so
  // only the open lid keeps the controller from being quiet.
  ack();
  EXPECT_EQ(cdrom_is_quiet(), 0) << "lid open until the disc is back";
  run_for(67737600, 1000000);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(cdrom_is_quiet(), 1);
  setloc(16);
  command(0x06);  // ReadN
  EXPECT_EQ(cdrom_is_quiet(), 0) << "reading";
}

}  // namespace
