// The real program, headless, on a disc whose program writes an undefined GP0 command: the GPU
// stops the run through the fatal stop, which leaves the crash report and one freeze dump in the
// working directory and ends the process with status 1.
#include <gtest/gtest.h>

#include <string>

#include "program_runner.h"
#include "report_files.h"

namespace {

TEST(FatalStopProgram, UndefinedGp0CommandEndsTheRunWithBothReports) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  const host_fixtures::ProgramRun r = host_fixtures::run_program(
      dir.path(), {},
      {"--headless", "--game", PSX_DEMO_GAME_TOML_BUILD, "--disc", PSX_GP0_FAULT_DISC});
  const char* const reason = "GPU GP0 unimplemented command 0x1F (word 0x1F000000)";
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(std::string("psxtrelvik: crash report: ") + reason), std::string::npos)
      << r.output;
  EXPECT_EQ(json_check("psx_last_run_report.json", "reason", reason), "");
  const auto dumps = dir.files("psx_freeze_dump_");
  ASSERT_EQ(dumps.size(), 1u) << r.output;
  EXPECT_EQ(json_check(dumps[0], "wedge_kind_name", "fatal"), "");
}

}  // namespace
